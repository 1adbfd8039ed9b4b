// Scan requests: the gate every scan passes, the wait for the schema ladder, the one-deep queue, and
// a folder read into the library by hand.

#include "scan/scanner.h"

#include "core/desktop/crashstack.h"
#include "library/library.h"
#include "library/libraryflags.h"
#include "library/schema/schema.h"
#include "scan/reader/folder.h"
#include "scan/writer/writer.h"

#include <QDebug>
#include <QSqlDatabase>
#include <QTimer>

#include <system_error>

using namespace Qt::StringLiterals;

namespace quenlet::scan {

// Nothing starts while folders are still noted by full path or the schema is newer. During a drive
// check the scan is owed instead, and a full request is remembered. If no scan is running, one
// starts. Otherwise requests collapse into a single queued scan, and once any of them asks for
// full, the queued scan is full.
void Scanner::requestScan(bool full)
{
    if (!locKeysActive()) {
        qWarning().noquote() << u"[scan] not now: the library still notes folders by their full path (see [loc])"_s;
        return;
    }
    if (schema::libraryIsNewer()) {
        qWarning().noquote() << u"[scan] not from this Quenlet: a newer one has set this library up"_s;
        return;
    }
    if (m_lib.driveCheckRunning()) {
        m_lib.oweScanAfterDrives();
        if (full)
            m_queuedFull = true;
        return;
    }
    if (!m_lib.scanning()) {
        m_unsettled = true;
        m_lib.setScanning(true);
        startScanWhenTidy(full);
        return;
    }
    if (full)
        m_queuedFull = true;
    // exchange ensures the wait is logged once per queued scan, not once per request.
    if (!m_queued.exchange(true))
        qInfo().noquote() << u"[scan] a look is already running — the one just asked for waits its turn"_s;
}

void Scanner::startScanWhenTidy(bool full)
{
    // Polls every 250 ms while the tidying thread runs. Closing skips the wait.
    if (m_lib.tidyingThreadRunning() && !m_lib.isClosing()) {
        if (m_lib.scanPhase() != u"waiting")
            m_lib.postScanPhase(u"waiting"_s);
        QTimer::singleShot(250, &m_lib, [this, full] { startScanWhenTidy(full); });
        return;
    }
    if (!m_lib.scanPhase().isEmpty())
        m_lib.postScanPhase(QString());
    PassArgs args;
    // A full request queued earlier upgrades this pass, and both queue flags are cleared because
    // this pass answers them.
    args.full = m_queuedFull.exchange(false) || full;
    m_queued = false;
    args.folders = m_lib.folders();
    args.folderKeys = m_lib.folderKeys();
    if (!startThread(int(Library::Worker::Scan), [this, args] { runPass(args); }))
        threadRefused("scan");
}

bool Scanner::startThread(int worker, std::function<void()> job)
{
    // When m_threadStarter is set, it replaces the library's worker start entirely.
    if (m_threadStarter)
        return m_threadStarter(worker, std::move(job));
    try {
        m_lib.startWorker(static_cast<Library::Worker>(worker), std::move(job));
    } catch (const std::system_error &e) {
        qWarning().noquote() << u"[scan] the thread could not start: %1"_s.arg(QString::fromLocal8Bit(e.what()));
        return false;
    }
    return true;
}

void Scanner::threadRefused(const char *what)
{
    qWarning().noquote() << u"[scan] the %1 thread could not start — nothing runs now"_s.arg(QString::fromLatin1(what));
    // Undoes the scanning state that requestScan and settleScan set before the thread was asked to
    // start.
    m_unsettled = false;
    m_owedRunning = false;
    m_lib.postScanPhase(QString());
    m_lib.setScanning(false);
    emit m_lib.scanProgressChanged();
}

bool Scanner::runQueuedScan()
{
    // Returns true only when it started the queued scan, so the caller stops its own follow-up
    // work.
    if (!m_queued.load() || m_stop.load())
        return false;
    m_queued = false;
    const bool full = m_queuedFull.exchange(false);
    qInfo().noquote() << u"[scan] …and now the look that was asked for while it was busy"_s;
    m_lib.requestScan(full);
    return true;
}

void Scanner::addRoot(const QString &path, const QString &fallbackGenre)
{
    QSqlDatabase db = QSqlDatabase::database(QString::fromLatin1(Library::mainConnectionName), false);
    if (!db.isOpen())
        return;
    m_lib.addFolderEntry(path);
    if (!m_lib.ensureAnchorFor(path))
        return;
    Stamps seen;
    ReadArgs args;
    args.root = path;
    args.fallbackGenre = fallbackGenre;
    args.newStamps = &seen;
    const QVariantList records = scanFolder(*this, args);
    takeUnopened();
    writeScanResults(m_lib, db, records, seen, {}, {}, true, {});
    m_lib.countAlbums();
    emit m_lib.shelvesChanged();
}

} // namespace quenlet::scan
