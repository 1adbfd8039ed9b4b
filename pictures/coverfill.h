#pragma once

// The sleeve fill after a scan: records without a sleeve (or with one taken from their tags
// earlier) get the front picture of their first audio file's tags, kept in the picture cache, and
// a mark in enrich_album.status ("EMBEDDED", "EMBEDDED_NONE") so later scans skip them. Runs on the
// scan thread, on the scan's connection.

class Library;
class QSqlDatabase;

namespace quenlet::art {

// The fill. again (a full scan) clears the marks first; *looked, when given, gets the records
// reached. Answers the sleeves written. Progress goes out as the phase "covers".
int fillCoversFromTags(Library &library, const QSqlDatabase &db, bool again, int *looked);

// The estimate published with a page, in whole seconds: -1 until more than 23 records were reached
// and more than 1500 ms have passed, and once all are reached.
int fillEtaSeconds(int reached, int total, qint64 elapsedMs);

} // namespace quenlet::art
