#pragma once

#include <QString>

namespace quenlet::desktop {

// Takes the library lock at lockPath: 0 taken, 1 another process holds it, 2 any other failure.
int lockLibrary(const QString &lockPath);
void unlockLibrary();

} // namespace quenlet::desktop
