#include "core/desktop/mountwatch.h"

#include "core/desktop/crashstack.h"

#include <QDebug>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace quenlet::desktop {

MountWatch::MountWatch(QObject *parent)
    : MountWatch(QStringLiteral("/proc/self/mountinfo"), parent)
{
}

MountWatch::MountWatch(const QString &mountInfoFile, QObject *parent)
    : QObject(parent)
{
    start(mountInfoFile);
}

MountWatch::~MountWatch()
{
    if (m_thread.joinable()) {
        const quint64 one = 1;
        // The eventfd counter cannot overflow here: one write per watcher.
        [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof one);
        m_thread.join();
    }
    if (m_tableFd >= 0)
        ::close(m_tableFd);
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

void MountWatch::start(const QString &mountInfoFile)
{
    m_tableFd = ::open(QFile::encodeName(mountInfoFile).constData(), O_RDONLY | O_CLOEXEC);
    if (m_tableFd < 0) {
        qWarning().noquote() << QStringLiteral("[drives] cannot watch %1 (%2) — drive changes are not noticed")
                                    .arg(mountInfoFile, QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC);
    if (m_wakeFd < 0) {
        qWarning().noquote() << QStringLiteral("[drives] no eventfd (%1) — drive changes are not noticed")
                                    .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    m_thread = std::thread([this] { run(); });
}

void MountWatch::run()
{
    reserveCrashStack();
    pollfd fds[2] = {{m_tableFd, POLLPRI, 0}, {m_wakeFd, POLLIN, 0}};
    for (;;) {
        fds[0].revents = 0;
        fds[1].revents = 0;
        const int n = ::poll(fds, 2, -1);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            qWarning().noquote() << QStringLiteral("[drives] waiting for mount changes failed (%1) — no longer watched")
                                        .arg(QString::fromLocal8Bit(std::strerror(errno)));
            return;
        }
        if (fds[1].revents != 0)
            return;
        // The kernel marks a change with POLLPRI (and POLLERR) once per change; the poll itself
        // takes the mark, so nothing needs to be read.
        if ((fds[0].revents & (POLLPRI | POLLERR)) == 0)
            continue;
        if (m_queued.exchange(true))
            continue;
        // The object outlives this thread (its destructor joins it), so posting to it is safe.
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_queued = false;
                emit mountsChanged();
            },
            Qt::QueuedConnection);
    }
}

} // namespace quenlet::desktop
