#pragma once

// The window heartbeat and the stall watchdog: a 200 ms timer on the GUI thread logs when it came
// late ("[ui] the window was held for ~%1 ms"), the first answer of the event loop is timed once,
// and a watchdog thread samples and logs the GUI thread's stack once per stall of more than 1.5 s.

#include <QtGlobal>

class QCoreApplication;

namespace quenlet::ui {

// Milliseconds of the monotonic clock, truncated; shared by the GUI thread and the watchdog.
qint64 steadyMs();

// The heartbeat's lateness rule: the lateness to log for a tick that came elapsedMs after the
// previous one, or -1 when it is on time (more than 150 ms late is logged).
qint64 heldMsToLog(qint64 elapsedMs);

// Sets up the heartbeat, the first-answer measurement and the watchdog (stall threshold
// thresholdMs) on the GUI thread. Call once, right after the engine is constructed.
void startHeartbeat(QCoreApplication *app, qint64 thresholdMs = 1500);

} // namespace quenlet::ui
