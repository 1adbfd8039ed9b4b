/*
 * Raises or resets the calling thread's scheduling. It first tries SCHED_FIFO at a priority capped
 * by the soft RLIMIT_RTPRIO and by the FIFO maximum. If that is refused, it falls back to nice -10
 * for this thread alone. The music thread's outcome is logged by the first call only.
 * useNormalPriority undoes either kind of raise.
 */
#include "core/desktop/realtime.h"

#include <QDebug>

#include <algorithm>
#include <atomic>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace quenlet::desktop {

namespace {

constexpr int musicPriority = 10;

// Set by the first raiseMusicThreadPriority call, so only that call's outcome is logged even when
// several threads race.
std::atomic_bool musicLogged{false};

// The SCHED_FIFO priority the soft RLIMIT_RTPRIO allows for `wanted`; a limit of 0 still lets a
// privileged process try.
int fifoPriorityFor(int wanted)
{
    // Worked numbers: with wanted 10 and a limit of 5 the result is 5. With a limit of 100 it is
    // 10. With an unlimited limit, a limit of 0 or a failing getrlimit, it is 10 and the kernel
    // decides. The max keeps the result at 1 or more.
    rlimit limit{};
    if (getrlimit(RLIMIT_RTPRIO, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur == 0)
        return wanted;
    return std::max(1, std::min<int>(wanted, static_cast<int>(limit.rlim_cur)));
}

enum class Raised { Fifo, Nice, None };

Raised raiseCallingThread(int wanted, int *priority)
{
    sched_param param{};
    // The reported priority is the one asked for, even when the FIFO request is then refused.
    param.sched_priority = std::min(fifoPriorityFor(wanted), sched_get_priority_max(SCHED_FIFO));
    *priority = param.sched_priority;
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0)
        return Raised::Fifo;
    // On Linux a thread id in PRIO_PROCESS names that thread alone.
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), -10) == 0)
        return Raised::Nice;
    return Raised::None;
}

} // namespace

void raiseMusicThreadPriority()
{
    int priority = 0;
    const Raised raised = raiseCallingThread(musicPriority, &priority);
    // The raise above runs on every call; only the log line is limited to the first call.
    if (musicLogged.exchange(true))
        return;
    switch (raised) {
    case Raised::Fifo:
        qInfo().noquote() << QStringLiteral("[audio] the music thread runs with real-time priority (SCHED_FIFO %1)")
                                 .arg(priority);
        break;
    case Raised::Nice:
        qInfo().noquote() << QStringLiteral(
            "[audio] real-time priority not allowed; the music thread runs at raised priority (nice -10)");
        break;
    case Raised::None:
        qInfo().noquote() << QStringLiteral(
            "[audio] real-time priority not allowed; the music thread runs at normal priority");
        break;
    }
}

void raiseRenderThreadPriority()
{
    int priority = 0;
    // Music asks for 10 and render asks for 11, so a render thread preempts the music thread under
    // FIFO. With RLIMIT_RTPRIO 10 both get 10.
    raiseCallingThread(musicPriority + 1, &priority);
}

void useNormalPriority()
{
    sched_param param{};
    param.sched_priority = 0;
    // The result is not checked. A thread that was never raised is already SCHED_OTHER.
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &param);
    // Lowering one's own priority is always allowed; only a raised thread is touched.
    if (getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())) < 0)
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 0);
}

} // namespace quenlet::desktop
