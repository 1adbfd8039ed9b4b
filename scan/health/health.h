#pragma once

// The music health check's pure parts: the signature of a record's files, a file's playing time
// from its time text, the bit-rate floors and the test for files too small for their length.

#include <QString>
#include <QVariantList>

namespace quenlet::health {

// "%1|%2|%3": the number of existing distinct files of the tracklist, their total size in bytes and
// the newest modification time in seconds; "" when no file exists. Paths must be real paths.
QString tracklistSignature(const QVariantList &tracks);
// "m:ss" or "h:mm:ss" in seconds; 0 without a colon.
qint64 trackSeconds(const QString &time);
// The lowest plausible average bit rate of a format in kbit/s; 0 when the format has none.
int bitrateFloor(const QString &lowerSuffix);
// The first file (by path) of 30 s or more whose average rate is below its format's floor, or "".
QString findStarvedFile(const QVariantList &tracks);

} // namespace quenlet::health
