/*
 * Opens FFmpeg inputs with a protocol whitelist chosen from the source text and its origin, and
 * closes them again. openInput opens from a path; openCustomInput first attaches the caller's I/O
 * context. closeInput checks the custom I/O flag and, once FFmpeg has closed the input, hands the
 * I/O context to either the DVD-Audio LPCM registry or the read-ahead registry.
 */
#include "sources/input.h"

#include "sources/addresses.h"
#include "sources/dvd/dvdalpcm.h"
#include "sources/ffmpeg/ffmpeg.h"
#include "sources/readahead.h"

namespace quenlet {

QString protocolWhitelistFor(const QString &source, InputOrigin origin)
{
    // Only a program-built source can widen the whitelist; a plain path that starts with
    // "subfile," still gets "file" alone.
    if (origin == InputOrigin::BuiltByProgram) {
        if (source.startsWith(QLatin1String("subfile,")))
            return QStringLiteral("subfile,file");
        if (source.startsWith(QLatin1String("concat:")))
            return QStringLiteral("concat,subfile,file");
    }
    return QStringLiteral("file");
}

int openInput(AVFormatContext **context, const QString &source, InputOrigin origin,
              const AVInputFormat *format, AVDictionary **options)
{
    AVDictionary *local = nullptr;
    // The local dictionary is used only when the caller gave no options; freeing it afterwards
    // does nothing when options were given, because local then stays null.
    AVDictionary **opts = options ? options : &local;
    av_dict_set(opts, "protocol_whitelist", protocolWhitelistFor(source, origin).toUtf8().constData(), 0);
    const int result = avformat_open_input(context, source.toUtf8().constData(), format, opts);
    av_dict_free(&local);
    return result;
}

int openCustomInput(AVFormatContext **context, AVIOContext *io, const char *name, const AVInputFormat *format,
                    AVDictionary **options)
{
    if (!context || !io)
        return AVERROR(EINVAL);
    if (!*context)
        *context = avformat_alloc_context();
    if (!*context)
        return AVERROR(ENOMEM);
    (*context)->pb = io;
    (*context)->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVDictionary *local = nullptr;
    AVDictionary **opts = options ? options : &local;
    av_dict_set(opts, "protocol_whitelist", "file", 0);
    const int result = avformat_open_input(context, name, format, opts);
    av_dict_free(&local);
    return result;
}

void closeInput(AVFormatContext **context)
{
    if (!context || !*context)
        return;
    // pb has to be read before avformat_close_input, which frees the context and clears *context.
    AVIOContext *custom = ((*context)->flags & AVFMT_FLAG_CUSTOM_IO) ? (*context)->pb : nullptr;
    // A DVD-Audio LPCM input leaves its registry before FFmpeg closes the input, and is freed after.
    const bool lpcm = custom && takeDvdaLpcmInput(custom);
    avformat_close_input(context);
    if (lpcm)
        freeDvdaLpcmInput(custom);
    else if (custom)
        closeReadAheadInput(custom);
}

} // namespace quenlet
