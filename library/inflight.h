#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace quenlet {

// Counts jobs in flight so their owner can wait, within a bound, until none is left.
// Any thread may enter and leave; the last one out wakes the waiter.
class InFlight final
{
public:
    void enter()
    {
        std::lock_guard guard(m_lock);
        ++m_count;
    }

    void leave()
    {
        std::lock_guard guard(m_lock);
        if (m_count > 0 && --m_count == 0)
            m_zero.notify_all();
    }

    int count() const
    {
        std::lock_guard guard(m_lock);
        return m_count;
    }

    // True when the count is (or reaches) zero within the limit; false when the time ran out.
    bool waitForZero(std::chrono::milliseconds limit)
    {
        std::unique_lock guard(m_lock);
        return m_zero.wait_for(guard, limit, [this] { return m_count == 0; });
    }

private:
    mutable std::mutex m_lock;
    std::condition_variable m_zero;
    int m_count = 0;
};

} // namespace quenlet
