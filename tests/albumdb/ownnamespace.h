#pragma once

// Puts the test process into a user and mount namespace of its own, so that it may mount a small
// tmpfs or bind-mount a file without root and without touching the system's mounts. Call it from
// main() before Qt starts any thread: the kernel refuses a user namespace to a threaded process.

#include <QByteArray>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace quenlet::testing {

inline bool writeProcFile(const char *path, const QByteArray &text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, text.constData(), size_t(text.size())) == text.size();
    ::close(fd);
    return ok;
}

inline bool enterOwnMountNamespace()
{
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return false;
    writeProcFile("/proc/self/setgroups", "deny");
    if (!writeProcFile("/proc/self/uid_map", QByteArray("0 ") + QByteArray::number(uid) + " 1")
        || !writeProcFile("/proc/self/gid_map", QByteArray("0 ") + QByteArray::number(gid) + " 1"))
        return false;
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// A tmpfs of the given size at the folder (in the process's own namespace).
inline bool mountSmallTmpfs(const QByteArray &folder, const QByteArray &size)
{
    const QByteArray options = QByteArray("size=") + size;
    return ::mount("quenlet-test", folder.constData(), "tmpfs", 0, options.constData()) == 0;
}

} // namespace quenlet::testing
