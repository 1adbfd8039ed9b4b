#pragma once

// The small vocabulary the scan uses against noise in names: placeholder titles that a ripper
// or player wrote when it knew nothing better, folder words that only say what the files are,
// and the artist/title split of a folder name. Pure; any thread may call them.

#include <QRegularExpression>
#include <QSet>
#include <QString>

class QFileInfo;

namespace quenlet::names {

// The patterns built from the resource ":/data/placeholders.json". When the resource cannot be
// read the lists are empty and the patterns match nothing.
struct PlaceholderPatterns {
    QRegularExpression prefix;   // a player's "unknown album" words as a prefix of the folded text
    QRegularExpression numbered; // "Track 5", "Piste 3 (2)", "トラック 3"
    QSet<QString> junk;          // whole names that are no names
};

// Built on first use, once per process, and only read afterwards.
const PlaceholderPatterns &placeholderPatterns();

// True when a title, artist or genre text is a placeholder rather than a name.
bool isPlaceholderTitle(const QString &s);

// True when the trimmed, lower-cased text is one of the folder words ("flac", "cd", "songs"...).
bool isFolderWord(const QString &s);

// True for a year 1900-2099 or a number of one or two digits.
bool isYearOrNumber(const QString &s);

// True when both names have the same non-empty artist key.
bool sameFoldedName(const QString &a, const QString &b);

} // namespace quenlet::names

namespace quenlet::scan {

// Artist and title from a folder name ("Some Band - Some Album (Remastered) [FLAC]").
// A bare disc folder name ("CD1") takes the fallback (its parent's name) instead.
void splitFolderName(const QString &name, const QString &fallback, QString &artist, QString &title);

// The folder whose name names the album: the parent when the folder's own name is a folder
// word and the parent is not the root; otherwise the folder itself.
QFileInfo namingFolder(const QFileInfo &folder, const QString &root);

} // namespace quenlet::scan
