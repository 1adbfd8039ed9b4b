/*
 * Puts the records folder in order at start-up under an flock on records/.lock. The legacy
 * database file is moved into the folder under its records-file name, an adoption cut short is
 * finished, the database in use is chosen, and files that do not belong are removed. Adoption
 * writes a .adopting- marker before moving anything and moves the -wal and -shm journals before
 * the database; putJournalBack and markInterruptedAdoptions use that to spot an interrupted run.
 * An adoption is final only once writeOkMark succeeds, and each failed step moves the files back
 * beside the old path.
 */
#include "albumdb/store/adoption.h"

#include "albumdb/store/currentdb.h"
#include "albumdb/store/recordsfiles.h"
#include "albumdb/store/store_p.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace quenlet::mb {

FolderLock::~FolderLock()
{
    unlock();
}

bool FolderLock::tryLock()
{
    // A call while held answers true without touching the lock again.
    if (m_held)
        return true;
    // Failure state is per attempt, so lock sees only the latest attempt's reason.
    m_failed = false;
    m_error.clear();
    const QString folder = recordsDir();
    QDir().mkpath(folder);
    // The file is opened once and kept across attempts until unlock closes it.
    if (m_fd < 0) {
        m_fd = ::open(QFile::encodeName(folder + QStringLiteral("/.lock")).constData(), O_RDWR | O_CREAT | O_CLOEXEC,
                      0644);
        if (m_fd < 0) {
            m_failed = true;
            m_error = QStringLiteral("CreateFile error %1").arg(errno);
            return false;
        }
    }
    // The lock belongs to this open file description, so another FolderLock of this process is kept
    // out as surely as another process.
    m_held = ::flock(m_fd, LOCK_EX | LOCK_NB) == 0;
    // EWOULDBLOCK means another holder, which leaves failed false so lock keeps trying; any other
    // errno ends the waiting.
    if (!m_held && errno != EWOULDBLOCK) {
        m_failed = true;
        m_error = QStringLiteral("LockFileEx error %1").arg(errno);
    }
    return m_held;
}

// Gives up at once on a real failure. With a limit of 250 ms it tries at about 0, 100, 200 and 300
// ms and stops after the fourth; a limit of 0 or less makes one attempt.
bool FolderLock::lock(int timeLimitMs)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        if (tryLock())
            return true;
        if (m_failed || timer.elapsed() >= timeLimitMs)
            return false;
        QThread::msleep(100);
    }
}

void FolderLock::unlock()
{
    // Closes the file even when the lock was never taken, so the next tryLock opens it afresh; a
    // second call does nothing.
    if (m_fd < 0)
        return;
    if (m_held)
        ::flock(m_fd, LOCK_UN);
    ::close(m_fd);
    m_fd = -1;
    m_held = false;
}

QString adoptingMarkerPath(const QString &recordsFileName)
{
    return recordsDir() + QStringLiteral("/.adopting-") + recordsFileName;
}

namespace {

const QString walSuffix = QStringLiteral("-wal");
const QString shmSuffix = QStringLiteral("-shm");

bool exists(const QString &path)
{
    return QFileInfo::exists(path);
}

OkMark markFromStamp(const DatabaseStamp &stamp)
{
    OkMark mark;
    mark.schema = stamp.schema;
    mark.distill = stamp.distill;
    mark.dataVersion = stamp.dataVersion;
    mark.idEpoch = stamp.idEpoch;
    mark.fold = stamp.fold;
    mark.adopted = true;
    return mark;
}

// rmdir removes only an empty folder, so anything still in it keeps the legacy folder.
void removeEmptyLegacyFolder()
{
    QDir().rmdir(dataDir() + QStringLiteral("/mb"));
}

// A journal that an interrupted adoption moved into the records folder goes back beside OLD.
void putJournalBack(AdoptResult &result, const QString &old)
{
    // A journal beside the old file means nothing was moved, and there is nothing to put back.
    if (exists(old + walSuffix))
        return;
    const QString walName = readRecordsMeta(old, true).fileName() + walSuffix;
    const QString folder = recordsDir();
    // A journal counts only when its name matches the old database's records-file name and that
    // database is absent: adoption moves journals before the database, so this is a run cut off
    // between the two.
    const QStringList wals =
        QDir(folder).entryList({QStringLiteral("records-*.db-wal")}, QDir::Files | QDir::Hidden, QDir::NoSort);
    for (const QString &name : wals) {
        if (name != walName)
            continue;
        const QString database = folder + QLatin1Char('/') + name.chopped(walSuffix.size());
        if (exists(database))
            continue;
        // Only the first such journal goes back, with its -shm when present.
        moveReplacing(folder + QLatin1Char('/') + name, old + walSuffix);
        if (exists(database + shmSuffix))
            moveReplacing(database + shmSuffix, old + shmSuffix);
        result.notes << QStringLiteral("an interrupted adoption: the journal was put back beside the old database");
        break;
    }
}

} // namespace

