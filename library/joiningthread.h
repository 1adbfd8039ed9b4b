#pragma once

// A thread that its owner always joins: when it starts the next run and when it ends itself.

#include <functional>
#include <thread>

namespace quenlet {

class JoiningThread final
{
public:
    JoiningThread() = default;
    ~JoiningThread() { join(); }
    JoiningThread(const JoiningThread &) = delete;
    JoiningThread &operator=(const JoiningThread &) = delete;

    // Joins the previous run, then runs the body on a new thread.
    void start(std::function<void()> body)
    {
        join();
        m_thread = std::thread(std::move(body));
    }
    void join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    std::thread m_thread;
};

} // namespace quenlet
