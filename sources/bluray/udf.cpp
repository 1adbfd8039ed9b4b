/*
 * Reads a UDF disc image far enough to list its files and where their bytes lie in the image.
 * Volume::open reads the anchor sector, then walks the volume descriptor sequence for the
 * partition start and length, the file set block and an optional metadata file whose extents it
 * records. sectorOf then maps logical blocks either straight from the partition start or through
 * those extents. walk reads a directory's entry and content, parses its file identifiers, recurses
 * into subdirectories and records each file as byte spans in the image. readFileOn and fileAddress
 * later use those spans. Limits on depth, file count, directories walked and bytes listed make a
 * damaged image end the walk.
 */
#include "sources/bluray/udf.h"

#include <QFile>
#include <QIODevice>

#include <algorithm>
#include <limits>

namespace quenlet::udf {

namespace {

// Tag identifiers of the descriptors we read.
constexpr quint32 kTagAnchor = 2;
constexpr quint32 kTagPartition = 5;
constexpr quint32 kTagLogicalVolume = 6;
constexpr quint32 kTagTerminating = 8;
constexpr quint32 kTagFileSet = 256;
constexpr quint32 kTagFileIdentifier = 257;
constexpr quint32 kTagFileEntry = 261;
constexpr quint32 kTagExtendedFileEntry = 266;

constexpr qint64 kAnchorSector = 256;
// Caps the descriptors read, so a sequence without a terminator still ends.
constexpr int kMaxVolumeDescriptors = 64;
// The file type of a directory entry; walk recurses into such children.
constexpr int kDirectoryType = 4;
// The characteristic bit of the identifier that points back to the parent; walk skips it so it
// never climbs.
constexpr int kParentCharacteristic = 8;

// Little-endian reads; every caller has checked that the bytes are there.
quint32 le16(const QByteArray &b, qint64 at)
{
    const auto *p = reinterpret_cast<const uchar *>(b.constData()) + at;
    return quint32(p[0]) | (quint32(p[1]) << 8);
}

quint32 le32(const QByteArray &b, qint64 at)
{
    const auto *p = reinterpret_cast<const uchar *>(b.constData()) + at;
    return quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24);
}

quint64 le64(const QByteArray &b, qint64 at)
{
    return quint64(le32(b, at)) | (quint64(le32(b, at + 4)) << 32);
}

quint8 byteAt(const QByteArray &b, qint64 at)
{
    return quint8(b.at(at));
}

// One whole sector, or empty when the image has no whole sector there.
QByteArray readSector(QIODevice &device, qint64 sector)
{
    // Rejects a negative sector and any sector whose byte offset sector*kBlockSize would overflow
    // qint64.
    if (sector < 0 || sector > (std::numeric_limits<qint64>::max() / kBlockSize) - 1)
        return {};
    if (!device.seek(sector * kBlockSize))
        return {};
    QByteArray bytes = device.read(kBlockSize);
    // A short read at the image's end also gives empty, so callers test a single condition for
    // every failure.
    if (bytes.size() != kBlockSize)
        return {};
    return bytes;
}

qint64 blocksOf(qint64 length)
{
    // Rounds up, so a length one byte over a whole block counts as two blocks; zero gives zero.
    return (length + kBlockSize - 1) / kBlockSize;
}

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

} // namespace

Volume::Volume(QIODevice *dev)
    : device(dev)
{
}

