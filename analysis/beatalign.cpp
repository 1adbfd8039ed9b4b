// Beat alignment: onset and level envelopes at 200 values a second, the windowed line fit, the
// speed search, and the fallback that alignAt hands over to.

#include "analysis/beatalign.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace quenlet::align {

namespace {

// Envelope values per second: one every 60 samples at 12 kHz.
constexpr int envelopeRate = 200;

// One accepted window: centre time (s), fitted lag (s) and its correlation peak.
struct WindowPoint
{
    double t = 0;
    double lag = 0;
    double peak = 0;
};

// Points within 15 ms of the line offset + slope * t.
int support(const std::vector<WindowPoint> &points, double slope, double offset)
{
    int count = 0;
    for (const WindowPoint &q : points) {
        if (std::abs(slope * q.t + offset - q.lag) <= 0.015)
            ++count;
    }
    return count;
}

// Every pair line (a point with itself gives a flat line) with a slope within +-0.01, in order.
template <typename Visit>
void forEachPairLine(const std::vector<WindowPoint> &points, Visit &&visit)
{
    for (size_t i = 0; i < points.size(); ++i) {
        // j starts at i, so every point also yields a flat line through its own lag. The negated
        // test also drops the NaN or infinite slopes of two points with equal t.
        for (size_t j = i; j < points.size(); ++j) {
            const double slope = i == j ? 0.0 : (points[j].lag - points[i].lag) / (points[j].t - points[i].t);
            if (!(std::abs(slope) <= 0.01))
                continue;
            visit(slope, points[i].lag - slope * points[i].t);
        }
    }
}

} // namespace

QString features(const Transcoder::Job &job, Features *out)
{
    Transcoder::Job copy = job;
    copy.wantRate = 12000;

    std::array<float, 512> ring{};
    std::array<double, 512> hann{};
    // A Hann window over the 512-sample frame.
    for (int j = 0; j < 512; ++j)
        hann[size_t(j)] = 0.5 - 0.5 * std::cos(2.0 * M_PI * j / 512.0);
    std::vector<std::complex<double>> spectrum(512);
    std::array<float, 256> previous{};
    std::array<float, 256> current{};
    bool havePrevious = false;
    std::vector<double> level;
    std::vector<double> flux;
    qint64 n = 0;

    const QString text = Transcoder::decode(copy, [&](const float *samples, int frames) {
        for (int f = 0; f < frames; ++f) {
            ring[size_t(n % 512)] = (samples[2 * f] + samples[2 * f + 1]) * 0.5f;
            ++n;
            // From 120 samples on, every 60th sample adds the RMS of the last 120. The first
            // covers samples 0..119.
            if (n >= 120 && (n - 120) % 60 == 0) {
                double sum = 0;
                for (qint64 k = n - 120; k < n; ++k) {
                    const double v = ring[size_t(k % 512)];
                    sum += v * v;
                }
                level.push_back(std::sqrt(sum / 120.0));
            }
            // Slot n % 512 is the next one to be written, so (n + j) % 512 reads the frame from
            // oldest to newest.
            if (n >= 512 && (n - 512) % 60 == 0) {
                for (qint64 j = 0; j < 512; ++j)
                    spectrum[size_t(j)] = {ring[size_t((n + j) % 512)] * hann[size_t(j)], 0.0};
                fft(spectrum, false);
                double sum = 0;
                // Bins 1..255 skip DC. Only rises in log1p-compressed magnitude are summed, and
                // the first frame gives a flux of 0.
                for (size_t k = 1; k < 256; ++k) {
                    current[k] = float(std::log1p(1000.0 * std::abs(spectrum[k])));
                    if (havePrevious)
                        sum += std::max(0.0f, current[k] - previous[k]);
                }
                flux.push_back(sum);
                previous = current;
                havePrevious = true;
            }
        }
        return true;
    });
    // On failure out is left as it was.
    if (!text.isEmpty())
        return text;

    // Prefix sums give each value's local mean over lo .. hi-1.
    std::vector<double> prefix(flux.size() + 1, 0.0);
    for (size_t i = 0; i < flux.size(); ++i)
        prefix[i + 1] = prefix[i] + flux[i];
    out->onsets.assign(flux.size(), 0.0f);
    for (size_t i = 0; i < flux.size(); ++i) {
        // The local mean runs over up to 100 values (0.5 s) each side, clipped at the ends: i = 50
        // averages values 0..149.
        const size_t lo = i < 100 ? 0 : i - 100;
        const size_t hi = std::min(i + 100, flux.size());
        out->onsets[i] = float(flux[i] - (prefix[hi] - prefix[lo]) / double(hi - lo));
    }
    out->levelSteps.assign(level.size(), 0.0f);
    for (size_t k = 1; k < level.size(); ++k)
        out->levelSteps[k] = float(level[k] - level[k - 1]);
    return {};
}

