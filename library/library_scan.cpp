// The scan's Library members: forwarders to the work the scan layer installs (scanwork.h), and the
// two store lists the settings screen shows (folders at the door, records not all here).

#include "library/library.h"

#include "library/scanwork.h"
#include "library/storeutil.h"

#include <QDebug>
#include <QSqlQuery>
#include <QVariantMap>

#include <atomic>

namespace {

// One warning per process for calls made while no scan is installed.
void noScanInstalled(const char *what)
{
    // The static flag is shared by every call in the process, so only the first call warns;
    // exchange keeps that true even when two threads arrive together.
    static std::atomic<bool> told{false};
    if (!told.exchange(true))
        qWarning().noquote() << QStringLiteral("[scan] not available: %1 asked before the scan was installed")
                                    .arg(QString::fromLatin1(what));
}

} // namespace

void Library::installScanWork(std::unique_ptr<quenlet::ScanWork> work)
{
    // Replaces any work installed before. Until this runs, the members below warn once, do
    // nothing, or return their empty default (false, 0, an empty string or list).
    m_scanWork = std::move(work);
}

void Library::requestScan(bool full)
{
    // With no scan installed the request is dropped after the warning; nothing here keeps it for
    // later.
    if (!m_scanWork)
        return noScanInstalled("a scan");
    m_scanWork->requestScan(full);
}

bool Library::runQueuedScan()
{
    // Without installed work there is nothing to run, so the answer is false.
    return m_scanWork ? m_scanWork->runQueuedScan() : false;
}

void Library::incrementalScan()
{
    if (!m_scanWork)
        return noScanInstalled("a scan");
    // Both stop flags are lowered before the work's own stop is cleared and the scan is requested,
    // so this pass starts with every stop lifted; a stop pressed earlier lasts only until this
    // call.
    m_librarianStopped = false;
    // The picture threads' stop ("stop for now") lasts until the next look, like the librarian's.
    m_fetchStop = false;
    m_scanWork->clearStop();
    // false asks the work for an incremental pass; rescan reaches the same work with true for a
    // full one.
    m_scanWork->requestScan(false);
}

void Library::rescan()
{
    // Goes through requestScan, so a missing scan gives the same one-time warning.
    requestScan(true);
}

void Library::scanTransient(const QString &path)
{
    // An empty path is ignored rather than added as a root.
    if (path.isEmpty())
        return;
    // A transient path becomes an ordinary root with "Unspecified" as its fallback genre, so
    // addRoot's write refusal applies to it too.
    addRoot(path, QStringLiteral("Unspecified"));
}

void Library::addRoot(const QString &path, const QString &fallbackGenre)
{
    // The write check comes before the installed check, so a refused write returns quietly,
    // without the missing-scan warning.
    if (refuseWrite())
        return;
    if (!m_scanWork)
        return noScanInstalled("adding a folder");
    m_scanWork->addRoot(path, fallbackGenre);
}

void Library::dismissSlowRoot()
{
    // This and the two slow-root answers below do nothing without installed work, and give no
    // warning.
    if (m_scanWork)
        m_scanWork->dismissSlowRoot();
}

void Library::skipSlowRootForNow()
{
    if (m_scanWork)
        m_scanWork->skipSlowRootForNow();
}

void Library::thisRootLooksStuck()
{
    if (m_scanWork)
        m_scanWork->thisRootLooksStuck();
}

bool Library::chooseBlurayRecord(const QString &discRoot, int record)
{
    // Returns false both when writing is refused and when no scan is installed; only the second
    // case warns.
    if (refuseWrite())
        return false;
    if (!m_scanWork) {
        noScanInstalled("a Blu-ray record choice");
        return false;
    }
    return m_scanWork->chooseBlurayRecord(discRoot, record);
}

bool Library::startHealthCheck()
{
    if (!m_scanWork) {
        noScanInstalled("the health check");
        return false;
    }
    return m_scanWork->startHealthCheck();
}

void Library::setScanning(bool on)
{
    // scanningChanged fires only on a real change, so repeating the same value emits nothing.
    if (m_scanning == on)
        return;
    m_scanning = on;
    emit scanningChanged();
}

QString Library::slowRoot() const
{
    return m_scanWork ? m_scanWork->slowRoot() : QString();
}

