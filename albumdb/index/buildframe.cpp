/*
 * Builds the album database's local indexes in resumable batches over the release table.
 * runBatchBuild reads the index's stamp row with readIndexState and checks free disk space. It
 * then opens a second writable connection with openForBuilding and copies rows from the build's
 * source query into its insert statement, one batch per transaction. The stamp is rewritten with
 * each commit, so a stopped build resumes where it was. A per-path mutex from buildMutexFor
 * serialises the builds that ask for one.
 */
#include "albumdb/index/buildframe.h"

#include "albumdb/index/buildframe_p.h"
#include "albumdb/matcher/lookups.h"
#include "albumdb/matcher/matcher.h"
#include "albumdb/matcher/matcher_p.h"
#include "albumdb/matcher/opening.h"
#include "albumdb/store/currentdb.h"
#include "library/db.h"

#include <QDateTime>
#include <QDebug>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QSqlError>
#include <QSqlQuery>
#include <QStorageInfo>

#include <atomic>
#include <memory>

namespace quenlet::mb {

const QStringList &localIndexTables()
{
    static const QStringList tables = {QStringLiteral("ftx"),         QStringLiteral("ftx_meta"),
                                       QStringLiteral("durfp"),       QStringLiteral("durfp_meta"),
                                       QStringLiteral("boxdisc"),     QStringLiteral("boxdisc_meta"),
                                       QStringLiteral("tracksbag_meta")};
    return tables;
}

ConnectionRemover::~ConnectionRemover()
{
    // In runBatchBuild this object is destroyed after the QSqlDatabase and queries declared below
    // it, so no handle to the connection remains when the connection is removed.
    if (QSqlDatabase::contains(m_name)) {
        QSqlDatabase::database(m_name, false).close();
        QSqlDatabase::removeDatabase(m_name);
    }
}

bool openForBuilding(QSqlDatabase &db, const QString &connectionName, const QString &path)
{
    // A database that is waiting for its check is not opened for writing at all.
    if (awaitsCheck(path)) {
        qInfo().noquote() << QStringLiteral("[mb] %1 is waiting for its check before anything is built in it")
                                 .arg(QFileInfo(path).fileName());
        return false;
    }
    QString why;
    if (!openAlbumDatabase(db, connectionName, path, OpenMode::Writable, &why)) {
        qWarning().noquote() << QStringLiteral("[mb] could not open %1 for building: %2").arg(path, why);
        return false;
    }
    connectionPragmas(db, 15000);
    QSqlQuery q(db);
    q.exec(QStringLiteral("PRAGMA temp_store=FILE"));

    // Large sorts go beside the database, where the free-space check looked.
    static std::atomic<bool> tempWarned{false};
    // The folder name goes inside a quoted literal, so its single quotes are doubled. The setting
    // is then read back and compared, and the warning is given at most once per process.
    const QString folder = QFileInfo(path).absolutePath();
    QString quoted = folder;
    quoted.replace(QLatin1Char('\''), QStringLiteral("''"));
    const bool tempSet = q.exec(QStringLiteral("PRAGMA temp_store_directory='%1'").arg(quoted))
                         && q.exec(QStringLiteral("PRAGMA temp_store_directory")) && q.next()
                         && q.value(0).toString() == folder;
    if (!tempSet && !tempWarned.exchange(true))
        qWarning().noquote() << QStringLiteral("[mb] temp_store_directory is not supported by this SQLite — large "
                                               "sorts use the system temporary folder");

    QString mode = QStringLiteral("?");
    if (q.exec(QStringLiteral("PRAGMA journal_mode=WAL")) && q.next())
        mode = q.value(0).toString().toLower();
    if (mode != QLatin1String("wal"))
        qWarning().noquote() << QStringLiteral("[mb] the album database did not take WAL mode (journal_mode=%1) — the "
                                               "window will stop answering while the local indexes are built")
                                    .arg(mode);
    return true;
}

qint64 freeSpaceNeed(qint64 fileSize, double factor, qint64 minimum)
{
    qint64 need = minimum;
    // For example, a 10 GiB file with factor 0.5 and a minimum of 1 GiB needs 5 GiB. An empty or
    // unreadable file, or a factor of 0 or below, needs just the minimum.
    if (fileSize > 0 && factor > 0)
        need = std::max(minimum, qint64(double(fileSize) * factor));
    return need;
}

qint64 availableBytes(const QString &path)
{
    const QStorageInfo volume(QFileInfo(path).absolutePath());
    if (!volume.isValid() || !volume.isReady())
        return -1;
    return volume.bytesAvailable();
}

QString freeSpaceText(qint64 need, qint64 available)
{
    constexpr double GiB = 1024.0 * 1024.0 * 1024.0;
    return QStringLiteral("Setting up the album database needs about %1 GB free on this disk, and there are %2 GB. "
                          "Make room and try again.")
        .arg(double(need) / GiB, 0, 'f', 1)
        .arg(double(available) / GiB, 0, 'f', 1);
}

bool checkFreeSpace(const QString &path, double factor, qint64 minimum, const char *label, QString *why)
{
    const qint64 available = availableBytes(path);
    const qint64 need = freeSpaceNeed(QFileInfo(path).size(), factor, minimum);
    // When the free space can't be read (-1), the check passes.
    if (available < 0 || available >= need)
        return true;
    const QString text = freeSpaceText(need, available);
    if (why)
        *why = text;
    qWarning().noquote() << QStringLiteral("[mb] %1: %2").arg(QLatin1String(label), text);
    return false;
}

QString describeSqliteError(const QString &driverText)
{
    const QString lower = driverText.toLower();
    // The checks run in this order on the lower-cased text and the first match wins; unrecognised
    // text is passed through unchanged.
    if (lower.contains(QLatin1String("disk is full")))
        return QStringLiteral("the disk filled up while it was being written");
    if (lower.contains(QLatin1String("disk i/o")))
        return QStringLiteral("the disk gave an error while it was being written, which usually means it is "
                              "disconnected or failing");
    if (lower.contains(QLatin1String("readonly")) || lower.contains(QLatin1String("read-only")))
        return QStringLiteral("the album database is on something that cannot be written to");
    if (lower.contains(QLatin1String("locked")) || lower.contains(QLatin1String("busy")))
        return QStringLiteral("something else is using the album database");
    return driverText;
}

QMutex *buildMutexFor(const QString &path)
{
    static QMutex guard;
    static QHash<QString, QMutex *> locks;
    QMutexLocker lock(&guard);
    // Keeps one mutex per exact path string, created on first request and never deleted, so
    // returned pointers stay valid. The static guard serialises access to the map.
    QMutex *&m = locks[path];
    if (!m)
        m = new QMutex; // lives as long as the process
    return m;
}

IndexState readIndexState(const QSqlDatabase &db, const QString &stampTable, int schema, const QString &ident)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // A missing stamp table or an empty one is Missing; a different schema or ident is Stale.
    if (!q.exec(QStringLiteral("select schema, ident, last, done from %1").arg(stampTable)) || !q.next())
        return IndexState::Missing;
    if (q.value(0).toInt() != schema || q.value(1).toString() != ident)
        return IndexState::Stale;
    const qint64 last = q.value(2).toLongLong();
    const bool done = q.value(3).toLongLong() != 0;
    QSqlQuery max(db);
    if (!max.exec(QStringLiteral("select max(id) from release")) || !max.next())
        return IndexState::Stale;
    // Complete needs both the done flag and a last id at or past the current highest release id.
    // For example, done with last 500 while release now reaches 520 is Partial.
    return done && last >= max.value(0).toLongLong() ? IndexState::Complete : IndexState::Partial;
}

