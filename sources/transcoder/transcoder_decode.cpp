// Transcoder decoding: the input loops (files, addresses, pieces, SACD tracks) and the sample
// pipeline that resamples decoded frames and cuts them to the wanted stretch with sample accuracy.

#include "sources/transcoder/transcoder.h"

#include "core/files.h"
#include "sources/dvd/dvdalpcm.h"
#include "sources/transcoder/transcoder_internal.h"

#include <QDebug>
#include <QFile>
#include <QScopeGuard>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

namespace quenlet::Transcoder {

namespace {

struct FileCloser
{
    void operator()(std::FILE *file) const
    {
        if (file)
            std::fclose(file);
    }
};

struct AvFree
{
    void operator()(uint8_t *data) const { av_free(data); }
};

// True for codec names starting with "dsd" (such as "dsd_msbf", or the "dsd_wavpack" name set in
// decodeInput) and for "dst"; outputRate sends all of these to 48000 Hz.
bool isDsdCodec(const QString &codecName)
{
    return codecName.startsWith(QLatin1String("dsd")) || codecName == QLatin1String("dst");
}

// The input's start time when FFmpeg gives a positive one, in AV_TIME_BASE units; else 0.
qint64 positiveStartTime(const AVFormatContext *input)
{
    // Negative or unknown start times count as 0, so adding this to a seek target or a wanted
    // position shifts nothing.
    return (input->start_time != AV_NOPTS_VALUE && input->start_time > 0) ? input->start_time : 0;
}

// After a read error: a run of 64 KiB of zeros near the read position means the file is still
// being copied (space reserved, bytes not yet there).
QString readFailure(const QString &path, qint64 position)
{
    QFile file(path);
    // Reads a 4194304-byte window starting 2097152 bytes before the failed position, clamped at 0:
    // a failure at byte 1000000 reads from the file's start. A file that cannot be opened or
    // seeked gets the generic text.
    if (file.open(QIODevice::ReadOnly) && file.seek(std::max<qint64>(position - 2097152, 0))) {
        const QByteArray bytes = file.read(4194304);
        int run = 0;
        for (const char c : bytes) {
            // The counter restarts at every non-zero byte, so only 65536 consecutive zeros count.
            run = c == 0 ? run + 1 : 0;
            if (run >= 65536)
                return QStringLiteral("This file looks unfinished, is it still copying?");
        }
    }
    return QStringLiteral("read error mid-file");
}

// Hands every frame the decoder has ready to take; false stops the caller with the text in failure
// (empty when a consumer stopped).
template <typename Take>
bool receiveFrames(AVCodecContext *decoder, AVFrame *frame, Take &&take)
{
    // Receives until the decoder has nothing ready, whatever the reason; each frame is
    // unreferenced after take so the same AVFrame can be reused.
    while (avcodec_receive_frame(decoder, frame) >= 0) {
        const bool goOn = take(frame);
        av_frame_unref(frame);
        if (!goOn)
            return false;
    }
    return true;
}

QString runDecode(const Job &job, FlacStream &stream)
{
    // Decoding always yields interleaved float. wantRate -1 leaves the rate to each source; a
    // positive rate other than 48000 sets outRate and the quality filter; 0 or 48000 keeps the
    // stream's own settings.
    stream.outFormat = AV_SAMPLE_FMT_FLT;
    if (job.wantRate == -1) {
        stream.nativeRate = true;
    } else if (job.wantRate > 0 && job.wantRate != 48000) {
        stream.outRate = job.wantRate;
        stream.quality = true;
    }
    // An SACD job goes through decodeSacd alone, so its pieces are not decoded.
    const QString text = job.isoTrack >= 0 ? decodeSacd(job, stream) : decodeInputs(job, stream);
    if (stream.stopped)
        return {};
    if (!text.isEmpty())
        return text;
    // finish flushes the samples the resampler holds back; if a consumer refuses them, stopped is
    // set and the result is still empty.
    if (stream.finish())
        return {};
    return stream.stopped ? QString() : QStringLiteral("decode failed");
}

} // namespace

int chooseStream(AVFormatContext *input, const Job &job)
{
    // The best audio stream is the fallback when wantCodec is empty or no stream matches it.
    int index = av_find_best_stream(input, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (job.wantCodec.isEmpty())
        return index;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVCodecParameters *parameters = input->streams[i]->codecpar;
        if (parameters->codec_type != AVMEDIA_TYPE_AUDIO)
            continue;
        const AVCodec *codec = avcodec_find_decoder(parameters->codec_id);
        // The first audio stream wins if its decoder name matches (case ignored) and, when
        // wantChannels is non-zero, its channel count is equal; wantChannels 2 skips a 6-channel
        // stream.
        if (!codec || QString::fromLatin1(codec->name).compare(job.wantCodec, Qt::CaseInsensitive) != 0)
            continue;
        if (job.wantChannels != 0 && parameters->ch_layout.nb_channels != job.wantChannels)
            continue;
        index = int(i);
        break;
    }
    return index;
}

int outputRate(int want, int sourceRate, const QString &codecName)
{
    // (0, 44100, "flac") gives 48000; (96000, any rate, any codec) gives 96000; (-1, 44100,
    // "flac") gives 44100; (-1, 352800, "dsd_msbf") gives 48000; (-1, 0, "flac") gives 48000.
    if (want != -1)
        return want >= 1 ? want : 48000;
    if (isDsdCodec(codecName))
        return 48000;
    return sourceRate >= 1 ? sourceRate : 48000;
}

QString decode(const Job &job, const Samples &callback)
{
    FlacStream stream;
    stream.onSamples = &callback;
    return runDecode(job, stream);
}

QString decodeWithChannels(const Job &job, const ChannelSamples &callback)
{
    FlacStream stream;
    stream.onSamplesWithChannels = &callback;
    return runDecode(job, stream);
}

QString decodeInputs(const Job &job, FlacStream &stream)
{
    QString text = decodeInput(job, stream, false);
    // Each piece is a copy of the job with its own path and times and no pieces, decoded into the
    // same stream so output runs on; the first text or a stop ends the loop.
    for (const SourcePiece &piece : job.pieces) {
        if (!text.isEmpty() || stream.stopped)
            break;
        Job part = job;
        part.path = piece.input;
        part.startMs = piece.startMs;
        part.endMs = piece.endMs;
        part.pieces.clear();
        text = decodeInput(part, stream, true);
    }
    return text;
}

QString decodeInput(const Job &job, FlacStream &stream, bool continuation)
{
    // A raised stop flag ends the stream as a consumer's refusal does: no text, and nothing more is
    // drained or written, so a cut stream never looks complete.
    const auto failure = [&job, &stream](const QString &text) -> QString {
        if (stopRaised(job)) {
            stream.stopped = true;
            return {};
        }
        return text;
    };

    // The deadline is absolute, now plus budgetUs, and the same record serves the reopen after a
    // refused seek, so both openings share one budget.
    Interrupt interrupt{job.stop, job.budgetUs > 0 ? av_gettime() + job.budgetUs : 0, nullptr, 0};
    AVFormatContext *raw = nullptr;
    if (openInput(&raw, job.path, &interrupt, job.origin) < 0)
        return failure(QStringLiteral("could not open the file"));
    ff::Input input(raw);
    if (avformat_find_stream_info(input.get(), nullptr) < 0)
        return failure(QStringLiteral("could not read the stream info"));
    const int index = chooseStream(input.get(), job);
    if (index < 0)
        return failure(QStringLiteral("no audio stream in the file"));

    const AVCodecParameters *parameters = input->streams[index]->codecpar;
    const AVCodec *codec = avcodec_find_decoder(parameters->codec_id);
    // Only the first input reports its stream, settles the output rate and opens the capped
    // output; pieces reuse what it set up.
    if (!continuation) {
        const QString decoderName = codec ? QString::fromLatin1(codec->name) : QString();
        const int channels = parameters->ch_layout.nb_channels;
        if (job.onStream)
            job.onStream(decoderName, channels);
        QString codecName = decoderName;
        // WavPack carrying DSD declares 8-bit planar float samples.
        if (codecName == QLatin1String("wavpack") && parameters->format == AV_SAMPLE_FMT_FLTP
            && parameters->bits_per_raw_sample == 8)
            codecName = QStringLiteral("dsd_wavpack");
        // For wantRate -1 the output follows this source, e.g. 44100 for a 44.1 kHz source, but
        // 48000 for DSD.
        if (stream.nativeRate)
            stream.outRate = outputRate(-1, parameters->sample_rate, codecName);
        const QString capped = stream.openCappedFlac(parameters->sample_rate, codecName);
        if (!capped.isEmpty())
            return capped;
        if (job.onFormat)
            job.onFormat(parameters->sample_rate, codecName, channels);
    }

    if (!codec)
        return failure(QStringLiteral("no decoder for this format"));
    ff::CodecContext decoder(avcodec_alloc_context3(codec));
    if (!decoder)
        return QStringLiteral("out of memory");
    if (avcodec_parameters_to_context(decoder.get(), parameters) < 0)
        return QStringLiteral("could not open the decoder");
    // Frames then carry timestamps in the stream's time base, which take converts with
    // source->time_base.
    decoder->pkt_timebase = input->streams[index]->time_base;
    AVDictionary *options = nullptr;
    // The option is passed only when asked; the dictionary is freed whether or not the decoder
    // used it.
    if (job.askDiscStereo)
        av_dict_set(&options, "downmix", "stereo", 0);
    const int opened = avcodec_open2(decoder.get(), codec, &options);
    av_dict_free(&options);
    if (opened < 0)
        return QStringLiteral("could not open the decoder");

    // In exact mode the opened decoder must pass openExactFlac; its reason comes back prefixed
    // with "not exact: ".
    if (stream.exact) {
        const QString reason = stream.openExactFlac(decoder.get());
        if (!reason.isEmpty())
            return QStringLiteral("not exact: ") + reason;
    }

    bool seekRefused = false;
    if (job.startMs > 0) {
        // Seek target in AV_TIME_BASE units (µs) from the container's zero: startMs 1500 with a
        // start time of 0 gives 1500000.
        const qint64 target = job.startMs * 1000 + positiveStartTime(input.get());
        if (av_seek_frame(input.get(), -1, target, AVSEEK_FLAG_BACKWARD) < 0) {
            // Some inputs cannot seek: decode from the top and drop frames by their time.
            const AVCodecID codecId = parameters->codec_id;
            keepDvdaLpcmAddress(input.get());
            input.reset();
            raw = nullptr;
            // The reopened input must offer the same stream index with the same codec, or its
            // packets could not feed the decoder already opened.
            if (openInput(&raw, job.path, &interrupt, job.origin) < 0)
                return failure(QStringLiteral("this file cannot be seeked"));
            input.reset(raw);
            if (avformat_find_stream_info(input.get(), nullptr) < 0 || index >= int(input->nb_streams)
                || input->streams[index]->codecpar->codec_id != codecId)
                return failure(QStringLiteral("this file cannot be seeked"));
            seekRefused = true;
            qInfo().noquote() << "[transcoder] the file refused a seek to" << job.startMs
                              << "ms; decoding from the top:" << job.path;
        }
        // The decoder is flushed in both cases before the first packet from the new position.
        avcodec_flush_buffers(decoder.get());
    }
    const AVStream *source = input->streams[index];
    const qint64 startTime = positiveStartTime(input.get());

    if (continuation) {
        // A piece clears the previous end and output skip and counts its end from what is already
        // emitted: 10000 to 12500 ms at 48000 Hz after 300000 samples gives endOut 420000. A span
        // of 0 or less gives endOut = emitted, so the piece adds nothing.
        stream.ended = false;
        stream.skipOut = 0;
        const qint64 span = job.endMs - job.startMs;
        stream.endOut = stream.emitted + (span > 0 ? av_rescale(span, stream.outRate, 1000) : 0);
    } else if (job.endMs > job.startMs) {
        stream.setEndMs(job.endMs - job.startMs);
    } else {
        stream.endOut = -1;
    }

    ff::Packet packet = ff::makePacket();
    ff::Frame frame = ff::makeFrame();
    if (!packet || !frame)
        return QStringLiteral("out of memory");

    // A DSF file's sample count may stop short of its data: what follows is padding, which the native
    // reader never sends. Decoded DSD holds one sample per byte of each channel, so the count cuts the
    // frames by their place and every path plays the same length.
    qint64 inputEnd = -1;
    if (input->iformat && std::strcmp(input->iformat->name, "dsf") == 0) {
        if (const quint64 bytes = dsd::dsfSampleBytes(job.path); bytes > 0)
            inputEnd = qint64(bytes);
    }
    // Position, in samples, of the frame after the last one seen; it stands in for a frame without
    // a timestamp.
    qint64 nextAt = 0;

    bool kept = false;
    QString text;
    // The first frame places the stretch: how many input samples to drop before resampling (so
    // that input and output samples coincide when the quality filter resamples) and how many
    // output samples to drop after it.
    const auto take = [&](AVFrame *decoded) -> bool {
        // Cuts at inputEnd by sample position: with inputEnd 1000000, a 4096-sample frame at
        // 999000 shrinks to 1000 samples, nextAt reaches inputEnd and take then returns false.
        if (inputEnd >= 0) {
            const qint64 time = decoded->pts != AV_NOPTS_VALUE ? decoded->pts : decoded->best_effort_timestamp;
            const qint64 at = time != AV_NOPTS_VALUE && decoded->sample_rate > 0
                                  ? av_rescale_q(time, source->time_base, AVRational{1, decoded->sample_rate})
                                  : nextAt;
            if (at >= inputEnd)
                return false;
            if (at + decoded->nb_samples > inputEnd)
                decoded->nb_samples = int(inputEnd - at);
            nextAt = at + decoded->nb_samples;
        }
        if (!kept) {
            const int rate = decoded->sample_rate;
            const qint64 time = decoded->pts != AV_NOPTS_VALUE ? decoded->pts : decoded->best_effort_timestamp;
            // After a refused seek, early frames are dropped: at 44100 Hz with startMs 2000 the
            // target is 88200, so a 4096-sample frame at 80000 (80000 + 8192 <= 88200) is dropped
            // and one at 84200 is kept.
            if (seekRefused) {
                // A frame with no time or rate cannot be placed, so the job fails rather than
                // start at the wrong point.
                if (time == AV_NOPTS_VALUE || rate < 1) {
                    text = failure(QStringLiteral("this file cannot be seeked"));
                    return false;
                }
                const qint64 at = av_rescale_q(time, source->time_base, AVRational{1, rate});
                const qint64 target = av_rescale(job.startMs, rate, 1000) + av_rescale(startTime, rate, AV_TIME_BASE);
                if (at + 2 * qint64(decoded->nb_samples) <= target)
                    return true;
            }
            kept = true;
            // Output index of the stretch start, counted from the container's zero: startMs 2000
            // at 48000 Hz gives 96000.
            const qint64 wanted = av_rescale(job.startMs, stream.outRate, 1000)
                                  + av_rescale(startTime, stream.outRate, AV_TIME_BASE);
            if (time != AV_NOPTS_VALUE && rate > 0) {
                const qint64 atRate = av_rescale_q_rnd(time, source->time_base, AVRational{1, rate},
                                                       AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
                qint64 first = atRate;
                // Alignment applies only when the stream ticks once per sample. With the quality
                // filter, skipIn moves the first input sample to a multiple of rate/gcd(rate,
                // outRate): 44100 to 48000 gives period 147, so a frame at 88000 drops 53 and
                // starts at 88053 = 599 × 147.
                if (source->time_base.num == 1 && source->time_base.den == rate) {
                    stream.skipIn = 0;
                    if (stream.quality && first > 0) {
                        const qint64 period = rate / av_gcd(rate, stream.outRate);
                        if (period >= 2) {
                            stream.skipIn = (period - first % period) % period;
                            first += stream.skipIn;
                        }
                    }
                }
                // seconds is the time of the first sample the resampler gets, and a is its output
                // index; the gap to wanted is cut after resampling: 88053/44100 s gives a = 95840,
                // so skipOut = 160.
                const double seconds = double(first - atRate) / rate + double(time) * av_q2d(source->time_base);
                const qint64 a = std::llround(stream.outRate * seconds);
                if (wanted > a)
                    stream.skipOut = wanted - a;
            }
        }
        if (!stream.push(decoded)) {
            text = stream.stopped ? QString() : QStringLiteral("encode failed");
            return false;
        }
        return !stream.ended && (inputEnd < 0 || nextAt < inputEnd);
    };

    bool done = stream.ended;
    while (!done && !stream.stopped) {
        // FFmpeg only asks the interrupt when it reads from the file; packets may already be buffered.
        if (stopRaised(job)) {
            stream.stopped = true;
            return {};
        }
        const int read = av_read_frame(input.get(), packet.get());
        if (read == AVERROR_EOF)
            break;
        if (read < 0) {
            if (stopRaised(job)) {
                stream.stopped = true;
                return {};
            }
            // Any other read error is explained by readFailure at the byte position reached, or at
            // 0 without an I/O context.
            return readFailure(job.path, input->pb ? avio_tell(input->pb) : 0);
        }
        if (packet->stream_index != index) {
            av_packet_unref(packet.get());
            continue;
        }
        const int sent = avcodec_send_packet(decoder.get(), packet.get());
        av_packet_unref(packet.get());
        if (sent < 0)
            continue;
        if (!receiveFrames(decoder.get(), frame.get(), take)) {
            // take ended: with text or a stop that is returned; otherwise the stretch is complete
            // and the drain below is skipped.
            if (!text.isEmpty() || stream.stopped)
                return text;
            done = true;
        }
    }
    if (!stream.stopped && !done && !stream.ended) {
        // At end of file a null packet drains the decoder's last frames through the same take.
        avcodec_send_packet(decoder.get(), nullptr);
        if (!receiveFrames(decoder.get(), frame.get(), take) && (!text.isEmpty() || stream.stopped))
            return text;
    }
    return {};
}

QString decodeSacd(const Job &job, FlacStream &stream)
{
    // Exact FLAC cannot carry DSD, so exact SACD jobs are refused before anything opens.
    if (stream.exact)
        return QStringLiteral("not exact: DSD");
    const QByteArray utf8 = job.path.toUtf8();
    // The ISO is opened twice: openIso reads its structure by path, and the track reader reads
    // through this FILE, which closes on every return.
    const std::unique_ptr<std::FILE, FileCloser> file(openFileUtf8(utf8.constData(), "rb"));
    if (!file)
        return QStringLiteral("could not open the SACD ISO");
    sacd::Iso iso;
    if (!sacd::openIso(iso, utf8.toStdString()))
        return QStringLiteral("not a valid SACD ISO");
    // isoArea 1 picks the second area; any other value picks the first.
    const sacd::Area &area = iso.areas[job.isoArea == 1 ? 1 : 0];
    if (!area.present || job.isoTrack < 0 || job.isoTrack >= int(area.tracks.size()))
        return QStringLiteral("this SACD area/track is unavailable");

    const int channels = area.channels > 0 ? int(area.channels) : 2;
    // Decoded DSD holds one sample per byte, so the rate is the bit rate over 8: 2822400 gives
    // 352800, which outputRate maps to 48000 for -1.
    const int byteRate = int(area.sampleRate / 8);
    const QString codecName = QStringLiteral("dsd_msbf");
    if (stream.nativeRate)
        stream.outRate = outputRate(-1, byteRate, codecName);
    const QString capped = stream.openCappedFlac(byteRate, codecName);
    if (!capped.isEmpty())
        return capped;
    if (job.onFormat)
        job.onFormat(byteRate, codecName, channels);

    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_DSD_MSBF);
    if (!codec)
        return QStringLiteral("no DSD decoder available");
    ff::CodecContext decoder(avcodec_alloc_context3(codec));
    if (!decoder)
        return QStringLiteral("could not open the DSD decoder");
    av_channel_layout_default(&decoder->ch_layout, channels);
    decoder->sample_rate = byteRate;
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0)
        return QStringLiteral("could not open the DSD decoder");