// No bounds are checked, so callers must keep aStart + length and bStart + length inside their
// vectors.
double correlationAt(const std::vector<float> &a, qsizetype aStart, const std::vector<float> &b, qsizetype bStart,
                     qsizetype length)
{
    double ab = 0, aa = 0, bb = 0;
    for (qsizetype j = 0; j < length; ++j) {
        const double x = a[size_t(aStart + j)];
        const double y = b[size_t(bStart + j)];
        ab += x * y;
        aa += x * x;
        bb += y * y;
    }
    if (aa == 0 || bb == 0)
        return 0;
    return ab / std::sqrt(aa * bb);
}

LineFit fitLine(const std::vector<float> &a, const std::vector<float> &b, double windowSeconds, double maxLagSeconds)
{
    LineFit fit;
    // Seconds become envelope values: an 8 s window is 1600 and a 10 s maxLag is 2000.
    const qsizetype w = qsizetype(windowSeconds * envelopeRate);
    const qsizetype maxLag = qsizetype(maxLagSeconds * envelopeRate);
    if (w <= 0 || maxLag <= 0)
        return fit;
    // With maxLag zeros at both ends, padded[s .. s+w+2*maxLag) is b from s - maxLag to s + w +
    // maxLag.
    std::vector<float> padded(size_t(maxLag), 0.0f);
    padded.insert(padded.end(), b.begin(), b.end());
    padded.resize(padded.size() + size_t(maxLag), 0.0f);

    std::vector<WindowPoint> points;
    for (qsizetype s = 0; s + w <= qsizetype(a.size()); s += w) {
        // Windows that b does not reach are skipped before being counted in fit.windows.
        if (s + w > qsizetype(b.size()))
            continue;
        const std::vector<float> windowA(a.begin() + s, a.begin() + s + w);
        const std::vector<float> windowB(padded.begin() + s, padded.begin() + s + w + 2 * maxLag);
        const Peak p = crossCorrelate(windowA, windowB, int(maxLag));
        ++fit.windows;
        // Rejected windows still count in fit.windows. Only positive peaks of at least 0.3 become
        // points.
        if (!p.ok || p.peak < 0.3 || p.polarity != 1)
            continue;
        // Sub-frame position from the parabola through the three plain correlations around k.
        const qsizetype k = p.lag;
        double frac = 0;
        // The vertex lies at 0.5 * (before - after) / d, but only for a true maximum (d < 0) away
        // from the range's ends. With before 0.6, at 0.8 and after 0.7, d = -0.3 and frac = 0.167.
        if (k > -maxLag && k < maxLag) {
            const double before = correlationAt(windowA, 0, windowB, k - 1 + maxLag, w);
            const double at = correlationAt(windowA, 0, windowB, k + maxLag, w);
            const double after = correlationAt(windowA, 0, windowB, k + 1 + maxLag, w);
            const double d = before - 2 * at + after;
            if (d < 0)
                frac = std::clamp(0.5 * (before - after) / d, -0.5, 0.5);
        }
        points.push_back({(double(s) + double(w) / 2.0) / envelopeRate, (double(k) + frac) / envelopeRate, p.peak});
    }
    // At least 3 points are needed for a line.
    if (points.size() < 3)
        return fit;

    double bestSlope = 0, bestOffset = 0;
    int best = -1;
    // The pair line with the most supporters wins; on a tie the earliest in pair order is kept.
    forEachPairLine(points, [&](double slope, double offset) {
        const int count = support(points, slope, offset);
        if (count > best) {
            best = count;
            bestSlope = slope;
            bestOffset = offset;
        }
    });
    if (best < 0)
        return fit;

    // Least squares through the winning line's supporters.
    double n = 0, st = 0, sl = 0, stt = 0, stl = 0;
    for (const WindowPoint &q : points) {
        if (std::abs(bestSlope * q.t + bestOffset - q.lag) <= 0.015) {
            n += 1;
            st += q.t;
            sl += q.lag;
            stt += q.t * q.t;
            stl += q.t * q.lag;
        }
    }
    // The refit needs at least two distinct times; otherwise the pair line stands. inliers keeps
    // the pair line's count.
    if (n >= 2 && n * stt - st * st > 0) {
        bestSlope = (n * stl - st * sl) / (n * stt - st * st);
        bestOffset = (sl - bestSlope * st) / n;
    }
    fit.inliers = best;
    fit.offset = bestOffset;
    fit.slope = bestSlope;

    // The rival is the best-supported pair line that puts the middle of the song more than 0.1 s
    // from the winner.
    const double tm = (points.front().t + points.back().t) / 2.0;
    const double predicted = bestSlope * tm + bestOffset;
    forEachPairLine(points, [&](double slope, double offset) {
        if (std::abs(slope * tm + offset - predicted) > 0.1)
            fit.rival = std::max(fit.rival, support(points, slope, offset));
    });

    // ok needs at least 4 inliers, 60% of the points and 40% of all windows, and no rival with
    // more than half the inliers. With 10 windows and 8 points, 5 inliers pass if the rival has at
    // most 2.
    fit.ambiguous = fit.inliers >= 4 && 2 * fit.rival > fit.inliers;
    fit.ok = fit.inliers >= 4 && fit.inliers >= 0.6 * double(points.size()) && fit.inliers >= 0.4 * fit.windows
             && !fit.ambiguous;
    return fit;
}

