// The request worker (one pending slot per kind of slow question, served in a fixed order by one
// thread with its own connection and matcher), the credits of a record, the note under a sleeve and
// the organise plan.

#include "core/desktop/crashstack.h"
#include "library/db.h"
#include "library/guistall.h"
#include "library/library.h"
#include "library/peoplework.h"

#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QPointer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QThread>
#include <QThreadPool>
#include <QVariant>

#include <system_error>
#include <utility>

using namespace quenlet;

namespace {

// Runs the library's slow questions off the window thread and posts each answer back as a signal.
// Each later-method stores the newest request in a slot under m_requestLock, and creditsKick
// starts a worker only when none is flagged as running. serveLaterRequests empties every slot in
// each round, using its own connection, matcher and artist tally, and stops when a round finds the
// slots empty. The organise plan takes a separate path: organisePlanLater runs planCounts on a
// pool thread, and planArrived receives the result on the application thread and reruns once if
// another plan was asked for meanwhile. Here mainDb fetches the main connection without opening
// it.
QSqlDatabase mainDb()
{
    return QSqlDatabase::database(QString::fromLatin1(Library::mainConnectionName), false);
}

// Returns the first column of the first row, or 0 when the query fails or yields no row, so a
// failure reads the same as an empty count.
qint64 countOf(const QSqlDatabase &db, const QString &sql)
{
    QSqlQuery q(db);
    if (!q.exec(sql) || !q.next())
        return 0;
    return q.value(0).toLongLong();
}

} // namespace

// Keeps only the newest folder: a second call before the worker takes the slot replaces the first.
// An empty dir clears the slot without starting the worker.
void Library::creditsLater(const QString &dir)
{
    {
        std::lock_guard lock(m_requestLock);
        m_pendingCredits = dir;
    }
    if (!dir.isEmpty())
        creditsKick();
}

// Follows the same slot rule as creditsLater, for the related-artists question.
void Library::relatedLater(const QString &name)
{
    {
        std::lock_guard lock(m_requestLock);
        m_pendingRelated = name;
    }
    if (!name.isEmpty())
        creditsKick();
}

void Library::creditsKick()
{
    {
        std::lock_guard lock(m_requestLock);
        if (m_requestWorkerRunning)
            return; // the running worker takes the request in its next round
        m_requestWorkerRunning = true;
    }
    // startWorker can throw std::system_error. The flag is then cleared so that the next request
    // tries to start a worker again, while the stored slot stays filled.
    try {
        startWorker(Worker::Requests, [this] { serveLaterRequests(); });
    } catch (const std::system_error &e) {
        qWarning("[credits] the request worker could not start: %s", e.what());
        std::lock_guard lock(m_requestLock);
        m_requestWorkerRunning = false;
    }
}

