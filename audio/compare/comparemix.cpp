/*
 * Maps reference frames to version frames, moves decoded stereo frames from each version's decode
 * thread to the music thread, and mixes one 10 ms block at a time. A version's position follows
 * either a fixed lag plus slope or a piecewise-linear warp. compareStart turns that position into
 * a decode start, with lead silence or frames to drop, and runCompareDecode fills the version's
 * ring with them. Per block, CompareMixer::step takes from every ring, skipping or under-taking on
 * silent warped versions so they stay level with the heard one, then cross-fades, clips and
 * converts. advance must follow each step so the next step's reference clock matches the block
 * just written.
 */
#include "audio/compare/comparemix.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>
#include <thread>

namespace quenlet::audio {

namespace {

// The warp segment that serves x: the one ending at the first point beyond x, the end segments
// extended.
std::pair<size_t, size_t> segmentOf(const std::vector<std::pair<double, double>> &warp, double x)
{
    // upper_bound finds the first point whose reference frame is greater than x. With reference
    // frames {0, 100, 200}, x = 150 gives index 2 and segment (1, 2). It needs at least two
    // points, which both callers check first.
    const auto beyond = std::upper_bound(warp.begin(), warp.end(), x,
                                         [](double value, const std::pair<double, double> &p) { return value < p.first; });
    size_t end = static_cast<size_t>(beyond - warp.begin());
    // Clamping extends the end segments. x = -5 gives index 0, clamped to 1, so the segment is (0,
    // 1). x = 250 gives index 3, clamped to 2, so the segment is (1, 2).
    end = std::clamp<size_t>(end, 1, warp.size() - 1);
    return {end - 1, end};
}

} // namespace

double CompareSource::versionFrame(double x) const
{
    // Without a warp the mapping is a straight line. With lag 480, slope 0.01 and x = 1000, the
    // result is 480 + 1000 + 10 = 1490.
    if (warp.size() < 2)
        return static_cast<double>(lag) + x + x * slope;
    const auto [a, b] = segmentOf(warp, x);
    const auto [x0, y0] = warp[a];
    const auto [x1, y1] = warp[b];
    // Linear interpolation inside the segment: points (0, 0) and (1000, 1100) map x = 500 to 550.
    // A zero-width segment, from two points with the same reference frame, returns y0 instead of
    // dividing by zero.
    return x1 - x0 > 0 ? y0 + (y1 - y0) * (x - x0) / (x1 - x0) : y0;
}

double CompareSource::paceAt(double x) const
{
    // Matches versionFrame's straight line, whose derivative is 1 + slope.
    if (warp.size() < 2)
        return 1 + slope;
    const auto [a, b] = segmentOf(warp, x);
    const auto [x0, y0] = warp[a];
    const auto [x1, y1] = warp[b];
    // The negated comparison also catches a NaN width, not only zero.
    if (!(x1 - x0 > 0))
        return 1;
    // The pace is the segment's slope, so (0, 0) to (1000, 1100) gives 1.1. The clamp keeps a
    // steep or inverted segment from driving the reference clock at an extreme speed.
    return std::clamp((y1 - y0) / (x1 - x0), 0.25, 4.0);
}

// At least one frame, so the modulo in push and take never divides by zero; each frame takes two
// floats.
CompareRing::CompareRing(int64_t frames)
    : samples(static_cast<size_t>(std::max<int64_t>(frames, 1)) * 2)
    , capacity(std::max<int64_t>(frames, 1))
{
}

bool CompareRing::push(const float *frames, int64_t n, const std::atomic_bool &stop)
{
    int64_t at = 0;
    while (at < n) {
        // Stop is checked on every pass, including while the ring is full, so a stopped run cannot
        // leave this thread waiting for a reader that has quit.
        if (stop.load())
            return false;
        const int64_t w = written.load();
        // Free room is capacity minus the frames written but not yet taken. taken is re-read on
        // every pass, so space the reader frees is seen after the 2 ms sleep.
        const int64_t room = capacity + taken.load() - w;
        if (room <= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        const int64_t count = std::min(room, n - at);
        for (int64_t k = 0; k < count; ++k) {
            // Positions grow without bound and wrap here: with a capacity of 96000 frames, frame
            // 96001 lands in slot 2.
            const size_t slot = static_cast<size_t>((w + k) % capacity) * 2;
            samples[slot] = frames ? frames[(at + k) * 2] : 0.0f;
            samples[slot + 1] = frames ? frames[(at + k) * 2 + 1] : 0.0f;
        }
        // written is published only after the frames are copied, so the reader never sees a count
        // that covers unfilled slots.
        written.store(w + count);
        at += count;
    }
    return true;
}

int64_t CompareRing::take(float *out, int64_t n)
{
    // First pays down the debt: frames the reader already counted as played, or skipped, before
    // they had been decoded. They are dropped on arrival so the version does not fall behind the
    // timeline.
    if (owed > 0) {
        const int64_t s = std::min(available(), owed);
        taken.fetch_add(s);
        owed -= s;
    }
    const int64_t m = std::min(n, available());
    const int64_t t = taken.load();
    for (int64_t k = 0; k < m; ++k) {
        const size_t slot = static_cast<size_t>((t + k) % capacity) * 2;
        out[k * 2] = samples[slot];
        out[k * 2 + 1] = samples[slot + 1];
    }
    taken.store(t + m);
    // Missing frames are zero-filled. While the decoder is still running they become debt. For
    // example, n = 480 with 300 available leaves 180 owed and returns 180. Once done, no more
    // frames will come, so no debt is kept.
    std::fill(out + m * 2, out + n * 2, 0.0f);
    if (n - m > 0 && !done.load())
        owed += n - m;
    return n - m;
}

void CompareRing::skip(int64_t n)
{
    // Same debt rule as take: earlier debts are paid before this skip, and whatever is not yet
    // there becomes debt unless the decoder is done.
    if (owed > 0) {
        const int64_t s = std::min(available(), owed);
        taken.fetch_add(s);
        owed -= s;
    }
    const int64_t s = std::min(available(), n);
    taken.fetch_add(s);
    if (n - s > 0 && !done.load())
        owed += n - s;
}

CompareStart compareStart(const CompareSource &source, int64_t startFrame, int rate, const std::atomic_bool *stop)
{
    CompareStart made;
    made.job = source.job;
    // A negative start means the version begins after the reference's start frame. The gap is then
    // played as lead silence.
    made.start = std::llround(source.versionFrame(static_cast<double>(startFrame)));
    if (made.start < 0) {
        made.lead = -made.start;
    } else {
        // Decoding starts on a whole millisecond, and skip drops the frames between that
        // millisecond and the exact frame. At 48000 Hz, start 100030 gives ms = 2083 and
        // llround(2083 * 48) = 99984, so skip is 46. rate must be non-zero here.
        const int64_t ms = made.start * 1000 / rate;
        made.job.startMs += ms;
        made.skip = made.start - std::llround(static_cast<double>(ms) * rate / 1000.0);
    }
    made.job.wantRate = rate;
    made.job.stop = stop;
    made.job.budgetUs = 0;
    // endMs > 0 marks a bounded range, and a start at or past its end leaves nothing to decode.
    made.empty = made.job.endMs > 0 && made.job.startMs >= made.job.endMs;
    return made;
}

void runCompareDecode(CompareRing &ring, const CompareStart &start, const std::atomic_bool &stop)
{
    if (!start.empty) {
        bool ok = true;
        int64_t lead = start.lead;
        // Lead silence is pushed in chunks of at most 1024 frames from one shared zero buffer of
        // 1024 stereo frames.
        static const float silence[2 * 1024] = {};
        while (ok && lead > 0) {
            const int64_t n = std::min<int64_t>(lead, 1024);
            ok = ring.push(silence, n, stop);
            lead -= n;
        }
        if (ok) {
            int64_t toSkip = start.skip;
            ring.error = Transcoder::decode(start.job, [&](const float *frames, int count) {
                int64_t from = 0;
                // Dropping the skipped frames may span several decoder callbacks, so toSkip
                // carries the remainder from one callback to the next.
                if (toSkip > 0) {
                    from = std::min<int64_t>(toSkip, count);
                    toSkip -= from;
                }
                // Returns push's result to the decoder, which is false once stop cuts the push
                // short.
                return ring.push(frames + from * 2, count - from, stop);
            });
        }
    }
    // done is set on every path: empty, stopped, failed or finished. It is stored after error, so
    // a reader that sees done also sees the error. The music thread's readiness and end checks
    // rely on done.
    ring.done.store(true);
}

CompareMixer::CompareMixer(const std::vector<CompareSource> &sources, const std::vector<int64_t> &starts, int rate,
                           int64_t startFrame, int chosen, int outBits)
    : sources_(sources)
    , start_(starts)
    , consumed_(sources.size(), 0)
    , fade_(sources.size(), 0.0f)
    , gain_(sources.size(), 1.0f)
    , rate_(rate)
    , n_(std::max(1, rate / 100))
    , startFrame_(startFrame)
    , chosen_(chosen)
    , outBits_(outBits)
{
    start_.resize(sources.size(), 0);
    blocks_.assign(sources.size(), std::vector<float>(static_cast<size_t>(n_) * 2, 0.0f));
    mix_.assign(static_cast<size_t>(n_) * 2, 0.0f);
    for (size_t i = 0; i < sources.size(); ++i) {
        const double db = sources[i].gainDb;
        // Gains under 0.05 dB count as unity, and boosts are capped at +24 dB. For example, -6 dB
        // becomes 10^(-0.3) ≈ 0.501.
        gain_[i] = std::abs(db) < 0.05 ? 1.0f : static_cast<float>(std::pow(10.0, std::min(db, 24.0) / 20.0));
        // If no version warps or drifts, all rings advance one block per step together, and step
        // skips the realignment.
        warping_ = warping_ || sources[i].slope != 0 || sources[i].warp.size() >= 2;
    }
    // The chosen version starts at full weight, so the first block does not cross-fade up from
    // silence; the separate fade-in ramp still applies.
    if (chosen_ >= 0 && chosen_ < static_cast<int>(fade_.size()))
        fade_[static_cast<size_t>(chosen_)] = 1.0f;
}

void CompareMixer::step(std::vector<CompareRing *> &rings, void *out, std::atomic<int64_t> &clipped,
                        std::atomic<int64_t> &underruns)
{
    const size_t count = std::min(rings.size(), sources_.size());
    // t is the reference frame at the start of this block, the same value advance uses after the
    // block is written.
    const double t = static_cast<double>(startFrame_) + elapsed_;
    const double chosenPace = chosen_ >= 0 && static_cast<size_t>(chosen_) < count
                                  ? sources_[static_cast<size_t>(chosen_)].paceAt(t)
                                  : 1.0;
    for (size_t i = 0; i < count; ++i) {
        CompareRing &ring = *rings[i];
        float *block = blocks_[i].data();
        // A version is heard while it is chosen or still fading out. Heard versions always take a
        // full block so their audio plays without gaps.
        const bool audible = static_cast<int>(i) == chosen_ || fade_[i] > 0;
        int64_t asked = n_;
        int64_t missing = 0;
        if (audible || !warping_) {
            missing = ring.take(block, n_);
        } else {
            // A silent warped version is steered to where it must be after this block. The
            // reference moves n_ / chosenPace frames per block. need is that target less the
            // version's start and the frames already consumed. With n_ = 480, a need of 500 skips
            // 20 then takes 480, and a need of 450 takes 450 and pads the rest with silence.
            const int64_t target = std::llround(sources_[i].versionFrame(t + n_ / chosenPace));
            const int64_t need = target - start_[i] - consumed_[i];
            const int64_t extra = need - n_;
            if (extra > 0) {
                ring.skip(extra);
                consumed_[i] += extra;
                missing = ring.take(block, n_);
            } else if (extra < 0) {
                // A need of zero or less takes nothing, which holds the silent version in place.
                asked = std::max<int64_t>(need, 0);
                missing = ring.take(block, asked);
                std::fill(block + asked * 2, block + static_cast<int64_t>(n_) * 2, 0.0f);
            } else {
                missing = ring.take(block, n_);
            }
        }
        consumed_[i] += asked;
        // A short block from a finished ring is the end of that version, not an underrun, so only
        // heard versions whose decoder is still running are counted.
        if (audible && missing > 0 && !ring.done.load())
            underruns.fetch_add(1);
    }

    // The fade moves 1/n_ per frame, so a switch completes within one 10 ms block.
    const float stepSize = 1.0f / static_cast<float>(n_);
    for (int k = 0; k < n_; ++k) {
        float left = 0;
        float right = 0;
        for (size_t l = 0; l < count; ++l) {
            const float target = static_cast<int>(l) == chosen_ ? 1.0f : 0.0f;
            float &g = fade_[l];
            g = g < target ? std::min(target, g + stepSize) : std::max(target, g - stepSize);
            if (g > 0) {
                // Raised-cosine weights make the outgoing and incoming versions sum to 1 at every
                // frame. At g = 0.5 both get 0.5, because cos(πg) + cos(π(1-g)) = 0.
                const float w = g >= 1 ? 1.0f : 0.5f - 0.5f * std::cos(std::numbers::pi_v<float> * g);
                left += w * gain_[l] * blocks_[l][static_cast<size_t>(k) * 2];
                right += w * gain_[l] * blocks_[l][static_cast<size_t>(k) * 2 + 1];
            }
        }
        // After construction or fadeIn(), the first n_ output frames ramp up from zero along a
        // raised cosine, so starting or resuming does not click.
        if (fadeIn_ < n_) {
            const float f = 0.5f - 0.5f * std::cos(std::numbers::pi_v<float> * static_cast<float>(fadeIn_) / n_);
            left *= f;
            right *= f;
            ++fadeIn_;
        }
        mix_[static_cast<size_t>(k) * 2] = left;
        mix_[static_cast<size_t>(k) * 2 + 1] = right;
    }

    for (size_t s = 0; s < mix_.size(); ++s) {
        float v = mix_[s];
        // Clipping is counted per sample, not per frame.
        if (v > 1.0f || v < -1.0f) {
            v = std::clamp(v, -1.0f, 1.0f);
            clipped.fetch_add(1);
        }
        if (outBits_ == 16) {
            // +1.0 scales to 32768, which does not fit int16_t, so the upper bound is 32767. The
            // 32-bit branch does the same against its own limits.
            const double scaled = std::clamp(static_cast<double>(v) * 32768.0, -32768.0, 32767.0);
            static_cast<int16_t *>(out)[s] = static_cast<int16_t>(std::nearbyint(scaled));
        } else {
            const double scaled = std::clamp(static_cast<double>(v) * 2147483648.0, -2147483648.0, 2147483647.0);
            static_cast<int32_t *>(out)[s] = static_cast<int32_t>(std::llrint(scaled));
        }
    }
}

void CompareMixer::advance()
{
    const double t = static_cast<double>(startFrame_) + elapsed_;
    const double pace = chosen_ >= 0 && static_cast<size_t>(chosen_) < sources_.size()
                            ? sources_[static_cast<size_t>(chosen_)].paceAt(t)
                            : 1.0;
    // The reference clock moves by the block divided by the chosen version's pace. At pace 1.1,
    // 480 played frames cover about 436.4 reference frames.
    elapsed_ += n_ / pace;
}

} // namespace quenlet::audio
