// The library's people queries: a person's records and their count, the library's artists by folded
// name, the related artists of a name, and the test that a credit names several artists.

#include "library/coveraddress.h"
#include "library/guistall.h"
#include "library/library.h"
#include "library/peoplework.h"
#include "text/artistwords.h"
#include "text/fold.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

#include <array>

namespace quenlet {

namespace {

QSqlDatabase mainDb()
{
    return QSqlDatabase::database(QString::fromLatin1(Library::mainConnectionName), false);
}

// A special-purpose artist name gives an empty key, so such a name never matches by artist and
// only the gid can find albums.
QString personKey(const QString &name)
{
    return quenlet::names::isSpecialPurposeArtist(name) ? QString() : ::artistKey(name);
}

} // namespace

// Binds the five placeholders of personAlbumsSql in order: key for ?<>'', key for a.artist_search,
// gid for p2.person, key for c.artist_search, and gid for the album_person subquery.
void bindArtistKey(QSqlQuery &query, const QString &personGid, const QString &personName)
{
    // Bound as texts, never NULL: a NULL would make every comparison unknown.
    const QString key = personKey(personName) + QLatin1String("");
    const QString gid = personGid + QLatin1String("");
    query.addBindValue(key);
    query.addBindValue(key);
    query.addBindValue(gid);
    query.addBindValue(key);
    query.addBindValue(gid);
}

// A case-insensitive substring test. Example: "Simon & Garfunkel" holds "&" and passes; "Miles
// Davis Quintet" holds none and fails; " feat" also matches " featuring".
bool looksLikeSeveralArtists(const QString &name)
{
    static const std::array<QString, 18> separators = {
        QStringLiteral(";"),       QStringLiteral("&"),     QStringLiteral("/"),       QStringLiteral(","),
        QStringLiteral("="),       QStringLiteral("\u00b7"), QStringLiteral("\u30fb"), QStringLiteral("|"),
        QStringLiteral(": "),      QStringLiteral(" + "),   QStringLiteral(" - "),     QStringLiteral(" \u2013 "),
        QStringLiteral(" \u2014 "), QStringLiteral(" feat"), QStringLiteral(" ft."),    QStringLiteral(" with "),
        QStringLiteral(" and "),   QStringLiteral(" vs")};
    for (const QString &s : separators)
        if (name.contains(s, Qt::CaseInsensitive))
            return true;
    return false;
}

// For each group of candidate names it keeps the name with the most albums, counted by countQuery
// bound with that name's key. Keys that are empty, equal to the asked key or already kept are
// skipped, and a group whose counts are all zero adds nothing.
QStringList relatedInLibrary(const QString &askedKey, QSqlQuery &countQuery, const QList<QStringList> &artists)
{
    QStringList out;
    QSet<QString> used;
    for (const QStringList &names : artists) {
        QString keptKey;
        QString keptName;
        qint64 keptCount = 0;
        for (const QString &name : names) {
            const QString key = ::artistKey(name);
            if (key.isEmpty() || key == askedKey || used.contains(key))
                continue;
            // countQuery takes exactly one bound value, the key, and gives back the shown name and
            // then the count.
            countQuery.addBindValue(key);
            if (!countQuery.exec() || !countQuery.next()) {
                // finish releases the result, so the prepared query can be bound and run again for
                // the next name.
                countQuery.finish();
                continue;
            }
            const QString shown = countQuery.value(0).toString();
            const qint64 count = countQuery.value(1).toLongLong();
            countQuery.finish();
            // The test is strictly greater, so with equal counts the earlier name stays. Example:
            // counts 3, 5, 5 keep the second name.
            if (count > keptCount && !shown.isEmpty()) {
                keptCount = count;
                keptKey = key;
                keptName = shown;
            }
        }
        if (!keptKey.isEmpty()) {
            used.insert(keptKey);
            out.append(keptName);
        }
    }
    return out;
}

} // namespace quenlet

using namespace quenlet;

