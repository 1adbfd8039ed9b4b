#pragma once

// Which album database is in use: the pointer file "current" of the records folder, the rule that
// picks a database when the pointer names nothing usable, and the process-wide cached answer every
// reader asks. Any thread.

#include <QString>

namespace quenlet::mb {

struct OkMark;

// recordsDir + "/current".
QString currentPointerPath();
// Writes the pointer file (the file name and a line feed) atomically; the cache is not touched.
bool setCurrentDatabase(const QString &path, QString *error = nullptr);
// The database the rule picks: the pointer's file when usable, else the newest marked schema-11
// records file, else a usable old single file, else "". Reads only.
QString findCurrentDatabase();
// The cached answer, worked out once per process; "" means no album database.
QString currentDatabasePath();
// From now on the process has no database in use.
void forgetCurrentDatabase();
// The mark reads with schema 11 and the meta stamp is ok; fills *mark with the mark.
bool isUsableRecordsFile(const QString &path, OkMark *mark = nullptr);
// An adopted database (empty plain_sha256) whose mark does not say checked yet.
bool awaitsCheck(const QString &path);
// An album database of an older schema (1 to 10) is present: the old single file or a marked file.
bool olderDatabasePresent();

} // namespace quenlet::mb
