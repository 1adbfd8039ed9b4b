/*
 * Parses the binary ".mpls" and ".clpi" structures from byte arrays and turns a playlist's entry
 * marks into tracks. parseMpls lays the play items end to end on one timeline, with 45 kHz ticks
 * converted to milliseconds, then places each entry mark on that timeline through the start of its
 * item. tracksOfPlaylist cuts the timeline at those marks and trims short tracks at both ends, and
 * sameTracks compares two such lists. parseClpi walks the program sequences of a clip file and
 * keeps the streams whose coding type and presentation code map to a known kind and channel count.
 * Every read checks the remaining length first.
 */
#include "sources/bluray/bluray_playlist.h"

#include <algorithm>
#include <cstdlib>

namespace bluray {

namespace {

// Big-endian reads; every caller has checked that the bytes are there.
quint32 be16(const QByteArray &b, qint64 at)
{
    const auto *p = reinterpret_cast<const uchar *>(b.constData()) + at;
    return (quint32(p[0]) << 8) | p[1];
}

quint32 be32(const QByteArray &b, qint64 at)
{
    const auto *p = reinterpret_cast<const uchar *>(b.constData()) + at;
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | p[3];
}

quint8 byteAt(const QByteArray &b, qint64 at)
{
    return quint8(b.at(at));
}

// 45 kHz ticks to milliseconds, truncated.
qint64 ticksToMs(quint32 ticks)
{
    // Widening to qint64 first keeps ticks*1000 from overflowing. Example: 90000 ticks gives
    // 90000*1000/45000 = 2000 ms.
    return qint64(ticks) * 1000 / 45000;
}

// Bytes left from `at` to the end (negative when `at` lies past it).
qint64 left(const QByteArray &b, qint64 at)
{
    return qint64(b.size()) - at;
}

// Tracks shorter than this at either end of a playlist are dropped by tracksOfPlaylist.
constexpr qint64 kShortestTrackMs = 6000;
// The largest mean per-track length difference at which sameTracks still calls two lists one
// record.
constexpr qint64 kSameRecordMeanMs = 10000;

} // namespace

bool parseMpls(const QByteArray &bytes, Playlist &playlist)
{
    // Cleared first, so a failed parse never leaves items or marks from an earlier use of the same
    // Playlist; the name is left alone.
    playlist.items.clear();
    playlist.marks.clear();
    playlist.durationMs = 0;

    if (bytes.size() < 40 || !bytes.startsWith("MPLS"))
        return false;

    // Read as signed 32-bit, so an offset with the top bit set becomes negative and is rejected
    // below.
    const qint64 listStart = qint32(be32(bytes, 8));
    const qint64 markStart = qint32(be32(bytes, 12));
    if (listStart < 0 || listStart > bytes.size() || left(bytes, listStart) < 10)
        return false;

    // The item count sits 6 bytes into the list, and the first item begins 10 bytes in.
    const quint32 itemCount = be16(bytes, listStart + 6);
    QList<qint64> cumulative; // each item's start on the playlist's timeline
    qint64 e = listStart + 10;
    for (quint32 i = 0; i < itemCount; ++i) {
        if (left(bytes, e) < 2)
            return false;
        const quint32 itemLength = be16(bytes, e);
        // Twenty bytes must follow the length field because the in and out times are read at e+14
        // and e+18.
        if (left(bytes, e + 2) < 20 || itemLength < 18)
            return false;
        const quint32 inTicks = be32(bytes, e + 14);
        const quint32 outTicks = be32(bytes, e + 18);
        if (outTicks < inTicks)
            return false;
        PlayItem item;
        // The clip name is the 5 bytes right after the length field, taken as Latin-1.
        item.clip = QString::fromLatin1(bytes.constData() + e + 2, 5);
        item.inMs = ticksToMs(inTicks);
        item.outMs = ticksToMs(outTicks);
        // The item's start is recorded before its length is added. Example: items of 10 s and 20 s
        // give starts 0 and 10000 and a duration of 30000.
        cumulative.append(playlist.durationMs);
        playlist.durationMs += item.outMs - item.inMs;
        playlist.items.append(item);
        // Stepping by the declared length skips any item fields beyond those read.
        e += 2 + qint64(itemLength);
    }
    if (playlist.items.isEmpty())
        return false;

    // A fault among the marks only ends their reading: the playlist itself is good.
    if (markStart >= 0 && markStart <= bytes.size() && left(bytes, markStart) >= 6) {
        const quint32 markCount = be16(bytes, markStart + 4);
        for (quint32 i = 0; i < markCount; ++i) {
            // Mark entries are 14 bytes each, after a 6-byte head.
            const qint64 entry = markStart + 6 + 14 * qint64(i);
            if (left(bytes, entry) < 14)
                break;
            if (byteAt(bytes, entry + 1) != 1) // only entry marks divide tracks
                continue;
            const quint32 itemIndex = be16(bytes, entry + 2);
            if (itemIndex >= quint32(playlist.items.size()))
                continue;
            const qint64 stamp = ticksToMs(be32(bytes, entry + 4));
            // A mark's stamp lies on its item's clip clock, so subtracting the item's in time and
            // adding the item's start maps it onto the playlist. Example: an item starting at
            // 10000 with an in time of 5000 and a stamp of 8000 gives 13000.
            const qint64 position = stamp - playlist.items.at(itemIndex).inMs + cumulative.at(itemIndex);
            // A mark equal to durationMs is kept; it makes a zero-length last track that
            // tracksOfPlaylist trims.
            if (position >= 0 && position <= playlist.durationMs)
                playlist.marks.append(position);
        }
        // Marks arrive in file order, while tracksOfPlaylist needs them ascending.
        std::sort(playlist.marks.begin(), playlist.marks.end());
    }
    return true;
}

std::pair<QString, bool> streamKind(quint8 codingType)
{
    switch (codingType) {
    case 0x80: return {QStringLiteral("LPCM"), true};
    case 0x81: return {QStringLiteral("AC3"), false};
    case 0x82: return {QStringLiteral("DTS"), false};
    case 0x83: return {QStringLiteral("TrueHD"), true};
    case 0x84: return {QStringLiteral("AC3+"), false};
    case 0x85: return {QStringLiteral("DTS-HD"), false};
    case 0x86: return {QStringLiteral("DTS-HD MA"), true};
    case 0xA1: return {QStringLiteral("AC3+ (secondary)"), false};
    case 0xA2: return {QStringLiteral("DTS-HD (secondary)"), false};
    default: return {QString(), false};
    }
}

namespace {

// Maps the high nibble of the attributes byte to a channel count; any other code gives 0, and
// parseClpi then skips the stream.
int channelsOfPresentation(int type)
{
    switch (type) {
    case 1: return 1;
    case 3: return 2;
    case 6:
    case 12: return 6;
    default: return 0;
    }
}

// Maps the low nibble to a rate; an unlisted code gives 0, and the stream is kept with that rate.
int rateOfCode(int code)
{
    switch (code) {
    case 1: return 48000;
    case 4:
    case 14: return 96000;
    case 5:
    case 12: return 192000;
    default: return 0;
    }
}

} // namespace

QList<ClipStream> parseClpi(const QByteArray &bytes)
{
    QList<ClipStream> streams;
    if (bytes.size() < 40 || !bytes.startsWith("HDMV"))
        return streams;

    const qint64 programStart = qint32(be32(bytes, 12));
    if (programStart < 0 || programStart > bytes.size() || left(bytes, programStart) < 6)
        return streams;

    // The sequence count is the byte 5 past the program start. Each sequence has an 8-byte head
    // whose byte 6 holds its stream count.
    const int sequenceCount = byteAt(bytes, programStart + 5);
    qint64 at = programStart + 6;
    for (int seq = 0; seq < sequenceCount; ++seq) {
        if (left(bytes, at) < 8)
            return streams;
        const int streamCount = byteAt(bytes, at + 6);
        at += 8;
        for (int i = 0; i < streamCount; ++i) {
            if (left(bytes, at) < 3)
                return streams;
            const int infoLength = byteAt(bytes, at + 2);
            // Each stream has a 3-byte head that ends in the length of its info block. The coding
            // type and attributes are the first two bytes of that block, so a length under 2 ends
            // the parse.
            if (left(bytes, at + 3) < infoLength || infoLength < 2)
                return streams;
            const quint8 codingType = byteAt(bytes, at + 3);
            const quint8 attributes = byteAt(bytes, at + 4);
            const auto [kind, lossless] = streamKind(codingType);
            const int channels = channelsOfPresentation(attributes >> 4);
            if (!kind.isEmpty() && channels != 0) {
                ClipStream stream;
                stream.kind = kind;
                stream.channels = channels;
                stream.rate = rateOfCode(attributes & 0x0F);
                stream.lossless = lossless;
                streams.append(stream);
            }
            // Streams that are skipped still advance by their declared length, so an unknown entry
            // never ends the walk.
            at += 3 + infoLength;
        }
    }
    return streams;
}

QList<Track> tracksOfPlaylist(const Playlist &playlist)
{
    QList<Track> tracks;
    const QList<qint64> &marks = playlist.marks;
    for (qsizetype i = 0; i < marks.size(); ++i) {
        Track track;
        track.startMs = marks.at(i);
        // Each track runs from its mark to the next, and the last one to the playlist end.
        // Example: marks 0, 3000 and 200000 with a duration of 400000 give lengths 3000, 197000
        // and 200000; the 3000 ms opening is trimmed and numbering restarts at 1.
        const qint64 end = i + 1 < marks.size() ? marks.at(i + 1) : playlist.durationMs;
        track.lengthMs = end - marks.at(i);
        tracks.append(track);
    }
    // Trimming stops at the first long track from each side, so a short track in the middle stays.
    while (!tracks.isEmpty() && tracks.constFirst().lengthMs < kShortestTrackMs)
        tracks.removeFirst();
    while (!tracks.isEmpty() && tracks.constLast().lengthMs < kShortestTrackMs)
        tracks.removeLast();
    for (qsizetype i = 0; i < tracks.size(); ++i)
        tracks[i].number = int(i + 1);
    return tracks;
}

bool sameTracks(const QList<Track> &a, const QList<Track> &b)
{
    // Two empty lists are not the same record, so playlists without tracks never match.
    if (a.size() != b.size() || a.isEmpty())
        return false;
    qint64 sum = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        sum += std::llabs(a.at(i).lengthMs - b.at(i).lengthMs);
    // The mean is truncated. Example: differences summing to 25000 give 12500 over 2 tracks, which
    // fails the 10000 limit, and 8333 over 3 tracks, which passes.
    return sum / qint64(a.size()) <= kSameRecordMeanMs;
}

} // namespace bluray
