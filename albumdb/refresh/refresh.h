#pragma once

// Refresh of identified albums after a new album database: every album the library identified for
// sure is asked about again, page by page, and what the library derived from the old database is
// marked or rewritten (genres to derive again, credited people, a sleeve to look for again). Also the
// genre tags of a release and the day of an album database, which the caller shows with it.

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class QSqlDatabase;

namespace quenlet::mb {

class Matcher;
struct ReleaseGenre;

// Added to by refreshIdentified, never reset there; the caller zeroes and logs them.
struct RefreshCounts
{
    int compared = 0; // page rows compared
    int shelves = 0;  // albums whose genres are to be derived anew
    int credits = 0;  // albums whose people were rewritten
    int sleeves = 0;  // albums whose sleeve is to be looked for again
    int unknown = 0;  // albums whose MBID the database does not know
};

enum RefreshResult {
    RefreshDone = 0,    // every page compared
    RefreshStopped = 1, // keepGoing answered no
    RefreshPaused = 2,  // the library or the album database failed; the caller keeps the old stamp
};

// Asked before each album with the number of identified albums; false stops the pass. Must be set.
using RefreshKeepGoing = std::function<bool(int)>;
// (done, total): 0 and the total before the first page, then compared rows after each page. Must be set.
using RefreshProgress = std::function<void(int, int)>;

// Runs on the caller's thread with its library connection and open matcher. otherEpoch marks every
// album with genres or people in the database without comparing. Each page of pageSize rows (below 1
// counts as 1) is written in one BEGIN IMMEDIATE transaction; a stop or pause drops the current page
// and keeps the committed ones. counts may be null. Answers a RefreshResult.
int refreshIdentified(const QSqlDatabase &db, Matcher &matcher, bool otherEpoch, const RefreshKeepGoing &keepGoing,
                      const RefreshProgress &progress, RefreshCounts *counts, int pageSize);

// The library's genre tags of a release's genres: tags in order of first sight, each with the summed
// shares of the genres that gave it and the name of the first of them.
struct GenreTags
{
    QStringList tags;
    QHash<QString, int> shares;
    QHash<QString, QString> raws;
};
GenreTags genreTagSet(const QList<ReleaseGenre> &genres);

// The album database's day ("3 March 2025") from the "distill=yyyyMMdd" part of its stamp; empty when
// the stamp has none or it is not a date.
QString distillDay(const QString &stamp);

} // namespace quenlet::mb
