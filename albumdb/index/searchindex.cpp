/*
 * Builds and rates ftx, the trigram full-text search index over folded release artist and title
 * text. Progress is kept in ftx_meta as one row: schema 1, an ident, the last release id written,
 * a done flag and a time. searchIndexState reads that row against the largest release id.
 * buildSearchIndexBatched either resumes from last or starts over in one transaction, then writes
 * batches by release id, each batch committed together with its new meta row, and finally marks
 * the row done. Trigram support is probed once per process and cached for every later call.
 */
#include "albumdb/index/buildframe_p.h"
#include "albumdb/index/textindexes.h"
#include "albumdb/foldsim.h"
#include "albumdb/matcher/matcher.h"
#include "albumdb/matcher/matcher_p.h"
#include "albumdb/matcher/opening.h"
#include "albumdb/mbtext.h"

#include <QDateTime>
#include <QDebug>
#include <QMutex>
#include <QMutexLocker>
#include <QSqlError>
#include <QSqlQuery>

#include <utility>
#include <vector>

namespace quenlet::mb {

namespace {

void trigramWarning()
{
    qWarning().noquote() << QStringLiteral("[mb] this SQLite cannot build the search index (needs the trigram "
                                           "tokenizer, SQLite 3.34 or newer) — records will be found by number but "
                                           "not by name");
}

const QString ftxCreate = QStringLiteral(
    "create virtual table if not exists ftx using fts5(txt, tokenize=\"trigram\", content='', columnsize=0)");
const QString ftxMetaCreate =
    QStringLiteral("create table if not exists ftx_meta(schema int, ident text, last int, done int, at int)");

} // namespace

QString indexIdent(QSqlDatabase &db)
{
    // Combines the database's stamp with the fold revision, so a change in either makes an
    // existing index read as Stale and be rebuilt.
    return readStamp(db) + QStringLiteral(" · cppfold=") + QLatin1String(mbtext::revision());
}

bool Matcher::probeTrigram() const
{
    QSqlQuery q(m_d->database());
    // Uses a temp table, so the probe never writes to the database file.
    if (!q.exec(QStringLiteral("create virtual table temp.quenlet_trigram_probe using fts5(x, tokenize=\"trigram\")")))
        return false;
    q.exec(QStringLiteral("drop table temp.quenlet_trigram_probe"));
    return true;
}

bool Matcher::hasTrigram() const
{
    if (!m_d->open)
        return false;
    static QMutex mutex;
    // Shared by every Matcher in the process: the first open matcher's probe decides for all
    // databases that follow, under the mutex.
    static int answer = -1;
    QMutexLocker lock(&mutex);
    if (answer < 0)
        answer = probeTrigram() ? 1 : 0;
    return answer == 1;
}

IndexState Matcher::searchIndexState() const
{
    if (!m_d->open)
        return IndexState::Missing;
    QSqlDatabase db = m_d->database();
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("select 1 from sqlite_master where type='table' and name='ftx'")) || !q.next())
        return IndexState::Missing;
    if (q.exec(QStringLiteral("select schema, ident, last, done from ftx_meta")) && q.next()) {
        // Schema 1 is the only layout this code writes.
        if (q.value(0).toInt() != 1 || q.value(1).toString() != indexIdent(db))
            return IndexState::Stale;
        const qint64 last = q.value(2).toLongLong();
        const bool done = q.value(3).toLongLong() != 0;
        QSqlQuery max(db);
        if (!max.exec(QStringLiteral("select max(id) from release")) || !max.next())
            return IndexState::Stale;
        // Complete needs both the done flag and a last id that reaches the current largest release
        // id, so releases added later turn it back to Partial.
        return done && last >= max.value(0).toLongLong() ? IndexState::Complete : IndexState::Partial;
    }
    // A database delivered with its own ftx and no meta table counts as complete.
    if (q.exec(QStringLiteral("select 1 from sqlite_master where type='table' and name='ftx_meta'")) && q.next())
        return IndexState::Missing;
    return IndexState::Complete;
}

bool Matcher::buildSearchIndex(const KeepGoing &keepGoing, const BuildProgress &progress, QString *why)
{
    return buildSearchIndexBatched(*this, searchBatchSize, keepGoing, progress, why);
}

