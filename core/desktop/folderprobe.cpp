/*
 * Separates folders that refuse listing from ones that are absent, judging by the errno of a
 * failed opendir.
 */
#include "core/desktop/folderprobe.h"

#include <QFile>

#include <cerrno>
#include <dirent.h>

namespace quenlet::desktop {

bool unreadableErrno(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
    case EIO:
    case ENOTCONN:
    case EHOSTDOWN:
    case ESTALE:
        return true;
    default:
        return false;
    }
}

bool folderUnreadable(const QString &folder)
{
    // An empty path is never unreadable.
    if (folder.isEmpty())
        return false;
    const QByteArray native = QFile::encodeName(folder);
    DIR *dir = ::opendir(native.constData());
    if (dir) {
        ::closedir(dir);
        return false;
    }
    // errno is read straight after opendir, before any other call can change it.
    return unreadableErrno(errno);
}

} // namespace quenlet::desktop
