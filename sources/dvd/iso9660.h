#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

class QIODevice;

// The ISO 9660 side of a disc image, just deep enough to find the files of one directory of the
// root (AUDIO_TS, VIDEO_TS). No Joliet, no Rock Ridge, no multi-extent files. Nothing here reports
// an error: whatever cannot be read gives an empty or shorter result.
namespace quenlet::iso9660 {

inline constexpr qint64 kSectorSize = 2048;

// One directory record.
struct Entry
{
    QString name;       // Latin-1 identifier cut before its first ';' (the "." and ".." records keep \0 and \1)
    qint64 sector = 0;  // first sector of the extent
    qint64 size = 0;    // data length in bytes
    bool directory = false;
};

// count sectors from sector on; shorter when the image ends sooner, empty when the seek fails.
QByteArray readSectors(QIODevice &device, qint64 sector, qint64 count);

// The records of the directory extent at sector, length bytes long, in the order they stand on
// disc. Extents of 0 or more than 64 sectors are not read.
QList<Entry> readDirectory(QIODevice &device, qint64 sector, qint64 length);

// The files (no directories) of the root's subdirectory called name (compared ignoring case),
// sorted by name with case respected, equal names by sector. Empty when the image has no ISO 9660
// volume, the root cannot be read, or there is no such directory.
QList<Entry> filesInDirectory(QIODevice &device, const QString &name);

} // namespace quenlet::iso9660
