// Playing one PCM item on the music thread: open the source, open the output in the source's own
// format where it takes it, convert only where it must, publish what reaches the listener, then
// decode, write and feed the tap until the item ends, fails or is replaced; pieces of a Take and
// queued successors continue without closing the output.

#include "audio/audioengine.h"
#include "audio/formats.h"

#include "sources/addresses.h"
#include "sources/cd/cdimage.h"
#include "sources/checkfile.h"
#include "sources/dvd/dvdalpcm.h"
#include "sources/ffmpeg/ffmpeg.h"
#include "sources/input.h"
#include "sources/readahead.h"
#include "sources/resampler.h"

#include <QDebug>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

using quenlet::AudioSink;
namespace ff = quenlet::ff;

// The demuxers a plain path may open as: audio containers only. A playlist or script demuxer (HLS,
// DASH, concat, ...) would go on to open further files or addresses named inside the file.
constexpr const char *plainFormats =
    "aac,ac3,aiff,ape,asf,au,caf,dsf,dts,dtshd,eac3,flac,iff,matroska,mlp,mov,mp3,mpc,mpc8,mpeg,mpegts,ogg,"
    "s16le,shn,tak,truehd,tta,w64,wav,wsd,wv";

// Monotonic nanoseconds from std::chrono::steady_clock. The playback clock and pause lengths are
// measured with it, so changes to the wall clock do not move the position.
int64_t steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Whole kilohertz print without decimals and any other rate prints with one decimal: 48000 gives
// "48", 44100 gives "44.1" and 352800 gives "352.8".
QString kHzText(int rate)
{
    if (rate % 1000 == 0)
        return QString::number(rate / 1000);
    return QString::number(rate / 1000.0, 'f', 1);
}

// The first audio stream whose decoder is `codec` (and has `channels`, when not 0); else the best one.
int pickStream(AVFormatContext *input, const QString &codec, int channels)
{
    // An empty codec skips the search and goes straight to FFmpeg's own choice of stream.
    if (!codec.isEmpty()) {
        for (unsigned i = 0; i < input->nb_streams; ++i) {
            const AVCodecParameters *par = input->streams[i]->codecpar;
            if (par->codec_type != AVMEDIA_TYPE_AUDIO)
                continue;
            const AVCodec *decoder = avcodec_find_decoder(par->codec_id);
            // The decoder name is compared case-insensitively, so a requested "FLAC" matches the
            // decoder "flac". Streams with no decoder at all are passed over.
            if (!decoder || QString::fromUtf8(decoder->name).compare(codec, Qt::CaseInsensitive) != 0)
                continue;
            if (channels == 0 || par->ch_layout.nb_channels == channels)
                return static_cast<int>(i);
        }
    }
    // Returns a negative AVERROR when the input has no audio stream, which callers treat as "no
    // music".
    return av_find_best_stream(input, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
}

// The stream's decoder, single-threaded: decoder threads would inherit the music thread's priority.
// found is false when FFmpeg has no decoder for the codec.
ff::CodecContext openStreamDecoder(const AVStream *stream, bool downmix, bool *found)
{
    // found tells a missing decoder apart from one that exists but would not open. Both cases
    // return an empty context, but callers report them differently.
    const AVCodec *codec = avcodec_find_decoder(stream->codecpar->codec_id);
    *found = codec != nullptr;
    if (!codec)
        return {};
    ff::CodecContext context(avcodec_alloc_context3(codec));
    if (!context || avcodec_parameters_to_context(context.get(), stream->codecpar) < 0)
        return {};
    // Giving the decoder the stream's time base lets it read packet timestamps in the right units
    // for best_effort_timestamp later.
    context->pkt_timebase = stream->time_base;
    context->thread_count = 1;
    AVDictionary *options = nullptr;
    // Entries the decoder does not take stay in the dictionary after avcodec_open2. They are freed
    // just below and are not treated as an error.
    if (downmix)
        av_dict_set(&options, "downmix", "stereo", 0);
    const int opened = avcodec_open2(context.get(), codec, &options);
    av_dict_free(&options);
    if (opened < 0)
        return {};
    return context;
}

bool sameLayout(const AVChannelLayout &a, const AVChannelLayout &b)
{
    return av_channel_layout_compare(&a, &b) == 0;
}

// One stretch of the item's timeline. input and startMs/endMs are in that input's own
// milliseconds, and offsetMs is where the stretch begins on the item's timeline.
struct Row
{
    QString input;
    int64_t startMs = 0;
    int64_t endMs = 0;
    int64_t offsetMs = 0;
};

// The first row is the item itself at offset 0, and each piece starts where the previous row's
// length ends. For example, with a path from 0 to 60000 followed by pieces 10000–40000 and
// 0–20000, the offsets are 0, 60000 and 90000.
void buildRows(std::vector<Row> &rows, const QString &path, int64_t startMs, int64_t endMs,
               const std::vector<quenlet::SourcePiece> &pieces)
{
    // Rows are rebuilt from scratch, because successors call this again on the same vector when
    // they replace the item.
    rows.clear();
    rows.push_back(Row{path, startMs, endMs, 0});
    for (const quenlet::SourcePiece &piece : pieces) {
        const Row &last = rows.back();
        rows.push_back(Row{piece.input, piece.startMs, piece.endMs, last.offsetMs + last.endMs - last.startMs});
    }
}

// The item's full length is the last row's offset plus its length: 90000 + 20000 = 110000 in the
// example above. It needs at least one row, and buildRows always pushes one.
int64_t rowsTotal(const std::vector<Row> &rows)
{
    const Row &last = rows.back();
    return last.offsetMs + last.endMs - last.startMs;
}

} // namespace

// Emits fileBlamed only for a path that exists on disk and an error that is not about reaching it.
// Callers pass 0 for problems with the content, and 0 is not in the list, so those always go
// through.
void AudioEngine::blameFile(const QString &path, int error, const QString &why)
{
    if (path.isEmpty() || !QFileInfo::exists(path))
        return;
    // These speak of reaching the file, not of what is in it.
    static const int reachErrors[] = {AVERROR(EPERM),  AVERROR(ENOENT),    AVERROR(EIO),  AVERROR(EAGAIN),
                                      AVERROR(EACCES), AVERROR(ETIMEDOUT), AVERROR_EXIT};
    if (std::find(std::begin(reachErrors), std::end(reachErrors), error) != std::end(reachErrors))
        return;
    Q_EMIT fileBlamed(path, why);
}

