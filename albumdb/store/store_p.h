#pragma once

// Process-wide state of the album-database folder: the folder root and the cached answer of the
// database in use, under one mutex that is held only while the values are copied.

#include <QMutex>
#include <QString>

namespace quenlet::mb::detail {

struct StoreState
{
    QMutex mutex;
    QString dataDir;
    bool currentComputed = false;
    QString currentPath;
};

StoreState &storeState();

// Stores the answer as computed (adoption at start, an installation into an empty process).
void storeCurrentDatabase(const QString &path);

} // namespace quenlet::mb::detail
