// Sleeve counts, the sleeve fetcher's start and end, the extra faces' queue and the artist photos'
// forwarders.
//
// Threads: every public member here runs on the GUI thread, except addCoverFetchDone,
// setCoverFetchTotal and noteOrganise (any thread). The count runs on the CoverCount worker with
// its own connection; its figures come back as one queued call. The sleeve run and the extras are
// the pictures layer's work (picturework.h) on the CoverDownload and FetchNow workers.

#include "text/organisetext.h"
#include "library/library.h"

#include "core/desktop/crashstack.h"
#include "library/db.h"
#include "library/picturework.h"

#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <thread>

namespace {

void noPicturesFor(const char *what)
{
    // The same one-time pattern as the scan side, with its own flag, so missing pictures get their
    // own single warning.
    static std::atomic<bool> told{false};
    if (!told.exchange(true))
        qWarning().noquote() << QStringLiteral("[art] not available: %1 asked before the pictures were installed")
                                    .arg(QString::fromLatin1(what));
}

} // namespace

void Library::countCoversLater()
{
    bool idle = false;
    // Only one count runs at a time. compare_exchange flips m_countRunning from false to true; a
    // caller that loses sets m_countAgain, so exactly one more count follows the current one,
    // however many calls came meanwhile.
    if (!m_countRunning.compare_exchange_strong(idle, true)) {
        m_countAgain = true;
        return;
    }
    startWorker(Worker::CoverCount, [this] { runCoverCounts(); });
}

void Library::runCoverCounts()
{
    reserveCrashStack();
    backgroundPriority();
    int missing = 0, noArt = 0, unknown = 0, pending = 0, notLookedUp = 0, uncertain = 0;
    {
        // The worker uses its own named connection; the scope closes it before the figures are
        // posted back.
        quenlet::db::WorkerConnection connection(QStringLiteral("quenlet_counts"));
        if (connection.isOpen()) {
            QSqlQuery q(connection.database());
            // A single pass over albums without a cover gives four figures: the total, art_status
            // NONE, MB_NOMATCH, and no lookup status. SUM over zero rows is NULL, which toInt
            // turns into 0.
            if (q.exec(QStringLiteral(
                    "SELECT COUNT(*), SUM(CASE WHEN e.art_status='NONE' THEN 1 ELSE 0 END), SUM(CASE WHEN "
                    "e.mb_status='MB_NOMATCH' THEN 1 ELSE 0 END), SUM(CASE WHEN e.mb_status IS NULL THEN 1 ELSE 0 END) "
                    "FROM albums a LEFT JOIN enrich_album e ON e.dir = a.dir WHERE a.cover='' OR a.cover IS NULL"))
                && q.next()) {
                missing = q.value(0).toInt();
                noArt = q.value(1).toInt();
                unknown = q.value(2).toInt();
                pending = q.value(3).toInt();
            }
            // The closing flag is checked between queries so shutdown stops the worker early. This
            // query counts albums with no enrich_album row carrying any mb_status.
            if (!m_closing.load() &&
                q.exec(QStringLiteral("SELECT COUNT(*) FROM albums a WHERE NOT EXISTS (SELECT 1 FROM enrich_album e "
                                      "WHERE e.dir=a.dir AND e.mb_status IS NOT NULL)")) &&
                q.next())
                notLookedUp = q.value(0).toInt();
            if (!m_closing.load() &&
                q.exec(QStringLiteral("SELECT COUNT(*) FROM enrich_album WHERE mb_status='MB_MAYBE'")) && q.next())
                uncertain = q.value(0).toInt();
        }
    }
    // On close the running flag is cleared and nothing is posted; m_countAgain is left as it is.
    if (m_closing.load()) {
        m_countRunning = false;
        return;
    }
    // The six figures go back as one queued call, so the Library's members are written only on its
    // own thread.
    QMetaObject::invokeMethod(
        this,
        [=, this] { coverCountsArrived(missing, noArt, unknown, pending, notLookedUp, uncertain); },
        Qt::QueuedConnection);
}

