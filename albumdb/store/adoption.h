#pragma once

// The folder lock of the records folder, and the once-per-start bringing into order of that folder:
// adopting the old single file, marking an interrupted adoption, deciding the database in use and
// removing what the folder should not hold.

#include <QString>
#include <QStringList>

namespace quenlet::mb {

// An exclusive, non-waiting lock on records/.lock (flock on an open file description of its own, so
// two objects in one process exclude each other too). Released by unlock, by the object's end, and by
// the kernel when the process dies. Used only by the thread that made it.
class FolderLock final
{
public:
    FolderLock() = default;
    ~FolderLock();
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;

    // One attempt; true when held. A lock held elsewhere leaves failed() false.
    bool tryLock();
    // Attempts 100 ms apart until held, failed or the time limit (ms) has passed.
    bool lock(int timeLimitMs);
    void unlock();

    bool held() const { return m_held; }
    // The last attempt failed for a reason other than the lock being held elsewhere.
    bool failed() const { return m_failed; }
    // "CreateFile error <errno>" or "LockFileEx error <errno>".
    QString error() const { return m_error; }

private:
    int m_fd = -1;
    bool m_held = false;
    bool m_failed = false;
    QString m_error;
};

struct AdoptResult
{
    QString current;            // the database in use afterwards; "" for none
    bool heldElsewhere = false; // the lock was not taken and the attempts did not fail
    QStringList notes;          // one sentence per thing done or skipped
};

// Start-up's one call, while it holds the library lock: takes the folder lock (waiting up to the time
// limit), adopts, marks, decides the database in use, cleans, and unlocks. targetName is the update
// run's target file name (kept even without a mark), or "".
AdoptResult adoptAndClean(int timeLimitMs, const QString &targetName);
void adoptLegacyDatabase(AdoptResult &result);
void markInterruptedAdoptions(AdoptResult &result, const QString &targetName);
void cleanRecordsFolder(AdoptResult &result, const QString &currentPath, const QString &targetName);
// recordsDir + "/.adopting-" + the records-file name.
QString adoptingMarkerPath(const QString &recordsFileName);

} // namespace quenlet::mb
