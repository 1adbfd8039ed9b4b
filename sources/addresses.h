#pragma once

// Source addresses: texts that stand where a file path stands when audio is opened.
//   span:          "subfile,,start,<offset>,end,<offset+length>,,:<path>"   (FFmpeg's subfile protocol)
//   concatenation: "concat:" + span addresses joined by "|"                  (FFmpeg's concat protocol)
//   DVD-Audio LPCM: "dvdalpcm:t0=..;s=..;z=..;f0=..;f1=..;set=off:len,..;img=<percent-encoded path>"
// All functions are pure and may run on any thread.

#include <QList>
#include <QString>
#include <QtGlobal>

namespace quenlet {

// One stretch of one file, in bytes.
struct ByteSpan
{
    qint64 offset = 0;
    qint64 length = 0;
    friend bool operator==(const ByteSpan &, const ByteSpan &) = default;
};

// The FFmpeg address of spans of the file at path: empty for no spans; the span address for one
// span; for several, the concatenation address, or empty when the path holds "|" (the separator).
// Spans are taken as given: never sorted, merged or checked.
QString spanAddress(const QString &path, const QList<ByteSpan> &spans);

// True when text begins with "dvdalpcm:" (case-sensitive).
bool isDvdaLpcmAddress(const QString &text);
// True when text begins with "subfile," or "concat:", the FFmpeg protocol addresses above.
bool isProtocolAddress(const QString &text);

// The fields of a DVD-Audio LPCM address (sectors are 2048 bytes counted over the set's spans).
struct DvdaLpcmFields
{
    qint64 t0 = 0; // the title's first sector
    qint64 s = 0;  // where the wanted stretch begins
    qint64 z = 0;  // last sector that may be read, inclusive
    qint64 f0 = 0; // first sample frame delivered
    qint64 f1 = 0; // sample frame just after the last delivered
    QList<ByteSpan> set; // the title set's audio object files inside the image, in file order
    QString image;       // the image file
};

// Writes the address, keys always in the order t0, s, z, f0, f1, set, img.
QString formatDvdaLpcmAddress(const DvdaLpcmFields &fields);

// Reads an address into fields. Empty text on success; otherwise the refusal:
// "not a DVD-Audio LPCM address" (wrong scheme) or "the DVD-Audio image could not be opened" (no
// set, f0 >= f1, s < t0 or z < s). The image itself is not opened here.
QString readDvdaLpcmAddress(const QString &text, DvdaLpcmFields *fields);

} // namespace quenlet
