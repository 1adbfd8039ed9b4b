#pragma once

// Disc folder names, disc and title patterns, cue-sheet file references and the album-folder
// path guard. Pure functions apart from the folder listings named below; any thread may call them.
// Patterns are compiled once per process.

#include <QFileInfoList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>

namespace quenlet::scan {

// The disc number of a bare disc folder name ("CD1", "Disc 2 - Live", "Disc IV"), or 0.
// When the number is at least 1 and subtitle is given, it receives the rest of the name ("Live").
int discFolderNumber(const QString &name, QString *subtitle = nullptr);

// The disc number of a name made of a title and a disc marker ("Album (Disc 2)", "X CD1"),
// or 0; the title part must not be empty. When the number is at least 1 and title is given,
// it receives the title part ("Album").
int titledDiscFolderNumber(const QString &name, QString *title = nullptr);

// The distinct disc numbers that the file names of the tracks' "path" values carry.
QSet<int> discNumbersInFileNames(const QVariantList &tracklist);

// Sets "disc" on every entry when each file name carries exactly one disc number and at
// least two different numbers occur; otherwise changes nothing.
void discNumbersFromFileNames(QVariantList &tracklist);

// What dropDiscTag does once the disc tags are gone.
enum class DiscTagCut {
    // Album titles: trailing separators go too, and a title that was nothing but a disc tag
    // comes back unchanged.
    WholeTitle,
    // A file's album tag weighed in a vote: only the tags and the brackets they leave empty go,
    // so a tag that names nothing but a disc comes back empty.
    TagsOnly,
};

// The title without disc tags such as "(CD 2)", "[Disc 02]", "Диск 3".
QString dropDiscTag(const QString &title, DiscTagCut cut = DiscTagCut::WholeTitle);

// The title without a trailing format word ("Kind of Blue FLAC" -> "Kind of Blue").
QString dropFormatWord(const QString &title);

// The shared title of joined disc folders without disc words (digits or roman numerals) and
// without the dashes, colons and commas they leave at either end; may come back empty.
QString dropDiscWords(const QString &title);

// A track title without the album title, artist, disc tag and track number it repeats
// ("Artist - Album - 03 - Song" -> "Song"); the track title unchanged when too little is left.
QString bareTrackTitle(const QString &trackTitle, const QString &albumTitle, const QString &albumArtist);

// The folders beside this one whose names are the same title with a disc marker, this one
// included, ordered by disc number; empty unless there are two or more.
QStringList siblingDiscFolders(const QString &folder);

// The latest modification time (ms since the epoch) of siblingDiscFolders(folder); 0 when none.
qint64 newestSiblingDiscStamp(const QString &folder);

// The folders that hold the tracks of a stored record, from its tracklist with real paths:
// the distinct folders of the entries' "path" values, in tracklist order.
QStringList albumTrackFolders(const QVariantList &tracklist);

// Whether a file may be served as part of the record in albumFolder: it is the folder or lies
// under it, or it lies directly in one of discFolders (the record's own disc folders, see
// albumTrackFolders) that is a sibling disc folder of albumFolder. Paths are made canonical here
// and compared exactly (case-sensitively); a path that does not exist never belongs.
bool belongsToAlbumFolder(const QString &path, const QString &albumFolder, const QStringList &discFolders);

// The file a cue sheet's FILE value names when it may be used as written: a relative path
// (no leading backslash, no drive letter, no ".." part; backslashes read as folder separators)
// whose canonical form is an existing regular file inside the canonical folder. Its absolute path,
// or empty. Any suffix is accepted; sheets of disc images name .bin and .img files too.
QString cueFileAsWritten(const QString &folder, const QString &reference);

// The audio file a cue sheet's FILE value names, as an absolute path, or empty when nothing fits.
// The value is used as written only when it is a plain relative path inside the folder; otherwise
// (or when that file is missing) an audio file of the folder with the same base name answers.
// Whatever answers must be a regular file whose canonical path lies inside the canonical folder.
QString resolveCueFile(const QString &folder, const QString &reference);

// The entries without those whose file name begins with "."; the others keep their order.
QFileInfoList dropHiddenEntries(const QFileInfoList &entries);

} // namespace quenlet::scan
