#pragma once

// Reading ahead: the folders a reader will ask for next are read on a few helper threads while the
// reader takes their results strictly in its own order. The reader stays the only one that decides
// anything (claims, the door, stamps, what is written); a helper only computes what one folder
// holds. A folder the reader asks for that no helper has begun is handed back for the reader to
// read itself, so a paused or stopped pool never holds the reader up.
//
// Bounds: at most `window` folders are begun or waiting beyond the last one taken, so a reader
// that pauses (music, a stop) pauses the helpers too.

#include <QDebug>
#include <QHash>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace quenlet::scan {

struct ReadingHelperOptions
{
    int helpers = 2;
    int window = 8;
    // Helpers begin nothing new while it answers true (checked again every 50 ms).
    std::function<bool()> paused;
    // Helpers end for good once it answers true (a stop, leaving the root).
    std::function<bool()> stopped;
    // Run first on each helper thread (stack reserve, priority).
    std::function<void()> onHelperStart;
    // Replaces the thread start (tests of a refused start); false: that helper did not start.
    std::function<bool(std::function<void()>)> startThread;
};

template<class T>
class ReadingHelpers
{
public:
    using Work = std::function<T(const QString &folder)>;

    ReadingHelpers(const QStringList &folders, Work work, ReadingHelperOptions options)
        : m_work(std::move(work))
        , m_options(std::move(options))
    {
        m_jobs.resize(size_t(folders.size()));
        for (qsizetype i = 0; i < folders.size(); ++i) {
            m_jobs[size_t(i)].folder = folders.at(i);
            m_index.insert(folders.at(i), size_t(i));
        }
        m_options.window = std::max(1, m_options.window);
        const int wanted = m_jobs.empty() ? 0 : std::max(0, m_options.helpers);
        QString refusal;
        for (int i = 0; i < wanted; ++i) {
            auto body = [this] { helperLoop(); };
            {
                std::lock_guard lock(m_lock);
                ++m_alive;
            }
            bool started = false;
            try {
                if (m_options.startThread) {
                    started = m_options.startThread(body);
                    if (!started)
                        refusal = QStringLiteral("refused");
                } else {
                    m_threads.emplace_back(body);
                    started = true;
                }
            } catch (const std::system_error &e) {
                refusal = QString::fromLocal8Bit(e.what());
            }
            if (started) {
                ++m_started;
            } else {
                std::lock_guard lock(m_lock);
                --m_alive;
            }
        }
        if (m_started < wanted)
            qWarning().noquote() << QStringLiteral("[scan] %1 of %2 reading helpers could not start (%3) — %4")
                                        .arg(wanted - m_started)
                                        .arg(wanted)
                                        .arg(refusal,
                                             m_started == 0 ? QStringLiteral("folders are read one at a time")
                                                            : QStringLiteral("the others read ahead"));
    }

    ~ReadingHelpers() { close(); }
    ReadingHelpers(const ReadingHelpers &) = delete;
    ReadingHelpers &operator=(const ReadingHelpers &) = delete;

    // Ends the helpers: each finishes the folder it is reading and begins no other. Waits until
    // every helper has left (also those a test's starter ran) and joins the threads.
    void close()
    {
        {
            std::unique_lock lock(m_lock);
            m_closing = true;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_alive == 0; });
        }
        for (std::thread &t : m_threads) {
            if (t.joinable())
                t.join();
        }
        m_threads.clear();
    }

    // The folder's result, read ahead; nullopt when the caller is to read it itself (no helper
    // began it, its read failed, or it is no job). Results of jobs before it that were never
    // taken are dropped: the reader has passed them.
    std::optional<T> take(const QString &folder)
    {
        const auto at = m_index.constFind(folder);
        if (at == m_index.cend())
            return std::nullopt;
        const size_t i = at.value();
        std::unique_lock lock(m_lock);
        for (size_t j = m_passed; j < i; ++j) {
            Job &skipped = m_jobs[j];
            skipped.dropped = true;
            skipped.result.reset();
            if (skipped.state == State::Waiting || skipped.state == State::Done)
                skipped.state = State::Taken;
        }
        m_passed = std::max(m_passed, i + 1);
        m_changed.notify_all();
        Job &job = m_jobs[i];
        if (job.state == State::Waiting) {
            job.state = State::Taken;
            return std::nullopt;
        }
        m_changed.wait(lock, [&job] { return job.state != State::Running; });
        std::optional<T> out;
        if (job.state == State::Done)
            out = std::move(job.result);
        job.result.reset();
        job.state = State::Taken;
        return out;
    }

    int helpersStarted() const { return m_started; }
    // Jobs a helper read to the end (tests).
    int readAhead() const
    {
        std::lock_guard lock(m_lock);
        return m_readAhead;
    }

private:
    enum class State { Waiting, Running, Done, Failed, Taken };
    struct Job
    {
        QString folder;
        State state = State::Waiting;
        bool dropped = false;
        std::optional<T> result;
    };

    void helperLoop()
    {
        if (m_options.onHelperStart)
            m_options.onHelperStart();
        struct Leave
        {
            ReadingHelpers *self;
            ~Leave()
            {
                // Told under the lock: close() may end the object as soon as it sees no helper.
                std::lock_guard lock(self->m_lock);
                --self->m_alive;
                self->m_changed.notify_all();
            }
        } leave{this};
        for (;;) {
            const bool stop = m_options.stopped && m_options.stopped();
            const bool pause = !stop && m_options.paused && m_options.paused();
            std::unique_lock lock(m_lock);
            if (m_closing || stop)
                return;
            while (m_next < m_jobs.size() && m_jobs[m_next].state != State::Waiting)
                ++m_next;
            if (m_next >= m_jobs.size())
                return;
            if (pause || m_next >= m_passed + size_t(m_options.window)) {
                m_changed.wait_for(lock, std::chrono::milliseconds(50));
                continue;
            }
            const size_t i = m_next++;
            Job &job = m_jobs[i];
            job.state = State::Running;
            const QString folder = job.folder;
            lock.unlock();
            std::optional<T> result;
            QString failure;
            try {
                result = m_work(folder);
            } catch (const std::exception &e) {
                failure = QString::fromLocal8Bit(e.what());
            } catch (...) {
                failure = QStringLiteral("an unknown error");
            }
            if (!failure.isEmpty())
                qWarning().noquote() << QStringLiteral("[scan] reading %1 ahead failed (%2) — it is read again in its turn")
                                            .arg(folder, failure);
            lock.lock();
            if (result) {
                ++m_readAhead;
                job.state = job.dropped ? State::Taken : State::Done;
                if (!job.dropped)
                    job.result = std::move(result);
            } else {
                job.state = State::Failed;
            }
            lock.unlock();
            m_changed.notify_all();
        }
    }

    Work m_work;
    ReadingHelperOptions m_options;
    std::vector<Job> m_jobs;
    QHash<QString, size_t> m_index;
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    size_t m_next = 0;   // no helper has looked at a job before it
    size_t m_passed = 0; // the reader has gone past every job before it
    int m_alive = 0;   // helpers started and not yet left
    int m_readAhead = 0;
    bool m_closing = false;
    int m_started = 0;
    std::vector<std::thread> m_threads;
};

} // namespace quenlet::scan
