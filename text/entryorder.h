#pragma once

// The two orders of directory entries the scan uses. Both compare file names only.

class QFileInfo;

namespace quenlet::scan {

// The way a listener reads names: numbers by value (2 before 10), letter case ignored, then
// an exact comparison so that two different names never tie. Uses a collator of the calling
// thread, so any number of threads may sort at once.
bool entryNameLess(const QFileInfo &a, const QFileInfo &b);

// Plain case-sensitive UTF-16 code-unit order.
bool entryCodeUnitLess(const QFileInfo &a, const QFileInfo &b);

} // namespace quenlet::scan
