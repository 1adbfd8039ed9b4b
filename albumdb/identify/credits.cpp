// Who is credited on a release (Matcher::creditsByMbid, Matcher::releaseCredits).

#include "albumdb/foldsim.h"
#include "albumdb/identify/names.h"
#include "albumdb/identify/stamps.h"
#include "albumdb/matcher/lookups.h"
#include "albumdb/matcher/matcher.h"
#include "albumdb/matcher/matcher_p.h"
#include "text/artistwords.h"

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
    QList<Credit> credits;
    QSet<QString> listed;
    {
        QSqlQuery q(m_d->database());
        if (!prepareOrWarn(q,
                           QStringLiteral("select a.gid, a.name, group_concat(distinct ro.name), p.file, p.author, "
                                          "p.licence from credit c join artist a on a.id = c.artist join role ro on "
                                          "ro.id = c.role left join photo p on p.artist = a.id where c.release = ? "
                                          "group by a.id"),
                           "an album's credits"))
            return {};
        q.addBindValue(releaseId);
        if (!q.exec())
            return {};
        while (q.next()) {
            Credit c;
            c.gid = uuidFromBlob(q.value(0).toByteArray());
            c.name = q.value(1).toString();
            if (names::isSpecialPurposeArtist(c.name))
                continue;
            c.role = cleanRole(q.value(2).toString());
            c.photoFile = q.value(3).toString();
            c.photoAuthor = q.value(4).toString();
            c.photoLicence = q.value(5).toString();
            c.libraryAlbums = albumsOf(libraryAlbums, c.name);
            listed.insert(c.gid);
            credits << c;
        }
    }
    {
        QSqlQuery q(m_d->database());
        if (prepareOrWarn(q,
                          QStringLiteral("select a.gid, a.name, p.file, p.author, p.licence, r.artist from release r "
                                         "join artist a on a.gid = r.artist_gid left join photo p on p.artist = a.id "
                                         "where r.id = ?"),
                          "the credited artist of a release")) {
            q.addBindValue(releaseId);
            if (q.exec() && q.next()) {
                Credit c;
                c.gid = uuidFromBlob(q.value(0).toByteArray());
                c.name = q.value(1).toString();
                if (!c.name.isEmpty() && !listed.contains(c.gid) && !names::isSpecialPurposeArtist(c.name)) {
                    c.role = q.value(5).toString().contains(u';') ? QStringLiteral("composer") : QString();
                    c.photoFile = q.value(2).toString();
                    c.photoAuthor = q.value(3).toString();
                    c.photoLicence = q.value(4).toString();
                    c.libraryAlbums = albumsOf(libraryAlbums, c.name);
                    credits << c;
                }
            }
        }
    }
    std::sort(credits.begin(), credits.end(), preferredBefore);
    return credits;
}

} // namespace quenlet::mb
