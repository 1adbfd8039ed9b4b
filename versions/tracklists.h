#pragma once

// Helpers over stored tracklists, track titles and artist names that the family work shares: the
// lengths and titles of a tracklist, comparison keys of titles, the test whether two tracklists are
// plainly different albums, whether a folder's artist agrees with its release, the disc number a
// folder names and how many sounds a disc record offers.
//
// All but tracklistOf are pure and may run on several threads at once; their regular expressions and
// word set are built once, on first use, and only read afterwards.

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

class QSqlQuery;

namespace quenlet::family {

// The seconds of one tracklist "time" text: split at every ":" (empty parts kept), each part read
// as a decimal number (0 when it is not one), folded from the left as total × 60 + part. "4:05"
// gives 245, "1:02:03" 3723, "245" 245 and "1:xx" 60. Saturates instead of overflowing.
int timeSeconds(const QString &time);

// Runs the prepared "SELECT coalesce(tracklist,'') FROM albums WHERE dir=?" for the folder and sets
// `out` to its first column, or to an empty text when there is no row. False (logged under
// "family: tracklist", `out` emptied) when the statement fails. The caller's thread and connection.
bool tracklistOf(QSqlQuery &query, const QString &dir, QString &out);

// One length per element of the tracklist JSON array, in order (timeSeconds of its "time"; 0 when it
// has none). Not a JSON array: an empty list.
QList<int> tracklistSeconds(const QString &json);
// The "title" of every element in order (empty when missing).
QStringList tracklistTitles(const QString &json);

// How many sounds a record offers (at least 1): the "ways" a DVD or Blu-ray tracklist names, else 2
// for an SACD, DVD or Blu-ray that holds both a surround and a stereo sound.
int waysOfRecord(const QString &badge, const QString &json);

// The comparison key of a track title: numbers, bracketed remarks and the writing system taken off;
// empty for a generic title ("Track 3", "Untitled 2") or one that leaves a single character.
QString titleKey(const QString &title);
// The title's key, and the key of the part after its last " - " ("Artist - Title" file names).
QStringList titleKeys(const QString &title);
// titleKeys of each title in order; titles that give no key are left out.
QList<QStringList> tracklistKeys(const QStringList &titles);

// True when two tracklists are plainly different albums: at least 4 keyed titles on each side, at
// most 15 % of the shorter side's titles found on the other, fewer than 34 % of the positions within
// 3 s of each other, and total lengths more than 3 % apart.
bool tracklistsDiffer(const QStringList &titlesA, const QList<int> &secondsA, const QStringList &titlesB,
                      const QList<int> &secondsB);
// The same from tracklistKeys already made, for callers that compare one tracklist with several.
bool keyedTracklistsDiffer(const QList<QStringList> &keysA, const QList<int> &secondsA,
                           const QList<QStringList> &keysB, const QList<int> &secondsB);

// Whether a folder's artist tag names the identified release's artist (also across scripts).
bool artistsAgree(const QString &folderArtist, const QString &releaseArtist);
// Two folded names agree: equal, one inside the other, or sharing a word of three or more characters.
bool namesAgree(const QString &a, const QString &b);
// The words of the text (split at blanks) longer than two characters.
QSet<QString> longWords(const QString &text);

// The disc number (at most two digits) that the folder's last path segment or the title names after
// cd, disc, disk or δίσκος, in any letter case; 0 when none.
int discNumberNamed(const QString &folder, const QString &title);

} // namespace quenlet::family