void Library::coverCountsArrived(int missing, int noArt, int unknown, int pending, int notLookedUp, int uncertain)
{
    // Each group emits coversPendingChanged only when its figures changed, so one arrival can emit
    // up to three times.
    if (notLookedUp != m_notLookedUpCount) {
        m_notLookedUpCount = notLookedUp;
        emit coversPendingChanged();
    }
    if (uncertain != m_uncertainCount) {
        m_uncertainCount = uncertain;
        emit coversPendingChanged();
    }
    if (missing != m_coversMissing || noArt != m_coversNoArt || unknown != m_coversUnknown ||
        pending != m_coversPending) {
        m_coversMissing = missing;
        m_coversNoArt = noArt;
        m_coversUnknown = unknown;
        m_coversPending = pending;
        emit coversPendingChanged();
    }
    // The running flag is cleared only here, after the figures are stored; exchange consumes
    // m_countAgain, so a request that came during the count starts one new count.
    m_countRunning = false;
    if (m_countAgain.exchange(false))
        countCoversLater();
}

void Library::setHeldBackCount(int count)
{
    if (count == m_heldBackCount)
        return;
    m_heldBackCount = count;
    emit coversPendingChanged();
}

void Library::startSleeveFetch()
{
    if (!m_pictureWork) {
        noPicturesFor("the sleeve fetch");
        return;
    }
    bool idle = false;
    // The same compare_exchange guard as the count: a second start while a fetch runs only logs
    // and returns.
    if (!m_coversFetching.compare_exchange_strong(idle, true)) {
        qInfo().noquote() << QString::fromUtf8("[art] ένα κατέβασμα τρέχει ήδη — το νέο θα το βρει στην ουρά του");
        return;
    }
    // The previous CoverDownload thread is joined before its slot is reused. The counters are
    // zeroed and announced before the run starts, so progress begins at 0.
    joinWorker(Worker::CoverDownload);
    m_coverFetchDone = 0;
    m_coverFetchTotal = 0;
    emit coverFetchChanged();
    startWorker(Worker::CoverDownload, [this] { m_pictureWork->runSleeveFetch(); });
}

