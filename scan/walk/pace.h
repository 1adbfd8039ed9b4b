#pragma once

// How fast a music folder answers, per phase of its scan: walking its folders, then reading them.

#include <QString>

#include <atomic>

namespace quenlet::scan {

// One phase's pace for the root being worked on. Written by the scan thread; atomic because the
// window's stall watch and the leave request read the root bookkeeping from the GUI thread.
struct RootPace
{
    std::atomic<int> beats{0};
    std::atomic<qint64> startedMs{0};   // first beat, ms since the epoch; moved on by music waits
    std::atomic<qint64> endedMs{0};     // 0 while the phase runs
    std::atomic<qint64> lastCheckMs{0};
    std::atomic<int> beatsAtLastCheck{0};
    std::atomic<qint64> firstUs{0};     // pace of the first check window once 64 beats passed
    std::atomic<qint64> referenceUs{0}; // the root's stored pace, 0 when none
    std::atomic<qint64> fastestUs{0};   // the fastest finished root phase of this scan
    std::atomic<int> slowChecks{0};

    // Everything but referenceUs and fastestUs back to 0.
    void resetPhase()
    {
        beats = 0;
        startedMs = 0;
        endedMs = 0;
        lastCheckMs = 0;
        beatsAtLastCheck = 0;
        firstUs = 0;
        slowChecks = 0;
    }
};

// Result of one pace check.
struct PaceVerdict
{
    bool slow = false;  // this window was slow
    bool notice = false; // the third slow window in a row: tell the listener
    qint64 paceUs = 0;
    qint64 againstUs = 0;
};

// The pace check of a record at now (ms) after its beats reached a multiple of 16. noticeGiven
// stops any judging once the notice of this root phase was given. Pure but for the record.
PaceVerdict checkPace(RootPace &pace, qint64 nowMs, bool noticeGiven);

// The meta key of a root's stored pace: "walk_us:" or "read_us:" and the lower-case hex SHA-1 of
// the UTF-8 of the root's location key (its path when it has none).
QString rateKey(const QString &root, bool walk);

// The pace to remember at the end of a root phase, or 0 when none is to be stored: phases under 200
// beats, without a start or with no time passed are not measured; a stored reference only ever falls,
// by at most half per scan. fastestUs is lowered to the phase's pace when that is faster.
qint64 paceToStore(RootPace &pace, qint64 nowMs);

} // namespace quenlet::scan