bool Volume::open(QString *error)
{
    const QByteArray anchor = readSector(*device, kAnchorSector);
    if (anchor.isEmpty() || le16(anchor, 0) != kTagAnchor) {
        setError(error, QStringLiteral("no UDF anchor, not a Blu-ray image"));
        return false;
    }

    // The sequence start is the 32-bit value at offset 20 of the anchor; descriptors follow in
    // consecutive sectors.
    const quint32 sequenceStart = le32(anchor, 20);
    for (int i = 0; i < kMaxVolumeDescriptors; ++i) {
        const QByteArray d = readSector(*device, qint64(sequenceStart) + i);
        if (d.isEmpty())
            break;
        const quint32 tag = le16(d, 0);
        // Tag 0 ends the sequence just as a terminating descriptor does.
        if (tag == 0 || tag == kTagTerminating)
            break;
        if (tag == kTagPartition) {
            // A later descriptor of the same kind overwrites an earlier one, so the last one in
            // the sequence wins.
            partitionStart = le32(d, 188);
            partitionLength = le32(d, 192);
        } else if (tag == kTagLogicalVolume) {
            fileSetBlock = le32(d, 252);
            const quint32 mapCount = le32(d, 268);
            static const QByteArray metadataId = QByteArrayLiteral("*UDF Metadata Partition").left(21);
            // Partition maps start at byte 440, and each gives its own length in its second byte,
            // so the loop steps map by map.
            qint64 at = 440;
            for (quint32 seen = 0; seen < mapCount; ++seen) {
                if (d.size() - at < 2)
                    break;
                const int type = byteAt(d, at);
                const int length = byteAt(d, at + 1);
                // A zero length would revisit the same map forever, and a map running past the
                // sector cannot be read; either ends the map walk.
                if (length == 0 || at + length > d.size())
                    break;
                // Sparable and virtual maps are stepped over: the volume is read as the one
                // partition, directly or through the metadata file.
                if (type == 2 && at + 44 <= d.size() && d.mid(at + 5, 21) == metadataId)
                    metadataFile = qint32(le32(d, at + 40));
                at += length;
            }
        }
    }

    // Without a partition length the image counts as having no partition, whatever else was found.
    if (partitionLength == 0) {
        setError(error, QStringLiteral("the image has no UDF partition"));
        return false;
    }
    // -1 here means no metadata partition map set metadataFile, and sectorOf then maps blocks
    // straight from the partition start.
    if (metadataFile == -1)
        return true;

    // The metadata file's entry is found by adding its block to the partition start.
    const FileEntry entry = readFileEntry(*device, qint64(partitionStart) + metadataFile);
    if (!entry.ok) {
        setError(error, QStringLiteral("the UDF metadata file could not be read"));
        return false;
    }
    metadataExtents = entry.extents;
    return true;
}

qint64 Volume::sectorOf(quint32 block) const
{
    if (metadataExtents.isEmpty())
        return qint64(partitionStart) + block;
    // The metadata extents are laid end to end in block numbering. Example: extents of 10 and 5
    // blocks at positions 100 and 300 put block 12 at 300 + (12 - 10) = 302, plus the partition
    // start.
    qint64 before = 0; // blocks of the extents before this one
    for (const Extent &extent : metadataExtents) {
        const qint64 count = blocksOf(extent.length);
        if (qint64(block) < before + count)
            return qint64(partitionStart) + extent.position + (qint64(block) - before);
        before += count;
    }
    // A block past all extents gives -1, which every caller treats as unreadable.
    return -1;
}

FileEntry readFileEntry(QIODevice &device, qint64 sector)
{
    FileEntry entry;
    // Every early return leaves ok false, and callers check it before using any field.
    if (sector < 0)
        return entry;
    const QByteArray d = readSector(device, sector);
    if (d.isEmpty())
        return entry;
    const quint32 tag = le16(d, 0);
    if (tag != kTagFileEntry && tag != kTagExtendedFileEntry)
        return entry;

    const bool extended = tag == kTagExtendedFileEntry;
    // The file type sits at byte 27, the allocation descriptor kind in the low three bits of byte
    // 34, and the information length, used as the file's size, at byte 56, in both entry forms.
    entry.fileType = byteAt(d, 27);
    const int descriptorType = byteAt(d, 34) & 7;
    entry.infoLength = qint64(le64(d, 56));

    // In the extended entry these fields sit 40 bytes later: the lengths move from 168 and 172 to
    // 208 and 212, and the allocation area moves from 176 to 216, after the extended attributes.
    const qint64 attributesLength = le32(d, extended ? 208 : 168);
    const qint64 areaLength = qint32(le32(d, extended ? 212 : 172));
    const qint64 areaStart = (extended ? 216 : 176) + attributesLength;
    if (areaStart > d.size() || areaLength < 0 || areaStart + areaLength > d.size())
        return entry;

    // Type 3 keeps the file's data inside the entry itself; embeddedAt records its offset in the
    // sector for walk.
    if (descriptorType == 3) {
        entry.embedded = d.mid(areaStart, areaLength);
        entry.embeddedAt = areaStart;
    } else {
        // 0 short, 1 long, 2 extended; the reserved types 4 to 7 read like extended ones.
        const qint64 step = descriptorType == 0 ? 8 : descriptorType == 1 ? 16 : 20;
        const qint64 areaEnd = areaStart + areaLength;
        for (qint64 at = areaStart; at + step <= areaEnd; at += step) {
            const quint32 word = le32(d, at);
            // The top two bits of the first word give the extent kind and the low 30 bits its
            // length; a zero length ends the list.
            const qint64 length = word & 0x3FFFFFFF;
            if (length == 0)
                break;
            // Only recorded extents count; a pointer to a further run of descriptors is not followed.
            if ((word >> 30) != 0)
                continue;
            Extent extent;
            // The position is at byte 4 of short and long descriptors and at byte 12 of extended
            // ones.
            extent.position = le32(d, at + (step == 20 ? 12 : 4));
            extent.length = length;
            entry.extents.append(extent);
        }
    }
    entry.ok = true;
    return entry;
}

