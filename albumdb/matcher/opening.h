#pragma once

// Every connection to an album database goes through openAlbumDatabase: a named QSQLITE connection in
// one of three modes, with SQLite's trust in the file's schema turned off, refused when the file's
// schema holds a table, index, view or trigger this program does not make. The file comes from
// outside, so nothing in it may run code of its own (views, triggers, indexes on expressions).

#include <QString>

class QSqlDatabase;

namespace quenlet::mb {

// The only schema this build reads.
inline constexpr int currentSchema = 11;

enum class OpenMode {
    ReadOnly = 0,  // the path; QSQLITE_OPEN_READONLY
    Writable = 1,  // the path; read-write (index builds, removing local structures)
    Immutable = 2, // file URL + "?immutable=1": no locks, no change detection (quick stamp reads)
};

// Registers a QSQLITE connection under the name (db refers to it afterwards) and opens it. False with
// the reason in *why: "no database at %1", the driver's text, "trusted_schema could not be turned
// off" or a structure refusal (also logged "[mb] refused %1: %2"). A refused connection stays
// registered (closed); the caller removes it. Connections belong to the thread that made them.
bool openAlbumDatabase(QSqlDatabase &db, const QString &connectionName, const QString &path, OpenMode mode,
                       QString *why = nullptr);

// The structure check on an open connection: every table and index name is on the allowed lists, and
// nothing else (views, triggers) is there. Reasons: "its structure cannot be read", "it is empty",
// "it contains a %1 «%2» that Quenlet does not make".
bool checkStructure(QSqlDatabase &db, QString *why = nullptr);

// The stamp of an open album database: "data_version=… · distill=… · fold=… · id_epoch=… · schema=…"
// of the meta keys present ("<κενό>" for NULL), else "maxid=" and the largest release id, else "".
QString readStamp(QSqlDatabase &db);

// The stamp of a schema-11 file on a connection of its own; "" for a missing, refused or other file.
QString identStampOfFile(const QString &path);

// The memory map a matcher asks for: the file size capped at an eighth of the physical memory (the
// cap alone when the size is unknown), never under 64 MiB. Pure; bytes.
qint64 matcherMmapSize(qint64 fileSize, qint64 physicalMemory);

} // namespace quenlet::mb
