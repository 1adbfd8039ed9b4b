#pragma once

// The two works steps of the organising pass and what they share: a record's tracks tied to
// compositions become its track works, its album works and the composer spellings the library uses.
// The compositions step reads the identified release's compositions (worksteps.cpp); the guessed
// works step reads the names of unplaced folders (guessworks.cpp); both group through worksgroup.cpp.

#include "library/library.h"
#include "library/worksitem.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <functional>

class QSqlDatabase;

namespace quenlet {

namespace mb {
class Matcher;
struct Composition;
} // namespace mb

// Composition types that make a work classical by themselves.
inline const QSet<int> classicalWorkTypes{5, 6, 8, 9, 10, 11, 12, 14, 15, 16, 17, 18, 19, 21, 22, 23, 24, 26, 28, 29};

// Fills canon, grp and composer of each track whose composition is in `compositions`, drops the
// others, and appends one album work per group (works is expected empty). related: the artist ids
// tied to the record's release, null for unplaced records. Pure.
void groupTrackWorks(const QHash<qint64, mb::Composition> &compositions, const QSet<qint64> *related,
                     const QString &albumArtistKey, QList<TrackWork> &tracks, QList<AlbumWork> &works);

// One unplaced record's works guessed from its folder, file and track names into item.tracks and
// item.works; answers the source: "file", "folder" or empty (no works).
QString guessWorks(mb::Matcher &matcher, const QSqlDatabase &db, WorksItem &item, const QString &tracklist,
                   const QString &genre, const QString &artist, const QString &title, const QString &dir,
                   const QString &albumArtistKey);

namespace librarian {

// Rewrites each composer name the library does not know to the variant its own albums use most
// (never one in the script of the database's name). Reads only.
void countComposerAlbums(QHash<qint64, mb::Composition> &compositions, const QSqlDatabase &db,
                         mb::Matcher &matcher);

// One batch of identified records whose works wait: Done when none is left, More when more wait (or
// a stop came first), Failed when nothing could be stored. progress, when given, is called once per
// record handled. The pass's thread, connection and matcher.
Library::WorkIds stepCompositions(Library &library, const QSqlDatabase &db, mb::Matcher &matcher, int batch,
                                  const std::function<void()> &progress);

// The compositions step's progress callback: counts the records handled and, while the count is
// at most total, reports it when 250 ms or more have passed since the last report.
std::function<void()> worksProgress(int total, const std::function<void(int done)> &report);

// One batch of unplaced records not yet guessed against this album database.
Library::WorkIds stepGuessWorks(Library &library, const QSqlDatabase &db, mb::Matcher &matcher, int batch);

} // namespace librarian
} // namespace quenlet
