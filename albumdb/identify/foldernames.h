#pragma once

// The names of the tracks in a record folder and how well they fit a release's track titles: the
// best witness that a release found by name or by lengths is really the record in the folder. Pure
// file reading and text work; safe on any thread.

#include <QSet>
#include <QString>
#include <QStringList>

namespace quenlet::mb {

// Track names from the audio file names (leading numbers removed), else from the cue sheets' track
// titles, else from the disc subfolders in disc order; a folder named as disc 1 of an album also reads
// its sibling discs. A folder reached through a link is read for its own files only, and nothing more
// than two levels below the folder is read. What cannot be listed or read gives no names.
QStringList folderTrackNames(const QString &folder);
// The union of the folded word sets of the names.
QSet<QString> folderWordSet(const QStringList &names);
// 2 the names fit the release's track text (titles joined by " | "), 0 they contradict, 1 cannot
// tell; *score the share of common words, -1 when not measured.
int namesFit(const QSet<QString> &folderWords, const QString &releaseTracks, double *score = nullptr);

} // namespace quenlet::mb
