#pragma once

// The album-database folder and its files: the folder root, the records-file names, the meta stamp
// inside a database file and the ".ok" mark beside it, the durable small-file write and replacing
// move, and the removal of a database file with its companions. No policy lives here (which file is
// in use: currentdb.h; lock, adoption and cleaning: adoption.h; checking and placing: placing.h).
// Free functions, any thread; writers of the folder hold the folder lock themselves.

#include "albumdb/matcher/opening.h"

#include <QByteArray>
#include <QString>

class QRegularExpression;

namespace quenlet::mb {

// The folder root (absolute, cleaned). Start-up sets it once before anything else of the album
// database runs; it also forgets the cached database in use.
void setDataDir(const QString &folder);
// Asking before setDataDir ends the process: there is no default folder to guess.
QString dataDir();
QString recordsDir();          // dataDir + "/records"
QString legacyDatabasePath();  // dataDir + "/mb/musicbrainz.db", the old single file

// "^records-([0-9a-f]{12})-v([0-9]{1,5})\.db$", compiled once.
const QRegularExpression &recordsNamePattern();
bool isRecordsFileName(const QString &fileName);
bool isEpochId(const QString &text);
bool isDataVersion(qint64 version);
// recordsDir + "/records-<epoch>-v<version>.db", or "" when either part is invalid.
QString recordsFilePath(const QString &epochId, qint64 version);

// The meta stamp of a database file.
struct DatabaseStamp
{
    bool ok = false; // id_epoch non-empty and data_version a number
    int schema = 0;
    QString distill;
    QString idEpoch;
    QString fold;
    qint64 dataVersion = 0;

    // ok, schema 11, a 12-hex-digit epoch prefix and a valid data version.
    bool isUsable() const;
    // "records-<first 12 of id_epoch>-v<data_version>.db".
    QString fileName() const;
};

// Reads the stamp on a connection of its own (Immutable or ReadOnly); not ok when the file is
// missing, refused or has no such meta. Never fails otherwise.
DatabaseStamp readRecordsMeta(const QString &path, bool immutable);

// The mark of a records file, written beside it as "<name>.ok".
struct OkMark
{
    bool valid = false;
    int schema = 0;
    QString distill;
    qint64 dataVersion = 0;
    QString idEpoch;
    QString fold;
    QString plainSha256; // "" for an adopted database
    bool adopted = false;
    bool checked = false;
};

// The path with a final ".db" replaced by ".ok", or ".ok" appended.
QString markPath(const QString &path);
// True when the records file and its mark exist and the mark agrees with the file name.
bool readOkMark(const QString &path, OkMark *out = nullptr);
bool writeOkMark(const QString &path, const OkMark &mark, QString *error = nullptr);

// Writes bytes beside the target (".new"), flushes them to the disk and moves them over the target.
// On failure the target is untouched and no ".new" stays; the reason is the file's own error text,
// "could not flush %1 to disk" or "MoveFileEx error %1".
bool writeFileAtomically(const QString &path, const QByteArray &bytes, QString *error = nullptr);
// Flushes the source, renames it over the target and flushes the folders, so that the move survives a
// power cut. Three attempts one second apart on EBUSY, EACCES and EPERM; "MoveFileEx error <errno>".
bool moveReplacing(const QString &from, const QString &to, QString *error = nullptr);
// fsync of an existing file; false when it cannot be opened or flushed.
bool flushToDisk(const QString &path);

// Removes "-wal", "-shm", ".bag-tmp", ".bag-tmp-journal", the mark and the file; failures ignored.
void removeRecordsFile(const QString &path);
// removeRecordsFile when the file name is a records-file name, else nothing.
void removeRecordsFileIfNamed(const QString &path);

// Album-database workers call this first on their thread.
void lowerWorkerPriority();

} // namespace quenlet::mb
