// Transcoder encoding: FLAC (in FFmpeg's "flac" container) or Opus in Ogg written to the caller's
// sink while the job decodes, the exact FLAC that carries the source's own samples, and the ending.

#include "sources/transcoder/transcoder.h"

#include "sources/transcoder/transcoder_internal.h"

#include <QDebug>

#include <algorithm>

namespace quenlet::Transcoder {

namespace {

// Turns a job into an encoded stream for a sink. transcode chooses one of four modes: raw DSD,
// exact FLAC, a fixed 48000 Hz FLAC or Opus, or a FLAC capped at job.maxRate. It then runs the
// SACD or file decode, which feeds a FlacStream. Samples go through the audio FIFO, where
// encodeQueued cuts them into encoder-sized frames, writePackets moves packets into the muxer, and
// the muxer's custom output calls writeToSink. The stopped flag links the sink path and the
// caller: once a sink refuses bytes, every later write fails and transcode reports no error.
constexpr int kOutputBuffer = 32768;

// The write function of the output: every byte the muxer writes goes to the sink at once.
int writeToSink(void *opaque, uint8_t *data, int size)
{
    // opaque is the FlacStream that openEncoder passed to avio_alloc_context.
    auto *stream = static_cast<FlacStream *>(opaque);
    // Once stopped is set, every later write fails at once, so the sink is never called again
    // after a refusal.
    if (stream->stopped)
        return AVERROR_EOF;
    // A false from the sink latches stopped, and AVERROR_EOF makes the muxer call fail, which the
    // encode steps then report as false.
    if (!(*stream->sink)(reinterpret_cast<const char *>(data), size)) {
        stream->stopped = true;
        return AVERROR_EOF;
    }
    // Returning the full size tells the muxer the whole block was taken.
    return size;
}

} // namespace

QString transcode(const Job &job, const Sink &sink)
{
    // Raw DSD skips FFmpeg encoding entirely; the DSD bits go out behind a DSDIFF header.
    if (job.rawDsd)
        return sendRawDsd(job, sink);
    FlacStream stream;
    stream.sink = &sink;
    const bool opus = job.outCodec == QLatin1String("opus");
    // Exact mode opens nothing yet, because openExactFlac needs the decoder's rate, format and
    // bits before it can open the encoder.
    if (job.exact) {
        stream.exact = true;
    } else if (job.maxRate < 1 || opus) {
        const QString opened = stream.openEncoder(opus ? QStringLiteral("opus") : QStringLiteral("flac"), 48000,
                                                  opus ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_S32, 24);
        if (!opened.isEmpty())
            return opened;
        // A sink that refused the header wants nothing more.
        if (stream.stopped)
            return {};
    } else {
        // With a cap the encoder waits for openCappedFlac, which needs the source rate.
        stream.maxRate = job.maxRate;
    }

    // A nonnegative isoTrack means an SACD track; anything else is decoded through FFmpeg inputs.
    const QString text = job.isoTrack >= 0 ? decodeSacd(job, stream) : decodeInputs(job, stream);
    // A stopped stream returns empty even when decoding returned text, since a refusal is not a
    // failure.
    if (stream.stopped)
        return {};
    if (!text.isEmpty())
        return text;
    // finish drains the queue, the encoder and the trailer; a false that comes from a stop is
    // still not an error.
    if (stream.finish())
        return {};
    return stream.stopped ? QString() : QStringLiteral("encode failed");
}

// Opens the encoder, the in-memory muxer and the sample queue for stereo output at rate; an empty
// result means ready.
QString FlacStream::openEncoder(const QString &codecName, int rate, int sampleFormat, int bits)
{
    const bool opus = codecName == QLatin1String("opus");
    const AVCodec *codec = nullptr;
    if (opus) {
        // libopus is looked up by name first, and the generic Opus encoder is the fallback.
        codec = avcodec_find_encoder_by_name("libopus");
        if (!codec)
            codec = avcodec_find_encoder(AV_CODEC_ID_OPUS);
        if (!codec)
            return QStringLiteral("this build's FFmpeg has no Opus encoder");
    } else {
        codec = avcodec_find_encoder(AV_CODEC_ID_FLAC);
        if (!codec)
            return QStringLiteral("this build's FFmpeg has no FLAC encoder");
    }

    encoder.reset(avcodec_alloc_context3(codec));
    if (!encoder)
        return QStringLiteral("out of memory");
    // outFormat is kept so that queued frames use the same sample layout the encoder was opened
    // with.
    outFormat = sampleFormat;
    encoder->sample_fmt = AVSampleFormat(sampleFormat);
    encoder->sample_rate = rate;
    // Timestamps count samples: at 44100 Hz, a pts of 44100 is one second.
    encoder->time_base = AVRational{1, rate};
    av_channel_layout_default(&encoder->ch_layout, 2);
    if (opus) {
        // Opus gets a fixed bit rate, while FLAC gets the stated bit depth and a low compression
        // level.
        encoder->bit_rate = 160000;
    } else {
        encoder->bits_per_raw_sample = bits;
        encoder->compression_level = 2;
    }
    if (avcodec_open2(encoder.get(), codec, nullptr) < 0)
        return QStringLiteral("could not open the %1 encoder").arg(codecName);

    AVFormatContext *rawMuxer = nullptr;
    // The container is Ogg for Opus and FFmpeg's raw flac muxer for FLAC.
    if (avformat_alloc_output_context2(&rawMuxer, nullptr, opus ? "ogg" : "flac", nullptr) < 0 || !rawMuxer)
        return QStringLiteral("could not create the output container");
    muxer.reset(rawMuxer);

    auto *buffer = static_cast<unsigned char *>(av_malloc(kOutputBuffer));
    // The context is write-only (third argument 1), with writeToSink as its only callback and this
    // stream as opaque; no read or seek callback is given.
    AVIOContext *io = buffer ? avio_alloc_context(buffer, kOutputBuffer, 1, this, nullptr, writeToSink, nullptr) : nullptr;
    if (!io) {
        // The buffer is freed here only when the context could not be made around it.
        av_free(buffer);
        return QStringLiteral("out of memory");
    }
    output.reset(io);
    muxer->pb = io;
    // The custom-I/O flag marks pb as the caller's, so the muxer does not close it; output holds
    // it.
    muxer->flags |= AVFMT_FLAG_CUSTOM_IO;

    outStream = avformat_new_stream(muxer.get(), nullptr);
    if (!outStream || avcodec_parameters_from_context(outStream->codecpar, encoder.get()) < 0)
        return QStringLiteral("could not describe the output stream");
    // The muxer may change this time base when it writes the header, which is why writePackets
    // rescales every packet.
    outStream->time_base = AVRational{1, rate};

    if (avformat_write_header(muxer.get(), nullptr) < 0) {
        // A sink that refused the header is no failure; the caller sees stopped.
        if (stopped)
            return {};
        return QStringLiteral("could not write the FLAC header");
    }
    // The device can start as soon as it has the header.
    avio_flush(output.get());

    packet = ff::makePacket();
    frame = ff::makeFrame();
    // The FIFO holds interleaved stereo in outFormat and starts with room for one second (rate
    // samples); av_audio_fifo_write grows it when needed.
    queue.reset(av_audio_fifo_alloc(AVSampleFormat(sampleFormat), 2, rate));
    if (!packet || !frame || !queue)
        return QStringLiteral("out of memory");
    return {};
}

QString FlacStream::openCappedFlac(int sourceRate, const QString &codecName)
{
    // With no cap, or with an encoder already open from an earlier piece, there is nothing to do.
    if (maxRate < 1 || encoder)
        return {};
    // The output never exceeds the cap. For example, if outputRate gives 192000 and maxRate is
    // 96000, the encoder opens at 96000, and quality is set because that rate is not 48000.
    const int rate = std::min(maxRate, outputRate(-1, sourceRate, codecName));
    if (rate > 0 && rate != 48000)
        quality = true;
    outRate = rate;
    return openEncoder(QStringLiteral("flac"), rate, AV_SAMPLE_FMT_S32, 24);
}

QString FlacStream::openExactFlac(const AVCodecContext *decoder)
{
    // exactCheck must pass before anything is opened.
    const QString reason = exactCheck(decoder);
    if (!reason.isEmpty())
        return reason;
    const int packed = av_get_packed_sample_fmt(decoder->sample_fmt);
    // A later piece of the same song reuses the open encoder only if its rate, packed format and
    // bit depth equal the first piece's.
    if (encoder) {
        if (decoder->sample_rate != outRate || packed != outFormat
            || Transcoder::exactBits(decoder) != exactBits)
            return QStringLiteral("the pieces of this song differ");
        return {};
    }
    outRate = decoder->sample_rate;
    // Exact output is never resampled, so the quality and native-rate flags are cleared.
    quality = false;
    nativeRate = false;
    exactBits = Transcoder::exactBits(decoder);
    return openEncoder(QStringLiteral("flac"), decoder->sample_rate, packed, exactBits);
}

// Queues one decoded frame unchanged, after trimming the lead-in (skipOut) and any tail past
// endOut; false ends the job.
bool FlacStream::pushExact(const AVFrame *input)
{
    // A null frame or a missing encoder is treated as nothing to do, not as a failure.
    if (!input || !encoder)
        return true;
    // A frame whose shape differs from the encoder's would corrupt the FLAC, so it ends the job.
    if (av_get_packed_sample_fmt(AVSampleFormat(input->format)) != outFormat || input->sample_rate != outRate
        || input->ch_layout.nb_channels != 2) {
        qWarning().noquote() << QStringLiteral(
            "[transcoder] exact: the stream changed shape mid-way (format/rate/channels) - stopped");
        return false;
    }
    if (!fitsIn24Bits(input)) {
        qWarning().noquote() << QStringLiteral(
            "[transcoder] exact: samples use the low byte that a 24-bit FLAC drops - stopped");
        return false;
    }

    int n = input->nb_samples;
    int first = 0;
    // Trace: skipOut 1000 and a 4096-sample frame give first 1000, skipOut 0 and n 3096.
    if (skipOut >= 1) {
        first = int(std::min<qint64>(n, skipOut));
        skipOut -= first;
        n -= first;
    }
    if (n < 1)
        return true;
    // Continuing the trace: endOut 5000 with emitted 4000 cuts n to 1000 and marks ended, so later
    // frames add nothing.
    if (endOut >= 0 && emitted + n > endOut) {
        n = int(std::max<qint64>(endOut - emitted, 0));
        ended = true;
    }
    if (n < 1)
        return true;

    const int bytes = av_get_bytes_per_sample(AVSampleFormat(outFormat));
    const uint8_t *from = nullptr;
    QByteArray interleaved;
    // Planar input is interleaved sample by sample, left then right, starting at first. Packed
    // input is used in place, starting first frames in.
    if (av_sample_fmt_is_planar(AVSampleFormat(input->format))) {
        interleaved.resize(qsizetype(n) * 2 * bytes);
        char *to = interleaved.data();
        for (int i = 0; i < n; ++i) {
            for (int c = 0; c < 2; ++c) {
                std::copy_n(input->extended_data[c] + qint64(first + i) * bytes, bytes, to);
                to += bytes;
            }
        }
        from = reinterpret_cast<const uint8_t *>(interleaved.constData());
    } else {
        from = input->data[0] + qint64(first) * 2 * bytes;
    }
    void *planes[1] = {const_cast<uint8_t *>(from)};
    // A short write means the FIFO could not grow.
    if (av_audio_fifo_write(queue.get(), planes, n) < n)
        return false;
    emitted += n;
    // Only whole encoder frames are sent here; the remainder waits for more samples or for the
    // flush.
    return encodeQueued(false);
}

bool FlacStream::writePackets()
{
    while (true) {
        // Drains every packet the encoder has ready; EAGAIN and EOF both mean none is left and
        // count as success.
        const int received = avcodec_receive_packet(encoder.get(), packet.get());
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
            return true;
        if (received < 0)
            return false;
        packet->stream_index = 0;
        // Packet timestamps are in 1/outRate units and are rescaled to the stream's time base.
        av_packet_rescale_ts(packet.get(), AVRational{1, outRate}, outStream->time_base);
        const int written = av_interleaved_write_frame(muxer.get(), packet.get());
        av_packet_unref(packet.get());
        if (written < 0)
            return false;
    }
}

bool FlacStream::encodeQueued(bool flush)
{
    if (!encoder || !queue)
        return false;
    // Encoders that accept any frame size report 0, and 4096 samples is used for them.
    const int frameSize = encoder->frame_size > 0 ? encoder->frame_size : 4096;
    while (av_audio_fifo_size(queue.get()) > 0) {
        const int queued = av_audio_fifo_size(queue.get());
        // Without flush, only full frames leave the queue: 10000 queued samples with frameSize
        // 4608 send two frames and keep 784. With flush, those 784 go out as a short last frame.
        if (!flush && queued < frameSize)
            break;
        const int count = std::min(frameSize, queued);
        frame->nb_samples = count;
        frame->format = outFormat;
        frame->sample_rate = outRate;
        // The layout is set to default stereo before every buffer allocation, because
        // av_frame_unref cleared it.
        av_channel_layout_uninit(&frame->ch_layout);
        av_channel_layout_default(&frame->ch_layout, 2);
        if (av_frame_get_buffer(frame.get(), 0) < 0)
            return false;
        const int read = av_audio_fifo_read(queue.get(), reinterpret_cast<void **>(frame->data), count);
        // pts counts the samples sent so far, so consecutive frames follow with no gap.
        frame->pts = nextPts;
        nextPts += count;
        // A short FIFO read is treated like a failed send.
        const int sent = read < count ? -1 : avcodec_send_frame(encoder.get(), frame.get());
        av_frame_unref(frame.get());
        if (sent < 0 || !writePackets())
            return false;
    }
    return true;
}

} // namespace quenlet::Transcoder
