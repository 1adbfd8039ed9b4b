#pragma once

// Writes small UDF images for the tests: UDF 2.50 with a metadata partition, or a plain partition,
// with file entries or extended file entries, short, long, extended or embedded allocation, file
// data split over several extents, and the damage the reader must survive (directories that list
// themselves, padded directory content). Tags carry real checksums and CRCs. Data that is all
// zeros is not written, so large images stay sparse.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>

namespace udftest {

enum class Ads { Short, Long, Extended, Embedded };

struct Options
{
    bool metadata = true;        // the UDF 2.50 metadata partition
    bool extendedEntries = true; // extended file entries (266) rather than file entries (261)
    Ads directoryAds = Ads::Embedded; // embedded falls back to short when the content does not fit
    Ads fileAds = Ads::Short;         // likewise
    qint64 fileExtentBytes = 0;  // split file data into extents of this size, a free block between them
    int metadataPieces = 1;      // the metadata file's extents, a free block between them
    QByteArray metadataMapId = QByteArrayLiteral("*UDF Metadata Partition");
    bool writeVrs = true;        // the volume recognition sequence at sectors 16 to 18
    quint32 vdsSector = 32;      // the main volume descriptor sequence
    quint32 partitionStart = 257;
    int nameCompression = 8;     // 8 (Latin-1) or 16 (UTF-16); 16 is used anyway for other names
    qint64 imageBytes = 0;       // the image is grown (sparse) to at least this size
};

class Image final
{
public:
    Image();

    // Intermediate directories are made as needed. Paths begin with "/".
    void addDir(const QString &path, qint64 padContentTo = 0);
    void addFile(const QString &path, const QByteArray &data);
    // A file of `size` zero bytes that are never written.
    void addSparseFile(const QString &path, qint64 size);
    // A file whose entry also lists an extent of `bytes` that is allocated but not recorded.
    void addUnrecordedTail(const QString &path, qint64 bytes);
    // One more directory entry that points at the entry of an existing file or directory.
    void addLink(const QString &path, const QString &target);

    bool write(const QString &imagePath, const Options &options, QString *error = nullptr);

    // Where things landed in the last write: byte offsets in the image.
    qint64 entryOffset(const QString &path) const { return m_entryOffsets.value(path, -1); }
    QList<QPair<qint64, qint64>> dataSpans(const QString &path) const { return m_dataSpans.value(path); }
    qint64 logicalVolumeOffset() const { return m_lvdOffset; }
    qint64 fileSetOffset() const { return m_fsdOffset; }
    qint64 metadataEntryOffset() const { return m_metadataEntryOffset; }
    qint64 imageSize() const { return m_imageSize; }

private:
    enum class Kind { Dir, File, Link };
    struct Node
    {
        QString name;
        Kind kind = Kind::Dir;
        int parent = -1;
        QList<int> children;
        QHash<QString, int> byName;
        QByteArray data;
        qint64 size = 0;
        qint64 pad = 0;
        qint64 unrecorded = 0;
        QString target;
    };

    int nodeAt(const QString &path, bool create);
    QString pathOf(int node) const;

    QList<Node> m_nodes;
    QHash<QString, qint64> m_entryOffsets;
    QHash<QString, QList<QPair<qint64, qint64>>> m_dataSpans;
    qint64 m_lvdOffset = -1;
    qint64 m_fsdOffset = -1;
    qint64 m_metadataEntryOffset = -1;
    qint64 m_imageSize = 0;
};

// Patches little-endian numbers into an image file.
bool patch32(const QString &imagePath, qint64 offset, quint32 value);
bool patch8(const QString &imagePath, qint64 offset, quint8 value);

} // namespace udftest
