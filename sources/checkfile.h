#pragma once

// Single-file probes that find damaged music: a whole decode with a verdict for the listener, the
// bytes a WAVE file lacks, hollow (zero-filled) copies still arriving, whether a track counts as
// played through, the count of decode errors of the decoder being played, and the address that makes
// a FLAC with a mis-stated padding playable.

#include <QList>
#include <QString>
#include <QVariantList>
#include <QtGlobal>

struct AVCodecContext;

namespace quenlet::audio {

// The verdict of checkFile. At most one of broken and unreachable is set; a file that passes has
// neither and an empty why.
struct FileCheck
{
    bool broken = false;      // the file itself is damaged or short
    bool unreachable = false; // missing, unreadable, timed out, or no decoder for it
    QString why;              // one sentence for the listener
    double decodedSeconds = 0;
    double declaredSeconds = 0;
};

// Decodes the whole file and judges it; blocks for as long as that takes, but never waits more than
// 20 s on one FFmpeg operation. Never logs. Any thread.
FileCheck checkFile(const QString &path);

// How many bytes a RIFF/WAVE file lacks against its RIFF size; 0 when none or not such a file.
qint64 wavBytesShort(const QString &path);

// True when lengthSeconds <= 0, else when playedSeconds reaches 95 % of it.
bool playedToTheEnd(double playedSeconds, double lengthSeconds);

// The first of up to four sampled files of a tracklist (maps with "path") whose middle is all
// zeros, or "". Disc images and Blu-ray folders are never probed.
QString findHollowFile(const QVariantList &tracks);

// The clicks sentence of checkFile for decode errors (whole seconds) the decoder recovered from.
QString clickList(QList<qint64> seconds);

// Decode-error counting for the decoder being played: the FFmpeg log hook calls noteDecodeError for
// every error message; the count rises when it came from the watched decoder. The count is never
// reset: read it before and after a stretch of decoding.
void watchDecodeErrors(const AVCodecContext *context);
void noteDecodeError(const void *context);
int decodeErrorCount();

} // namespace quenlet::audio

namespace quenlet {

// The text to hand FFmpeg for path: the path itself, or for a FLAC whose padding block misstates its
// length, a concatenation address that leaves out the gap before the first frame. Remembered per
// version of the file.
QString flacPlayableAddress(const QString &path);

} // namespace quenlet
