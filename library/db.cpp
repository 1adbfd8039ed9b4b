#include "library/db.h"

#include "core/settings.h"
#include "library/locations/pathrules.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>

namespace {

void logFailure(QAnyStringView label, const QSqlError &error)
{
    qWarning().noquote() << QStringLiteral("[db] %1 failed: %2").arg(label.toString(), error.text().trimmed());
}

constexpr const char *busyTimeoutProperty = "quenlet_busy_timeout_ms";

sqlite3 *sqliteHandle(const QSqlDatabase &db)
{
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3 *const *>(handle.constData());
}

// SQLite's own handler sleeps in steps that grow to 100 ms, so a writer waiting on it sleeps
// through the short gaps another connection leaves between its write batches and waits across
// several of them. Trying again every millisecond takes the first gap. `count` is 0 on the first
// call of each wait; a wait runs on one thread from start to end, so its start is kept per thread.
int shortStepBusy(void *timeoutMs, int count)
{
    using Clock = std::chrono::steady_clock;
    thread_local Clock::time_point since;
    const Clock::time_point now = Clock::now();
    if (count == 0)
        since = now;
    if (now - since >= std::chrono::milliseconds(reinterpret_cast<std::intptr_t>(timeoutMs)))
        return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 1;
}

// The busy wait of the connection: short steps up to the time-out; no wait at all for 0.
bool installBusyWait(const QSqlDatabase &db, int busyTimeoutMs)
{
    const int timeout = std::max(busyTimeoutMs, 0);
    sqlite3 *handle = db.isOpen() ? sqliteHandle(db) : nullptr;
    if (!handle) // not SQLite, or not open: the pragma reports the failure
        return execOn(db, QString(QStringLiteral("PRAGMA busy_timeout=%1").arg(timeout)), "busy_timeout");
    const int rc = timeout > 0 ? sqlite3_busy_handler(handle, shortStepBusy, reinterpret_cast<void *>(std::intptr_t(timeout)))
                               : sqlite3_busy_handler(handle, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        qWarning().noquote() << QStringLiteral("[db] busy_timeout failed: %1").arg(QString::fromUtf8(sqlite3_errstr(rc)));
        return false;
    }
    db.driver()->setProperty(busyTimeoutProperty, timeout);
    return true;
}

} // namespace

QString libraryDbPath()
{
    const QString folder = dataFolder();
    if (folder.isEmpty())
        return QString();
    if (!QFileInfo::exists(folder) && QDir().mkpath(folder))
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return folder + QStringLiteral("/library.db");
}

bool openDatabase(QSqlDatabase &db, int busyTimeoutMs)
{
    if (!db.open()) {
        qWarning().noquote() << QStringLiteral("[db] could not open %1 (%2): %3")
                                    .arg(db.connectionName(), db.databaseName(), db.lastError().text().trimmed());
        return false;
    }
    // A setting that fails is logged by execLogged; the connection is used with whatever took effect.
    connectionPragmas(db, busyTimeoutMs);
    return true;
}

bool connectionPragmas(const QSqlDatabase &db, int busyTimeoutMs)
{
    bool ok = installBusyWait(db, busyTimeoutMs);
    ok = execOn(db, "PRAGMA temp_store=MEMORY", "temp_store") && ok;
    ok = execOn(db, QString(QStringLiteral("PRAGMA cache_size=-%1").arg(8192)), "cache_size") && ok;
    ok = execOn(db, QString(QStringLiteral("PRAGMA journal_size_limit=%1").arg(67108864)), "journal_size_limit") && ok;
    return ok;
}

int busyTimeoutOf(const QSqlDatabase &db)
{
    const QVariant value = db.driver() ? db.driver()->property(busyTimeoutProperty) : QVariant();
    return value.isValid() ? value.toInt() : -1;
}

bool execLogged(QSqlQuery &query, QAnyStringView statement, QAnyStringView label)
{
    if (query.exec(statement.toString()))
        return true;
    logFailure(label, query.lastError());
    return false;
}

bool execOn(const QSqlDatabase &db, QAnyStringView statement, QAnyStringView label)
{
    QSqlQuery query(db);
    return execLogged(query, statement, label);
}

bool tableExists(const QSqlDatabase &db, const QString &name)
{
    QSqlQuery q(db);
    if (!q.prepare(QStringLiteral("SELECT 1 FROM sqlite_master WHERE name=?")))
        return false;
    q.addBindValue(name);
    return q.exec() && q.next();
}

int addColumn(const QSqlDatabase &db, const QString &table, const QString &column, const QString &type)
{
    if (hasColumn(db, table, column))
        return 0;
    const QString sql = QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3").arg(table, column, type);
    return execOn(db, sql, column) ? 1 : -1;
}

void replaceTrigger(const QSqlDatabase &db, bool &ok, const QString &name, const QString &timingAndEvent,
                    const QString &body)
{
    if (!execOn(db, QString(QStringLiteral("DROP TRIGGER IF EXISTS %1").arg(name)), name))
        ok = false;
    if (!execOn(db, QString(QStringLiteral("CREATE TRIGGER %1 %2 BEGIN %3 END").arg(name, timingAndEvent, body)),
                name))
        ok = false;
}

bool isSameOrBelow(const QString &key, const QString &folderKey)
{
    return quenlet::libint::isSameOrInside(folderKey, key);
}

namespace quenlet::db {

bool execOrLog(QSqlQuery &query, QAnyStringView label)
{
    if (query.exec())
        return true;
    logFailure(label, query.lastError());
    return false;
}

bool run(QSqlQuery &query, const QString &statement, const QVariantList &binds, QAnyStringView label)
{
    bool done = query.prepare(statement);
    if (done) {
        for (const QVariant &value : binds)
            query.addBindValue(value);
        done = query.exec();
    }
    if (!done && !label.isEmpty())
        logFailure(label, query.lastError());
    return done;
}

bool run(const QSqlDatabase &db, const QString &statement, const QVariantList &binds, QAnyStringView label)
{
    QSqlQuery query(db);
    return run(query, statement, binds, label);
}

WorkerConnection::WorkerConnection(const QString &name, const QString &path)
    : m_name(name)
{
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    m_db.setDatabaseName(path);
    openDatabase(m_db, libraryBusyTimeoutMs);
}

WorkerConnection::~WorkerConnection()
{
    m_db.close();
    // Every handle must be gone before the name leaves the registry, or Qt keeps it "still in use".
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_name);
}

} // namespace quenlet::db
