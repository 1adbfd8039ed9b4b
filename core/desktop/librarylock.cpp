#include "core/desktop/desktop.h"

#include <QLockFile>

#include <memory>
#include <mutex>

namespace quenlet::desktop {

namespace {
// One lock file per process, made on the first call; it releases a held lock when the process ends.
std::unique_ptr<QLockFile> &lockObject()
{
    static std::unique_ptr<QLockFile> lock;
    return lock;
}
std::once_flag lockOnce;
} // namespace

int lockLibrary(const QString &lockPath)
{
    std::call_once(lockOnce, [&] { lockObject() = std::make_unique<QLockFile>(lockPath); });
    QLockFile &lock = *lockObject();
    // Never stale by age: only a lock whose owner process is gone is taken over (QLockFile's own rule).
    lock.setStaleLockTime(0);
    if (lock.tryLock(0))
        return 0;
    return lock.error() == QLockFile::LockFailedError ? 1 : 2;
}

void unlockLibrary()
{
    if (lockObject() && lockObject()->isLocked())
        lockObject()->unlock();
}

} // namespace quenlet::desktop
