#pragma once

// The two BDMV structure files that matter for audio, parsed from memory: movie playlists
// (".mpls") and clip information (".clpi"). No file access and no logging; every function is pure
// and may run on any thread. Every time here is in milliseconds.

#include <QByteArray>
#include <QList>
#include <QString>

#include <utility>

namespace bluray {

// One play item: a stretch [inMs, outMs) of one clip, on the clip's own clock.
struct PlayItem
{
    QString clip; // five characters, such as 00001 (files 00001.clpi and 00001.m2ts)
    qint64 inMs = 0;
    qint64 outMs = 0;
};

struct Playlist
{
    QString name;          // set by the caller (the file name without ".mpls"); the parser keeps it
    QList<PlayItem> items; // file order; never empty once parsed
    QList<qint64> marks;   // entry-mark positions on the playlist's timeline, ascending
    qint64 durationMs = 0; // the items laid end to end
};

struct Track
{
    int number = 0;     // 1 for the first track after trimming
    qint64 startMs = 0; // on the playlist's timeline
    qint64 lengthMs = 0;
};

struct ClipStream
{
    QString kind;       // "LPCM", "TrueHD", "DTS-HD MA" ...
    int channels = 0;   // 1, 2 or 6
    int rate = 0;       // Hz; 0 when the file gives a code we do not know
    quint32 bits = 0;   // not in the clip information: always 0
    bool lossless = false;
};

// Fills items, marks and durationMs of `playlist` from the whole bytes of one ".mpls" file.
// False when the file does not parse; the playlist's contents are then not to be used.
bool parseMpls(const QByteArray &bytes, Playlist &playlist);

// The audio streams of one ".clpi" file in file order; those read before a fault when the file is
// damaged, none when it is no clip information file.
QList<ClipStream> parseClpi(const QByteArray &bytes);

// The label and the lossless flag of a stream coding type; the label is empty for a type that is
// no audio stream we know.
std::pair<QString, bool> streamKind(quint8 codingType);

// The tracks between the playlist's entry marks, with short openings and endings (under 6 s)
// trimmed away.
QList<Track> tracksOfPlaylist(const Playlist &playlist);

// Whether two track lists describe the same record: same count, not empty, and a mean length
// difference of at most 10 s.
bool sameTracks(const QList<Track> &a, const QList<Track> &b);

} // namespace bluray
