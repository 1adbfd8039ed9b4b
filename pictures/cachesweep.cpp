/*
 * Sweeps the picture cache volume by volume, grouping roots that share a volume. A tally pass
 * removes stale partial files and totals the rest. When the total exceeds the ceiling, a gather
 * pass collects the oldest unused files in a bounded heap, and they are removed oldest first in
 * rounds until the excess is gone. runCacheSweep wraps this for the sweep thread with two tests:
 * an in-use test that reads the albums' cover paths once, and a stop test polling the library. It
 * then logs each report and tells the library.
 */
#include "pictures/cachesweep.h"

#include "core/desktop/crashstack.h"
#include "library/coveraddress.h"
#include "library/db.h"
#include "library/library.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QSqlQuery>
#include <QStorageInfo>

#include <algorithm>
#include <optional>

namespace quenlet::cache {

namespace {

// Ties on modification time fall back to the path, giving a strict order, so heap and sort results
// do not depend on walk order.
bool olderThan(const Entry &a, const Entry &b)
{
    if (a.mtimeMs != b.mtimeMs)
        return a.mtimeMs < b.mtimeMs;
    return a.path < b.path;
}

QString megabytes(qint64 bytes)
{
    // Decimal megabytes with one place, e.g. 1,550,000 bytes gives "1.6"; a negative (unknown)
    // size prints "?".
    return bytes < 0 ? QStringLiteral("?") : QString::number(double(bytes) / 1000000.0, 'f', 1);
}

} // namespace

bool tally(const Root &root, const std::function<bool()> &stop, SweepReport &report, qint64 nowMs)
{
    return root.walk(stop, [&](const QString &path, qint64 size, qint64 modifiedMs, bool isPart) {
        // A stale partial that is removed counts only in partsRemoved; one that cannot be removed
        // is added to bytes and files like any other file.
        if (isPart && nowMs - modifiedMs > partAgeMs && QFile::remove(path)) {
            ++report.partsRemoved;
            return;
        }
        report.bytes += size;
        ++report.files;
    });
}

bool gather(const Root &root, const std::function<bool()> &stop, QList<Entry> &candidates, qint64 nowMs,
            const std::function<bool(const QString &)> &inUse)
{
    return root.walk(stop, [&](const QString &path, qint64 size, qint64 modifiedMs, bool isPart) {
        // Partial files and files younger than minAgeMs are never candidates.
        if (isPart || nowMs - modifiedMs < minAgeMs)
            return;
        Entry e{path, size, modifiedMs, false};
        // A full heap only takes a file older than the newest one it holds.
        if (candidates.size() >= maxCandidates && !olderThan(e, candidates.front()))
            return;
        // Asked only after the age and heap tests, so the lookup runs just for files that could be
        // kept.
        if (inUse(path))
            return;
        // With olderThan as comparator the front is the newest candidate; evicting it keeps the
        // maxCandidates oldest.
        if (candidates.size() >= maxCandidates) {
            std::pop_heap(candidates.begin(), candidates.end(), olderThan);
            candidates.removeLast();
        }
        candidates.append(std::move(e));
        std::push_heap(candidates.begin(), candidates.end(), olderThan);
    });
}

QList<SweepReport> sweep(const QList<Root> &roots, const std::function<bool(const QString &)> &inUse,
                         const std::function<bool()> &shouldStop,
                         const std::function<qint64(const QString &)> &freeBytesOf, qint64 nowMs)
{
    if (nowMs < 0)
        nowMs = QDateTime::currentMSecsSinceEpoch();
    // An empty shouldStop means the sweep never stops early.
    const auto stop = [&shouldStop] { return shouldStop && shouldStop(); };

    struct Group {
        QString key;
        QList<Root> roots;
    };
    QList<Group> groups;
    for (const Root &root : roots) {
        if (root.path.isEmpty() || !QFileInfo(root.path).isDir())
            continue;
        const QStorageInfo volume(root.path);
        // Roots on one disk share one report and one ceiling; a root whose volume cannot be read
        // forms a group under its own path.
        const QString key = volume.isValid() ? volume.rootPath() : root.path;
        auto it = std::find_if(groups.begin(), groups.end(), [&key](const Group &g) { return g.key == key; });
        if (it == groups.end())
            groups.append({key, {root}});
        else
            it->roots.append(root);
    }

    QList<SweepReport> reports;
    for (const Group &group : std::as_const(groups)) {
        SweepReport report;
        report.root = group.key;
        for (const Root &root : group.roots) {
            // A stop during the tally ends the whole sweep, returning the reports so far with this
            // one marked stopped.
            if (!tally(root, stop, report, nowMs)) {
                report.stopped = true;
                reports.append(report);
                return reports;
            }
        }
        const QString first = group.roots.front().path;
        if (freeBytesOf) {
            // The first root stands for the whole group, since all of them share the volume.
            report.freeBytes = freeBytesOf(first);
        } else {
            const QStorageInfo volume(first);
            report.freeBytes = volume.isValid() && volume.isReady() ? volume.bytesAvailable() : -1;
        }
        // A fifth of pictures plus free space: 10 GB of pictures and 40 GB free give a 10 GB
        // ceiling and no excess. Unknown free space falls back to fixedCeiling.
        report.ceiling = report.freeBytes >= 0 ? qint64(double(report.bytes + report.freeBytes) * 0.2) : fixedCeiling;
        qint64 excess = report.bytes - report.ceiling;

        // One round removes at most maxCandidates files, so another round walks all roots again
        // while excess remains.
        for (int round = 0; excess > 0 && round < maxRounds && !report.stopped; ++round) {
            QList<Entry> candidates;
            bool walked = true;
            for (const Root &root : group.roots) {
                if (!gather(root, stop, candidates, nowMs, inUse)) {
                    walked = false;
                    break;
                }
            }
            if (!walked) {
                report.stopped = true;
                break;
            }
            // Nothing is old enough and unused, so the excess stays.
            if (candidates.isEmpty())
                break;
            const qsizetype n = candidates.size();
            const qint64 removedBefore = report.removedFiles;
            // Turns the heap into oldest-first order for removal.
            std::sort(candidates.begin(), candidates.end(), olderThan);
            for (const Entry &e : std::as_const(candidates)) {
                if (excess <= 0)
                    break;
                if (stop()) {
                    report.stopped = true;
                    break;
                }
                const QFileInfo now(e.path);
                // Skips a file that vanished or changed since it was gathered, so a rewritten
                // picture is not removed on stale figures.
                if (!now.isFile() || now.size() != e.size
                    || now.lastModified().toMSecsSinceEpoch() != e.mtimeMs)
                    continue;
                if (!QFile::remove(e.path))
                    continue;
                ++report.removedFiles;
                report.removedBytes += e.size;
                excess -= e.size;
            }
            // A round below maxCandidates already saw every eligible file, and a round that
            // removed nothing would find the same ones again, so both end the rounds.
            if (n < maxCandidates || report.removedFiles == removedBefore)
                break;
        }
        reports.append(report);
        // A stop also skips the volumes not yet swept.
        if (report.stopped)
            break;
    }
    return reports;
}

QString reportLine(const SweepReport &r, qint64 elapsedMs)
{
    // The first arg fills the labelled fields from the report and the second the elapsed time; the
    // trailing marker appears only when the sweep was stopped.
    return QStringLiteral("[cache] %1: %2 MB σε %3 αρχεία · ταβάνι %4 MB · ελεύθερα %5 MB · σβήστηκαν %6 (%7 MB) · .part %8%9 · %10 ms")
        .arg(r.root, megabytes(r.bytes), QString::number(r.files), megabytes(r.ceiling), megabytes(r.freeBytes),
             QString::number(r.removedFiles), megabytes(r.removedBytes), QString::number(r.partsRemoved),
             r.stopped ? QStringLiteral(" · ΚΟΠΗΚΕ") : QString())
        .arg(elapsedMs);
}

} // namespace quenlet::cache

