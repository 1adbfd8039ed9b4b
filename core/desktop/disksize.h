#pragma once

#include <QString>

namespace quenlet::desktop {

// Bytes of the file that hold data: its size minus the holes (SEEK_DATA/SEEK_HOLE), so a sparse or
// preallocated-but-unwritten file shows less than its size. Compression does not change the answer.
// The size itself where the file system cannot tell holes; -1 when the file cannot be examined.
qint64 sizeOnDisk(const QString &path);
// The offset of the file's first hole; size when it has none or the file system cannot tell.
qint64 firstHole(const QString &path, qint64 size);
// Every byte from `from` to size is zero; holes count as zero and only data regions are read.
// False when the file cannot be read.
bool zerosToEnd(const QString &path, qint64 from, qint64 size);

} // namespace quenlet::desktop
