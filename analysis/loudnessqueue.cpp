/*
 * Measures loudness in the background for one library database. A single detached worker thread
 * takes targets, measures their tracks with measureBoth, and writes one row per track plus an
 * album row into the loudness table. enqueue replaces both queues: targets without a first-track
 * figure go to firstQueue, and those lacking only the album figure go to albumQueue. The thread
 * always serves firstQueue first, and after a first-track success under an unchanged focus it
 * queues that target's album pass. All shared state lives in a State held by both the Queue and
 * the thread, guarded by its mutex apart from cancel and the thread-only fields.
 */
#include "analysis/loudnessqueue.h"

#include "core/desktop/crashstack.h"
#include "core/desktop/threads.h"
#include "library/db.h"

#include <QDateTime>
#include <QDebug>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

namespace quenlet::loud {

namespace {

// Timings in milliseconds, kept atomic so tests can change them while a thread runs: the
// destructor's wait for the thread, the pause between write attempts, the busy timeout given to
// openDatabase, and the least gap between progress calls.
std::atomic<int> g_stopWaitMs{10000};
std::atomic<int> g_retryPauseMs{1000};
std::atomic<int> g_busyTimeoutMs{libraryBusyTimeoutMs};
std::atomic<int> g_progressGapMs{250};
// Called with the attempt number, counting from 1, after each failed prepare or exec in writeRow.
std::function<void(int)> g_writeFailedHook; // set by tests before any queue exists

qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Non-finite figures become a typed null Double, so the column receives NULL instead of a NaN or
// an infinity.
QVariant finiteOrNull(double value)
{
    return std::isfinite(value) ? QVariant(value) : QVariant(QMetaType(QMetaType::Double));
}

} // namespace

// Shared between the Queue and its thread, so that a thread outliving a bounded destructor still
// has everything it touches.
struct Queue::State
{
    QString dbPath;
    Changed changed;
    Progress progress;
    // Name of the thread's QSqlDatabase connection, built in hex from the Queue's address so two
    // queues never share one connection.
    QString connectionName;

    std::mutex mutex;
    std::condition_variable wake;
    // Focus of the latest enqueue; clear empties it, and an empty focus keeps a finished first
    // pass from queueing its album pass.
    QString focus;
    std::deque<Target> firstQueue;
    std::deque<Target> albumQueue;
    bool stopping = false;
    // Key of the pass being measured, empty between passes; enqueue leaves out a target with this
    // key unless the focus moved.
    QString current;
    // failedKey values of passes that failed without being cancelled; both enqueue and run skip
    // them, and a new stamp gives a new key.
    std::set<QString> failed;
    bool finished = false; // the thread has left its body (guarded by mutex)

    // Stops the running pass; it is passed to the transcoder and to measureBoth as their stop flag
    // and is reset when the thread takes the next target.
    std::atomic<bool> cancel{false};
    // Starts far in the past so the first progress report is never held back by the gap.
    qint64 lastProgressMs = -1000000; // queue thread only
    // Set by the job's onStream callback when a decoder differs from the wanted codec; jobFor
    // resets it for each job.
    bool wantedMissing = false;       // queue thread only