    sacd::TrackReader reader;
    if (!sacd::openTrack(reader, file.get(), area, job.isoTrack))
        return QStringLiteral("could not read the SACD track");
    const auto closeReader = qScopeGuard([&reader] { sacd::closeTrack(reader); });
    if (job.startMs >= 1) {
        // Byte offset over all channels: startMs 1500 in stereo at 352800 bytes a second gives 2 ×
        // 529200 = 1058400.
        const qint64 offset = qint64(channels) * (qint64(byteRate) * job.startMs / 1000);
        if (!sacd::seekTrack(reader, offset))
            return QStringLiteral("could not read the SACD track");
    }
    // The end is counted from the start of the stretch; an endMs at or below startMs runs to the
    // track's end.
    if (job.startMs < job.endMs)
        stream.setEndMs(job.endMs - job.startMs);

    ff::Packet packet = ff::makePacket();
    ff::Frame frame = ff::makeFrame();
    if (!packet || !frame)
        return QStringLiteral("out of memory");
    QString text;
    const auto take = [&](AVFrame *decoded) -> bool {
        if (!stream.push(decoded)) {
            text = stream.stopped ? QString() : QStringLiteral("encode failed");
            return false;
        }
        return !stream.ended;
    };

    std::vector<unsigned char> buffer(size_t(channels) * 32768);
    bool done = false;
    while (!done && !stream.stopped && !stream.ended) {
        // The SACD reader does not pass through FFmpeg's interrupt, so the stop flag is read here.
        if (stopRaised(job)) {
            stream.stopped = true;
            return {};
        }
        const int n = sacd::readTrack(reader, buffer.data(), int(buffer.size()));
        // A read of nothing, or an error, ends the track like end of file; the decoder is drained
        // below.
        if (n < 1)
            break;
        if (av_new_packet(packet.get(), n) < 0)
            return QStringLiteral("out of memory");
        std::copy_n(buffer.data(), n, packet->data);
        const int sent = avcodec_send_packet(decoder.get(), packet.get());
        av_packet_unref(packet.get());
        if (sent < 0)
            continue;
        if (!receiveFrames(decoder.get(), frame.get(), take)) {
            if (!text.isEmpty() || stream.stopped)
                return text;
            done = true;
        }
    }
    if (!stream.stopped && !done && !stream.ended) {
        avcodec_send_packet(decoder.get(), nullptr);
        if (!receiveFrames(decoder.get(), frame.get(), take) && (!text.isEmpty() || stream.stopped))
            return text;
    }
    return {};
}

