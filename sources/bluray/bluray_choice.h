#pragma once

// Which stream of a Blu-ray record plays, the FFmpeg decoder of a stream kind, and the listener's
// remembered choices of record and stream per disc in the settings group "bluray". Stream indexes
// are positions in Disc::streams. Each call that touches the settings makes its own store object
// on the stack, so any thread may call anything; a missing or unreadable setting reads as no choice.

#include "sources/bluray/bluray.h"

#include <QList>
#include <QString>

namespace bluray {

// The FFmpeg decoder of a stream kind; empty for a kind without one (the secondary streams).
QString decoderName(const QString &kind);

// The stream to play for a record given the wanted channel count: lossless first, then the
// channel fit, then the rate. -1 when the record has no stream.
int bestStream(const Disc &disc, int record, int wantedChannels);
// Copies of the record's streams, in Disc order.
QList<Stream> streamsOfRecord(const Disc &disc, int record);

// "00800/TrueHD/6/96000": names a stream across readings of the same disc.
QString streamKey(const Stream &stream);
// The same key, under the name the format lines and the transcoder use for a "wayKey".
QString streamWayKey(const Stream &stream);

// The first 16 hexadecimal digits of the SHA-1 of the disc path's location key.
QString discId(const QString &path);
// "bluray/choice/<disc id>/<record>" and "bluray/record/<disc id>".
QString choiceKey(const QString &path, int record);
QString recordKey(const QString &path);

// The remembered stream of a record, -1 when none or when the key no longer names one of the
// record's streams on this disc.
int rememberedStream(const Disc &disc, const QString &path, int record);
// The remembered record, -1 when none or when no record has that playlist any more.
int rememberedRecord(const Disc &disc, const QString &path);
QString rememberedStreamKey(const QString &path, int record);

// 16-bit stamps of the remembered values (0 when nothing is remembered); the scan adds them to an
// album's change stamp, so the numbers are a stored format.
int streamChoiceStamp(const QString &path, int record);
int recordChoiceStamp(const QString &path);

void rememberStream(const QString &path, int record, const Stream &stream);
// An empty key removes the choice.
void rememberStreamKey(const QString &path, int record, const QString &key);
void forgetStreamChoice(const QString &path, int record);
// Remembers the playlist of the record's first stream; removes the choice when it has none.
void rememberRecord(const QString &path, const Disc &disc, int record);

} // namespace bluray
