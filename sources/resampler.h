#pragma once

// A swresample set-up that follows the shape of decoded audio: the record remembers what the
// current context was made for, and open() remakes the context only when a frame no longer fits.
// The context itself belongs to the user, who keeps it beside the record. One thread at a time.

#include "sources/ffmpeg/ffmpeg.h"

#include <functional>

namespace quenlet {

struct Resampler
{
    Resampler();
    ~Resampler();
    Resampler(const Resampler &) = delete;
    Resampler &operator=(const Resampler &) = delete;

    // Wanted output; a layout of unspecified order means FFmpeg's default for its channel count.
    AVChannelLayout outLayout{};
    int outFormat = -1;
    int outRate = 0;
    // The input the current context was made for.
    int inChannels = 0;
    int inFormat = -1;
    int inRate = 0;
    // How many times open() has remade the context.
    int reopens = 0;
    // Run on every new context after its options are set and before it is initialised.
    std::function<void(SwrContext *)> configure;

    // True when slot holds a context that fits frame (no frame: true). A frame without channels,
    // rate or sample format, or a context that cannot be made, gives false and leaves the slot and
    // the remembered input as they were. Never logs.
    bool open(ff::Resampler &slot, const AVFrame *frame);
};

} // namespace quenlet
