#pragma once

// What plays, in words: the codec's display name, whether it is lossy, its encoding text (bits, or
// a bit rate with the MP3 VBR/CBR header kind), and the immersive tag of Atmos and DTS:X streams.
// Any thread.

#include <QString>

struct AVCodec;
struct AVCodecContext;
struct AVFormatContext;
struct AVStream;

namespace quenlet {

struct CodecDescription
{
    QString codec;
    bool lossy = false;
    QString enc;
};

// "FLAC", "Dolby TrueHD · Atmos", "DTS-HD MA", "LPCM", ... ; context may be null.
QString codecDisplayName(const AVCodec *decoder, const AVCodecContext *context);
// The description of a stream; bits is the sample depth shown for lossless codecs.
CodecDescription describeCodec(const AVFormatContext *format, const AVStream *stream, const AVCodec *decoder,
                               const AVCodecContext *context, const QString &path, int bits);
// 0 no header found, 1 a VBR header ("Xing", "VBRI"), 2 a CBR header ("Info").
int mp3HeaderKind(const QString &path);
// "Atmos", "DTS:X" or empty; probed once per path for the process's life.
QString immersiveTagOf(const QString &path);

} // namespace quenlet