void Library::serveLaterRequests()
{
    reserveCrashStack();
    backgroundPriority();
    // The connection, matcher and artist tally are built once per run, so albums added during a
    // run are not counted until a later worker starts.
    db::WorkerConnection connection(QStringLiteral("quenlet_credits"));
    const QSqlDatabase &db = connection.database();
    std::shared_ptr<mb::Matcher> matcher;
    // Counts albums per folded artist name. It is filled only when the connection opened and
    // people work exists; otherwise it stays empty and the matcher stays null.
    QHash<QString, int> artists;
    if (connection.isOpen() && m_peopleWork) {
        matcher = m_peopleWork->openMatcher();
        QSqlQuery q(db);
        q.setForwardOnly(true);
        if (q.exec(QStringLiteral("SELECT artist FROM albums WHERE artist<>''")))
            while (q.next())
                ++artists[m_peopleWork->foldName(q.value(0).toString())];
    }
    for (;;) {
        QString credits;
        QString related;
        QString edition;
        QString whichDir;
        QString whichText;
        QString versions;
        QString albumWorks;
        QList<QPair<QString, int>> works;
        QString performancesDir;
        int performancesIndex = -1;
        QString workAlbums;
        QString composerWorks;
        QVariantList worksCanons;
        QString prepare;
        {
            std::lock_guard lock(m_requestLock);
            // Each slot is taken and emptied in one step under the lock, so a request stored
            // afterwards lands in the next round. works holds a list of pairs, and all of them are
            // served.
            composerWorks = std::exchange(m_viewRequests.composerWorks, QString());
            worksCanons = std::exchange(m_viewRequests.worksCanons, {});
            workAlbums = std::exchange(m_viewRequests.workAlbums, QString());
            performancesDir = std::exchange(m_viewRequests.performancesDir, QString());
            performancesIndex = std::exchange(m_viewRequests.performancesIndex, -1);
            albumWorks = std::exchange(m_viewRequests.albumWorks, QString());
            works = std::exchange(m_viewRequests.work, {});
            credits = std::exchange(m_pendingCredits, QString());
            related = std::exchange(m_pendingRelated, QString());
            edition = std::exchange(m_viewRequests.edition, QString());
            whichDir = std::exchange(m_viewRequests.whichDir, QString());
            // whichText is taken along with whichDir but never checked, so an empty whichText
            // still gets an answer when whichDir is set.
            whichText = std::exchange(m_viewRequests.whichText, QString());
            versions = std::exchange(m_viewRequests.versions, QString());
            prepare = std::exchange(m_pendingPrepare, QString());
            const bool nothing = credits.isEmpty() && related.isEmpty() && edition.isEmpty() && whichDir.isEmpty()
                                 && versions.isEmpty() && albumWorks.isEmpty() && works.isEmpty()
                                 && performancesDir.isEmpty() && workAlbums.isEmpty() && composerWorks.isEmpty()
                                 && worksCanons.isEmpty() && prepare.isEmpty();
            // Cleared under the same hold that found the slots empty: a request stored after it
            // finds the worker not running and starts a new one.
            if (nothing || !connection.isOpen() || m_fetchStop.load() || m_closing.load()) {
                // When the connection did not open or a stop was requested, the requests just
                // taken from the slots are dropped unanswered.
                m_requestWorkerRunning = false;
                break;
            }
        }
        if (!credits.isEmpty()) {
            const QVariantList people = creditList(credits, db, matcher.get(), artists);
            // Answers are posted as queued calls on this object, so each signal is emitted on this
            // object's thread with captured copies of the key and the result.
            QMetaObject::invokeMethod(
                this, [this, credits, people] { emit creditsReady(credits, people); }, Qt::QueuedConnection);
        }
        if (!composerWorks.isEmpty()) {
            const QVariantMap map = composerWorksCompute(composerWorks, db, matcher.get());
            QMetaObject::invokeMethod(
                this, [this, composerWorks, map] { emit composerWorksReady(composerWorks, map); },
                Qt::QueuedConnection);
        }
        // Canon ids arrive as variants and are converted with toLongLong. The reply echoes the
        // original variant list so the receiver can match it.
        if (!worksCanons.isEmpty()) {
            QList<qint64> canons;
            canons.reserve(worksCanons.size());
            for (const QVariant &canon : std::as_const(worksCanons))
                canons.append(canon.toLongLong());
            const QVariantMap map = worksPerformancesCompute(canons, db, matcher.get());
            QMetaObject::invokeMethod(
                this, [this, worksCanons, map] { emit worksPerformancesReady(worksCanons, map); },
                Qt::QueuedConnection);
        }
        if (!related.isEmpty()) {
            const QVariantMap map = relatedArtists(related, db, matcher.get());
            QMetaObject::invokeMethod(
                this, [this, related, map] { emit relatedReady(related, map); }, Qt::QueuedConnection);
        }
        // The performances, work albums, album works and work answers are served here, in this order.
        if (!performancesDir.isEmpty()) {
            const QVariantMap map = performancesCompute(performancesDir, performancesIndex, db, matcher.get());
            QMetaObject::invokeMethod(
                this,
                [this, performancesDir, performancesIndex, map] {
                    emit performancesReady(performancesDir, performancesIndex, map);
                },
                Qt::QueuedConnection);
        }
        if (!workAlbums.isEmpty()) {
            const QVariantMap map = workAlbumsCompute(workAlbums, db);
            QMetaObject::invokeMethod(
                this, [this, workAlbums, map] { emit workAlbumsReady(workAlbums, map); }, Qt::QueuedConnection);
        }
        if (!albumWorks.isEmpty()) {
            const QVariantMap map = albumWorksCompute(albumWorks, db, matcher.get());
            QMetaObject::invokeMethod(
                this, [this, albumWorks, map] { emit albumWorksReady(albumWorks, map); }, Qt::QueuedConnection);
        }
        // Each (dir, index) pair gets its own computation and its own workReady emission.
        for (const auto &[dir, index] : std::as_const(works)) {
            const QVariantMap map = workCompute(dir, index, db, matcher.get());
            QMetaObject::invokeMethod(
                this, [this, dir, index, map] { emit workReady(dir, index, map); }, Qt::QueuedConnection);
        }
        if (!edition.isEmpty()) {
            const QVariantMap info = editionCompute(edition, db, matcher.get());
            QMetaObject::invokeMethod(
                this, [this, edition, info] { emit editionReady(edition, info); }, Qt::QueuedConnection);
        }
        if (!whichDir.isEmpty()) {
            const QVariantMap answer = whichAlbumCompute(whichDir, whichText, db, matcher.get());
            QMetaObject::invokeMethod(
                this, [this, whichDir, answer] { emit whichAlbumReady(whichDir, answer); }, Qt::QueuedConnection);
        }
        // serveVersions posts its own answers, so nothing is posted here.
        if (!versions.isEmpty())
            serveVersions(versions, db, matcher.get());
        if (!prepare.isEmpty())
            servePrepare(prepare, db, matcher.get());
    }
    matcher.reset();
}

