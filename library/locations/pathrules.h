#pragma once

// How the library compares folders on this system: case-sensitively, the file system's rule.
// Pure; any thread.

#include <QString>

namespace quenlet::libint {

// Whether path is folder or lies inside it, both cleaned first ("inside" means after a "/").
bool pathIsInside(const QString &folder, const QString &path);

} // namespace quenlet::libint

namespace quenlet::scan {

// The root of the system drive, which is never a music folder: "/" here.
bool isSystemDriveRoot(const QString &path);

} // namespace quenlet::scan
