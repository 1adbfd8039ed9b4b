#pragma once

// Tells the GUI thread when the kernel's mount table changes (a drive plugged in or out, a network
// share mounted). A worker thread waits with poll(POLLPRI) on /proc/self/mountinfo, which the
// kernel marks on every mount or unmount in this process's namespace; the change reaches the
// object's thread as a queued mountsChanged. Changes that come while one is still queued are
// reported once.

#include <QObject>
#include <QString>

#include <atomic>
#include <thread>

namespace quenlet::desktop {

class MountWatch final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MountWatch)

public:
    // Watches the process's own mount table.
    explicit MountWatch(QObject *parent = nullptr);
    // Watches another mount table file (a /proc/<pid>/mountinfo); a file that cannot be opened is
    // logged and watched not at all.
    explicit MountWatch(const QString &mountInfoFile, QObject *parent = nullptr);
    // Stops and joins the worker.
    ~MountWatch() override;

    // The worker runs.
    bool isWatching() const { return m_thread.joinable(); }

signals:
    void mountsChanged();

private:
    void start(const QString &mountInfoFile);
    void run(); // the worker's body

    // Owned by the worker while it runs; opened and closed on the object's thread.
    int m_tableFd = -1;
    int m_wakeFd = -1; // eventfd that ends the worker's wait
    std::atomic<bool> m_queued{false}; // a mountsChanged is on its way to the object's thread
    std::thread m_thread;
};

} // namespace quenlet::desktop
