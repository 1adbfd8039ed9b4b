#include "core/serialpool.h"

#include <QThreadPool>

namespace quenlet {

QThreadPool *serialPool()
{
    // One thread, kept alive: a single worker takes the jobs in the order they were queued.
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(1);
        p->setExpiryTimeout(-1);
        return p;
    }();
    return pool;
}

} // namespace quenlet
