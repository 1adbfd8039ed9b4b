/*
 * Decodes a window of audio into mono float at the configured pulse rate. decodeWindow demuxes a
 * file, span or DVD-Audio LPCM address with FFmpeg. decodeSacdWindow reads the raw DSD bytes of
 * one SACD track and hands them to FFmpeg's DSD decoder. Both pass each decoded frame to
 * appendMono, which starts a resampler on the first usable frame and checks each later frame
 * through the resampler record before converting it. A window ends at seconds × rate samples, when
 * the stop flag answers true, or at the end of input, and returns whatever was gathered.
 */
#include "radio/pulsedecode.h"

#include "core/files.h"
#include "radio/pulse.h"
#include "sources/addresses.h"
#include "sources/checkfile.h"
#include "sources/dsd/sacd.h"
#include "sources/dvd/dvdalpcm.h"
#include "sources/input.h"

#include <QScopeGuard>

#include <algorithm>
#include <cstdio>

namespace quenlet::radio {

namespace {

struct FileCloser
{
    // Lets a unique_ptr own a C file handle; a null handle is never passed to fclose.
    void operator()(std::FILE *file) const
    {
        if (file)
            std::fclose(file);
    }
};

// The frame's own layout when its order is known, else the default for its channel count.
AVChannelLayout inputLayout(const AVFrame *frame)
{
    // The copied or default layout belongs to the caller, which must uninit it.
    AVChannelLayout layout{};
    if (frame->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_copy(&layout, &frame->ch_layout);
    else
        av_channel_layout_default(&layout, frame->ch_layout.nb_channels);
    return layout;
}

bool startResampler(MonoResampler &state, const AVFrame *frame)
{
    const int rate = pulseConfig().sampleRate;
    // A frame without channels, rate or sample format cannot set up a resampler, so appendMono
    // skips it and tries again with the next frame.
    if (frame->ch_layout.nb_channels < 1 || frame->sample_rate < 1 || frame->format < 0)
        return false;
    AVChannelLayout in = inputLayout(frame);
    const auto freeIn = qScopeGuard([&in] { av_channel_layout_uninit(&in); });
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    SwrContext *raw = nullptr;
    // The output is one channel of packed float at pulseConfig().sampleRate, the same rate the
    // callers use to size their target.
    if (swr_alloc_set_opts2(&raw, &mono, AV_SAMPLE_FMT_FLT, rate, &in, AVSampleFormat(frame->format),
                            frame->sample_rate, 0, nullptr) < 0 || !raw)
        return false;
    ff::Resampler context(raw);
    if (swr_init(context.get()) < 0)
        return false;
    // state gets a context only after swr_init succeeds, so a failed start leaves state.started
    // false and the next frame tries again.
    state.context = std::move(context);
    // The record's old output layout is released before the copy, and the input channels, format
    // and rate are noted for checking later frames.
    av_channel_layout_uninit(&state.record.outLayout);
    av_channel_layout_copy(&state.record.outLayout, &mono);
    state.record.outFormat = AV_SAMPLE_FMT_FLT;
    state.record.outRate = rate;
    state.record.inChannels = frame->ch_layout.nb_channels;
    state.record.inFormat = frame->format;
    state.record.inRate = frame->sample_rate;
    state.started = true;
    return true;
}

} // namespace

void appendMono(MonoResampler &state, const AVFrame *frame, std::vector<float> &samples, qsizetype target)
{
    // A null frame or a full window does nothing; once the target is reached, later frames are
    // dropped without conversion.
    if (!frame || qsizetype(samples.size()) >= target)
        return;
    if (!state.started) {
        if (!startResampler(state, frame))
            return;
    } else if (!state.record.open(state.context, frame)) {
        return;
    }
    // swr_get_out_samples bounds the output this frame can produce, including samples still
    // buffered in the resampler, so one buffer of that size takes the whole conversion.
    const int estimate = swr_get_out_samples(state.context.get(), frame->nb_samples);
    if (estimate <= 0)
        return;
    std::vector<float> out(size_t(estimate), 0.0f);
    uint8_t *outPlanes[1] = {reinterpret_cast<uint8_t *>(out.data())};
    const int got = swr_convert(state.context.get(), outPlanes, estimate,
                                const_cast<const uint8_t **>(frame->extended_data), frame->nb_samples);
    if (got <= 0)
        return;
    // Only the room left is appended: with a 60 s target of 1,323,000 samples at 22050 Hz and
    // 1,322,900 already held, 100 samples of a 1024-sample frame are kept and the rest are
    // dropped.
    const qsizetype room = target - qsizetype(samples.size());
    const qsizetype take = std::min<qsizetype>(room, got);
    samples.insert(samples.end(), out.begin(), out.begin() + take);
}

std::vector<float> decodeWindow(const QString &address, int startSecs, int seconds, const StopFlag &stop)
{
    std::vector<float> samples;
    if (address.isEmpty() || seconds <= 0)
        return samples;
    AVFormatContext *raw = nullptr;
    int opened = 0;
    // DVD-Audio LPCM addresses have their own opener; every other address first goes through
    // flacPlayableAddress.
    if (isDvdaLpcmAddress(address)) {
        opened = openDvdaLpcmInput(&raw, address);
    } else {
        const QString playable = flacPlayableAddress(address);
        // The addresses reaching here come from the library's own tables, never from a peer.
        opened = openInput(&raw, playable, InputOrigin::BuiltByProgram);
    }
    if (opened < 0 || !raw)
        return samples;
    const ff::Input input(raw);
    if (avformat_find_stream_info(input.get(), nullptr) < 0)
        return samples;
    const int streamIndex = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (streamIndex < 0)
        return samples;
    ff::CodecContext decoder = ff::openDecoder(input->streams[streamIndex]->codecpar);
    if (!decoder)
        return samples;
    if (startSecs > 0) {
        // The seek target is in AV_TIME_BASE units (microseconds) and is shifted by a positive
        // container start time: 120 s into a file starting at 1.5 s seeks to 121,500,000. BACKWARD
        // lands at or before that point, so the window may begin slightly early.
        qint64 target = qint64(startSecs) * AV_TIME_BASE;
        if (input->start_time != AV_NOPTS_VALUE && input->start_time > 0)
            target += input->start_time;
        if (av_seek_frame(input.get(), -1, target, AVSEEK_FLAG_BACKWARD) < 0)
            return samples;
        // Flushing drops the decoder's state from before the seek, so no earlier audio leaks into
        // the window.
        avcodec_flush_buffers(decoder.get());
    }
    const qsizetype target = qsizetype(seconds) * pulseConfig().sampleRate;
    samples.reserve(size_t(target));
    ff::Packet packet = ff::makePacket();
    ff::Frame frame = ff::makeFrame();
    if (!packet || !frame)
        return samples;
    MonoResampler state;
    while (qsizetype(samples.size()) < target) {
        if (stop && stop())
            break;
        if (av_read_frame(input.get(), packet.get()) < 0)
            break;
        // Packets of other streams are released and skipped.
        if (packet->stream_index != streamIndex) {
            av_packet_unref(packet.get());
            continue;
        }
        const int sent = avcodec_send_packet(decoder.get(), packet.get());
        av_packet_unref(packet.get());
        // EAGAIN falls through, so the frames waiting in the decoder are drained; any other send
        // error skips only that packet.
        if (sent < 0 && sent != AVERROR(EAGAIN))
            continue;
        while (avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
            appendMono(state, frame.get(), samples, target);
            av_frame_unref(frame.get());
        }
    }
    return samples;
}

std::vector<float> decodeSacdWindow(const QString &imagePath, int area, int trackIndex, int startSecs, int seconds,
                                    const StopFlag &stop)
{
    std::vector<float> samples;
    if (imagePath.isEmpty() || seconds <= 0)
        return samples;
    const QByteArray utf8 = imagePath.toUtf8();
    const std::unique_ptr<std::FILE, FileCloser> file(openFileUtf8(utf8.constData(), "rb"));
    if (!file)
        return samples;
    sacd::Iso iso;
    if (!sacd::openIso(iso, utf8.toStdString()))
        return samples;
    // Area 1 picks the second area; any other value picks the first.
    const sacd::Area &chosen = iso.areas[area == 1 ? 1 : 0];
    if (!chosen.present || trackIndex < 0 || trackIndex >= int(chosen.tracks.size()))
        return samples;
    // An area reporting no channels is decoded as stereo. byteRate is the per-channel DSD rate in
    // bytes: 2,822,400 Hz gives 352,800 bytes a second.
    const int channels = chosen.channels > 0 ? int(chosen.channels) : 2;
    const qint64 byteRate = qint64(chosen.sampleRate / 8);
    if (byteRate <= 0)
        return samples;

    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_DSD_MSBF);
    if (!codec)
        return samples;
    ff::CodecContext decoder(avcodec_alloc_context3(codec));
    if (!decoder)
        return samples;
    av_channel_layout_default(&decoder->ch_layout, channels);
    decoder->sample_rate = int(byteRate);
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0)
        return samples;