    void run();
    bool runFirst(QSqlDatabase &db, Target &target);
    bool runAlbum(QSqlDatabase &db, Target &target);
    Transcoder::Job jobFor(const Target &target, int index, QString *error);
    bool writeRow(QSqlDatabase &db, const Target &target, int track, const Result &result, int channels);
    void reportProgress(const Target &target, double fraction);
};

// Packs a modification time into a stamp as mtime × 16 + 4, computed unsigned so an overflow
// wraps; for example, mtime 1000 gives 16004.
qint64 loudnessStamp(qint64 mtime)
{
    return static_cast<qint64>(static_cast<quint64>(mtime) * 16u + 4u);
}

// For example, dir "a", sound "b" and album true give "a|b|album".
QString Queue::keyOf(const Target &target, bool album)
{
    return target.dir + u'|' + target.sound + (album ? QStringLiteral("|album") : QStringLiteral("|first"));
}

// Appends the stamp, as in "a|b|first@16004", so a recorded failure no longer matches once the
// file's stamp changes.
QString Queue::failedKey(const Target &target, bool album)
{
    return keyOf(target, album) + u'@' + QString::number(target.stamp);
}

// Reads "time" as m:s or h:m:s; for example, "1:02:03" gives (1·60+2)·60+3 = 3723. Any other count
// of parts, or a part that is not a number or is negative, gives 0. The result is at least 1, so
// progress never divides by zero.
double Queue::trackSeconds(const QVariantMap &track)
{
    const QStringList parts = track.value(QStringLiteral("time")).toString().trimmed().split(u':');
    double seconds = 0;
    if (parts.size() >= 2 && parts.size() <= 3) {
        for (const QString &part : parts) {
            bool ok = false;
            const double value = part.trimmed().toDouble(&ok);
            if (!ok || value < 0) {
                seconds = 0;
                break;
            }
            seconds = seconds * 60 + value;
        }
    }
    return std::max(seconds, 1.0);
}

void Queue::setWriteFailedHookForTest(std::function<void(int attempt)> hook)
{
    g_writeFailedHook = std::move(hook);
}

void Queue::setTimingsForTest(int stopWaitMs, int retryPauseMs, int busyTimeoutMs, int progressGapMs)
{
    g_progressGapMs = progressGapMs;
    g_stopWaitMs = stopWaitMs;
    g_retryPauseMs = retryPauseMs;
    g_busyTimeoutMs = busyTimeoutMs;
}

Queue::Queue(const QString &dbPath, Changed changed, Progress progress)
    : m_state(std::make_shared<State>())
{
    m_state->dbPath = dbPath;
    m_state->changed = std::move(changed);
    m_state->progress = std::move(progress);
    // The thread gets its own shared_ptr to the state, so it may outlive this Queue.
    m_state->connectionName = QStringLiteral("quenlet_loud_%1").arg(reinterpret_cast<quintptr>(this), 0, 16);
    std::thread([state = m_state] { state->run(); }).detach();
}

// Sets stopping and empties both queues under the mutex, then sets cancel to abort the running
// pass, and waits up to g_stopWaitMs for finished.
Queue::~Queue()
{
    std::unique_lock lock(m_state->mutex);
    m_state->stopping = true;
    m_state->firstQueue.clear();
    m_state->albumQueue.clear();
    lock.unlock();
    m_state->cancel = true;
    m_state->wake.notify_all();
    lock.lock();
    // The thread is detached: it keeps the state alive through its own reference, so stopping
    // the wait early only means it ends later on its own.
    if (!m_state->wake.wait_for(lock, std::chrono::milliseconds(g_stopWaitMs.load()),
                                [this] { return m_state->finished; }))
        qWarning().noquote() << "[loudness] the measurement did not stop in time; it ends on its own";
    // No callback runs after this: the thread takes them under the mutex.
    m_state->changed = nullptr;
    m_state->progress = nullptr;
}

// A change of focus cancels the running pass; with the same focus the target in progress is not
// queued again. A target having both figures is dropped, one having only the first figure goes to
// albumQueue, and the rest go to firstQueue, skipping failed keys.
void Queue::enqueue(const QString &focus, const QList<Target> &targets)
{
    {
        std::lock_guard lock(m_state->mutex);
        const bool moved = focus != m_state->focus;
        if (moved)
            m_state->cancel = true;
        m_state->focus = focus;
        m_state->firstQueue.clear();
        m_state->albumQueue.clear();
        for (const Target &target : targets) {
            if (target.haveFirst) {
                if (target.haveAlbum)
                    continue;
                if ((!moved && keyOf(target, true) == m_state->current)
                    || m_state->failed.count(failedKey(target, true)))
                    continue;
                m_state->albumQueue.push_back(target);
            } else {
                if ((!moved && keyOf(target, false) == m_state->current)
                    || m_state->failed.count(failedKey(target, false)))
                    continue;
                m_state->firstQueue.push_back(target);
            }
        }
    }
    m_state->wake.notify_all();
}

// Empties the focus and both queues and cancels the running pass; the thread then sleeps until the
// next enqueue.
void Queue::clear()
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->focus.clear();
        m_state->firstQueue.clear();
        m_state->albumQueue.clear();
    }
    m_state->cancel = true;
    m_state->wake.notify_all();
}

