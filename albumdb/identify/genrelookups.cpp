/*
 * Matcher queries over the open album database for genre names, a release's genres, the artist's
 * other albums' genres, the album type and the artist. The has… checks report whether an optional
 * column or table exists. Each query returns an empty or false answer when the database is not
 * open or the release id is empty. Release ids are bound as UUID blobs against release.gid.
 */
#include "albumdb/identify/genrelookups.h"

#include "albumdb/identify/stamps.h"
#include "albumdb/matcher/lookups.h"
#include "albumdb/matcher/matcher.h"
#include "albumdb/matcher/matcher_p.h"

#include <QSqlQuery>

namespace quenlet::mb {

namespace {

// A statement run directly: a failure is silent and reads as "no".
bool anyRow(const QSqlDatabase &db, const QString &sql)
{
    QSqlQuery q(db);
    // Gives true only when the statement runs and returns at least one row.
    return q.exec(sql) && q.next();
}

} // namespace

QStringList Matcher::genreNames()
{
    QStringList names;
    if (!m_d->open)
        return names;
    QSqlQuery q(m_d->database());
    q.setForwardOnly(true);
    // Names come in the table's own order, since the statement has no order by.
    if (q.exec(QStringLiteral("select name from genre")))
        while (q.next())
            names.append(q.value(0).toString());
    return names;
}

QList<ReleaseGenre> Matcher::releaseGenres(const QString &mbid)
{
    QList<ReleaseGenre> genres;
    if (!m_d->open || mbid.isEmpty())
        return genres;
    QSqlQuery q(m_d->database());
    q.setForwardOnly(true);
    // A failed prepare returns no genres. Rows are ordered by share descending, with ties broken
    // by name.
    if (!prepareOrWarn(q,
                       QStringLiteral("select g.name, ag.share from release r join album_genre ag on ag.album = "
                                      "r.album join genre g on g.id = ag.genre where r.gid = ? order by ag.share "
                                      "desc, g.name"),
                       "a release's genres"))
        return genres;
    q.addBindValue(blobFromUuid(mbid));
    if (q.exec())
        while (q.next())
            genres.append({q.value(0).toString(), q.value(1).toInt()});
    return genres;
}

QList<ArtistAlbumGenre> Matcher::artistOtherGenres(const QString &mbid)
{
    QList<ArtistAlbumGenre> genres;
    if (!m_d->open || mbid.isEmpty())
        return genres;
    QSqlQuery q(m_d->database());
    q.setForwardOnly(true);
    // Rows come from other albums credited to the same artist string. The release's own album and
    // releases with an empty artist are excluded, and at most 20000 rows are read.
    prepareOrWarn(q,
                  QStringLiteral("select r2.album, g.name, ag.share from release r1 join release r2 on r2.artist = "
                                 "r1.artist and r2.album <> r1.album join album_genre ag on ag.album = r2.album join "
                                 "genre g on g.id = ag.genre where r1.gid = ? and r1.artist <> '' limit 20000"),
                  "an artist's other genres");
    q.addBindValue(blobFromUuid(mbid));
    if (q.exec())
        while (q.next())
            genres.append({q.value(0).toLongLong(), q.value(1).toString(), q.value(2).toInt()});
    return genres;
}

bool Matcher::isSoundtrack(const QString &mbid)
{
    if (!m_d->open || mbid.isEmpty())
        return false;
    QSqlQuery q(m_d->database());
    q.setForwardOnly(true);
    if (!prepareOrWarn(q,
                       QStringLiteral("select a.stypes from release r join album a on a.id = r.album where r.gid = ?"),
                       "a release's album type"))
        return false;
    q.addBindValue(blobFromUuid(mbid));
    // True when the bit with value 2 of the album's stypes is set. A missing release or a failed
    // query gives false.
    return q.exec() && q.next() && (q.value(0).toLongLong() & 2) != 0;
}

QString Matcher::releaseArtist(const QString &mbid)
{
    if (!m_d->open || mbid.isEmpty())
        return {};
    QSqlQuery q(m_d->database());
    q.setForwardOnly(true);
    prepareOrWarn(q, QStringLiteral("select artist from release where gid = ?"), "a release's artist");
    q.addBindValue(blobFromUuid(mbid));
    // The artist string of the first matching row is returned, or an empty string when none
    // matches.
    if (q.exec() && q.next())
        return q.value(0).toString();
    return {};
}

bool Matcher::hasAlbumTypes() const
{
    if (!m_d->open)
        return false;
    QSqlQuery q(m_d->database());
    // Column 1 of each table_info row is the column name. Without stypes, the isSoundtrack query
    // cannot run.
    if (!q.exec(QStringLiteral("pragma table_info(album)")))
        return false;
    while (q.next())
        if (q.value(1).toString() == QLatin1String("stypes"))
            return true;
    return false;
}

bool Matcher::hasAlbumGenres() const
{
    // The album_genre table is looked up in sqlite_master, because releaseGenres and
    // artistOtherGenres join it.
    return m_d->open
           && anyRow(m_d->database(),
                     QStringLiteral("select 1 from sqlite_master where type='table' and name='album_genre'"));
}

bool Matcher::hasPhotos() const
{
    // The photo table is checked the same way, and any failure reads as absent.
    return m_d->open
           && anyRow(m_d->database(), QStringLiteral("select 1 from sqlite_master where type='table' and name='photo'"));
}

} // namespace quenlet::mb