void adoptLegacyDatabase(AdoptResult &result)
{
    const QString old = legacyDatabasePath();
    if (!exists(old))
        return;
    putJournalBack(result, old);

    // Opening the file may make journal files it did not have; those go again.
    const bool walBefore = exists(old + walSuffix);
    const bool shmBefore = exists(old + shmSuffix);
    const DatabaseStamp stamp = readRecordsMeta(old, false);
    if (!walBefore)
        QFile::remove(old + walSuffix);
    if (!shmBefore)
        QFile::remove(old + shmSuffix);

    // The note shows the first 12 characters of the epoch, or none when it has none.
    if (!stamp.isUsable()) {
        result.notes << QStringLiteral(
                            "the old album database is not one this version reads (schema %1, epoch %2, version %3) "
                            "— not adopted")
                            .arg(stamp.schema)
                            .arg(stamp.idEpoch.isEmpty() ? QStringLiteral("none") : stamp.idEpoch.left(12))
                            .arg(stamp.dataVersion);
        return;
    }

    const QString fileName = stamp.fileName();
    const QString target = recordsDir() + QLatin1Char('/') + fileName;
    // A target with an ok mark is a finished earlier adoption, so the old file and its journals
    // are deleted; an unmarked target is a leftover and gives way to the old one.
    if (exists(target)) {
        if (readOkMark(target)) {
            QFile::remove(old + walSuffix);
            QFile::remove(old + shmSuffix);
            QFile::remove(old);
            result.notes << QStringLiteral("the old album database is already here as %1 — the old copy removed")
                                .arg(fileName);
            return;
        }
        removeRecordsFile(target);
        result.notes << QStringLiteral("a half-finished %1 removed, to adopt the old one in its place").arg(fileName);
    }

    // Written before any move, so an interrupted run leaves a trace for markInterruptedAdoptions;
    // if it cannot be written nothing moves and the old file stays in use.
    const QString marker = adoptingMarkerPath(fileName);
    {
        QFile file(marker);
        if (!file.open(QIODevice::WriteOnly) || !file.flush()) {
            result.notes << QStringLiteral("the old album database could not be adopted (%1) — used where it is")
                                .arg(file.errorString());
            return;
        }
        file.close();
    }

    QStringList moved;
    QString moveError;
    bool failed = false;
    // Journals move first and the database last, the order putJournalBack relies on; the first
    // failing move stops the rest.
    for (const QString &suffix : {walSuffix, shmSuffix}) {
        if (!exists(old + suffix))
            continue;
        if (!moveReplacing(old + suffix, target + suffix, &moveError)) {
            failed = true;
            break;
        }
        moved << suffix;
    }
    if (!failed && !moveReplacing(old, target, &moveError))
        failed = true;

    // Only journals that did move go back, and a failed database move left the database in place,
    // so the old place is whole again.
    if (failed) {
        for (const QString &suffix : std::as_const(moved))
            moveReplacing(target + suffix, old + suffix);
        QFile::remove(marker);
        result.notes << QStringLiteral("the old album database could not be adopted (%1) — used where it is")
                            .arg(moveError);
        return;
    }

    QString markError;
    // The ok mark makes the adoption final: only then is the marker removed and the target made
    // current.
    if (writeOkMark(target, markFromStamp(stamp), &markError)) {
        QFile::remove(marker);
        setCurrentDatabase(target);
        removeEmptyLegacyFolder();
        result.notes << QStringLiteral("adopted the old album database → %1").arg(fileName);
        return;
    }
    // Without a mark the database and both journals return to the old path and the marker goes,
    // leaving the folder as it was before this run.
    moveReplacing(target, old);
    for (const QString &suffix : {walSuffix, shmSuffix}) {
        if (exists(target + suffix))
            moveReplacing(target + suffix, old + suffix);
    }
    QFile::remove(marker);
    result.notes << QStringLiteral("the old album database was not marked (%1) — put back, used where it is")
                        .arg(markError);
}