// ---- the pipeline ----

FlacStream::FlacStream() = default;

FlacStream::~FlacStream()
{
    // The muxer writes through output, so output goes first; the rest has no order.
    output.reset();
    muxer.reset();
    queue.reset();
    resamplerContext.reset();
    encoder.reset();
    packet.reset();
    frame.reset();
}

void FlacStream::setEndMs(qint64 lengthMs)
{
    // Output samples of a stretch: 3000 ms at 48000 Hz gives 144000; a length below 1 gives -1, no
    // end. outRate must be settled before the call.
    endOut = lengthMs < 1 ? -1 : av_rescale(lengthMs, outRate, 1000);
}

bool FlacStream::buildResampler(const AVFrame *input)
{
    AVChannelLayout inLayout{};
    if (input->ch_layout.nb_channels > 0)
        av_channel_layout_copy(&inLayout, &input->ch_layout);
    else
        av_channel_layout_default(&inLayout, 2);
    // With channel ids, an unspecified order becomes the default layout of the same count, so each
    // channel gets a real id.
    if (onSamplesWithChannels && inLayout.order == AV_CHANNEL_ORDER_UNSPEC) {
        const int count = inLayout.nb_channels;
        av_channel_layout_uninit(&inLayout);
        av_channel_layout_default(&inLayout, count);
    }
    AVChannelLayout outLayout{};
    if (onSamplesWithChannels) {
        av_channel_layout_copy(&outLayout, &inLayout);
    } else {
        const AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        av_channel_layout_copy(&outLayout, &stereo);
    }
    outChannels = outLayout.nb_channels;
    channelIds.clear();
    for (int i = 0; i < outChannels; ++i)
        channelIds.append(int(av_channel_layout_channel_from_index(&outLayout, unsigned(i))));

    SwrContext *raw = nullptr;
    const int made = swr_alloc_set_opts2(&raw, &outLayout, AVSampleFormat(outFormat), outRate, &inLayout,
                                         AVSampleFormat(input->format), input->sample_rate, 0, nullptr);
    ff::Resampler context(raw);
    // The quality options are set on the context before swr_init reads them, and are kept as
    // resampler.configure.
    if (quality) {
        resampler.configure = resamplerQuality;
        if (context)
            resamplerQuality(context.get());
    }
    // The shapes the context was made for are recorded in resampler, whether or not it
    // initialises.
    av_channel_layout_uninit(&resampler.outLayout);
    av_channel_layout_copy(&resampler.outLayout, &outLayout);
    resampler.outFormat = outFormat;
    resampler.outRate = outRate;
    resampler.inChannels = input->ch_layout.nb_channels;
    resampler.inFormat = input->format;
    resampler.inRate = input->sample_rate;
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    if (made < 0 || !context || swr_init(context.get()) < 0)
        return false;
    resamplerContext = std::move(context);
    inRate = input->sample_rate;
    return true;
}

