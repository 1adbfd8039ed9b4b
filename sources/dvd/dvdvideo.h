#pragma once

#include "sources/dvd/dvdaudio.h"

#include <QList>

class QIODevice;

namespace dvdaudio {

// The soundtracks of the disc's video zone (VIDEO_TS) as ways of kind 1: one per usable audio
// stream of each video title set, in the listing order of the VTS information files, then in
// stream order. Empty when there is no VIDEO_TS or nothing usable in it. Reports nothing.
QList<Title> readVideoZone(QIODevice &image);

// The same, from the bytes of one VTS information file and the VIDEO_TS listing's title VOB spans;
// number is the title set number. Split out so the table reading can be fuzzed on its own.
QList<Title> readVideoTitleSet(QByteArrayView ifo, int number, const QList<quenlet::ByteSpan> &vobSpans);

} // namespace dvdaudio
