// How fast the DST decoder runs on a six-channel stream of SACD frames, beside FFmpeg's own DST
// decoder on the same frames. FFmpeg's decoder also turns the DSD into float PCM, so the fair
// figure is ours followed by FFmpeg's dsd_msbf conversion of the same DSD. Everything runs on one
// thread; the figures are real-time factors per core (seconds of audio per second of work).
// Two streams: the test encoder's mixed settings (two of six channels with a 128-tap filter), and
// frames fitted as a disc's encoder does, with a 128-tap filter on every channel.
//
//   bench_dst [seconds]    (at least 30)

#include "sources/dsd/dst.h"
#include "sources/ffmpeg/ffmpeg.h"
#include "tests/sources/dsd/dstencoder.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int kChannels = 6;
constexpr int kFrameBytes = 4704;
constexpr int kFramesPerSecond = 75;
constexpr int kSampleRate = 2822400 / 8;

using Frames = std::vector<std::vector<unsigned char>>;

quenlet::ff::CodecContext openFFmpegDecoder(AVCodecID id)
{
    AVCodecParameters *parameters = avcodec_parameters_alloc();
    if (!parameters)
        return {};
    parameters->codec_type = AVMEDIA_TYPE_AUDIO;
    parameters->codec_id = id;
    parameters->sample_rate = kSampleRate;
    av_channel_layout_default(&parameters->ch_layout, kChannels);
    quenlet::ff::CodecContext context = quenlet::ff::openDecoder(parameters);
    avcodec_parameters_free(&parameters);
    return context;
}

// Sends one packet and takes every frame out; false on an error.
bool feed(AVCodecContext *context, AVPacket *packet, AVFrame *frame, const unsigned char *data, int size)
{
    if (av_new_packet(packet, size) < 0)
        return false;
    std::memcpy(packet->data, data, size_t(size));
    const int sent = avcodec_send_packet(context, packet);
    av_packet_unref(packet);
    if (sent < 0)
        return false;
    for (;;) {
        const int got = avcodec_receive_frame(context, frame);
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
            return true;
        if (got < 0)
            return false;
        av_frame_unref(frame);
    }
}

double realTime(double audioSeconds, qint64 nanoseconds)
{
    return nanoseconds > 0 ? audioSeconds / (double(nanoseconds) / 1e9) : 0;
}

struct Figures
{
    qint64 oursNs = 0;
    qint64 ffmpegNs = 0;
    qint64 likeNs = 0;
};

// Times one stream three ways; false (with a message) when a decoder fails or ours does not give
// the encoder's input back.
bool measure(const Frames &coded, const std::vector<unsigned char> &dsd, int total, Figures &figures)
{
    const size_t frameSize = size_t(kChannels) * kFrameBytes;
    const int distinct = int(coded.size());

    // Ours, checked once against the encoder's input.
    quenlet::dst::Decoder decoder(kChannels);
    std::vector<unsigned char> out(frameSize);
    for (int f = 0; f < distinct; ++f) {
        if (!decoder.decodeFrame(coded[size_t(f)].data(), qint64(coded[size_t(f)].size()), out.data(), kFrameBytes)
            || std::memcmp(out.data(), dsd.data() + f * frameSize, frameSize) != 0) {
            std::fprintf(stderr, "frame %d does not decode to its DSD\n", f);
            return false;
        }
    }
    QElapsedTimer timer;
    timer.start();
    for (int f = 0; f < total; ++f) {
        const auto &frame = coded[size_t(f % distinct)];
        decoder.decodeFrame(frame.data(), qint64(frame.size()), out.data(), kFrameBytes);
    }
    figures.oursNs = timer.nsecsElapsed();

    quenlet::ff::Packet packet = quenlet::ff::makePacket();
    quenlet::ff::Frame frame = quenlet::ff::makeFrame();
    quenlet::ff::CodecContext dst = openFFmpegDecoder(AV_CODEC_ID_DST);
    quenlet::ff::CodecContext dsdToPcm = openFFmpegDecoder(AV_CODEC_ID_DSD_MSBF);
    if (!packet || !frame || !dst || !dsdToPcm) {
        std::fprintf(stderr, "FFmpeg's dst or dsd_msbf decoder is not available\n");
        return false;
    }

    // FFmpeg's DST decoder (DST to float PCM).
    timer.restart();
    for (int f = 0; f < total; ++f) {
        const auto &bytes = coded[size_t(f % distinct)];
        if (!feed(dst.get(), packet.get(), frame.get(), bytes.data(), int(bytes.size()))) {
            std::fprintf(stderr, "FFmpeg's dst decoder failed on frame %d\n", f);
            return false;
        }
    }
    figures.ffmpegNs = timer.nsecsElapsed();

    // Ours followed by FFmpeg's DSD to float PCM: the same work as FFmpeg's DST decoder.
    timer.restart();
    for (int f = 0; f < total; ++f) {
        const auto &bytes = coded[size_t(f % distinct)];
        decoder.decodeFrame(bytes.data(), qint64(bytes.size()), out.data(), kFrameBytes);
        if (!feed(dsdToPcm.get(), packet.get(), frame.get(), out.data(), int(out.size()))) {
            std::fprintf(stderr, "FFmpeg's dsd_msbf decoder failed on frame %d\n", f);
            return false;
        }
    }
    figures.likeNs = timer.nsecsElapsed();
    return true;
}

