/*
 * Recognises raw audio CD images and reads their track tables from a .mds, .ccd or .cue file
 * beside them. tableFile picks the table, and readTable dispatches on its suffix to a read
 * function, which reads at most 1 MiB and hands the bytes or decoded text to the matching parse
 * function. Each parser returns tracks with start sectors and lengths, or {} when the table has no
 * track or, for .mds and .ccd, no lead-out. tocOfImage and tracks both build on readTable: the
 * first keeps the table's starts, while the second shifts them to the image's own sector 0 and
 * checks that they fit.
 */
#include "sources/cd/cdimage.h"

#include "text/scantext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace quenlet::cdimage {

namespace {

constexpr qint64 kMinImageBytes = 705600; // 300 sectors, 4 seconds
// Most bytes any table file is read for; a longer table is parsed from its first 1 MiB only.
constexpr qint64 kTableReadLimit = 1048576;
// How much of each cue sheet in the folder tableFile searches for the image's name.
constexpr qint64 kSheetSearchBytes = 8192;
constexpr qint64 kSampleBytes = 18816; // 8 sectors

// Returns the first `limit` bytes, fewer for a short file, and an empty array when the file cannot
// be opened, which every parser then turns into {}.
QByteArray readHead(const QString &path, qint64 limit)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(limit);
}

// Splits at every run of carriage returns and line feeds.
QList<QStringView> linesOf(const QString &text)
{
    // A CR LF pair or several blank lines count as one break, and SkipEmptyParts drops the empty
    // piece a leading or trailing break would leave.
    static const QRegularExpression breaks(QStringLiteral("[\\r\\n]+"));
    return QStringView(text).split(breaks, Qt::SkipEmptyParts);
}

// Precondition: at + 4 must not pass the end of data; parseMds checks this before each call.
quint32 le32(const QByteArray &data, qint64 at)
{
    const auto *p = reinterpret_cast<const unsigned char *>(data.constData()) + at;
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

// Sorted by start, each length up to the next start; the last one up to the lead-out.
QList<Track> withLengths(QList<Track> list, qint64 leadOut)
{
    // stable_sort keeps entries with equal starts in table order, and the first of such a pair
    // gets length zero. Example: starts 0 and 15000 with lead-out 30000 give lengths 15000 and
    // 15000. A lead-out before the last start yields a negative length, which tracks() rejects.
    std::stable_sort(list.begin(), list.end(), [](const Track &a, const Track &b) { return a.start < b.start; });
    for (qsizetype i = 0; i < list.size(); ++i)
        list[i].length = (i + 1 < list.size() ? list.at(i + 1).start : leadOut) - list.at(i).start;
    return list;
}

// Only AUDIO tracks match, so a line such as TRACK 02 MODE1/2352 is skipped; leading blanks and
// any letter case are allowed.
const QRegularExpression &trackPattern()
{
    static const QRegularExpression re(QStringLiteral("^\\s*TRACK\\s+(\\d+)\\s+AUDIO"),
                                       QRegularExpression::CaseInsensitiveOption
                                           | QRegularExpression::MultilineOption);
    return re;
}

// Only INDEX 01 matches, so INDEX 00 lines are ignored; the three groups are minutes, seconds and
// frames.
const QRegularExpression &indexPattern()
{
    static const QRegularExpression re(QStringLiteral("^\\s*INDEX\\s+01\\s+(\\d+):(\\d+):(\\d+)"),
                                       QRegularExpression::CaseInsensitiveOption
                                           | QRegularExpression::MultilineOption);
    return re;
}

// 2^40 sectors; any two values held to this range add or subtract far inside qint64.
constexpr qint64 kSectorLimit = qint64(1) << 40;

} // namespace

// Used for CloneCD PLBA values, which toLongLong reads as 0 when they are not numbers.
qint64 clampSector(qint64 sector)
{
    return std::clamp(sector, -kSectorLimit, kSectorLimit);
}

// Example: 01:02:03 gives (60 + 2) * 75 + 3 = 4653.
qint64 sectorOfTime(qint64 minutes, qint64 seconds, qint64 frames)
{
    // In floating point: the fields come from outside and may be huge.
    const double sector = (double(minutes) * 60 + double(seconds)) * 75 + double(frames);
    return qint64(std::clamp(sector, -double(kSectorLimit), double(kSectorLimit)));
}

