#pragma once

// What every lookup of the album database shares: statements are prepared through prepareOrWarn, which
// counts each failure process-wide and warns once per lookup label, so a damaged or unexpected
// database leaves one line per kind of question while callers can still tell "nothing found" from
// "could not ask" by comparing lookupFailureCount before and after.

#include <QString>

class QSqlDatabase;
class QSqlQuery;

namespace quenlet::mb {

// Prepares sql on the query; on failure adds 1 to the count and, the first time for this label in the
// process, warns "MusicBrainz database: cannot ask about <label> — <driver text>".
bool prepareOrWarn(QSqlQuery &query, const QString &sql, const char *label);
// Statements that failed to prepare since the process started.
int lookupFailureCount();

// The value stored under key in the work file's table st, or -1 when absent or unreadable.
qint64 readBuildStamp(const QSqlDatabase &db, const QString &key);

} // namespace quenlet::mb
