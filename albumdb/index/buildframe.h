#pragma once

// What every local index build inside an album database shares: the state of a resumable index, the
// callbacks a build takes from its caller, and the names of the tables the builds make.

#include <QString>
#include <QStringList>

#include <functional>

class QMutex;
class QSqlDatabase;

namespace quenlet::mb {

enum class IndexState {
    Complete = 0, // stamp row of this layout and database, done, reaching the largest release id
    Missing = 1,  // matcher not open, or no stamp table or row
    Partial = 2,  // same layout and database, not done or short of the largest release id
    Stale = 3,    // another layout or database, or the largest release id unreadable
};

// Asked between batches, never inside a transaction; true = carry on. May be empty.
using KeepGoing = std::function<bool()>;
// (done, total): the last release id committed and the largest. May be empty.
using BuildProgress = std::function<void(qint64, qint64)>;

// The tables the builds make inside an album database, in the order they are dropped:
// ftx, ftx_meta, durfp, durfp_meta, boxdisc, boxdisc_meta, tracksbag_meta.
const QStringList &localIndexTables();

// A writable connection for a build: refused (info line, no text) while the database awaits its
// check; then the shared connection pragmas with 15 s, temp files beside the database and WAL. Each
// refusal or missing setting is logged; false only when the file will not open for writing.
bool openForBuilding(QSqlDatabase &db, const QString &connectionName, const QString &path);

// Whether the disk holding the file has room for a build: need = the larger of minimum and the file
// size × factor. False with "Setting up the album database needs about %1 GB free …" in *why (also
// logged with the label). A volume whose free space cannot be read never blocks.
bool checkFreeSpace(const QString &path, double factor, qint64 minimum, const char *label, QString *why);
// The pieces of that check, apart for tests: the bytes needed, the bytes available to this user on
// the volume holding the file's folder (-1 when unknown), and the listener's text.
qint64 freeSpaceNeed(qint64 fileSize, double factor, qint64 minimum);
qint64 availableBytes(const QString &path);
QString freeSpaceText(qint64 need, qint64 available);

// SQLite's failure in plain words for the listener (full disk, failing disk, read-only, busy), or the
// driver's text unchanged.
QString describeSqliteError(const QString &driverText);

// The process-wide build lock of one database file; never freed.
QMutex *buildMutexFor(const QString &path);

} // namespace quenlet::mb
