/*
 * Turns the audio streams of each video title set in VIDEO_TS into Titles of kind 1. readVideoZone
 * lists VIDEO_TS through the ISO 9660 reader and loads each VTS_nn_0.IFO. It joins that set's
 * title VOBs into spans of the image where they touch and hands both to readVideoTitleSet. That
 * function sums time and chapters over the program chains and maps the first chain's chapters to
 * byte spans via the cell address table and placeSector. It then emits one way per audio stream
 * whose coding it knows. Malformed tables give fewer chapters, no chapter spans or no ways instead
 * of an error.
 */
#include "sources/dvd/dvdvideo.h"

#include "sources/dvd/iso9660.h"

#include <QIODevice>

namespace dvdaudio {

namespace {

using quenlet::ByteSpan;
using quenlet::iso9660::Entry;

constexpr qint64 kSector = 2048;
// An IFO larger than this is skipped without being read.
constexpr qint64 kMaxIfoSize = 16 * 1024 * 1024;
constexpr qint64 kFirstPgcAt = 768; // program chains never start inside the VTS header
constexpr int kMaxChains = 64;
constexpr int kMaxStreams = 8;

// Big-endian readers with no bounds check of their own; every caller checks the offsets against
// size first.
uint u8(QByteArrayView b, qint64 at) { return uchar(b[at]); }
uint u16(QByteArrayView b, qint64 at) { return (u8(b, at) << 8) | u8(b, at + 1); }
qint64 u32(QByteArrayView b, qint64 at)
{
    return (qint64(u8(b, at)) << 24) | (qint64(u8(b, at + 1)) << 16) | (qint64(u8(b, at + 2)) << 8)
        | qint64(u8(b, at + 3));
}
// Two packed decimal digits: 0x59 gives 59.
int bcd(uint byte) { return int(byte >> 4) * 10 + int(byte & 0x0F); }

// Hours, minutes and seconds as three BCD bytes: 0x01 0x23 0x45 gives 5025 s, i.e. 5025000 ms.
qint64 hmsMs(QByteArrayView b, qint64 at)
{
    return (qint64(bcd(u8(b, at))) * 3600 + bcd(u8(b, at + 1)) * 60 + bcd(u8(b, at + 2))) * 1000;
}

// The place of a cell's sector in the title VOBs; -1 when it lies beyond them.
qint64 placeSector(const QList<ByteSpan> &spans, qint64 sector)
{
    // Counts whole sectors span by span. Example: spans {4096, 10240} (5 sectors) and {40960,
    // 8192}, where sector 6 lands in the second span at 40960 + 2048 = 43008.
    if (sector < 0)
        return -1;
    qint64 before = 0;
    for (const ByteSpan &span : spans) {
        const qint64 count = span.length > 0 ? span.length / kSector : 0;
        if (before + count > sector)
            return span.offset + (sector - before) * kSector;
        before += count;
    }
    return -1;
}

struct Cell
{
    qint64 first = 0;
    qint64 last = 0;
};

} // namespace

QList<Title> readVideoTitleSet(QByteArrayView ifo, int number, const QList<ByteSpan> &vobSpans)
{
    const qint64 size = ifo.size();
    if (size < kFirstPgcAt || !ifo.startsWith("DVDVIDEO-VTS"))
        return {};

    // Total time and chapters over every program chain.
    qint64 totalMs = 0;
    int chapters = 0;
    // The table's sector number, read at byte 204, times 2048; a value of 0 means there are no
    // chains.
    const qint64 g = kSector * u32(ifo, 204);
    const bool haveChains = g != 0 && g + 16 < size;
    if (haveChains) {
        const int count = int(u16(ifo, g));
        // Each chain has an 8-byte entry from g + 8 whose last four bytes hold its offset relative
        // to g. The first offset that falls inside the header or past the end stops the sum, but
        // chains counted before it stay counted.
        for (int k = 0; k < count && k < kMaxChains && g + 8 * k + 16 <= size; ++k) {
            const qint64 c = g + u32(ifo, g + 8 * k + 12);
            if (c < kFirstPgcAt || c + 8 > size)
                break;
            // A chain's program count at c + 2 is taken as its chapter count, and its playing time
            // is the BCD time at c + 4.
            chapters += int(u8(ifo, c + 2));
            totalMs += hmsMs(ifo, c + 4);
        }
    }

    // Chapter starts of the first chain, for dropping a last chapter that is only a tail.
    QList<int> entryCells;
    if (haveChains) {
        const qint64 c = g + u32(ifo, g + 12);
        if (c >= kFirstPgcAt && c + 234 < size) {
            const int programs = int(u8(ifo, c + 2));
            const int cells = int(u8(ifo, c + 3));
            const qint64 mapAt = c + u16(ifo, c + 230);
            const qint64 playbackAt = c + u16(ifo, c + 232);
            QList<qint64> durations;
            for (int i = 0; i < cells && playbackAt + 24 * i + 8 <= size; ++i) {
                const qint64 e = playbackAt + 24 * i;
                const uint frameByte = u8(ifo, e + 7);
                // The low nibble and bits 4 and 5 are the frame count's two BCD digits; top bits
                // equal to 3 mean 30 fps, anything else 25. Example: 0xC7 is 7 frames at 30 fps,
                // 233 ms.
                const int frames = int(frameByte & 0x0F) + 10 * int((frameByte >> 4) & 0x03);
                const int fps = (frameByte >> 6) == 3 ? 30 : 25;
                durations.append(hmsMs(ifo, e + 4) + qint64(frames) * 1000 / fps);
            }
            QList<qint64> starts;
            // The program map holds one byte per program giving its 1-based entry cell. A
            // chapter's start is the sum of the durations of the cells before that entry.
            for (int j = 0; j < programs && mapAt + j < size; ++j) {
                const int entry = int(u8(ifo, mapAt + j));
                qint64 start = 0;
                for (int i = 0; i < entry - 1 && i < durations.size(); ++i)
                    start += durations.at(i);
                entryCells.append(entry);
                starts.append(start);
            }
            // Trailing chapters that start within 1999 ms of the end are dropped, always keeping
            // one. Example: total 300000 ms and a last start of 298500 gives 1500, so it is
            // dropped and chapters falls by one.
            while (entryCells.size() > 1 && totalMs - starts.last() <= 1999) {
                entryCells.removeLast();
                starts.removeLast();
                --chapters;
            }
        }
    }

    QList<Cell> cellAddresses;
    // The table's end is its 32-bit field at a + 4 plus 8, clamped to size. Its 12-byte entries
    // start at a + 8, with a cell's first and last sector at +4 and +8.
    const qint64 a = kSector * u32(ifo, 224);
    if (a != 0 && a + 8 <= size) {
        const qint64 end = std::min(a + u32(ifo, a + 4) + 8, size);
        for (qint64 k = 0; a + 20 + 12 * k <= end; ++k) {
            const qint64 e = a + 8 + 12 * k;
            cellAddresses.append(Cell{u32(ifo, e + 4), u32(ifo, e + 8)});
        }
    }

    QList<ByteSpan> chapterSpans;
    for (qsizetype j = 0; j < entryCells.size(); ++j) {
        const qsizetype firstCell = entryCells.at(j) - 1;
        // A chapter runs from its entry cell to the cell before the next chapter's entry, and the
        // last one to the table's last cell. Example: entries [1, 4, 7] over 9 cells give cells
        // 0–2, 3–5 and 6–8.
        const qsizetype lastCell = j + 1 < entryCells.size() ? entryCells.at(j + 1) - 2 : cellAddresses.size() - 1;
        // One chapter that cannot be placed clears them all, so a way has spans for every chapter
        // or none.
        if (firstCell < 0 || lastCell < firstCell || lastCell >= cellAddresses.size()) {
            chapterSpans.clear();
            break;
        }
        const qint64 firstSector = cellAddresses.at(firstCell).first;
        const qint64 offset = placeSector(vobSpans, firstSector);
        if (offset < 0) {
            chapterSpans.clear();
            break;
        }
        // The length counts the sectors from the first cell's first sector to the last cell's last
        // sector; only the start is placed through placeSector.
        chapterSpans.append(ByteSpan{offset, (cellAddresses.at(lastCell).last - firstSector + 1) * kSector});
    }
    // The spans must agree with the chapter count left after the tail drop, or the ways get none.
    if (chapterSpans.size() != chapters)
        chapterSpans.clear();

    QList<Title> ways;
    if (size <= 515)
        return ways;
    // Each stream has 8 attribute bytes from byte 516. The first byte's top three bits give the
    // coding. In the second byte, the top two bits give LPCM bits, bits 4 and 5 the rate, and the
    // low three the channel count minus one.
    const int streams = int(u16(ifo, 514));
    for (int i = 0; i < streams && i < kMaxStreams && 524 + 8 * i <= size; ++i) {
        const uint mode = u8(ifo, 516 + 8 * i) >> 5;
        const uint attributes = u8(ifo, 517 + 8 * i);
        Title way;
        way.kind = 1;
        switch (mode) {
        case 0:
            way.format = QStringLiteral("AC-3");
            break;
        case 4: {
            static constexpr int kBits[] = {16, 20, 24, 0};
            way.format = QStringLiteral("LPCM");
            way.lossless = true;
            way.bits = kBits[attributes >> 6];
            break;
        }
        case 6:
            way.format = QStringLiteral("DTS");
            break;
        default:
            continue;
        }
        static constexpr int kRates[] = {48000, 96000, 0, 0};
        way.rate = kRates[(attributes >> 4) & 0x03];
        way.channels = int(attributes & 0x07) + 1;
        way.number = number;
        way.stream = i;
        way.lengthMs = totalMs;
        way.trackCount = chapters;
        way.chapterSpans = chapterSpans;
        way.vobSpans = vobSpans;
        // A title set whose chains gave no playing time yields no ways.
        if (way.channels > 0 && way.lengthMs > 0)
            ways.append(way);
    }
    return ways;
}

QList<Title> readVideoZone(QIODevice &image)
{
    const QList<Entry> listing = quenlet::iso9660::filesInDirectory(image, QStringLiteral("VIDEO_TS"));
    QList<Title> ways;
    for (const Entry &e : listing) {
        if (!e.name.startsWith(QLatin1String("VTS_"), Qt::CaseInsensitive)
            || !e.name.endsWith(QLatin1String("_0.IFO"), Qt::CaseInsensitive))
            continue;
        // The two characters after "VTS_" give the set number; anything non-numeric gives 0 and
        // the file is skipped.
        const int n = e.name.mid(4, 2).toInt();
        if (n <= 0 || e.size < 1 || e.size > kMaxIfoSize)
            continue;
        // Whole sectors are read, so ifo can be longer than the file's recorded size.
        const QByteArray ifo = quenlet::iso9660::readSectors(image, e.sector, (e.size + kSector - 1) / kSector);
        if (ifo.size() < kFirstPgcAt || !ifo.startsWith("DVDVIDEO-VTS"))
            continue;

        const QString vobPrefix = QStringLiteral("VTS_%1_").arg(n, 2, 10, QLatin1Char('0'));
        QList<ByteSpan> vobSpans;
        for (const Entry &f : listing) {
            // The listing is sorted by name, so this set's VOBs other than _0 come in name order.
            // A file that starts right where the previous span ends extends it: VTS_01_1 at sector
            // 1000 with 500 sectors and VTS_01_2 at sector 1500 give one span.
            if (f.size < 1 || !f.name.startsWith(vobPrefix, Qt::CaseInsensitive)
                || !f.name.endsWith(QLatin1String(".VOB"), Qt::CaseInsensitive)
                || f.name.endsWith(QLatin1String("_0.VOB"), Qt::CaseInsensitive))
                continue;
            const ByteSpan span{f.sector * kSector, f.size};
            if (!vobSpans.isEmpty() && vobSpans.last().offset + vobSpans.last().length == span.offset)
                vobSpans.last().length += span.length;
            else
                vobSpans.append(span);
        }
        ways.append(readVideoTitleSet(ifo, n, vobSpans));
    }
    return ways;
}

} // namespace dvdaudio
