#pragma once

// The librarian's filing steps behind Library: the shelf names, the albums by two artists, the
// mixtapes' genres, the lone genres and the years need the album database or the librarian's
// helpers, which sit above the library store. The Library members that run them are thin
// forwarders to the object start-up installs; without one they do nothing.

#include <QStringList>

class Library;
class QSqlDatabase;

namespace quenlet {

namespace mb {
class Matcher;
}

class ShelvingWork
{
public:
    virtual ~ShelvingWork() = default;

    // dirs empty: a whole pass over the library.
    virtual void stepShelf(Library &library, const QSqlDatabase &db, const QStringList &dirs) = 0;
    // Brings album_artist up to date; false when it could not be written. *changed when rewritten,
    // *count the records that stand under two artists.
    virtual bool rebuildAlbumArtists(const QSqlDatabase &db, bool *changed, int *count) = 0;
    virtual void stepMixtapeVotes(Library &library, const QSqlDatabase &db, mb::Matcher &matcher) = 0;
    virtual void stepLoneGenres(Library &library, const QSqlDatabase &db, mb::Matcher *matcher) = 0;
    virtual void stepYears(Library &library, const QSqlDatabase &db, mb::Matcher &matcher,
                           const QStringList &dirs) = 0;
};

} // namespace quenlet
