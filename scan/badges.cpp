/*
 * Turns the audio described on a disc into short badge lines such as "Stereo · PCM 48 kHz ·
 * lossy". channelsText and wayLine build the label text. recordBadgeLines (Blu-ray streams of one
 * record) and titleBadgeLines (DVD-Audio titles) keep one WayLine per distinct sound, skipping
 * later duplicates. waysToList turns the lines into maps for the interface.
 */
#include "scan/badges.h"

#include "sources/bluray/bluray.h"
#include "sources/bluray/bluray_choice.h"
#include "sources/dvd/dvdaudio.h"

#include <QSet>
#include <QVariantMap>

using namespace Qt::StringLiterals;

namespace quenlet::names {

QString channelsText(int channels)
{
    // Zero or negative counts also read as Mono; counts such as 3, 4 or 7 fall to the generic "N
    // channels" text.
    if (channels <= 1)
        return u"Mono"_s;
    switch (channels) {
    case 2:
        return u"Stereo"_s;
    case 5:
        return u"Surround 5.0"_s;
    case 6:
        return u"Surround 5.1"_s;
    case 8:
        return u"Surround 7.1"_s;
    default:
        return u"%1 channels"_s.arg(channels);
    }
}

QString wayLine(int channels, const QString &formatLabel, int rateHz, bool lossless)
{
    QString line = channelsText(channels);
    if (!formatLabel.isEmpty())
        line += u" · "_s + formatLabel;
    // 'g' with 4 significant digits gives "44.1" for 44100, "48" for 48000 and "88.2" for 88200.
    if (rateHz > 0)
        line += u" %1 kHz"_s.arg(rateHz / 1000.0, 0, 'g', 4);
    if (!lossless)
        line += u" · lossy"_s;
    return line;
}

} // namespace quenlet::names

namespace bluray {

QList<quenlet::names::WayLine> recordBadgeLines(const Disc &disc, int record)
{
    QList<quenlet::names::WayLine> lines;
    QSet<QString> seen;
    for (qsizetype i = 0; i < disc.streams.size(); ++i) {
        const Stream &s = disc.streams.at(i);
        if (s.record != record)
            continue;
        // The key is channels, rate and lossless only, so streams that differ only in bit depth
        // give one line, the first one met. index is the stream's position in disc.streams.
        const QString sound = u"%1/%2/%3"_s.arg(s.channels).arg(s.rate).arg(s.lossless ? 1 : 0);
        if (seen.contains(sound))
            continue;
        seen.insert(sound);
        lines.append({quenlet::names::wayLine(s.channels, s.kind, s.rate, s.lossless), int(i), streamWayKey(s),
                      s.channels, s.rate, int(s.bits), s.lossless, false});
    }
    return lines;
}

} // namespace bluray

namespace dvdaudio {

QList<quenlet::names::WayLine> titleBadgeLines(const Disc &disc)
{
    QList<quenlet::names::WayLine> lines;
    QSet<QString> seen;
    const bool noAudioProgram = disc.titleTracks.isEmpty();
    // mainTracks is -1 when the disc has no audio program; it is then never compared below.
    const qsizetype mainTracks = noAudioProgram ? -1 : disc.titleTracks.first().tracks.size();
    for (qsizetype i = 0; i < disc.titles.size(); ++i) {
        const Title &t = disc.titles.at(i);
        // A video-zone soundtrack is another way to hear the record only when it carries the same
        // programme: the same length (matchesMain) and as many chapters as the record has tracks.
        if (!t.matchesMain)
            continue;
        // Titles of kind 0 skip the chapter count check, and so does every title when there is no
        // audio program.
        if (t.kind != 0 && !noAudioProgram && t.trackCount != mainTracks)
            continue;
        // Unlike the Blu-ray key, this one includes bits, so DVD titles differing only in bit
        // depth keep separate lines.
        const QString sound = u"%1/%2/%3/%4"_s.arg(t.channels).arg(t.rate).arg(t.bits).arg(t.lossless ? 1 : 0);
        if (seen.contains(sound))
            continue;
        seen.insert(sound);
        lines.append({quenlet::names::wayLine(t.channels, t.format, t.rate, t.lossless), int(i), wayKey(t),
                      t.channels, t.rate, t.bits, t.lossless, false});
    }
    return lines;
}

} // namespace dvdaudio

namespace quenlet::scan {

QVariantList waysToList(const QList<names::WayLine> &lines)
{
    QVariantList list;
    list.reserve(lines.size());
    for (const names::WayLine &line : lines) {
        // Seven keys are exported; the last WayLine field set by the builders above (false) is not
        // in the map.
        list.append(QVariantMap{{u"label"_s, line.label},
                                {u"index"_s, line.index},
                                {u"key"_s, line.key},
                                {u"ch"_s, line.channels},
                                {u"rate"_s, line.rateHz},
                                {u"bits"_s, line.bits},
                                {u"lossless"_s, line.lossless}});
    }
    return list;
}

} // namespace quenlet::scan
