// The people of a record: which artist a set of releases belongs to, photographs and their credit,
// life dates and birth years, and the first year of an artist's albums.

#include "albumdb/identify/people.h"

#include "albumdb/identify/stamps.h"
#include "albumdb/matcher/lookups.h"
#include "albumdb/matcher/matcher.h"
#include "albumdb/matcher/matcher_p.h"

#include <QHash>
#include <QSqlQuery>
#include <QVariant>

namespace quenlet::mb {

// The first four characters are read as the year: "1965-03-02" gives 1965, while "" or "abc" give
// 0.
int yearOf(const QString &date)
{
    bool ok = false;
    const int year = date.left(4).toInt(&ok);
    return ok ? year : 0;
}

namespace {

// The first row of a photograph statement; a row without a licence is no photograph.
Photo readPhoto(QSqlQuery &q)
{
    if (!q.exec() || !q.next())
        return {};
    Photo p{q.value(0).toString(), q.value(1).toString(), q.value(2).toString()};
    return p.licence.isEmpty() ? Photo{} : p;
}

} // namespace

QByteArray Matcher::releaseArtistGid(const QStringList &mbids)
{
    if (!m_d->open || mbids.isEmpty())
        return {};
    // Each MBID votes for its release's artist gid, and the gid with the most votes wins.
    QHash<QByteArray, int> votes;
    {
        QSqlQuery q(m_d->database());
        if (!prepareOrWarn(q, QStringLiteral("select artist_gid from release where gid = ?"), "a release's artist id"))
            return {};
        for (const QString &mbid : mbids) {
            q.addBindValue(blobFromUuid(mbid));
            if (q.exec() && q.next()) {
                const QByteArray gid = q.value(0).toByteArray();
                if (!gid.isEmpty())
                    ++votes[gid];
            }
            // finish releases the result so the same prepared statement can be bound again for the
            // next MBID.
            q.finish();
        }
    }
    int most = 0;
    for (const int n : std::as_const(votes))
        most = std::max(most, n);
    QList<QByteArray> top;
    for (auto it = votes.cbegin(); it != votes.cend(); ++it)
        if (it.value() == most)
            top << it.key();
    if (top.size() == 1)
        return top.first();
    // A tie: the only one of them with a photograph to show, else nobody.
    QByteArray picked;
    for (const QByteArray &gid : std::as_const(top)) {
        if (artistPhotoByGid(gid).licence.isEmpty())
            continue;
        if (!picked.isEmpty())
            return {};
        picked = gid;
    }
    return picked;
}

Photo Matcher::photoCredit(const QString &file)
{
    if (!m_d->open || file.isEmpty())
        return {};
    QSqlQuery q(m_d->database());
    if (!prepareOrWarn(q, QStringLiteral("select p.file, p.author, p.licence from photo p where p.file = ? limit 1"),
                       "a photograph's credit"))
        return {};
    q.addBindValue(file);
    return readPhoto(q);
}

Photo Matcher::artistPhotoByGid(const QByteArray &gid)
{
    if (!m_d->open || gid.isEmpty())
        return {};
    QSqlQuery q(m_d->database());
    if (!prepareOrWarn(q,
                       QStringLiteral("select p.file, p.author, p.licence from artist a join photo p on p.artist = "
                                      "a.id where a.gid = ? limit 1"),
                       "an artist's photograph"))
        return {};
    q.addBindValue(gid);
    return readPhoto(q);
}

Photo Matcher::artistPhotoByName(const QString &name)
{
    if (!m_d->open || name.isEmpty())
        return {};
    static const QString byVariant = QStringLiteral(
        "select p.file, p.author, p.licence from artist_name n join photo p on p.artist = n.artist where n.name = ? "
        "collate nocase group by n.artist limit 2");
    static const QString byName = QStringLiteral(
        "select p.file, p.author, p.licence from artist a join photo p on p.artist = a.id where a.name = ? "
        "collate nocase group by a.id limit 2");
    QSqlQuery q(m_d->database());
    // The variant-name statement is tried first; if it cannot be prepared, the artist table's own
    // name is used, and only that second failure is warned about.
    if (!q.prepare(byVariant) && !prepareOrWarn(q, byName, "artists by name"))
        return {};
    q.addBindValue(name);
    if (!q.exec() || !q.next())
        return {};
    Photo p{q.value(0).toString(), q.value(1).toString(), q.value(2).toString()};
    // Two artists with photographs carry the name: which one is meant cannot be told.
    if (q.next() || p.licence.isEmpty())
        return {};
    return p;
}

LifeDates Matcher::lifeDatesByName(const QString &name)
{
    if (!m_d->open || name.isEmpty())
        return {};
    QSqlQuery q(m_d->database());
    // Only artists with a begin date are considered, and an open end date comes back as empty
    // text.
    if (!q.prepare(QStringLiteral("select a.life_begin, coalesce(a.life_end,'') from artist_name n join artist a on "
                                  "a.id = n.artist where n.name = ? collate nocase and a.life_begin is not null "
                                  "group by a.id limit 2")))
        return {};
    q.addBindValue(name);
    if (!q.exec() || !q.next())
        return {};
    LifeDates dates{q.value(0).toString(), q.value(1).toString()};
    // The limit of 2 lets a second artist with the name show up, and then the name is ambiguous
    // and no dates are returned.
    if (q.next())
        return {};
    return dates;
}

int Matcher::bornYear(const QString &name)
{
    // 0 when the name is unknown or ambiguous, or when the begin date does not start with a year.
    return yearOf(lifeDatesByName(name).begin);
}

QList<ArtistBirth> Matcher::releaseArtistBirths(const QString &mbid)
{
    if (!m_d->open || mbid.isEmpty())
        return {};
    constexpr int most = 24;
    QList<ArtistBirth> births;
    QSqlQuery q(m_d->database());
    // Joins the release's artist text to artists by name, kept only when the artist's gid is the
    // release's, together with artists linked to the release. The union drops identical rows, so
    // an artist found both ways with the same begin date appears once.
    if (!q.prepare(QStringLiteral(
            "select n.artist, a.life_begin from release r join artist_name n on n.name = r.artist collate nocase "
            "join artist a on a.id = n.artist where r.gid = ? and a.gid = r.artist_gid union select x.artist, "
            "a.life_begin from release r join rel_artist x on x.release = r.id join artist a on a.id = x.artist "
            "where r.gid = ?")))
        return {};
    const QByteArray blob = blobFromUuid(mbid);
    q.addBindValue(blob);
    q.addBindValue(blob);
    if (!q.exec())
        return {};
    // At most 24 artists are kept; a missing begin date gives born 0.
    while (births.size() < most && q.next()) {
        ArtistBirth b;
        b.artist = q.value(0).toLongLong();
        b.born = yearOf(q.value(1).toString());
        births << b;
    }
    q.finish();
    if (births.isEmpty())
        return births;
    QSqlQuery n(m_d->database());
    if (!n.prepare(QStringLiteral("select name from artist_name where artist = ?")))
        return births;
    // Name variants are read with a second statement, one execution per artist, finished each time
    // so it can be bound again.
    for (ArtistBirth &b : births) {
        n.addBindValue(b.artist);
        if (n.exec())
            while (n.next())
                b.names << n.value(0).toString();
        n.finish();
    }
    return births;
}

int Matcher::artistFirstYear(const QString &name)
{
    if (!m_d->open || name.isEmpty())
        return 0;
    {
        QSqlQuery q(m_d->database());
        // Counts the artists that carry exactly this name, first those with credits, then all of
        // them.
        if (!prepareOrWarn(q,
                           QStringLiteral("select (select count(*) from artist a where a.name = :n          and "
                                          "exists(select 1 from credit c where c.artist = a.id)),       (select "
                                          "count(*) from artist a where a.name = :n)"),
                           "an artist's names"))
            return 0;
        q.bindValue(QStringLiteral(":n"), name);
        if (!q.exec() || !q.next())
            return 0;
        const int credited = q.value(0).toInt();
        const int all = q.value(1).toInt();
        // One artist of that name, or the name is ambiguous and no year is given.
        if (!(credited == 1 || (credited == 0 && all == 1)))
            return 0;
    }
    QSqlQuery q(m_d->database());
    // Takes the earliest four-character year over the albums of releases whose artist text is the
    // name, ignoring dates that sort below "1000"; no row or a null minimum gives 0.
    if (!prepareOrWarn(q,
                       QStringLiteral("select min(substr(al.first_date,1,4)) from release r join album al on al.id = "
                                      "r.album where r.artist = ? and al.first_date >= '1000'"),
                       "an album's first year"))
        return 0;
    q.addBindValue(name);
    if (!q.exec() || !q.next())
        return 0;
    return q.value(0).toString().toInt();
}

} // namespace quenlet::mb
