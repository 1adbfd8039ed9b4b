#pragma once

// Edition dates: each identified record keeps the release date of its own edition and, for a record
// of a multi-medium release, the edition's title, with the MBID they were written for (edition_of).
// Families and the default version read them.

#include <QSqlDatabase>
#include <QString>

#include <functional>

namespace quenlet::family {

using ReleaseText = std::function<QString(const QString &mbid)>;

// One batch: picks up to `limit` due records (identified, edition_of not their mbid), looks their
// date (and, when `title` is given and the record is on a release of several media, its title) up
// before the write transaction, then writes them. A record whose MBID changed meanwhile is left due.
// 0: none due or the batch was short; 1: the batch was full; 2: failed, nothing written.
// `count` is the records written (0 unless committed). The organising pass's thread.
int editionDates(const QSqlDatabase &db, const ReleaseText &date, int limit, int &count, const ReleaseText &title);

} // namespace quenlet::family