void applyLine(const LineFit &r, double e, int rate, Alignment &out)
{
    out.ambiguous = false;
    out.aligned = true;
    out.beat = true;
    out.inverted = false;
    // The fit was made on b stretched by e, where stretched value j is b[j*e]. Reference time t
    // lands at e*((1+slope)*t + offset) in b, which gives this slope and offset. With e = 1.002
    // and slope 0, the drift is 120 ms a minute.
    out.slope = (r.slope + 1.0) * e - 1.0;
    out.lag = std::llround(double(rate) * e * r.offset);
    out.driftMsPerMin = out.slope * 60000.0;
    out.drift = std::abs(out.driftMsPerMin) > 2;
    // At least 1, so a fit with no windows cannot divide by zero.
    const double windows = std::max(r.windows, 1);
    out.alignPeak = r.inliers / windows;
    out.alignSecond = r.rival / windows;
}

bool searchStretch(const std::vector<float> &a, const std::vector<float> &b, double windowSeconds,
                   const LineFit &base, const std::atomic<bool> *stop, int rate, Alignment &out, int *fitsTried)
{
    if (fitsTried)
        *fitsTried = 0;
    // Only the first 600 s of a and 630 s of b are searched.
    const std::vector<float> headA(a.begin(), a.begin() + std::min<size_t>(a.size(), 120000));
    const std::vector<float> headB(b.begin(), b.begin() + std::min<size_t>(b.size(), 126000));
    LineFit best;
    double bestE = 1.0;
    bool have = false;
    std::vector<float> stretched;
    // Ratios 0.980..1.020 in steps of 0.001. Ratio 1 is left out, since the callers fit it first.
    // A raised stop leaves out untouched.
    for (int i = -20; i <= 20; ++i) {
        if (i == 0)
            continue;
        if (stop && stop->load())
            return false;
        const double e = 1.0 + 0.001 * i;
        // b is resampled by linear interpolation; tail values with no right neighbour stay 0.
        stretched.assign(size_t(std::floor(double(headB.size()) / e)), 0.0f);
        for (size_t j = 0; j < stretched.size(); ++j) {
            const double x = double(j) * e;
            const size_t lower = size_t(x);
            if (lower + 1 >= headB.size())
                continue;
            const double frac = x - double(lower);
            stretched[j] = float(headB[lower] * (1.0 - frac) + headB[lower + 1] * frac);
        }
        const LineFit r = fitLine(headA, stretched, windowSeconds, 10);
        if (fitsTried)
            ++*fitsTried;
        // Fits whose overall slope in b's own time exceeds 2.5% are dropped.
        if (std::abs((r.slope + 1.0) * e - 1.0) > 0.025)
            continue;
        if (r.ok && (!have || r.inliers > best.inliers)) {
            best = r;
            bestE = e;
            have = true;
        }
        // Stops early once every window agrees.
        if (have && best.inliers >= best.windows)
            break;
    }
    // The stretch must beat the unstretched fit by 3 inliers and by half again. A base of 4 needs
    // 7, a base of 10 needs 15.
    if (!have || best.inliers < base.inliers + 3 || 2 * best.inliers < 3 * base.inliers)
        return false;
    applyLine(best, bestE, rate, out);
    return true;
}

void alignByBeat(const Transcoder::Job &reference, const Transcoder::Job &other, int rate, SharedReference *shared,
                 Alignment &out)
{
    Features local;
    const Features *ref = &local;
    QString text;
    if (shared) {
        // Only the first caller computes the reference's envelopes. Others block in call_once and
        // then read the envelopes and the error alike.
        std::call_once(shared->once, [&] { shared->error = features(reference, &shared->features); });
        ref = &shared->features;
        text = shared->error;
    } else {
        text = features(reference, &local);
    }
    if (!text.isEmpty()) {
        out.alignError = text;
        return;
    }
    Features mine;
    text = features(other, &mine);
    if (!text.isEmpty()) {
        out.alignError = text;
        return;
    }

    // The window is a sixth of the reference, held to 8..20 s: a 60 s song gives 10 s and a 300 s
    // song gives 20 s.
    const double window = std::clamp(double(ref->onsets.size()) / envelopeRate / 6.0, 8.0, 20.0);
    const LineFit r1 = fitLine(ref->onsets, mine.onsets, window, 10);
    if (r1.ambiguous)
        out.ambiguous = true;
    if (r1.ok) {
        // applyLine clears ambiguous, so an ambiguity from r1 only remains when no later fit is
        // applied.
        applyLine(r1, 1.0, rate, out);
        return;
    }
    const LineFit r2 = fitLine(ref->levelSteps, mine.levelSteps, 3, 10);
    if (r2.ambiguous)
        out.ambiguous = true;
    if (r2.ok) {
        applyLine(r2, 1.0, rate, out);
        return;
    }
    // The onsets are searched for a speed ratio before the level steps. The last result is not
    // checked, so out keeps whatever the earlier steps set.
    if (searchStretch(ref->onsets, mine.onsets, window, r1, reference.stop, rate, out))
        return;
    searchStretch(ref->levelSteps, mine.levelSteps, 3, r2, reference.stop, rate, out);
}

} // namespace quenlet::align
