#pragma once

// Connections to the library database and the small statement helpers every subsystem uses.
// None of them keeps state; each runs on the thread that owns the connection it is given (a
// connection never crosses threads). Failures come back as results and leave one warning in the log.

#include <QAnyStringView>
#include <QSqlDatabase>
#include <QString>
#include <QVariantList>

#include "core/files.h"

class QSqlQuery;


// Full path of "library.db" in the data folder, creating the folder (owner-only) when missing.
// Empty when the platform gives no data folder.
QString libraryDbPath();

// Busy time-out of every library connection, in milliseconds.
inline constexpr int libraryBusyTimeoutMs = 8000;

// Opens a connection whose driver and file name are set, then applies connectionPragmas.
// False (with "[db] could not open ..." logged) only when the open itself fails.
bool openDatabase(QSqlDatabase &db, int busyTimeoutMs);
// The busy wait, temp_store, cache_size and journal_size_limit, each on its own; true only when all
// four succeeded (each failure is logged). The busy wait tries again every millisecond up to
// `busyTimeoutMs` (none for 0), so a writer takes the lock in the short gaps another connection
// leaves between write batches; "PRAGMA busy_timeout" then reads 0 (busyTimeoutOf tells the wait).
bool connectionPragmas(const QSqlDatabase &db, int busyTimeoutMs);
// The busy time-out connectionPragmas gave the connection, in milliseconds; -1 when it gave none.
int busyTimeoutOf(const QSqlDatabase &db);

// Runs a statement text on the query; on failure logs "[db] <label> failed: <reason>".
bool execLogged(QSqlQuery &query, QAnyStringView statement, QAnyStringView label);
// execLogged on a fresh query of the connection.
bool execOn(const QSqlDatabase &db, QAnyStringView statement, QAnyStringView label);

// Whether a table, view, index or trigger of that name exists; a failure counts as absent.
bool tableExists(const QSqlDatabase &db, const QString &name);
// Adds a column when missing: 0 when it was there (nothing run), 1 added, -1 failed.
// Table, column and type come from fixed lists in the code, never from outside input.
int addColumn(const QSqlDatabase &db, const QString &table, const QString &column, const QString &type);
// Drops and creates a trigger; both statements always run, and `ok` is cleared when either fails.
void replaceTrigger(const QSqlDatabase &db, bool &ok, const QString &name, const QString &timingAndEvent,
                    const QString &body);
// The key is the folder key itself or lies below it; case-sensitive.
bool isSameOrBelow(const QString &key, const QString &folderKey);

// Schema probes. They open nothing and begin no transaction, so they run inside the caller's.
// A row for the key exists in meta (its value is not read).
bool hasMetaKey(const QSqlDatabase &db, const QString &key);
// The table has a column of exactly that name (with case); false for a missing table.
bool hasColumn(const QSqlDatabase &db, const QString &table, const QString &column);
// First column of the first row as a number; the fallback when the statement fails or yields no row.
qint64 queryNumber(const QSqlDatabase &db, const QString &statement, qint64 fallback);
// Makes sure of the table album_artist and its index i_aa_dir; true when both statements succeeded.
bool ensureAlbumArtistTable(const QSqlDatabase &db);

namespace quenlet::db {

// Runs an already prepared and bound query; on failure logs "[db] <label> failed: <reason>".
// On success the query stands before its first row.
bool execOrLog(QSqlQuery &query, QAnyStringView label);

// Prepares the statement on the query, binds the values in order and runs it. A failure of either
// is logged once as "[db] <label> failed: <reason>" (nothing is logged for an empty label) and
// stays on the query; on success the query stands before its first row.
bool run(QSqlQuery &query, const QString &statement, const QVariantList &binds, QAnyStringView label);
// run on a fresh query of the connection.
bool run(const QSqlDatabase &db, const QString &statement, const QVariantList &binds, QAnyStringView label);

// A worker thread's own library connection: added under `name` ("quenlet_<what>[_n]"), opened on
// libraryDbPath() with the library's busy time-out, then closed and removed from the registry when
// this object ends. Make and destroy it on the same thread; queries on it must end first.
class WorkerConnection final
{
public:
    explicit WorkerConnection(const QString &name, const QString &path = libraryDbPath());
    ~WorkerConnection();
    WorkerConnection(const WorkerConnection &) = delete;
    WorkerConnection &operator=(const WorkerConnection &) = delete;

    bool isOpen() const { return m_db.isOpen(); }
    const QSqlDatabase &database() const { return m_db; }

private:
    QString m_name;
    QSqlDatabase m_db;
};

} // namespace quenlet::db
