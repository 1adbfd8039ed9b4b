/*
 * Decides containment on text: isSameOrInside compares paths or keys as given, pathIsInside cleans
 * both first, and the system drive's root is only "/".
 */
#include "library/locations/pathrules.h"

#include <QDir>

namespace quenlet::libint {

bool isSameOrInside(QStringView folder, QStringView path)
{
    if (path == folder)
        return true;
    if (!path.startsWith(folder))
        return false;
    if (folder.endsWith(QLatin1Char('/')))
        return true;
    // /music does not hold /musical, because the character right after the prefix must be a slash.
    return path.size() > folder.size() && path.at(folder.size()) == QLatin1Char('/');
}

bool pathIsInside(const QString &folder, const QString &path)
{
    return isSameOrInside(QDir::cleanPath(folder), QDir::cleanPath(path));
}

} // namespace quenlet::libint

namespace quenlet::scan {

bool isSystemDriveRoot(const QString &path)
{
    return path == QLatin1String("/");
}

} // namespace quenlet::scan