bool Library::slowRootAlone() const
{
    // False without installed work, the same default as slowRootLast and healthRunning.
    return m_scanWork && m_scanWork->slowRootAlone();
}

bool Library::slowRootLast() const
{
    return m_scanWork && m_scanWork->slowRootLast();
}

QString Library::leavingRoot() const
{
    return m_scanWork ? m_scanWork->leavingRoot() : QString();
}

QStringList Library::lastScanSkipped() const
{
    return m_scanWork ? m_scanWork->lastScanSkipped() : QStringList();
}

int Library::scanBeat() const
{
    return m_scanWork ? m_scanWork->scanBeat() : 0;
}

int Library::scanRead() const
{
    return m_scanWork ? m_scanWork->scanRead() : 0;
}

int Library::scanTick() const
{
    return m_scanWork ? m_scanWork->scanTick() : 0;
}

int Library::skippedCount() const
{
    return m_scanWork ? m_scanWork->skippedCount() : 0;
}

QVariantList Library::skippedFolders() const
{
    return m_scanWork ? m_scanWork->skippedFolders() : QVariantList();
}

int Library::arrivingCount() const
{
    return m_scanWork ? m_scanWork->arrivingCount() : 0;
}

bool Library::healthRunning() const
{
    return m_scanWork && m_scanWork->healthRunning();
}

QVariantList Library::arrivingFolders() const
{
    // Reads the main store directly instead of the scan work, so it answers even before a scan is
    // installed; a closed database or a failed query gives an empty list.
    QVariantList out;
    QSqlDatabase db = quenlet::store::mainDb();
    if (!db.isOpen())
        return out;
    QSqlQuery q(db);
    // Oldest held row first. The culprit column is handed out under the key "reason", so callers
    // read "dir" and "reason".
    if (!q.exec(QStringLiteral("SELECT dir, culprit FROM arriving ORDER BY held_at")))
        return out;
    while (q.next())
        out.append(QVariantMap{{QStringLiteral("dir"), q.value(0).toString()},
                               {QStringLiteral("reason"), q.value(1).toString()}});
    return out;
}

QVariantList Library::notAllHereRecords() const
{
    QVariantList out;
    QSqlDatabase db = quenlet::store::mainDb();
    if (!db.isOpen())
        return out;
    QSqlQuery q(db);
    // The left join keeps records with no albums row, and coalesce gives them an empty title; rows
    // come ordered by not_all_here, highest first.
    if (!q.exec(QStringLiteral("SELECT e.dir, e.nah_file, e.nah_why, coalesce(a.title,'') FROM enrich_album e "
                               "LEFT JOIN albums a ON a.dir=e.dir WHERE e.not_all_here IS NOT NULL "
                               "ORDER BY e.not_all_here DESC")))
        return out;
    while (q.next()) {
        // Only the last path part of the file goes into the map, through lastPart.
        const QString file = q.value(1).toString();
        out.append(QVariantMap{{QStringLiteral("dir"), q.value(0).toString()},
                               {QStringLiteral("file"), quenlet::store::lastPart(file)},
                               {QStringLiteral("why"), q.value(2).toString()},
                               {QStringLiteral("title"), q.value(3).toString()}});
    }
    return out;
}

void Library::addFolderEntry(const QString &path)
{
    // The lock guards m_folders against callers on other threads; a path already listed is not
    // added again, so repeated calls are harmless.
    std::lock_guard guard(m_folderListLock);
    for (const FolderEntry &e : std::as_const(m_folders)) {
        if (e.path == path)
            return;
    }
    m_folders.append(FolderEntry{QString(), path});
}

void Library::stopMusicHealth()
{
    if (m_scanWork)
        m_scanWork->stopMusicHealth();
}

bool Library::musicIsLocal() const
{
    // With no scan installed the music counts as local.
    return !m_scanWork || m_scanWork->musicIsLocal();
}

int Library::healthDone() const
{
    return m_scanWork ? m_scanWork->healthDone() : 0;
}

int Library::healthTotal() const
{
    return m_scanWork ? m_scanWork->healthTotal() : 0;
}

int Library::healthFound() const
{
    return m_scanWork ? m_scanWork->healthFound() : 0;
}

QString Library::healthNote() const
{
    return m_scanWork ? m_scanWork->healthNote() : QString();
}
