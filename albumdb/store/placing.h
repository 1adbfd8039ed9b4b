#pragma once

// The careful steps by which a database file becomes the one in use, and the checks of one already
// in use: SQLite's quick check, the read-back of a file from the disk with its SHA-256, placing an
// unpacked download under its own name, installing it, marking an adopted database checked, and
// removing the locally built structures. Run on the downloader's worker; each opens its own connection.

#include <QString>

#include <functional>

namespace quenlet::mb {

struct ReadBack
{
    bool ok = false;        // the whole file was read, as long as it was when the read began
    bool cancelled = false;
    QString sha256;         // 64 lowercase hex digits; only when ok
    QString error;          // why it failed; empty when ok or cancelled
    qint64 bytesRead = 0;
};

// SQLite's first answer to "PRAGMA quick_check" ("ok" for a sound file), or "quick_check could not
// run: …" / "could not open: …".
QString quickCheck(const QString &path);

// Reads the file past the page cache in 4 MiB blocks, hashing it. cancel is asked before every block;
// progress gets the bytes read at most once per 32 MiB. Either may be empty.
ReadBack readBack(const QString &path, const std::function<bool()> &cancel = {},
                  const std::function<void(qint64)> &progress = {});

// Moves an unpacked file into the records folder under its stamp's name (and installs it when asked).
// The placed path, or "" with *error: "schema" for another schema, "the unpacked file could not be
// read", "it is the database in use; close and open Quenlet first", a move's or installation's text.
QString placeUnpacked(const QString &path, const QString &plainSha256, QString *error, bool install);
// Flushes journal and file, writes the mark and the pointer file; the process keeps a database it
// already uses until the next start.
bool installPrepared(const QString &path, const QString &plainSha256, QString *error = nullptr);
// Sets checked in the file's mark.
bool markChecked(const QString &path, QString *error = nullptr);
// Drops the six lookup indexes and the local tables in one transaction, then the word bag column.
bool dropLocalStructures(const QString &path, QString *error = nullptr);

} // namespace quenlet::mb