QByteArray Volume::readContent(const FileEntry &entry)
{
    // Embedded content is returned as it is and is not added to m_listingBytes.
    if (!entry.embedded.isEmpty())
        return entry.embedded;
    QByteArray content;
    for (const Extent &extent : entry.extents) {
        const qint64 count = blocksOf(extent.length);
        for (qint64 k = 0; k < count; ++k) {
            // Stops once the content passes kMaxReadBytes or the total for the whole listing
            // reaches kMaxListingBytes, and returns what was read so far.
            if (content.size() > kMaxReadBytes || m_listingBytes >= kMaxListingBytes)
                return content;
            const qint64 block = qint64(extent.position) + k;
            // sectorOf takes a 32-bit block, so a block beyond that range ends the read instead of
            // wrapping.
            if (block > std::numeric_limits<quint32>::max())
                return content;
            const qint64 sector = sectorOf(quint32(block));
            if (sector < 0)
                return content;
            const QByteArray bytes = readSector(*device, sector);
            if (bytes.isEmpty())
                return content;
            content.append(bytes);
            m_listingBytes += bytes.size();
        }
    }
    return content;
}

namespace {

// The name of a file identifier: compression id 16 is big-endian UTF-16, anything else Latin-1.
QString identifierName(const QByteArray &content, qint64 at, int length)
{
    // A length of 0 or 1 leaves no characters after the compression byte; the empty name makes
    // walk skip the entry.
    if (length <= 1)
        return {};
    const int compression = byteAt(content, at);
    const QByteArray raw = content.mid(at + 1, length - 1);
    if (compression != 16)
        return QString::fromLatin1(raw);
    QString name;
    name.reserve(raw.size() / 2);
    // An odd trailing byte is dropped.
    for (qsizetype i = 0; i + 1 < raw.size(); i += 2)
        name.append(QChar(char16_t((quint8(raw.at(i)) << 8) | quint8(raw.at(i + 1)))));
    return name;
}

} // namespace

void Volume::walk(quint32 icbBlock, const QString &pathPrefix, QList<File> &files, int depth)
{
    if (depth > kMaxDepth || files.size() >= kMaxFiles)
        return;
    const qint64 sector = sectorOf(icbBlock);
    if (sector < 0)
        return;
    // A damaged image may list a directory inside itself or another one twice: walk each once,
    // and only so many in all.
    if (m_walkedSectors.contains(sector) || m_walkedSectors.size() >= kMaxDirectories
        || m_listingBytes >= kMaxListingBytes)
        return;
    // The sector is marked before its entry is read, so a directory that lists itself stops at the
    // check above even if its entry fails to read.
    m_walkedSectors.insert(sector);

    const FileEntry entry = readFileEntry(*device, sector);
    if (!entry.ok)
        return;
    const QByteArray content = readContent(entry);

    qint64 at = 0;
    // Identifiers are read in a row while each starts with the file identifier tag and has its
    // 38-byte fixed part; any other tag or a short tail ends the listing.
    while (content.size() - at >= 38 && le16(content, at) == kTagFileIdentifier
           && files.size() < kMaxFiles) {
        const int characteristics = byteAt(content, at + 18);
        const int nameLength = byteAt(content, at + 19);
        const quint32 childBlock = le32(content, at + 24);
        const qint64 useLength = le16(content, at + 36);
        // An identifier is its 38-byte fixed part, then the implementation use area, then the
        // name.
        const qint64 total = 38 + useLength + nameLength;
        if (at + total > content.size())
            break;
        const qint64 here = at;
        // The next identifier starts on a 4-byte boundary. Example: a total of 38 + 0 + 13 = 51
        // advances by 52.
        at += (total + 3) & ~qint64(3);

        if (characteristics & kParentCharacteristic)
            continue;
        const QString name = identifierName(content, here + 38 + useLength, nameLength);
        if (name.isEmpty())
            continue;
        const QString childPath = pathPrefix + QLatin1Char('/') + name;
        // childBlock goes through sectorOf, so with a metadata file the child entries are read
        // through its extents.
        const qint64 childSector = sectorOf(childBlock);
        if (childSector < 0)
            continue;
        const FileEntry child = readFileEntry(*device, childSector);
        if (!child.ok)
            continue;
        if (child.fileType == kDirectoryType) {
            // Recursion passes the block rather than the sector, because walk maps the block
            // itself.
            walk(childBlock, childPath, files, depth + 1);
            continue;
        }
        File file;
        file.path = childPath;
        file.size = child.infoLength;
        // Data kept inside the entry is read where it lies, in the entry's own sector.
        if (!child.embedded.isEmpty())
            file.spans.append(ByteSpan{childSector * kBlockSize + child.embeddedAt, qint64(child.embedded.size())});
        // File data counts from the partition start, never through the metadata file.
        for (const Extent &extent : child.extents)
            file.spans.append(ByteSpan{(qint64(partitionStart) + extent.position) * kBlockSize, extent.length});
        // A file with neither embedded data nor recorded extents is added without spans, and
        // fileAddress returns empty for it.
        files.append(file);
    }
}

