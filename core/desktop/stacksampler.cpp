/*
 * Samples the stack of one prepared thread from another thread. The sampler drains stale answers
 * from the semaphore, signals the watched thread and waits on an absolute deadline. The handler
 * fills the single static Sample and then posts the semaphore. The sampler then drops the frames
 * above the interrupted instruction and copies out the rest. Because Sample and the semaphore are
 * single globals, only one sample can be in flight.
 */
#include "core/desktop/stacksampler.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>

#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <semaphore.h>
#include <ucontext.h>

namespace quenlet::desktop {

namespace {

// backtrace keeps at most this many frames, so a deeper stack yields only its innermost 96.
constexpr int kCapacity = 96;

// Written by the handler on the watched thread, read by the sampler after the semaphore.
struct Sample
{
    void *frames[kCapacity];
    int count = 0;
    std::uintptr_t pc = 0;
};

Sample sample;
sem_t answered;
std::atomic<bool> prepared{false};
pthread_t watched;
int samplingSignal = 0;

void onSampleSignal(int, siginfo_t *, void *contextPointer)
{
    // The handler interrupts arbitrary code, so errno is restored on the way out to leave that
    // code's errno unchanged.
    const int saved = errno;
    sample.count = backtrace(sample.frames, kCapacity);
    sample.pc = 0;
#if defined(__x86_64__)
    // Only x86-64 reads the interrupted program counter. On other targets pc stays 0 and no frames
    // are trimmed.
    if (contextPointer)
        sample.pc = std::uintptr_t(static_cast<const ucontext_t *>(contextPointer)->uc_mcontext.gregs[REG_RIP]);
#else
    (void)contextPointer;
#endif
    // Posting comes last so the sampler, once woken, reads a complete count and pc.
    sem_post(&answered);
    errno = saved;
}

} // namespace

bool watchThisThreadForSampling()
{
    // A repeated call keeps the first caller as the watched thread.
    if (prepared.load())
        return true;
    if (sem_init(&answered, 0, 0) != 0)
        return false;
    // The first backtrace loads the unwinder; the handler must not be the one to do it.
    void *warm[2];
    backtrace(warm, 2);
    samplingSignal = SIGRTMIN + 3;
    struct sigaction action = {};
    action.sa_sigaction = onSampleSignal;
    // SA_RESTART lets system calls that the signal interrupts in the watched thread resume instead
    // of failing with EINTR.
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    if (sigaction(samplingSignal, &action, nullptr) != 0)
        return false;
    watched = pthread_self();
    prepared.store(true);
    return true;
}

std::vector<std::uintptr_t> sampleWatchedThread(int waitMs)
{
    std::vector<std::uintptr_t> out;
    if (!prepared.load())
        return out;
    // A late answer of an earlier sample must not be taken for this one.
    while (sem_trywait(&answered) == 0) {
    }
    // Fails, for example, when the watched thread no longer exists; the result is then empty.
    if (pthread_kill(watched, samplingSignal) != 0)
        return out;
    timespec until = {};
    clock_gettime(CLOCK_REALTIME, &until);
    // Example: with waitMs 1500 and tv_nsec 700000000, tv_sec gains 1 and tv_nsec becomes
    // 1200000000. The carry below then gives one more second and 200000000.
    until.tv_sec += waitMs / 1000;
    until.tv_nsec += long(waitMs % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    int rc;
    // The deadline is absolute, so retrying after EINTR does not lengthen the total wait.
    while ((rc = sem_timedwait(&answered, &until)) != 0 && errno == EINTR) {
    }
    // On timeout the sample may still arrive later. The drain loop at the start of the next call
    // discards it.
    if (rc != 0)
        return out;
    int first = 0;
    for (int i = 0; i < sample.count; ++i) {
        // Frames before the interrupted pc belong to the handler itself. If pc is 0 or never
        // found, first stays 0 and every frame is kept.
        if (sample.pc != 0 && reinterpret_cast<std::uintptr_t>(sample.frames[i]) == sample.pc) {
            first = i;
            break;
        }
    }
    for (int i = first; i < sample.count; ++i)
        out.push_back(reinterpret_cast<std::uintptr_t>(sample.frames[i]));
    return out;
}

QStringList frameLines(const std::vector<std::uintptr_t> &frames, int maxLines)
{
    QStringList lines;
    for (const std::uintptr_t address : frames) {
        if (lines.size() >= maxLines)
            break;
        Dl_info info = {};
        QString file = QStringLiteral("?");
        std::uintptr_t offset = address;
        if (dladdr(reinterpret_cast<void *>(address), &info) != 0 && info.dli_fname) {
            const QString path = QString::fromLocal8Bit(info.dli_fname);
            if (!path.isEmpty()) {
                // lastIndexOf gives -1 for a path without '/', so mid(0) keeps the whole name.
                file = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
                // The offset is relative to the file's load base, so it stays the same from run to
                // run when the library loads at a different address.
                offset = address - reinterpret_cast<std::uintptr_t>(info.dli_fbase);
            }
        }
        lines.append(QStringLiteral("  %1+0x%2").arg(file, QString::number(quint64(offset), 16)));
    }
    return lines;
}

} // namespace quenlet::desktop
