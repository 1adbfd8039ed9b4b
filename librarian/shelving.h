#pragma once

// The librarian's filing steps (shelfstep.cpp, mixtape.cpp, lonegenres.cpp, years.cpp; the albums by
// two artists are artistcredits.cpp), each on its caller's thread with the caller's connection.

#include <QStringList>

class Library;
class QSqlDatabase;

namespace quenlet {

namespace mb {
class Matcher;
}

namespace librarian {

// dirs empty: the whole library, noting what it saw in shelf_seen.
void stepShelf(Library &library, const QSqlDatabase &db, const QStringList &dirs);
void stepMixtapeVotes(Library &library, const QSqlDatabase &db, mb::Matcher &matcher);
void stepLoneGenres(Library &library, const QSqlDatabase &db, mb::Matcher *matcher);
// dirs empty: every record whose year is not settled for its release and this album database.
void stepYears(Library &library, const QSqlDatabase &db, mb::Matcher &matcher, const QStringList &dirs);

// Gives the Library its filing work; librarian::install calls it.
void installShelving(Library &library);

} // namespace librarian
} // namespace quenlet
