#pragma once

// The librarian's steps as the organising pass runs them, each on the pass's thread with its own
// connection and matcher.

#include "library/librarianwork.h"
#include "text/organisetext.h"

#include <QElapsedTimer>
#include <QString>

#include <functional>

class Library;
class QSqlDatabase;

namespace quenlet::mb {
class Matcher;
}

namespace quenlet::librarian {

// Steps are timed with quenlet::timedStep (text/organisetext.h).
using quenlet::timedStep;

// Repeats the step while it answers 1 and the librarian is not stopped, yielding once before each
// call while music plays. Answers the last answer; 1 when the stop came first.
int batchLoop(Library &library, const std::function<int()> &step);

// The whole pass (pass.cpp).
PassEnd runOrganisePass(Library &library, const QString &albumDbPath);

// The refresh line the window shows: counts with English group separators, after the album
// database's day when it has one.
QString refreshLine(const QString &dayText, int done, int total);
// After a new album database (refresh.cpp): true when every identified record was compared.
bool refreshFromNewDatabase(Library &library, const QSqlDatabase &db, mb::Matcher &matcher, bool idsChanged);
// Tests: told on the refresh's thread each time it yields, with the records asked about before.
void watchRefreshYieldsForTest(std::function<void(int asked)> watch);

// People links (people.cpp).
void stepLink(Library &library, const QSqlDatabase &db, mb::Matcher &matcher);
int runIndexPeople(Library &library);
// Tests: told on the index's thread after each saved batch, with the records looked up so far.
void watchIndexBatchesForTest(std::function<void(int looked)> watch);
// The MBIDs of the people a record links to: credits with an artist MBID, "[unknown]" left out.
QStringList peopleOf(mb::Matcher &matcher, const QString &mbid);

// Birth years (births.cpp): 0 done, 1 more, 2 unable.
int stepArtistBorn(Library &library, const QSqlDatabase &db, mb::Matcher &matcher, int batch);

} // namespace quenlet::librarian
