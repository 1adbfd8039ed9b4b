// Format probes of the DVD-Audio reader: the LPCM headers of a title's first sector, FFmpeg's
// MPEG-PS demuxer for anything else, and the MLP major sync's substream count.
#include "sources/dvd/dvdaudio.h"

#include "sources/ffmpeg/ffmpeg.h"
#include "sources/input.h"

#include <QIODevice>

#include <algorithm>

namespace dvdaudio {

namespace {

// Both probes use whole 2048-byte sectors, and the LPCM check needs one complete sector at the
// offset; a shorter read skips that check.
constexpr qint64 kSector = 2048;
// Caps what the demuxer sees, so a title set of any size costs at most 4 MiB of reads while the
// stream info is gathered.
constexpr qint64 kProbeWindow = 4 * 1024 * 1024;
// mlpSubstreams reads its whole window into memory at once, so this is also its memory bound.
constexpr qint64 kMlpWindow = 12 * 1024 * 1024;
constexpr int kIoBuffer = 65536;

// Codes 0 to 2 map to 16, 20 and 24 bits; any other code gives 0, which leaves Format.bits unknown
// unless the demuxer reports a value.
int ifoBits(uint code)
{
    switch (code) {
    case 0: return 16;
    case 1: return 20;
    case 2: return 24;
    default: return 0;
    }
}

// Codes 0 to 2 are the 48 kHz family and 8 to 10 the 44.1 kHz family, each doubling; any other
// code gives 0.
int ifoRate(uint code)
{
    switch (code) {
    case 0: return 48000;
    case 1: return 96000;
    case 2: return 192000;
    case 8: return 44100;
    case 9: return 88200;
    case 10: return 176400;
    default: return 0;
    }
}

// The bytes of the image from `start` on, at most `window` of them, as a seekable FFmpeg input.
// Used on the caller's thread only.
struct Window
{
    QIODevice *device = nullptr;
    qint64 start = 0;
    qint64 window = 0;
    qint64 position = 0;
};

// Clamps each read to what is left of the window. It seeks the device before every read because
// windowSeek only moves position. Example: window 4194304, position 4194204, size 65536 gives want
// 100, and the next call returns EOF.
int windowRead(void *opaque, uint8_t *buffer, int size)
{
    auto *w = static_cast<Window *>(opaque);
    const qint64 want = std::min<qint64>(size, w->window - w->position);
    if (want <= 0)
        return AVERROR_EOF;
    if (!w->device->seek(w->start + w->position))
        return AVERROR(EIO);
    const qint64 got = w->device->read(reinterpret_cast<char *>(buffer), want);
    if (got < 0)
        return AVERROR(EIO);
    if (got == 0)
        return AVERROR_EOF;
    w->position += got;
    return int(got);
}

// The demuxer only ever sees the window: AVSEEK_SIZE answers with its length, and every target is
// clamped into 0..window. Example: SEEK_END -10 on a 4096-byte window gives 4086; a target past
// the end gives 4096.
int64_t windowSeek(void *opaque, int64_t offset, int whence)
{
    auto *w = static_cast<Window *>(opaque);
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE)
        return w->window;
    qint64 target = 0;
    switch (whence) {
    case SEEK_SET: target = offset; break;
    case SEEK_CUR: target = w->position + offset; break;
    case SEEK_END: target = w->window + offset; break;
    default: return AVERROR(EINVAL);
    }
    w->position = std::clamp<qint64>(target, 0, w->window);
    return w->position;
}

} // namespace

Format probeFormat(QIODevice &image, qint64 offset, qint64 length, QByteArrayView ifo)
{
    Format format;
    // A negative offset or a failed seek skips only the LPCM check; the code still goes on to the
    // ifo fallback below.
    if (offset >= 0 && image.seek(offset)) {
        const QByteArray sector = image.read(kSector);
        if (sector.size() == kSector) {
            // An LPCM sector settles the format at once and the demuxer never runs; any other
            // layout still reports rate and bits but leaves channels at 0.
            if (const std::optional<LpcmPacket> packet = readLpcmPacket(sector)) {
                format.lpcm = true;
                format.rate = packet->rate;
                format.bits = packet->bits;
                // Only 2 channels of 24 bits at 96 kHz in one group can be decoded here.
                const bool playable = packet->channels == 2 && packet->bits == 24 && packet->rate == 96000
                    && !packet->secondGroup;
                format.channels = playable ? 2 : 0;
                return format;
            }
        }
    }

    int fallbackBits = 0;
    int fallbackRate = 0;
    // The fallback rate and bits come from the high nibbles of ifo bytes 258 and 259. They stay in
    // the result wherever the demuxer leaves the value unreported.
    if (ifo.size() >= 261) {
        fallbackBits = ifoBits(uchar(ifo[258]) >> 4);
        fallbackRate = ifoRate(uchar(ifo[259]) >> 4);
    }
    format.rate = fallbackRate;
    format.bits = fallbackBits;
    // When there is no place to probe, a non-LPCM result carries only the fallback values and 0
    // channels.
    if (offset < 0 || length <= 0)
        return format;

    Window window{&image, offset, std::min(length, kProbeWindow), 0};
    auto *buffer = static_cast<unsigned char *>(av_malloc(kIoBuffer));
    if (!buffer)
        return format;
    // The write flag is 0 and there is no write callback, so the context only reads. Until it
    // exists, the buffer is still this function's to free.
    quenlet::ff::IoContext io(avio_alloc_context(buffer, kIoBuffer, 0, &window, windowRead, nullptr, windowSeek));
    if (!io) {
        av_free(buffer);
        return format;
    }
    AVFormatContext *raw = nullptr;
    if (quenlet::openCustomInput(&raw, io.get(), "dvda-probe", av_find_input_format("mpeg")) < 0)
        return format;
    // Closed before io is freed (declared after it).
    const quenlet::ff::Input input(raw);
    if (avformat_find_stream_info(input.get(), nullptr) < 0)
        return format;
    // Only the best audio stream's parameters are used; other streams in the window are ignored.
    const int best = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (best < 0)
        return format;
    const AVCodecParameters *par = input->streams[best]->codecpar;
    // A negative channel count becomes 0. Rate and bits are replaced only by positive values, so
    // the fallbacks survive zeros.
    format.channels = std::max(0, par->ch_layout.nb_channels);
    if (par->sample_rate > 0)
        format.rate = par->sample_rate;
    if (par->bits_per_raw_sample > 0)
        format.bits = par->bits_per_raw_sample;
    return format;
}

// Each of the two 4-byte patterns is searched over the whole buffer in turn, so a match of the
// first wins even when the second occurs earlier. The count is the high nibble of the byte 16
// bytes after the match: a match at 100 needs at least 117 bytes.
int mlpSubstreams(QIODevice &image, qint64 offset, qint64 length)
{
    if (offset < 0 || length <= 0 || !image.seek(offset))
        return 0;
    const QByteArray bytes = image.read(std::min(length, kMlpWindow));
    for (const char *sync : {"\xF8\x72\x6F\xBA", "\xF8\x72\x6F\xBB"}) {
        const qsizetype i = bytes.indexOf(QByteArrayView(sync, 4));
        if (i >= 0 && i + 17 <= bytes.size())
            return uchar(bytes.at(i + 16)) >> 4;
    }
    return 0;
}

} // namespace dvdaudio
