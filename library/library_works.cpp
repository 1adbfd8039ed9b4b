// The works of each record (track_composition, album_composition) and the composer table that
// follows them. Written by the organising pass's works steps, one batch per transaction.

#include "library/db.h"
#include "library/dbtransaction.h"
#include "library/library.h"
#include "library/versionswork.h"

#include <QDebug>
#include <QHash>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>

namespace {

// A prepare failure is logged with its label and the trimmed driver error.
bool prepareLogged(QSqlQuery &query, const QString &statement, const char *label)
{
    if (query.prepare(statement))
        return true;
    qWarning().noquote() << QStringLiteral("[db] %1 failed: %2").arg(QLatin1String(label), query.lastError().text().trimmed());
    return false;
}

QVariant textOrNull(const QString &text)
{
    // An empty string binds as a typed null QString, so the column stores NULL rather than an
    // empty text.
    return text.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(text);
}

} // namespace

bool Library::writeCompositions(const QSqlDatabase &db, const QList<quenlet::WorksItem> &items,
                                const QString &source, const QString &label, const std::function<int(int)> &mark)
{
    // Every item of the batch is written inside this one transaction.
    quenlet::DbTransaction tx(db, label);
    if (!tx.begin())
        return false;

    // Every label names the compositions step, whichever step writes: the log reads as one writer.
    QSqlQuery oldC(db), delT(db), delA(db), insT(db), insA(db);
    // Reads the composers an album had before its rows are deleted, so composers that lose their
    // last work there are still recounted below.
    bool ok = prepareLogged(oldC, QStringLiteral("SELECT DISTINCT composer FROM album_composition WHERE album=? AND "
                                                 "composer IS NOT NULL"), "stepCompositions: oldC");
    ok = ok && prepareLogged(delT, QStringLiteral("DELETE FROM track_composition WHERE album=?"), "stepCompositions: delT");
    ok = ok && prepareLogged(delA, QStringLiteral("DELETE FROM album_composition WHERE album=?"), "stepCompositions: delA");
    ok = ok && prepareLogged(insT, QStringLiteral("INSERT OR REPLACE INTO track_composition(album, idx, composition, "
                                                  "canon, grp, composer, perf, source) VALUES(?,?,?,?,?,?,?,?)"),
                             "stepCompositions: insT");
    ok = ok && prepareLogged(insA, QStringLiteral(
                   "INSERT OR REPLACE INTO album_composition(album, composition, canon, perf, title, catno, "
                   "composer, composer_name, nparts_here, nparts_all, first_idx, last_idx, own, classical) "
                   "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?)"), "stepCompositions: insA");
    // Any failed prepare returns before a single item is written.
    if (!ok)
        return false;

    QSet<QString> touched;
    for (int i = 0; ok && i < items.size(); ++i) {
        // The callback decides per item: below zero aborts the whole batch, zero skips the item,
        // above zero writes it. Without a callback every item is written.
        const int answer = mark ? mark(i) : 1;
        if (answer < 0) {
            ok = false;
            break;
        }
        if (answer == 0)
            continue;
        const quenlet::WorksItem &item = items.at(i);

        oldC.addBindValue(item.album);
        ok = quenlet::db::execOrLog(oldC, "stepCompositions: oldC");
        while (ok && oldC.next())
            touched.insert(oldC.value(0).toString());
        // Releasing the result lets oldC be executed again for the next album.
        oldC.finish();

        // Delete then insert replaces all rows of the album; an item with no tracks and no works
        // leaves the album with none.
        delT.addBindValue(item.album);
        ok = ok && quenlet::db::execOrLog(delT, "stepCompositions: delT");
        if (ok) {
            delA.addBindValue(item.album);
            ok = quenlet::db::execOrLog(delA, "stepCompositions: delA");
        }

        // Binds follow the placeholder order of insT; adding a column means adding a bind at the
        // same position.
        for (int t = 0; ok && t < item.tracks.size(); ++t) {
            const quenlet::TrackWork &w = item.tracks.at(t);
            insT.addBindValue(item.album);
            insT.addBindValue(w.idx);
            insT.addBindValue(w.composition);
            insT.addBindValue(w.canon);
            insT.addBindValue(w.grp);
            insT.addBindValue(textOrNull(w.composer));
            insT.addBindValue(item.perf);
            insT.addBindValue(source);
            ok = quenlet::db::execOrLog(insT, "stepCompositions: insT");
        }
        for (int a = 0; ok && a < item.works.size(); ++a) {
            const quenlet::AlbumWork &w = item.works.at(a);
            insA.addBindValue(item.album);
            insA.addBindValue(w.composition);
            insA.addBindValue(w.canon);
            insA.addBindValue(item.perf);
            insA.addBindValue(w.title);
            insA.addBindValue(textOrNull(w.catno));
            insA.addBindValue(textOrNull(w.composer));
            insA.addBindValue(textOrNull(w.composerName));
            insA.addBindValue(w.partsHere);
            insA.addBindValue(w.partsAll);
            insA.addBindValue(w.firstIdx);
            insA.addBindValue(w.lastIdx);
            insA.addBindValue(w.own ? 1 : 0);
            insA.addBindValue(w.classical ? 1 : 0);
            ok = quenlet::db::execOrLog(insA, "stepCompositions: insA");
            // Composers of newly written works join the touched set along with the old ones.
            if (ok && !w.composer.isEmpty())
                touched.insert(w.composer);
        }
    }

    // After all items, each touched composer is recounted from album_composition, so the composer
    // table follows every album changed in this batch.
    if (ok && !touched.isEmpty()) {
        QSqlQuery count(db), gone(db), put(db);
        // Per composer, the columns are: the largest stored name, the distinct performances among
        // non-own rows, whether any non-own row is classical, and the non-own rows whose album
        // artist search key equals the composer.
        ok = prepareLogged(count, QStringLiteral(
                 "SELECT max(ac.composer_name), count(DISTINCT CASE WHEN ac.own=0 THEN ac.perf END), "
                 "max(CASE WHEN ac.own=0 THEN ac.classical ELSE 0 END), "
                 "count(CASE WHEN ac.own=0 AND a.artist_search=ac.composer THEN 1 END) "
                 "FROM album_composition ac JOIN albums a ON a.id=ac.album WHERE ac.composer=?"),
                           "stepCompositions: composer count")
             && prepareLogged(gone, QStringLiteral("DELETE FROM composer WHERE akey=?"), "stepCompositions: composer gone")
             && prepareLogged(put, QStringLiteral("INSERT OR REPLACE INTO composer(akey, name, perfs, classical, shown, "
                                                  "shelf) VALUES(?,?,?,?,?,?)"),
                              "stepCompositions: composer");
        for (const QString &key : std::as_const(touched)) {
            if (!ok)
                break;
            count.addBindValue(key);
            ok = quenlet::db::execOrLog(count, "stepCompositions: composer count");
            if (!ok)
                break;
            QString name;
            qint64 perfs = 0, shelf = 0;
            int classical = 0;
            // With no row read, the name stays empty and the composer is deleted below.
            if (count.next()) {
                name = count.value(0).toString();
                perfs = count.value(1).toLongLong();
                classical = count.value(2).toInt() > 0 ? 1 : 0;
                shelf = count.value(3).toLongLong();
            }
            count.finish();
            // max(composer_name) is NULL when no row with a name is left, so a composer with no
            // named works is removed from the table.
            if (name.isEmpty()) {
                gone.addBindValue(key);
                ok = quenlet::db::execOrLog(gone, "stepCompositions: composer gone");
                continue;
            }
            // Names beginning with '[' are never shown. Other names are shown if classical or with
            // at least 5 performances: 3 non-classical performances stay hidden.
            const bool shown = !name.startsWith(QLatin1Char('[')) && (classical == 1 || perfs >= 5);
            put.addBindValue(key);
            put.addBindValue(name);
            put.addBindValue(perfs);
            put.addBindValue(classical);
            put.addBindValue(shown ? 1 : 0);
            put.addBindValue(shelf);
            ok = quenlet::db::execOrLog(put, "stepCompositions: composer");
        }
    }

    if (!ok)
        return false; // the guard rolls the batch back, the callback's stamps with it
    return tx.commit();
}

