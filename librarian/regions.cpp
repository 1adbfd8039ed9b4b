// Regions and refolding: a region of the genre map gets fine shelves of its own once the system or
// enough of the library's records call for it, and every genre row is filed again under the shelf
// the current map and open regions give its original text.

#include "librarian/genres.h"

#include "library/db.h"
#include "library/dbtransaction.h"
#include "library/library.h"
#include "library/schema/genretags.h"
#include "text/genrecatalog.h"

#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace quenlet::librarian {

namespace {

// One album_genre row as refolding reads it. genre is the shelf the row is filed under now, raw
// the text it came from, and mapv the map version it was last filed with. mapv is kept as a
// QVariant so that a SQL NULL can be told apart from text. When rows merge, share and top keep the
// larger value.
struct RefoldRow
{
    QString genre;
    QString source;
    QString raw;
    QVariant mapv;
    int share = 0;
    int top = 0;
};

void logFailure(const QSqlQuery &q, const char *label)
{
    qWarning().noquote() << u"[db] %1 failed: %2"_s.arg(QString::fromLatin1(label), q.lastError().text());
}

// Checked before each page, so a long refold only ends between page transactions and never halfway
// through one.
bool stopped(const Library &library)
{
    return library.librarianStopped() || library.isClosing();
}

// One page's writes inside its transaction; false at the first failed statement.
bool refoldPage(const QSqlDatabase &db, const QStringList &page, const QHash<QString, QList<RefoldRow>> &rows,
                const QString &mapv, int &reshelved)
{
    // The three statements are prepared once per page and bound again for each folder.
    QSqlQuery clear(db), shelve(db), stamp(db);
    clear.prepare(u"DELETE FROM album_genre WHERE dir=?"_s);
    shelve.prepare(u"INSERT INTO album_genre(dir,genre,share,top,source,raw,mapv) VALUES(?,?,?,?,?,?,?)"_s);
    // Only the folder's out-of-date rows are touched: each gets the current map version, and an
    // empty raw takes the genre text. `mapv IS NOT ?` is also true for a NULL mapv, which a plain
    // `<>` would miss.
    stamp.prepare(u"UPDATE album_genre SET mapv=?, raw=CASE WHEN raw IS NULL OR raw='' THEN genre ELSE raw END "
                  "WHERE dir=? AND (mapv IS NOT ? OR raw IS NULL OR raw='')"_s);
    for (const QString &dir : page) {
        QList<RefoldRow> merged;
        QHash<QString, qsizetype> at;
        bool changed = false;
        bool stale = false;
        for (const RefoldRow &row : rows.value(dir)) {
            // The kept original text is refiled when there is one, else the current genre. A row
            // with neither keeps an empty genre rather than going through normaliseTag.
            const QString text = row.raw.isEmpty() ? row.genre : row.raw;
            const QString genre = text.isEmpty() ? QString() : genres::normaliseTag(text);
            // One row whose shelf differs is enough to rewrite the whole folder.
            if (genre != row.genre)
                changed = true;
            // Stale but unchanged means the shelves are right but a row lacks its raw text or
            // carries another map version, so a stamp is enough and nothing is rewritten.
            if (row.raw.isEmpty() || row.mapv.isNull() || row.mapv.toString() != mapv)
                stale = true;
            // Rows that now reach the same shelf merge into the first of them. For example, two
            // rows with shares 300 and 700 that normalise to one shelf leave a single row with
            // share 700, and top set if either row had it.
            if (!at.contains(genre)) {
                at.insert(genre, merged.size());
                RefoldRow m = row;
                m.genre = genre;
                m.raw = text;
                merged << m;
                continue;
            }
            RefoldRow &m = merged[at.value(genre)];
            m.share = std::max(m.share, row.share);
            m.top = std::max(m.top, row.top);
            // A "tag" source on any merged row wins over the others.
            if (row.source == u"tag")
                m.source = u"tag"_s;
        }
        // A changed folder is deleted, then inserted again from the merged rows. Deleting first
        // keeps the new rows from meeting the folder's old (dir, genre) rows. reshelved counts
        // folders, not rows.
        if (changed) {
            ++reshelved;
            clear.addBindValue(dir);
            if (!clear.exec()) {
                logFailure(clear, "refold: clear");
                return false;
            }
            for (const RefoldRow &m : std::as_const(merged)) {
                shelve.addBindValue(dir);
                shelve.addBindValue(m.genre);
                shelve.addBindValue(m.share);
                shelve.addBindValue(m.top);
                shelve.addBindValue(m.source);
                shelve.addBindValue(m.raw);
                shelve.addBindValue(mapv);
                if (!shelve.exec()) {
                    logFailure(shelve, "refold: shelve");
                    return false;
                }
            }
        } else if (stale) {
            stamp.addBindValue(mapv);
            stamp.addBindValue(dir);
            stamp.addBindValue(mapv);
            if (!stamp.exec()) {
                logFailure(stamp, "refold: stamp");
                return false;
            }
        }
    }
    return true;
}

} // namespace

