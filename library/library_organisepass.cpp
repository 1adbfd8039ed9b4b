// The organising pass as the window and the scan see it: starting it or saying why not, its end on
// the GUI thread, the idle retry and starting over. The pass itself is the librarian's work
// (librarianwork.h), installed at start-up.

#include "library/library.h"

#include "library/scanwork.h"

#include <QDebug>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QTimer>

#include <atomic>
#include <system_error>

namespace {

// When raised, startLibrarianThread fails as if no thread could be started, which exercises its
// recovery path.
std::atomic<bool> librarianThreadsRefused{false};

// One warning per process for calls made while no librarian work is installed.
void noLibrarianInstalled(const char *what)
{
    // exchange returns the old value, so only the first caller ever sees false and logs the
    // warning.
    static std::atomic<bool> told{false};
    if (!told.exchange(true))
        qWarning().noquote() << QStringLiteral("[librarian] not available: %1 asked before the librarian was installed")
                                    .arg(QString::fromLatin1(what));
}

} // namespace

// Replaces any earlier work; the Library owns it through the unique_ptr from here on.
void Library::installLibrarianWork(std::unique_ptr<quenlet::LibrarianWork> work)
{
    m_librarianWork = std::move(work);
}

QString Library::albumDatabasePath() const
{
    return m_librarianWork ? m_librarianWork->albumDatabasePath() : QString();
}

// Checks run in order: a running scan, the installed work, the album database, then the tidying.
// Stop flags are cleared before these checks, so a fresh request overrides an earlier stop.
void Library::organiseLibrary()
{
    if (m_scanning) {
        qInfo().noquote() << QStringLiteral("[organise] not starting: a scan is still running");
        return;
    }
    m_librarianStopped = false;
    m_fetchStop = false;
    if (!m_librarianWork)
        return noLibrarianInstalled("an organising pass");
    const QString path = m_librarianWork->albumDatabasePath();
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        qInfo().noquote() << QStringLiteral("[organise] not starting: the album database is not here yet (%1)").arg(path);
        m_organiseLog = {tr("The album database has not been downloaded yet.")};
        emit organiseLogChanged();
        return;
    }
    // exchange arms at most one 250 ms retry at a time. The retry is dropped if the librarian was
    // stopped in the meantime.
    if (m_tidyingRunning.load()) {
        if (!m_tidyWaitPending.exchange(true)) {
            m_organiseLog = {tr("Waiting for the library to be tidied…")};
            emit organiseLogChanged();
            QTimer::singleShot(250, this, [this] {
                m_tidyWaitPending = false;
                if (!m_librarianStopped.load())
                    organiseLibrary();
            });
        }
        return;
    }
    // m_scanning is raised before the thread starts, so a second request returns at the first
    // check; startLibrarianThread lowers it again if starting fails.
    m_scanning = true;
    m_organiseLog.clear();
    emit organiseLogChanged();
    emit scanningChanged();
    startLibrarianThread([this, path] { runOrganisePass(path); }, "the organising pass");
}

void Library::refuseLibrarianThreadsForTest(bool refuse)
{
    librarianThreadsRefused = refuse;
}

// Returns false after logging and putting the scan state back to idle, so the window does not stay
// in a scanning state.
bool Library::startLibrarianThread(std::function<void()> job, const char *what)
{
    try {
        if (librarianThreadsRefused.load())
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        startWorker(Worker::Librarian, std::move(job));
        return true;
    } catch (const std::system_error &e) {
        // Without this the flag would stay up and hold every scan and pass back until a restart.
        qWarning().noquote() << QStringLiteral("[librarian] %1 could not start: %2")
                                    .arg(QString::fromLatin1(what), QString::fromLocal8Bit(e.what()));
        m_scanning = false;
        m_scanPhase.clear();
        m_scanDone = 0;
        m_scanTotal = 0;
        m_scanEtaSec = -1;
        emit scanProgressChanged();
        emit scanningChanged();
        return false;
    }
}

// With no work installed, a default PassEnd is reported. The end is queued to the object's own
// thread.
void Library::runOrganisePass(const QString &albumDbPath)
{
    quenlet::PassEnd end;
    if (m_librarianWork)
        end = m_librarianWork->runOrganisePass(*this, albumDbPath);
    QMetaObject::invokeMethod(
        this, [this, end] { endOrganisePass(end.stepsRan, end.endedEarly); }, Qt::QueuedConnection);
}

// Before the scan flags are cleared, found records are flushed and the artist list is dropped. The
// first run is sealed when steps ran, when the pass ended early with no scan waiting, or when no
// scan waits and there are no albums. For example, no steps, no early end, no scan waiting and 0
// albums still seals.
void Library::endOrganisePass(bool stepsRan, bool endedEarly)
{
    flushFound();
    // The pass may have renamed records: the artists are counted again on next use.
    dropLibraryArtists();
    m_scanning = false;
    m_scanPhase.clear();
    m_scanDone = 0;
    m_scanTotal = 0;
    m_scanEtaSec = -1;
    countCoversLater();
    const bool scanRequested = m_scanWork && m_scanWork->scanUnsettled();
    if (stepsRan || (endedEarly && !scanRequested) || (!scanRequested && m_albumCount == 0))
        sealFirstRun();
    emit shelvesChanged();
    emit scanProgressChanged();
    emit scanningChanged();
}

// Does nothing unless a pass is wanted; a stop drops the wish. Otherwise it starts at once when
// idle, or rechecks after 2000 ms with at most one timer pending.
void Library::organiseWhenIdle()
{
    if (!m_organiseWanted)
        return;
    if (m_librarianStopped.load() || m_fetchStop.load()) {
        m_organiseWanted = false;
        return;
    }
    if (!m_scanning && !m_tidyingRunning.load()) {
        m_organiseWanted = false;
        organiseLibrary();
        return;
    }
    if (m_idleRetryPending)
        return;
    m_idleRetryPending = true;
    QTimer::singleShot(2000, this, [this] {
        m_idleRetryPending = false;
        organiseWhenIdle();
    });
}

// Ignored while scanning or when no scan work is installed. The start-over request is made before
// the rescan begins.
void Library::startOver()
{
    if (m_scanning)
        return;
    if (!m_scanWork)
        return;
    m_scanWork->requestStartOver();
    rescan();
}

void Library::askAgainUnresolved()
{
    if (m_scanning)
        return;
    // The flag is raised before the pass is asked for, even if organiseLibrary then declines to
    // start.
    m_askAgainPending = true;
    organiseLibrary();
}

bool Library::refreshFromNewDatabase(const QSqlDatabase &db, quenlet::mb::Matcher &matcher, bool idsChanged)
{
    // Without installed work this warns once per process and reports false.
    if (!m_librarianWork) {
        noLibrarianInstalled("a refresh");
        return false;
    }
    return m_librarianWork->refreshFromNewDatabase(*this, db, matcher, idsChanged);
}

void Library::stepLink(const QSqlDatabase &db, quenlet::mb::Matcher &matcher)
{
    if (!m_librarianWork)
        return noLibrarianInstalled("the people links");
    m_librarianWork->stepLink(*this, db, matcher);
}

// Without installed work this reports WorkIds::Failed as an int, as it would for a failed batch.
int Library::stepArtistBorn(const QSqlDatabase &db, quenlet::mb::Matcher &matcher, int batch)
{
    if (!m_librarianWork) {
        noLibrarianInstalled("the birth years");
        return int(WorkIds::Failed);
    }
    return m_librarianWork->stepArtistBorn(*this, db, matcher, batch);
}
