#pragma once

// What the people queries and the request worker need of the album database, which sits above the
// library store: start-up installs it (quenlet::librarian::installPeople). Without one the credits
// and related artists answer empty, and the library's artists are not counted.

#include <QHash>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <memory>

class Library;
class QSqlDatabase;
class QSqlQuery;

namespace quenlet {

namespace mb {
class Matcher;
}

class PeopleWork
{
public:
    virtual ~PeopleWork() = default;

    // The album database's name fold. Any thread.
    virtual QString foldName(const QString &name) const = 0;
    // A matcher of the calling thread's own on the album database in use; null when the file is
    // missing or refused. Destroy it on the same thread.
    virtual std::shared_ptr<mb::Matcher> openMatcher() = 0;
    // The bands and members of a name that have records here (caller's connection and matcher).
    virtual QVariantMap relatedArtists(const QString &name, const QSqlDatabase &db, mb::Matcher &matcher) = 0;
    // The credit entries of an identified record (caller's connection and matcher).
    virtual QVariantList creditList(Library &library, const QString &dir, const QSqlDatabase &db,
                                    mb::Matcher &matcher, const QHash<QString, int> &artists) = 0;
};

// The five values of the person's records query, in order: the key, the key, the MBID, the key, the
// MBID (the key is empty for a special-purpose name).
void bindArtistKey(QSqlQuery &query, const QString &personGid, const QString &personName);
// The name credits several artists (";", "&", " feat" and the other separators, any case).
bool looksLikeSeveralArtists(const QString &name);
// The library's display names of those of the artists (each its names, primary first) that have
// records here under a key other than askedKey; countQuery is the prepared largest-name-and-count
// query by artist key.
QStringList relatedInLibrary(const QString &askedKey, QSqlQuery &countQuery, const QList<QStringList> &artists);

} // namespace quenlet