// Posts a quick answer first and, only when that pass set fullWanted, a full answer for the same
// dir, so listeners may see versionsReady twice. Runs over 300 ms are logged with the folder.
void Library::serveVersions(const QString &dir, const QSqlDatabase &db, quenlet::mb::Matcher *matcher)
{
    QElapsedTimer clock;
    clock.start();
    // The quick answer first; the full one follows only when the quick pass skipped a disc.
    bool fullWanted = false;
    QVariantMap quick = versionsCompute(dir, db, matcher, false, &fullWanted);
    addVersionSounds(quick, dir, db);
    QMetaObject::invokeMethod(
        this, [this, dir, quick] { emit versionsReady(dir, quick); }, Qt::QueuedConnection);
    if (fullWanted) {
        QVariantMap full = versionsCompute(dir, db, matcher, true, nullptr);
        addVersionSounds(full, dir, db);
        QMetaObject::invokeMethod(
            this, [this, dir, full] { emit versionsReady(dir, full); }, Qt::QueuedConnection);
    }
    const qint64 ms = clock.elapsed();
    if (ms > 300)
        qInfo().noquote() << QStringLiteral("[versions] %1 ms · %2").arg(ms).arg(dir);
}

// An empty dir, a closed database, a missing matcher or missing people work each answer with an
// empty list; otherwise the work is handed to people work.
QVariantList Library::creditList(const QString &dir, const QSqlDatabase &db, quenlet::mb::Matcher *matcher,
                                 const QHash<QString, int> &artists)
{
    if (dir.isEmpty() || !db.isOpen() || !matcher || !m_peopleWork)
        return {};
    return m_peopleWork->creditList(*this, dir, db, *matcher, artists);
}

// The synchronous form runs on the main connection with the shared matcher and libraryArtists()
// instead of the worker's own. A null shared matcher gives an empty list.
QVariantList Library::creditsFor(const QString &dir)
{
    GuiStallTimer timer("creditsFor");
    const QSqlDatabase db = mainDb();
    if (dir.isEmpty() || !db.isOpen())
        return {};
    quenlet::mb::Matcher *shared = matcher();
    if (!shared)
        return {};
    return creditList(dir, db, shared, libraryArtists());
}

// Gives the note only when the release id and the art id are both non-empty and differ. dir is
// bound as given, and a missing row or a failed query yields an empty string.
QString Library::coverNote(const QString &dir)
{
    GuiStallTimer timer("coverNote");
    const QSqlDatabase db = mainDb();
    if (!db.isOpen())
        return {};
    QSqlQuery q(db);
    if (!q.prepare(QStringLiteral("SELECT mbid, art_mbid FROM enrich_album WHERE dir=?")))
        return {};
    q.addBindValue(dir);
    if (!q.exec() || !q.next())
        return {};
    const QString mbid = q.value(0).toString();
    const QString artMbid = q.value(1).toString();
    if (!mbid.isEmpty() && !artMbid.isEmpty() && mbid != artMbid)
        return tr("another edition");
    return {};
}

