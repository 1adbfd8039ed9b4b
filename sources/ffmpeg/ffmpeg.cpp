/*
 * Holds the deleters behind the FFmpeg handle types, a decoder opener, error-text helpers and a
 * log callback that forwards FFmpeg errors to Qt's warnings. Each deleter receives the raw pointer
 * from its owning handle and calls FFmpeg's matching free routine. openDecoder returns an empty
 * CodecContext when any step fails, and that handle frees the partly set-up context.
 */
#include "sources/ffmpeg/ffmpeg.h"

#include "sources/checkfile.h"
#include "sources/input.h"

#include <QDebug>

#include <cstdarg>

namespace quenlet::ff {

void InputCloser::operator()(AVFormatContext *context) const
{
    closeInput(&context);
}

void FormatContextFreer::operator()(AVFormatContext *context) const
{
    avformat_free_context(context);
}

void CodecContextFreer::operator()(AVCodecContext *context) const
{
    avcodec_free_context(&context);
}

void FrameFreer::operator()(AVFrame *frame) const
{
    av_frame_free(&frame);
}

void PacketFreer::operator()(AVPacket *packet) const
{
    av_packet_free(&packet);
}

void ResamplerFreer::operator()(SwrContext *context) const
{
    swr_free(&context);
}

void IoContextFreer::operator()(AVIOContext *context) const
{
    if (!context)
        return;
    // The buffer is freed through the context rather than the pointer first given, because AVIO
    // may replace its buffer. Once the context exists, it owns the buffer.
    av_freep(&context->buffer);
    avio_context_free(&context);
}

void DictionaryFreer::operator()(AVDictionary *dictionary) const
{
    av_dict_free(&dictionary);
}

Frame makeFrame()
{
    return Frame(av_frame_alloc());
}

Packet makePacket()
{
    return Packet(av_packet_alloc());
}

CodecContext openDecoder(const AVCodecParameters *parameters)
{
    if (!parameters)
        return {};
    const AVCodec *codec = avcodec_find_decoder(parameters->codec_id);
    if (!codec)
        return {};
    CodecContext context(avcodec_alloc_context3(codec));
    // A failure in any of the three steps returns empty, and the local handle frees the context it
    // allocated.
    if (!context || avcodec_parameters_to_context(context.get(), parameters) < 0
        || avcodec_open2(context.get(), codec, nullptr) < 0)
        return {};
    return context;
}

QString errorText(int code)
{
    char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
    // Codes that av_strerror cannot describe become "error N".
    if (av_strerror(code, buffer, sizeof buffer) < 0)
        return QStringLiteral("error %1").arg(code);
    return QString::fromUtf8(buffer);
}

QString logError(const QString &what, int code, const char *tag)
{
    const QString sentence = what + QStringLiteral(": ") + errorText(code);
    // A null or empty tag falls back to "[ffmpeg]".
    const QString shownTag = (tag && *tag) ? QString::fromUtf8(tag) : QStringLiteral("[ffmpeg]");
    qWarning().noquote() << shownTag << sentence;
    return sentence;
}

} // namespace quenlet::ff

void ffmpegLogCallback(void *context, int level, const char *format, va_list arguments)
{
    // FFmpeg's levels grow less severe as they rise, so only errors and worse get past this.
    if (level > AV_LOG_ERROR)
        return;
    char buffer[1024];
    int printPrefix = 1;
    va_list copy;
    // The line is formatted from a copy, which leaves the caller's argument list unconsumed.
    va_copy(copy, arguments);
    av_log_format_line(context, level, format, copy, buffer, sizeof buffer, &printPrefix);
    va_end(copy);
    // The buffer is terminated explicitly, in case a long line fills it.
    buffer[sizeof buffer - 1] = '\0';
    const QString text = QString::fromUtf8(buffer).trimmed();
    if (text.isEmpty())
        return;
    // Only non-blank error lines reach this, so the decode error is noted against the context that
    // logged it before the warning is issued.
    quenlet::audio::noteDecodeError(context);
    QMessageLogger().warning("%s", qUtf8Printable(QString(QStringLiteral("[ffmpeg] ") + text)));
}
