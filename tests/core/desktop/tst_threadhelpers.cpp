/*
 * Tests thread-level helpers. reserveCrashStack gives the calling thread an alternate signal
 * stack. raiseMusicThreadPriority and raiseRenderThreadPriority change the scheduling of the
 * calling thread. The playable hook lets one callback answer whether a DSD flag, rate, bit depth
 * and channel count can be played. Work runs in fresh std::threads, and results captured by
 * reference are read only after join. initTestCase installs the testlog capture first, because
 * musicThreadPriority reads the lines the priority helper logs. Each hook test ends by setting an
 * empty hook so the next one starts with none.
 */
#include "core/desktop/crashstack.h"
#include "core/desktop/realtime.h"
#include "core/playablehook.h"

#include <QMutex>
#include <QTest>

#include "tests/audio/logcapture.h"

#include <atomic>
#include <csignal>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

} // namespace

class TestThreadHelpers : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void crashStackPerThread();
    void musicThreadPriority();
    void playableHookWithoutAndWithAnswer();
    void playableHookAcrossThreads();
};

void TestThreadHelpers::initTestCase()
{
    testlog::install();
}

void TestThreadHelpers::crashStackPerThread()
{
    stack_t before{};
    stack_t first{};
    stack_t second{};
    std::thread worker([&] {
        // Read before the first call: a new thread has no alternate stack yet, so SS_DISABLE is
        // expected to be set here.
        sigaltstack(nullptr, &before);
        reserveCrashStack();
        sigaltstack(nullptr, &first);
        reserveCrashStack(); // later calls change nothing
        sigaltstack(nullptr, &second);
    });
    worker.join();
    QVERIFY(before.ss_flags & SS_DISABLE);
    QVERIFY(!(first.ss_flags & SS_DISABLE));
    // The reserved stack must hold at least 65536 bytes, and the reading after the second call
    // must match the first in pointer and size, so a repeated call keeps the stack it already has.
    QVERIFY(first.ss_size >= 65536);
    QCOMPARE(second.ss_sp, first.ss_sp);
    QCOMPARE(second.ss_size, first.ss_size);

    // Each thread gets its own.
    stack_t other{};
    std::thread another([&] {
        reserveCrashStack();
        sigaltstack(nullptr, &other);
    });
    another.join();
    QVERIFY(!(other.ss_flags & SS_DISABLE));
}

void TestThreadHelpers::musicThreadPriority()
{
    struct Outcome
    {
        int policy = -1;
        int nice = 0;
    };
    std::vector<Outcome> outcomes(3);
    std::vector<std::thread> threads;
    // Threads 0 and 1 take the music helper and thread 2 the render helper; each records the
    // policy and nice value of its own thread.
    for (size_t i = 0; i < outcomes.size(); ++i) {
        threads.emplace_back([&outcomes, i] {
            if (i == 2)
                quenlet::desktop::raiseRenderThreadPriority();
            else
                quenlet::desktop::raiseMusicThreadPriority();
            sched_param param{};
            pthread_getschedparam(pthread_self(), &outcomes[i].policy, &param);
            // getpriority can return -1 as a real nice value, so errno is cleared before the call.
            errno = 0;
            // With gettid and PRIO_PROCESS, getpriority reads this one thread's nice value rather
            // than the process's.
            outcomes[i].nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    QStringList lines;
    for (const QString &line : testlog::lines()) {
        // Only the three possible music-thread outcome lines are kept; two music threads ran, so
        // finding exactly one line shows the outcome is logged once per process.
        if (line.startsWith(QLatin1String("[audio] the music thread runs with real-time priority (SCHED_FIFO "))
            || line == QLatin1String("[audio] real-time priority not allowed; the music thread runs at raised "
                                     "priority (nice -10)")
            || line == QLatin1String("[audio] real-time priority not allowed; the music thread runs at normal priority"))
            lines.append(line);
    }
    // Logged once for the process, and what it says is what the thread got.
    QCOMPARE(lines.size(), 1);
    const Outcome &music = outcomes[0];
    if (lines.first().contains(QLatin1String("SCHED_FIFO")))
        QCOMPARE(music.policy, SCHED_FIFO);
    else if (lines.first().contains(QLatin1String("nice -10")))
        QCOMPARE(music.nice, -10);
    else
        QCOMPARE(music.policy, SCHED_OTHER);
    // The second music thread must end with the same policy as the first, whichever branch the log
    // reported.
    QCOMPARE(outcomes[1].policy, music.policy);
}

void TestThreadHelpers::playableHookWithoutAndWithAnswer()
{
    quenlet::family::setPlayableHook({});
    bool known = true;
    // With an empty hook the answer is false and *known is set to false; a null known pointer must
    // be accepted too.
    QVERIFY(!quenlet::family::askPlayable(false, 44100, 16, 2, &known));
    QVERIFY(!known);
    QVERIFY(!quenlet::family::askPlayable(false, 44100, 16, 2, nullptr));

    int calls = 0;
    quenlet::family::setPlayableHook([&calls](bool dsd, int rate, int bits, int channels, bool *k) {
        ++calls;
        if (k)
            *k = true;
        // Accepts only non-DSD 96000 Hz, 24-bit stereo, so the two asks below give true and then
        // false; calls counts how often this lambda runs.
        return !dsd && rate == 96000 && bits == 24 && channels == 2;
    });
    known = false;
    QVERIFY(quenlet::family::askPlayable(false, 96000, 24, 2, &known));
    QVERIFY(known);
    QVERIFY(!quenlet::family::askPlayable(true, 96000, 24, 2, nullptr));
    QCOMPARE(calls, 2);
    // A new hook replaces the old one.
    quenlet::family::setPlayableHook([](bool, int, int, int, bool *) { return true; });
    QVERIFY(quenlet::family::askPlayable(true, 1, 1, 1, nullptr));
    // calls stays at 2, so the replaced lambda is no longer reached once the new hook is set.
    QCOMPARE(calls, 2);
    quenlet::family::setPlayableHook({});
}

void TestThreadHelpers::playableHookAcrossThreads()
{
    // Asked from several threads while the hook is replaced: every answer comes from a whole hook.
    std::atomic_int wrong{0};
    std::atomic_bool done{false};
    quenlet::family::setPlayableHook([](bool, int, int, int, bool *known) {
        *known = true;
        return true;
    });
    std::vector<std::thread> askers;
    for (int i = 0; i < 4; ++i) {
        // The answering hook sets known and the answer both to true, and the empty hook gives both
        // false, so any mismatch means an answer mixed two hooks.
        askers.emplace_back([&] {
            while (!done) {
                bool known = false;
                const bool answer = quenlet::family::askPlayable(false, 48000, 16, 2, &known);
                if (answer != known)
                    ++wrong;
            }
        });
    }
    // 2000 swaps alternate the empty hook (even i) with the answering one (odd i) while the askers
    // keep calling, ending on the answering one.
    for (int i = 0; i < 2000; ++i) {
        if (i % 2)
            quenlet::family::setPlayableHook([](bool, int, int, int, bool *known) {
                *known = true;
                return true;
            });
        else
            quenlet::family::setPlayableHook({});
    }
    done = true;
    for (std::thread &asker : askers)
        asker.join();
    QCOMPARE(wrong.load(), 0);
    quenlet::family::setPlayableHook({});
}

QTEST_GUILESS_MAIN(TestThreadHelpers)
#include "tst_threadhelpers.moc"