QVariantMap Library::albumWorksCompute(const QString &dir, const QSqlDatabase &db, quenlet::mb::Matcher *matcher) const
{
    return m_versionsWork ? m_versionsWork->albumWorksCompute(dir, db, matcher) : QVariantMap();
}

QVariantMap Library::workCompute(const QString &dir, int index, const QSqlDatabase &db,
                                 quenlet::mb::Matcher *matcher) const
{
    return m_versionsWork ? m_versionsWork->workCompute(dir, index, db, matcher) : QVariantMap();
}

QVariantMap Library::performancesCompute(const QString &dir, int index, const QSqlDatabase &db,
                                         quenlet::mb::Matcher *matcher) const
{
    return m_versionsWork ? m_versionsWork->performancesCompute(dir, index, db, matcher) : QVariantMap();
}

QVariantMap Library::composerWorksCompute(const QString &name, const QSqlDatabase &db,
                                          quenlet::mb::Matcher *matcher) const
{
    return m_versionsWork ? m_versionsWork->composerWorksCompute(name, db, matcher) : QVariantMap();
}

QVariantMap Library::worksPerformancesCompute(const QList<qint64> &canons, const QSqlDatabase &db,
                                              quenlet::mb::Matcher *matcher) const
{
    return m_versionsWork ? m_versionsWork->worksPerformancesCompute(canons, db, matcher) : QVariantMap();
}

