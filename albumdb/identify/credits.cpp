// Who is credited on a release (Matcher::creditsByMbid, Matcher::releaseCredits).

#include "albumdb/foldsim.h"
#include "albumdb/identify/names.h"
#include "albumdb/identify/stamps.h"
#include "albumdb/matcher/lookups.h"
#include "albumdb/matcher/matcher.h"
#include "albumdb/matcher/matcher_p.h"
#include "albumdb/people/people.h"
#include "text/artistwords.h"

#include <QRegularExpression>
#include <QSet>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>

namespace quenlet::mb {

namespace {

// "instrument (piano)" → "piano"; the first of several roles.
QString cleanRole(const QString &roles)
{
    QString role = roles.section(u',', 0, 0).trimmed();
    const qsizetype open = role.indexOf(u'(');
    if (open >= 0) {
        role = role.mid(open + 1);
        while (role.endsWith(u')'))
            role.chop(1);
        const qsizetype again = role.indexOf(u'(');
        if (again > 0)
            role = role.left(again);
        role = role.trimmed();
    }
    return role;
}

int albumsOf(const QHash<QString, int> *libraryAlbums, const QString &name)
{
    return libraryAlbums ? libraryAlbums->value(foldName(name)) : 0;
}

struct PhotoText
{
    QString file;
    QString author;
    QString licence;
};

// The texts of the artist's first photograph (byRow prepared on its row id), empty when it has none.
PhotoText photoOf(QSqlQuery &byRow, const PhotoRows &rows, qint64 artist)
{
    const qint64 row = rows.rowOf(artist);
    if (row <= 0)
        return {};
    byRow.bindValue(0, row);
    PhotoText p;
    if (byRow.exec() && byRow.next())
        p = PhotoText{byRow.value(0).toString(), byRow.value(1).toString(), byRow.value(2).toString()};
    byRow.finish();
    return p;
}

// One artist row whose MBID equals gid, by the prepared statement bound to the other values first.
bool artistBy(QSqlQuery &q, const QVariantList &values, const QVariant &gid, qint64 *id, QString *name)
{
    int at = 0;
    for (const QVariant &v : values)
        q.bindValue(at++, v);
    q.bindValue(at, gid);
    const bool found = q.exec() && q.next();
    if (found) {
        *id = q.value(0).toLongLong();
        *name = q.value(1).toString();
    }
    q.finish();
    return found;
}

// The artist whose MBID is the release's credited artist. The artist table has no index on its MBID,
// so the indexed places where that artist is nearly always found come first: the credited text as a
// name or a name variant, each name of a joined text ("A; B", "A feat. B"), the release's related
// artists. Only an artist found nowhere else costs the scan of the artist table.
bool findArtistByGid(const QSqlDatabase &db, qint64 releaseId, const QVariant &gid, const QString &text, qint64 *id,
                     QString *name)
{
    QSqlQuery byName(db);
    QSqlQuery byVariant(db);
    // Prepared quietly: an older file without the names table still reaches the scan below.
    const bool names = byName.prepare(QStringLiteral("select id, name from artist where name = ? and gid = ? limit 1"));
    const bool variants = byVariant.prepare(
        QStringLiteral("select a.id, a.name from artist_name n join artist a on a.id = n.artist where n.name = ? and "
                       "a.gid = ? limit 1"));
    QStringList tried;
    const auto tryName = [&](const QString &candidate) {
        if (candidate.isEmpty() || tried.contains(candidate))
            return false;
        tried << candidate;
        return (names && artistBy(byName, {candidate}, gid, id, name))
               || (variants && artistBy(byVariant, {candidate}, gid, id, name));
    };
    if (tryName(text))
        return true;
    for (const QString &part : text.split(artistSeparatorPattern(), Qt::SkipEmptyParts))
        if (tryName(part.trimmed()))
            return true;
    QSqlQuery related(db);
    if (related.prepare(QStringLiteral("select a.id, a.name from rel_artist x join artist a on a.id = x.artist where "
                                       "x.release = ? and a.gid = ? limit 1"))
        && artistBy(related, {releaseId}, gid, id, name))
        return true;
    QSqlQuery scan(db);
    return prepareOrWarn(scan, QStringLiteral("select id, name from artist where gid = ? limit 1"),
                         "the credited artist of a release")
           && artistBy(scan, {}, gid, id, name);
}

} // namespace

QList<Credit> Matcher::creditsByMbid(const QString &mbid, const QHash<QString, int> *libraryAlbums)
{
    if (!m_d->open || mbid.isEmpty())
        return {};
    QSqlQuery q(m_d->database());
    if (!prepareOrWarn(q, QStringLiteral("select id from release where gid = ?"), "a release id by MBID"))
        return {};
    q.addBindValue(blobFromUuid(mbid));
    if (!q.exec() || !q.next())
        return {};
    const qint64 id = q.value(0).toLongLong();
    q.finish();
    return releaseCredits(id, libraryAlbums);
}

QList<Credit> Matcher::releaseCredits(qint64 releaseId, const QHash<QString, int> *libraryAlbums)
{
    if (!m_d->open || releaseId <= 0)
        return {};
    QSqlDatabase db = m_d->database();
    // The photographs come from the kept rows rather than a join: the photo table has no index on its
    // artist, and the join read the whole table once for every credited person.
    const std::shared_ptr<const PhotoRows> photos = photoRowsOf(db, m_d->path, "an album's credits");
    if (!photos)
        return {};
    QSqlQuery photo(db);
    const bool canReadPhotos =
        prepareOrWarn(photo, QStringLiteral("select file, author, licence from photo where rowid = ?"),
                      "an album's credits");
    const auto fillPhoto = [&](Credit &c, qint64 artist) {
        if (!canReadPhotos)
            return;
        const PhotoText p = photoOf(photo, *photos, artist);
        c.photoFile = p.file;
        c.photoAuthor = p.author;
        c.photoLicence = p.licence;
    };
    QList<Credit> credits;
    QSet<QString> listed;
    {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        if (!prepareOrWarn(q,
                           QStringLiteral("select a.id, a.gid, a.name, group_concat(distinct ro.name) from credit c "
                                          "join artist a on a.id = c.artist join role ro on ro.id = c.role where "
                                          "c.release = ? group by a.id"),
                           "an album's credits"))
            return {};
        q.addBindValue(releaseId);
        if (!q.exec())
            return {};
        while (q.next()) {
            Credit c;
            c.gid = uuidFromBlob(q.value(1).toByteArray());
            c.name = q.value(2).toString();
            if (names::isSpecialPurposeArtist(c.name))
                continue;
            c.role = cleanRole(q.value(3).toString());
            fillPhoto(c, q.value(0).toLongLong());
            c.libraryAlbums = albumsOf(libraryAlbums, c.name);
            listed.insert(c.gid);
            credits << c;
        }
    }
    {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        if (prepareOrWarn(q, QStringLiteral("select artist_gid, artist from release where id = ?"),
                          "the credited artist of a release")) {
            q.addBindValue(releaseId);
            if (q.exec() && q.next() && !q.value(0).isNull()) {
                const QVariant gid = q.value(0);
                const QString text = q.value(1).toString();
                q.finish();
                // Already listed (or a special-purpose name left out on purpose): nothing to add.
                if (!listed.contains(uuidFromBlob(gid.toByteArray()))) {
                    qint64 artist = 0;
                    Credit c;
                    if (findArtistByGid(db, releaseId, gid, text, &artist, &c.name)) {
                        c.gid = uuidFromBlob(gid.toByteArray());
                        if (!c.name.isEmpty() && !listed.contains(c.gid) && !names::isSpecialPurposeArtist(c.name)) {
                            c.role = text.contains(u';') ? QStringLiteral("composer") : QString();
                            fillPhoto(c, artist);
                            c.libraryAlbums = albumsOf(libraryAlbums, c.name);
                            credits << c;
                        }
                    }
                }
            }
        }
    }
    std::sort(credits.begin(), credits.end(), preferredBefore);
    return credits;
}

} // namespace quenlet::mb
