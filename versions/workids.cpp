/*
 * Brings each identified record's work id, release artist and derivation stamp up to date, one
 * batch per call. Rows are picked with a read-only query, looked up through the matcher outside
 * any transaction, and only then written in one transaction. derived_from holds "mbid|stamp", so a
 * row written under the current MBID and a stamp whose data has not changed is skipped on later
 * passes. A return of 1 means rows may remain.
 */
#include "versions/workids.h"

#include "albumdb/identify/stamps.h"
#include "albumdb/matcher/lookups.h"
#include "albumdb/matcher/matcher.h"
#include "library/db.h"
#include "library/dbtransaction.h"

#include <QSqlQuery>
#include <QVariantList>

#include <thread>

using namespace Qt::Literals::StringLiterals;

namespace quenlet::family {

namespace {

constexpr int batchLimit = 5000;

struct Row
{
    QString folder;
    QString mbid;
    QString workId;
    QString artist;
};

} // namespace

int stepWorkIds(const QSqlDatabase &db, mb::Matcher &matcher, const QStringList &dirs,
                const std::function<bool()> &stop, const std::function<bool()> &playing)
{
    if (!matcher.isOpen())
        return 2;
    const QString stamp = matcher.stamp();
    // The SQL leaves out rows whose derived_from equals "mbid|stamp" exactly; rows derived under
    // the same MBID but another stamp still come through and are judged in the loop below.
    QString condition = u"mbid IS NOT NULL AND (derived_from IS NULL OR derived_from <> mbid || '|' || ?)"_s;
    QVariantList binds{stamp};
    if (!dirs.isEmpty()) {
        QStringList marks;
        for (const QString &dir : dirs) {
            marks.append(u"?"_s);
            binds.append(dir);
        }
        condition += u" AND dir IN (%1)"_s.arg(marks.join(u','));
    }

    QList<Row> batch;
    {
        QSqlQuery pick(db);
        pick.setForwardOnly(true);
        if (!db::run(pick, u"SELECT dir, mbid, derived_from FROM enrich_album WHERE %1"_s.arg(condition), binds,
                     "stepWorkIds: pick"))
            return 2;
        qint64 read = 0;
        // The stop and playing callbacks are polled only every 1000 rows read, skipped ones
        // included, to keep the scan cheap.
        while (batch.size() < batchLimit && pick.next()) {
            if (++read % 1000 == 0) {
                if (stop && stop())
                    return 1;
                if (playing && playing())
                    std::this_thread::yield();
            }
            const QString mbid = pick.value(1).toString();
            const QString derivedFrom = pick.value(2).toString();
            const QString prefix = mbid + u'|';
            // Same MBID under an older stamp counts as current when mb::dataChanged finds no
            // change between the two stamps, so such a row is not looked up again.
            if (derivedFrom.startsWith(prefix) && !mb::dataChanged(derivedFrom.mid(prefix.size()), stamp))
                continue;
            batch.append({pick.value(0).toString(), mbid, {}, {}});
        }
    }
    if (batch.isEmpty())
        return 0;
    // A batch that reached the limit may have left rows unread, so the step answers 1 even when it
    // finishes.
    const bool full = batch.size() >= batchLimit;

    // The lookups, outside the write lock; a stop keeps the rows looked up so far.
    bool stopped = false;
    const int failures = mb::lookupFailureCount();
    qsizetype looked = 0;
    for (Row &row : batch) {
        if (stop && stop()) {
            stopped = true;
            break;
        }
        const qint64 album = matcher.albumIdByMbid(row.mbid);
        // Example: album id 42 gives "rg:42"; an id below 1 (no album known) falls back to "mb:"
        // followed by the MBID.
        row.workId = album >= 1 ? u"rg:%1"_s.arg(album) : u"mb:"_s + row.mbid;
        row.artist = matcher.releaseArtist(row.mbid);
        // Any failure counted since the batch began drops the whole batch unwritten, so no row
        // gets the current stamp from a failed lookup.
        if (mb::lookupFailureCount() != failures) {
            qWarning().noquote() << u"[librarian] η βάση της MusicBrainz δεν απάντησε — σταματώ τα έργα εδώ χωρίς να "
                                    u"τα σημαδέψω ως δοκιμασμένα"_s;
            return 2;
        }
        ++looked;
    }
    // Rows not reached before a stop keep their old derived_from, so a later pick finds them
    // again.
    batch.resize(looked);
    // A stop before the first lookup leaves nothing to write, yet still answers 1.
    if (batch.isEmpty())
        return 1;

    DbTransaction transaction(db, "stepWorkIds");
    if (!transaction.begin())
        return 2;
    QSqlQuery up(db);
    const QString sql = u"UPDATE enrich_album SET work_id=?, mb_artist=?, derived_from=? WHERE dir=? AND mbid=?"_s;
    for (const Row &row : std::as_const(batch)) {
        // A null artist is written as empty text rather than NULL.
        const QString artist = row.artist.isNull() ? u""_s : row.artist;
        // Matching mbid as well as dir leaves alone a row whose MBID changed after it was picked.
        const QVariantList values{row.workId, artist, QString(row.mbid + u'|' + stamp), row.folder, row.mbid};
        if (!db::run(up, sql, values, "stepWorkIds: up")) {
            up.finish();
            transaction.rollback();
            return 2;
        }
    }
    up.finish();
    if (!transaction.commit())
        return 2;
    qInfo().noquote() << u"[librarian] έργα και ονόματα: %1 δίσκοι"_s.arg(batch.size());
    return stopped || full ? 1 : 0;
}

} // namespace quenlet::family
