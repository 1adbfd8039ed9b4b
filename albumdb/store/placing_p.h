#pragma once

// The read-back with its open step exposed: allowDirect false opens without O_DIRECT (the path taken
// where the file system refuses it), and usedDirect tells which way the file was read.

#include "albumdb/store/placing.h"

namespace quenlet::mb::detail {

ReadBack readBackWith(const QString &path, const std::function<bool()> &cancel,
                      const std::function<void(qint64)> &progress, bool allowDirect, bool *usedDirect);

} // namespace quenlet::mb::detail