void Queue::State::run()
{
    reserveCrashStack();
    quenlet::desktop::lowerThreadPriority();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
        db.setDatabaseName(dbPath);
        // If the open fails, the loop still takes and drops each target, so the queues drain and
        // stopping still ends the thread.
        const bool open = openDatabase(db, g_busyTimeoutMs.load());
        if (!open)
            qWarning().noquote() << "[loudness] cannot open the library database — nothing will be measured";
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return stopping || !firstQueue.empty() || !albumQueue.empty(); });
            if (stopping)
                break;
            const bool album = firstQueue.empty();
            Target target = album ? albumQueue.front() : firstQueue.front();
            if (album)
                albumQueue.pop_front();
            else
                firstQueue.pop_front();
            // The album pass is queued afterwards only if the focus still equals this value.
            const QString focusTaken = focus;
            const bool hadAlbum = target.haveAlbum;
            current = Queue::keyOf(target, album);
            // Reset under the lock as the target is taken: a cancel aimed at the previous pass
            // does not stop this one, while any later cancel does.
            cancel = false;
            lock.unlock();
            if (!open) {
                lock.lock();
                current.clear();
                continue;
            }
            const bool ok = album ? runAlbum(db, target) : runFirst(db, target);
            lock.lock();
            current.clear();
            if (!ok) {
                // Cancelled passes are not recorded as failures, so a later enqueue can queue them
                // again; listeners hear of every failure.
                if (!cancel)
                    failed.insert(Queue::failedKey(target, album));
                if (changed)
                    changed(target.dir, target.sound);
            }
            // After a first-track success under the same non-empty focus, the album pass is queued
            // at once unless it is already waiting or has failed at this stamp.
            if (!album && ok && !hadAlbum && !focus.isEmpty() && focus == focusTaken) {
                const QString key = Queue::keyOf(target, true);
                bool queued = false;
                for (const Target &other : albumQueue)
                    queued = queued || Queue::keyOf(other, true) == key;
                if (!queued && !failed.count(Queue::failedKey(target, true)))
                    albumQueue.push_back(target);
            }
        }
        lock.unlock();
        // The block ends db before removeDatabase, which expects no QSqlDatabase object of that
        // connection to remain.
        db.close();
    }
    QSqlDatabase::removeDatabase(connectionName);
    {
        std::lock_guard lock(mutex);
        // Set only after the connection has been removed; the destructor waits on this flag.
        finished = true;
    }
    wake.notify_all();
}

Transcoder::Job Queue::State::jobFor(const Target &target, int index, QString *error)
{
    // An index outside the track list gives an empty map.
    QVariantMap map = index >= 0 && index < target.tracks.size() ? target.tracks.at(index) : QVariantMap();
    if (target.area >= 0)
        map.insert(QStringLiteral("area"), target.area);
    // A DVD-Audio sound is its title's key, like a Blu-ray stream's: without it the transcoder
    // would take the disc's default title and two titles would read the same figures.
    if ((map.value(QStringLiteral("bluray")).toBool() || map.value(QStringLiteral("dvda")).toBool())
        && !target.sound.isEmpty())
        map.insert(QStringLiteral("wayKey"), target.sound);
    Transcoder::JobResult result = Transcoder::jobForTrack(map.value(QStringLiteral("path")).toString(), map, 0,
                                                           false, 20000000, nullptr, 0, &cancel);
    if (cancel)
        return {};
    // A failure that carries no message is reported as "stopped"; a cancelled lookup sets no
    // error.
    if (result.status != 0 || result.job.path.isEmpty()) {
        *error = result.message.isEmpty() ? QStringLiteral("stopped") : result.message;
        return {};
    }
    Transcoder::Job job = result.job;
    job.stop = &cancel;
    job.budgetUs = 0;
    wantedMissing = false;
    if (!job.wantCodec.isEmpty()) {
        const QString wanted = job.wantCodec;
        // Flags wantedMissing when a stream's decoder differs from the wanted codec, ignoring
        // case; both passes then drop the result.
        job.onStream = [this, wanted](const QString &decoder, qint32) {
            if (decoder.compare(wanted, Qt::CaseInsensitive) != 0)
                wantedMissing = true;
        };
    }
    return job;
}