bool FlacStream::deliver(const uint8_t *samples, int count)
{
    bool goOn = true;
    // The callbacks see interleaved float in the output layout. With neither callback, samples go
    // to the encoder's queue, and a short write fails without setting stopped.
    if (onSamplesWithChannels) {
        goOn = (*onSamplesWithChannels)(reinterpret_cast<const float *>(samples), count, channelIds);
    } else if (onSamples) {
        goOn = (*onSamples)(reinterpret_cast<const float *>(samples), count);
    } else {
        void *planes[1] = {const_cast<uint8_t *>(samples)};
        if (!queue || av_audio_fifo_write(queue.get(), planes, count) < count)
            return false;
    }
    // emitted counts the samples handed over even when the callback refuses more, so a piece's
    // endOut stays relative to what the consumer got.
    emitted += count;
    if (!goOn) {
        // A refusal sets stopped, which callers treat as a quiet end with no text.
        stopped = true;
        return false;
    }
    return true;
}

bool FlacStream::push(const AVFrame *input)
{
    // Exact mode hands the frame to pushExact and never reaches the resampler here.
    if (exact)
        return pushExact(input);
    if (!resamplerContext) {
        if (!input)
            return true;
        if (!buildResampler(input))
            return false;
    } else if (input) {
        // A frame of a new shape that no context can be made for is skipped.
        if (!resampler.open(resamplerContext, input))
            return true;
        inRate = resampler.inRate;
    }

    std::vector<const uint8_t *> planes;
    int n = 0;
    if (input) {
        const auto format = AVSampleFormat(input->format);
        const bool planar = av_sample_fmt_is_planar(format);
        const int channels = input->ch_layout.nb_channels > 0 ? input->ch_layout.nb_channels : 2;
        const int bytes = av_get_bytes_per_sample(format);
        n = input->nb_samples;
        // skipIn is taken from the front of this frame and carried into the next frame if this one
        // is shorter. Planar data moves each plane by dropped samples; interleaved data moves its
        // one plane by dropped × channels.
        const int dropped = int(std::min<qint64>(n, skipIn));
        const int planeCount = planar ? channels : 1;
        planes.reserve(size_t(planeCount));
        for (int p = 0; p < planeCount; ++p)
            planes.push_back(input->extended_data[p] + qint64(dropped) * bytes * (planar ? 1 : channels));
        skipIn -= dropped;
        n -= dropped;
        if (n < 1)
            return true;
    }

    // Room for the held samples plus this frame at the output rate, rounded up, plus 64: a delay
    // of 10 and 4096 samples from 44100 to 48000 give 4470 + 64 = 4534. A null input flushes only
    // the held samples.
    const qint64 capacity =
        av_rescale_rnd(swr_get_delay(resamplerContext.get(), inRate) + n, outRate, inRate, AV_ROUND_UP) + 64;
    uint8_t *buffer = nullptr;
    if (capacity > INT_MAX
        || av_samples_alloc(&buffer, nullptr, outChannels, int(capacity), AVSampleFormat(outFormat), 0) < 0)
        return false;
    const std::unique_ptr<uint8_t, AvFree> owned(buffer);
    const int converted = swr_convert(resamplerContext.get(), &buffer, int(capacity),
                                      input ? planes.data() : nullptr, input ? n : 0);
    if (converted < 0)
        return false;

    const int frameBytes = outChannels * av_get_bytes_per_sample(AVSampleFormat(outFormat));
    int count = converted;
    int offset = 0;
    // skipOut, then endOut, trim the converted block: skipOut 160 of 4470 leaves 4310; with endOut
    // 144000 and 143000 emitted, only 1000 go out and the stretch ends.
    if (skipOut > 0 && count > 0) {
        offset = int(std::min<qint64>(count, skipOut));
        count -= offset;
        skipOut -= offset;
    }
    if (count > 0 && endOut >= 0 && emitted + count > endOut) {
        count = int(std::max<qint64>(endOut - emitted, 0));
        ended = true;
    }
    if (count > 0 && !deliver(buffer + qint64(offset) * frameBytes, count))
        return false;
    // Decoding is done once samples are delivered; encoding moves the queued samples on to the
    // encoder.
    if (onSamples || onSamplesWithChannels)
        return true;
    return encodeQueued(false);
}

