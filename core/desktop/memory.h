#pragma once

#include <QtGlobal>

namespace quenlet::desktop {

// Total physical memory in bytes: the number of physical pages times the page size. 2 GiB when the
// system cannot tell or answers 0. Holds no state; any thread.
qint64 physicalMemory();

} // namespace quenlet::desktop
