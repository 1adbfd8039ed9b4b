/*
 * Judges and remembers how fast a root answers per beat, in microseconds from millisecond clocks.
 * checkPace judges the window of beats since its previous call, paceToStore a whole phase at its
 * end; both change the RootPace they are given.
 */
#include "scan/walk/pace.h"

#include "library/locations/locationkeys.h"

#include <QCryptographicHash>

#include <algorithm>

namespace quenlet::scan {

namespace {

constexpr qint64 floorUs = 10000;      // below 10 ms a beat nothing is slow
constexpr qint64 trustedRefUs = 100000; // a stored pace under 100 ms a beat is trusted up to itself
constexpr qint64 slowFactor = 8;
// Checks at beats 16, 32 and 48 only return a pace; the check at 64 sets firstUs, so judging
// begins at beat 80.
constexpr int firstWindowBeats = 64;
constexpr int slowInARow = 3;
constexpr int measuredBeats = 200;

} // namespace

PaceVerdict checkPace(RootPace &pace, qint64 nowMs, bool noticeGiven)
{
    PaceVerdict verdict;
    const int beats = pace.beats.load();
    // The exchange leaves the new baseline: 48 beats against 32 last time is a window of 16.
    const int newBeats = beats - pace.beatsAtLastCheck.exchange(beats);
    const qint64 elapsed = nowMs - pace.lastCheckMs.exchange(nowMs);
    if (newBeats <= 0 || elapsed < 0)
        return verdict;
    // 16 beats over 4000 ms gives 250000 µs a beat; the floor of 1 keeps it positive.
    const qint64 p = std::max<qint64>(1, elapsed * 1000 / newBeats);
    verdict.paceUs = p;
    if (pace.firstUs.load() == 0) {
        if (beats >= firstWindowBeats)
            pace.firstUs = p;
        return verdict;
    }
    if (noticeGiven)
        return verdict;
    const qint64 ref = pace.referenceUs.load();
    // Not slow under 10 ms a beat, or when a stored reference under 100 ms is not exceeded.
    // Otherwise it must reach 8 times the reference, the fastest or the first pace, tried in that
    // order: reference 20000 and pace 180000 is slow against 20000.
    bool slow = !(p < floorUs || (ref > 0 && ref < trustedRefUs && p <= ref));
    if (slow) {
        qint64 against = 0;
        for (const qint64 candidate : {ref, pace.fastestUs.load(), pace.firstUs.load()}) {
            if (candidate > 0 && p >= slowFactor * candidate) {
                against = candidate;
                break;
            }
        }
        slow = against > 0;
        verdict.againstUs = against;
    }
    if (!slow) {
        // Any window that is not slow restarts the run of slow windows.
        pace.slowChecks = 0;
        return verdict;
    }
    verdict.slow = true;
    // Only the third slow window in a row gives the notice; later ones do not repeat it.
    verdict.notice = pace.slowChecks.fetch_add(1) + 1 == slowInARow;
    return verdict;
}

QString rateKey(const QString &root, bool walk)
{
    const QByteArray digest =
        QCryptographicHash::hash(libint::keyOrPath(root).toUtf8(), QCryptographicHash::Sha1).toHex();
    return (walk ? QStringLiteral("walk_us:") : QStringLiteral("read_us:")) + QString::fromLatin1(digest);
}

qint64 paceToStore(RootPace &pace, qint64 nowMs)
{
    const int beats = pace.beats.load();
    const qint64 started = pace.startedMs.load();
    // A walk closed at its first read beat keeps that end; otherwise the phase runs to now.
    const qint64 ended = pace.endedMs.load() != 0 ? pace.endedMs.load() : nowMs;
    if (beats < measuredBeats || started <= 0 || ended <= started)
        return 0;
    // 400 beats over 20000 ms gives 50000 µs a beat.
    qint64 p = std::max<qint64>(1, (ended - started) * 1000 / beats);
    const qint64 fastest = pace.fastestUs.load();
    if (fastest == 0 || fastest > p)
        pace.fastestUs = p;
    const qint64 ref = pace.referenceUs.load();
    if (ref > 0) {
        // A pace no faster than the reference stores nothing; a faster one falls at most to half:
        // reference 80000 and pace 20000 store 40000.
        if (p >= ref)
            return 0;
        p = std::max(p, ref / 2);
    }
    pace.referenceUs = p;
    return p;
}

} // namespace quenlet::scan
