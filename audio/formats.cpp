/*
 * Turns FFmpeg decoder, stream and container data into the text shown for what is playing.
 * codecDisplayName maps a decoder name and its profile (read through profileOf) to a label.
 * describeCodec adds the lossy flag and then either a bit depth or a rounded bit rate; for MP3 it
 * asks mp3HeaderKind, which reads the file's first frame for a VBR or CBR marker. immersiveTagOf
 * opens the path on its own and keeps, per path and for the process's life, whether an audio
 * stream's profile names Atmos or DTS:X.
 */
#include "audio/formats.h"

#include "sources/ffmpeg/ffmpeg.h"
#include "sources/input.h"

#include <QFile>
#include <QHash>

#include <mutex>

namespace quenlet {

namespace {

// Returns the profile name of the context's codec, or of the decoder found for its codec_id when
// no codec is attached. If the codec has no name for that profile, it falls back to FFmpeg's table
// by codec id. A null context or an unnamed profile gives an empty string.
QString profileOf(const AVCodecContext *context)
{
    if (!context)
        return {};
    const char *name = av_get_profile_name(context->codec ? context->codec : avcodec_find_decoder(context->codec_id),
                                           context->profile);
    if (!name)
        name = avcodec_profile_name(context->codec_id, context->profile);
    return name ? QString::fromUtf8(name) : QString();
}

// Lossless codecs and DTS are absent from this list; describeCodec decides DTS by its profile.
bool isLossyCodec(AVCodecID id)
{
    switch (id) {
    case AV_CODEC_ID_AMR_NB:
    case AV_CODEC_ID_AMR_WB:
    case AV_CODEC_ID_MP2:
    case AV_CODEC_ID_MP3:
    case AV_CODEC_ID_AAC:
    case AV_CODEC_ID_AC3:
    case AV_CODEC_ID_VORBIS:
    case AV_CODEC_ID_WMAV1:
    case AV_CODEC_ID_WMAV2:
    case AV_CODEC_ID_COOK:
    case AV_CODEC_ID_MUSEPACK7:
    case AV_CODEC_ID_ATRAC3:
    case AV_CODEC_ID_MUSEPACK8:
    case AV_CODEC_ID_SPEEX:
    case AV_CODEC_ID_WMAVOICE:
    case AV_CODEC_ID_WMAPRO:
    case AV_CODEC_ID_ATRAC3P:
    case AV_CODEC_ID_EAC3:
    case AV_CODEC_ID_MP1:
    case AV_CODEC_ID_AAC_LATM:
    case AV_CODEC_ID_OPUS:
        return true;
    default:
        return false;
    }
}

} // namespace

QString codecDisplayName(const AVCodec *decoder, const AVCodecContext *context)
{
    if (!decoder)
        return {};
    const QString name = QString::fromUtf8(decoder->name);
    const QString profile = profileOf(context);
    // "MA" is tested before "HD" because a "DTS-HD MA" profile contains both.
    if (name == QLatin1String("dca")) {
        if (profile.contains(QLatin1String("MA")))
            return QStringLiteral("DTS-HD MA");
        if (profile.contains(QLatin1String("HD")))
            return QStringLiteral("DTS-HD");
        if (profile.contains(QLatin1String("DTS:X")))
            return QStringLiteral("DTS:X");
        return QStringLiteral("DTS");
    }
    if (name == QLatin1String("truehd"))
        return profile.contains(QLatin1String("Atmos")) ? QStringLiteral("Dolby TrueHD · Atmos")
                                                        : QStringLiteral("Dolby TrueHD");
    if (name == QLatin1String("eac3"))
        return profile.contains(QLatin1String("Atmos")) ? QStringLiteral("Dolby Digital Plus · Atmos")
                                                        : QStringLiteral("Dolby Digital Plus");
    if (name == QLatin1String("ac3"))
        return QStringLiteral("Dolby Digital");
    if (name == QLatin1String("mlp"))
        return QStringLiteral("MLP");
    // The Blu-ray and DVD PCM decoders must be matched before the general "pcm_" prefix, or they
    // would be labelled "PCM".
    if (name.startsWith(QLatin1String("pcm_bluray")) || name.startsWith(QLatin1String("pcm_dvd")))
        return QStringLiteral("LPCM");
    if (name.startsWith(QLatin1String("pcm_")))
        return QStringLiteral("PCM");
    if (name.startsWith(QLatin1String("wmalossless")))
        return QStringLiteral("WMA Lossless");
    if (name.startsWith(QLatin1String("wmapro")))
        return QStringLiteral("WMA Pro");
    if (name.startsWith(QLatin1String("wmav")))
        return QStringLiteral("WMA");
    if (name == QLatin1String("ape"))
        return QStringLiteral("Monkey's Audio");
    if (name == QLatin1String("wavpack"))
        return QStringLiteral("WavPack");
    if (name == QLatin1String("vorbis"))
        return QStringLiteral("Vorbis");
    if (name == QLatin1String("opus"))
        return QStringLiteral("Opus");
    if (name == QLatin1String("musepack7") || name == QLatin1String("musepack8"))
        return QStringLiteral("Musepack");
    if (decoder->id == AV_CODEC_ID_AAC) {
        // "HE-AACv2" contains "HE", so it must be tested first.
        if (profile.contains(QLatin1String("HE-AACv2")))
            return QStringLiteral("AAC (HE v2)");
        if (profile.contains(QLatin1String("HE")))
            return QStringLiteral("AAC (HE)");
        return QStringLiteral("AAC");
    }
    if (decoder->id == AV_CODEC_ID_MP3)
        return QStringLiteral("MP3");
    if (decoder->id == AV_CODEC_ID_MP2)
        return QStringLiteral("MP2");
    if (decoder->id == AV_CODEC_ID_MP1)
        return QStringLiteral("MP1");
    // Any decoder not matched above shows its FFmpeg name in capitals, for example "flac" becomes
    // "FLAC".
    return name.toUpper();
}

CodecDescription describeCodec(const AVFormatContext *format, const AVStream *stream, const AVCodec *decoder,
                               const AVCodecContext *context, const QString &path, int bits)
{
    CodecDescription d;
    d.codec = codecDisplayName(decoder, context);
    const AVCodecID id = decoder ? decoder->id : AV_CODEC_ID_NONE;
    // DTS counts as lossy unless its profile contains "MA". A DTS-HD MA stream therefore takes the
    // lossless branch and shows, say, "24-bit".
    d.lossy = isLossyCodec(id) || (id == AV_CODEC_ID_DTS && !profileOf(context).contains(QLatin1String("MA")));
    if (!d.lossy) {
        d.enc = QStringLiteral("%1-bit").arg(bits);
        return d;
    }
    // The stream's bit rate is preferred to the container's. Both are rounded to the nearest kbps:
    // 128000 gives 128 and 127499 gives 127. The value stays 0 when neither rate is known, which
    // leaves the text without a rate.
    int64_t kbps = 0;
    if (stream && stream->codecpar && stream->codecpar->bit_rate > 0)
        kbps = (stream->codecpar->bit_rate + 500) / 1000;
    else if (format && format->bit_rate >= 1)
        kbps = (format->bit_rate + 500) / 1000;
    // Only a VBR or CBR marker changes the text; kind 0 falls through to the plain "N kbps" form.
    if (id == AV_CODEC_ID_MP3) {
        const int kind = mp3HeaderKind(path);
        if (kind == 1) {
            d.enc = kbps < 1 ? QStringLiteral("VBR") : QStringLiteral("VBR ~%1 kbps").arg(kbps);
            return d;
        }
        if (kind == 2) {
            d.enc = kbps < 1 ? QString() : QStringLiteral("%1 kbps CBR").arg(kbps);
            return d;
        }
    }
    d.enc = kbps < 1 ? QString() : QStringLiteral("%1 kbps").arg(kbps);
    return d;
}

// Reads the file directly rather than through FFmpeg. Any open, seek or read failure returns 0.
int mp3HeaderKind(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray head = file.read(10);
    qint64 start = 0;
    // An ID3v2 tag stores its size as four 7-bit bytes. Bytes 00 00 02 01 give 2<<7|1 = 257, plus
    // the 10-byte header, so scanning starts at 267. Flag bit 0x10 adds the 10-byte footer as
    // well.
    if (head.size() == 10 && head.startsWith("ID3")) {
        const auto b = [&](int i) { return static_cast<qint64>(static_cast<uint8_t>(head[i]) & 0x7F); };
        start = (b(6) << 21 | b(7) << 14 | b(8) << 7 | b(9)) + ((static_cast<uint8_t>(head[5]) & 0x10) ? 20 : 10);
    }
    if (!file.seek(start))
        return 0;
    const QByteArray data = file.read(4096);
    // Looks for the 11-bit MPEG frame sync: 0xFF followed by a byte whose top three bits are set.
    for (qsizetype i = 0; i + 1 < data.size(); ++i) {
        if (static_cast<uint8_t>(data[i]) != 0xFF || (static_cast<uint8_t>(data[i + 1]) & 0xE0) != 0xE0)
            continue;
        // Only the first sync found in the 4096 bytes is examined. Its first 200 bytes decide the
        // result, and no later sync is tried.
        const QByteArray window = data.mid(i, 200);
        if (window.contains("Xing") || window.contains("VBRI"))
            return 1;
        return window.contains("Info") ? 2 : 0;
    }
    return 0;
}

// Only the cache lookup and the insert hold the lock; the slow probe runs outside it. Two threads
// asking for the same uncached path may both probe, and the later insert wins. Empty results are
// cached too, so a path that failed to open is not tried again.
QString immersiveTagOf(const QString &path)
{
    static std::mutex lock;
    static QHash<QString, QString> cache;
    {
        std::lock_guard guard(lock);
        const auto hit = cache.constFind(path);
        if (hit != cache.constEnd())
            return *hit;
    }
    QString tag;
    AVFormatContext *raw = nullptr;
    AVDictionary *options = nullptr;
    // Bounds the probe: probesize is in bytes and analyzeduration in microseconds (4 MB, 2 s).
    av_dict_set(&options, "probesize", "4000000", 0);
    av_dict_set(&options, "analyzeduration", "2000000", 0);
    // Paths in FFmpeg's "subfile," and "concat:" protocol forms are opened as program-built
    // inputs, not as plain files.
    const InputOrigin origin = path.startsWith(QLatin1String("subfile,")) || path.startsWith(QLatin1String("concat:"))
                                   ? InputOrigin::BuiltByProgram
                                   : InputOrigin::PlainPath;
    if (openInput(&raw, path, origin, nullptr, &options) >= 0) {
        if (avformat_find_stream_info(raw, nullptr) >= 0) {
            // Stops at the first audio stream whose profile names Atmos or DTS:X, compared
            // case-insensitively.
            for (unsigned i = 0; i < raw->nb_streams && tag.isEmpty(); ++i) {
                const AVCodecParameters *par = raw->streams[i]->codecpar;
                if (par->codec_type != AVMEDIA_TYPE_AUDIO)
                    continue;
                const char *name = avcodec_profile_name(par->codec_id, par->profile);
                const QString profile = name ? QString::fromUtf8(name) : QString();
                if (profile.contains(QLatin1String("Atmos"), Qt::CaseInsensitive))
                    tag = QStringLiteral("Atmos");
                else if (profile.contains(QLatin1String("DTS:X"), Qt::CaseInsensitive))
                    tag = QStringLiteral("DTS:X");
            }
        }
        closeInput(&raw);
    }
    // Frees whatever is left in the dictionary after openInput, and also when the open failed.
    av_dict_free(&options);
    std::lock_guard guard(lock);
    cache.insert(path, tag);
    return tag;
}

} // namespace quenlet
