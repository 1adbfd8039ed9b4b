/*
 * Lists the folders whose identification is uncertain ('MB_MAYBE') and pairs each folder's own tag
 * values with the release that the album database guesses for it, as one map per folder. The SQL
 * query picks the rows. The matcher turns each guessed mbid into release details.
 */
#include "librarian/uncertain.h"

#include "albumdb/identify/match.h"
#include "albumdb/matcher/matcher.h"
#include "library/db.h"
#include "library/locations/locationkeys.h"

#include <QFileInfo>
#include <QSqlQuery>
#include <QVariantMap>

using namespace Qt::Literals::StringLiterals;

namespace quenlet::librarian {

QVariantList uncertainAlbums(const QSqlDatabase &db, mb::Matcher &matcher)
{
    QVariantList list;
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // A failed query returns the same empty list as having no uncertain albums.
    if (!db::run(q,
                 u"SELECT a.dir, a.title, a.artist, a.track_count, e.mbid FROM enrich_album e JOIN albums a ON a.dir=e.dir "
                 "WHERE e.mb_status='MB_MAYBE' ORDER BY e.fetched_at, a.artist, a.title"_s,
                 {}, "uncertainAlbums"))
        return list;
    while (q.next()) {
        const QString mbid = q.value(4).toString();
        const mb::Match release = matcher.releaseRowByMbid(mbid);
        // A guess whose release has left the album database is not offered.
        if (release.mbid.isEmpty())
            continue;
        const QString dir = q.value(0).toString();
        list << QVariantMap{
            {u"dir"_s, dir},
            {u"folder"_s, QFileInfo(libint::resolveLoose(dir)).fileName()},
            {u"tagTitle"_s, q.value(1).toString()},
            {u"tagArtist"_s, q.value(2).toString()},
            {u"tagTracks"_s, q.value(3).toInt()},
            {u"mbid"_s, release.mbid},
            {u"title"_s, release.title},
            {u"artist"_s, release.artist},
            {u"date"_s, release.year},
            {u"tracks"_s, release.trackCount},
            {u"hasArt"_s, release.coverArt},
        };
    }
    return list;
}

} // namespace quenlet::librarian