void report(const char *title, const Frames &coded, int seconds, const Figures &figures)
{
    size_t bytes = 0;
    for (const auto &frame : coded)
        bytes += frame.size();
    const double ratio = double(bytes) / (double(coded.size()) * kChannels * kFrameBytes);
    std::printf("%s (frames %.0f %% of the DSD):\n", title, 100 * ratio);
    std::printf("  ours, DST to DSD:                  %8.1f x\n", realTime(seconds, figures.oursNs));
    std::printf("  FFmpeg dst, DST to PCM:            %8.1f x\n", realTime(seconds, figures.ffmpegNs));
    std::printf("  ours + FFmpeg dsd_msbf, to PCM:    %8.1f x   (%.2f times FFmpeg dst)\n",
                realTime(seconds, figures.likeNs),
                figures.likeNs > 0 ? double(figures.ffmpegNs) / double(figures.likeNs) : 0.0);
}

} // namespace

int main(int argc, char **argv)
{
    const int seconds = std::max(30, argc > 1 ? std::atoi(argv[1]) : 30);
    av_log_set_level(AV_LOG_ERROR);

    // One second of distinct frames per stream; each stream repeats its second.
    std::printf("making %d frames of %d-channel DST, twice...\n", kFramesPerSecond, kChannels);
    const std::vector<unsigned char> dsd = sacdtest::makeDsd(kChannels, kFramesPerSecond, kFrameBytes, 7);
    const size_t frameSize = size_t(kChannels) * kFrameBytes;
    const sacdtest::DstSettings mixed = sacdtest::richDstSettings(kChannels);
    Frames mixedFrames;
    Frames fittedFrames;
    for (int f = 0; f < kFramesPerSecond; ++f) {
        const unsigned char *frame = dsd.data() + f * frameSize;
        mixedFrames.push_back(sacdtest::encodeDstFrame(frame, kChannels, kFrameBytes, mixed));
        fittedFrames.push_back(sacdtest::encodeDstFrame(
            frame, kChannels, kFrameBytes, sacdtest::fittedDstSettings(frame, kChannels, kFrameBytes, 128)));
    }
    const int total = seconds * kFramesPerSecond;

    Figures mixedFigures;
    Figures fittedFigures;
    if (!measure(mixedFrames, dsd, total, mixedFigures) || !measure(fittedFrames, dsd, total, fittedFigures))
        return 1;
    std::printf("%d s of %d-channel DST (%d frames) per stream, one core, real-time factor\n", seconds, kChannels,
                total);
    report("mixed settings, 128 taps on two channels", mixedFrames, seconds, mixedFigures);
    report("fitted, 128 taps on every channel", fittedFrames, seconds, fittedFigures);
    return 0;
}