// An album matches when it is credited to the gid. It also matches when the key is non-empty, its
// artist_search equals the key and some album with that artist_search is credited to the gid.
// selectList is pasted into the text with arg.
QString Library::personAlbumsSql(const QString &selectList)
{
    return QStringLiteral("SELECT %1 FROM albums a WHERE   (?<>'' AND a.artist_search=? AND EXISTS(     SELECT 1 FROM "
                          "album_person p2 JOIN albums c ON c.dir=p2.dir      WHERE p2.person=? AND "
                          "c.artist_search=?))   OR a.dir IN (SELECT dir FROM album_person WHERE person=?) ORDER BY "
                          "a.artist, a.title")
        .arg(selectList);
}

// Empty when the connection is closed or neither the gid nor the key is usable. Rows come sorted
// by artist and then title, with the stored cover turned into an address by coverUrl.
QVariantList Library::albumsWithPerson(const QString &personGid, const QString &personName)
{
    GuiStallTimer timer("albumsWithPerson");
    const QSqlDatabase db = mainDb();
    if (!db.isOpen() || (personGid.isEmpty() && personKey(personName).isEmpty()))
        return {};
    QSqlQuery q(db);
    // The select list is a fixed text of this program, never the caller's.
    if (!q.prepare(personAlbumsSql(QStringLiteral("a.dir, a.artist, a.title, a.cover"))))
        return {};
    bindArtistKey(q, personGid, personName);
    if (!q.exec())
        return {};
    QVariantList out;
    while (q.next())
        out.append(QVariantMap{{QStringLiteral("dir"), q.value(0).toString()},
                               {QStringLiteral("artist"), q.value(1).toString()},
                               {QStringLiteral("title"), q.value(2).toString()},
                               {QStringLiteral("cover"), art::coverUrl(q.value(3).toString())}});
    return out;
}

// Counts with the same conditions as personAlbumsSql, but leaves out the album at leaveOut and
// runs on the connection it is given. Any failure gives 0.
int Library::countPersonAlbums(const QString &personGid, const QString &leaveOut, const QString &personName,
                               const QSqlDatabase &db)
{
    const QString key = personKey(personName);
    if ((personGid.isEmpty() && key.isEmpty()) || !db.isOpen())
        return 0;
    QSqlQuery q(db);
    if (!q.prepare(QStringLiteral(
            "SELECT COUNT(*) FROM albums a WHERE a.dir<>? AND (  (?<>'' AND a.artist_search=? AND EXISTS(     SELECT "
            "1 FROM album_person p2 JOIN albums c ON c.dir=p2.dir      WHERE p2.person=? AND c.artist_search=?))   OR "
            "a.dir IN (SELECT dir FROM album_person WHERE person=?))")))
        return 0;
    // A null leaveOut is bound as '' so a.dir<>? compares with text; bound as NULL, the test would
    // be unknown for every row and nothing would be counted.
    q.addBindValue(leaveOut.isNull() ? QStringLiteral("") : leaveOut);
    bindArtistKey(q, personGid, personName);
    if (!q.exec() || !q.next())
        return 0;
    return q.value(0).toInt();
}

// The result is cached: once filled, later calls return it without a query until
// dropLibraryArtists clears it. A library with no artists leaves it empty, so the query runs again
// on each call.
QHash<QString, int> Library::libraryArtists()
{
    if (!m_libraryArtists.isEmpty() || !m_peopleWork)
        return m_libraryArtists;
    const QSqlDatabase db = mainDb();
    if (!db.isOpen())
        return m_libraryArtists;
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT artist FROM albums WHERE artist<>''")))
        return m_libraryArtists;
    // Albums whose artists fold to the same text add to one entry, so each value is a count of
    // albums for that folded name.
    while (q.next())
        ++m_libraryArtists[m_peopleWork->foldName(q.value(0).toString())];
    return m_libraryArtists;
}

void Library::dropLibraryArtists()
{
    m_libraryArtists.clear();
}

// Empty when the name, the connection, the matcher or the people work is missing.
QVariantMap Library::relatedArtists(const QString &name, const QSqlDatabase &db, quenlet::mb::Matcher *matcher)
{
    if (name.isEmpty() || !db.isOpen() || !matcher || !m_peopleWork)
        return {};
    return m_peopleWork->relatedArtists(name, db, *matcher);
}

void Library::installPeopleWork(std::unique_ptr<quenlet::PeopleWork> work)
{
    m_peopleWork = std::move(work);
}
