/*
 * Builds the binary bodies of MPLS playlist and CLPI clip-information files in memory, plus
 * helpers that make and probe real M2TS clips with ffmpeg. Every number is appended big-endian
 * through put8/put16/put32. Each writer first emits a 40-byte header, appends its sections, and
 * patches each section's start offset into the header with set32 once that offset is known.
 * simplePlaylist turns millisecond positions into an Mpls for writeMpls. makeM2ts and probeCodecs
 * run external processes and report through their returned text.
 */
#include "tests/sources/bluray/bdwriter.h"

#include <QProcess>
#include <QStringList>

#include <algorithm>

namespace bdtest {

namespace {

// Keeps only the low eight bits, so 0x1234 appends 0x34.
void put8(QByteArray &b, int v)
{
    b.append(char(v & 0xFF));
}

// Writes the high byte first, so 0x0100 appends 0x01 then 0x00; bits above 16 are dropped by
// put8's mask.
void put16(QByteArray &b, quint32 v)
{
    put8(b, int(v >> 8));
    put8(b, int(v));
}

void put32(QByteArray &b, quint32 v)
{
    put16(b, v >> 16);
    put16(b, v & 0xFFFF);
}

// Overwrites bytes at..at+3 in place rather than appending, so those four bytes must already exist
// in b; the writers use it for header offsets reserved as zeros.
void set32(QByteArray &b, int at, quint32 v)
{
    b[at] = char(v >> 24);
    b[at + 1] = char(v >> 16);
    b[at + 2] = char(v >> 8);
    b[at + 3] = char(v);
}

} // namespace

QByteArray writeMpls(const Mpls &playlist)
{
    // The zero run leaves room for the section offsets at bytes 8 and 12, which are patched once
    // each section's position is known.
    QByteArray b("MPLS0200");
    b.append(QByteArray(32, '\0')); // addresses and reserved bytes up to 40
    // AppInfoPlayList
    put32(b, 14);
    b.append(QByteArray(14, '\0'));

    // 40 header bytes plus the 4-byte length and 14 bytes of AppInfoPlayList put the playlist
    // section at 58.
    const int listStart = int(b.size());
    set32(b, 8, quint32(listStart));
    QByteArray items;
    for (const Item &item : playlist.items) {
        QByteArray body;
        // Pads with '0' or truncates to exactly five characters: "12" becomes "12000" and
        // "1234567" becomes "12345".
        body.append(item.clip.toLatin1().leftJustified(5, '0', true));
        body.append("M2TS");
        put16(body, 1); // connection condition
        put8(body, 0);  // STC id
        put32(body, item.inTicks);
        put32(body, item.outTicks);
        body.append(QByteArray(8, '\0')); // user operation mask
        put8(body, 0);
        put8(body, 0);
        put16(body, 0);
        // An empty stream number table.
        put16(body, 14);
        body.append(QByteArray(14, '\0'));
        // The real body is 48 bytes (5+4+2+1+4+4+8+1+1+2+2+14), and the length field does not
        // count itself; a non-negative lengthField writes a deliberately different value.
        put16(items, item.lengthField >= 0 ? quint32(item.lengthField) : quint32(body.size()));
        items.append(body);
    }
    // The section length covers the three 16-bit fields that follow plus all items, so one item
    // gives 6 + 50 = 56.
    put32(b, quint32(6 + items.size()));
    put16(b, 0);
    put16(b, quint32(playlist.items.size()));
    put16(b, 0); // sub-paths
    b.append(items);

    set32(b, 12, quint32(b.size()));
    // Each mark takes 14 bytes (1+1+2+4+2+4), and the leading 2 counts the mark-count field.
    put32(b, quint32(2 + 14 * playlist.marks.size()));
    put16(b, quint32(playlist.marks.size()));
    for (const Mark &mark : playlist.marks) {
        put8(b, 0);
        put8(b, mark.type);
        put16(b, quint32(mark.item));
        put32(b, mark.ticks);
        put16(b, 0xFFFF);
        put32(b, 0);
    }
    return b;
}

Mpls simplePlaylist(const QStringList &clips, qint64 lengthMs, const QList<qint64> &markPositionsMs, qint64 inMs)
{
    Mpls playlist;
    for (const QString &clip : clips)
        playlist.items.append(Item{clip, ticks(inMs), ticks(inMs + lengthMs), -1});
    for (qint64 position : markPositionsMs) {
        // Integer division picks the item and is clamped to the last one; with lengthMs 1000 and
        // two clips, position 1500 maps to item 1 at ticks(500), which is 22500 when inMs is 0.
        const int item = int(std::min<qint64>(position / lengthMs, clips.size() - 1));
        playlist.marks.append(Mark{1, item, ticks(inMs + position - item * lengthMs)});
    }
    return playlist;
}

QByteArray writeClpi(const QList<QList<ClipAudio>> &sequences, bool withVideo)
{
    QByteArray b("HDMV0200");
    b.append(QByteArray(32, '\0'));
    put32(b, 0); // ClipInfo, empty
    // The empty ClipInfo ends at 44, where the empty SequenceInfo begins; the program section then
    // starts at 48.
    set32(b, 8, quint32(b.size()));
    put32(b, 0); // SequenceInfo, empty
    const int programStart = int(b.size());
    set32(b, 12, quint32(programStart));

    QByteArray programs;
    for (const QList<ClipAudio> &audio : sequences) {
        put32(programs, 0);      // first source packet
        put16(programs, 0x0100); // program map PID
        // The stream count includes the video stream when one is written.
        put8(programs, int(audio.size()) + (withVideo ? 1 : 0));
        put8(programs, 0);
        if (withVideo) {
            put16(programs, 0x1011);
            // 21 is the size of the video attribute block: two attribute bytes plus 19 zeros.
            put8(programs, 21);
            put8(programs, 0x1B); // H.264
            put8(programs, 0x61); // 1080i, 29.97
            programs.append(QByteArray(19, '\0'));
        }
        // Audio PIDs restart at 0x1100 in each sequence and rise by one per stream.
        int pid = 0x1100;
        for (const ClipAudio &a : audio) {
            put16(programs, quint32(pid++));
            // 5 covers the coding type byte, the packed presentation/rate byte and the three
            // language letters.
            put8(programs, 5);
            put8(programs, a.codingType);
            // Presentation goes in the high nibble and the rate code in the low one, so
            // presentation 3 with rate code 4 gives 0x34.
            put8(programs, (a.presentation << 4) | a.rateCode);
            programs.append("eng");
        }
    }
    put32(b, quint32(2 + programs.size()));
    put8(b, 0);
    put8(b, int(sequences.size()));
    b.append(programs);
    return b;
}

QString makeM2ts(const QString &path, const QString &codec, int channels, int rate, double seconds)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                  QStringLiteral("lavfi"), QStringLiteral("-i"),
                  QStringLiteral("sine=frequency=440:sample_rate=%1:duration=%2").arg(rate).arg(seconds),
                  QStringLiteral("-ac"), QString::number(channels), QStringLiteral("-strict"), QStringLiteral("-2"),
                  QStringLiteral("-c:a"), codec, QStringLiteral("-f"), QStringLiteral("mpegts"),
                  QStringLiteral("-mpegts_m2ts_mode"), QStringLiteral("1"), path});
    // Also taken when ffmpeg cannot be started, in which case errorString describes the start
    // failure.
    if (!ffmpeg.waitForFinished(60000))
        return QStringLiteral("ffmpeg did not finish: ") + ffmpeg.errorString();
    // A crash or a nonzero exit returns whatever ffmpeg wrote to stderr.
    if (ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0)
        return QString::fromUtf8(ffmpeg.readAllStandardError());
    return {};
}

QString probeCodecs(const QString &address)
{
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"),
                  {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                   QStringLiteral("stream=codec_name"), QStringLiteral("-of"), QStringLiteral("csv=p=0"), address});
    // A timeout or failed start yields an empty result, the same as finding no streams.
    if (!ffprobe.waitForFinished(60000))
        return {};
    QStringList codecs;
    for (const QByteArray &line : ffprobe.readAllStandardOutput().split('\n')) {
        // The program section lists the streams again: each codec once, in order.
        const QString codec = QString::fromUtf8(line.trimmed());
        // Blank lines are skipped and repeats are dropped, keeping first-seen order:
        // "truehd\npcm_bluray\ntruehd" gives "truehd,pcm_bluray".
        if (!codec.isEmpty() && !codecs.contains(codec))
            codecs.append(codec);
    }
    return codecs.join(QLatin1Char(','));
}

} // namespace bdtest
