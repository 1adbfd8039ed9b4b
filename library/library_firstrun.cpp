// What the first-run screen shows while the first scan runs: the tallies, the pool of sleeves just
// found, whether a sleeve already shows on the mosaic (by picture likeness), and the seal that ends
// the first run. Also the short memory of the records without a sleeve the window looked at.

#include "library/library.h"

#include "core/settings.h"
#include "library/fingerprint.h"
#include "library/guistall.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QRandomGenerator>
#include <QRunnable>
#include <QThread>
#include <QThreadPool>

#include <bit>

namespace {

// The pool of sleeves keeps at most this many, dropping the oldest first.
constexpr int sleevePoolMost = 400;
// Most records the looking-at list remembers; lookingAt drops the oldest beyond it.
constexpr int lookingAtMost = 240;
// When the map of request times grows past this many, queueCoverRequests prunes the entries older
// than requestAgainSecs.
constexpr int requestTimesMost = 2000;
constexpr qint64 requestAgainSecs = 300;
// Once more than foundAllAnnounced records are found, found signals are spaced at least this many
// milliseconds apart; up to that count every record is announced.
constexpr qint64 foundSignalGapMs = 40;
constexpr int foundAllAnnounced = 200;

// Fingerprints of the pictures the mosaic asked about, one per process, never destroyed.
struct Likeness
{
    // Guards both fingerprints and pending, which the GUI thread reads in coverOnWall and the pool
    // job writes.
    std::mutex lock;
    QHash<QString, qint64> fingerprints; // −1: the picture could not be read
    // URLs with a job queued or running, so a picture asked about again before its fingerprint
    // lands does not start a second job.
    QSet<QString> pending;
    QThreadPool pool;

