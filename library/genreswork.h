#pragma once

// The librarian's genre steps behind Library: the genres and genre hints steps need the album
// database, which sits above the library store, and the regions step belongs with them. The Library
// members that run them are thin forwarders to the object start-up installs. Without one they do
// nothing: no rows are written and refoldGenres answers false.

#include <QStringList>

class Library;
class QSqlDatabase;

namespace quenlet {

namespace mb {
class Matcher;
}

class GenresWork
{
public:
    virtual ~GenresWork() = default;

    // The album database's genres for identified records; dirs empty: every one that waits.
    virtual void stepGenres(Library &library, const QSqlDatabase &db, mb::Matcher &matcher,
                            const QStringList &dirs) = 0;
    // Guessed genres for "Unspecified" records; matcher may be null; dirs empty: a full run.
    virtual void stepGenreHints(Library &library, const QSqlDatabase &db, mb::Matcher *matcher,
                                const QStringList &dirs) = 0;
    // Decides the open regions and files the genre rows under them.
    virtual void regroupRegions(Library &library, const QSqlDatabase &db) = 0;
    // Files genre rows under the current map and regions: true when it ran to the end.
    virtual bool refoldGenres(Library &library, const QSqlDatabase &db, bool staleOnly) = 0;
};

} // namespace quenlet
