// How fast the DST decoder runs on a six-channel stream of SACD frames, beside FFmpeg's own DST
// decoder on the same frames. FFmpeg's decoder also turns the DSD into float PCM, so the fair
// figure is ours followed by FFmpeg's dsd_msbf conversion of the same DSD. Everything runs on one
// thread; the figures are real-time factors per core (seconds of audio per second of work).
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

} // namespace

int main(int argc, char **argv)
{
    const int seconds = std::max(30, argc > 1 ? std::atoi(argv[1]) : 30);
    av_log_set_level(AV_LOG_ERROR);

    // One second of distinct frames, coded with long filters; the stream repeats it.
    std::printf("making %d frames of %d-channel DST...\n", kFramesPerSecond, kChannels);
    const std::vector<unsigned char> dsd = sacdtest::makeDsd(kChannels, kFramesPerSecond, kFrameBytes, 7);
    const size_t frameSize = size_t(kChannels) * kFrameBytes;
    const sacdtest::DstSettings settings = sacdtest::richDstSettings(kChannels);
    Frames coded;
    for (int f = 0; f < kFramesPerSecond; ++f)
        coded.push_back(sacdtest::encodeDstFrame(dsd.data() + f * frameSize, kChannels, kFrameBytes, settings));
    const int total = seconds * kFramesPerSecond;

    // Ours, checked once against the encoder's input.
    quenlet::dst::Decoder decoder(kChannels);
    std::vector<unsigned char> out(frameSize);
    for (int f = 0; f < kFramesPerSecond; ++f) {
        if (!decoder.decodeFrame(coded[size_t(f)].data(), qint64(coded[size_t(f)].size()), out.data(), kFrameBytes)
            || std::memcmp(out.data(), dsd.data() + f * frameSize, frameSize) != 0) {
            std::fprintf(stderr, "frame %d does not decode to its DSD\n", f);
            return 1;
        }
    }
    QElapsedTimer timer;
    timer.start();
    for (int f = 0; f < total; ++f) {
        const auto &frame = coded[size_t(f % kFramesPerSecond)];
        decoder.decodeFrame(frame.data(), qint64(frame.size()), out.data(), kFrameBytes);
    }
    const qint64 oursNs = timer.nsecsElapsed();

    quenlet::ff::Packet packet = quenlet::ff::makePacket();
    quenlet::ff::Frame frame = quenlet::ff::makeFrame();
    quenlet::ff::CodecContext dst = openFFmpegDecoder(AV_CODEC_ID_DST);
    quenlet::ff::CodecContext dsdToPcm = openFFmpegDecoder(AV_CODEC_ID_DSD_MSBF);
    if (!packet || !frame || !dst || !dsdToPcm) {
        std::fprintf(stderr, "FFmpeg's dst or dsd_msbf decoder is not available\n");
        return 1;
    }

    // FFmpeg's DST decoder (DST to float PCM).
    timer.restart();
    for (int f = 0; f < total; ++f) {
        const auto &bytes = coded[size_t(f % kFramesPerSecond)];
        if (!feed(dst.get(), packet.get(), frame.get(), bytes.data(), int(bytes.size()))) {
            std::fprintf(stderr, "FFmpeg's dst decoder failed on frame %d\n", f);
            return 1;
        }
    }
    const qint64 ffmpegNs = timer.nsecsElapsed();

    // Ours followed by FFmpeg's DSD to float PCM: the same work as FFmpeg's DST decoder.
    timer.restart();
    for (int f = 0; f < total; ++f) {
        const auto &bytes = coded[size_t(f % kFramesPerSecond)];
        decoder.decodeFrame(bytes.data(), qint64(bytes.size()), out.data(), kFrameBytes);
        if (!feed(dsdToPcm.get(), packet.get(), frame.get(), out.data(), int(out.size()))) {
            std::fprintf(stderr, "FFmpeg's dsd_msbf decoder failed on frame %d\n", f);
            return 1;
        }
    }
    const qint64 likeNs = timer.nsecsElapsed();

    std::printf("%d s of %d-channel DST (%d frames), one core, real-time factor:\n", seconds, kChannels, total);
    std::printf("  ours, DST to DSD:                  %8.1f x\n", realTime(seconds, oursNs));
    std::printf("  FFmpeg dst, DST to PCM:            %8.1f x\n", realTime(seconds, ffmpegNs));
    std::printf("  ours + FFmpeg dsd_msbf, to PCM:    %8.1f x\n", realTime(seconds, likeNs));
    return 0;
}
