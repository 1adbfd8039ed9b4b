#pragma once

// The transcoder: turns a stretch of one library source into float samples (for measuring,
// comparing and the phone's visualiser), a FLAC or Ogg Opus byte stream, the source's own samples
// as an exact FLAC, or its DSD bits as a DFF stream. Everything blocks the calling thread and
// owns no thread; nothing is kept between calls.
//
// Operations return a text: empty on success and also when the caller's callback or sink answered
// false (or the job's stop flag was raised), otherwise a short sentence for the listener.

#include "sources/input.h"
#include "sources/sourcespan.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariantMap>
#include <QtGlobal>

#include <atomic>
#include <functional>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;

namespace dvdaudio {
struct Disc;
}

namespace quenlet::Transcoder {

// One stretch of one source and how to treat it. A plain value: copies duplicate the callbacks.
struct Job
{
    // A file path or a source address ("subfile,", "concat:", "dvdalpcm:"); for an SACD track the
    // image file.
    QString path;
    qint64 startMs = 0;
    // -1, or anything not above startMs: to the end (for a piece: nothing).
    qint64 endMs = -1;
    // SACD: 1 = the multichannel area, anything else the stereo one; isoTrack >= 0 makes an SACD job.
    qint32 isoArea = -1;
    qint32 isoTrack = -1;
    // "opus" selects Ogg Opus, anything else FLAC.
    QString outCodec = QStringLiteral("flac");
    // The decoder name of the stream to prefer (case ignored), and its channel count (0: any).
    QString wantCodec;
    qint32 wantChannels = 0;
    // Stretches that follow this one as one continuous stream.
    QList<SourcePiece> pieces;
    // Open the decoder with "downmix" = "stereo" (an MLP or TrueHD disc's own stereo mix).
    bool askDiscStereo = false;
    // Decoding's output rate: -1 the source's own, a positive value that rate, else 48000 Hz.
    qint32 wantRate = 0;
    // Told once per job when the first input's stream is chosen (never for an SACD job).
    std::function<void(const QString &decoderName, qint32 channels)> onStream;
    // Told once per job before its first frame.
    std::function<void(qint32 sampleRate, const QString &codecName, qint32 channels)> onFormat;
    // The caller's stop flag (not owned; may be null). Raised: inputs give up, streams end quietly.
    const std::atomic<bool> *stop = nullptr;
    // Time budget in µs for each operation on an input; 0 or less: none.
    qint64 budgetUs = 0;
    // Transcode to a FLAC carrying the source's samples unchanged.
    bool exact = false;
    // Transcode sends the DSD bits as a DFF stream.
    bool rawDsd = false;
    // Highest FLAC rate: >= 1 caps FLAC at the lower of this and the source's rate; else 48000 Hz.
    qint32 maxRate = 0;
    // Where path and the pieces' inputs came from. Source addresses ("subfile,", "concat:",
    // "dvdalpcm:") open only for BuiltByProgram: jobForTrack sets it, and a caller that builds a job
    // from a stored tracklist may; a path that came from a peer stays PlainPath.
    InputOrigin origin = InputOrigin::PlainPath;
};

// What jobForTrack answers. status 0: the job is ready; otherwise an HTTP status with a code and a
// message for the listener:
//   404 "no-dvda" / "no-bluray", 416 "bad-range", 422 "unreadable", 499 "cancelled" (empty message).
struct JobResult
{
    Job job;
    qint32 status = 0;
    QString code;
    QString message;
};

// The record behind FFmpeg's interrupt callback; one per opened input, on the caller's stack.
struct Interrupt
{
    const std::atomic<bool> *stop = nullptr;
    qint64 deadlineUs = 0; // on av_gettime's clock; 0: none
    const std::atomic<qint64> *generation = nullptr;
    qint64 expected = 0;
};

// Builds the job for one track of a tracklist (its map, keys of the scan) and opens its input once
// within budgetUs to prove it decodes. path: the track's file, or the disc's folder or image.
// generation/expected: the request stays wanted while *generation == expected. Blocks.
JobResult jobForTrack(const QString &path, const QVariantMap &track, qint64 offsetMs, bool opus, qint64 budgetUs,
                      const std::atomic<qint64> *generation = nullptr, qint64 expected = 0,
                      const std::atomic<bool> *stop = nullptr);

// Opens an FFmpeg demuxing context for a path or address with the interrupt attached (*context null
// on entry). FFmpeg's status: >= 0 opened, negative an error. Close it with quenlet::closeInput.
int openInput(AVFormatContext **context, const QString &path, Interrupt *interrupt,
              InputOrigin origin = InputOrigin::PlainPath);

// Opens the job's input once to prove it can be decoded; empty text or the reason. SACD jobs pass.
QString openSource(const Job &job, const std::atomic<qint64> *generation = nullptr, qint64 expected = 0);

// FFmpeg's interrupt callback (opaque: an Interrupt): 1 abandons the operation, 0 goes on.
int interruptCheck(void *interrupt);

// Index in the disc's titles of the first way whose key equals key exactly; -1 for none.
int dvdTitleIndex(const dvdaudio::Disc &disc, const QString &key);

// ---- decoding ----

// Interleaved float frames; valid only during the call. Answer false to stop.
using Samples = std::function<bool(const float *samples, int frames)>;
// The same with the FFmpeg channel ids (AVChannel) of the interleaved channels, in order.
using ChannelSamples = std::function<bool(const float *samples, int frames, const QList<int> &channelIds)>;

// Decodes the job's stretch, its pieces, or its SACD track to stereo float at
// outputRate(job.wantRate, source rate, codec name).
QString decode(const Job &job, const Samples &callback);
// The same keeping the source's channels and their order.
QString decodeWithChannels(const Job &job, const ChannelSamples &callback);
// The rate decoding delivers: want when not -1 (48000 when below 1); for -1, 48000 for DSD and
// DST codecs, else the source's rate (48000 when unknown).
int outputRate(int want, int sourceRate, const QString &codecName);

// The per-call sample pipeline shared by decoding and encoding (sources/transcoder_internal.h).
struct FlacStream;
// The input loops of decoding and transcoding.
QString decodeInputs(const Job &job, FlacStream &stream);
QString decodeInput(const Job &job, FlacStream &stream, bool continuation);
QString decodeSacd(const Job &job, FlacStream &stream);

// ---- exactness and raw DSD ----

// Empty when the job can be carried bit-exact as FLAC; then *rate and *bits (16 or 24) are set.
QString exactFormat(const Job &job, int *rate, int *bits, const std::atomic<qint64> *generation = nullptr,
                    qint64 expected = 0);
// The declared-format test of an opened decoder; empty when it passes.
QString exactCheck(const AVCodecContext *decoder);
// False when a 32-bit integer frame uses the low byte a 24-bit FLAC drops.
bool fitsIn24Bits(const AVFrame *frame);
// 16 for 16-bit integer samples, 24 for 32-bit integer, else 0.
int exactBits(const AVCodecContext *decoder);

// An SACD job or a path ending in ".dsf" or ".dff" (any case).
bool isDsdJob(const Job &job);
// Empty when a raw DSD stream can be sent; *rate the DSD rate, *bytes the whole stream, header
// included: exactly what sendRawDsd sends when the source delivers all it promised.
QString rawDsdSize(const Job &job, quint32 *rate, quint64 *bytes);

// The 130-byte DSDIFF header of a stereo DSD stream of dataBytes bytes.
QByteArray dffHeader(quint32 rate, quint64 dataBytes);

// What a raw DSD operation opens (sources/transcoder_internal.h).
struct DsdSource;
QString openDsdSource(DsdSource &source, const Job &job, bool sizingOnly);

// ---- encoding ----

// The caller's byte sink: data valid only during the call; answer false to stop.
using Sink = std::function<bool(const char *data, int size)>;

QString sendRawDsd(const Job &job, const Sink &sink);

// Writes the job as FLAC, Ogg Opus, exact FLAC or raw DSD to the sink while it decodes. Empty text
// when the whole stream was written or the sink (or the stop flag) ended it; else the reason.
QString transcode(const Job &job, const Sink &sink);

} // namespace quenlet::Transcoder
