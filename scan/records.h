#pragma once

// The album record and its tracklist: the one description of a record's tracks that the program
// keeps. The scan's folder readers build a record (a QVariantMap) for every album folder, disc folder
// and disc image, the disc-folder join merges records of one album's discs, and the scan writer stores
// each as one row of albums, the tracklist as JSON text in albums.tracklist, which the record page,
// playback, the transcoder, the radio, analysis and the remote queries all read back. The keys and
// their values are therefore a stored format; the builders below are the only place that writes them.
//
// Records are plain values built on the scan thread. Every function here may run on any thread; the
// record builders read the file system only to find the folder's sleeve picture.

#include <QHash>
#include <QLatin1String>
#include <QList>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <array>
#include <functional>

class QSqlDatabase;

namespace bluray {
struct Disc;
}
namespace dvdaudio {
struct Disc;
}
namespace quenlet::cdimage {
struct Track;
}
namespace quenlet::sacd {
struct Iso;
}

namespace quenlet::scan {

// Album folder path -> the 64-bit stamp the writer stores as albums.mtime; an unchanged stamp lets a
// later scan reuse the stored record.
using Stamps = QHash<QString, qint64>;

// The badges of the disc kinds.
inline constexpr QLatin1String sacdBadge("SACD");
inline constexpr QLatin1String cdImageBadge("CD");
inline constexpr QLatin1String blurayBadge("Blu-ray");
inline constexpr QLatin1String dvdAudioBadge("DVD-A");

// A track's length as "m:ss", minutes not wrapped at an hour ("62:05"); empty for 0 or less.
QString trackTimeText(qint64 ms);

// 32-bit FNV-1a over the UTF-16 code units of the text.
quint32 fnv1a(const QString &text);

// The fallback sleeve colours ("#rrggbb"), indexed together.
struct FallbackColourTables
{
    std::array<QLatin1String, 10> base;
    std::array<QLatin1String, 10> accent;
};
extern const FallbackColourTables fallbackColours;

// fnv1a(path) % 10: the same path always gets the same pair; letter case counts.
int fallbackColourIndex(const QString &path);
// Sets "base" and "accent" from the record's "path".
void setFallbackColours(QVariantMap &record);

// The local-file URL of the folder's sleeve picture (quenlet::art::folderCover), or "".
QString folderCoverUrl(const QString &folder);

// "Track %1".
QString numberedTrackTitle(int number);

// ---- Track entries, by kind ----

// A loose file's title from its complete base name: a leading track number (up to three digits and
// an optional "-", ".", "_" or ")") removed, the whole name when nothing is left, then repaired.
QString looseTrackTitle(const QString &completeBaseName);
// "title", "time", "path", "artist" (only when not empty) and "dsd" (DSF and DFF files).
QVariantMap looseTrackEntry(const QString &path, qint64 lengthMs, const QString &artist);

// One audio track of a parsed cue sheet.
struct CueTrack
{
    QString title;
    QString file;      // absolute path of the audio file it lies in
    QString performer;
    qint64 startMs = 0;
};
// "title" (else "Track %1"), "artist" (the performer, when not empty), "time", "path", "startMs" and
// "endMs" (the next track's start in the same file when above 0, else -1 for the file's end). fileLengthMs gives
// a file's length in ms (0 when unknown); it is asked once per file.
QVariantList cueTrackEntries(const QList<CueTrack> &tracks, const std::function<qint64(const QString &)> &fileLengthMs);

// The tracks of the disc's two-channel area, or of its multichannel area when it has no two-channel
// one: "title", "time", "path", "sacd", "iso", "area", "track", "mchChannels", "hasStereo".
QVariantList sacdTrackEntries(const quenlet::sacd::Iso &iso, const QString &isoPath);

// "title", "time", "path", "startMs", "endMs" and "track" per track of a raw CD image's table.
QVariantList cdImageTrackEntries(const QList<quenlet::cdimage::Track> &tracks, const QString &imagePath);

// The tracks of stream `stream` (an index into disc.streams) shown as record `record`: "title",
// "time", "path", "bdDisc", "bluray", "record", "records", "playlist", "track", "channels",
// "hasStereo", "mchChannels", "ways", and "sounds" on the first entry. Empty when the stream is not
// one of the record's.
QVariantList blurayTrackEntries(const bluray::Disc &disc, const QString &discRoot, int record, int stream);

// The tracks of the disc's first audio title: "title", "time", "path", "iso", "dvda", "track",
// "channels", "hasStereo", "ways", and "sounds" on the first entry.
QVariantList dvdaudioTrackEntries(const dvdaudio::Disc &disc, const QString &imagePath);

// ---- Records ----

// A folder of loose tracks or cue sheets: "path", "title", "artist", "genre", "cover", "badge",
// "tracks", "tracklist", "base", "accent".
QVariantMap folderRecord(const QString &folder, const QString &title, const QString &artist, const QString &genre,
                         const QString &badge, const QVariantList &tracklist);
// A folder holding an SACD image: as a folder record, with the badge "SACD".
QVariantMap sacdRecord(const QString &folder, const QString &title, const QString &artist, const QString &genre,
                       const QVariantList &tracklist);
// Disc records: "dir" and "path" (the image or disc root), the genre "Unspecified", the kind's
// badge and the sleeve of the image's folder (CD and DVD-Audio images) or of the disc root (Blu-ray).
QVariantMap cdImageRecord(const QString &image, const QString &title, const QString &artist,
                          const QVariantList &tracklist);
QVariantMap blurayRecord(const QString &discRoot, const QString &title, const QString &artist,
                         const QVariantList &tracklist);
QVariantMap dvdaudioRecord(const QString &image, const QString &title, const QString &artist,
                           const QVariantList &tracklist);
// Marks a folder record as a mixtape: "mixtape", "majTitle" (the title the tags would have given),
// "mixGenres" (folded genre -> tracks carrying it) and "mixArtists" (distinct folded artists).
void markMixtape(QVariantMap &record, const QString &majTitle, const QHash<QString, int> &genreVotes, int artists);

// ---- Joined records ----

// The newest modification time (ms since the epoch) of the folder and its disc subfolders when it
// has two or more of them; else 0.
qint64 discFoldersStamp(const QString &folder);

// Joins the records of one album's disc folders into one record whose entries carry "disc" (and
// "discTitle" when the disc has one): subfolders "CD1", "CD2" of a folder without music of its own,
// and siblings "Title (Disc 1)", "Title (Disc 2)". Records without a tracklist (reused ones) and
// groups of three or more unrelated albums stay apart. Joined records follow the records that
// remain. When stamps is given the members' stamps move to the joined path. root is the music folder.
void joinDiscFolders(QVariantList &records, const QString &root, Stamps *stamps);

// ---- Stored form ----

// The tracklist as the compact JSON array stored in albums.tracklist (integers as JSON numbers,
// booleans as true and false).
QByteArray tracklistJson(const QVariantList &tracklist);
// The tracklist of a stored JSON text; empty (and ok false) when the text is not a JSON array.
QVariantList tracklistFromJson(const QByteArray &json, bool *ok = nullptr);

// The value of one key of the table meta on the connection; "" when absent, when the query fails or
// when the connection is closed. Logs nothing.
QString metaText(const QSqlDatabase &db, const char *key);

} // namespace quenlet::scan