int AudioEngine::openInput(AVFormatContext **input, const QString &path, bool builtByProgram, int generation)
{
    // The read-ahead reader polls this to give up once the engine quits or a newer item has
    // replaced this generation. Its argument is ignored.
    const auto stop = [this, generation](qint64) { return quitting_.load() || playGeneration_.load() != generation; };
    // DVD-Audio LPCM addresses have their own opener and skip the container whitelist entirely.
    if (quenlet::isDvdaLpcmAddress(path))
        return quenlet::openDvdaLpcmInput(input, path);
    AVDictionary *options = nullptr;
    // This is a lambda so the whitelist can be set again after the dictionary has been freed for
    // the fallback open below.
    const auto restrictFormats = [&] {
        if (!builtByProgram)
            av_dict_set(&options, "format_whitelist", plainFormats, 0);
    };
    restrictFormats();
    int result = AVERROR(ENOMEM);
    const QString lower = path.toLower();
    // Protocol addresses open through the program's own path. The whitelist is still in the
    // options when the text came from outside.
    if (quenlet::isProtocolAddress(path)) {
        result = quenlet::openInput(input, path, quenlet::InputOrigin::BuiltByProgram, nullptr, &options);
    } else if ((lower.endsWith(QLatin1String(".mdf")) || lower.endsWith(QLatin1String(".img"))
                || lower.endsWith(QLatin1String(".bin")))
               && quenlet::cdimage::isAudioCdImage(path)) {
        // A raw audio CD image has no header, so its samples are described by hand: 16-bit
        // little-endian stereo at 44100 Hz.
        av_dict_set(&options, "sample_rate", "44100", 0);
        av_dict_set(&options, "ch_layout", "stereo", 0);
        const AVInputFormat *s16 = av_find_input_format("s16le");
        result = quenlet::openReadAheadInput(input, path, s16, &options, stop);
        // The plain open is used only when read-ahead reported ENOMEM without producing an input.
        if (result == AVERROR(ENOMEM) && !*input)
            result = quenlet::openInput(input, path, quenlet::InputOrigin::PlainPath, s16, &options);
    } else {
        const QString address = quenlet::flacPlayableAddress(path);
        // Only a plain local file that needs no rewritten FLAC address goes through read-ahead.
        if (address == path && quenlet::isPlainLocalFile(path)) {
            result = quenlet::openReadAheadInput(input, path, nullptr, &options, stop);
            if (result == AVERROR(ENOMEM) && !*input) {
                // The plain open starts from a fresh dictionary that holds only the whitelist, not
                // whatever the read-ahead attempt left behind.
                av_dict_free(&options);
                restrictFormats();
                result = quenlet::openInput(input, path, quenlet::InputOrigin::PlainPath, nullptr, &options);
            }
        } else {
            // A FLAC whose padding misstates its length opens through the address made for it here.
            const auto origin = address == path ? quenlet::InputOrigin::PlainPath
                                                : quenlet::InputOrigin::BuiltByProgram;
            result = quenlet::openInput(input, address, origin, nullptr, &options);
        }
    }
    // Whatever options the open did not consume are freed on every path that reaches here.
    av_dict_free(&options);
    return result;
}

// Returns how long it waited, in nanoseconds, so the caller can push its clock start forward by
// that much. It returns 0 at once when playState_ is not 2.
int64_t AudioEngine::waitWhilePaused(int generation)
{
    if (playState_.load() != 2)
        return 0;
    const int64_t began = steadyNs();
    const auto seekWaits = [this, generation] {
        const int64_t seek = seekRequest_.load();
        // A seek request packs the generation into the upper 32 bits and the target milliseconds
        // into the lower 32. For example, generation 3 with a target of 5000 ms is (3 << 32) |
        // 5000. A pending seek for this generation ends the wait, so seeking works while paused.
        return seek != -1 && static_cast<int32_t>(static_cast<uint64_t>(seek) >> 32) == generation;
    };
    std::unique_lock lock(requestLock_);
    // The 100 ms timeout rechecks quitting, replacement and seeks even when nothing notifies the
    // condition.
    while (playState_.load() == 2 && !quitting_.load() && playGeneration_.load() == generation && !seekWaits())
        requestCond_.wait_for(lock, std::chrono::milliseconds(100));
    lock.unlock();
    const int64_t now = steadyNs();
    // lastWriteNs_ is moved to the end of the wait rather than left at the last write made before
    // pausing.
    lastWriteNs_ = now;
    return now - began;
}

