#pragma once

// Soundprints: a short text that is equal for two folders holding the same audio, made without
// decoding. For FLAC files it is the SHA-1 of the audio MD5 signatures their STREAMINFO blocks carry
// (40 lower-case hex digits); otherwise "s:" and the SHA-1 of the file sizes. "!" means the files
// could not be read (the retry mode tries again); empty means no soundprint can be made.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

class QIODevice;
class QSqlDatabase;

namespace quenlet::family {

// One batch of the organising pass's soundprint step on its connection: prints up to `batch`
// folders of a family that have no soundprint for their current mtime (retry off), or walks the
// folders printed "!" in folder-key order from the cursor in meta "soundfp_retry_after" (retry on).
// `stop` is asked before each folder; `made` gets the number of folders printed (in retry mode, the
// ones that could now be read). Answers 0 (nothing more to do in this mode now), 1 (more are waiting;
// retry off only) or 2 (the batch failed and was rolled back). A folder changed since it was picked
// keeps its old values. The caller's thread; one write transaction per batch.
int soundprints(const QSqlDatabase &db, int batch, const std::function<bool()> &stop, int &made, bool retry);

// The organising pass's soundprint step: batches of 200 while more are waiting and `stop` stays
// false (yielding once before each while `playing` answers true), then (unless stopped) one batch of
// the retry walk. Answers the folders printed; when above 0 it logs their number, and the caller
// drains the family queue again. The pass's thread.
int soundprintsPass(const QSqlDatabase &db, const std::function<bool()> &stop,
                    const std::function<bool()> &playing = {});

// The FLAC audio digest of the files: empty for an empty list, a name not ending in ".flac", a file
// that is not FLAC or carries no signature; "!" when a file cannot be opened or read.
QString soundprintOf(const QStringList &paths);
// The file-size digest: "s:" and 40 hex digits; "!" when a file is missing; empty for an empty list,
// something that is not a regular file, or an empty file.
QString sizePrint(const QStringList &paths);

// What one FLAC file's head gives.
enum class FlacSignature { Found, None, Unreadable };
// Reads the audio MD5 signature of STREAMINFO from an open device positioned at its start, past an
// ID3v2 tag in front (with its footer). None when the bytes are not a FLAC stream or the signature is
// all zeros; Unreadable when the device reports an error.
FlacSignature readFlacSignature(QIODevice &file, QByteArray &signature);

} // namespace quenlet::family
