#pragma once

// What every local index build inside an album database shares: the state of a resumable index, the
// callbacks a build takes from its caller, and the names of the tables the builds make.

#include <QString>
#include <QStringList>

#include <functional>

namespace quenlet::mb {

enum class IndexState {
    Complete = 0, // stamp row of this layout and database, done, reaching the largest release id
    Missing = 1,  // matcher not open, or no stamp table or row
    Partial = 2,  // same layout and database, not done or short of the largest release id
    Stale = 3,    // another layout or database, or the largest release id unreadable
};

// Asked between batches, never inside a transaction; true = carry on. May be empty.
using KeepGoing = std::function<bool()>;
// (done, total): the last release id committed and the largest. May be empty.
using BuildProgress = std::function<void(qint64, qint64)>;

// The tables the builds make inside an album database, in the order they are dropped:
// ftx, ftx_meta, durfp, durfp_meta, boxdisc, boxdisc_meta, tracksbag_meta.
const QStringList &localIndexTables();

} // namespace quenlet::mb
