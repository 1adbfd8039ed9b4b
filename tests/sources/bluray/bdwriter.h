#pragma once

// Writes small BDMV structure files for the tests: movie playlists (".mpls") and clip information
// (".clpi") laid out as discs have them, with only the fields that matter for audio filled in.

#include <QByteArray>
#include <QList>
#include <QString>

namespace bdtest {

struct Item
{
    QString clip;          // five characters
    quint32 inTicks = 0;   // 45 kHz
    quint32 outTicks = 0;
    int lengthField = -1;  // the item's length field; -1 writes the real length
};

struct Mark
{
    int type = 1;          // 1 entry mark, 2 link point
    int item = 0;
    quint32 ticks = 0;     // on the item's clip clock
};

struct Mpls
{
    QList<Item> items;
    QList<Mark> marks;
};

// Milliseconds to 45 kHz ticks.
constexpr quint32 ticks(qint64 ms)
{
    return quint32(ms * 45);
}

QByteArray writeMpls(const Mpls &playlist);

// A playlist of the given clips laid end to end, each of lengthMs from in time inMs, with entry
// marks at the given positions on the playlist's timeline.
Mpls simplePlaylist(const QStringList &clips, qint64 lengthMs, const QList<qint64> &markPositionsMs,
                    qint64 inMs = 0);

struct ClipAudio
{
    int codingType = 0x80;
    int presentation = 3;  // 1 mono, 3 stereo, 6 or 12 multichannel
    int rateCode = 1;      // 1 48 kHz, 4 96 kHz, 5 192 kHz
};

// One program sequence per inner list; a video stream leads each sequence the way discs have it.
QByteArray writeClpi(const QList<QList<ClipAudio>> &sequences, bool withVideo = true);

// A real clip: a tone of `seconds` encoded with the FFmpeg encoder `codec` into an m2ts file (the
// ffmpeg command). An empty text on success, else what went wrong.
QString makeM2ts(const QString &path, const QString &codec, int channels = 2, int rate = 48000,
                 double seconds = 0.5);
// The codec names ffprobe finds in an address (a path or a subfile/concat address), each once,
// comma-joined.
QString probeCodecs(const QString &address);

} // namespace bdtest