// Decides from size and contents alone. The size must reach 300 sectors and be whole sectors, the
// file must not start with the `sync` bytes or carry a CD001 marker, and at least one of three
// samples must hold a non-zero byte.
bool isAudioCdImage(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = file.size();
    if (size < kMinImageBytes || size % kSectorBytes != 0)
        return false;

    // A file that begins with this 12-byte pattern is taken for raw data sectors and refused.
    static const QByteArray sync = QByteArray::fromHex("00ffffffffffffffffffff00");
    if (file.read(64).startsWith(sync))
        return false;

    // Rejects a file carrying CD001 at any of these offsets; the size test first keeps the read
    // inside the file.
    for (const qint64 at : {qint64(32769), qint64(37649), qint64(37657)}) {
        if (size >= at + 5 && file.seek(at) && file.read(5) == "CD001")
            return false;
    }

    // Samples 8 sectors at 20, 50 and 80 % of the file, each start rounded down to a sector
    // boundary. Example: 1000 sectors (2,352,000 bytes) are sampled from sectors 200, 500 and 800.
    // An all-zero image, taken as silence, returns false, as does one where every seek fails.
    for (const double fraction : {0.2, 0.5, 0.8}) {
        qint64 at = qint64(double(size) * fraction);
        at -= at % kSectorBytes;
        if (!file.seek(at))
            continue;
        const QByteArray stretch = file.read(kSampleBytes);
        if (std::any_of(stretch.cbegin(), stretch.cend(), [](char c) { return c != 0; }))
            return true;
    }
    return false;
}

// Lists the image's folder rather than building the path, so that "Disc.CUE" matches an image
// "disc.bin" even on a case-sensitive file system. completeBaseName keeps every dot but the last:
// "a.b.bin" looks for "a.b.cue". With several case variants, the directory's unsorted order
// decides.
QString sidecarFile(const QString &image, const QString &suffix)
{
    const QFileInfo info(image);
    const QString wanted = info.completeBaseName().toCaseFolded() + u'.' + suffix.toCaseFolded();
    const QFileInfoList entries = info.dir().entryInfoList(QDir::Files, QDir::NoSort);
    for (const QFileInfo &entry : entries) {
        if (entry.fileName().toCaseFolded() == wanted)
            return entry.absoluteFilePath();
    }
    return {};
}

// A file with the same base name wins, in the order .mds, .ccd, .cue. Only then is each .cue of
// the folder scanned, and the first whose opening 8 KiB contain the image's file name, ignoring
// case, is taken; the unsorted listing decides among several.
QString tableFile(const QString &image)
{
    for (const QString &suffix : {QStringLiteral("mds"), QStringLiteral("ccd"), QStringLiteral("cue")}) {
        const QString found = sidecarFile(image, suffix);
        if (!found.isEmpty())
            return found;
    }
    const QFileInfo info(image);
    const QString name = info.fileName();
    const QFileInfoList sheets = info.dir().entryInfoList({QStringLiteral("*.cue")}, QDir::Files, QDir::NoSort);
    for (const QFileInfo &sheet : sheets) {
        QFile file(sheet.absoluteFilePath());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString text = text::decodeTextFile(file.read(kSheetSearchBytes));
        if (text.contains(name, Qt::CaseInsensitive))
            return sheet.absoluteFilePath();
    }
    return {};
}

// The table's suffix picks the parser. A cue sheet also needs the image size, since it gives no
// lead-out and its last track runs to the end of the image.
QList<Track> readTable(const QString &image)
{
    const QString table = tableFile(image);
    if (table.isEmpty())
        return {};
    const QString suffix = QFileInfo(table).suffix().toCaseFolded();
    if (suffix == u"mds")
        return readMds(table);
    if (suffix == u"ccd")
        return readCcd(table);
    if (suffix == u"cue")
        return readCue(table, QFileInfo(image).size());
    return {};
}

QList<Track> readMds(const QString &path)
{
    return parseMds(readHead(path, kTableReadLimit));
}

// Requires at least 84 bytes and the MEDIA DESCRIPTOR signature. The 32-bit value at byte 80
// locates a session record, and that record's value at +20 locates the first of a run of 80-byte
// entries; both offsets are checked to lie inside the data before use.
QList<Track> parseMds(const QByteArray &data)
{
    const qint64 size = data.size();
    if (size < 84 || !data.startsWith("MEDIA DESCRIPTOR"))
        return {};
    const qint64 session = le32(data, 80);
    if (session <= 0 || session + 24 > size)
        return {};
    const qint64 firstBlock = le32(data, session + 20);
    if (firstBlock <= 0 || firstBlock >= size)
        return {};

    QList<Track> list;
    qint64 leadOut = -1;
    bool haveLeadOut = false;
    // Walks 80-byte entries up to the last whole one. Each entry's time at bytes 9..11 becomes a
    // sector less 150, so 00:02:00 gives 0. Point 0xA2 sets the lead-out, and a later one replaces
    // it. Points 1..99 become tracks only when the 32-bit start at byte 36 equals that sector.
    for (qint64 block = firstBlock; block + 80 <= size; block += 80) {
        const auto byteAt = [&](qint64 i) { return quint8(data.at(block + i)); };
        const int point = byteAt(4);
        const qint64 sector = (qint64(byteAt(9)) * 60 + byteAt(10)) * 75 + byteAt(11) - 150;
        const qint64 start = le32(data, block + 36);
        if (point == 0xA2) {
            leadOut = sector;
            haveLeadOut = true;
        } else if (point >= 1 && point <= 99 && start == sector) {
            list.append(Track{point, start, 0});
        }
    }
    // Without any track or any lead-out entry, the table counts as damaged.
    if (list.isEmpty() || !haveLeadOut)
        return {};
    return withLengths(list, leadOut);
}

