/*
 * Reads a DVD-Audio image's AUDIO_TS directory into a Disc and parses single LPCM packet sectors.
 * readImageOn groups the ATS files by set number and reads each set's track tables from its
 * information file. It builds the set's audio spans, then prunes gaps and short titles. Next it
 * probes the first title sector for the audio format and lists the playable titles, together with
 * the video zone's titles. locateSector and spansOfTrack map a set's sector numbers, counted
 * across its spans in order, to byte offsets in the image. readImage, isDvdAudioImage and
 * whyNotPlayable each open the image themselves.
 */
#include "sources/dvd/dvdaudio.h"

#include "sources/dvd/dvdvideo.h"
#include "sources/dvd/iso9660.h"

#include <QFile>
#include <QMap>
#include <QRegularExpression>

#include <algorithm>
#include <cstdlib>

namespace dvdaudio {

namespace {

using quenlet::ByteSpan;
using quenlet::iso9660::Entry;

// Span lengths and IFO sizes are converted to sectors with this size.
constexpr qint64 kSector = 2048;
constexpr qint64 kMaxIfoSize = 16 * 1024 * 1024;
constexpr int kMaxTitles = 64;
constexpr qint64 kShortMs = 1999; // a track or title this short or shorter is a gap, not music

// These readers do no bounds checks, so every caller checks the view's size before reading.
uint be8(QByteArrayView b, qint64 at) { return uchar(b[at]); }
uint be16(QByteArrayView b, qint64 at) { return (be8(b, at) << 8) | be8(b, at + 1); }
quint32 be32(QByteArrayView b, qint64 at)
{
    return (quint32(be8(b, at)) << 24) | (quint32(be8(b, at + 1)) << 16) | (quint32(be8(b, at + 2)) << 8)
        | quint32(be8(b, at + 3));
}

// Maps the high nibble of an LPCM rate byte (code 1 gives 96000); an unknown code gives 0.
int lpcmRate(uint code)
{
    switch (code) {
    case 0: return 48000;
    case 1: return 96000;
    case 2: return 192000;
    case 8: return 44100;
    case 9: return 88200;
    case 10: return 176400;
    default: return 0;
    }
}

// An unknown quantisation code gives 0 bits, in the same way an unknown rate gives 0.
int lpcmBits(uint code)
{
    switch (code) {
    case 0: return 16;
    case 1: return 20;
    case 2: return 24;
    default: return 0;
    }
}

// Counts whole sectors only: a length of 5000 gives 2, and a trailing partial sector is never
// addressed.
qint64 sectorsOf(const ByteSpan &span) { return span.length > 0 ? span.length / kSector : 0; }

// The one title set layout being read: its spans and information file.
struct SetFiles
{
    Entry ifo;
    bool hasIfo = false;
    // Collected in listing order and sorted by name later in readImageOn.
    QList<Entry> aobs;
};

QList<Entry> audioTsListing(QIODevice &image)
{
    return quenlet::iso9660::filesInDirectory(image, QStringLiteral("AUDIO_TS"));
}

bool openImage(QFile &file) { return file.open(QIODevice::ReadOnly); }

qint64 sumMs(const QList<Track> &tracks)
{
    qint64 ms = 0;
    for (const Track &t : tracks)
        ms += t.lengthMs;
    return ms;
}

// A title set whose titles are all single tracks laid out one after the other is one album cut
// into titles; read it as one title. Gaps of two seconds or less do not count as titles here.
void joinOneTrackTitles(QList<TitleTracks> &titles)
{
    // Assumes every title has at least one track, which readImageOn guarantees by skipping titles
    // with no tracks. One-track titles of kShortMs or less are left out of the test and out of the
    // result.
    QList<TitleTracks> kept;
    for (const TitleTracks &t : titles) {
        if (t.tracks.size() > 1 || t.tracks.first().lengthMs > kShortMs)
            kept.append(t);
    }
    // Two or fewer music titles are left alone.
    if (kept.size() <= 2)
        return;
    for (qsizetype i = 0; i < kept.size(); ++i) {
        if (kept.at(i).tracks.size() != 1)
            return;
        // Example: single tracks on sectors 0–99, 100–199 and 300–399 are joined; a track starting
        // at or before the previous one's last sector stops the join.
        if (i > 0 && kept.at(i).tracks.first().firstSector <= kept.at(i - 1).tracks.first().lastSector)
            return;
    }
    // The joined title keeps the first kept title's number and set, and its tracks are renumbered
    // from 1.
    TitleTracks joined;
    joined.number = kept.first().number;
    joined.set = kept.first().set;
    int number = 1;
    for (const TitleTracks &t : kept) {
        Track track = t.tracks.first();
        track.number = number++;
        joined.tracks.append(track);
    }
    titles = {joined};
}

struct Probed
{
    Format format;
    int substreams = 0;
};

Probed probeAt(QIODevice &image, qint64 offset, qint64 bytesLeft, QByteArrayView ifo)
{
    Probed p;
    p.format = probeFormat(image, offset, bytesLeft, ifo);
    // LPCM always counts as one substream; MLP substreams are only counted when the format is not
    // LPCM.
    p.substreams = p.format.lpcm ? 1 : mlpSubstreams(image, offset, bytesLeft);
    return p;
}

} // namespace

std::optional<LpcmPacket> readLpcmPacket(QByteArrayView s)
{
    // Needs a whole sector. The check then looks for an MPEG pack start code with the MPEG-2
    // marker bits 01 in byte 4.
    if (s.size() < kSector)
        return std::nullopt;
    if (be32(s, 0) != 0x000001BA || (be8(s, 4) >> 6) != 1)
        return std::nullopt;
    // The pack header is 14 bytes plus the stuffing length held in the low three bits of byte 13.
    qint64 p = 14 + (be8(s, 13) & 7);
    qint64 end = 0;
    // Walks the PES packets until private stream 1 (0xBD). Each packet must start with 00 00 01
    // and end inside the sector, 6 header bytes plus its length field.
    for (;;) {
        if (p + 6 > kSector || be8(s, p) != 0 || be8(s, p + 1) != 0 || be8(s, p + 2) != 1)
            return std::nullopt;
        end = p + 6 + be16(s, p + 4);
        if (end > kSector)
            return std::nullopt;
        if (be8(s, p + 3) == 0xBD)
            break;
        // Another PES header must still fit after this packet, or the sector is refused.
        if (end + 9 > kSector)
            return std::nullopt;
        p = end;
    }
    if (p + 9 > end)
        return std::nullopt;
    // h is the PES header data length, so q + 9 is the first byte after the PES header, where
    // sub-stream 0xA0 is required.
    const uint h = be8(s, p + 8);
    const qint64 q = p + h;
    if (q + 13 > end || q + 20 > kSector || be8(s, q + 9) != 0xA0)
        return std::nullopt;
    // d is the private header length. Audio starts at q + 13 + d and runs to the end of the PES
    // packet.
    const uint d = be16(s, q + 11);
    if (d < 8 || q + 13 + d > end)
        return std::nullopt;

    LpcmPacket packet;
    const uint quant = be8(s, q + 16);
    const uint rate = be8(s, q + 17);
    packet.bits = lpcmBits(quant >> 4);
    packet.rate = lpcmRate(rate >> 4);
    // secondGroup is false only when both low nibbles are 15.
    packet.secondGroup = (quant & 0x0F) != 15 || (rate & 0x0F) != 15;
    packet.channels = be8(s, q + 19) == 1 ? 2 : 0;
    packet.data = int(q + 13 + d);
    packet.size = int(end - packet.data);
    // A PTS is read only when its flag is set and the header holds at least five bytes. The 33
    // bits are gathered around the marker bits.
    packet.hasPts = (be8(s, p + 7) & 0x80) && h > 4;
    if (packet.hasPts) {
        const qint64 a = p + 9;
        packet.pts = (qint64(be8(s, a) >> 1) & 0x07) << 30 | qint64(be8(s, a + 1)) << 22
            | qint64(be8(s, a + 2) >> 1) << 15 | qint64(be8(s, a + 3)) << 7 | qint64(be8(s, a + 4) >> 1);
    }
    // With a pointer of 10 and d = 8 this gives 3.
    packet.firstUnitOffset = int(be16(s, q + 13)) - int(d) + 1;
    return packet;
}

QList<Track> readTitleTracks(QByteArrayView ifo, qint64 offset)
{
    // offset is counted from the IFO's second sector; the byte at t + 2 is the track count and the
    // byte at t + 3 is the sector record count.
    const qint64 t = 2048 + offset;
    if (offset < 0 || ifo.size() < t + 12)
        return {};
    const int n = int(be8(ifo, t + 2));
    const int c = int(be8(ifo, t + 3));
    if (n < 1 || n > 99 || c < n)
        return {};
    // k is the 20-byte track table and s is the 12-byte sector records that follow it.
    const qint64 k = t + be16(ifo, t + 10);
    const qint64 s = k + 20 * n;
    if (ifo.size() < s + 12 * c)
        return {};

    QList<int> firstRecord;
    for (int i = 0; i < n; ++i) {
        const int r = int(be8(ifo, k + 20 * i + 4));
        // First-record indexes are 1-based, within c and strictly rising; otherwise the whole
        // title is refused.
        if (r < 1 || r > c || (i > 0 && r <= firstRecord.last()))
            return {};
        firstRecord.append(r);
    }
    QList<Track> tracks;
    for (int i = 0; i < n; ++i) {
        // Example: n = 2, c = 5, first records 1 and 3. Track 1 uses records 1–2 and track 2 uses
        // records 3–5.
        const int last = i + 1 < n ? firstRecord.at(i + 1) - 1 : c;
        Track track;
        track.number = i + 1;
        track.firstSector = be32(ifo, s + 12 * (firstRecord.at(i) - 1) + 4);
        track.lastSector = be32(ifo, s + 12 * (last - 1) + 8);
        track.lengthPts = be32(ifo, k + 20 * i + 10);
        // lengthPts is in 90 kHz ticks, so 180000 gives 2000 ms.
        track.lengthMs = track.lengthPts * 1000 / 90000;
        if (track.lastSector < track.firstSector || track.lengthMs < 1)
            return {};
        // Tracks must follow on sector by sector; one gap empties the title.
        if (i > 0 && track.firstSector != tracks.last().lastSector + 1)
            return {};
        tracks.append(track);
    }
    return tracks;
}

qint64 locateSector(const Disc &disc, int set, qint64 sector, qint64 *bytesLeft)
{
    if (set < 0 || set >= disc.sets.size() || sector < 0)
        return -1;
    qint64 before = 0;
    for (const ByteSpan &span : disc.sets.at(set)) {
        const qint64 count = sectorsOf(span);
        // Example: spans of 100 and 50 sectors with sector 120 give the second span's offset plus
        // 20 × 2048, and bytesLeft is 30 × 2048.
        if (before + count > sector) {
            if (bytesLeft)
                *bytesLeft = (before + count - sector) * kSector;
            return span.offset + (sector - before) * kSector;
        }
        before += count;
    }
    return -1;
}

QList<ByteSpan> spansOfTrack(const Disc &disc, const Track &track)
{
    if (track.set < 0 || track.set >= disc.sets.size() || track.lastSector < track.firstSector
        || track.firstSector < 0)
        return {};
    QList<ByteSpan> pieces;
    qint64 placed = 0;
    qint64 first = 0; // first sector of the current span
    for (const ByteSpan &span : disc.sets.at(track.set)) {
        const qint64 count = sectorsOf(span);
        const qint64 last = first + count - 1;
        // Clips the track to each span and merges pieces that are adjacent in the image.
        if (count > 0 && track.firstSector <= last && track.lastSector >= first) {
            const qint64 from = std::max(track.firstSector, first);
            const qint64 to = std::min(track.lastSector, last);
            const ByteSpan piece{span.offset + (from - first) * kSector, (to - from + 1) * kSector};
            placed += to - from + 1;
            if (!pieces.isEmpty() && pieces.last().offset + pieces.last().length == piece.offset)
                pieces.last().length += piece.length;
            else
                pieces.append(piece);
        }
        first += count;
    }
    // A track not fully covered by the spans gives no pieces at all.
    if (placed != track.lastSector - track.firstSector + 1)
        return {};
    return pieces;
}

Disc readImage(const QString &imagePath)
{
    QFile image(imagePath);
    if (!openImage(image))
        return {};
    return readImageOn(image);
}

Disc readImageOn(QIODevice &image)
{
    const QList<Entry> listing = audioTsListing(image);

    // Set number 00 is skipped, and only part 0 counts as a set's IFO. AOBs of size 0 are ignored.
    static const QRegularExpression pattern(QStringLiteral("^ATS_(\\d\\d)_(\\d)\\.(AOB|IFO)$"),
                                            QRegularExpression::CaseInsensitiveOption);
    QMap<int, SetFiles> byNumber;
    for (const Entry &e : listing) {
        const QRegularExpressionMatch m = pattern.match(e.name);
        if (!m.hasMatch())
            continue;
        const int n = m.captured(1).toInt();
        if (n == 0)
            continue;
        if (m.captured(3).compare(QLatin1String("IFO"), Qt::CaseInsensitive) == 0) {
            if (m.captured(2) == QLatin1String("0")) {
                byNumber[n].ifo = e;
                byNumber[n].hasIfo = true;
            }
        } else if (e.size > 0) {
            byNumber[n].aobs.append(e);
        }
    }

    Disc disc;
    QList<QByteArray> ifos; // by set index, for the format probes
    for (auto it = byNumber.begin(); it != byNumber.end(); ++it) {
        SetFiles &files = it.value();
        if (files.aobs.isEmpty() || !files.hasIfo)
            continue;
        // Sorting by name, then by sector on ties, puts the AOB parts in playback order for the
        // spans.
        std::sort(files.aobs.begin(), files.aobs.end(), [](const Entry &a, const Entry &b) {
            const int c = QString::compare(a.name, b.name, Qt::CaseInsensitive);
            return c != 0 ? c < 0 : a.sector < b.sector;
        });
        if (files.ifo.size < 1 || files.ifo.size > kMaxIfoSize)
            continue;
        const QByteArray ifo = quenlet::iso9660::readSectors(image, files.ifo.sector,
                                                             (files.ifo.size + kSector - 1) / kSector);
        // The IFO must carry its signature and be long enough for the title table read below.
        if (ifo.size() < 2064 || !ifo.startsWith("DVDAUDIO-ATS"))
            continue;

        QList<ByteSpan> spans;
        for (const Entry &aob : std::as_const(files.aobs))
            spans.append(ByteSpan{aob.sector * kSector, aob.size});
        // set is the index into disc.sets, not the file number, because sets without files or
        // titles are skipped.
        const int set = int(disc.sets.size());

        QList<TitleTracks> titles;
        const int count = int(be16(ifo, 2048));
        // The title count sits at byte 2048; entries are 8 bytes from byte 2060, each starting
        // with its table offset. At most kMaxTitles are read.
        for (int i = 0; i < count && i < kMaxTitles && 2060 + 8 * i + 4 <= ifo.size(); ++i) {
            QList<Track> tracks = readTitleTracks(ifo, be32(ifo, 2060 + 8 * i));
            if (tracks.isEmpty())
                continue;
            for (Track &t : tracks)
                t.set = set;
            titles.append(TitleTracks{i + 1, set, tracks});
        }
        // A set with no readable title is dropped before its spans are appended, so disc.sets and
        // ifos stay index-aligned with Track::set.
        if (titles.isEmpty())
            continue;
        joinOneTrackTitles(titles);
        disc.sets.append(spans);
        ifos.append(ifo);
        disc.titleTracks.append(titles);
    }
    if (disc.titleTracks.isEmpty() || disc.sets.isEmpty())
        return {};

    // Trailing gaps of a title are not tracks; short later titles are menus' bits, not music.
    for (TitleTracks &t : disc.titleTracks) {
        // Trailing gaps are removed, but a title always keeps one track.
        while (t.tracks.size() > 1 && t.tracks.last().lengthMs <= kShortMs)
            t.tracks.removeLast();
    }
    // Only titles after the first are removed when under 2000 ms, so first stays valid below.
    for (qsizetype i = disc.titleTracks.size() - 1; i >= 1; --i) {
        if (sumMs(disc.titleTracks.at(i).tracks) < 2000)
            disc.titleTracks.removeAt(i);
    }

    const auto placeTitle = [&](const TitleTracks &t, qint64 *bytesLeft) -> qint64 {
        return locateSector(disc, t.set, t.tracks.first().firstSector, bytesLeft);
    };
    const TitleTracks &first = disc.titleTracks.first();
    qint64 firstLeft = 0;
    const qint64 firstOffset = placeTitle(first, &firstLeft);
    Probed firstProbe;
    // The first title's probe sets the disc-wide format; it is reused for j == 0 rather than read
    // twice.
    if (firstOffset >= 0) {
        firstProbe = probeAt(image, firstOffset, firstLeft, ifos.value(first.set));
        disc.channels = firstProbe.format.channels;
        disc.rate = firstProbe.format.rate;
        disc.bits = firstProbe.format.bits;
        disc.lpcm = firstProbe.format.lpcm;
        disc.substreams = firstProbe.substreams;
    }

    for (qsizetype j = 0; j < disc.titleTracks.size(); ++j) {
        const TitleTracks &t = disc.titleTracks.at(j);
        qint64 left = 0;
        const qint64 offset = placeTitle(t, &left);
        if (offset < 0)
            continue;
        const Probed probed = j == 0 ? firstProbe : probeAt(image, offset, left, ifos.value(t.set));
        // A title whose format probe found no channels is not offered.
        if (probed.format.channels <= 0)
            continue;
        Title way;
        way.kind = 0;
        way.format = probed.format.lpcm ? QStringLiteral("LPCM") : QStringLiteral("MLP");
        way.channels = probed.format.channels;
        way.rate = probed.format.rate;
        way.bits = probed.format.bits;
        way.lossless = true;
        way.number = int(j + 1);
        way.stream = 0;
        way.lengthMs = sumMs(t.tracks);
        way.trackCount = int(t.tracks.size());
        if (probed.substreams > 1 && way.channels > 2) {
            // The stereo substream of a multichannel MLP title is its own way, offered first.
            Title stereo = way;
            stereo.channels = 2;
            stereo.stream = 1;
            disc.titles.append(stereo);
        }
        disc.titles.append(way);
    }

    disc.titles.append(readVideoZone(image));

    // Ways under 2000 ms, the video zone's included, are dropped.
    disc.titles.erase(std::remove_if(disc.titles.begin(), disc.titles.end(),
                                     [](const Title &w) { return w.lengthMs < 2000; }),
                      disc.titles.end());
    const qint64 main = sumMs(first.tracks);
    for (Title &w : disc.titles)
        w.matchesMain = main >= 1 && 20 * std::llabs(w.lengthMs - main) <= main;

    // Encryption is only judged when the first probe found no channels, by the presence of
    // DVDAUDIO.MKB.
    if (disc.channels == 0) {
        disc.encrypted = std::any_of(listing.cbegin(), listing.cend(), [](const Entry &e) {
            return e.name.compare(QLatin1String("DVDAUDIO.MKB"), Qt::CaseInsensitive) == 0;
        });
    }
    return disc;
}

bool isDvdAudioImage(const QString &imagePath)
{
    QFile image(imagePath);
    if (!openImage(image))
        return false;
    const QList<Entry> listing = audioTsListing(image);
    // Any nonempty AOB in the AUDIO_TS listing is enough; no IFO is needed.
    return std::any_of(listing.cbegin(), listing.cend(), [](const Entry &e) {
        return e.size > 0 && e.name.endsWith(QLatin1String(".AOB"), Qt::CaseInsensitive);
    });
}

QString whyNotPlayable(const QString &imagePath)
{
    // Empty when the image can be played; otherwise the first reason found, in the order checked.
    QList<Entry> listing;
    {
        QFile image(imagePath);
        if (!openImage(image))
            return QStringLiteral("a DVD-Audio image that could not be opened");
        listing = audioTsListing(image);
    }
    if (listing.isEmpty())
        return QStringLiteral("an image with no AUDIO_TS to read (a DVD-Audio pressed only as UDF would look like this)");
    const bool hasFirstIfo = std::any_of(listing.cbegin(), listing.cend(), [](const Entry &e) {
        return e.name.compare(QLatin1String("ATS_01_0.IFO"), Qt::CaseInsensitive) == 0;
    });
    if (!hasFirstIfo)
        return QStringLiteral("a DVD-Audio image with no ATS_01_0.IFO, the file that says where the tracks are");
    const Disc disc = readImage(imagePath);
    if (disc.encrypted)
        return QStringLiteral("a DVD-Audio image whose audio is still encrypted (CPPM); the disc's key block is there and the audio will not decode");
    if (disc.titleTracks.isEmpty() || disc.sets.isEmpty())
        return QStringLiteral("a DVD-Audio image whose track tables could not be read");
    if (disc.titles.isEmpty() || disc.channels <= 0)
        return QStringLiteral("a DVD-Audio whose audio format Quenlet can't decode yet");
    return {};
}

} // namespace dvdaudio