namespace quenlet::art {

namespace {

// The paths that stored covers use, as hashes, read once at the first question.
class InUse
{
public:
    explicit InUse(Library &library)
        : m_library(library)
    {
    }

    bool operator()(const QString &path)
    {
        // Loaded on the first question, so a sweep where no volume gets as far as gathering never
        // queries the database.
        if (!m_set)
            load();
        // Until a load has finished completely every path counts as in use, so a failed or
        // interrupted load removes nothing.
        return !m_usable || m_set->contains(qHash(QDir::cleanPath(path), 0));
    }

private:
    void load()
    {
        // Emplaced before the connection opens, so a failed load is not retried on later calls.
        m_set.emplace();
        db::WorkerConnection connection(QStringLiteral("quenlet_cachesweep"));
        if (!connection.isOpen())
            return;
        bool complete = false;
        {
            QSqlQuery q(connection.database());
            q.setForwardOnly(true);
            if (q.exec(QStringLiteral(
                    "SELECT cover FROM albums WHERE cover LIKE 'file:%' OR cover LIKE 'cache:%' UNION ALL "
                    "SELECT family_cover FROM albums WHERE family_cover LIKE 'file:%' OR family_cover LIKE 'cache:%'"))) {
                complete = true;
                while (q.next()) {
                    if (m_library.isClosing()) {
                        complete = false;
                        break;
                    }
                    // UNION ALL keeps duplicate covers; the set drops them. Each stored form is
                    // resolved to a file by coverFile and cleaned, matching how questions are
                    // hashed.
                    m_set->insert(qHash(QDir::cleanPath(coverFile(q.value(0).toString())), 0));
                }
            }
            // Releases the result before the connection closes at the end of load.
            q.finish();
        }
        m_usable = complete;
    }

    Library &m_library;
    std::optional<QSet<size_t>> m_set;
    bool m_usable = false;
};

} // namespace

void runCacheSweep(Library &library, const QList<cache::Root> &roots)
{
    reserveCrashStack();
    backgroundPriority();
    QElapsedTimer timer;
    timer.start();
    InUse inUse(library);
    // Any one of these library states stops the sweep at its next check.
    const auto stop = [&library] {
        return library.isClosing() || library.librarianStopped() || library.fetchStopped() || library.isListening()
            || library.cacheMoving();
    };
    // No freeBytesOf is passed, so free space comes from each volume itself, and -1 means the
    // current time.
    const QList<cache::SweepReport> reports =
        cache::sweep(roots, [&inUse](const QString &path) { return inUse(path); }, stop, {}, -1);
    bool removed = false;
    bool stopped = false;
    for (const cache::SweepReport &r : reports) {
        qInfo().noquote() << cache::reportLine(r, timer.elapsed());
        // Removed partial files count as removals too.
        removed = removed || r.removedFiles > 0 || r.partsRemoved > 0;
        stopped = stopped || r.stopped;
    }
    library.sweepEnded(removed, stopped);
}

} // namespace quenlet::art
