#pragma once

// Inside the transcoder: the per-call sample pipeline (FlacStream), the DSD source of raw DSD
// streams, and the few FFmpeg pieces beyond the shared wrapper that only the transcoder needs (the
// audio sample queue and FFmpeg's wall clock). Included by the transcoder's own files only.

#include "sources/dsd/dsdfile.h"
#include "sources/ffmpeg/ffmpeg.h"
#include "sources/resampler.h"
#include "sources/dsd/sacd.h"
#include "sources/transcoder/transcoder.h"

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/time.h>
}

#include <QList>
#include <QString>

#include <cstdio>
#include <memory>

namespace quenlet::Transcoder {

struct AudioFifoFreer
{
    void operator()(AVAudioFifo *fifo) const { av_audio_fifo_free(fifo); }
};
using AudioFifo = std::unique_ptr<AVAudioFifo, AudioFifoFreer>;

// True when the job's stop flag is raised.
inline bool stopRaised(const Job &job)
{
    return job.stop && job.stop->load(std::memory_order_relaxed);
}

// One decode or transcode: decoded frames in, resampled, cut to the wanted stretch with sample
// accuracy, and handed to a callback or queued for an encoder that writes to a sink. Lives on the
// stack of one call; everything it holds is released by its destructor on every path.
struct FlacStream
{
    FlacStream();
    ~FlacStream();
    FlacStream(const FlacStream &) = delete;
    FlacStream &operator=(const FlacStream &) = delete;

    // Encoding only (the muxer, encoder, queue and the write-only output to the sink).
    ff::FormatContext muxer;
    ff::CodecContext encoder;
    ff::Resampler resamplerContext;
    AudioFifo queue;
    ff::Packet packet;
    ff::Frame frame;
    ff::IoContext output;
    AVStream *outStream = nullptr;
    const Sink *sink = nullptr;
    // A consumer (callback or sink) refused more, or the job's stop flag was raised.
    bool stopped = false;
    const Samples *onSamples = nullptr;
    const ChannelSamples *onSamplesWithChannels = nullptr;
    int outChannels = 2;
    QList<int> channelIds;
    int outFormat = AV_SAMPLE_FMT_S32;
    int inRate = 48000;
    Resampler resampler;
    int outRate = 48000;
    int maxRate = 0;
    bool quality = false;
    bool nativeRate = false;
    bool exact = false;
    int exactBits = 0;
    qint64 skipIn = 0;
    qint64 skipOut = 0;
    qint64 endOut = -1;
    qint64 emitted = 0;
    qint64 nextPts = 0;
    bool ended = false;

    // One decoded frame in, or none to drain the resampler; false when a consumer refused or a
    // step failed.
    bool push(const AVFrame *input);
    // endOut = lengthMs at outRate (to nearest); -1 when lengthMs < 1.
    void setEndMs(qint64 lengthMs);
    // Ends the pipeline: drains the resampler; when encoding also the queue, the encoder and the
    // container trailer. True unless a step failed or a consumer stopped.
    bool finish();

    // Encoding.
    QString openEncoder(const QString &codecName, int rate, int sampleFormat, int bits);
    QString openCappedFlac(int sourceRate, const QString &codecName);
    QString openExactFlac(const AVCodecContext *decoder);
    bool pushExact(const AVFrame *input);
    bool encodeQueued(bool flush);

private:
    bool buildResampler(const AVFrame *input);
    bool deliver(const uint8_t *samples, int count);
    bool writePackets();
};

// The audio stream decoding takes: FFmpeg's best, or the first whose decoder is job.wantCodec (case
// ignored) with job.wantChannels channels (when not 0). Negative when there is none.
int chooseStream(AVFormatContext *input, const Job &job);

// The resampler quality options, installed as the configure hook when a rate other than 48000 is
// asked for.
void resamplerQuality(SwrContext *context);

// What one raw DSD operation has open; released by its destructor on every path.
struct DsdSource
{
    DsdSource();
    ~DsdSource();
    DsdSource(const DsdSource &) = delete;
    DsdSource &operator=(const DsdSource &) = delete;

    sacd::Iso image;
    sacd::TrackReader trackReader;
    dsd::FileReader fileReader;
    std::FILE *imageFile = nullptr;
    bool isSacd = false;
    quint32 rate = 0;
    quint64 total = 0;
};

} // namespace quenlet::Transcoder