// Considers records files with no ok mark, not the update target, with an adopting marker still
// present, and whose usable stamp names exactly this file. Only the newest of them, by distill and
// then by dataVersion, is marked and made current; the rest are not touched here.
void markInterruptedAdoptions(AdoptResult &result, const QString &targetName)
{
    const QString folder = recordsDir();
    const QStringList names =
        QDir(folder).entryList({QStringLiteral("records-*.db")}, QDir::Files | QDir::Hidden, QDir::NoSort);
    QString bestName;
    DatabaseStamp best;
    for (const QString &name : names) {
        if (!isRecordsFileName(name))
            continue;
        const QString path = folder + QLatin1Char('/') + name;
        if (exists(markPath(path)))
            continue;
        if (!targetName.isEmpty() && targetName == name)
            continue;
        if (!exists(adoptingMarkerPath(name)))
            continue;
        const DatabaseStamp stamp = readRecordsMeta(path, false);
        if (!stamp.isUsable() || stamp.fileName() != name)
            continue;
        const bool newer = bestName.isEmpty() || stamp.distill > best.distill
                           || (stamp.distill == best.distill && stamp.dataVersion > best.dataVersion);
        if (newer) {
            bestName = name;
            best = stamp;
        }
    }
    if (bestName.isEmpty())
        return;
    const QString path = folder + QLatin1Char('/') + bestName;
    QString markError;
    if (writeOkMark(path, markFromStamp(best), &markError)) {
        QFile::remove(adoptingMarkerPath(bestName));
        setCurrentDatabase(path);
    }
    // The note rests on whether the mark file exists afterwards, not on writeOkMark's answer.
    if (exists(markPath(path)))
        result.notes << QStringLiteral("%1 was complete but unmarked (interrupted) — marked").arg(bestName);
    else
        result.notes << QStringLiteral("%1 was complete but unmarked, and could not be marked (%2)")
                            .arg(bestName, markError);
}

// Keeps .lock and current, drops current.new, .ok.new files, markers whose records file is gone
// and ok marks whose database is gone. Every records file but the current one and the target is
// removed, except that with no current database one whose ok mark names another schema is kept.
// Other names stay.
void cleanRecordsFolder(AdoptResult &result, const QString &currentPath, const QString &targetName)
{
    const QString folder = recordsDir();
    QDir dir(folder);
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
    const QString marker = QStringLiteral(".adopting-");
    for (const QString &name : names) {
        const QString path = folder + QLatin1Char('/') + name;
        if (name == QLatin1String(".lock") || name == QLatin1String("current"))
            continue;
        if (name == QLatin1String("current.new")) {
            QFile::remove(path);
        } else if (name.startsWith(marker)) {
            if (!exists(folder + QLatin1Char('/') + name.mid(marker.size())))
                QFile::remove(path);
        } else if (isRecordsFileName(name)) {
            if (path == currentPath)
                continue;
            if (!targetName.isEmpty() && targetName == name)
                continue;
            OkMark mark;
            if (currentPath.isEmpty() && readOkMark(path, &mark) && mark.schema != currentSchema)
                continue;
            removeRecordsFile(path);
            result.notes << QStringLiteral("removed %1 (not the current album database)").arg(name);
        } else if (name.endsWith(QLatin1String(".ok.new"))) {
            QFile::remove(path);
        } else if (name.endsWith(QLatin1String(".ok"))) {
            // records-x.ok, for example, goes when records-x.db is missing.
            if (!exists(path.chopped(3) + QStringLiteral(".db")))
                QFile::remove(path);
        }
    }

    const QString old = legacyDatabasePath();
    // Leftovers at the legacy path go only when some other database is in use; with none, or with
    // the old file still current, they stay.
    if (!currentPath.isEmpty() && currentPath != old) {
        bool removed = false;
        for (const char *suffix : {"", "-wal", "-shm", ".part", ".zst.part", ".zst.part.whose"}) {
            const QString path = old + QLatin1String(suffix);
            if (exists(path) && QFile::remove(path))
                removed = true;
        }
        if (removed)
            result.notes << QStringLiteral("removed what was left at the old place");
        removeEmptyLegacyFolder();
    }
}

AdoptResult adoptAndClean(int timeLimitMs, const QString &targetName)
{
    AdoptResult result;
    QDir().mkpath(recordsDir());
    FolderLock lock;
    // Adoption and marking can change the current database, so it is found only after them, and
    // cleaning needs it to know what to keep.
    if (lock.lock(timeLimitMs)) {
        adoptLegacyDatabase(result);
        markInterruptedAdoptions(result, targetName);
        result.current = findCurrentDatabase();
        detail::storeCurrentDatabase(result.current);
        cleanRecordsFolder(result, result.current, targetName);
    } else {
        // Without the lock nothing in the folder changes and current is read as it stands.
        result.heldElsewhere = !lock.failed();
        result.current = currentDatabasePath();
        if (lock.failed())
            result.notes << QStringLiteral("the album database folder cannot be locked (%1) — adoption and cleaning "
                                           "skipped")
                                .arg(lock.error());
        else
            result.notes << QStringLiteral("another Quenlet holds the album database — adoption and cleaning skipped");
    }
    lock.unlock();
    return result;
}

} // namespace quenlet::mb
