/*
 * Builds UDF disc images for tests from a tree of nodes that addDir, addFile, addSparseFile,
 * addUnrecordedTail and addLink grow under the root at index 0. write then lays the image out in
 * passes: it encodes names and sizes directory contents, decides what is embedded in its entry,
 * numbers entry and directory blocks depth-first, places metadata pieces and file data in the
 * partition, and finally writes the recognition sequence, volume descriptors, anchor, metadata
 * entries, file set descriptor and every entry. While writing it records byte offsets of entries,
 * data spans and key descriptors, so a test can overwrite fields afterwards with patch32 or
 * patch8.
 */
#include "tests/sources/bluray/udfwriter.h"

#include <QFile>
#include <QStringList>

#include <algorithm>
#include <functional>

namespace udftest {

namespace {

// One size serves as both the image sector and the partition's logical block, so sector =
// partitionStart + block.
constexpr qint64 kBlock = 2048;

// Rounds up: 0 bytes gives 0 blocks, 2048 gives 1, 2049 gives 2.
qint64 blocksOf(qint64 bytes)
{
    return (bytes + kBlock - 1) / kBlock;
}

// The set helpers write little-endian into an array the caller has already sized; set8 keeps only
// the low byte.
void set8(QByteArray &d, qint64 at, quint32 v)
{
    d[at] = char(v & 0xFF);
}

void set16(QByteArray &d, qint64 at, quint32 v)
{
    set8(d, at, v);
    set8(d, at + 1, v >> 8);
}

// For example, set32(d, 0, 0x12345678) stores 78 56 34 12.
void set32(QByteArray &d, qint64 at, quint32 v)
{
    set16(d, at, v & 0xFFFF);
    set16(d, at + 2, v >> 16);
}

void set64(QByteArray &d, qint64 at, quint64 v)
{
    set32(d, at, quint32(v));
    set32(d, at + 4, quint32(v >> 32));
}

// MSB-first CRC-16 starting at 0: each byte is XORed into the high byte, then eight shifts apply
// the 0x1021 feedback whenever the top bit was set. Empty input gives 0.
quint16 crcItu(const char *p, qint64 n)
{
    quint16 crc = 0;
    for (qint64 i = 0; i < n; ++i) {
        crc ^= quint16(quint8(p[i]) << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? quint16((crc << 1) ^ 0x1021) : quint16(crc << 1);
    }
    return crc;
}

// Fills the 16-byte descriptor tag of d, whose first `length` bytes are the descriptor.
void finishTag(QByteArray &d, quint32 id, quint32 location, qint64 length)
{
    // Tag layout: identifier at 0, version 3 at 2, checksum at 4, serial 1 at 6, CRC at 8, CRC
    // length at 10, claimed location at 12. The CRC covers bytes 16 up to length, so length must
    // be at least 16, and the descriptor body must be complete before this call.
    set16(d, 0, id);
    set16(d, 2, 3);
    set16(d, 6, 1);
    set16(d, 8, crcItu(d.constData() + 16, length - 16));
    set16(d, 10, quint32(length - 16));
    set32(d, 12, location);
    // The checksum sums tag bytes 0 to 15 except byte 4 modulo 256, so it has to come last, after
    // every other tag field is set.
    quint8 sum = 0;
    for (int i = 0; i < 16; ++i) {
        if (i != 4)
            sum = quint8(sum + quint8(d.at(i)));
    }
    set8(d, 4, sum);
}

// Copies at most 23 identifier bytes starting at at+1, leaving the flags byte at `at` zero, and
// puts the 16-bit suffix at at+24.
void setEntity(QByteArray &d, qint64 at, const QByteArray &id, quint16 suffix = 0x0250)
{
    const QByteArray text = id.left(23);
    for (qsizetype i = 0; i < text.size(); ++i)
        d[at + 1 + i] = text.at(i);
    set16(d, at + 24, suffix);
}

// position is a block within the partition, length is in bytes, and partition is the partition
// reference number.
struct Ext
{
    qint64 position = 0;
    qint64 length = 0;
    int type = 0; // 0 recorded, 1 allocated only
    int partition = 0;
};

// Each extent becomes 8 (short), 16 (long) or 20 (extended) bytes. The first word carries the
// length in its low 30 bits and the type in the top two, so a length must stay below 2^30. Callers
// never pass Embedded here.
QByteArray allocationDescriptors(Ads kind, const QList<Ext> &extents)
{
    QByteArray out;
    for (const Ext &e : extents) {
        const quint32 word = quint32(e.length) | (quint32(e.type) << 30);
        QByteArray d(kind == Ads::Short ? 8 : kind == Ads::Long ? 16 : 20, '\0');
        set32(d, 0, word);
        if (kind == Ads::Extended) {
            set32(d, 4, quint32(e.type == 0 ? e.length : 0));
            set32(d, 8, quint32(e.length));
            set32(d, 12, quint32(e.position));
            set16(d, 16, quint32(e.partition));
        } else {
            set32(d, 4, quint32(e.position));
            if (kind == Ads::Long)
                set16(d, 8, quint32(e.partition));
        }
        out.append(d);
    }
    return out;
}

// The value goes into the entry's ICB flags at offset 34 and tells a reader how to parse the
// allocation area.
int adType(Ads kind)
{
    switch (kind) {
    case Ads::Short: return 0;
    case Ads::Long: return 1;
    case Ads::Extended: return 2;
    case Ads::Embedded: return 3;
    }
    return 0;
}

// Byte offset where a file entry's allocation area starts. Anything embedded must fit in the rest
// of the block: 1872 bytes for plain entries, 1832 for extended ones.
qint64 areaBase(bool extended)
{
    return extended ? 216 : 176;
}

// Builds a whole 2048-byte file entry. location is the block number inside the ICB partition (the
// metadata partition when metadata is on), not an absolute sector.
QByteArray fileEntry(bool extended, int fileType, quint32 location, qint64 infoLength, Ads kind,
                     const QByteArray &area, quint64 uniqueId)
{
    QByteArray d(kBlock, '\0');
    const qint64 base = areaBase(extended);
    set32(d, 16, 0);
    set16(d, 20, 4);
    set16(d, 24, 1);
    set8(d, 27, quint32(fileType));
    set16(d, 34, quint32(adType(kind)));
    set32(d, 36, 0xFFFFFFFF);
    set32(d, 40, 0xFFFFFFFF);
    set32(d, 44, 0x14A5);
    set16(d, 48, 1);
    set64(d, 56, quint64(infoLength));
    // Embedded data takes no blocks; otherwise the count is rounded up, so 10340 bytes record 6
    // blocks.
    const quint64 recorded = kind == Ads::Embedded ? 0 : quint64(blocksOf(infoLength));
    if (extended) {
        set64(d, 64, quint64(infoLength));
        set64(d, 72, recorded);
        setEntity(d, 168, QByteArrayLiteral("*udftest"));
        set64(d, 200, uniqueId);
        set32(d, 208, 0);
        set32(d, 212, quint32(area.size()));
    } else {
        set64(d, 64, recorded);
        setEntity(d, 128, QByteArrayLiteral("*udftest"));
        set64(d, 160, uniqueId);
        set32(d, 168, 0);
        set32(d, 172, quint32(area.size()));
    }
    for (qsizetype i = 0; i < area.size(); ++i)
        d[base + i] = area.at(i);
    // The tag's CRC covers the fixed part plus the used area only; the zero bytes after the area
    // are left out.
    finishTag(d, extended ? 266 : 261, location, base + area.size());
    return d;
}

// Uses one byte per character (compression 8) unless 16-bit names are requested or any character
// is above 0xFF. In the 16-bit form each UTF-16 unit is stored big-endian, so a Greek name such as
// "Δίσκος ένα.xml" always takes the 16-bit form.
QByteArray encodedName(const QString &name, int compression)
{
    bool latin = compression != 16;
    for (QChar c : name) {
        if (c.unicode() > 0xFF)
            latin = false;
    }
    QByteArray out;
    if (latin) {
        out.append(char(8));
        out.append(name.toLatin1());
    } else {
        out.append(char(16));
        for (QChar c : name) {
            out.append(char(c.unicode() >> 8));
            out.append(char(c.unicode() & 0xFF));
        }
    }
    return out;
}

qint64 fidSize(qint64 nameBytes)
{
    // 38 fixed bytes plus the name, rounded up to a multiple of 4: a 13-byte name needs 52 bytes,
    // and a parent entry with no name needs 40.
    return (38 + nameBytes + 3) & ~qint64(3);
}

// The long descriptor at offset 20 points at the child's entry with length kBlock. location goes
// into the tag and is the block holding the directory's content, or its entry when the content is
// embedded.
QByteArray fid(int characteristics, quint32 icbBlock, int partition, const QByteArray &name, quint32 location)
{
    QByteArray d(fidSize(name.size()), '\0');
    set16(d, 16, 1);
    set8(d, 18, quint32(characteristics));
    set8(d, 19, quint32(name.size()));
    set32(d, 20, kBlock);
    set32(d, 24, icbBlock);
    set16(d, 28, quint32(partition));
    set16(d, 36, 0);
    for (qsizetype i = 0; i < name.size(); ++i)
        d[38 + i] = name.at(i);
    finishTag(d, 257, location, 38 + name.size());
    return d;
}

} // namespace

Image::Image()
{
    // nodeAt and pathOf both treat index 0 as the root, so this node must exist before anything
    // else is added.
    m_nodes.append(Node{}); // the root
}

// Walks the path's components from the root, skipping empty ones, so "" and "/" give 0. With
// create, missing components are added as default nodes, which addFile and addLink then turn into
// their kind. Without create, it returns -1 at the first missing part.
int Image::nodeAt(const QString &path, bool create)
{
    int node = 0;
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        int found = m_nodes.at(node).byName.value(part, -1);
        if (found < 0) {
            if (!create)
                return -1;
            Node dir;
            dir.name = part;
            dir.parent = node;
            m_nodes.append(dir);
            found = int(m_nodes.size() - 1);
            m_nodes[node].children.append(found);
            m_nodes[node].byName.insert(part, found);
        }
        node = found;
    }
    return node;
}

// Rebuilds the path by prepending each name while climbing parents up to the root.
QString Image::pathOf(int node) const
{
    if (node == 0)
        return QStringLiteral("/");
    QString path;
    for (int n = node; n > 0; n = m_nodes.at(n).parent)
        path.prepend(QLatin1Char('/') + m_nodes.at(n).name);
    return path;
}

// A non-zero padding makes the directory declare at least that many content bytes and keeps it out
// of its entry.
void Image::addDir(const QString &path, qint64 padContentTo)
{
    m_nodes[nodeAt(path, true)].pad = padContentTo;
}

// Calling again on the same path replaces the data and size.
void Image::addFile(const QString &path, const QByteArray &data)
{
    const int node = nodeAt(path, true);
    m_nodes[node].kind = Kind::File;
    m_nodes[node].data = data;
    m_nodes[node].size = data.size();
}

// The size is given blocks, but with no data nothing is written to them, so they keep whatever the
// final resize leaves.
void Image::addSparseFile(const QString &path, qint64 size)
{
    const int node = nodeAt(path, true);
    m_nodes[node].kind = Kind::File;
    m_nodes[node].size = size;
}

// Adds an allocated-but-unrecorded extent after the data and stops the file from being embedded.
void Image::addUnrecordedTail(const QString &path, qint64 bytes)
{
    m_nodes[nodeAt(path, true)].unrecorded = bytes;
}

// The link gets no entry of its own; its parent's listing points at the target's entry. The target
// is resolved at write time, and an unknown target makes write fail.
void Image::addLink(const QString &path, const QString &target)
{
    const int node = nodeAt(path, true);
    m_nodes[node].kind = Kind::Link;
    m_nodes[node].target = target;
}

bool Image::write(const QString &imagePath, const Options &o, QString *error)
{
    auto fail = [error](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    // Offsets from an earlier write would otherwise stay behind.
    m_entryOffsets.clear();
    m_dataSpans.clear();

    const int count = int(m_nodes.size());
    // With metadata, entries live behind the second partition map (reference 1); otherwise they
    // sit in the physical partition.
    const int icbPartition = o.metadata ? 1 : 0;
    const qint64 base = areaBase(o.extendedEntries);

    // Names, directory content sizes and whether the data sits in the entry.
    QList<QByteArray> names(count);
    QList<qint64> contentSize(count, 0);
    QList<bool> embedded(count, false);
    for (int n = 0; n < count; ++n) {
        const Node &node = m_nodes.at(n);
        names[n] = encodedName(node.name, o.nameCompression);
        if (node.kind == Kind::File)
            embedded[n] = o.fileAds == Ads::Embedded && node.size <= kBlock - base && node.unrecorded == 0;
    }
    for (int n = 0; n < count; ++n) {
        const Node &node = m_nodes.at(n);
        if (node.kind != Kind::Dir)
            continue;
        // The parent entry plus one entry per child. A directory with 40 names of 27 or 28
        // one-byte characters needs 40 + 40 × 68 = 2760 bytes, which is two blocks, so it cannot
        // be embedded.
        qint64 size = fidSize(0);
        for (int child : node.children)
            size += fidSize(names.at(child).size());
        contentSize[n] = size;
        embedded[n] = o.directoryAds == Ads::Embedded && size <= kBlock - base && node.pad == 0;
    }

    // Blocks of the metadata (or plain) partition for the file set, entries and directories.
    QList<qint64> entryBlock(count, -1);
    QList<qint64> contentBlock(count, -1);
    qint64 icb = 1; // block 0: the file set descriptor
    // Depth-first numbering: each entry is followed by its content blocks (if not embedded), then
    // its children's blocks. Links are skipped, and the root's entry becomes block 1.
    std::function<void(int)> place = [&](int n) {
        const Node &node = m_nodes.at(n);
        if (node.kind == Kind::Link)
            return;
        entryBlock[n] = icb++;
        if (node.kind != Kind::Dir)
            return;
        if (!embedded.at(n)) {
            contentBlock[n] = icb;
            icb += blocksOf(std::max(contentSize.at(n), node.pad));
        }
        for (int child : node.children)
            place(child);
    };
    place(0);
    const qint64 icbCount = icb;

    // The partition: the metadata file and its pieces first, then the file data.
    qint64 next = 0;
    QList<Ext> pieces;
    if (o.metadata) {
        // Each piece is followed by one unused block, so pieces are never contiguous. With 10 ICB
        // blocks and 3 pieces, the sizes are 3, 3 and 4 at partition blocks 2, 6 and 10, and file
        // data starts at 15.
        next = 2; // the metadata file's entry and its mirror
        const int n = std::max(1, o.metadataPieces);
        qint64 left = icbCount;
        for (int i = 0; i < n && left > 0; ++i) {
            const qint64 size = i == n - 1 ? left : std::min(left, std::max<qint64>(1, icbCount / n));
            pieces.append(Ext{next, size * kBlock, 0, 0});
            next += size + 1;
            left -= size;
        }
    } else {
        next = icbCount;
    }
    // Maps an ICB block to a partition block by walking the pieces in order; it returns -1 past
    // the end.
    auto partitionBlockOf = [&](qint64 icbBlock) -> qint64 {
        if (!o.metadata)
            return icbBlock;
        qint64 before = 0;
        for (const Ext &piece : pieces) {
            const qint64 size = piece.length / kBlock;
            if (icbBlock < before + size)
                return piece.position + icbBlock - before;
            before += size;
        }
        return -1;
    };

    QList<QList<Ext>> dataExtents(count);
    for (int n = 0; n < count; ++n) {
        const Node &node = m_nodes.at(n);
        if (node.kind != Kind::File || embedded.at(n))
            continue;
        // Without splitting, the chunk is the whole file. The max with 1 keeps the step positive,
        // and an empty file gets no extent.
        const qint64 chunk = o.fileExtentBytes > 0 ? o.fileExtentBytes : std::max<qint64>(node.size, 1);
        for (qint64 at = 0; at < node.size; at += chunk) {
            const qint64 length = std::min(chunk, node.size - at);
            dataExtents[n].append(Ext{next, length, 0, 0});
            // When split, each extent is followed by a gap block. A 10340-byte file in 4096-byte
            // chunks gets extents of 4096, 4096 and 2148 bytes, each taking 2 blocks plus a gap.
            next += blocksOf(length) + (o.fileExtentBytes > 0 ? 1 : 0);
        }
        if (node.unrecorded > 0) {
            dataExtents[n].append(Ext{next, node.unrecorded, 1, 0});
            next += blocksOf(node.unrecorded);
        }
    }
    // The partition extends one block past the last block placed.
    const qint64 partitionLength = next + 1;

    // The anchor sits at sector 256, so any VDS start from 252 through 256 is rejected. A start of
    // 257 passes, as long as the partition begins at least four sectors later.
    if (o.vdsSector + 4 >= 256 && o.vdsSector <= 256)
        return fail(QStringLiteral("the descriptor sequence overlaps the anchor"));
    if (o.partitionStart <= 256 || o.partitionStart < o.vdsSector + 4)
        return fail(QStringLiteral("the partition overlaps the descriptors"));

    QFile image(imagePath);
    if (!image.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return fail(image.errorString());
    bool written = true;
    // After the first failed seek or write, the short-circuit skips all later writes; the result
    // is checked once at the end.
    auto writeAt = [&](qint64 offset, const QByteArray &bytes) {
        written = written && image.seek(offset) && image.write(bytes) == bytes.size();
    };
    auto sectorOfIcb = [&](qint64 icbBlock) { return qint64(o.partitionStart) + partitionBlockOf(icbBlock); };

    // The recognition sequence goes in sectors 16 to 18: structure type 0, a five-character
    // identifier at byte 1 and version 1.
    if (o.writeVrs) {
        const char *ids[] = {"BEA01", "NSR03", "TEA01"};
        for (int i = 0; i < 3; ++i) {
            QByteArray d(kBlock, '\0');
            d.replace(1, 5, ids[i]);
            set8(d, 6, 1);
            writeAt((16 + i) * kBlock, d);
        }
    }

    // Main volume descriptor sequence: partition, logical volume, terminator.
    quint32 vds = o.vdsSector;
    {
        QByteArray d(kBlock, '\0');
        set32(d, 16, 1);
        set16(d, 20, 1);
        set16(d, 22, 0);
        setEntity(d, 24, QByteArrayLiteral("+NSR03"), 0);
        set32(d, 184, 1); // read only
        // The partition start and length are in blocks, and length covers both metadata and data.
        set32(d, 188, o.partitionStart);
        set32(d, 192, quint32(partitionLength));
        finishTag(d, 5, vds, 512);
        writeAt(qint64(vds++) * kBlock, d);
    }
    {
        QByteArray d(kBlock, '\0');
        set32(d, 16, 2);
        set8(d, 20, 0);
        d.replace(21, 23, "OSTA Compressed Unicode");
        // The file set descriptor's location at 248 is block 0 of the ICB partition, with length
        // kBlock.
        set32(d, 212, kBlock);
        setEntity(d, 216, QByteArrayLiteral("*OSTA UDF Compliant"));
        set32(d, 248, kBlock);
        set32(d, 252, 0);
        set16(d, 256, quint32(icbPartition));
        QByteArray maps;
        QByteArray physical(6, '\0');
        set8(physical, 0, 1);
        set8(physical, 1, 6);
        set16(physical, 2, 1);
        set16(physical, 4, 0);
        maps.append(physical);
        if (o.metadata) {
            QByteArray meta(64, '\0');
            set8(meta, 0, 2);
            set8(meta, 1, 64);
            setEntity(meta, 4, o.metadataMapId);
            set16(meta, 36, 1);
            set16(meta, 38, 0);
            set32(meta, 40, 0);
            // Offsets 40 and 44 name partition blocks 0 and 1, where the main and mirror metadata
            // entries are written below.
            set32(meta, 44, 1);
            set32(meta, 48, 0xFFFFFFFF);
            set32(meta, 52, 32);
            set16(meta, 56, 32);
            maps.append(meta);
        }
        set32(d, 264, quint32(maps.size()));
        set32(d, 268, o.metadata ? 2 : 1);
        setEntity(d, 272, QByteArrayLiteral("*udftest"));
        d.replace(440, maps.size(), maps);
        // Taken before vds advances, so it points at this descriptor's own sector.
        m_lvdOffset = qint64(vds) * kBlock;
        finishTag(d, 6, vds, 440 + maps.size());
        writeAt(qint64(vds++) * kBlock, d);
    }
    {
        QByteArray d(kBlock, '\0');
        finishTag(d, 8, vds, 512);
        writeAt(qint64(vds) * kBlock, d);
    }
    {
        QByteArray d(kBlock, '\0');
        // The anchor's main and reserve extents both point at the same sequence, each 16 sectors
        // long.
        set32(d, 16, 16 * kBlock);
        set32(d, 20, o.vdsSector);
        set32(d, 24, 16 * kBlock);
        set32(d, 28, o.vdsSector);
        finishTag(d, 2, 256, 512);
        writeAt(256 * kBlock, d);
    }

    if (o.metadata) {
        const QByteArray area = allocationDescriptors(Ads::Short, pieces);
        // The main and mirror entries share the same short descriptors listing the pieces; their
        // length is the whole ICB area, icbCount blocks.
        const QByteArray main = fileEntry(o.extendedEntries, 250, 0, icbCount * kBlock, Ads::Short, area, 0);
        const QByteArray mirror = fileEntry(o.extendedEntries, 251, 1, icbCount * kBlock, Ads::Short, area, 0);
        m_metadataEntryOffset = qint64(o.partitionStart) * kBlock;
        writeAt(m_metadataEntryOffset, main);
        writeAt(m_metadataEntryOffset + kBlock, mirror);
    }

    {
        QByteArray d(kBlock, '\0');
        set16(d, 28, 3);
        set16(d, 30, 3);
        set32(d, 32, 1);
        set32(d, 36, 1);
        d.replace(304, 9, "\x08udftest ");
        set32(d, 400, kBlock);
        // Long descriptor to the root's entry, which is ICB block 1 as numbered by place.
        set32(d, 404, quint32(entryBlock.at(0)));
        set16(d, 408, quint32(icbPartition));
        setEntity(d, 416, QByteArrayLiteral("*OSTA UDF Compliant"));
        finishTag(d, 256, 0, 512);
        m_fsdOffset = sectorOfIcb(0) * kBlock;
        writeAt(m_fsdOffset, d);
    }

    auto targetOf = [&](int n) {
        return m_nodes.at(n).kind == Kind::Link ? nodeAt(m_nodes.at(n).target, false) : n;
    };
    // Entry ids start at 16 and rise by one for each entry; the metadata entries use 0.
    quint64 uniqueId = 16;
    for (int n = 0; n < count; ++n) {
        const Node &node = m_nodes.at(n);
        if (node.kind == Kind::Link)
            continue;
        const QString path = pathOf(n);
        const qint64 entrySector = sectorOfIcb(entryBlock.at(n));
        m_entryOffsets.insert(path, entrySector * kBlock);
        QByteArray entry;
        if (node.kind == Kind::Dir) {
            QByteArray content;
            const quint32 location = quint32(embedded.at(n) ? entryBlock.at(n) : contentBlock.at(n));
            // A negative parent falls back to node 0, so the root's parent entry points at the
            // root itself.
            content.append(fid(8 | 2, quint32(entryBlock.at(node.parent < 0 ? 0 : node.parent)), icbPartition,
                               QByteArray(), location));
            for (int child : node.children) {
                const int target = targetOf(child);
                if (target < 0)
                    return fail(QStringLiteral("a link to nothing: ") + m_nodes.at(child).target);
                const bool dir = m_nodes.at(target).kind == Kind::Dir;
                content.append(fid(dir ? 2 : 0, quint32(entryBlock.at(target)), icbPartition, names.at(child),
                                   location));
            }
            // Only the content bytes are written; padded blocks beyond them stay zero.
            const qint64 declared = std::max<qint64>(content.size(), node.pad);
            if (embedded.at(n)) {
                entry = fileEntry(o.extendedEntries, 4, quint32(entryBlock.at(n)), content.size(), Ads::Embedded,
                                  content, uniqueId++);
            } else {
                // With Embedded requested but not fitting, short descriptors are used instead.
                const Ads kind = o.directoryAds == Ads::Embedded ? Ads::Short : o.directoryAds;
                const QByteArray area =
                    allocationDescriptors(kind, {Ext{contentBlock.at(n), declared, 0, icbPartition}});
                entry = fileEntry(o.extendedEntries, 4, quint32(entryBlock.at(n)), declared, kind, area, uniqueId++);
                // Each block is mapped on its own, because consecutive ICB blocks can straddle a
                // metadata piece boundary.
                for (qint64 b = 0; b < blocksOf(content.size()); ++b)
                    writeAt(sectorOfIcb(contentBlock.at(n) + b) * kBlock, content.mid(b * kBlock, kBlock));
            }
        } else {
            if (embedded.at(n)) {
                entry = fileEntry(o.extendedEntries, 5, quint32(entryBlock.at(n)), node.size, Ads::Embedded,
                                  node.data, uniqueId++);
            } else {
                const Ads kind = o.fileAds == Ads::Embedded ? Ads::Short : o.fileAds;
                const QByteArray area = allocationDescriptors(kind, dataExtents.at(n));
                entry = fileEntry(o.extendedEntries, 5, quint32(entryBlock.at(n)), node.size, kind, area, uniqueId++);
                qint64 at = 0;
                // Spans hold absolute byte offsets of recorded extents only. The unrecorded tail
                // is skipped, and embedded files get no span list.
                QList<QPair<qint64, qint64>> spans;
                for (const Ext &e : dataExtents.at(n)) {
                    if (e.type != 0)
                        continue;
                    const qint64 offset = (qint64(o.partitionStart) + e.position) * kBlock;
                    spans.append({offset, e.length});
                    if (!node.data.isEmpty())
                        writeAt(offset, node.data.mid(at, e.length));
                    at += e.length;
                }
                m_dataSpans.insert(path, spans);
            }
        }
        writeAt(entrySector * kBlock, entry);
    }

    // The file is grown to the partition's end, or to imageBytes if that is larger.
    m_imageSize = std::max<qint64>((qint64(o.partitionStart) + partitionLength) * kBlock, o.imageBytes);
    written = written && image.resize(m_imageSize);
    if (!written)
        return fail(image.errorString());
    return true;
}

namespace {

// Opens without truncating and overwrites the bytes in place. Tag checksums and CRCs are not
// recomputed, so a patched descriptor keeps its old ones.
bool patchBytes(const QString &imagePath, qint64 offset, const QByteArray &bytes)
{
    QFile image(imagePath);
    return image.open(QIODevice::ReadWrite) && image.seek(offset) && image.write(bytes) == bytes.size();
}

} // namespace

// Writes the value little-endian, the same way set32 does.
bool patch32(const QString &imagePath, qint64 offset, quint32 value)
{
    QByteArray bytes(4, '\0');
    set32(bytes, 0, value);
    return patchBytes(imagePath, offset, bytes);
}

bool patch8(const QString &imagePath, qint64 offset, quint8 value)
{
    return patchBytes(imagePath, offset, QByteArray(1, char(value)));
}

} // namespace udftest
