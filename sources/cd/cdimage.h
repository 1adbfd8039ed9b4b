#pragma once

// Raw CD images: one file holding every 2352-byte sector of an audio CD, with a table of contents
// beside it (".cue", ".ccd" CloneCD control file, or ".mds" media descriptor). Free functions without
// shared state; they never report errors: anything unreadable or damaged gives false, "" or {}.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

namespace quenlet::cdimage {

inline constexpr qint64 kSectorBytes = 2352;

// The sector of a table time mm:ss:ff, (mm * 60 + ss) * 75 + ff. Absurd values are held to
// +-2^40 sectors so that no later sum can overflow.
qint64 sectorOfTime(qint64 minutes, qint64 seconds, qint64 frames);
// A sector number read from a table, held to the same range.
qint64 clampSector(qint64 sector);

// One entry of a table.
struct Track
{
    qint32 number = 0; // 1..99
    qint64 start = 0;  // first sector (index 01)
    qint64 length = 0; // sectors up to the next track's start, or the lead-out for the last
    friend bool operator==(const Track &, const Track &) = default;
};

struct Toc
{
    qint32 firstTrack = 0;
    qint32 lastTrack = 0;
    qint64 leadOut = 0;
    QList<qint64> offsets; // every track's start, in table order
};

// True for a raw image of audio sectors (not raw data sectors, not a 2048-byte ISO image, not silent).
bool isAudioCdImage(const QString &path);
// The table beside the image: .mds, .ccd or .cue of the same base name, else a cue sheet of the
// folder whose first 8 KiB name the image; "" when none.
QString tableFile(const QString &image);
// The file beside the image with the image's base name and that suffix (compared case-folded), or "".
QString sidecarFile(const QString &image, const QString &suffix);
// The tracks of the image's table, starts as the table gives them.
QList<Track> readTable(const QString &image);
QList<Track> readMds(const QString &path);
QList<Track> readCcd(const QString &path);
QList<Track> readCue(const QString &path, qint64 imageBytes);

// The same readers over bytes or text already read (the file readers call these).
QList<Track> parseMds(const QByteArray &data);
QList<Track> parseCcd(const QString &text);
QList<Track> parseCue(const QString &text, qint64 imageBytes);

// The table of contents as the table gives it; zeros and no offsets without a table.
Toc tocOfImage(const QString &image);
// The tracks counted from the first track's start; {} when any track does not fit the image.
QList<Track> tracks(const QString &image);

} // namespace quenlet::cdimage
