#pragma once

// A reader of UDF disc images (ECMA-167 with the UDF profile, including the metadata partition of
// UDF 2.50), deep enough to list every file with the byte spans it occupies in the image, read a
// small file whole and give FFmpeg an address for one file. Sectors and logical blocks are both
// 2048 bytes; checksums and CRCs are not checked. Nothing is cached and nothing logged: every call
// opens its own read-only handle, so any thread may call anything, several at once on one image.

#include "sources/addresses.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

#include <memory>

class QIODevice;

namespace quenlet::udf {

inline constexpr qint64 kBlockSize = 2048;
// Caps of one listing: directory depth below the root and files listed.
inline constexpr int kMaxDepth = 8;
inline constexpr int kMaxFiles = 20000;
// Cap of one directory's content, and of one read of a file.
inline constexpr qint64 kMaxReadBytes = 16777216;
// Caps of one whole listing, so a damaged image whose directories list each other ends soon:
// directories walked and directory bytes read in all.
inline constexpr int kMaxDirectories = 4096;
inline constexpr qint64 kMaxListingBytes = 64 * qint64(1024 * 1024);

struct Extent
{
    quint32 position = 0; // block number counted from the partition start
    qint64 length = 0;    // bytes; covers ceil(length / 2048) blocks
};

struct FileEntry
{
    int fileType = 0; // 4: directory
    qint64 infoLength = 0;
    QList<Extent> extents; // recorded extents only
    QByteArray embedded;   // data recorded inside the entry itself
    qint64 embeddedAt = 0; // where that data starts inside the entry's sector
    bool ok = false;
};

struct File
{
    QString path; // "/BDMV/PLAYLIST/00800.mpls"
    qint64 size = 0;
    QList<ByteSpan> spans; // one per recorded extent; empty when the data sits inside the entry
};

// One open image. The device must stay open for the Volume's life.
class Volume final
{
public:
    explicit Volume(QIODevice *device);

    // Finds the anchor, the partition and, when there is one, the metadata file. On false, `error`
    // (when given) holds the sentence.
    bool open(QString *error);
    // The sector of a logical block, through the metadata file when there is one; -1 when the block
    // lies past the metadata file's extents.
    qint64 sectorOf(quint32 block) const;
    // The content of a directory's entry: its embedded data, or its blocks (capped near 16 MiB).
    QByteArray readContent(const FileEntry &entry);
    // Lists the files below the directory whose entry lies at icbBlock, depth first.
    void walk(quint32 icbBlock, const QString &pathPrefix, QList<File> &files, int depth);

    QIODevice *device = nullptr;
    quint32 partitionStart = 0;
    quint32 partitionLength = 0;
    quint32 fileSetBlock = 0;
    qint32 metadataFile = -1;
    QList<Extent> metadataExtents;

private:
    QSet<qint64> m_walkedSectors; // directory entries already walked in this listing
    qint64 m_listingBytes = 0;    // directory bytes read in this listing
};

// The entry at sector; not ok when it cannot be read or is no (extended) file entry.
FileEntry readFileEntry(QIODevice &device, qint64 sector);

// Every file of the image, depth first in directory order. Empty on failure (the sentence then in
// `error` when given) or for an empty volume.
QList<File> listFiles(const QString &imagePath, QString *error = nullptr);
// The same over an open device (the fuzz target reads from memory).
QList<File> listFilesOn(QIODevice &device, QString *error = nullptr);

// The file's bytes: at most its size and at most 16 MiB; empty when the image cannot be opened.
QByteArray readFile(const QString &imagePath, const File &file);
QByteArray readFileOn(QIODevice &device, const File &file);

// An FFmpeg address that reads exactly the file's bytes inside the image; empty when the file
// has no spans or no bytes, or the image path holds "|".
QString fileAddress(const QString &imagePath, const File &file);

} // namespace quenlet::udf
