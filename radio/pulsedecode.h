#pragma once

// The resampling step of the pulse measure, apart so that tests can feed it frames of their own.

#include "sources/ffmpeg/ffmpeg.h"
#include "sources/resampler.h"

#include <vector>

namespace quenlet::radio {

// What appendMono keeps between the frames of one window: the context and what it was made for.
struct MonoResampler
{
    quenlet::Resampler record;
    ff::Resampler context;
    bool started = false;
};

// Resamples one decoded frame to mono float at the settings' rate and appends it to samples until
// they hold target samples. The first frame makes the context; later frames of another shape remake
// it. A frame that cannot be converted adds nothing.
void appendMono(MonoResampler &state, const AVFrame *frame, std::vector<float> &samples, qsizetype target);

} // namespace quenlet::radio