bool FlacStream::finish()
{
    // Samples the resampler still holds are flushed, unless the stretch already ended.
    if (resamplerContext && !ended && !push(nullptr))
        return false;
    if (onSamples || onSamplesWithChannels)
        return !stopped;
    // For encoding, the remaining steps are the last queued samples, a null frame to drain the
    // encoder, its packets, the trailer, then the output flush.
    if (!encoder || !encodeQueued(true))
        return false;
    avcodec_send_frame(encoder.get(), nullptr);
    if (!writePackets())
        return false;
    if (av_write_trailer(muxer.get()) < 0)
        return false;
    avio_flush(output.get());
    return !stopped;
}

void resamplerQuality(SwrContext *context)
{
    // The options apply in order, and the first one refused skips the rest; the context keeps
    // those already set.
    const bool accepted = av_opt_set_int(context, "filter_size", 64, 0) >= 0
                          && av_opt_set_int(context, "phase_shift", 12, 0) >= 0
                          && av_opt_set_double(context, "cutoff", 0.98, 0) >= 0
                          && av_opt_set_int(context, "exact_rational", 1, 0) >= 0
                          && av_opt_set_sample_fmt(context, "internal_sample_fmt", AV_SAMPLE_FMT_FLTP, 0) >= 0;
    if (!accepted)
        qWarning().noquote() << QStringLiteral("[transcoder] resampler quality options not accepted — default filter");
}

} // namespace quenlet::Transcoder
