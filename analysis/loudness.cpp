/*
 * Measures decoded audio with libebur128 (integrated loudness, loudness range, true peak) and adds
 * a dynamic-range figure built from each channel's RMS and peak over 3-second blocks. A Meter
 * takes interleaved float chunks, feeding both the ebur128 state and its own block sums, and
 * result() reads them out together. measureBoth decodes a job and feeds the chunks to a meter of
 * the source channels. When the source is not stereo, it also feeds a second meter through an
 * FFmpeg downmix to stereo. Album meters get the same samples whenever the channels and rate match
 * those they were made with; a stop, too many channels or a meter refusal ends the decode and
 * comes back as text.
 */
#include "analysis/loudness.h"

#include "sources/ffmpeg/ffmpeg.h"

#include <ebur128.h>

#include <algorithm>
#include <cfenv>
#include <cmath>

namespace quenlet::loud {

// Wraps the C handle so it can be held through a unique pointer whose deleter is Ebur128Freer.
struct Ebur128State
{
    ebur128_state *st = nullptr;
};

// Frees the library state first, then the wrapper; a null wrapper or a null handle inside it is
// allowed.
void Ebur128Freer::operator()(Ebur128State *state) const
{
    if (state && state->st)
        ebur128_destroy(&state->st);
    delete state;
}

namespace {

// Integrated loudness, loudness range and true peak, with the momentary, short-term and sample
// peak measures they need.
constexpr int kMode = EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK;
static_assert(kMode == 63);

// Maps an FFmpeg channel id to an ebur128 channel weighting: low-frequency channels are left out
// of the measure, and any id not listed, front center included, is weighted as center.
int channelKind(int id)
{
    switch (id) {
    case AV_CHAN_FRONT_LEFT:
        return EBUR128_LEFT;
    case AV_CHAN_FRONT_RIGHT:
        return EBUR128_RIGHT;
    case AV_CHAN_LOW_FREQUENCY:
    case AV_CHAN_LOW_FREQUENCY_2:
        return EBUR128_UNUSED;
    case AV_CHAN_BACK_LEFT:
    case AV_CHAN_SIDE_LEFT:
    case AV_CHAN_SURROUND_DIRECT_LEFT:
        return EBUR128_LEFT_SURROUND;
    case AV_CHAN_BACK_RIGHT:
    case AV_CHAN_SIDE_RIGHT:
    case AV_CHAN_SURROUND_DIRECT_RIGHT:
        return EBUR128_RIGHT_SURROUND;
    case AV_CHAN_BACK_CENTER:
        return EBUR128_Mp180;
    default:
        return EBUR128_CENTER;
    }
}

// The FFmpeg layout of the ids when a channel mask says exactly them, in their order; otherwise
// FFmpeg's default layout for their count.
void layoutOf(const QList<int> &ids, AVChannelLayout *layout)
{
    // Ids outside 0..63 add nothing to the mask, so the channel count no longer matches and the
    // default layout is used. For example, ids {1,0} give mask 3, whose order 0,1 differs from the
    // ids, so the default two-channel layout results.
    uint64_t mask = 0;
    for (const int id : ids) {
        if (id >= 0 && id < 64)
            mask |= uint64_t(1) << id;
    }
    if (av_channel_layout_from_mask(layout, mask) == 0 && layout->nb_channels == ids.size()) {
        bool same = true;
        for (int i = 0; i < ids.size() && same; ++i)
            same = int(av_channel_layout_channel_from_index(layout, unsigned(i))) == ids.at(i);
        if (same)
            return;
    }
    // From_mask may already have filled the layout, so it is cleared before the default is
    // written.
    av_channel_layout_uninit(layout);
    av_channel_layout_default(layout, int(ids.size()));
}

// Source layout to stereo, float to float, same rate, the resampler's default mixing.
ff::Resampler makeDownmix(const QList<int> &ids, int rate)
{
    AVChannelLayout in{};
    layoutOf(ids, &in);
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    SwrContext *raw = nullptr;
    // Only the layout changes: the format stays packed float and the rate stays the same on both
    // sides.
    const int made = swr_alloc_set_opts2(&raw, &stereo, AV_SAMPLE_FMT_FLT, rate, &in, AV_SAMPLE_FMT_FLT, rate, 0,
                                         nullptr);
    av_channel_layout_uninit(&in);
    ff::Resampler context(raw);
    // Any failure yields an empty resampler, which the caller tests as false.
    if (made < 0 || !context || swr_init(context.get()) < 0)
        return {};
    return context;
}

bool raised(const std::atomic<bool> *flag)
{
    // A null flag means no stop was asked for.
    return flag && flag->load(std::memory_order_relaxed);
}

} // namespace

// Sorts a copy of the block RMS values, loudest first, and takes the root mean square of the
// loudest fifth. It divides the second-highest block peak by that (or the only peak if there is
// one block) and returns the ratio in dB. It returns NaN when there are no blocks or either side
// is zero.
double ChannelBlocks::dr() const
{
    if (blockRms.empty() || blockPeak.empty())
        return std::numeric_limits<double>::quiet_NaN();
    std::vector<double> rms = blockRms;
    std::vector<double> peaks = blockPeak;
    std::sort(rms.begin(), rms.end(), std::greater<double>());
    std::sort(peaks.begin(), peaks.end(), std::greater<double>());
    // The loudest fifth is rounded and kept at one or more, e.g. 7 blocks give lround(1.4) = 1 and
    // 8 blocks give lround(1.6) = 2.
    const size_t n = std::min(rms.size(), size_t(std::max<long>(1, std::lround(double(rms.size()) * 0.2))));
    double squares = 0;
    for (size_t i = 0; i < n; ++i)
        squares += rms[i] * rms[i];
    const double loudest = std::sqrt(squares / double(n));
    const double p = peaks.size() > 1 ? peaks[1] : peaks[0];
    if (loudest <= 0 || p <= 0)
        return std::numeric_limits<double>::quiet_NaN();
    return 20 * std::log10(p / loudest);
}

// Averages the channel figures that are not NaN and gives -1 when none is usable.
int averageDr(const std::vector<double> &channelDrs)
{
    double sum = 0;
    int count = 0;
    for (const double value : channelDrs) {
        if (std::isnan(value))
            continue;
        sum += value;
        ++count;
    }
    if (count == 0)
        return -1;
    // Halves to even, whatever rounding mode the thread was left in.
    const int mode = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const double rounded = std::nearbyint(sum / count);
    std::fesetround(mode);
    return int(rounded);
}

// Empty ids mean two channels with the library's default weighting, and a rate below 1 means
// 48000. If ebur128_init fails the state stays null, so add() refuses and result() gives only the
// duration.
Meter::Meter(const QList<int> &channelIds, int givenRate)
    : channels(channelIds.isEmpty() ? 2 : int(channelIds.size()))
    , rate(givenRate < 1 ? 48000 : givenRate)
{
    ChannelBlocks fresh;
    fresh.blockLength = 3 * rate;
    blocks.assign(size_t(channels), fresh);
    used.assign(size_t(channels), true);
    ebur128_state *st = ebur128_init(unsigned(channels), static_cast<unsigned long>(rate), kMode);
    if (!st)
        return;
    state.reset(new Ebur128State{st});
    // Weightings are set only for more than one id; a single channel keeps the library default and
    // counts as used.
    if (channelIds.size() > 1) {
        for (int c = 0; c < channels; ++c) {
            const int kind = channelKind(channelIds.at(c));
            ebur128_set_channel(st, unsigned(c), kind);
            used[size_t(c)] = kind != EBUR128_UNUSED;
        }
    }
}

// Count is in frames of interleaved samples. A count below 1 succeeds without change; a missing
// state or a library error returns false.
bool Meter::add(const float *samples, qint64 count)
{
    if (!state)
        return false;
    if (count < 1)
        return true;
    if (ebur128_add_frames_float(state->st, samples, size_t(count)) != EBUR128_SUCCESS)
        return false;
    const int length = blocks.front().blockLength;
    qint64 at = 0;
    while (at < count) {
        // Up to the end of the block being filled; each channel's sums run in frame order.
        const qint64 span = std::min<qint64>(count - at, qint64(length - frameInBlock));
        const float *first = samples + at * channels;
        for (int c = 0; c < channels; ++c) {
            ChannelBlocks &channel = blocks[size_t(c)];
            // Four running sums and maxima keep the additions from waiting on each other.
            double sums[4] = {channel.sumSquares, 0, 0, 0};
            float peaks[4] = {channel.maxAbs, 0, 0, 0};
            const float *x = first + c;
            qint64 i = 0;
            for (; i + 4 <= span; i += 4, x += 4 * channels) {
                for (int k = 0; k < 4; ++k) {
                    const double v = x[k * channels];
                    sums[k] += v * v;
                    peaks[k] = std::max(peaks[k], std::fabs(x[k * channels]));
                }
            }
            for (; i < span; ++i, x += channels) {
                sums[0] += double(*x) * double(*x);
                peaks[0] = std::max(peaks[0], std::fabs(*x));
            }
            channel.sumSquares = (sums[0] + sums[1]) + (sums[2] + sums[3]);
            channel.maxAbs = std::max(std::max(peaks[0], peaks[1]), std::max(peaks[2], peaks[3]));
        }
        frameInBlock += int(span);
        at += span;
        if (frameInBlock >= length) {
            for (ChannelBlocks &channel : blocks) {
                // Twice the mean square puts a full-scale sine at 1, the same scale as its peak. A
                // partial block left at the end is never closed, so it never reaches dr().
                channel.blockRms.push_back(std::sqrt(2 * channel.sumSquares / channel.blockLength));
                channel.blockPeak.push_back(double(channel.maxAbs));
                channel.sumSquares = 0;
                channel.maxAbs = 0;
            }
            frameInBlock = 0;
        }
    }
    frames += count;
    return true;
}

// Loudness range is read only from 3 seconds of audio up. The peak is the highest channel true
// peak in dB, minus infinity when all peaks are zero, and unset when no channel reports one. The
// DR averages only channels whose weighting is not unused.
Result Meter::result() const
{
    Result r;
    r.secs = double(frames) / rate;
    if (!state)
        return r;
    ebur128_state *st = state->st;
    double value = 0;
    if (ebur128_loudness_global(st, &value) == EBUR128_SUCCESS && std::isfinite(value))
        r.lufs = value;
    if (r.secs >= 3.0 && ebur128_loudness_range(st, &value) == EBUR128_SUCCESS && std::isfinite(value))
        r.lra = value;
    double largest = 0;
    bool anyPeak = false;
    for (int c = 0; c < channels; ++c) {
        if (ebur128_true_peak(st, unsigned(c), &value) == EBUR128_SUCCESS) {
            anyPeak = true;
            largest = std::max(largest, value);
        }
    }
    if (anyPeak)
        r.peak = largest > 0 ? 20 * std::log10(largest) : -std::numeric_limits<double>::infinity();
    std::vector<double> drs;
    for (int c = 0; c < channels; ++c) {
        if (used[size_t(c)])
            drs.push_back(blocks[size_t(c)].dr());
    }
    r.dr = averageDr(drs);
    return r;
}

// A zero wanted rate is turned into -1 before use. The rate starts from outputRate's guess and
// follows the decoder's reported format, and the caller's own onFormat handler still runs after
// it.
QString measureBoth(const Transcoder::Job &job, Result *out, Result *stereoOut, AlbumMeters *album,
                    const std::atomic<bool> *stop, int *channelsOut, const std::function<void(double)> &progress,
                    int maxChannels)
{
    Transcoder::Job copy = job;
    if (!copy.stop)
        copy.stop = stop;
    if (copy.wantRate == 0)
        copy.wantRate = -1;
    // A flag of the job's own ends the decode quietly as well, so it counts as a stop here too.
    const std::atomic<bool> *ownStop = copy.stop;

    int rate = Transcoder::outputRate(copy.wantRate, 0, QString());
    const int wantRate = copy.wantRate;
    const auto previousFormat = job.onFormat;
    copy.onFormat = [&rate, wantRate, previousFormat](qint32 sampleRate, const QString &codec, qint32 channels) {
        rate = Transcoder::outputRate(wantRate, sampleRate, codec);
        if (previousFormat)
            previousFormat(sampleRate, codec, channels);
    };

    std::unique_ptr<Meter> main;
    std::unique_ptr<Meter> downmixMeter;
    ff::Resampler downmix;
    std::vector<float> converted;
    int channels = 0;
    bool tooMany = false;
    bool refused = false;
    bool albumMatches = false;
    qint64 fed = 0;
    qint64 fedAtReport = 0;

    const QString text = Transcoder::decodeWithChannels(copy, [&](const float *samples, int frames,
                                                                  const QList<int> &ids) {
        if (raised(stop) || raised(ownStop))
            return false;
        // The first chunk fixes the channel count and creates the meters; a count above
        // maxChannels stops the decode.
        if (!main) {
            channels = int(ids.size());
            if (maxChannels > 0 && channels > maxChannels) {
                tooMany = true;
                return false;
            }
            main = std::make_unique<Meter>(ids, rate);
            if (channels != 2) {
                downmixMeter = std::make_unique<Meter>(QList<int>(), rate);
                downmix = makeDownmix(ids, rate);
                if (!downmix)
                    return false;
            }
            // Album meters are made only once, from the first track that reaches them. Later
            // tracks add to them only when their ids and rate are equal to those.
            if (album && !album->main) {
                album->channels = ids;
                album->rate = rate;
                album->main = std::make_unique<Meter>(ids, rate);
                if (channels != 2)
                    album->stereo = std::make_unique<Meter>(QList<int>(), rate);
            }
            albumMatches = album && album->channels == ids && album->rate == rate;
        }

        if (!main->add(samples, frames) || (albumMatches && !album->main->add(samples, frames))) {
            refused = true;
            return false;
        }

        if (progress) {
            fed += frames;
            // Progress fires at most once per rate frames fed, i.e. about once per second of
            // audio, and reports seconds.
            if (fed - fedAtReport >= rate) {
                fedAtReport = fed;
                progress(double(fed) / rate);
            }
        }

        if (downmix) {
            // Room for two floats per frame plus slack, so the frames+32 output frames allowed to
            // swr_convert, 2*(frames+32) floats, fit in the buffer.
            converted.resize(size_t(2) * size_t(frames) + 64);
            uint8_t *outPlanes[1] = {reinterpret_cast<uint8_t *>(converted.data())};
            const uint8_t *inPlanes[1] = {reinterpret_cast<const uint8_t *>(samples)};
            const int made = swr_convert(downmix.get(), outPlanes, frames + 32, inPlanes, frames);
            if (made < 0) {
                refused = true;
                return false;
            }
            if (!downmixMeter->add(converted.data(), made)
                || (albumMatches && album->stereo && !album->stereo->add(converted.data(), made))) {
                refused = true;
                return false;
            }
        }
        return true;
    });

    downmix.reset();
    const Result mainResult = main ? main->result() : Result();
    // Too many channels gives empty results. A stereo source has no downmix meter, so its main
    // result also serves as the stereo result.
    if (out)
        *out = tooMany ? Result() : mainResult;
    if (stereoOut)
        *stereoOut = tooMany ? Result() : (downmixMeter ? downmixMeter->result() : mainResult);
    if (channelsOut)
        *channelsOut = channels;

    // A decoder error text comes first, then too many channels, a meter refusal, a stop; an empty
    // string means the measure completed.
    if (!text.isEmpty())
        return text;
    if (tooMany)
        return QStringLiteral("more than %1 channels").arg(maxChannels);
    if (refused)
        return QStringLiteral("the loudness meter refused the audio");
    return raised(stop) || raised(ownStop) ? QStringLiteral("stopped") : QString();
}

} // namespace quenlet::loud
