/*
 * Carries a prepared database file into use, and checks files already in place. placeUnpacked
 * moves a downloaded file into the records folder under the name its meta stamp gives, refusing if
 * that name is the cached database in use. installPrepared then flushes the file and its
 * write-ahead log, writes the mark and rewrites the pointer file, in that order. quickCheck,
 * readBack and dropLocalStructures each work on a connection or descriptor of their own.
 * Connections are named from atomic counters, so concurrent calls get distinct names in
 * QSqlDatabase's process-wide registry.
 */
#include "albumdb/store/placing.h"

#include "albumdb/index/buildframe.h"
#include "albumdb/index/lookupindexes.h"
#include "albumdb/matcher/opening.h"
#include "albumdb/store/currentdb.h"
#include "albumdb/store/placing_p.h"
#include "albumdb/store/recordsfiles.h"
#include "albumdb/store/store_p.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

namespace quenlet::mb {

namespace {

std::atomic<int> checkSequence{0};
std::atomic<int> dropSequence{0};

// Each read asks for one block into one aligned buffer. 4 MiB is a multiple of 4096, as O_DIRECT
// reads need.
constexpr qint64 blockSize = 4 * 1024 * 1024;
// For a 100 MiB file, progress is reported at 32, 64 and 96 MiB, not at the end.
constexpr qint64 progressStep = 32 * 1024 * 1024;

} // namespace

QString quickCheck(const QString &path)
{
    const QString name = QStringLiteral("quenlet-records-qc-%1").arg(checkSequence.fetch_add(1));
    QString answer;
    {
        // The database handle and query live in an inner scope so that they are gone before
        // removeDatabase drops the connection by name.
        QSqlDatabase db;
        QString why;
        if (openAlbumDatabase(db, name, path, OpenMode::ReadOnly, &why)) {
            QSqlQuery q(db);
            q.setForwardOnly(true);
            // Only the first row is kept; a sound file yields the single row "ok", while a damaged
            // one may yield several rows.
            if (q.exec(QStringLiteral("PRAGMA quick_check")) && q.next())
                answer = q.value(0).toString();
            else
                answer = QStringLiteral("quick_check could not run: ") + q.lastError().text();
        } else {
            answer = QStringLiteral("could not open: ")
                     + (why.isEmpty() ? QStringLiteral("it could not be opened") : why);
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return answer;
}

namespace detail {

ReadBack readBackWith(const QString &path, const std::function<bool()> &cancel,
                      const std::function<void(qint64)> &progress, bool allowDirect, bool *usedDirect)
{
    ReadBack result;
    // The size is taken once, before reading; the read succeeds only if exactly that many bytes
    // arrive, so a file that changes length meanwhile fails.
    const qint64 size = QFileInfo(path).size();
    const QByteArray native = QFile::encodeName(path);
    int fd = -1;
    bool direct = false;
    if (allowDirect) {
        fd = ::open(native.constData(), O_RDONLY | O_DIRECT | O_CLOEXEC);
        direct = fd >= 0;
    }
    // A plain open is tried when direct reads were not allowed, or when the kernel refused
    // O_DIRECT with EINVAL. Any other failure of the direct open, such as a missing file, is
    // reported as it is.
    if (fd < 0 && (!allowDirect || errno == EINVAL)) {
        // No unbuffered reads here: drop what the cache holds of the file, so the bytes still come
        // from the disk.
        fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        }
    }
    if (usedDirect)
        *usedDirect = direct;
    if (fd < 0) {
        result.error = QStringLiteral("could not open it (error %1)").arg(errno);
        return result;
    }
    void *buffer = nullptr;
    // The 4096-byte alignment meets O_DIRECT's buffer rule. Because of posix_memalign, the buffer
    // is released with std::free, not delete.
    if (::posix_memalign(&buffer, 4096, size_t(blockSize)) != 0 || !buffer) {
        ::close(fd);
        result.error = QStringLiteral("no memory to read it back");
        return result;
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    qint64 lastProgress = 0;
    for (;;) {
        // Cancel is asked before every block. A cancelled read ends with ok false, no hash and an
        // empty error.
        if (cancel && cancel()) {
            result.cancelled = true;
            break;
        }
        ssize_t n = 0;
        // A read interrupted by a signal is retried rather than treated as a failure.
        do {
            n = ::read(fd, buffer, size_t(blockSize));
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            result.error = QStringLiteral("could not read it at byte %1 (error %2)").arg(result.bytesRead).arg(errno);
            break;
        }
        if (n == 0) {
            // For example, a file measured at 10 MiB that yields only 8 MiB ends with "it ended at
            // byte 8388608 of 10485760".
            result.ok = result.bytesRead == size;
            if (!result.ok)
                result.error = QStringLiteral("it ended at byte %1 of %2").arg(result.bytesRead).arg(size);
            break;
        }
        hash.addData(QByteArrayView(static_cast<const char *>(buffer), n));
        result.bytesRead += n;
        if (progress && result.bytesRead - lastProgress >= progressStep) {
            lastProgress = result.bytesRead;
            progress(result.bytesRead);
        }
    }
    std::free(buffer);
    ::close(fd);
    // The digest is produced only for a complete read, as 64 lowercase hex digits.
    if (result.ok)
        result.sha256 = QString::fromLatin1(hash.result().toHex());
    return result;
}

} // namespace detail

ReadBack readBack(const QString &path, const std::function<bool()> &cancel, const std::function<void(qint64)> &progress)
{
    // Direct reads are allowed, and which way the file was read is not reported.
    return detail::readBackWith(path, cancel, progress, true, nullptr);
}

QString placeUnpacked(const QString &path, const QString &plainSha256, QString *error, bool install)
{
    const DatabaseStamp stamp = readRecordsMeta(path, false);
    if (!stamp.isUsable()) {
        // "schema" is given only when the stamp read fine but names another schema; a bad epoch or
        // version also reads as unreadable.
        if (error)
            *error = stamp.ok && stamp.schema != currentSchema ? QStringLiteral("schema")
                                                               : QStringLiteral("the unpacked file could not be read");
        return QString();
    }
    // The target name comes from the stamp. For example, an id_epoch starting "0123456789ab" at
    // data version 7 gives records-0123456789ab-v7.db.
    const QString target = recordsDir() + QLatin1Char('/') + stamp.fileName();
    {
        auto &s = detail::storeState();
        QMutexLocker lock(&s.mutex);
        // Overwriting is refused only for the file cached as in use. An uncomputed cache is not
        // searched here.
        if (s.currentComputed && s.currentPath == target) {
            if (error)
                *error = QStringLiteral("it is the database in use; close and open Quenlet first");
            return QString();
        }
    }
    // Any earlier file of that name goes first, with its journal files, bag temporaries and mark.
    // A stale mark or WAL can then never sit beside the new file.
    removeRecordsFile(target);
    if (!moveReplacing(path, target, error))
        return QString();
    if (!install)
        return target;
    return installPrepared(target, plainSha256, error) ? target : QString();
}

bool installPrepared(const QString &path, const QString &plainSha256, QString *error)
{
    const DatabaseStamp stamp = readRecordsMeta(path, false);
    if (!stamp.isUsable()) {
        if (error)
            *error = QStringLiteral("the prepared database could not be read back");
        return false;
    }
    // The mark copies the stamp's fields; adopted and checked stay false for an installed
    // download.
    OkMark mark;
    mark.schema = stamp.schema;
    mark.distill = stamp.distill;
    mark.dataVersion = stamp.dataVersion;
    mark.idEpoch = stamp.idEpoch;
    mark.fold = stamp.fold;
    mark.plainSha256 = plainSha256;

    const QString wal = path + QStringLiteral("-wal");
    // A missing WAL has size 0 and is skipped, since flushToDisk opens without creating the file.
    if (QFileInfo(wal).size() > 0 && !flushToDisk(wal)) {
        if (error)
            *error = QStringLiteral("could not flush its journal to disk");
        return false;
    }
    if (!flushToDisk(path)) {
        if (error)
            *error = QStringLiteral("could not flush it to disk");
        return false;
    }
    // The mark is written only after both flushes, so a mark on disk implies the database bytes
    // are on disk.
    if (!writeOkMark(path, mark, error))
        return false;
    QString pointerError;
    // A failed pointer write is only logged. The install still counts, and the next start falls
    // back to the folder scan.
    if (!setCurrentDatabase(path, &pointerError))
        qWarning().noquote() << QStringLiteral("[records] could not record %1 as current: %2")
                                    .arg(QFileInfo(path).fileName(), pointerError);
    auto &s = detail::storeState();
    QMutexLocker lock(&s.mutex);
    // The cache is filled only when no database is in use. A process already using one keeps it
    // until restart.
    if (!s.currentComputed || s.currentPath.isEmpty()) {
        s.currentComputed = true;
        s.currentPath = path;
    }
    return true;
}

bool markChecked(const QString &path, QString *error)
{
    OkMark mark;
    if (!readOkMark(path, &mark)) {
        if (error)
            *error = QStringLiteral("its mark could not be read");
        return false;
    }
    // The rest of the mark is kept as read and only checked changes. A missing or disagreeing mark
    // fails before anything is written.
    mark.checked = true;
    return writeOkMark(path, mark, error);
}

bool dropLocalStructures(const QString &path, QString *error)
{
    const QString name = QStringLiteral("quenlet-records-drop-%1").arg(dropSequence.fetch_add(1));
    bool ok = false;
    {
        QSqlDatabase db;
        QString why;
        if (!openAlbumDatabase(db, name, path, OpenMode::Writable, &why)) {
            if (error)
                *error = why;
        } else {
            // All drops share one transaction, and IF EXISTS lets a repeated run succeed on a file
            // already stripped.
            QStringList statements{QStringLiteral("BEGIN IMMEDIATE")};
            for (const QString &index : lookupIndexNames())
                statements << QStringLiteral("DROP INDEX IF EXISTS %1").arg(index);
            for (const QString &table : localIndexTables())
                statements << QStringLiteral("DROP TABLE IF EXISTS %1").arg(table);
            statements << QStringLiteral("COMMIT");
            ok = true;
            {
                QSqlQuery q(db);
                for (const QString &statement : std::as_const(statements)) {
                    // The first failing statement stops the list, and its error text is passed on.
                    if (!q.exec(statement)) {
                        if (error)
                            *error = q.lastError().text();
                        ok = false;
                        break;
                    }
                }
            }
            if (!ok) {
                // Rolling back undoes any drops already run, so the file keeps all or none of the
                // indexes and tables.
                QSqlQuery rollback(db);
                rollback.exec(QStringLiteral("ROLLBACK"));
            } else {
                QSqlQuery alter(db);
                // The column drop runs after the commit and its result is not checked, so it
                // cannot change ok.
                alter.exec(QStringLiteral("ALTER TABLE album DROP COLUMN tracks"));
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

} // namespace quenlet::mb