QList<File> listFilesOn(QIODevice &device, QString *error)
{
    // The Volume lives only for this call, so its seen sectors and byte count start fresh for each
    // listing.
    Volume volume(&device);
    if (!volume.open(error))
        return {};
    // The file set block goes through sectorOf, so with a metadata file it is found inside the
    // metadata extents.
    const QByteArray fileSet = readSector(device, volume.sectorOf(volume.fileSetBlock));
    if (fileSet.isEmpty() || le16(fileSet, 0) != kTagFileSet) {
        setError(error, QStringLiteral("the UDF file set could not be found"));
        return {};
    }
    QList<File> files;
    // The root directory's block is at byte 404 of the file set descriptor; since the prefix is
    // empty, every path starts with '/'.
    volume.walk(le32(fileSet, 404), QString(), files, 0);
    // An empty listing also comes with an error sentence, so callers can report it like any other
    // failure.
    if (files.isEmpty())
        setError(error, QStringLiteral("the image's UDF volume lists no files"));
    return files;
}

QList<File> listFiles(const QString &imagePath, QString *error)
{
    QFile image(imagePath);
    if (!image.open(QIODevice::ReadOnly)) {
        setError(error, QStringLiteral("the image could not be opened"));
        return {};
    }
    return listFilesOn(image, error);
}

QByteArray readFileOn(QIODevice &device, const File &file)
{
    QByteArray bytes;
    for (const ByteSpan &span : file.spans) {
        // Stops at kMaxReadBytes, at a span without length or at a failed seek, and keeps the
        // bytes read so far.
        if (bytes.size() >= kMaxReadBytes || span.length <= 0 || !device.seek(span.offset))
            break;
        // Each read is capped at the room left under kMaxReadBytes; a short read is accepted and
        // only makes the result shorter.
        bytes.append(device.read(std::min(span.length, kMaxReadBytes - bytes.size())));
        if (bytes.size() >= file.size)
            break;
    }
    // Trims to the recorded size when the spans held more; the clamp turns a negative size into 0
    // and keeps a short read as read.
    bytes.truncate(qsizetype(std::clamp<qint64>(file.size, 0, bytes.size())));
    return bytes;
}

QByteArray readFile(const QString &imagePath, const File &file)
{
    QFile image(imagePath);
    if (!image.open(QIODevice::ReadOnly))
        return {};
    return readFileOn(image, file);
}

QString fileAddress(const QString &imagePath, const File &file)
{
    // A file without spans gives no address, as does an image path containing '|'.
    if (file.spans.isEmpty() || imagePath.contains(QLatin1Char('|')))
        return {};
    QList<ByteSpan> spans;
    qint64 remaining = file.size;
    // Spans are cut so that they total exactly the file's size. Example: a size of 5000 with two
    // spans of 4096 gives spans of 4096 and 904.
    for (const ByteSpan &span : file.spans) {
        if (remaining <= 0)
            break;
        const qint64 length = std::min(span.length, remaining);
        spans.append(ByteSpan{span.offset, length});
        remaining -= length;
    }
    return spanAddress(imagePath, spans);
}

} // namespace quenlet::udf
