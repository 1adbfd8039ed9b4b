#pragma once

// The short lines that name the ways to hear a disc ("Surround 5.1 · TrueHD 48 kHz"): one per
// distinct sound stream of a Blu-ray record or title of a DVD-Audio disc. The folder reader stores
// them under "sounds" in a disc record's tracklist, the versions view shows them, and playback finds
// a stream again by the way key. Pure functions; any thread.

#include <QList>
#include <QString>
#include <QVariantList>

namespace bluray {
struct Disc;
}
namespace dvdaudio {
struct Disc;
}

namespace quenlet::names {

// One way to hear a disc, as the badge lines give it.
struct WayLine
{
    QString label;  // the line for the listener (wayLine)
    int index = 0;  // the stream's index in Disc::streams (Blu-ray) or the title's in Disc::titles (DVD-Audio)
    QString key;    // the way key that remembered choices store
    int channels = 0;
    int rateHz = 0;
    int bits = 0;
    bool lossless = false;
    bool dsd = false; // never set by the badge lines
};

// "Mono", "Stereo", "Surround 5.0", "Surround 5.1", "Surround 7.1", else "%1 channels".
QString channelsText(int channels);
// "Surround 5.1 · LPCM 96 kHz", "Stereo 48 kHz · lossy": the channels, the format label when there
// is one, the rate in kHz (up to four significant digits) when known, and " · lossy".
QString wayLine(int channels, const QString &formatLabel, int rateHz, bool lossless);

} // namespace quenlet::names

namespace bluray {

// The ways of one record of the disc: its streams in disc order, one line per distinct channel
// count, rate and losslessness (the first stream of each stands for it).
QList<quenlet::names::WayLine> recordBadgeLines(const Disc &disc, int record);

} // namespace bluray

namespace dvdaudio {

// The ways of the disc: its titles in order that carry the main record (matchesMain) and are audio
// titles, or belong to a disc without audio titles, or have as many tracks as its first audio title;
// one line per distinct channel count, rate, bits and losslessness.
QList<quenlet::names::WayLine> titleBadgeLines(const Disc &disc);

} // namespace dvdaudio

namespace quenlet::scan {

// The way maps stored under "sounds": {"label", "index", "key", "ch", "rate", "bits", "lossless"}
// per line, in the order of the lines.
QVariantList waysToList(const QList<names::WayLine> &lines);

} // namespace quenlet::scan
