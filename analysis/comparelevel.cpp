/*
 * Measures one job for level comparison: its format, integrated loudness and sample peak. probe
 * decodes a 100 ms stretch only to capture the format callback. measure runs the loudness
 * measurement, then a second full decode for the peak, with each pass taking half of the 0..1
 * progress. Both report failure through Info::error. A raised stop flag makes measure answer false
 * without setting an error.
 */
#include "analysis/comparelevel.h"

#include "analysis/loudness.h"

#include <algorithm>
#include <cmath>

namespace quenlet::cmp {

namespace {

// The peak pass reports at most once per this many frames.
constexpr qint64 kReportFrames = 262144;

// A null flag counts as not raised.
bool raised(const std::atomic<bool> *flag)
{
    return flag && flag->load();
}

} // namespace

Info probe(const Transcoder::Job &job)
{
    Info info;
    Transcoder::Job copy = job;
    copy.endMs = copy.startMs + 100;
    copy.wantRate = 0;
    // Captures rate, codec and channel count. A codec name starting with "dsd" in any case marks
    // DSD.
    copy.onFormat = [&info](qint32 sampleRate, const QString &codec, qint32 channels) {
        info.inRate = sampleRate;
        info.dsd = codec.startsWith(QLatin1String("dsd"), Qt::CaseInsensitive);
        info.channels = channels;
    };
    info.error = Transcoder::decode(copy, [](const float *, int) { return true; });
    // askDiscStereo caps the channel count at 2.
    if (job.askDiscStereo && info.channels > 2)
        info.channels = 2;
    // No rate reported and no decoder error still fails, with a text of its own.
    if (info.inRate < 1 && info.error.isEmpty())
        info.error = QStringLiteral("the format could not be read");
    return info;
}

bool measure(const Transcoder::Job &job, int rate, Info *info, const std::function<void(double)> &progress,
             const std::atomic<bool> *stop)
{
    Info scratch;
    Info &target = info ? *info : scratch;
    // A job with no end gives 0, which turns the loudness progress off.
    const qint64 expectedMs = job.endMs > job.startMs ? job.endMs - job.startMs : 0;

    loud::Result own;
    loud::Result stereo;
    const std::function<void(double)> loudnessProgress =
        progress && expectedMs > 0 ? std::function<void(double)>([&progress, expectedMs](double secs) {
            // The loudness pass fills 0..0.5: 100 s into an expected 200000 ms reports 0.25.
            progress(std::min(secs * 1000 / double(expectedMs), 1.0) * 0.5);
        })
                                   : std::function<void(double)>();
    const QString failed = loud::measureBoth(job, &own, &stereo, nullptr, stop, nullptr, loudnessProgress, 0);
    if (raised(stop))
        return false;
    if (!failed.isEmpty()) {
        target.error = failed;
        return false;
    }
    // The stereo result is preferred when it has a duration and a LUFS that is a number.
    const loud::Result &taken = stereo.secs > 0 && !std::isnan(stereo.lufs) ? stereo : own;
    target.lufs = taken.lufs;
    target.durMs = qint64(taken.secs * 1000);

    Transcoder::Job copy = job;
    copy.wantRate = rate;
    copy.stop = stop;
    const qint64 expectedFrames = target.durMs > 0 ? qint64(rate) * target.durMs / 1000 : 0;
    float peak = 0;
    qint64 frames = 0;
    const QString text = Transcoder::decode(copy, [&](const float *samples, int count) {
        for (qint64 i = 0; i < 2 * qint64(count); ++i)
            peak = std::max(peak, std::fabs(samples[i]));
        frames += count;
        // A report is made in the call that crosses a multiple of kReportFrames. With 4096-frame
        // calls, the one ending at 262144 reports. The pass fills 0.5..1.
        if (progress && expectedFrames > 0 && frames % kReportFrames < count)
            progress(0.5 + 0.5 * std::min(double(frames) / double(expectedFrames), 1.0));
        return true;
    });
    if (raised(stop))
        return false;
    if (!text.isEmpty()) {
        target.error = text;
        return false;
    }
    // Peak in dB of full scale: 0.5 gives about -6.02. Silence gives minus infinity.
    target.peakDb = peak > 0 ? 20 * std::log10(double(peak)) : -std::numeric_limits<double>::infinity();
    if (progress)
        progress(1.0);
    return true;
}

} // namespace quenlet::cmp