// Runs the whole item on the calling thread: checks, opening the source and output, publishing
// status, then the read/decode/write loop until the item ends, fails, is replaced or the engine
// quits.
void AudioEngine::decodeAndPlay(const QString &path, qint64 startMs, qint64 endMs, const Take &take, int generation,
                                bool builtByProgram)
{
    using quenlet::audio::decodeErrorCount;
    position_ = 0;
    const auto current = [this, generation] { return !quitting_.load() && playGeneration_.load() == generation; };
    // Claims a seek meant for this generation by swapping it to -1. If another thread changed the
    // request between the load and the swap, compare_exchange reloads seek and the loop checks
    // again. A request for another generation is left in place for that generation.
    const auto seekForUs = [this, generation](int64_t *target) {
        int64_t seek = seekRequest_.load();
        while (seek != -1 && static_cast<int32_t>(static_cast<uint64_t>(seek) >> 32) == generation) {
            if (seekRequest_.compare_exchange_strong(seek, -1)) {
                *target = seek & 0xFFFFFFFF;
                return true;
            }
        }
        return false;
    };
    // Only looks at the request without claiming it. Writes stop on it so the main loop can claim
    // it and act.
    const auto seekWaits = [this, generation] {
        const int64_t seek = seekRequest_.load();
        return seek != -1 && static_cast<int32_t>(static_cast<uint64_t>(seek) >> 32) == generation;
    };

    // Text from outside (the window, a phone) names a file on this computer and nothing else.
    if (!builtByProgram && (!quenlet::isPlainLocalFile(path) || quenlet::isDvdaLpcmAddress(path))) {
        qInfo().noquote() << QStringLiteral("[audio] not a file on this computer, not opened: %1").arg(path);
        reportFailure(QStringLiteral("Could not open this file."), true, generation);
        return;
    }

    // 1. The source.
    AVFormatContext *rawInput = nullptr;
    const int opened = openInput(&rawInput, path, builtByProgram, generation);
    ff::Input input(rawInput);
    if (opened < 0 || !input) {
        input.release();
        blameFile(path, opened, QStringLiteral("it does not open as music"));
        reportFailure(QStringLiteral("Could not open this file."), true, generation);
        return;
    }
    // Error 0 is passed so blameFile does treat this as a problem with the file's contents.
    if (avformat_find_stream_info(input.get(), nullptr) < 0) {
        input.reset();
        blameFile(path, 0, QStringLiteral("its stream cannot be read"));
        reportFailure(QStringLiteral("Could not read stream info."), true, generation);
        return;
    }
    // These are kept in variables because pieces and successors may later ask for a different
    // codec or channel count.
    QString wantCodec = take.codec;
    int wantChannels = take.channels;
    int streamIndex = pickStream(input.get(), wantCodec, wantChannels);
    if (streamIndex < 0) {
        input.reset();
        blameFile(path, 0, QStringLiteral("there is no music in it"));
        reportFailure(QStringLiteral("No audio stream in this file."), true, generation);
        return;
    }
    bool found = false;
    ff::CodecContext decoder = openStreamDecoder(input->streams[streamIndex], take.downmix, &found);
    if (!found) {
        input.reset();
        reportFailure(QStringLiteral("Unsupported codec."), true, generation);
        return;
    }
    // Later arithmetic divides by the sample rate and sizes buffers by the channel count, so both
    // must be positive before going on.
    if (!decoder || decoder->sample_rate <= 0 || decoder->ch_layout.nb_channels <= 0) {
        decoder.reset();
        input.reset();
        reportFailure(QStringLiteral("Could not open the decoder."), true, generation);
        return;
    }
    // Decode errors are counted against this decoder from here on. Every early return after this
    // point clears the watch with nullptr.
    quenlet::audio::watchDecodeErrors(decoder.get());

    bool dsdToPcm = take.dsdToPcm;
    bool downmix = take.downmix;
    bool timesFromFirstFrame = take.timesFromFirstFrame;
    int srcRate = decoder->sample_rate;
    // Sizes come from the packed form of the sample format, since planar and packed formats take
    // the same bytes per sample.
    const AVSampleFormat packed = av_get_packed_sample_fmt(decoder->sample_fmt);
    const bool floating = packed == AV_SAMPLE_FMT_FLT || packed == AV_SAMPLE_FMT_DBL;
    const bool rawBitsKnown = decoder->bits_per_raw_sample > 0;
    // The decoder's raw bits are preferred, with the sample size as fallback. A 24-bit FLAC
    // decoded into 32-bit samples gives 24, while a float MP3 with no raw bits gives 32 bits and
    // is declared below as 24 valid bits.
    const int srcBits = rawBitsKnown ? decoder->bits_per_raw_sample : av_get_bytes_per_sample(packed) * 8;
    const int srcValidBits = floating ? 24 : srcBits;
    // With downmix, the converter's input is default stereo whatever the file holds. srcLayout has
    // to be uninitialised on every exit after this point.
    AVChannelLayout srcLayout{};
    if (downmix)
        av_channel_layout_default(&srcLayout, 2);
    else
        av_channel_layout_copy(&srcLayout, &decoder->ch_layout);
    const int srcChannels = srcLayout.nb_channels;
    const int srcBytes = av_get_bytes_per_sample(packed);

    QString device;
    {
        // deviceId_ may be changed by other threads, so it is copied under the lock once and used
        // from the copy.
        std::lock_guard lock(requestLock_);
        device = deviceId_;
    }

    // 2. Length and pieces.
    const int64_t fileMs = input->duration > 0 ? input->duration / 1000 : 0;
    std::vector<Row> rows;
    rows.reserve(take.pieces.size() + 1);
    buildRows(rows, path, startMs, endMs, take.pieces);
    // With pieces, the length is the rows' total. With an end, it is end minus start: 90000 and
    // 30000 give 60000. With no end, it is the rest of the file: 30000 into 200000 gives 170000. A
    // start beyond the file's length gives the whole length.
    const auto itemLength = [&](int64_t start, int64_t end, int64_t lengthOfFile) {
        if (rows.size() > 1)
            return rowsTotal(rows);
        if (end > 0)
            return end - start;
        return start < lengthOfFile ? lengthOfFile - start : lengthOfFile;
    };
    duration_ = itemLength(startMs, endMs, fileMs);

    // 3. The output.
    int outChannels = srcChannels;
    // More than two channels that the device does not take are folded to stereo, and the converter
    // does the folding.
    if (outChannels > 2 && !sink_->supportsChannels(device, srcChannels))
        outChannels = 2;
    // Sources of one or two bytes per sample go out as 16-bit and everything wider as 32-bit, so
    // 24-bit samples travel in a 32-bit container.
    const int bits = srcBytes <= 2 ? 16 : 32;
    // Uses the cached capabilities of the device and probes it only when none are known.
    const auto capsOf = [this](const QString &id) {
        AudioSink::Caps caps = capsFor(id);
        if (!caps.ok)
            caps = sink_->probeCaps(id);
        return caps;
    };
    AudioSink::Caps caps;
    int rate = srcRate;
    // DSD converted to PCM has no natural output rate, so one is chosen from what the device
    // reports.
    if (dsdToPcm) {
        caps = capsOf(device);
        rate = exclusiveRateFor(caps, outChannels, srcRate);
    }
    const auto openAt = [&](const QString &id, int r, int channels, int b) {
        return sink_->open(id, AudioSink::Format{0, r, channels, b, srcValidBits, false}, false);
    };
    // Tries 32-bit opens at halving rates, stopping after the first rate below 176400. From 705600
    // it tries 352800, 176400 and 88200. From 352800 it tries 176400 and 88200.
    const auto lowerRates = [&](const QString &id, int from, int channels) {
        int result = AudioSink::Failed;
        for (int lower = from / 2; lower >= 88200 && result == AudioSink::Failed; lower /= 2) {
            result = openAt(id, lower, channels, 32);
            if (lower < 176400)
                break;
        }
        return result;
    };
    int result = openAt(device, rate, outChannels, bits);
    // If the folded layout would not open, the source's own channel count is tried in case the
    // device takes it after all. In DSD mode the rate is chosen again for that count.
    if (result == AudioSink::Failed && outChannels != srcChannels) {
        outChannels = srcChannels;
        if (dsdToPcm)
            rate = exclusiveRateFor(caps, outChannels, srcRate);
        result = openAt(device, rate, outChannels, bits);
    }
    if (dsdToPcm) {
        if (result == AudioSink::Failed)
            result = lowerRates(device, rate, outChannels);
        result = reopenAtLowerRates(device, result, caps, srcRate, outChannels, srcValidBits);
    }
    bool swung = false;
    // When another program holds the device, no fallback is tried. The failure names the holder
    // instead.
    if (result == AudioSink::Failed && sink_->heldByOther()) {
        decoder.reset();
        input.reset();
        av_channel_layout_uninit(&srcLayout);
        quenlet::audio::watchDecodeErrors(nullptr);
        reportFailure(busyText(sink_->holderName()), false, generation);
        return;
    }
    // Any other failed device gives way to the system default once. That failure is noted and the
    // default becomes the chosen output.
    if (result == AudioSink::Failed && device != QLatin1String("default")) {
        qWarning().noquote() << QStringLiteral("audio: %1 would not open — swinging to the system default").arg(device);
        swung = true;
        noteOpenFailure();
        fallBackToDefault();
        device = QStringLiteral("default");
        outChannels = srcChannels <= 2 || sink_->supportsChannels(device, srcChannels) ? srcChannels : 2;
        // On the default device the source rate is requested, not a rate chosen from the first
        // device's capabilities.
        result = openAt(device, srcRate, outChannels, bits);
        if (result == AudioSink::Failed && outChannels != srcChannels) {
            outChannels = srcChannels;
            result = openAt(device, srcRate, outChannels, bits);
        }
        if (result == AudioSink::Failed && dsdToPcm)
            result = lowerRates(device, srcRate, outChannels);
    }
    if (result == AudioSink::Failed) {
        decoder.reset();
        input.reset();
        av_channel_layout_uninit(&srcLayout);
        quenlet::audio::watchDecodeErrors(nullptr);
        noteOpenFailure();
        reportFailure(QStringLiteral("No output device could play this (%1 ch @ %2 Hz).").arg(srcChannels).arg(srcRate),
                      false, generation);
        return;
    }
    // The output may have opened in a different format from the one asked for, so every later size
    // is taken from what the sink reports. outValid falls back to the container width when no
    // valid-bit count is given.
    const AudioSink::Format format = sink_->format();
    const int outRate = format.rate;
    const int outBits = format.bits <= 16 ? 16 : 32;
    const int outBytes = outBits / 8;
    const int outValid = format.validBits > 0 ? format.validBits : outBits;
    const AVSampleFormat outFormat = outBits == 16 ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_S32;
    const int frameBytes = outChannels * outBytes;
    // A shared open that the sink itself routes to the default device is shown as the default.
    if (result == AudioSink::Shared && sink_->fallsBackToDefault())
        device = QStringLiteral("default");

    // 4. The tap and the converter. A DSD source reads twice as high on the meters, as it does played natively.
    tap_.configurePcm(outRate, outChannels, outBytes, dsdToPcm ? 2.0 : 1.0);
    // The converter's output side is fixed here, matching the opened output. Its input side
    // follows each frame it is given.
    quenlet::Resampler converter;
    if (outChannels == srcChannels)
        av_channel_layout_copy(&converter.outLayout, &srcLayout);
    else
        av_channel_layout_default(&converter.outLayout, outChannels);
    converter.outFormat = outFormat;
    converter.outRate = outRate;
    ff::Resampler swr;
    ff::Frame frame = ff::makeFrame();
    ff::Packet packet = ff::makePacket();
    bool converterMade = false;
    // A blank frame carrying the source's shape opens the converter before any audio is decoded.
    // Its layout is cleared afterwards so the same frame can then receive decoded audio.
    if (frame && packet) {
        av_channel_layout_copy(&frame->ch_layout, &srcLayout);
        frame->format = decoder->sample_fmt;
        frame->sample_rate = srcRate;
        converterMade = converter.open(swr, frame.get());
        av_channel_layout_uninit(&frame->ch_layout);
    }
    // Shape changes later show up as a higher reopen count than this. Only those counts are
    // logged.
    int shownReopens = converter.reopens;
    if (!converterMade) {
        sink_->close();
        decoder.reset();
        input.reset();
        av_channel_layout_uninit(&srcLayout);
        quenlet::audio::watchDecodeErrors(nullptr);
        reportFailure(QStringLiteral("Audio conversion setup failed."), false, generation);
        return;
    }

    // 5. Status text and level.
    int level = 1;
    QString status;
    int volume = -1;
    if (result == AudioSink::Exclusive) {
        volume = sink_->endpointVolumePercent();
        // In exclusive mode, a card with no volume control reported (a negative value) is the only
        // case that counts as bit-perfect.
        if (volume < 0) {
            status = QStringLiteral("Bit-Perfect · ")
                     + (sink_->monoOnBothChannels() ? QStringLiteral("mono on both channels · ") : QString()) + device;
            level = 0;
        } else {
            status = QStringLiteral("Bit-Perfect · card volume at %1% · %2").arg(volume).arg(device);
            level = 1;
        }
    } else {
        const AudioSink::VolumeState state = sink_->volumeState();
        if (!state.known) {
            status = QStringLiteral("Shared: bit-perfect not guaranteed");
        } else if (state.mixRate > 0 && state.mixRate != srcRate) {
            status = QStringLiteral("NOT bit-perfect: Shared resample %1→%2k").arg(kHzText(srcRate)).arg(state.mixRate / 1000);
            level = 2;
        } else if (state.untouched) {
            status = QStringLiteral("Shared: bit-perfect not guaranteed");
        } else {
            status = QStringLiteral("NOT bit-perfect: Shared volume applied");
            level = 2;
        }
    }
    if (dsdToPcm) {
        status = QStringLiteral("DSD→PCM (not bit-perfect) · ") + device;
        level = 2;
    }
    if (outChannels != srcChannels) {
        status = QStringLiteral("NOT bit-perfect: %1 folded to %2 · %3")
                     .arg(channelText(srcChannels), channelText(outChannels), device);
        level = 2;
    }
    if (swung) {
        status = QStringLiteral("the chosen output would not open, so it is playing on the system default");
        level = 2;
    }
    bitPerfect_ = level == 0;
    statusLevel_ = level;
    // The volume keys are on for a shared or swung output, and for exclusive mode only when the
    // card reported a volume.
    volumeKeysSet_ = swung || result == AudioSink::Shared ? true : volume >= 0;

    // 6. Format texts.
    const auto publishTexts = [&](AVFormatContext *in, AVStream *stream, AVCodecContext *context, const QString &file) {
        QString bitsText;
        // At level 0, a depth narrower than its container is shown with both numbers: 24-bit
        // source samples written as 32-bit read "24-bit in 32-bit container".
        if (dsdToPcm || !rawBitsKnown)
            bitsText = QStringLiteral("%1-bit").arg(outBits);
        else if (level != 0)
            bitsText = QStringLiteral("%1-bit").arg(srcBits);
        else if (outBits != srcBits)
            bitsText = QStringLiteral("%1-bit in %2-bit container").arg(srcBits).arg(outBits);
        else
            bitsText = QStringLiteral("%1-bit").arg(srcBits);
        quenlet::CodecDescription description;
        if (!dsdToPcm)
            description = quenlet::describeCodec(in, stream, context->codec, context, file, srcBits);
        // A DSD name comes from its PCM-side rate: 352800 × 8 / 44100 = 64 gives "DSD64".
        const QString name = dsdToPcm ? QStringLiteral("DSD%1").arg(static_cast<int64_t>(srcRate) * 8 / 44100)
                                      : description.codec;
        // A lossless source shows its depth as it reaches the output (in a wider container, say).
        const QString enc = dsdToPcm ? bitsText + QStringLiteral(" DSD")
                                     : description.lossy ? description.enc : bitsText;
        // DSD shows the output rate it was converted to. PCM shows its own source rate.
        const QString rateKHz = kHzText(dsdToPcm ? outRate : srcRate);
        std::lock_guard lock(requestLock_);
        formatInfo_ = name + QStringLiteral(" · %1 kHz · %2 · %3").arg(rateKHz, enc.isEmpty() ? bitsText : enc, status);
        fmtRate_ = QStringLiteral("%1 kHz").arg(rateKHz);
        fmtEnc_ = enc;
        fmtCodec_ = name;
        fmtLossy_ = description.lossy;
        statusText_ = status;
        fmtChan_ = srcChannels == outChannels
                       ? channelText(outChannels)
                       : QStringLiteral("%1 → %2 (folded here)").arg(channelText(srcChannels), channelText(outChannels));
        fmtPath_ = swung ? QStringLiteral("The chosen output would not open. This is the system default")
                         : dsdToPcm ? QStringLiteral("DSD→PCM") : QString();
        // This flag marks the new texts as unread. Setting it inside the same lock keeps it
        // together with the texts.
        statusChangedPending_ = true;
    };
    publishTexts(input.get(), input->streams[streamIndex], decoder.get(), path);

    // 7. Start position.
    size_t row = 0;
    QString currentPath = path;
    int64_t pieceStart = startMs;
    int64_t pieceEnd = endMs > 0 ? endMs : 0;
    int64_t skipUntil = -1;
    bool startSeekFailed = false;
    if (startMs > 0) {
        // The seek is in microseconds across all streams and may land before the start. skipUntil
        // therefore drops decoded frames up to startMs either way. A refused seek is handled on
        // the loop's first pass.
        startSeekFailed = avformat_seek_file(input.get(), -1, INT64_MIN, startMs * 1000, INT64_MAX, 0) < 0;
        avcodec_flush_buffers(decoder.get());
        skipUntil = startMs;
    }
    // Decode errors are judged by how many arrived since this baseline. Each new piece or file
    // resets it.
    int errorBaseline = decodeErrorCount();
    int64_t clockStart = steadyNs();
    // clockMedia is the media time, in milliseconds, at clockStart. The position heard is
    // clockMedia plus the steady time since clockStart, minus the time the output lost.
    int64_t clockMedia = startMs;
    // The clock stops while the output plays nothing of the music (a stalled device, a dry spell):
    // the position is what was heard, which another version or a resume goes on from.
    int64_t lostBase = sink_->lostMs();
    int64_t decodedEnd = startMs;
    int64_t firstPts = AV_NOPTS_VALUE;
    int decodeErrors = 0;
    bool blamed = false;
    bool eofSeen = false;
    bool finished = false;
    bool openNextPiece = false; // the current piece has been written up to its end
    std::vector<uint8_t> converted;
    const auto elapsedMs = [&] { return (steadyNs() - clockStart) / 1000000; };
    // Milliseconds lost after lostBase are subtracted. A negative difference counts as none.
    const auto heardMs = [&] { return elapsedMs() - std::max<int64_t>(sink_->lostMs() - lostBase, 0); };
    // Both the pause length and the output's losses during the pause are absorbed, so neither
    // moves the position.
    const auto waitPaused = [&] {
        const int64_t before = sink_->lostMs();
        clockStart += waitWhilePaused(generation);
        lostBase += sink_->lostMs() - before;
    };
    const auto blame = [&](const QString &why) { blameFile(currentPath, 0, why); };

    // Opens row i in place of the current piece when it continues the same sound.
    const auto openPiece = [&](size_t i, bool seekToStart, bool continuing) {
        AVFormatContext *raw = nullptr;
        if (openInput(&raw, rows[i].input, true, generation) < 0 || !raw)
            return false;
        ff::Input next(raw);
        if (avformat_find_stream_info(next.get(), nullptr) < 0)
            return false;
        const int index = pickStream(next.get(), wantCodec, wantChannels);
        if (index < 0)
            return false;
        bool have = false;
        ff::CodecContext nextDecoder = openStreamDecoder(next->streams[index], downmix, &have);
        // A piece must decode to the same rate, sample format and layout as the current one,
        // because the converter and output are kept as they are.
        if (!nextDecoder || nextDecoder->sample_rate != decoder->sample_rate
            || nextDecoder->sample_fmt != decoder->sample_fmt
            || !sameLayout(nextDecoder->ch_layout, decoder->ch_layout)) {
            qWarning().noquote() << QStringLiteral("[audio] the next piece of this track does not continue the same sound: %1")
                                        .arg(rows[i].input);
            return false;
        }
        // previousEnd is the media time at which the old piece stopped: its range end, or how far
        // decoding got when it had no end.
        const int64_t previousEnd = pieceEnd > 0 ? pieceEnd : decodedEnd;
        quenlet::audio::watchDecodeErrors(nextDecoder.get());
        decoder = std::move(nextDecoder);
        input = std::move(next);
        streamIndex = index;
        row = i;
        currentPath = rows[i].input;
        pieceStart = rows[i].startMs;
        pieceEnd = rows[i].endMs;
        if (seekToStart && pieceStart > 0)
            avformat_seek_file(input.get(), -1, INT64_MIN, pieceStart * 1000, INT64_MAX, 0);
        avcodec_flush_buffers(decoder.get());
        skipUntil = pieceStart;
        decodedEnd = pieceStart;
        firstPts = AV_NOPTS_VALUE;
        eofSeen = false;
        decodeErrors = 0;
        blamed = false;
        errorBaseline = decodeErrorCount();
        if (continuing) {
            const int64_t now = steadyNs();
            // The clock moves onto the new piece and keeps whatever playing time ran past the old
            // end. For example, with clockMedia 0, 60050 ms elapsed, a previous end of 60000 and a
            // new start of 10000, clockMedia becomes 10050.
            clockMedia = pieceStart + (clockMedia + (now - clockStart) / 1000000 - previousEnd);
            clockStart = now;
            lostBase = sink_->lostMs();
        }
        return true;
    };

    // Writes what the converter still holds.
    const auto flushTail = [&] {
        if (!swr)
            return;
        const int64_t held = swr_get_delay(swr.get(), outRate);
        if (held <= 0)
            return;
        // swr_get_delay counts in output-rate frames. The room is capped at 65520 + 16 frames, and
        // the buffer only grows.
        const int room = static_cast<int>(std::min<int64_t>(held, 65520)) + 16;
        const size_t need = static_cast<size_t>(room) * static_cast<size_t>(frameBytes);
        if (converted.size() < need)
            converted.resize(need);
        uint8_t *out = converted.data();
        const int n = swr_convert(swr.get(), &out, room, nullptr, 0);
        if (n > 0 && writeOut(converted.data(), n, frameBytes, generation)) {
            tap_.feedPcm(converted.data(), n);
            tapFrameCount += n;
        }
    };

    // The range successor: the queued next range of the same input, starting within 25 ms of this end.
    const auto takeRangeSuccessor = [&] {
        std::vector<quenlet::SourcePiece> pieces;
        int64_t nextEnd = 0;
        {
            std::lock_guard lock(requestLock_);
            if (!queuedFile_ || queuedPath_ != currentPath || std::llabs(queuedStart_ - pieceEnd) > 25)
                return false;
            nextEnd = queuedEnd_;
            queuedFile_ = false;
            pieces = queuedTake_.pieces;
            wantCodec = queuedTake_.codec;
            wantChannels = queuedTake_.channels;
        }
        // The new range begins exactly where the old one ended, not at the queued start, so no
        // sample is skipped or repeated.
        pieceStart = pieceEnd;
        pieceEnd = nextEnd > 0 ? nextEnd : 0;
        buildRows(rows, currentPath, pieceStart, pieceEnd, pieces);
        row = 0;
        duration_ = itemLength(pieceStart, pieceEnd, fileMs);
        position_ = 0;
        Q_EMIT segmentAdvanced();
        return true;
    };

    // The file successor at the end of the input: it must fit the open output unchanged.
    const auto takeFileSuccessor = [&] {
        QString nextPath;
        Take nextTake;
        int64_t nextEnd = -1;
        bool nextBuilt = false;
        {
            std::lock_guard lock(requestLock_);
            // Only a different file that starts from its beginning qualifies. The same file goes
            // through the range successor instead.
            if (!queuedFile_ || queuedPath_ == currentPath || queuedStart_ > 0)
                return false;
            nextPath = queuedPath_;
            nextTake = queuedTake_;
            nextEnd = queuedEnd_;
            nextBuilt = queuedBuiltByProgram_;
        }
        // A current item that is a range, or a change between DSD and PCM, cannot continue the
        // open output.
        if (pieceEnd > 0 || nextTake.dsdToPcm != dsdToPcm)
            return false;
        // The same rule that decides whether the first item may open applies to the successor.
        if (!nextBuilt && (!quenlet::isPlainLocalFile(nextPath) || quenlet::isDvdaLpcmAddress(nextPath)))
            return false;
        AVFormatContext *raw = nullptr;
        if (openInput(&raw, nextPath, nextBuilt, generation) < 0 || !raw)
            return false;
        ff::Input next(raw);
        if (avformat_find_stream_info(next.get(), nullptr) < 0)
            return false;
        const int index = av_find_best_stream(next.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (index < 0)
            return false;
        bool have = false;
        ff::CodecContext nextDecoder = openStreamDecoder(next->streams[index], nextTake.downmix, &have);
        if (!nextDecoder)
            return false;
        const AVSampleFormat nextPacked = av_get_packed_sample_fmt(nextDecoder->sample_fmt);
        const bool nextFloat = nextPacked == AV_SAMPLE_FMT_FLT || nextPacked == AV_SAMPLE_FMT_DBL;
        const int nextRaw = nextDecoder->bits_per_raw_sample > 0 ? nextDecoder->bits_per_raw_sample
                                                                  : av_get_bytes_per_sample(nextPacked) * 8;
        const int nextValid = nextFloat ? 24 : nextRaw;
        const int nextChannels = nextTake.downmix ? 2 : nextDecoder->ch_layout.nb_channels;
        // The successor must arrive at the open output's rate and channel count unchanged, and its
        // depth must fit within the output's valid bits, because the output is not reopened.
        if (nextDecoder->sample_rate != (dsdToPcm ? srcRate : outRate) || nextChannels != srcChannels
            || std::min(nextValid, nextRaw) > outValid)
            return false;
        const bool newConverter = nextDecoder->sample_rate != srcRate || nextDecoder->sample_rate == outRate
                                  || nextDecoder->sample_fmt != decoder->sample_fmt || nextTake.downmix != downmix
                                  || (!nextTake.downmix && !sameLayout(nextDecoder->ch_layout, decoder->ch_layout));
        // The old converter's tail is written first. A fresh converter is then opened for the new
        // input shape, and its input settings are copied into converter so that playFrame's open
        // finds them already matching.
        if (newConverter) {
            flushTail();
            quenlet::Resampler fresh;
            av_channel_layout_copy(&fresh.outLayout, &converter.outLayout);
            fresh.outFormat = converter.outFormat;
            fresh.outRate = converter.outRate;
            ff::Resampler freshSwr;
            ff::Frame shape = ff::makeFrame();
            if (!shape)
                return false;
            if (nextTake.downmix)
                av_channel_layout_default(&shape->ch_layout, 2);
            else
                av_channel_layout_copy(&shape->ch_layout, &nextDecoder->ch_layout);
            shape->format = nextDecoder->sample_fmt;
            shape->sample_rate = nextDecoder->sample_rate;
            if (!fresh.open(freshSwr, shape.get()))
                return false;
            swr = std::move(freshSwr);
            converter.inChannels = fresh.inChannels;
            converter.inFormat = fresh.inFormat;
            converter.inRate = fresh.inRate;
            // Advancing shownReopens together with the count keeps this planned change out of the
            // "changed shape mid-way" log.
            shownReopens = ++converter.reopens;
        }
        quenlet::audio::watchDecodeErrors(nextDecoder.get());
        decoder = std::move(nextDecoder);
        input = std::move(next);
        streamIndex = index;
        srcRate = decoder->sample_rate;
        currentPath = nextPath;
        pieceStart = 0;
        pieceEnd = nextEnd > 0 ? nextEnd : 0;
        skipUntil = -1;
        buildRows(rows, nextPath, 0, pieceEnd, nextTake.pieces);
        row = 0;
        wantCodec = nextTake.codec;
        wantChannels = nextTake.channels;
        downmix = nextTake.downmix;
        timesFromFirstFrame = nextTake.timesFromFirstFrame;
        firstPts = AV_NOPTS_VALUE;
        // In DSD mode the texts stay as they are, since they describe the conversion rather than
        // the file.
        if (!dsdToPcm)
            publishTexts(input.get(), input->streams[streamIndex], decoder.get(), nextPath);
        {
            std::lock_guard lock(requestLock_);
            // The successor only becomes the open file after every check has passed and it is in
            // use.
            openFile_ = nextPath;
        }
        {
            std::lock_guard lock(requestLock_);
            queuedFile_ = false;
        }
        const int64_t nextFileMs = input->duration > 0 ? input->duration / 1000 : 0;
        duration_ = itemLength(0, pieceEnd, nextFileMs);
        position_ = 0;
        // A new file starts a fresh clock at media time 0.
        clockStart = steadyNs();
        lostBase = sink_->lostMs();
        clockMedia = 0;
        decodedEnd = 0;
        eofSeen = false;
        decodeErrors = 0;
        blamed = false;
        errorBaseline = decodeErrorCount();
        Q_EMIT segmentAdvanced();
        return true;
    };

    // The third error in a piece blames the file, once per piece: decodeErrors and blamed are
    // reset whenever a new piece or file starts.
    const auto countDecodeError = [&] {
        if (++decodeErrors >= 3 && !blamed) {
            blamed = true;
            blame(QStringLiteral("the music inside it is broken"));
        }
    };

    // Converts and writes one decoded frame; false when writing stopped (ended, replaced, sought).
    const auto playFrame = [&](AVFrame *decoded) {
        if (!converter.open(swr, decoded)) {
            countDecodeError();
            return true;
        }
        if (converter.reopens != shownReopens) {
            shownReopens = converter.reopens;
            if (converter.reopens > 1)
                qInfo().noquote() << QStringLiteral("[audio] the file changed shape mid-way: now %1 ch @ %2 Hz — %3")
                                         .arg(converter.inChannels)
                                         .arg(converter.inRate)
                                         .arg(currentPath);
        }
        // Samples already in the output's own interleaved form are written as they are; the
        // converter would only copy them (it holds nothing back for such a set-up).
        const uint8_t *samples = nullptr;
        int n = 0;
        // Passthrough needs the frame's format, rate and layout all to equal the output's, so
        // data[0] already holds interleaved output frames.
        if (decoded->format == outFormat && decoded->sample_rate == outRate
            && av_channel_layout_compare(&decoded->ch_layout, &converter.outLayout) == 0) {
            samples = decoded->data[0];
            n = decoded->nb_samples;
        } else {
            // This is the ceiling of the output frames this chunk can produce. For example, 4096
            // frames from 44100 to 96000 give 8917. A margin of 16 frames is allowed, and anything
            // near 2^24 frames is skipped.
            const int64_t r = (static_cast<int64_t>(decoded->nb_samples) * outRate + decoded->sample_rate - 1)
                              / std::max(1, decoded->sample_rate);
            if (r + 15 >= (int64_t(1) << 24))
                return true;
            const size_t need = static_cast<size_t>(r + 16) * static_cast<size_t>(frameBytes);
            if (converted.size() < need)
                converted.resize(need);
            uint8_t *out = converted.data();
            n = swr_convert(swr.get(), &out, static_cast<int>(r + 16),
                            const_cast<const uint8_t **>(decoded->extended_data), decoded->nb_samples);
            samples = converted.data();
        }
        if (n <= 0)
            return true;
        // The chunk's time within the input: ms as the clock counts, µs where frames are counted,
        // so range ends and skips fall on the right sample.
        const AVRational timeBase = input->streams[streamIndex]->time_base;
        // Frames without a timestamp are placed where the previous chunk ended.
        int64_t adUs = decodedEnd * 1000;
        if (decoded->best_effort_timestamp != AV_NOPTS_VALUE) {
            adUs = av_rescale_q(decoded->best_effort_timestamp, timeBase, AVRational{1, 1000000});
            // With this set, the first frame's timestamp counts as time zero, and every later
            // chunk is measured from it.
            if (timesFromFirstFrame) {
                if (firstPts == AV_NOPTS_VALUE)
                    firstPts = adUs / 1000;
                adUs -= firstPts * 1000;
            }
        }
        // Rounds towards minus infinity, so -1500 µs gives -2 ms rather than -1 ms.
        const int64_t ad = adUs >= 0 ? adUs / 1000 : -((-adUs + 999) / 1000);
        // Counts the output frames from this chunk's start to a given ms, rounded. With the chunk
        // at 10,000,000 µs, a target of 10500 ms and 48000 Hz, the result is 24000.
        const auto framesUntil = [&](int64_t ms) { return ((ms * 1000 - adUs) * outRate + 500000) / 1000000; };
        decodedEnd = ad + static_cast<int64_t>(n) * 1000 / outRate;
        int w = 0;
        // Skipping waits for a chunk at or after time 0. A chunk that ends before the skip point
        // is dropped whole; otherwise writing starts part-way in and skipping is over.
        if (skipUntil >= 0 && ad >= 0) {
            const int64_t skip = framesUntil(skipUntil);
            if (skip >= n)
                return true;
            w = static_cast<int>(std::max<int64_t>(skip, 0));
            skipUntil = -1;
        }
        while (w < n) {
            const bool morePieces = row + 1 < rows.size();
            waitPaused();
            if (!current() || seekWaits())
                return false;
            // Frames of this chunk up to the end of the piece or range; the rest belongs to what follows.
            int limit = n;
            // The end is measured in frames, so a range ends on the right sample even in the
            // middle of a chunk.
            if (pieceEnd > 0) {
                const int64_t endFrame = framesUntil(pieceEnd);
                if (w >= endFrame) {
                    // The next piece is opened by the main loop, which reads openNextPiece after
                    // playFrame returns false.
                    if (morePieces) {
                        openNextPiece = true;
                        return false;
                    }
                    // A range successor extends pieceEnd, and the loop goes on with the same chunk
                    // from the same frame.
                    if (takeRangeSuccessor())
                        continue;
                    finished = true;
                    return false;
                }
                limit = static_cast<int>(std::min<int64_t>(n, endFrame));
            }
            // The position on the whole item's timeline is the row's offset plus the media time
            // heard within that piece, and it never goes below 0.
            position_ = std::max<int64_t>(0, rows[row].offsetMs + clockMedia + heardMs() - pieceStart);
            // This measures how far the write point is ahead of the clock. When pacing is on and
            // the lead is over 300 ms, it waits up to 200 ms and checks again: a lead of 450 ms
            // waits 150 ms.
            const int64_t ahead = (ad + static_cast<int64_t>(w) * 1000 / outRate) - (clockMedia + elapsedMs());
            if (ahead > 300 && paced_.load(std::memory_order_relaxed)) {
                std::unique_lock lock(requestLock_);
                requestCond_.wait_for(lock, std::chrono::milliseconds(std::min<int64_t>(ahead - 300, 200)),
                                      [&] { return !current() || seekWaits(); });
                continue;
            }
            // Writes at most 4096 frames at a time, so pauses, seeks and replacement are checked
            // between writes.
            const int m = std::min(limit - w, 4096);
            const uint8_t *chunk = samples + static_cast<size_t>(w) * static_cast<size_t>(frameBytes);
            if (!writeOut(chunk, m, frameBytes, generation))
                return false;
            tap_.feedPcm(chunk, m);
            tapFrameCount += m;
            w += m;
        }
        return true;
    };

    // 8. The loop.
    bool firstPass = true;
    bool failed = false;
    while (current() && !outputBroke_.load() && !finished) {
        // A start seek the file refused is handled by opening the same piece again from its top
        // and decoding forward to startMs.
        if (firstPass && startSeekFailed) {
            qInfo().noquote() << QStringLiteral("[audio] the file refused a seek to %1 ms; decoding from the top: %2")
                                     .arg(startMs)
                                     .arg(path);
            if (!openPiece(row, false, false)) {
                reportFailure(QStringLiteral("Could not open the rest of this track."), true, generation);
                failed = true;
                break;
            }
            skipUntil = startMs;
        }
        firstPass = false;
        int64_t target = 0;
        // With pieces, the seek goes to the last row whose offset is at or before the target. For
        // example, offsets 0, 60000 and 90000 with a target of 75000 pick row 1 at 15000 ms into
        // it.
        if (seekForUs(&target)) {
            size_t at = row;
            int64_t offset = target;
            if (rows.size() > 1) {
                at = 0;
                for (size_t i = 0; i < rows.size(); ++i) {
                    if (rows[i].offsetMs <= target)
                        at = i;
                }
                if (at != row && !openPiece(at, true, false)) {
                    reportFailure(QStringLiteral("Could not open the rest of this track."), true, generation);
                    failed = true;
                    break;
                }
                offset = target - rows[at].offsetMs;
            }
            // When times run from the first frame, the seek adds that first timestamp back to
            // reach the file's own time.
            const int64_t base = (timesFromFirstFrame && firstPts != AV_NOPTS_VALUE) ? firstPts : 0;
            const int64_t to = base + pieceStart + offset;
            if (avformat_seek_file(input.get(), -1, INT64_MIN, to * 1000, INT64_MAX, 0) < 0) {
                qInfo().noquote() << QStringLiteral("[audio] the file refused a seek to %1 ms; decoding from the top: %2")
                                         .arg(to)
                                         .arg(currentPath);
                // A refused seek reopens the piece from its top. skipUntil, set below, then drops
                // everything before the target.
                if (!openPiece(row, false, false)) {
                    reportFailure(QStringLiteral("Could not go to that point in this track."), true, generation);
                    failed = true;
                    break;
                }
            }
            avcodec_flush_buffers(decoder.get());
            eofSeen = false;
            openNextPiece = false;
            // Audio already buffered from before the seek is dropped from the output and the tap,
            // so the new point is heard at once.
            sink_->reset();
            tap_.reset();
            skipUntil = clockMedia = pieceStart + offset;
            clockStart = steadyNs();
            lostBase = sink_->lostMs();
            position_ = target;
        }
        if (openNextPiece) {
            openNextPiece = false;
            if (!openPiece(row + 1, true, true)) {
                reportFailure(QStringLiteral("Could not open the rest of this track."), true, generation);
                failed = true;
                break;
            }
            continue;
        }
        // This is handed the current path, and it runs before each packet is read while there is
        // something queued.
        if (queuedDvdAudio_.load())
            resolveQueuedDvdAudio(currentPath);
        // While playState_ is 2, no packets are read. After the wait the loop starts over and
        // serves any seek first.
        if (playState_.load() == 2) {
            waitPaused();
            continue;
        }
        const int got = av_read_frame(input.get(), packet.get());
        // AVERROR_EXIT leaves the loop without setting finished, so the output is reset rather
        // than drained.
        if (got == AVERROR_EXIT)
            break;
        bool pieceEnded = false;
        if (got < 0) {
            // The first end of input sends the decoder a null packet so it gives up the frames it
            // still holds. The next failed read, or any other read error, ends the piece.
            if (got == AVERROR_EOF && !eofSeen) {
                eofSeen = true;
                avcodec_send_packet(decoder.get(), nullptr);
            } else {
                pieceEnded = true;
            }
        } else if (packet->stream_index != streamIndex) {
            av_packet_unref(packet.get());
            continue;
        } else {
            // The watcher has counted more than one error since the baseline, so the file is
            // blamed.
            if (!blamed && decodeErrorCount() - errorBaseline > 1) {
                blamed = true;
                blame(QStringLiteral("the music inside it is broken"));
            }
            if (avcodec_send_packet(decoder.get(), packet.get()) < 0)
                countDecodeError();
            av_packet_unref(packet.get());
        }
        if (!pieceEnded) {
            for (;;) {
                // Every frame the decoder has ready is played before the next packet is read. A
                // false from playFrame stops this for seeks, ends and replacement.
                const int received = avcodec_receive_frame(decoder.get(), frame.get());
                if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
                    break;
                if (received < 0) {
                    countDecodeError();
                    break;
                }
                const bool goOn = playFrame(frame.get());
                av_frame_unref(frame.get());
                if (!goOn)
                    break;
            }
            continue;
        }
        // 10. The piece has ended.
        if (row + 1 < rows.size()) {
            if (!openPiece(row + 1, true, true)) {
                reportFailure(QStringLiteral("Could not open the rest of this track."), true, generation);
                failed = true;
                break;
            }
            continue;
        }
        // Only a piece that played with no decode errors is reported as played out, with its
        // position and length in seconds.
        if (decodeErrors > 0 && !blamed)
            blame(QStringLiteral("the music inside it is broken"));
        else if (!currentPath.isEmpty() && duration_.load() > 0)
            Q_EMIT filePlayedOut(currentPath, position_.load() / 1000.0, duration_.load() / 1000.0);
        decodeErrors = 0;
        blamed = false;
        errorBaseline = decodeErrorCount();
        // A fitting successor file keeps the output open. Otherwise the converter's tail is
        // written and the item ends.
        if (takeFileSuccessor())
            continue;
        flushTail();
        finished = true;
    }

    // 14. Ending.
    if (finished)
        sink_->drain();
    else
        sink_->reset();
    sink_->close();
    swr.reset();
    frame.reset();
    packet.reset();
    decoder.reset();
    input.reset();
    av_channel_layout_uninit(&srcLayout);
    // The end is announced only when this generation is still current. A play under 2 s of an item
    // over 5 s is logged with its decode error count.
    if (finished && current()) {
        if (position_.load() < 2000 && duration_.load() > 5000)
            qWarning().noquote() << QStringLiteral("[audio] ended after %1 ms of %2 ms — %3 decode errors · %4")
                                        .arg(position_.load())
                                        .arg(duration_.load())
                                        .arg(decodeErrors)
                                        .arg(currentPath);
        playState_ = 0;
        trackFinishedPending_ = true;
    } else if (!failed && outputBroke_.load() && !quitting_.load()) {
        reportFailure(QStringLiteral("Output device stopped responding."), false, generation);
    }
    // Decode errors are no longer counted against any decoder after this item.
    quenlet::audio::watchDecodeErrors(nullptr);
}
