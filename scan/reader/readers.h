#pragma once

// The folder reader's helpers: the files of a folder in their order, tags, loose tracks with the tag
// votes of the folder, cue sheets beside the audio or inside a file, disc albums (Blu-ray, DVD-Audio,
// CD images), the format label and the names taken from folders. All run on the calling thread (the
// scan thread, or the GUI thread for a folder added by hand) and keep no state beyond compiled
// patterns and the per-thread name collator.

#include <QFileInfo>
#include <QFileInfoList>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <atomic>
#include <functional>

namespace quenlet::scan {

// The tag votes of a folder of loose tracks, over folded texts.
struct TagVotes
{
    QHash<QString, int> albumVotes;          // album key -> tracks carrying it
    QHash<QString, QString> albumSpellings;  // album key -> first cleaned spelling
    int tracksWithAlbum = 0;
    int tracks = 0;
    QHash<QString, int> genreVotes;          // genre key -> tracks carrying it
    QSet<QString> artists;                   // distinct track artists, folded
};

// The folder's plain files, hidden ones left out, in natural name order (numbers by value, case
// ignored, then code units).
QFileInfoList folderFiles(const QString &folder);
// One listing of the folder's plain files, hidden ones left out, in both orders the reader uses:
// by name as listed, and natural (as folderFiles).
struct FolderListing
{
    QFileInfoList byName;
    QFileInfoList natural;
};
FolderListing listFolder(const QString &folder);
// firstAudioInFolder and cueSheetsIn over a listing already made.
QString firstAudioIn(const FolderListing &listing);
QStringList cueSheetsIn(const FolderListing &listing);
// The first audio file (not an ISO) in natural order / the first .iso in listing order; "" when none.
// Both accept a location key for the folder.
QString firstAudioInFolder(const QString &folder);
QString isoInFolder(const QString &folder);
// The folder's .cue files (suffix compared in lower case), hidden ones left out.
QStringList cueSheetsIn(const QString &folder);
// The folder's disc subfolders ("CD1", "Disc 2 - Live"), in disc order.
QStringList discSubfolders(const QString &folder);

// The file's length in ms (0 when unknown) and, for each text asked for, its tag: artist and album
// trimmed and repaired, genre trimmed.
qint64 readTrackTags(const QString &path, QString *artist = nullptr, QString *album = nullptr, QString *genre = nullptr);
// The file's CUESHEET property, "" when none.
QString embeddedCueSheet(const QString &path);

// One entry per audio file of the folder (natural order); fills the votes when given and raises the
// counter of files read by one per file.
QVariantList readLooseTracks(const QString &folder, TagVotes *votes, std::atomic<int> *filesRead);
// The same over the folder's files in natural order, already listed.
QVariantList readLooseTracks(const QFileInfoList &naturalFiles, TagVotes *votes, std::atomic<int> *filesRead);

// A .cue file beside the audio, read and parsed; an empty list when it cannot be opened.
QVariantList readCueFile(const QString &path, QString &title, QString &performer, QString &genre);
// A sheet's tracks. folder: where its FILE names are looked up; sheetPath: named in messages;
// audioFile: stands for every FILE (an embedded sheet), "" for a .cue file. Sheets of more than 400
// tracks are refused with a warning; a track naming no file, or a folder holding at least as many
// audio files as the sheet has tracks, gives no entries.
QVariantList readCueSheet(const QString &text, const QString &folder, const QString &sheetPath, QString &title,
                          QString &performer, QString &genre, const QString &audioFile = QString());

// The badge of a folder of loose tracks ("96kHz", "44.1kHz", "DSD64", "MP3", "SACD").
QString formatLabel(const QString &suffix, int rate, bool alac);
// "DSD64–256" when the folder's DSD tracks differ in rate; else the label.
QString refineDsdLabel(const QVariantList &tracks, const QString &albumFolder, const QString &label);

using StopTest = std::function<bool()>;
// The record of a Blu-ray disc root (a folder holding BDMV, or an image): its remembered record
// (else 0) with the remembered stream (else the best for stereo). Empty with whyNot when none.
QVariantList readBlurayAlbum(const QString &discRoot, const QFileInfo &folderInfo, QString *whyNot, const StopTest &stop);
// The record of a DVD-Audio image; empty with whyNot when none.
QVariantMap readDvdAudioAlbum(const QString &image, const QString &folder, const QFileInfo &imageInfo, QString *whyNot);
// The record of a raw audio CD image with the table beside it; empty with whyNot when none.
QVariantMap readCdImageAlbum(const QString &image, const QString &folder, QString *whyNot);

} // namespace quenlet::scan

namespace quenlet::names {

// A folder name reduced to what could name a person or band: parts between at-signs, brackets and
// parentheses removed, a trailing run of blanks, underscores and dashes removed; "" for a year or a
// number of one or two digits.
QString cleanFolderName(const QString &name);
// The artist without a trailing bracketed recording remark ("(Live)", "[Bootlegs]"); the text as
// given when nothing would be left.
QString tidyArtist(const QString &artist);

} // namespace quenlet::names