// Refiles album_genre in pages of at most 2000 folders, each page in its own transaction. With
// staleOnly, only folders that have a row with a NULL or different mapv are picked. Each committed
// page stamps those folders, so the same query then returns the next ones. Otherwise every folder
// is walked in dir order after a cursor. Answers false on a stop or at the first failure; pages
// already committed stay.
bool refoldGenres(Library &library, const QSqlDatabase &db, bool staleOnly)
{
    if (library.librarianStopped())
        return false;
    // For non-NULL values, `mapv < ? OR mapv > ?` picks exactly the rows whose version text
    // differs.
    const QString mapv = genres::catalog().mapVersion();
    QString cursor;
    int reshelved = 0;
    int looked = 0;
    for (;;) {
        if (stopped(library))
            return false;
        QStringList page;
        {
            QSqlQuery q(db);
            q.setForwardOnly(true);
            const bool ok = staleOnly
                                ? q.prepare(u"SELECT DISTINCT dir FROM album_genre WHERE mapv IS NULL OR mapv < ? "
                                            "OR mapv > ? LIMIT ?"_s)
                                : q.prepare(u"SELECT DISTINCT dir FROM album_genre WHERE dir > COALESCE(?, '') ORDER BY dir LIMIT ?"_s);
            if (staleOnly) {
                q.addBindValue(mapv);
                q.addBindValue(mapv);
            } else {
                // The cursor starts empty. COALESCE makes the first page start from the lowest dir
                // whether the empty cursor binds as NULL or as ''.
                q.addBindValue(cursor);
            }
            q.addBindValue(2000);
            if (!ok || !q.exec()) {
                logFailure(q, "refold: which folders");
                return false;
            }
            while (q.next())
                page << q.value(0).toString();
        }
        if (page.isEmpty())
            break;

        // All of a page's rows are read before its transaction opens.
        QHash<QString, QList<RefoldRow>> rows;
        {
            QSqlQuery q(db);
            q.setForwardOnly(true);
            if (!q.prepare(u"SELECT genre, share, top, source, raw, mapv FROM album_genre WHERE dir=?"_s)) {
                logFailure(q, "refold: read");
                return false;
            }
            for (const QString &dir : std::as_const(page)) {
                q.addBindValue(dir);
                if (!q.exec()) {
                    logFailure(q, "refold: read");
                    return false;
                }
                QList<RefoldRow> &list = rows[dir];
                while (q.next())
                    list << RefoldRow{q.value(0).toString(), q.value(3).toString(), q.value(4).toString(),
                                      q.value(5), q.value(1).toInt(), q.value(2).toInt()};
                // Finishing the query releases its result so the same prepared statement can run
                // for the next folder.
                q.finish();
            }
        }

        // Committing page by page means a stop or failure loses at most the page in progress.
        DbTransaction transaction(db, "refoldGenres");
        if (!transaction.begin())
            return false;
        if (!refoldPage(db, page, rows, mapv, reshelved) || !transaction.commit()) {
            transaction.rollback();
            return false;
        }
        // Only the full walk moves a cursor. In staleOnly mode the stamping itself removes the
        // done folders from the next query.
        if (!staleOnly)
            cursor = page.constLast();
        looked += int(page.size());
        // Lets other threads run between pages.
        QThread::yieldCurrentThread();
        if (library.librarianStopped())
            return false;
    }
    if (reshelved > 0)
        qInfo().noquote() << u"[genres] %1 albums re-shelved under the open regions (%2 looked at)"_s.arg(reshelved).arg(
            looked);
    return true;
}

