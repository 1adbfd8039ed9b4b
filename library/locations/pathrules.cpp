#include "library/locations/pathrules.h"

#include <QDir>

namespace quenlet::libint {

bool pathIsInside(const QString &folder, const QString &path)
{
    const QString f = QDir::cleanPath(folder);
    const QString p = QDir::cleanPath(path);
    if (f == p)
        return true;
    const QString prefix = f.endsWith(QLatin1Char('/')) ? f : f + QLatin1Char('/');
    return p.startsWith(prefix);
}

} // namespace quenlet::libint

namespace quenlet::scan {

bool isSystemDriveRoot(const QString &path)
{
    return path == QLatin1String("/");
}

} // namespace quenlet::scan