int Library::fillCoversFromMusicBrainz(int seconds)
{
    // Anything below 1 second means the default of 240.
    if (seconds < 1)
        seconds = 240;
    startSleeveFetch();
    QElapsedTimer clock;
    clock.start();
    // The event loop is pumped so queued calls can be delivered while waiting. The loop ends when
    // finishSleeveFetch lowers m_coversFetching, or at the deadline: with seconds=10, after at
    // most 10000 ms even if the fetch is still running.
    while (m_coversFetching.load() && clock.elapsed() < qint64(seconds) * 1000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Reports what was fetched so far, even when the wait timed out.
    const int done = m_coverFetchDone.load();
    qInfo().noquote() << QStringLiteral("[covers] fetched=%1").arg(done);
    if (done > 0)
        emit shelvesChanged();
    return done;
}

void Library::reportMissingSleeves(const QSqlDatabase &db)
{
    QSqlQuery q(db);
    int waiting = 0;
    // Counts only coverless albums that a lookup matched (MB_OK with an mbid) and whose art has
    // not yet been tried (art_status NULL).
    if (q.exec(QStringLiteral("SELECT COUNT(*) FROM albums a JOIN enrich_album e ON e.dir=a.dir WHERE (a.cover='' "
                              "OR a.cover IS NULL) AND e.mb_status='MB_OK' AND e.mbid IS NOT NULL AND e.art_status "
                              "IS NULL")) &&
        q.next())
        waiting = q.value(0).toInt();
    if (waiting > 0) {
        noteOrganise(tr("%1 albums have no sleeve. Fetching those in the background, one at a time; they appear as "
                        "they arrive")
                         .arg(waiting));
        // AutoConnection calls directly when already on the Library's thread and queues otherwise,
        // so the start always happens on that thread.
        QMetaObject::invokeMethod(this, [this] { startSleeveFetch(); }, Qt::AutoConnection);
    } else {
        noteOrganise(tr("No album is waiting for a sleeve"));
    }
}

void Library::finishSleeveFetch(int found, int none, int extras)
{
    // The flag is lowered first, so a start requested from here on is accepted.
    m_coversFetching = false;
    emit coverFetchChanged();
    if (found > 0 || none > 0)
        noteOrganise(tr("Sleeves: %1 found · %2 the archive does not have").arg(found).arg(none));
    if (extras > 0)
        noteOrganise(tr("And %1 more faces: backs, discs and booklet pages").arg(extras));
    // A run that brought nothing is only logged, with no line in the organise log.
    if (found == 0 && none == 0 && extras == 0)
        qInfo().noquote() << QString::fromUtf8("[art] τελείωσε χωρίς να φέρει τίποτα");
    // Sleeves may have changed, so the counts are refreshed.
    countCoversLater();
    if (found > 0)
        emit shelvesChanged();
}

void Library::addCoverFetchDone()
{
    // m_coverFetchDone is atomic, which lets fetch threads call this directly.
    ++m_coverFetchDone;
    emit coverFetchChanged();
}

void Library::setCoverFetchTotal(int total)
{
    m_coverFetchTotal = total;
    emit coverFetchChanged();
}

void Library::noteOrganise(const QString &text)
{
    // The log line is written at once on the calling thread; the organise list is changed only on
    // the Library's thread through the queued call.
    qInfo().noquote() << QStringLiteral("[organise] ") + text;
    QMetaObject::invokeMethod(
        this,
        [this, text] {
            // A progress line ("30 of 60 ...") replaces the progress line before it.
            if (quenlet::hasPositionPrefix(text) && !m_organiseLog.isEmpty()
                && quenlet::hasPositionPrefix(m_organiseLog.constLast()))
                m_organiseLog.last() = text;
            else
                m_organiseLog.append(text);
            // Fires for both a replaced progress line and an appended one.
            emit organiseLogChanged();
        },
        Qt::QueuedConnection);
}

void Library::fetchArtNow(const QString &gid, const QStringList &names, const QString &dir)
{
    // An empty gid is ignored.
    if (gid.isEmpty())
        return;
    if (!m_pictureWork) {
        noPicturesFor("the extra faces");
        return;
    }
    bool idle = false;
    // If a fetch is already running, the request is queued instead: a gid already waiting is
    // dropped, and the queue holds at most 8, so a ninth request pushes out the oldest.
    if (!m_artNowRunning.compare_exchange_strong(idle, true)) {
        std::lock_guard guard(m_artNowLock);
        for (const ArtNowRequest &r : std::as_const(m_artNowQueue)) {
            if (r.gid == gid)
                return;
        }
        if (m_artNowQueue.size() >= 8)
            m_artNowQueue.removeFirst();
        m_artNowQueue.append({gid, dir, names});
        return;
    }
    const ArtNowRequest request{gid, dir, names};
    // The request is copied into the lambda, so the worker does not depend on the caller's
    // strings.
    startWorker(Worker::FetchNow, [this, request] { runArtNow(request); });
}

QList<Library::ArtNowRequest> Library::waitingArtNow() const
{
    std::lock_guard guard(m_artNowLock);
    return m_artNowQueue;
}

void Library::runArtNow(const ArtNowRequest &request)
{
    reserveCrashStack();
    backgroundPriority();
    m_pictureWork->runArtNow(request.gid, request.names, request.dir);
    // The flag is lowered before nextArtNow, so the queued fetchArtNow wins the compare_exchange
    // and starts a new worker.
    m_artNowRunning = false;
    nextArtNow();
}

void Library::nextArtNow()
{
    ArtNowRequest next;
    {
        std::lock_guard guard(m_artNowLock);
        if (m_artNowQueue.isEmpty())
            return;
        // Takes the oldest waiting request; the lock is released before anything is posted.
        next = m_artNowQueue.takeFirst();
    }
    // Queued to the Library's thread, so the next request goes through fetchArtNow's checks again
    // there.
    QMetaObject::invokeMethod(
        this, [this, next] { fetchArtNow(next.gid, next.names, next.dir); }, Qt::QueuedConnection);
}

QString Library::artistFace(const QString &name)
{
    if (!m_pictureWork) {
        noPicturesFor("artist photos");
        return QString();
    }
    return m_pictureWork->artistFace(name);
}

QVariantMap Library::artistFaceCredit(const QString &name)
{
    // Without pictures this returns an empty map and, unlike artistFace, gives no warning.
    return m_pictureWork ? m_pictureWork->artistFaceCredit(name) : QVariantMap();
}

void Library::fetchFaces(const QString &dir, int howMany)
{
    if (m_pictureWork)
        m_pictureWork->fetchFaces(dir, howMany);
}

void Library::fetchArtistFaces()
{
    if (m_pictureWork)
        m_pictureWork->fetchArtistFaces();
}