// Works out the regions that have shelves of their own: those the catalog already has open, plus
// those the tally of the library's raw genre texts adds. A full refold runs only when that set or
// the map version differs from the stamped signature; otherwise only stale rows are refiled.
void regroupRegions(Library &library, const QSqlDatabase &db)
{
    GenreCatalog &catalog = genres::catalog();
    QSet<QString> open = catalog.openRegions();
    {
        GenreCatalog::RegionTally tally(catalog);
        QSqlQuery q(db);
        q.setForwardOnly(true);
        // group_concat joins each folder's raw texts with char(31), and the split uses the same
        // character, so texts that contain commas come back whole.
        if (db::run(q,
                    u"SELECT dir, group_concat(raw, char(31)) FROM album_genre WHERE raw IS NOT NULL AND raw<>'' "
                    "GROUP BY dir"_s,
                    {}, "regions: count"))
            while (q.next())
                tally.add(q.value(1).toString().split(QChar(31), Qt::SkipEmptyParts));
        open.unite(tally.regionsWithAtLeast(-1));
    }
    // The catalog gets the new set before any refold, because the shelf a text normalises to
    // depends on the open regions.
    catalog.setOpenSet(open);

    // Sorting makes the signature independent of QSet order. For example, regions {"b","a"} and
    // map version "7" give "a,b|7|c2".
    QStringList keys(open.cbegin(), open.cend());
    std::sort(keys.begin(), keys.end());
    const QString signature = keys.join(u',') + u'|' + catalog.mapVersion() + u"|c2"_s;
    // A missing meta row leaves "?", which never equals a signature because every signature
    // contains '|'.
    QString stored = u"?"_s;
    {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        if (db::run(q, u"SELECT value FROM meta WHERE key='regions'"_s, {}, "regions: read") && q.next())
            stored = q.value(0).toString();
    }
    // Nothing changed, so only rows never stamped, or stamped under another map version, are
    // refiled.
    if (stored == signature) {
        refoldGenres(library, db, true);
        return;
    }
    // The signature is stamped only after a full refold finished. An interrupted refold therefore
    // runs again in full next time.
    if (!refoldGenres(library, db, false)) {
        qInfo().noquote() << "[genres] the re-shelving did not finish — nothing stamped, it starts again at the next launch";
        return;
    }
    DbTransaction transaction(db, "regions stamp");
    QSqlQuery q(db);
    // In the same transaction as the new signature, genres_at is cleared for folders with a
    // whole-album (track_index -1) 'mb' override that carries a genre.
    const bool ok = transaction.begin()
                    && db::run(q,
                               u"UPDATE enrich_album SET genres_at=NULL WHERE dir IN (SELECT dir FROM overrides WHERE "
                               "track_index=-1 AND source='mb'  AND genre IS NOT NULL AND genre<>'')"_s,
                               {}, "regions: homes owed again")
                    && db::run(q, u"INSERT OR REPLACE INTO meta(key,value) VALUES('regions',?)"_s, {signature},
                               "regions stamp")
                    && transaction.commit();
    if (!ok)
        return;
    library.noteOrganise(keys.isEmpty()
                             ? Library::tr("No region of its own in this library, so coarse shelves everywhere")
                             : Library::tr("Regions with their own shelves: %1").arg(keys.join(u", "_s)));
    // Queued, so the signal is delivered on the library's own thread rather than this caller's.
    QMetaObject::invokeMethod(&library, [&library] { emit library.shelvesChanged(); }, Qt::QueuedConnection);
}

} // namespace quenlet::librarian
