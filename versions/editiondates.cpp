/*
 * Works through edition dates in batches. Each call reads due records from enrich_album, asks the
 * caller's lookup functions for a date and, for set records, a title before any lock is taken,
 * then writes every record in one transaction. Each write is keyed on both folder and MBID.
 */
#include "versions/editiondates.h"

#include "library/db.h"
#include "library/dbtransaction.h"

#include <QSqlError>
#include <QSqlQuery>

using namespace Qt::Literals::StringLiterals;

namespace quenlet::family {

namespace {

struct Due
{
    QString folder;
    QString mbid;
    bool ofSet = false;
    QString date;
    QString title;
};

} // namespace

int editionDates(const QSqlDatabase &db, const ReleaseText &date, int limit, int &count, const ReleaseText &title)
{
    // Zeroed first, so every failure path leaves the count at 0.
    count = 0;
    QList<Due> due;
    {
        QSqlQuery pick(db);
        pick.setForwardOnly(true);
        // `edition_of IS NOT mbid` also treats a NULL edition_of as due; the third column is true
        // only for a release of more than one medium.
        if (!db::run(pick,
                     u"SELECT dir, mbid, coalesce(part_of,0) > 1 FROM enrich_album INDEXED BY i_ea_edition "
                     u"WHERE mb_status='MB_OK' AND mbid IS NOT NULL AND edition_of IS NOT mbid LIMIT ?"_s,
                     {limit}, "edition dates: queue"))
            return 2;
        while (pick.next())
            due.append({pick.value(0).toString(), pick.value(1).toString(), pick.value(2).toBool(), {}, {}});
    }
    if (due.isEmpty())
        return 0;
    // Lookups first: the write lock is held for the updates only.
    for (Due &d : due) {
        d.date = date ? date(d.mbid) : QString();
        if (title && d.ofSet)
            d.title = title(d.mbid);
    }
    DbTransaction transaction(db, "edition dates");
    if (!transaction.begin())
        return 2;
    QSqlQuery up(db);
    if (!up.prepare(u"UPDATE enrich_album SET edition_date=?, edition_title=?, edition_of=? WHERE dir=? AND mbid=?"_s)) {
        qWarning().noquote() << u"[db] edition dates: write failed: %1"_s.arg(up.lastError().text());
        return 2;
    }
    for (const Due &d : std::as_const(due)) {
        up.bindValue(0, d.date.isNull() ? u""_s : d.date);
        // An empty title is stored as SQL NULL rather than an empty string.
        up.bindValue(1, d.title.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(d.title));
        up.bindValue(2, d.mbid);
        up.bindValue(3, d.folder);
        up.bindValue(4, d.mbid);
        if (!db::execOrLog(up, "edition dates: write")) {
            up.finish();
            transaction.rollback();
            return 2;
        }
    }
    up.finish();
    if (!transaction.commit())
        return 2;
    count = int(due.size());
    // A batch that filled its limit may have left more due: with limit 50 and 50 written this
    // returns 1, with 49 it returns 0.
    return count >= limit ? 1 : 0;
}

} // namespace quenlet::family
