/*
 * Reads one edition (release) and its relations from the album database. It covers the edition's
 * codes, labels and formats, the other editions of its album, its track list, and how well it fits
 * a folder. MBIDs are stored as blobs, so lookups go in through blobFromUuid and results come out
 * through uuidFromBlob. trackList decodes the stored titles, lengths and disc boundaries, and both
 * sameAlbumTrackList and editionFolderFit build on it. Each Matcher method here returns an empty
 * or default result when the database is closed, the input is empty or not positive, or the query
 * fails.
 */
#include "albumdb/identify/editions.h"

#include "albumdb/identify/folderevidence.h"
#include "albumdb/identify/foldernames.h"
#include "albumdb/identify/match.h"
#include "albumdb/identify/stamps.h"
#include "albumdb/matcher/lookups.h"
#include "albumdb/matcher/matcher.h"
#include "albumdb/matcher/matcher_p.h"

#include <QSqlQuery>

#include <cstdlib>

namespace quenlet::mb {

QString releaseStatusWord(int status)
{
    // Only status codes 2 to 6 have a word; any other code, 1 included, gives an empty string.
    switch (status) {
    case 2:
        return QStringLiteral("Promotion");
    case 3:
        return QStringLiteral("Bootleg");
    case 4:
        return QStringLiteral("Pseudo-Release");
    case 5:
        return QStringLiteral("Withdrawn");
    case 6:
        return QStringLiteral("Cancelled");
    default:
        return {};
    }
}

EditionFacts Matcher::editionFacts(const QString &mbid)
{
    EditionFacts facts;
    if (!m_d->open || mbid.isEmpty())
        return facts;
    const QSqlDatabase db = m_d->database();
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // Catalogue numbers are joined with char(31) so that they split back apart below. A release
    // without any gets null, which becomes an empty list.
    if (!prepareOrWarn(q,
                       QStringLiteral("select r.id, r.date, r.barcode, r.ntracks, r.album, (select "
                                      "group_concat(c.catno, char(31)) from catno c where c.release = r.id), "
                                      "r.formats, r.country, r.status, r.disamb from release r where r.gid = ? "
                                      "limit 1"),
                       "an edition by its id"))
        return facts;
    q.addBindValue(blobFromUuid(mbid));
    if (!q.exec() || !q.next())
        return facts;
    // found is set as soon as the row exists; a failure reading the labels later still leaves it
    // true.
    facts.found = true;
    const qint64 rowId = q.value(0).toLongLong();
    facts.date = q.value(1).toString();
    facts.barcode = q.value(2).toString();
    facts.trackCount = q.value(3).toInt();
    facts.albumId = q.value(4).toLongLong();
    facts.catalogueNumbers = q.value(5).toString().split(QChar(0x1F), Qt::SkipEmptyParts);
    const QString formats = q.value(6).toString();
    facts.country = q.value(7).toString();
    facts.status = q.value(8).toInt();
    facts.disambiguation = q.value(9).toString();
    q.finish();
    facts.formats = formatNames(formats);

    QSqlQuery labels(db);
    labels.setForwardOnly(true);
    // Labels come sorted by name, each with its own catalogue number from the label relation.
    if (prepareOrWarn(labels,
                      QStringLiteral("select l.name, rl.catno from rel_label rl join label l on l.id = rl.label "
                                     "where rl.release = ? order by l.name"),
                      "an edition's labels")) {
        labels.addBindValue(rowId);
        if (labels.exec())
            while (labels.next())
                facts.labels.append({labels.value(0).toString(), labels.value(1).toString()});
    }
    return facts;
}

QStringList Matcher::editionsOfAlbum(qint64 albumId)
{
    QStringList mbids;
    if (!m_d->open || albumId <= 0)
        return mbids;
    QSqlQuery q(m_d->database());
    q.setForwardOnly(true);
    if (!prepareOrWarn(q, QStringLiteral("select gid from release where album = ?"), "an album's editions"))
        return mbids;
    q.addBindValue(albumId);
    // Every edition of the album is listed, the given release included, in whatever order the
    // query returns.
    if (q.exec())
        while (q.next())
            mbids.append(uuidFromBlob(q.value(0).toByteArray()));
    return mbids;
}

QPair<QString, QString> Matcher::albumName(qint64 albumId)
{
    if (!m_d->open || albumId <= 0)
        return {};
    QSqlQuery q(m_d->database());
    q.setForwardOnly(true);
    // Title and artist come from any one edition of the album, since the query has no order.
    if (!prepareOrWarn(q, QStringLiteral("select title, artist from release where album = ? limit 1"),
                       "an album's name"))
        return {};
    q.addBindValue(albumId);
    if (!q.exec() || !q.next())
        return {};
    return {q.value(0).toString(), q.value(1).toString()};
}

qint64 Matcher::albumIdByMbid(const QString &mbid)
{
    if (!m_d->open || mbid.isEmpty())
        return 0;
    QSqlQuery q(m_d->database());
    q.setForwardOnly(true);
    if (!prepareOrWarn(q, QStringLiteral("select album from release where gid = ?"), "a release's album"))
        return 0;
    q.addBindValue(blobFromUuid(mbid));
    if (!q.exec() || !q.next())
        return 0;
    return q.value(0).toLongLong();
}

Match Matcher::releaseRowByMbid(const QString &mbid)
{
    Match match;
    if (!m_d->open || mbid.isEmpty())
        return match;
    QSqlQuery q(m_d->database());
    q.setForwardOnly(true);
    if (!prepareOrWarn(q, QStringLiteral("select id, gid, artist, title, ntracks, date, art from release where gid = ?"),
                       "a release by its MBID"))
        return match;
    q.addBindValue(blobFromUuid(mbid));
    if (!q.exec() || !q.next())
        return match;
    // Unlike the lookups by code, kind and verdict are left at their defaults here.
    match.releaseId = q.value(0).toLongLong();
    match.mbid = uuidFromBlob(q.value(1).toByteArray());
    match.artist = q.value(2).toString();
    match.title = q.value(3).toString();
    match.trackCount = q.value(4).toInt();
    match.year = q.value(5).toString().left(4);
    match.coverArt = (q.value(6).toLongLong() & 1) != 0;
    return match;
}

QString Matcher::otherEditionWithArt(const QString &mbid, int trackCount)
{
    if (!m_d->open || mbid.isEmpty())
        return {};
    QSqlQuery q(m_d->database());
    q.setForwardOnly(true);
    // Among the other editions of the same album that have cover art, picks the closest in track
    // count, then in year, then the earliest date. Missing counts and years count as 0. For
    // trackCount 12 and a 1990 edition, a 12-track edition from 2001 beats a 14-track one from
    // 1990.
    if (!prepareOrWarn(q,
                       QStringLiteral("select s.gid from release r join release s on s.album = r.album where "
                                      "r.gid = ? and r.album is not null and (s.art & 1) and s.gid <> r.gid order "
                                      "by abs(coalesce(s.ntracks,0) - ?),         "
                                      "abs(coalesce(cast(substr(s.date,1,4) as int),0) - "
                                      "coalesce(cast(substr(r.date,1,4) as int),0)),         s.date limit 1"),
                       "a release's album"))
        return {};
    q.addBindValue(blobFromUuid(mbid));
    q.addBindValue(trackCount);
    if (!q.exec() || !q.next())
        return {};
    return uuidFromBlob(q.value(0).toByteArray());
}

TrackList Matcher::trackList(const QString &mbid)
{
    TrackList list;
    if (!m_d->open || mbid.isEmpty())
        return list;
    QSqlQuery q(m_d->database());
    q.setForwardOnly(true);
    if (!prepareOrWarn(q,
                       QStringLiteral("select t.titles, t.secs, t.discs from release r join tracklist t on t.id = "
                                      "r.id where r.gid = ? limit 1"),
                       "a release's track list"))
        return list;
    q.addBindValue(blobFromUuid(mbid));
    if (!q.exec() || !q.next())
        return list;
    const QString titles = q.value(0).toString();
    // Empty titles are kept, so there is one entry per track; a release without titles has none.
    if (!q.value(0).isNull())
        list.titles = titles.split(QChar(0x1F));
    const QByteArray secs = q.value(1).toByteArray();
    const auto *b = reinterpret_cast<const uchar *>(secs.constData());
    // Each length is two little-endian bytes; an odd trailing byte is ignored.
    for (qsizetype i = 0; i + 1 < secs.size(); i += 2)
        list.lengths.append(int(b[i]) | (int(b[i + 1]) << 8));
    // Disc counts add up into running ends, so "10,12" gives discEnds 10 and 22. A piece that is
    // not a number adds 0 but still records an end.
    int end = 0;
    for (const QString &piece : q.value(2).toString().split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        const int count = piece.trimmed().toInt(&ok);
        end += ok ? count : 0;
        list.discEnds.append(end);
    }
    return list;
}

TrackList Matcher::sameAlbumTrackList(const QString &mbid, int trackCount)
{
    if (!m_d->open || mbid.isEmpty() || trackCount <= 0)
        return {};
    QString sibling;
    {
        QSqlQuery q(m_d->database());
        q.setForwardOnly(true);
        // The release itself qualifies too, because nothing excludes it. Among the matches, cover
        // art comes first, then the earliest date.
        if (!prepareOrWarn(q,
                           QStringLiteral("select s.gid from release r join release s on s.album = r.album where "
                                          "r.gid = ? and r.album is not null and s.ntracks = ? and exists(select 1 "
                                          "from tracklist tt where tt.id = s.id) order by (s.art & 1) desc, s.date "
                                          "limit 1"),
                           "an album's releases"))
            return {};
        q.addBindValue(blobFromUuid(mbid));
        q.addBindValue(trackCount);
        if (!q.exec() || !q.next())
            return {};
        sibling = uuidFromBlob(q.value(0).toByteArray());
    }
    return trackList(sibling);
}

EditionFolderFit Matcher::editionFolderFit(const QString &mbid, const QString &folder, int folderTracks,
                                           const QList<int> &lengths, int medium)
{
    EditionFolderFit fit;
    if (!m_d->open || mbid.isEmpty())
        return fit;
    int releaseTracks = 0;
    QString formats;
    {
        QSqlQuery q(m_d->database());
        q.setForwardOnly(true);
        if (!prepareOrWarn(q, QStringLiteral("select id, ntracks, formats from release where gid = ?"),
                           "how well an edition fits"))
            return fit;
        q.addBindValue(blobFromUuid(mbid));
        if (!q.exec() || !q.next())
            return fit;
        releaseTracks = q.value(1).toInt();
        formats = q.value(2).toString();
    }
    // found is set once the release row exists, even when it has no track list.
    fit.found = true;
    fit.formatFit = formatsFit(medium, formatNames(formats));
    const TrackList t = trackList(mbid);
    const int n = folderTracks;

    struct Part
    {
        int start;
        int count;
    };
    // Candidate parts are the whole release, each disc when there are two or more, and on special
    // media equal slices when the release has exactly 2 or 3 times the folder's tracks. A folder
    // of 8 tracks against a 16-track release adds the slices 0–8 and 8–16.
    QList<Part> parts{{0, releaseTracks}};
    if (t.discEnds.size() >= 2) {
        int previous = 0;
        for (int end : t.discEnds) {
            parts.append({previous, end - previous});
            previous = end;
        }
    }
    if ((medium == MediumSacd || medium == MediumDvdAudio || medium == MediumBluray) && n > 0)
        for (int k = 2; k <= 3; ++k)
            if (releaseTracks == k * n)
                for (int c = 0; c < k; ++c)
                    parts.append({c * n, n});

    // With no folder track count, the track and length differences keep their defaults.
    if (n > 0) {
        bool chosen = false;
        for (const Part &part : parts) {
            if (part.count <= 0)
                continue;
            const int d = std::abs(part.count - n);
            int l = -1;
            // Lengths are compared only when the folder has exactly one length per track of the
            // part and the release stores enough of them. l is the largest difference, or -1 when
            // any length is zero or negative.
            if (!lengths.isEmpty() && lengths.size() == part.count && t.lengths.size() >= part.start + part.count) {
                l = 0;
                for (int j = 0; j < part.count; ++j) {
                    const int ours = lengths.at(j);
                    const int theirs = t.lengths.at(part.start + j);
                    if (ours <= 0 || theirs <= 0) {
                        l = -1;
                        break;
                    }
                    l = std::max(l, std::abs(theirs - ours));
                }
            }
            // A smaller track difference wins. On a tie, a known smaller length difference wins,
            // and a known one beats an unknown. Take a folder of 10 tracks and a 22-track release
            // with discs of 10 and 12: the whole release gives 12, disc 1 gives 0 and wins, and
            // disc 2 gives 2.
            const bool better = !chosen || d < fit.trackDifference
                                || (d == fit.trackDifference && l >= 0
                                    && (fit.lengthDifference < 0 || l < fit.lengthDifference));
            if (better) {
                chosen = true;
                fit.trackDifference = d;
                fit.lengthDifference = l;
            }
        }
    }

    const QStringList names = folderTrackNames(folder);
    if (!names.isEmpty() && !t.titles.isEmpty()) {
        double share = -1;
        namesFit(folderWordSet(names), t.titles.join(QStringLiteral(" | ")), &share);
        // The share is kept only when it is clearly low (0.18 or less) or clearly high (0.55 or
        // more); anything in between leaves namesShare untouched.
        if (share >= 0 && (share <= 0.18 || share >= 0.55))
            fit.namesShare = share;
    }
    return fit;
}

} // namespace quenlet::mb
