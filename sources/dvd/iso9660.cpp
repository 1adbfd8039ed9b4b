/*
 * Reads ISO 9660 directory records directly from the image's sectors. filesInDirectory checks the
 * volume descriptor in sector 16 and takes the root directory's extent from it. It then finds the
 * named subdirectory among the root's records and returns that subdirectory's plain files, sorted.
 * readDirectory parses the records of one extent, and readSectors does every read.
 */
#include "sources/dvd/iso9660.h"

#include <QIODevice>

#include <algorithm>

namespace quenlet::iso9660 {

namespace {

constexpr qint64 kMaxDirectorySectors = 64;
constexpr int kMinRecord = 33; // a record's fixed part, up to its identifier

// Little-endian 32-bit value; callers keep at + 4 within bytes.
quint32 le32(const QByteArray &bytes, qint64 at)
{
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData()) + at;
    return quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24);
}

} // namespace

QByteArray readSectors(QIODevice &device, qint64 sector, qint64 count)
{
    if (sector < 0 || count <= 0 || !device.seek(sector * kSectorSize))
        return {};
    return device.read(count * kSectorSize);
}

QList<Entry> readDirectory(QIODevice &device, qint64 sector, qint64 length)
{
    QList<Entry> entries;
    if (length <= 0)
        return entries;
    // The length is rounded up to whole sectors: 2049 bytes read 2 sectors.
    const qint64 count = (length + kSectorSize - 1) / kSectorSize;
    if (count < 1 || count > kMaxDirectorySectors)
        return entries;
    const QByteArray bytes = readSectors(device, sector, count);
    const qint64 size = bytes.size();
    if (size < kMinRecord)
        return entries;

    qint64 p = 0;
    // Parsing stops once fewer than 33 bytes remain; the first byte of each record is its total
    // length.
    while (size - p >= kMinRecord) {
        const int len = uchar(bytes.at(p));
        if (len == 0) {
            // The rest of this sector is padding; records go on in the next one.
            p = (p / kSectorSize + 1) * kSectorSize;
            continue;
        }
        // A record that claims more bytes than were read ends the listing, so the entries before
        // it are still returned.
        if (p + len > size)
            break;
        // The identifier may claim more than the record holds; never read past what was read.
        const int idLength = int(std::min<qint64>(uchar(bytes.at(p + 32)), size - (p + 33)));
        QString name = QString::fromLatin1(bytes.constData() + p + 33, idLength);
        const qsizetype semicolon = name.indexOf(QLatin1Char(';'));
        if (semicolon >= 0)
            name.truncate(semicolon);
        if (!name.isEmpty()) {
            Entry entry;
            entry.name = name;
            // The extent's sector and data length are the little-endian halves at offsets 2 and
            // 10; bit 1 of the flags byte at 25 marks a directory.
            entry.sector = le32(bytes, p + 2);
            entry.size = le32(bytes, p + 10);
            entry.directory = (uchar(bytes.at(p + 25)) & 2) != 0;
            entries.append(entry);
        }
        p += len;
    }
    return entries;
}

QList<Entry> filesInDirectory(QIODevice &device, const QString &name)
{
    const QByteArray descriptor = readSectors(device, 16, 1);
    // The root directory record sits inside the descriptor, and its extent sector and data length
    // are read from descriptor bytes 158 and 166.
    if (descriptor.size() < 190 || descriptor.mid(1, 5) != QByteArrayLiteral("CD001"))
        return {};
    const qint64 rootSector = descriptor.size() >= 162 ? le32(descriptor, 158) : 0;
    const qint64 rootLength = descriptor.size() >= 170 ? le32(descriptor, 166) : 0;
    if (rootSector == 0)
        return {};

    const QList<Entry> root = readDirectory(device, rootSector, rootLength);
    const auto dir = std::find_if(root.cbegin(), root.cend(), [&](const Entry &e) {
        return e.directory && e.name.compare(name, Qt::CaseInsensitive) == 0;
    });
    if (dir == root.cend())
        return {};

    QList<Entry> files;
    for (const Entry &e : readDirectory(device, dir->sector, dir->size)) {
        if (!e.directory)
            files.append(e);
    }
    // Sorting makes the result independent of the records' order on disc. Equal names are ordered
    // by their first sector.
    std::sort(files.begin(), files.end(), [](const Entry &a, const Entry &b) {
        const int c = QString::compare(a.name, b.name, Qt::CaseSensitive);
        return c != 0 ? c < 0 : a.sector < b.sector;
    });
    return files;
}

} // namespace quenlet::iso9660
