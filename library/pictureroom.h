#pragma once

// Whether there is room on a disk for one more picture. Every writer of sleeves, faces, tag
// pictures and thumbnails asks first and skips the picture when the answer is no. Answers are
// remembered per path for 10 s; a volume that cannot tell its free space is judged by the size of
// the program's own picture folders, measured in the background. Safe on any thread.

#include "library/locations/coverpaths.h"

#include <QList>
#include <QString>

#include <atomic>
#include <functional>

namespace quenlet::art {

// Total bytes of the picture folders at the last measurement; -1 until one has finished.
extern std::atomic<qint64> cacheBytes;

// Yes when the volume holding the path (or its nearest existing folder) has 500 MiB free, or,
// when that cannot be read, while the picture folders hold less than 2 GiB.
bool roomForPictures(const QString &path);
// Installs the folders that a measurement adds up; the old provider is dropped.
void setLowSpaceCallback(std::function<QList<cache::Root>()> provider);
// Starts a measurement on the global pool unless one began less than 10 s ago or one runs.
void remeasureCache(qint64 nowMs);

} // namespace quenlet::art