bool buildSearchIndexBatched(Matcher &matcher, int batchSize, const KeepGoing &keepGoing,
                             const BuildProgress &progress, QString *why)
{
    Matcher::Private *d = matcher.d();
    if (!d->open)
        return false;
    const IndexState state = matcher.searchIndexState();
    if (state == IndexState::Complete)
        return true;
    // Only Partial resumes; Missing and Stale start over from scratch.
    const bool resume = state == IndexState::Partial;
    if (!matcher.hasTrigram()) {
        trigramWarning();
        return false;
    }
    // A fresh 4 GB file needs 0.88 GB free; a resume passes factor 0 and needs only the 300 MiB
    // minimum.
    if (!checkFreeSpace(d->path, resume ? 0.0 : 0.22, qint64(300) * 1024 * 1024, "the search index", why))
        return false;

    const QString name = d->connectionName + QStringLiteral("-ftx");
    ConnectionRemover remover(name);
    QSqlDatabase db;
    if (!openForBuilding(db, name, d->path))
        return false;
    QSqlQuery q(db);

    // Nothing is dropped or written for a database without releases.
    qint64 max = 0;
    // A null max (no releases) reads as 0.
    if (q.exec(QStringLiteral("select max(id) from release")) && q.next())
        max = q.value(0).toLongLong();
    if (max < 1)
        return false;
    const QString ident = indexIdent(db);

    qint64 last = 0;
    if (resume) {
        // Creating if not exists keeps the rows already written, and last is taken from the meta
        // row, so writing continues after the last committed id.
        if (!q.exec(ftxCreate)) {
            trigramWarning();
            return false;
        }
        q.exec(ftxMetaCreate);
        if (q.exec(QStringLiteral("select last from ftx_meta")) && q.next())
            last = q.value(0).toLongLong();
    } else {
        // A fresh start is one transaction: either the old index stays, or an empty new one with a
        // meta row that reads as partial. Never an ftx without its meta table, which would read as
        // complete for ever.
        if (!db.transaction())
            return false;
        const bool made = q.exec(QStringLiteral("drop table if exists ftx_meta"))
                          && q.exec(QStringLiteral("drop table if exists ftx")) && q.exec(ftxCreate)
                          && q.exec(ftxMetaCreate);
        bool stamped = false;
        if (made) {
            QSqlQuery first(db);
            first.prepare(QStringLiteral("insert into ftx_meta(schema,ident,last,done,at) values(1,?,0,0,?)"));
            first.addBindValue(ident);
            first.addBindValue(QDateTime::currentSecsSinceEpoch());
            stamped = first.exec();
        }
        if (!made || !stamped || !db.commit()) {
            // Every step runs on q except the first insert, so q holds the drop or create error; a
            // failed insert or commit can leave it with no text.
            const QString text = q.lastError().text();
            db.rollback();
            if (!made && text.contains(QLatin1String("trigram"), Qt::CaseInsensitive))
                trigramWarning();
            return false;
        }
    }
    // Ends the active statement on q before the batch loop, which reuses q for deletes.
    q.finish();

    QSqlQuery insert(db);
    insert.prepare(QStringLiteral("insert into ftx(rowid,txt) values(?,?)"));
    QSqlQuery meta(db);
    meta.prepare(QStringLiteral("insert into ftx_meta(schema,ident,last,done,at) values(?,?,?,?,?)"));

    std::vector<std::pair<qint64, QString>> rows;
    while (last < max) {
        rows.clear();
        {
            // Scoped so the read ends before the write transaction below begins; each batch is
            // read in full first.
            QSqlQuery source(db);
            source.setForwardOnly(true);
            source.prepare(QStringLiteral("select id, artist, title from release where id > ? order by id limit ?"));
            source.addBindValue(last);
            source.addBindValue(batchSize);
            if (!source.exec())
                return false;
            while (source.next()) {
                last = source.value(0).toLongLong();
                // last tracks the largest id read, and it becomes the next batch's lower bound.
                rows.emplace_back(last, foldName(source.value(1).toString() + QLatin1Char(' ')
                                                 + source.value(2).toString()));
            }
            // Stopped by an error after some rows: a failed read, not the end of the releases.
            if (source.lastError().isValid())
                return false;
        }
        if (rows.empty())
            break;
        if (!db.transaction())
            return false;
        for (const auto &[id, text] : rows) {
            insert.bindValue(0, id);
            insert.bindValue(1, text);
            if (!insert.exec()) {
                if (why && why->isEmpty())
                    *why = insert.lastError().text().trimmed();
                db.rollback();
                return false;
            }
        }
        meta.bindValue(0, 1);
        meta.bindValue(1, ident);
        meta.bindValue(2, last);
        meta.bindValue(3, 0);
        meta.bindValue(4, QDateTime::currentSecsSinceEpoch());
        // The meta row is replaced in the same transaction as the rows, so a stop or crash resumes
        // exactly after the last committed batch.
        if (!q.exec(QStringLiteral("delete from ftx_meta")) || !meta.exec() || !db.commit()) {
            db.rollback();
            return false;
        }
        if (progress)
            progress(last, max);
        // Asked only between committed batches, so a stop leaves a Partial index to resume.
        if (keepGoing && !keepGoing())
            return false;
    }

    QSqlQuery done(db);
    // Sets last to max even when the loop stopped early on an empty batch, so the index then reads
    // as Complete.
    done.prepare(QStringLiteral("update ftx_meta set last=?, done=1"));
    done.addBindValue(max);
    bool ok = done.exec();
    // No row to update means the row is missing, so the done row is inserted instead.
    if (ok && done.numRowsAffected() == 0) {
        meta.bindValue(0, 1);
        meta.bindValue(1, ident);
        meta.bindValue(2, max);
        meta.bindValue(3, 1);
        meta.bindValue(4, QDateTime::currentSecsSinceEpoch());
        ok = meta.exec();
    }
    if (!ok) {
        qWarning().noquote() << QStringLiteral("[mb] the search index was built but its stamp could not be written — "
                                               "it will be built again next time");
        return false;
    }
    return true;
}

} // namespace quenlet::mb
