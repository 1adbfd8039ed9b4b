#pragma once

// How the library compares folders on this system: case-sensitively, the file system's rule.
// Pure; any thread.

#include <QString>

namespace quenlet::libint {

// The one rule for "this path is that folder or lies inside it", on the texts as given (paths or
// location keys): equal, or continuing the folder after a "/" (a folder that ends in "/", such as
// the root, is its own prefix). Letter case counts.
bool isSameOrInside(QStringView folder, QStringView path);
// isSameOrInside on both paths cleaned first.
bool pathIsInside(const QString &folder, const QString &path);

} // namespace quenlet::libint

namespace quenlet::scan {

// The root of the system drive, which is never a music folder: "/" here.
bool isSystemDriveRoot(const QString &path);

} // namespace quenlet::scan
