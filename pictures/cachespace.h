#pragma once

// The picture cache's sizes as the settings screen shows them, and the disks offered as its new
// home. Any thread unless noted.

#include "library/cachebuckets.h"

#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>

class Library;
class QStorageInfo;

namespace quenlet::art {

// Whether a mounted volume is a place for pictures: ready, writable, not empty, no pseudo or
// in-memory file system, not a system area.
bool offerableVolume(const QStorageInfo &volume);

// The offered volumes, in the platform's order, each with its name, root, target folder, free and
// total texts, whether the cache is on it now and whether the pictures (bytes) would fit.
QVariantList storageVolumes(qint64 bytes);
// Where the cache is and how big it is, with its volume's room. GUI thread.
QVariantMap cacheInfo(qint64 files, qint64 bytes);

} // namespace quenlet::art
