#pragma once

// The refresh bookkeeping every list model shares: changes in one event-loop turn coalesce into one
// queued refresh, and at most one query runs at a time, with a change meanwhile owing one more.
// GUI thread only.

#include <QMetaObject>
#include <QObject>

#include <functional>

namespace quenlet::models {

class RefreshGate
{
public:
    RefreshGate(QObject *owner, std::function<void()> refresh)
        : m_owner(owner)
        , m_refresh(std::move(refresh))
    {
    }

    // Asks for one refresh on a later turn of the event loop; repeated asks before it runs add nothing.
    void schedule()
    {
        if (m_pending)
            return;
        m_pending = true;
        QMetaObject::invokeMethod(
            m_owner,
            [this] {
                m_pending = false;
                m_refresh();
            },
            Qt::QueuedConnection);
    }

    // True when a query may start now; false when one is out, which then owes a rerun.
    bool begin()
    {
        if (m_inFlight) {
            m_again = true;
            return false;
        }
        m_inFlight = true;
        return true;
    }

    // The query's answer is in; true when a change while it ran owes a rerun.
    bool end()
    {
        m_inFlight = false;
        const bool again = m_again;
        m_again = false;
        return again;
    }

private:
    QObject *m_owner;
    std::function<void()> m_refresh;
    bool m_pending = false;
    bool m_inFlight = false;
    bool m_again = false;
};

// Stores a property's new value; true when it differed, so the caller signals and refreshes.
template <typename T>
bool storeChanged(T &member, const T &value)
{
    if (member == value)
        return false;
    member = value;
    return true;
}

} // namespace quenlet::models
