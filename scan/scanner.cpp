/*
 * Keeps the scan thread's side of a pass in step with playback and with the window. Each beat may
 * first wait while the music's read-ahead runs low, then feeds the walk or read pace of the
 * current root, whose checks can raise a slow-root notice. The scan thread writes atomics, and the
 * window's fields are changed by ScanWork calls or by closures that post() queues onto the Library
 * object's thread. beginRootPhase loads a root's stored reference pace from the meta table and
 * endRootPhase stores a new one; closing() ends any wait and joins the Blu-ray workers.
 */
#include "scan/scanner.h"

#include "library/db.h"
#include "library/library.h"
#include "sources/readahead.h"

#include <QDateTime>
#include <QDebug>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariantMap>

namespace quenlet::scan {

namespace {

// Total milliseconds one scan may spend waiting for the music; once spent, beats no longer wait.
constexpr qint64 musicBudgetMs = 90000;
// Longest single wait for one beat.
constexpr qint64 musicWaitMs = 3000;
// Step of the condition wait, so recovered read-ahead or listening ending is seen within 50 ms.
constexpr qint64 musicStepMs = 50;

// One process-wide time for the "waiting for the music" line.
std::atomic<qint64> lastMusicLineMs{0};

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

Scanner::Scanner(Library &library)
    : m_lib(library)
    , m_runningLow([] { return readahead::anyRunningLow(); })
{
}

Scanner::~Scanner() = default;

// The step runs later, in the Library object's thread, so closures capture copies rather than
// reading scan-thread members when they run.
void Scanner::post(std::function<void()> step)
{
    QMetaObject::invokeMethod(&m_lib, std::move(step), Qt::QueuedConnection);
}

bool Scanner::stopRequested() const
{
    return m_stop.load() || m_lib.isClosing();
}

bool Scanner::leavingThisRoot() const
{
    // A leave request counts only while the root phase whose serial it captured is current;
    // beginRootPhase moves the serial on and clears the request.
    return m_leaveRequest.load() && m_rootSerial.load() == m_leaveSerial.load();
}

bool Scanner::readAheadPaused() const
{
    // Same three conditions as the entry test of waitForTheMusic, without waiting.
    return m_musicWaitedMs.load() < musicBudgetMs && m_lib.isListening() && m_runningLow();
}

qint64 Scanner::waitForTheMusic()
{
    if (m_musicWaitedMs.load() >= musicBudgetMs || !m_lib.isListening() || !m_runningLow())
        return 0;
    QElapsedTimer timer;
    timer.start();
    {
        std::unique_lock lock(m_waitLock);
        // Ends after 3000 ms or when listening stops; stop, leave or recovered read-ahead break
        // out early, and notify_all on m_wake cuts a step short.
        while (timer.elapsed() < musicWaitMs && m_lib.isListening()) {
            if (!m_runningLow() || stopRequested() || leavingThisRoot())
                break;
            m_wake.wait_for(lock, std::chrono::milliseconds(musicStepMs));
        }
    }
    const qint64 waited = timer.elapsed();
    // fetch_add answers the old total, so 88000 before plus 2500 now gives 90500; from then on the
    // entry test returns 0 until resetScanProgress clears the total.
    const qint64 total = m_musicWaitedMs.fetch_add(waited) + waited;
    if (total >= musicBudgetMs)
        qInfo().noquote() << QStringLiteral("[scan] has waited 90 s for the music in this scan; it goes on at its own pace now");
    if (waited >= 1000) {
        const qint64 now = nowMs();
        qint64 last = lastMusicLineMs.load();
        // Only waits of a second or more log, at most once per 30 s across the process; the
        // compare-exchange lets one thread win for a given old time.
        if (now - last > 30000 && lastMusicLineMs.compare_exchange_strong(last, now))
            qInfo().noquote() << QStringLiteral("[scan] waiting for the music: it has little read ahead (a slow disk or network)");
    }
    return waited;
}

void Scanner::countBeat(bool walk)
{
    // The clock is read after the wait, so the beat's time falls after it.
    const qint64 waited = waitForTheMusic();
    countBeatAt(walk, nowMs(), waited);
}

void Scanner::countBeatAt(bool walk, qint64 now, qint64 waitedMs)
{
    if (waitedMs > 0) {
        // Moving a started phase's clocks on by the wait keeps music waits out of its pace: a
        // start at 1000 with a 3000 ms wait becomes 4000. A phase without beats takes its start at
        // its first beat.
        for (RootPace *pace : {&m_walkPace, &m_readPace}) {
            if (pace->beats.load() != 0) {
                pace->startedMs.fetch_add(waitedMs);
                pace->lastCheckMs.fetch_add(waitedMs);
            }
        }
    }
    m_scanBeat.fetch_add(1);
    if (leavingThisRoot())
        m_beatsWhileLeaving.fetch_add(1);
    RootPace *pace = &m_walkPace;
    if (!walk) {
        m_readBeats.fetch_add(1);
        // The first read beat closes the walk's clock, so the walk's stored pace covers the walk
        // alone.
        if (m_walkPace.endedMs.load() == 0 && m_walkPace.beats.load() > 0)
            m_walkPace.endedMs = now;
        pace = &m_readPace;
    }
    const int beats = pace->beats.fetch_add(1) + 1;
    // The first beat of a phase only sets the baselines; nothing is judged.
    if (beats == 1) {
        pace->startedMs = now;
        pace->lastCheckMs = now;
        pace->beatsAtLastCheck = 0;
        return;
    }
    // Checks come at beats 16, 32, 48 and on; checkPace judges the beats since the previous check.
    if (beats % 16 != 0)
        return;
    const PaceVerdict verdict = checkPace(*pace, now, m_noticeGiven.load());
    if (verdict.notice)
        noteSlowRoot(verdict.paceUs, verdict.againstUs);
}

void Scanner::noteSlowRoot(qint64 paceUs, qint64 againstUs)
{
    // Set on the scan thread before posting, so the next checks of this phase stop judging at
    // once.
    m_noticeGiven = true;
    if (paceUs > 0)
        qInfo().noquote() << QStringLiteral("[scan] %1 answers slowly: %2 µs per beat, against %3")
                                 .arg(m_root)
                                 .arg(paceUs)
                                 .arg(againstUs);
    const QString root = m_root;
    const int serial = m_rootSerial.load();
    const int count = m_rootCount.load();
    const bool alone = count < 2;
    // With 3 roots, index 2 in the read phase is last; a single root is alone instead.
    const bool last = count > 1 && m_rootIndex.load() == count - 1 && m_readPhase.load();
    post([this, root, serial, alone, last] {
        m_slowRoot = root;
        m_slowSerial = serial;
        m_slowRootAlone = alone;
        m_slowRootLast = last;
        emit m_lib.scanProgressChanged();
    });
}

void Scanner::resetScanProgress()
{
    m_leaveRequest = false;
    m_walkPace.fastestUs = 0;
    m_readPace.fastestUs = 0;
    m_beatsWhileLeaving = 0;
    m_readBeats = 0;
    m_musicWaitedMs = 0;
    m_rootSerial = 0;
    m_scanRead = 0;
    // Serials count up from 1 after the first beginRootPhase, so -1 matches none.
    m_leaveSerial = -1;
    m_slowDismissed = false;
    post([this] {
        // The signal goes out only when one of the three fields held something.
        const bool wasSet = !m_leavingRoot.isEmpty() || !m_slowRoot.isEmpty() || !m_lastScanSkipped.isEmpty();
        m_leavingRoot.clear();
        m_slowRoot.clear();
        m_lastScanSkipped.clear();
        if (wasSet)
            emit m_lib.scanProgressChanged();
    });
}

void Scanner::beginRootPhase(const QSqlDatabase &db, const QString &root, int index, int count, bool read)
{
    m_root = root;
    m_noticeGiven = false;
    m_leaveRequest = false;
    m_readPhase = read;
    m_rootIndex = index;
    m_rootCount = count;
    m_walkPace.resetPhase();
    m_readPace.resetPhase();
    // referenceUs is cleared next so a root without a stored pace does not inherit the previous
    // root's; fastestUs carries across roots of the scan.
    m_rootSerial.fetch_add(1);
    m_walkPace.referenceUs = 0;
    m_readPace.referenceUs = 0;
    if (db.isOpen()) {
        for (const bool walk : {true, false}) {
            QSqlQuery q(db);
            q.prepare(QStringLiteral("SELECT value FROM meta WHERE key=?"));
            q.addBindValue(rateKey(root, walk));
            // A missing row leaves the reference at 0.
            if (q.exec() && q.next())
                (walk ? m_walkPace : m_readPace).referenceUs = q.value(0).toLongLong();
        }
    }
    // Drops the previous root's notice on the GUI thread.
    post([this] {
        if (m_slowRoot.isEmpty())
            return;
        m_slowRoot.clear();
        emit m_lib.scanProgressChanged();
    });
}

void Scanner::endRootPhase(const QSqlDatabase &db, const QString &root)
{
    endRootPhaseAt(db, root, nowMs());
}

void Scanner::endRootPhaseAt(const QSqlDatabase &db, const QString &root, qint64 now)
{
    post([this, root] {
        // Only a notice that still names this root is cleared.
        if (m_slowRoot != root)
            return;
        m_slowRoot.clear();
        emit m_lib.scanProgressChanged();
    });
    for (const bool walk : {true, false}) {
        // paceToStore runs even with the database closed, so fastestUs is still lowered.
        const qint64 pace = paceToStore(walk ? m_walkPace : m_readPace, now);
        if (pace <= 0 || !db.isOpen())
            continue;
        QSqlQuery q(db);
        // One row per key: a later pace replaces the stored one.
        q.prepare(QStringLiteral("INSERT OR REPLACE INTO meta(key,value) VALUES(?,?)"));
        q.addBindValue(rateKey(root, walk));
        q.addBindValue(QString::number(pace));
        db::execOrLog(q, "walk rate");
    }
}

void Scanner::noteUnopened(const QString &folder)
{
    QMutexLocker guard(&m_unopenedLock);
    m_unopened.append(folder);
}

QStringList Scanner::takeUnopened()
{
    QMutexLocker guard(&m_unopenedLock);
    // Hands over the list and leaves it empty under the lock.
    return std::exchange(m_unopened, {});
}

void Scanner::publishSkipped(const ScanStats &stats)
{
    QVariantList list;
    // The list holds at most ScanStats::listCap pairs, while skipped counts every skip.
    for (const auto &[dir, reason] : stats.skippedList)
        list.append(QVariantMap{{QStringLiteral("dir"), dir}, {QStringLiteral("reason"), reason}});
    const int skipped = stats.skipped;
    const int held = stats.held;
    post([this, list, skipped, held] {
        m_skippedCount = skipped;
        m_skippedFolders = list;
        emit m_lib.skippedChanged();
        m_arrivingCount = held;
        emit m_lib.arrivingChanged();
    });
}

void Scanner::dismissSlowRoot()
{
    if (m_slowRoot.isEmpty())
        return;
    m_slowDismissed = true;
    m_slowRoot.clear();
    emit m_lib.scanProgressChanged();
}

void Scanner::skipSlowRootForNow()
{
    if (m_slowRoot.isEmpty())
        return;
    qInfo().noquote() << QStringLiteral("[scan] asked to leave %1 for now — its albums stay as they are").arg(m_slowRoot);
    m_leavingRoot = m_slowRoot;
    // The serial is set before the request, so a scan thread that sees the request also sees its
    // serial.
    m_leaveSerial = m_slowSerial;
    m_leaveRequest = true;
    m_slowRoot.clear();
    // Ends a music wait at once.
    m_wake.notify_all();
    emit m_lib.scanProgressChanged();
}

void Scanner::thisRootLooksStuck()
{
    // Raises the notice from the GUI side without a pace check; nothing happens when not scanning,
    // with no current root, or with a notice already shown.
    if (!m_lib.scanning() || m_lib.scanRoot().isEmpty() || !m_slowRoot.isEmpty())
        return;
    const int count = m_rootCount.load();
    m_slowRoot = m_lib.scanRoot();
    m_slowSerial = m_rootSerial.load();
    m_slowRootAlone = count < 2;
    m_slowRootLast = count > 1 && m_rootIndex.load() == count - 1 && m_readPhase.load();
    emit m_lib.scanProgressChanged();
}

void Scanner::clearStop()
{
    m_stop = false;
}

void Scanner::stopForNow()
{
    m_stop = true;
    m_wake.notify_all();
}

void Scanner::closing()
{
    m_stop = true;
    m_healthStop = true;
    m_wake.notify_all();
    // A waiting record worker finds a newer generation and skips its work; then each is joined.
    m_recordGeneration.fetch_add(1);
    std::vector<std::thread> workers;
    {
        std::lock_guard guard(m_blurayThreadsLock);
        // The list is taken under the lock and joined outside it.
        workers.swap(m_blurayWorkers);
    }
    for (std::thread &t : workers) {
        if (t.joinable())
            t.join();
    }
}

} // namespace quenlet::scan
