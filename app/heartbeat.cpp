/*
 * Watches how quickly the GUI thread answers, in two ways. A 200 ms timer measures its own
 * intervals and logs lateness. The same timer stamps uiLastBeatMs, which a detached watchdog
 * thread polls every 250 ms; when the stamp is older than the threshold, the watchdog samples the
 * GUI thread's stack once per stall. A zero-delay single shot logs how long start-up took until
 * the event loop first ran.
 */
#include "app/heartbeat.h"

#include "core/desktop/stacksampler.h"

#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>

namespace quenlet::ui {

namespace {

constexpr int kTickMs = 200;
constexpr int kMaxLines = 48;

// Written by the GUI thread, read by the watchdog; nothing else is shared.
std::atomic<qint64> uiLastBeatMs{0};
std::atomic<bool> uiWatchdogStop{false};

void uiWatchdog(qint64 thresholdMs)
{
    qint64 reportedBeat = 0;
    while (!uiWatchdogStop.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        const qint64 beat = uiLastBeatMs.load();
        const qint64 now = steadyMs();
        // Skips when the stamp is fresh, or when this stall was already reported. With threshold
        // 1500, a beat at 10000 and now 11600, it reports; later polls see the same beat and skip
        // until the beat moves.
        if (now - beat <= thresholdMs || beat == reportedBeat)
            continue;
        // The stall counts as handled from here on, whatever the sample gives.
        reportedBeat = beat;
        // Checked again after the sleep, so a quitting program is not sampled.
        if (uiWatchdogStop.load())
            break;
        const std::vector<std::uintptr_t> frames = quenlet::desktop::sampleWatchedThread(1000);
        // An empty sample logs nothing, yet the stall still counts as handled.
        if (frames.empty())
            continue;
        const QStringList lines = quenlet::desktop::frameLines(frames, kMaxLines);
        qInfo().noquote() << QStringLiteral("[ui] held for more than %1 s - the window's thread is here:\n%2")
                                 .arg(QString::number(double(thresholdMs) / 1000.0, 'f', 1), lines.join(u'\n'));
    }
}

} // namespace

qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

qint64 heldMsToLog(qint64 elapsedMs)
{
    const qint64 late = elapsedMs - kTickMs;
    // A tick 400 ms after the last is 200 ms late and logged as 200. One after 340 ms is 140 ms
    // late, so -1.
    return late > 150 ? late : -1;
}

void startHeartbeat(QCoreApplication *app, qint64 thresholdMs)
{
    auto *timer = new QTimer(app);
    auto *tickClock = new QElapsedTimer; // lives until the process ends
    tickClock->start();
    QObject::connect(timer, &QTimer::timeout, app, [tickClock] {
        const qint64 held = heldMsToLog(tickClock->restart());
        if (held >= 0)
            qInfo().noquote() << QStringLiteral("[ui] the window was held for ~%1 ms").arg(held);
    });
    timer->start(kTickMs);
    // The watchdog starts only when this thread could be registered for sampling; the lateness log
    // works either way.
    const bool sampling = quenlet::desktop::watchThisThreadForSampling();
    // Seeding now lets the watchdog report a hold before the first tick. A stamp left at 0 would
    // equal reportedBeat and be skipped.
    uiLastBeatMs.store(steadyMs());
    QObject::connect(timer, &QTimer::timeout, app, [] { uiLastBeatMs.store(steadyMs()); });
    if (sampling)
        std::thread(uiWatchdog, thresholdMs).detach();
    // The watchdog sees the flag at its next wake, within about 250 ms.
    QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] { uiWatchdogStop.store(true); });
    auto *startClock = new QElapsedTimer;
    startClock->start();
    QTimer::singleShot(0, app, [startClock, tickClock] {
        qInfo().noquote() << QStringLiteral("[ui] startup: %1 ms until the window could answer")
                                 .arg(startClock->elapsed());
        // Restarted so the start-up time is not logged as lateness of the first tick.
        tickClock->restart();
        delete startClock;
    });
}

} // namespace quenlet::ui
