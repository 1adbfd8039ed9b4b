// The years step: every identified record gets the year its music first came out, from the album's
// first date in the album database, or from the folder's own name where that names an older year
// than a reissue the album database knows.

#include "librarian/shelving.h"

#include "albumdb/identify/match.h"
#include "albumdb/identify/stamps.h"
#include "albumdb/matcher/matcher.h"
#include "albumdb/store/currentdb.h"
#include "librarian/mbconnection.h"
#include "librarian/namehelpers.h"
#include "library/db.h"
#include "library/dbtransaction.h"
#include "library/library.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QSqlQuery>

using namespace Qt::Literals::StringLiterals;

namespace quenlet::librarian {

namespace {

// One record to settle, with the year and year source already stored; a NULL in either column
// reads as 0 or as empty through COALESCE.
struct YearRow
{
    qint64 id = 0;
    QString dir;
    QString mbid;
    int year = 0;
    QString src;
};

// What one record's look-up decided, written in the batch's transaction.
struct YearWrite
{
    qint64 id = 0;
    QString mbid;
    // True when only year_from is stamped and year and year_src are left as they are.
    bool settleOnly = false;
    int year = 0;
    QString src;
};

// Takes the first four characters as a number, so "1973-05-01" gives 1973. An empty or non-numeric
// date gives 0, which callers treat as no year.
int yearOf(const QString &date)
{
    bool ok = false;
    const int y = date.left(4).toInt(&ok);
    return ok ? y : 0;
}

} // namespace

// An empty dirs picks every pending record. Otherwise each listed folder gets its own query and
// contributes at most its first pending row. All rows are read before any look-up or write.
void stepYears(Library &library, const QSqlDatabase &db, mb::Matcher &matcher, const QStringList &dirs)
{
    const QString stamp = matcher.stamp();
    // year_from holds the release mbid, "|" and the matcher's stamp. A record is picked again
    // whenever its release or the album database changes, and IS NOT also picks a NULL year_from.
    const QString pick =
        u"SELECT a.id, a.dir, e.mbid, COALESCE(a.year,0), COALESCE(a.year_src,'') FROM albums a JOIN enrich_album e "
        "ON e.dir=a.dir WHERE e.mb_status='MB_OK' AND e.mbid IS NOT NULL AND a.year_from IS NOT (e.mbid || '|' || ?)"_s;
    QList<YearRow> rows;
    const auto read = [&rows](QSqlQuery &q, bool firstOnly) {
        while (q.next()) {
            rows.append({q.value(0).toLongLong(), q.value(1).toString(), q.value(2).toString(), q.value(3).toInt(),
                         q.value(4).toString()});
            if (firstOnly)
                break;
        }
    };
    if (dirs.isEmpty()) {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        if (db::run(q, pick, {stamp}, "stepYears: pick"))
            read(q, false);
    } else {
        for (const QString &dir : dirs) {
            QSqlQuery q(db);
            q.setForwardOnly(true);
            if (db::run(q, pick + u" AND a.dir=?"_s, {stamp, dir}, "stepYears: pick"))
                read(q, true);
        }
    }
    if (rows.isEmpty())
        return;

    QElapsedTimer clock;
    clock.start();
    int written = 0;
    int fromFolder = 0;
    {
        // A separate connection to the album database file; mbOpen decides whether records with
        // nothing to change get stamped as settled.
        MbConnection mbDb(u"quenlet_mb_years"_s, mb::currentDatabasePath());
        const bool mbOpen = mbDb.isOpen();
        // Appended to the mbid, this gives exactly the value the pick query compares year_from
        // against.
        const QString settled = u"|"_s + stamp;
        QSqlQuery firstDate(mbDb.database());
        firstDate.setForwardOnly(true);
        bool firstDateReady = false;
        if (mbOpen) {
            QSqlQuery probe(mbDb.database());
            // The LIMIT 0 probe checks that the first_date column exists without reading rows. If
            // it is missing or the prepare fails, every look-up falls back to
            // matcher.releaseByMbid.
            firstDateReady =
                probe.exec(u"SELECT first_date FROM album LIMIT 0"_s)
                && firstDate.prepare(u"SELECT a.first_date FROM release r JOIN album a ON a.id=r.album WHERE r.gid=?"_s);
        }

        // Batches of 500: each does its look-ups first, then holds the write lock only to write them.
        constexpr int batchSize = 500;
        qsizetype next = 0;
        bool stopped = false;
        while (next < rows.size() && !stopped) {
            QList<YearWrite> writes;
            for (; next < rows.size() && writes.size() < batchSize; ++next) {
                // A stop ends the gathering, but the writes gathered so far are still stored
                // before the outer loop ends.
                if (library.librarianStopped()) {
                    stopped = true;
                    break;
                }
                const YearRow &r = rows.at(next);
                int y = 0;
                if (firstDateReady) {
                    firstDate.addBindValue(mb::blobFromUuid(r.mbid));
                    if (firstDate.exec() && firstDate.next())
                        y = yearOf(firstDate.value(0).toString());
                    // Ends the active result so the same prepared query can be bound and run for
                    // the next row.
                    firstDate.finish();
                }
                if (y == 0)
                    y = yearOf(matcher.releaseByMbid(r.mbid).year);
                // Years outside 1900 to 2100 count as unknown. Such a record is only stamped, when
                // the album database is open, so it is not picked again until the release or the
                // stamp changes.
                if (y >= 1900 && y <= 2100) {
                    QString src = u"mb"_s;
                    // A nonzero answer from yearInFolderName replaces the album database's year
                    // and marks the source "folder".
                    if (const int f = yearInFolderName(r.dir, y); f != 0) {
                        y = f;
                        src = u"folder"_s;
                    }
                    // Nothing changed, so only the stamp is written. Without the album database
                    // nothing is written at all, and the record stays pending.
                    if (y == r.year && src == r.src) {
                        if (mbOpen)
                            writes.append({r.id, r.mbid, true, 0, {}});
                    } else {
                        writes.append({r.id, r.mbid, false, y, src});
                    }
                } else if (mbOpen) {
                    writes.append({r.id, r.mbid, true, 0, {}});
                }
            }
            if (writes.isEmpty())
                continue;

            // One transaction per batch. A failed begin ends the step, and the remaining rows wait
            // for the next run.
            DbTransaction tx(db, "stepYears");
            if (!tx.begin())
                break;
            QSqlQuery setYear(db), settle(db);
            setYear.prepare(u"UPDATE albums SET year=?, year_src=?, year_from=? WHERE id=?"_s);
            settle.prepare(u"UPDATE albums SET year_from=? WHERE id=?"_s);
            int batchWritten = 0;
            int batchFolder = 0;
            for (const YearWrite &w : std::as_const(writes)) {
                if (w.settleOnly) {
                    markYearSettled(mbOpen, settle, stamp, w.id, w.mbid);
                    continue;
                }
                setYear.addBindValue(w.year);
                setYear.addBindValue(w.src);
                // Without the album database, year_from is set to NULL, so the record is picked
                // again on a later run.
                setYear.addBindValue(mbOpen ? QVariant(w.mbid + settled) : QVariant(QMetaType::fromType<QString>()));
                setYear.addBindValue(w.id);
                if (db::execOrLog(setYear, "stepYears: year")) {
                    ++batchWritten;
                    if (w.src == u"folder"_s)
                        ++batchFolder;
                }
            }
            // On a failed commit, that batch's counts are not added and the step ends.
            if (!tx.commit())
                break;
            written += batchWritten;
            fromFolder += batchFolder;
        }
    }

    // The note and shelvesChanged come only when some year was actually written; batches that only
    // stamp records signal nothing.
    if (written > 0) {
        if (fromFolder == 0)
            library.noteOrganise(Library::tr("Years for %1 records from the album database · %2 ms")
                                     .arg(written)
                                     .arg(clock.elapsed()));
        else
            library.noteOrganise(Library::tr("Years for %1 records · %2 of them from the folder's own name, which knows "
                                             "the music's year where the album database knows only a reissue · %3 ms")
                                     .arg(written)
                                     .arg(fromFolder)
                                     .arg(clock.elapsed()));
        emit library.shelvesChanged();
    }
}

} // namespace quenlet::librarian