// Every count comes from countOf, so a failed query shows as 0. Through the LEFT JOIN, u counts
// albums without a cover that either have no enrich row or have one with no status.
QVariantMap Library::planCounts(const QSqlDatabase &db)
{
    if (!db.isOpen())
        return {};
    const qint64 albums = countOf(db, QStringLiteral("SELECT COUNT(*) FROM albums"));
    const qint64 toIdentify = countOf(
        db, QStringLiteral("SELECT COUNT(*) FROM albums a WHERE NOT EXISTS (SELECT 1 FROM enrich_album e WHERE "
                           "e.dir=a.dir AND e.mb_status IS NOT NULL)"));
    const qint64 toLink = countOf(
        db, QStringLiteral("SELECT COUNT(*) FROM enrich_album e WHERE e.mb_status='MB_OK' AND e.mbid IS NOT NULL AND "
                           "NOT EXISTS (SELECT 1 FROM album_person p WHERE p.dir=e.dir)"));
    const qint64 toCover = countOf(
        db, QStringLiteral("SELECT COUNT(*) FROM albums a JOIN enrich_album e ON e.dir=a.dir WHERE (a.cover='' OR "
                           "a.cover IS NULL) AND e.mb_status='MB_OK' AND e.art_status IS NULL"));
    const qint64 unresolved =
        countOf(db, QStringLiteral("SELECT COUNT(*) FROM enrich_album WHERE mb_status IN ('MB_NOMATCH','MB_MAYBE')"));
    const qint64 u = countOf(
        db, QStringLiteral("SELECT COUNT(*) FROM albums a LEFT JOIN enrich_album e ON e.dir=a.dir WHERE (a.cover='' "
                           "OR a.cover IS NULL) AND e.mb_status IS NULL"));
    // Both estimates truncate toward zero. With u = 100 and toCover = 20, sleevesLater is 65; with
    // toLink = 50 and toIdentify = 200, seconds is 1 + 15 + 1 = 17. batch is always 0, and
    // willIdentify repeats toIdentify.
    return QVariantMap{
        {QStringLiteral("albums"), albums},
        {QStringLiteral("toIdentify"), toIdentify},
        {QStringLiteral("toLink"), toLink},
        {QStringLiteral("toCover"), toCover},
        {QStringLiteral("unresolved"), unresolved},
        {QStringLiteral("sleevesLater"), qint64(0.45 * double(u) + double(toCover))},
        {QStringLiteral("batch"), 0},
        {QStringLiteral("willIdentify"), toIdentify},
        {QStringLiteral("seconds"), qint64(double(toLink) * 0.02 + double(toIdentify) * 0.075 + 1)},
    };
}

// Computes the plan synchronously on the main connection; a closed connection gives an empty map.
QVariantMap Library::organisePlan()
{
    return planCounts(mainDb());
}

void Library::organisePlanLater()
{
    bool idle = false;
    // Only one plan runs at a time. A call during a run just sets m_planAgain, and planArrived
    // then starts a single rerun however many calls came in.
    if (!m_planRunning.compare_exchange_strong(idle, true)) {
        m_planAgain = true;
        return;
    }
    // The QPointer lets the posted reply see whether this Library was destroyed before the plan
    // finished.
    QPointer<Library> self(this);
    QThreadPool::globalInstance()->start([self] { runPlanWorker(self); });
}

void Library::runPlanWorker(QPointer<Library> self)
{
    QVariantMap plan;
    {
        // The connection name carries the pool thread's id in hex, so it differs per pool thread.
        // The inner scope closes the connection before the reply is posted.
        const QString name = QStringLiteral("quenlet_plan_%1")
                                 .arg(quintptr(QThread::currentThreadId()), 0, 16);
        db::WorkerConnection connection(name);
        if (connection.isOpen())
            plan = planCounts(connection.database());
    }
    // The reply is queued onto the application object, so planArrived runs on the application
    // thread. Without an application instance, nothing is posted.
    if (QCoreApplication *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app,
            [self, plan] {
                if (self)
                    self->planArrived(plan);
            },
            Qt::QueuedConnection);
}

void Library::planArrived(const QVariantMap &plan)
{
    // The flag is cleared first so that the rerun below can claim it. An empty plan, which comes
    // from a closed connection, emits nothing but still clears the flag.
    m_planRunning = false;
    if (!plan.isEmpty())
        emit organisePlanReady(plan);
    if (m_planAgain.exchange(false))
        organisePlanLater();
}

// Reports idle only when neither the request worker nor a plan is running. The atomic plan flag is
// read under the request lock together with the worker flag.
bool Library::requestsIdleForTest()
{
    std::lock_guard lock(m_requestLock);
    return !m_requestWorkerRunning && !m_planRunning.load();
}
