#pragma once

#include <QString>

namespace quenlet::desktop {

// Whether a folder refuses to be listed: opening it fails with a permission, I/O or network error
// (EACCES, EPERM, EIO, ENOTCONN, EHOSTDOWN, ESTALE). A folder that is simply not there, or not a
// folder, is not unreadable. Any thread; one opendir, nothing kept open.
bool folderUnreadable(const QString &folder);

// The same test on the errno an opendir failed with (0 for success).
bool unreadableErrno(int error);

} // namespace quenlet::desktop