    sacd::TrackReader reader;
    if (!sacd::openTrack(reader, file.get(), chosen, trackIndex))
        return samples;
    // The guard exists only once openTrack has succeeded. Because it is declared after the file,
    // it closes the track before the file handle is closed.
    const auto closeReader = qScopeGuard([&reader] { sacd::closeTrack(reader); });
    // The seek counts interleaved bytes of all channels: 60 s of stereo at 352,800 bytes a second
    // is 42,336,000 bytes.
    if (startSecs > 0 && !sacd::seekTrack(reader, qint64(channels) * startSecs * byteRate))
        return samples;

    const qsizetype target = qsizetype(seconds) * pulseConfig().sampleRate;
    samples.reserve(size_t(target));
    ff::Packet packet = ff::makePacket();
    ff::Frame frame = ff::makeFrame();
    if (!packet || !frame)
        return samples;
    MonoResampler state;
    // Each read asks for up to 32768 bytes per channel; a read of less than one byte ends the
    // window.
    std::vector<unsigned char> chunk(size_t(channels) * 32768);
    while (qsizetype(samples.size()) < target) {
        if (stop && stop())
            break;
        const int n = sacd::readTrack(reader, chunk.data(), int(chunk.size()));
        if (n < 1)
            break;
        if (av_new_packet(packet.get(), n) < 0)
            break;
        std::copy_n(chunk.data(), n, packet->data);
        const int sent = avcodec_send_packet(decoder.get(), packet.get());
        av_packet_unref(packet.get());
        // A chunk the decoder refuses, EAGAIN included, is skipped, and reading goes on with the
        // next chunk.
        if (sent < 0)
            continue;
        while (avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
            appendMono(state, frame.get(), samples, target);
            av_frame_unref(frame.get());
        }
    }
    return samples;
}

} // namespace quenlet::radio
