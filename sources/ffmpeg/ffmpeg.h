#pragma once

// The one wrapper of FFmpeg: every other file reaches the FFmpeg headers through this one, owns its
// FFmpeg objects through the owners below, and turns error codes into sentences with logError.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/avutil.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <QString>

#include <memory>

namespace quenlet::ff {

// Closes an opened input the way every input is closed (quenlet::closeInput: custom inputs of the
// program are freed with it).
struct InputCloser
{
    void operator()(AVFormatContext *context) const;
};
// Frees a format context that was never opened as an input (an output, or one allocated and not
// yet opened).
struct FormatContextFreer
{
    void operator()(AVFormatContext *context) const;
};
struct CodecContextFreer
{
    void operator()(AVCodecContext *context) const;
};
struct FrameFreer
{
    void operator()(AVFrame *frame) const;
};
struct PacketFreer
{
    void operator()(AVPacket *packet) const;
};
struct ResamplerFreer
{
    void operator()(SwrContext *context) const;
};
// Frees a custom I/O context together with its buffer (FFmpeg may have replaced the buffer it was
// given, so the context's own pointer is the one freed).
struct IoContextFreer
{
    void operator()(AVIOContext *context) const;
};
struct DictionaryFreer
{
    void operator()(AVDictionary *dictionary) const;
};

using Input = std::unique_ptr<AVFormatContext, InputCloser>;
using FormatContext = std::unique_ptr<AVFormatContext, FormatContextFreer>;
using CodecContext = std::unique_ptr<AVCodecContext, CodecContextFreer>;
using Frame = std::unique_ptr<AVFrame, FrameFreer>;
using Packet = std::unique_ptr<AVPacket, PacketFreer>;
using Resampler = std::unique_ptr<SwrContext, ResamplerFreer>;
using IoContext = std::unique_ptr<AVIOContext, IoContextFreer>;
using Dictionary = std::unique_ptr<AVDictionary, DictionaryFreer>;

// Fresh objects; null when FFmpeg has no memory.
Frame makeFrame();
Packet makePacket();
// A decoder context for the codec, filled from the stream's parameters and opened; null when the
// codec is missing or any step fails.
CodecContext openDecoder(const AVCodecParameters *parameters);

// FFmpeg's own text for an error code ("Invalid data found when processing input").
QString errorText(int code);
// The sentence "<what>: <FFmpeg's text>", logged as a warning behind tag ("[ffmpeg]" when empty).
// Returns the sentence without the tag so callers can pass it on.
QString logError(const QString &what, int code, const char *tag = "[ffmpeg]");

} // namespace quenlet::ff

// FFmpeg's log callback, installed by start-up: only errors (level 16 and worse) reach the log, as
// "[ffmpeg] ..." warnings, and each one counts against the decoder being watched.
void ffmpegLogCallback(void *context, int level, const char *format, va_list arguments);