QList<Track> readCcd(const QString &path)
{
    return parseCcd(text::decodeTextFile(readHead(path, kTableReadLimit)));
}

// Reads sections opened by lines starting with '['. Within each, the Point= key (hex with 0x, else
// decimal) and the PLBA= key, matched case-folded, are gathered, and closeEntry records the
// section when it had a PLBA. Point 0xA2 gives the lead-out and points 1..99 give tracks; anything
// else, including an unparsable value read as 0, is dropped.
QList<Track> parseCcd(const QString &text)
{
    QList<Track> list;
    qint64 leadOut = -1;
    qint64 point = -1;
    qint64 plba = 0;
    bool havePlba = false;
    // Resets point and havePlba so that values never carry into the next section; a section with a
    // Point but no PLBA is dropped.
    const auto closeEntry = [&] {
        if (havePlba) {
            if (point == 0xA2)
                leadOut = plba;
            else if (point >= 1 && point <= 99)
                list.append(Track{qint32(point), plba, 0});
        }
        point = -1;
        havePlba = false;
    };
    for (const QStringView rawLine : linesOf(text)) {
        const QStringView line = rawLine.trimmed();
        if (line.startsWith(u'[')) {
            closeEntry();
            continue;
        }
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0)
            continue;
        const QString key = line.left(eq).trimmed().toString().toCaseFolded();
        const QStringView value = line.mid(eq + 1).trimmed();
        if (key == u"point") {
            if (value.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
                point = value.mid(2).toLongLong(nullptr, 16);
            else
                point = value.toLongLong(nullptr, 10);
        } else if (key == u"plba") {
            plba = clampSector(value.toLongLong(nullptr, 10));
            havePlba = true;
        }
    }
    // Records the last section, which no '[' line follows.
    closeEntry();
    // Example: sections with Point=1/PLBA=0, Point=2/PLBA=15000 and Point=0xa2/PLBA=30000 give two
    // tracks of 15000 sectors each.
    if (list.isEmpty() || leadOut == -1)
        return {};
    return withLengths(list, leadOut);
}

QList<Track> readCue(const QString &path, qint64 imageBytes)
{
    return parseCue(text::decodeTextFile(readHead(path, kTableReadLimit)), imageBytes);
}

// Each TRACK n AUDIO line arms `pending`, and the next INDEX 01 line records that track at its
// time. INDEX lines with no armed track, or after TRACK 0, are ignored. Unlike the other parsers,
// this one does not sort the list: lengths follow sheet order.
QList<Track> parseCue(const QString &text, qint64 imageBytes)
{
    QList<Track> list;
    qint64 pending = 0;
    for (const QStringView line : linesOf(text)) {
        const QRegularExpressionMatch track = trackPattern().match(line);
        if (track.hasMatch()) {
            pending = track.capturedView(1).toLongLong();
            continue;
        }
        if (pending <= 0)
            continue;
        const QRegularExpressionMatch index = indexPattern().match(line);
        if (!index.hasMatch())
            continue;
        const qint64 start = sectorOfTime(index.capturedView(1).toLongLong(), index.capturedView(2).toLongLong(),
                                          index.capturedView(3).toLongLong());
        list.append(Track{qint32(pending), start, 0});
        pending = 0;
    }
    if (list.isEmpty())
        return {};
    // Example: starts 0 and 1000 over a 3,528,000-byte image (1500 sectors) give lengths 1000 and
    // 500; a partial last sector is not counted.
    for (qsizetype i = 0; i < list.size(); ++i)
        list[i].length = (i + 1 < list.size() ? list.at(i + 1).start : imageBytes / kSectorBytes) - list.at(i).start;
    return list;
}

// Keeps the starts as the table has them. leadOut is the last start plus its length: for .mds and
// .ccd tables that is the table's own lead-out, and for a cue sheet the image's sector count. An
// empty table leaves every field zero.
Toc tocOfImage(const QString &image)
{
    const QList<Track> table = readTable(image);
    Toc toc;
    if (table.isEmpty())
        return toc;
    toc.firstTrack = table.first().number;
    toc.lastTrack = table.last().number;
    toc.leadOut = table.last().start + table.last().length;
    for (const Track &track : table)
        toc.offsets.append(track.start);
    return toc;
}

// Shifts every start by the first entry's start, so the first track begins at sector 0 of the
// image. Example: table starts 150 and 15150 over 30000 sectors become 0 and 15000. A track
// starting before the first, with a zero or negative length, or ending past the image's whole
// sectors makes the whole result {}.
QList<Track> tracks(const QString &image)
{
    QList<Track> list = readTable(image);
    if (list.isEmpty())
        return {};
    const qint64 first = list.first().start;
    const qint64 sectors = QFileInfo(image).size() / kSectorBytes;
    for (Track &track : list) {
        track.start -= first;
        if (track.start < 0 || track.length <= 0 || track.start + track.length > sectors)
            return {};
    }
    return list;
}

} // namespace quenlet::cdimage