namespace {

qint64 nowSeconds()
{
    return QDateTime::currentSecsSinceEpoch();
}

bool insertStamp(QSqlQuery &stampInsert, int schema, const QString &ident, qint64 last, int done)
{
    // Values are bound in the column order of the insert prepared in runBatchBuild, and `at` is
    // the current time in seconds.
    stampInsert.bindValue(0, schema);
    stampInsert.bindValue(1, ident);
    stampInsert.bindValue(2, last);
    stampInsert.bindValue(3, done);
    stampInsert.bindValue(4, nowSeconds());
    return stampInsert.exec();
}

} // namespace

bool runBatchBuild(Matcher &matcher, const BatchBuild &build, const KeepGoing &keepGoing,
                   const BuildProgress &progress, QString *why)
{
    Matcher::Private *d = matcher.d();
    if (!d->open)
        return false;
    std::unique_ptr<QMutexLocker<QMutex>> lock;
    if (build.takesLock)
        lock = std::make_unique<QMutexLocker<QMutex>>(buildMutexFor(d->path));

    {
        QSqlDatabase own = d->database();
        // A complete index returns at once and still calls onSuccess, with no space check and no
        // second connection.
        const IndexState state = readIndexState(own, build.stampTable, build.schema, build.ident(own));
        if (state == IndexState::Complete) {
            if (build.onSuccess)
                build.onSuccess();
            return true;
        }
        const bool resume = state == IndexState::Partial;
        // A resumed build checks space with resumeFactor.
        if (!checkFreeSpace(d->path, resume ? build.resumeFactor : build.factor, build.minimum, build.label, why))
            return false;

        const QString name = d->connectionName + build.suffix;
        // Declared before db so that it is destroyed after it.
        ConnectionRemover remover(name);
        QSqlDatabase db;
        if (!openForBuilding(db, name, d->path))
            return false;
        QSqlQuery q(db);
        // Starting over runs the drop statements first. The results of these setup statements
        // aren't checked.
        if (!resume) {
            for (const QString &statement : build.dropWhenStartingOver)
                q.exec(statement);
        }
        for (const QString &statement : build.createTables)
            q.exec(statement);
        q.exec(QStringLiteral("create table if not exists %1(schema int, ident text, last int, done int, at int)")
                   .arg(build.stampTable));

        qint64 last = 0;
        // A resumed build continues from the stamped last id, otherwise it starts from 0. An empty
        // release table (max id below 1) ends the build as failed.
        if (resume && q.exec(QStringLiteral("select last from %1").arg(build.stampTable)) && q.next())
            last = q.value(0).toLongLong();
        qint64 maxId = 0;
        if (q.exec(QStringLiteral("select max(id) from release")) && q.next())
            maxId = q.value(0).toLongLong();
        q.finish();
        if (maxId < 1)
            return false;

        QSqlQuery insert(db);
        insert.prepare(build.insertSql);
        QSqlQuery stampInsert(db);
        stampInsert.prepare(QStringLiteral("insert into %1(schema,ident,last,done,at) values(?,?,?,?,?)")
                                .arg(build.stampTable));
        const QString ident = build.ident(db);

        std::vector<BuildRow> rows;
        bool stopAsked = false;
        while (last < maxId) {
            if (stopAsked)
                return false;
            QSqlQuery source(db);
            source.setForwardOnly(true);
            if (!prepareOrWarn(source, build.sourceSql, build.lookupLabel))
                return false;
            // The source statement takes the last id reached and the batch size. Its first column
            // must be the release id, because that is what last advances to.
            source.addBindValue(last);
            source.addBindValue(build.batchSize);
            if (!source.exec())
                return false;
            rows.clear();
            bool any = false;
            while (source.next()) {
                any = true;
                last = source.value(0).toLongLong();
                build.rows(source, rows);
            }
            // A read that stops with an error part-way is a failure, not the end of the data.
            if (source.lastError().isValid())
                return false;
            source.finish();
            if (!any)
                break;

            // Each batch's inserts commit together with the replaced stamp, so the stamp never
            // claims rows that weren't written.
            if (!db.transaction())
                return false;
            for (const BuildRow &row : rows) {
                for (int i = 0; i < int(row.size()); ++i)
                    insert.bindValue(i, row[size_t(i)]);
                if (!insert.exec()) {
                    // why keeps only the first error text.
                    if (why && why->isEmpty())
                        *why = insert.lastError().text().trimmed();
                    db.rollback();
                    return false;
                }
            }
            const bool stamped = q.exec(QStringLiteral("delete from %1").arg(build.stampTable))
                                 && insertStamp(stampInsert, build.schema, ident, last, 0) && db.commit();
            if (!stamped) {
                db.rollback();
                return false;
            }
            if (progress)
                progress(last, maxId);
            // A stop request takes effect at the top of the next batch. If the last batch reached
            // maxId, the finishing stamp is still written.
            if (keepGoing)
                stopAsked = !keepGoing();
        }

        // Marks the index done up to maxId. When no stamp row exists to update, as when no batch
        // ran, a fresh one is inserted.
        QSqlQuery finish(db);
        bool ok = prepareOrWarn(finish, QStringLiteral("update %1 set last=?, done=1").arg(build.stampTable),
                                "stamping an index");
        if (ok) {
            finish.addBindValue(maxId);
            ok = finish.exec();
            if (ok && finish.numRowsAffected() == 0)
                ok = q.exec(QStringLiteral("delete from %1").arg(build.stampTable))
                     && insertStamp(stampInsert, build.schema, ident, maxId, 1);
        }
        if (!ok)
            return false;
    }
    // Called after all connections and queries of the block are gone.
    if (build.onSuccess)
        build.onSuccess();
    return true;
}

} // namespace quenlet::mb
