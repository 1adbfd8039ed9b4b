/*
 * Puts the calling thread at nice 10 unless it is already at 10 or higher. The first failure of
 * getpriority or setpriority is logged once per process.
 */
#include "core/desktop/threads.h"

#include <QDebug>
#include <QString>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <sys/resource.h>
#include <unistd.h>

namespace quenlet::desktop {

namespace {

constexpr int backgroundNice = 10;

void refusedOnce(int error)
{
    static std::atomic<bool> logged{false};
    if (logged.exchange(true))
        return;
    qWarning().noquote() << QStringLiteral("[desktop] a worker thread could not be given low priority: %1")
                                .arg(QString::fromLocal8Bit(std::strerror(error)));
}

} // namespace

void lowerThreadPriority()
{
    // On Linux the niceness of PRIO_PROCESS with a thread id belongs to that thread alone.
    const id_t tid = static_cast<id_t>(::gettid());
    // -1 is a valid niceness, so an error can be told apart only through errno being cleared
    // first.
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, tid);
    if (current == -1 && errno != 0) {
        refusedOnce(errno);
        return;
    }
    // Example: a thread at nice 15 stays at 15; a thread at 0 or -5 goes to 10.
    if (current >= backgroundNice)
        return;
    if (::setpriority(PRIO_PROCESS, tid, backgroundNice) != 0)
        refusedOnce(errno);
}

} // namespace quenlet::desktop
