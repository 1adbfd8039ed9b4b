/*
 * Computes total physical memory as the sysconf page count times the page size, falling back to a
 * fixed 2 GiB.
 */
#include "core/desktop/memory.h"

#include <unistd.h>

namespace quenlet::desktop {

qint64 physicalMemory()
{
    constexpr qint64 fallback = qint64(2) * 1024 * 1024 * 1024;
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return fallback;
    return qint64(pages) * qint64(pageSize);
}

} // namespace quenlet::desktop
