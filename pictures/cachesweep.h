#pragma once

// The picture cache sweep: keeps the picture folders of each volume within a fifth of what the
// pictures and the volume's free space add up to. Abandoned partial downloads go first, then the
// oldest files that no album uses, in rounds. Runs on the calling thread.

#include "library/locations/coverpaths.h"

#include <QList>
#include <QString>

#include <functional>

class Library;

namespace quenlet::cache {

// One file seen by the sweep.
struct Entry {
    QString path;
    qint64 size = 0;
    qint64 mtimeMs = 0;
    bool isPart = false;
};

// The result for one volume, in the order the volumes were first met.
struct SweepReport {
    QString root;
    qint64 bytes = 0;
    qint64 files = 0;
    qint64 freeBytes = -1;
    qint64 ceiling = -1;
    qint64 removedFiles = 0;
    qint64 removedBytes = 0;
    qint64 partsRemoved = 0;
    bool stopped = false;
};

// Partial files older than this are abandoned; files younger than minAgeMs are never removed.
inline constexpr qint64 partAgeMs = 120000;
inline constexpr qint64 minAgeMs = 3600000;
inline constexpr int maxCandidates = 20000;
inline constexpr int maxRounds = 64;
inline constexpr qint64 fixedCeiling = 2147483648LL;

// First pass over a root: removes abandoned partial files and adds up the rest. False when stopped.
bool tally(const Root &root, const std::function<bool()> &stop, SweepReport &report, qint64 nowMs);
// Candidate pass: keeps the oldest files (at most maxCandidates) that are old enough and unused.
bool gather(const Root &root, const std::function<bool()> &stop, QList<Entry> &candidates, qint64 nowMs,
            const std::function<bool(const QString &)> &inUse);

// inUse is required; shouldStop and freeBytesOf may be empty; a negative nowMs means now.
QList<SweepReport> sweep(const QList<Root> &roots, const std::function<bool(const QString &)> &inUse,
                         const std::function<bool()> &shouldStop,
                         const std::function<qint64(const QString &)> &freeBytesOf, qint64 nowMs);

// The log line of one report.
QString reportLine(const SweepReport &report, qint64 elapsedMs);

} // namespace quenlet::cache

namespace quenlet::art {

// The sweep thread's body: the sweep over the roots with the library's in-use and stop tests, the
// log lines, then Library::sweepEnded. Sweep thread.
void runCacheSweep(Library &library, const QList<cache::Root> &roots);

} // namespace quenlet::art
