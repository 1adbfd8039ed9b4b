#pragma once

// Work ids: every identified record gets the album-work id of its release ("rg:<album id>", or
// "mb:<mbid>" when the album database knows no album for it), the release's artist as the album
// database writes it, and the MBID and album-database stamp they were derived under.

#include <QSqlDatabase>
#include <QStringList>

#include <atomic>
#include <functional>

namespace quenlet::mb {
class Matcher;
}

namespace quenlet::family {

// One batch of at most 5000 records (all identified ones, or only those of `dirs`). The album-database
// lookups run before the write transaction, so the library is locked for the updates only; a stop
// (read every 1000 rows picked and before each lookup) writes what was looked up so far. A moved
// lookup-failure count writes nothing. 0: nothing left; 1: stopped or the batch was full; 2: unable
// (album database closed, a failed statement or lookup). `stop` and `playing` may be empty.
int stepWorkIds(const QSqlDatabase &db, mb::Matcher &matcher, const QStringList &dirs,
                const std::function<bool()> &stop, const std::function<bool()> &playing);

} // namespace quenlet::family