bool quenlet::worksOrder(const QVariantMap &a, const QVariantMap &b)
{
    // Complete rows sort first, then rows with more works, then earlier years; a missing or zero
    // year sorts as 9999, after every real year.
    const bool ac = a.value(QStringLiteral("complete")).toBool();
    const bool bc = b.value(QStringLiteral("complete")).toBool();
    if (ac != bc)
        return ac;
    const int aw = a.value(QStringLiteral("works")).toInt();
    const int bw = b.value(QStringLiteral("works")).toInt();
    if (aw != bw)
        return aw > bw;
    const auto year = [](const QVariantMap &m) {
        const int y = m.value(QStringLiteral("year")).toInt();
        return y <= 0 ? 9999 : y;
    };
    return year(a) < year(b);
}

QVariantMap Library::workAlbumsCompute(const QString &dir, const QSqlDatabase &db)
{
    QVariantMap answer;
    // An empty folder or a closed database gives an empty map with no "works" or "rows" key.
    if (dir.isEmpty() || !db.isOpen())
        return answer;
    QList<qint64> works;
    QString ownPerf;
    {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        if (!q.prepare(QStringLiteral("SELECT ac.canon, ac.perf FROM album_composition ac JOIN albums a ON "
                                      "a.id=ac.album WHERE a.dir=? AND ac.classical=1")))
            return answer;
        q.addBindValue(dir);
        if (!q.exec())
            return answer;
        // Collects the distinct classical canons on this record in row order. ownPerf ends as the
        // perf of the last row read, and its rows are excluded later.
        while (q.next()) {
            const qint64 canon = q.value(0).toLongLong();
            if (!works.contains(canon))
                works.append(canon);
            ownPerf = q.value(1).toString();
        }
    }
    if (works.isEmpty())
        return answer;
    answer.insert(QStringLiteral("works"), int(works.size()));

    struct Entry
    {
        QString dir;
        int rank = 0;
        QSet<qint64> works;
        int parts = 0;
        bool complete = true;
    };
    QHash<QString, Entry> entries;
    QStringList order;
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.prepare(QStringLiteral("SELECT ac.perf, a.dir, coalesce(a.face,0), ac.nparts_here, ac.nparts_all FROM "
                                  "album_composition ac JOIN albums a ON a.id=ac.album WHERE ac.canon=? LIMIT 300")))
        return answer;
    // At most the first 60 works are looked up, each limited to 300 rows.
    for (qsizetype w = 0; w < std::min<qsizetype>(works.size(), 60); ++w) {
        q.addBindValue(works[w]);
        if (!q.exec())
            return answer;
        QSet<QString> seenHere;
        while (q.next()) {
            const QString perf = q.value(0).toString();
            if (perf == ownPerf)
                continue;
            auto it = entries.find(perf);
            if (it == entries.end()) {
                it = entries.insert(perf, Entry{});
                order.append(perf);
            }
            // Albums with face = 1 rank 2 and others rank 1. A performance's folder is the first
            // album seen at its highest rank.
            const int rank = q.value(2).toInt() == 1 ? 2 : 1;
            if (rank > it->rank) {
                it->rank = rank;
                it->dir = q.value(1).toString();
            }
            // One row per performance and work: a second copy of the work there adds nothing.
            if (seenHere.contains(perf))
                continue;
            seenHere.insert(perf);
            it->works.insert(works[w]);
            const int here = q.value(3).toInt();
            it->parts += here;
            // A performance is incomplete if any of its works has fewer parts here than in total.
            if (here < q.value(4).toInt())
                it->complete = false;
        }
        q.finish();
    }

    QSqlQuery yearQ(db);
    const bool yearReady = yearQ.prepare(QStringLiteral("SELECT year FROM albums WHERE dir=?"));
    QList<QVariantMap> rows;
    for (const QString &perf : std::as_const(order)) {
        const Entry &e = entries[perf];
        int year = 0;
        if (yearReady) {
            yearQ.addBindValue(e.dir);
            if (yearQ.exec() && yearQ.next())
                year = yearQ.value(0).toInt();
            yearQ.finish();
        }
        rows.append(QVariantMap{{QStringLiteral("dir"), e.dir},
                                {QStringLiteral("works"), int(e.works.size())},
                                {QStringLiteral("parts"), e.parts},
                                {QStringLiteral("year"), year},
                                {QStringLiteral("complete"), e.complete && e.works.size() == works.size()}});
    }
    // The stable sort keeps first-seen order among rows that worksOrder ranks equal.
    std::stable_sort(rows.begin(), rows.end(), quenlet::worksOrder);
    QVariantList list;
    for (const QVariantMap &row : std::as_const(rows))
        list.append(row);
    answer.insert(QStringLiteral("rows"), list);
    // "sorted" is set only when a full answer with rows is returned.
    answer.insert(QStringLiteral("sorted"), true);
    return answer;
}