// Copies the callback under the mutex so the destructor's reset cannot race the call, then allows
// at most one call per g_progressGapMs, a gap shared across targets.
void Queue::State::reportProgress(const Target &target, double fraction)
{
    Progress call;
    {
        std::lock_guard lock(mutex);
        call = progress;
    }
    if (!call)
        return;
    const qint64 now = steadyMs();
    if (now - lastProgressMs < g_progressGapMs.load())
        return;
    lastProgressMs = now;
    call(target.dir, target.sound, fraction);
}

bool Queue::State::runFirst(QSqlDatabase &db, Target &target)
{
    QString error;
    const Transcoder::Job job = jobFor(target, target.track, &error);
    if (job.path.isEmpty()) {
        if (!cancel)
            qInfo().noquote() << QStringLiteral("[loudness] %1: %2").arg(target.dir, error);
        return false;
    }
    const double length = Queue::trackSeconds(target.tracks.value(target.track));
    Result result;
    int channels = 0;
    const QString text = measureBoth(
        job, &result, nullptr, nullptr, &cancel, &channels,
        [&](double seconds) { reportProgress(target, std::min(seconds / length, 1.0)); }, 2);
    if (cancel)
        return false;
    if (wantedMissing) {
        qInfo().noquote() << QStringLiteral("[loudness] %1: the wanted sound was not found in the file").arg(target.dir);
        return false;
    }
    // With maxChannels 2 a source of more channels is refused. A row with no figures and secs 0
    // still records its channel count, and the pass counts as failed, so no album pass follows.
    if (channels >= 3) {
        Result marker;
        marker.secs = 0;
        if (writeRow(db, target, target.track, marker, channels)) {
            Changed call;
            {
                std::lock_guard lock(mutex);
                call = changed;
            }
            if (call)
                call(target.dir, target.sound);
        }
        return false;
    }
    // A row is written only for a finished measurement that fed audio and produced a finite
    // integrated loudness.
    if (text.isEmpty() && result.secs > 0 && std::isfinite(result.lufs)) {
        if (!writeRow(db, target, target.track, result, channels))
            return false;
        target.haveFirst = true;
        Changed call;
        {
            std::lock_guard lock(mutex);
            call = changed;
        }
        if (call)
            call(target.dir, target.sound);
        return true;
    }
    qInfo().noquote() << QStringLiteral("[loudness] %1 track %2: %3")
                             .arg(target.dir)
                             .arg(target.track)
                             .arg(text.isEmpty() ? QStringLiteral("no loudness (silence?)") : text);
    return false;
}