    Likeness()
    {
        // One low-priority worker, so fingerprints are computed one at a time behind the GUI's
        // other work.
        pool.setMaxThreadCount(1);
        pool.setThreadPriority(QThread::LowPriority);
        if (QCoreApplication *app = QCoreApplication::instance()) {
            // At quit, queued jobs are dropped and a running one is waited for, so no job runs
            // past the application's end.
            QObject::connect(app, &QCoreApplication::aboutToQuit, app, [this] {
                pool.clear();
                pool.waitForDone();
            });
        }
    }
};

Likeness &likeness()
{
    static Likeness *cache = new Likeness; // outlives every job, so the pool is never torn down under one
    return *cache;
}

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

void Library::resetFound()
{
    // The artist set and the sleeve pool are cleared under m_talliesLock, the lock noteFound and
    // noteCover also take when they touch them.
    m_foundAlbums = 0;
    m_foundFiles = 0;
    m_foundArtists = 0;
    m_foundIdentified = 0;
    std::lock_guard guard(m_talliesLock);
    m_foundArtistSet.clear();
    m_sleevePool.clear();
}

// Until foundAllAnnounced records are found, noteFound announces every one; beyond that, or
// whenever throttleAlways is set, a signal is due only 40 ms after the last. Example: at record
// 300 with the last signal 25 ms ago, nothing is emitted.
bool Library::foundSignalDue(qint64 now, bool throttleAlways) const
{
    if (!throttleAlways && m_foundAlbums.load() <= foundAllAnnounced)
        return true;
    return now - m_lastFoundSignal.load(std::memory_order_relaxed) >= foundSignalGapMs;
}

void Library::noteFound(const QString &cover, const QString &artist, const QString &title, int files,
                        const QString &base, const QString &accent)
{
    ++m_foundAlbums;
    // A zero or negative file count adds nothing.
    if (files > 0)
        m_foundFiles += files;
    // The lock is taken only when there is an artist or a cover to record; artists count as
    // distinct by exact string.
    if (!artist.isEmpty() || !cover.isEmpty()) {
        std::lock_guard guard(m_talliesLock);
        if (!artist.isEmpty()) {
            m_foundArtistSet.insert(artist);
            m_foundArtists = int(m_foundArtistSet.size());
        }
        if (!cover.isEmpty()) {
            // Unlike noteCover, the same cover can enter the pool twice here; at 401 entries the
            // oldest goes.
            m_sleevePool.append(cover);
            if (m_sleevePool.size() > sleevePoolMost)
                m_sleevePool.removeFirst();
        }
    }
    const qint64 now = nowMs();
    // The counters have already moved, so a skipped signal only delays the view; a later signal or
    // flushFound shows the totals.
    if (!foundSignalDue(now, false))
        return;
    m_lastFoundSignal.store(now, std::memory_order_relaxed);
    emit foundChanged();
    emit found(cover, artist, title, base, accent);
}

void Library::noteCover(const QString &cover, const QString &artist, const QString &title)
{
    // A cover already in the pool returns before any signal, so repeated reports of one sleeve
    // never announce it twice.
    if (cover.isEmpty())
        return;
    {
        std::lock_guard guard(m_talliesLock);
        if (m_sleevePool.contains(cover))
            return;
        m_sleevePool.append(cover);
        if (m_sleevePool.size() > sleevePoolMost)
            m_sleevePool.removeFirst();
    }
    const qint64 now = nowMs();
    if (!foundSignalDue(now, true))
        return;
    m_lastFoundSignal.store(now, std::memory_order_relaxed);
    emit foundChanged();
    emit found(cover, artist, title, QString(), QString());
}

void Library::noteIdentified(const QString &artist, const QString &title)
{
    ++m_foundIdentified;
    const qint64 now = nowMs();
    if (!foundSignalDue(now, true))
        return;
    m_lastFoundSignal.store(now, std::memory_order_relaxed);
    emit foundChanged();
    emit found(QString(), artist, title, QString(), QString());
}

void Library::flushFound()
{
    // Zeroing the last-signal time makes the next note's signal due at once, and foundChanged lets
    // the view read the final tallies.
    m_lastFoundSignal.store(0, std::memory_order_relaxed);
    emit foundChanged();
}

int Library::foundCoverCount() const
{
    std::lock_guard guard(m_talliesLock);
    return int(m_sleevePool.size());
}

QString Library::someCover() const
{
    std::lock_guard guard(m_talliesLock);
    if (m_sleevePool.isEmpty())
        return QString();
    // A uniform random pick from the pool; an empty pool gives an empty string.
    return m_sleevePool.at(qsizetype(QRandomGenerator::global()->bounded(quint64(m_sleevePool.size()))));
}

// Answers 1 when the picture is on the mosaic (by URL, or by a fingerprint within 6 bits of one
// shown), 0 when it is not or could not be read, and 2 when its fingerprint is not known yet and a
// job has been queued for it.
int Library::coverOnWall(const QString &url, const QStringList &shown)
{
    if (url.isEmpty())
        return 0;
    if (shown.contains(url))
        return 1;
    Likeness &cache = likeness();
    std::lock_guard guard(cache.lock);
    const auto found = cache.fingerprints.constFind(url);
    if (found != cache.fingerprints.constEnd()) {
        const qint64 mine = found.value();
        if (mine == -1)
            return 0;
        // Shown pictures whose fingerprints are not cached, or were unreadable, are skipped, so a
        // likeness can be missed until those pictures have been asked about themselves.
        for (const QString &other : shown) {
            const auto theirs = cache.fingerprints.constFind(other);
            if (theirs == cache.fingerprints.constEnd() || theirs.value() == -1)
                continue;
            // Example: fingerprints differing in 5 of their 64 bits count as the same picture; 7
            // differing bits do not.
            if (std::popcount(quint64(mine) ^ quint64(theirs.value())) <= 6)
                return 1;
        }
        return 0;
    }
    if (!cache.pending.contains(url)) {
        cache.pending.insert(url);
        cache.pool.start([url] {
            // The fingerprint is computed before the lock is taken, so a slow read does not hold
            // up the GUI's lookups.
            const qint64 print = quenlet::art::pictureFingerprint(url);
            Likeness &c = likeness();
            std::lock_guard jobGuard(c.lock);
            // Past 20000 entries the cache is cut down to 10000, erasing in the hash's iteration
            // order rather than by age.
            if (c.fingerprints.size() > 20000) {
                auto it = c.fingerprints.begin();
                while (c.fingerprints.size() > 10000 && it != c.fingerprints.end())
                    it = c.fingerprints.erase(it);
            }
            c.fingerprints.insert(url, print);
            c.pending.remove(url);
        });
    }
    return 2;
}

void Library::sealFirstRun()
{
    // With no folder yet nothing is sealed; settingUp also reports false in that state, since
    // first/done is consulted only once folders exist.
    if (folders().isEmpty()) {
        qInfo().noquote() << QString::fromUtf8("[first] κανένας φάκελος ακόμα — η πρώτη φορά δεν σφραγίζεται πριν αρχίσει");
        return;
    }
    quenlet::Settings settings;
    // Sealing happens once: a later call finds first/done set and emits nothing.
    if (settings.value(QStringLiteral("first/done"), false).toBool())
        return;
    settings.setValue(QStringLiteral("first/done"), true);
    settings.sync();
    qInfo().noquote() << QStringLiteral("[first] Quenlet is set up — the library opens now");
    emit settingUpChanged();
}

bool Library::settingUp() const
{
    if (folders().isEmpty())
        return false;
    return !quenlet::Settings().value(QStringLiteral("first/done"), false).toBool();
}

void Library::lookingAt(const QString &dir)
{
    const GuiStallTimer stall("lookingAt");
    if (dir.isEmpty())
        return;
    std::lock_guard guard(m_lookingAtLock);
    // Removing then appending moves a record already present to the newest end, so each dir
    // appears once, in order of last look.
    m_lookingAt.removeOne(dir);
    m_lookingAt.append(dir);
    while (m_lookingAt.size() > lookingAtMost)
        m_lookingAt.removeFirst();
}

QStringList Library::queueCoverRequests(int most)
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QStringList answer;
    int waiting = 0;
    std::lock_guard guard(m_lookingAtLock);
    // Takes from the newest end; every key taken leaves the list, including ones asked within 300
    // s, which are only counted as waiting. Example: most=2 and list [a,b,c] with c asked 100 s
    // ago: c is counted, b and a are returned, and the list is empty.
    while (answer.size() < most && !m_lookingAt.isEmpty()) {
        const QString key = m_lookingAt.takeLast();
        const auto asked = m_coverAskedAt.constFind(key);
        if (asked == m_coverAskedAt.constEnd() || now - asked.value() >= requestAgainSecs) {
            m_coverAskedAt.insert(key, now);
            answer.append(key);
        } else {
            ++waiting;
        }
    }
    if (waiting > 0) {
        qInfo().noquote() << QString::fromUtf8("[covers] %1 δίσκοι ζητήθηκαν πρόσφατα από την οθόνη — περιμένουν τη "
                                               "σειρά τους")
                                 .arg(waiting);
    }
    // Entries older than requestAgainSecs would be asked again anyway, so dropping them changes no
    // answer; recent ones stay.
    if (m_coverAskedAt.size() > requestTimesMost) {
        for (auto it = m_coverAskedAt.begin(); it != m_coverAskedAt.end();) {
            if (now - it.value() >= requestAgainSecs)
                it = m_coverAskedAt.erase(it);
            else
                ++it;
        }
    }
    return answer;
}
