#pragma once

#include <QString>

namespace quenlet::desktop {

// Bytes of the file that hold data: its size minus the holes (SEEK_DATA/SEEK_HOLE), so a sparse or
// preallocated-but-unwritten file shows less than its size. Compression does not change the answer.
// The size itself where the file system cannot tell holes; -1 when the file cannot be examined.
qint64 sizeOnDisk(const QString &path);

} // namespace quenlet::desktop