// Measures every track in order while feeding one AlbumMeters, so the album figures cover the
// whole sequence, and writes each track's row along the way. A cancel, a failed job, a missing
// wanted codec, more than two channels or a failed write abandons the album pass.
bool Queue::State::runAlbum(QSqlDatabase &db, Target &target)
{
    if (target.tracks.isEmpty())
        return false;
    AlbumMeters meters;
    qint64 drSum = 0;
    int drCount = 0;
    int largest = 0;
    const int count = int(target.tracks.size());
    for (int i = 0; i < count; ++i) {
        QString error;
        const Transcoder::Job job = jobFor(target, i, &error);
        if (job.path.isEmpty()) {
            if (cancel)
                return false;
            qInfo().noquote() << QStringLiteral("[loudness] %1 track %2: %3").arg(target.dir).arg(i).arg(error);
            return false;
        }
        const double length = Queue::trackSeconds(target.tracks.at(i));
        Result result;
        int channels = 0;
        const QString text = measureBoth(
            job, &result, nullptr, &meters, &cancel, &channels,
            [&](double seconds) {
                // (track share + index) ÷ count, capped at 0.999 so progress stays short of the
                // end until the album row exists; halfway through the second of four tracks gives
                // (0.5+1)/4 = 0.375.
                reportProgress(target, std::min((std::min(seconds / length, 1.0) + i) / count, 0.999));
            },
            2);
        if (cancel)
            return false;
        if (wantedMissing) {
            qInfo().noquote()
                << QStringLiteral("[loudness] %1 track %2: the wanted sound was not found").arg(target.dir).arg(i);
            return false;
        }
        if (channels > 2 || !text.isEmpty()) {
            qInfo().noquote() << QStringLiteral("[loudness] %1 track %2: %3")
                                     .arg(target.dir)
                                     .arg(i)
                                     .arg(channels >= 3 ? QStringLiteral("more than two channels") : text);
            return false;
        }
        largest = std::max(largest, channels);
        // The album DR is the mean of the tracks' own DR values, not the album meter's.
        if (result.dr >= 0) {
            drSum += result.dr;
            ++drCount;
        }
        // A track without audio or a finite loudness is not written, but the pass goes on.
        if (result.secs > 0 && std::isfinite(result.lufs) && !writeRow(db, target, i, result, channels))
            return false;
    }
    // With no main meter, no track's audio reached the album meters.
    if (!meters.main)
        return false;
    Result album = meters.main->result();
    if (drCount > 0) {
        // Halves to even, like the channel mean.
        const double mean = double(drSum) / drCount;
        // For example, a mean of 12.5 stays 12, because 12 is even; 13.5 becomes 14, and 12.6
        // becomes 13.
        double whole = std::floor(mean);
        const double rest = mean - whole;
        if (rest > 0.5 || (rest == 0.5 && std::fmod(whole, 2.0) != 0))
            whole += 1;
        album.dr = int(whole);
    } else {
        album.dr = -1;
    }
    if (!(album.secs > 0 && std::isfinite(album.lufs)))
        return false;
    // The album row uses track -1 and the largest channel count among the tracks.
    if (!writeRow(db, target, -1, album, largest))
        return false;
    target.haveAlbum = true;
    Changed call;
    {
        std::lock_guard lock(mutex);
        call = changed;
    }
    if (call)
        call(target.dir, target.sound);
    return true;
}

// Tries the INSERT OR REPLACE up to three times, pausing g_retryPauseMs between attempts; a cancel
// seen before or after a pause ends the retries, and the last error is logged.
bool Queue::State::writeRow(QSqlDatabase &db, const Target &target, int track, const Result &result, int channels)
{
    QString lastError;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0) {
            if (cancel)
                break;
            std::unique_lock lock(mutex);
            // Woken early only to stop; the pause itself is the point.
            wake.wait_for(lock, std::chrono::milliseconds(g_retryPauseMs.load()), [this] { return stopping; });
            if (cancel)
                break;
        }
        QSqlQuery query(db);
        if (!query.prepare(QStringLiteral("INSERT OR REPLACE INTO loudness(dir, sound, track, stamp, lufs, lra, dr, "
                                          "peak, secs, ch, at) VALUES(?,?,?,?,?,?,?,?,?,?,?)"))) {
            lastError = query.lastError().text();
            if (g_writeFailedHook)
                g_writeFailedHook(attempt + 1);
            continue;
        }
        // A null text would bind as NULL; the folder's own sound is the empty text.
        query.addBindValue(target.dir.isNull() ? QStringLiteral("") : target.dir);
        query.addBindValue(target.sound.isNull() ? QStringLiteral("") : target.sound);
        query.addBindValue(track);
        query.addBindValue(target.stamp);
        query.addBindValue(finiteOrNull(result.lufs));
        query.addBindValue(finiteOrNull(result.lra));
        // A negative DR is stored as NULL.
        query.addBindValue(result.dr < 0 ? QVariant(QMetaType(QMetaType::Int)) : QVariant(result.dr));
        query.addBindValue(finiteOrNull(result.peak));
        query.addBindValue(result.secs);
        query.addBindValue(channels);
        // Time of the write, in seconds since the epoch.
        query.addBindValue(QDateTime::currentSecsSinceEpoch());
        if (query.exec())
            return true;
        lastError = query.lastError().text();
        if (g_writeFailedHook)
            g_writeFailedHook(attempt + 1);
    }
    qWarning().noquote() << QStringLiteral("[loudness] could not write %1: %2").arg(target.dir, lastError);
    return false;
}

} // namespace quenlet::loud
