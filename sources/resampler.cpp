/*
 * Keeps a swresample context matched to the incoming frames. open compares each frame's channel
 * count, sample format and rate with the ones remembered. Only when one of them changes does it
 * build a new context in a local owner, configure it, initialise it, and then move it into the
 * slot.
 */
#include "sources/resampler.h"

namespace quenlet {

Resampler::Resampler() = default;

Resampler::~Resampler()
{
    av_channel_layout_uninit(&outLayout);
}

bool Resampler::open(ff::Resampler &slot, const AVFrame *frame)
{
    if (!frame)
        return true;
    const int channels = frame->ch_layout.nb_channels;
    // Only the channel count is compared, so a frame with the same count but a different layout
    // keeps the current context.
    if (channels == inChannels && frame->format == inFormat && frame->sample_rate == inRate)
        return true;
    if (channels < 1 || frame->sample_rate < 1 || frame->format < 0)
        return false;

    AVChannelLayout inputLayout{};
    if (frame->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_copy(&inputLayout, &frame->ch_layout);
    else
        av_channel_layout_default(&inputLayout, channels);
    AVChannelLayout outputLayout{};
    if (outLayout.order != AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_copy(&outputLayout, &outLayout);
    else
        av_channel_layout_default(&outputLayout, outLayout.nb_channels);

    SwrContext *raw = nullptr;
    const int made = swr_alloc_set_opts2(&raw, &outputLayout, AVSampleFormat(outFormat), outRate, &inputLayout,
                                         AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&inputLayout);
    av_channel_layout_uninit(&outputLayout);
    // Wrapping raw straight away means every early return below frees the half-made context and
    // leaves the slot untouched.
    ff::Resampler fresh(raw);
    if (made < 0 || !fresh)
        return false;
    if (configure)
        configure(fresh.get());
    if (swr_init(fresh.get()) < 0)
        return false;

    slot = std::move(fresh);
    // reopens and the remembered input change only after a successful swap, so a failure leaves
    // the earlier state intact.
    ++reopens;
    inChannels = channels;
    inFormat = frame->format;
    inRate = frame->sample_rate;
    return true;
}

} // namespace quenlet
