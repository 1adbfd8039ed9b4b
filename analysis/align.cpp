// Waveform alignment: the FFT, the normalised cross-correlation, the mono decode and the coarse and
// fine matches of alignAt.

#include "analysis/align.h"

#include "analysis/beatalign.h"

#include <algorithm>
#include <cmath>

namespace quenlet::align {

void fft(std::vector<std::complex<double>> &data, bool inverse)
{
    const size_t n = data.size();
    if (n < 2)
        return;
    // Bit-reversal permutation: j carries the bit-reversed index of i, adding one from the top bit
    // downwards. Swapping only when i < j moves each pair once. For n = 8, i = 1 gives j = 4 and i
    // = 3 gives j = 6.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(data[i], data[j]);
    }
    // Products are written out by hand: std::complex's operator* checks for infinities and NaNs on
    // every call, which costs more than the butterfly itself.
    for (size_t d = 2; d <= n; d <<= 1) {
        // The twiddle step for butterflies of span d is negative for the forward transform and
        // positive for the inverse. For d = 4 forward the angle is -pi/2, so w runs 1, then -i.
        const double angle = (inverse ? 2.0 : -2.0) * M_PI / double(d);
        const double stepRe = std::cos(angle);
        const double stepIm = std::sin(angle);
        const size_t halfD = d / 2;
        for (size_t block = 0; block < n; block += d) {
            double wRe = 1.0;
            double wIm = 0.0;
            for (size_t k = 0; k < halfD; ++k) {
                std::complex<double> &x = data[block + k];
                std::complex<double> &y = data[block + k + halfD];
                const double tRe = wRe * y.real() - wIm * y.imag();
                const double tIm = wRe * y.imag() + wIm * y.real();
                y = {x.real() - tRe, x.imag() - tIm};
                x = {x.real() + tRe, x.imag() + tIm};
                // w is advanced by multiplying it with the step instead of calling cos and sin for
                // every k. Rounding therefore builds up along the halfD steps of one block.
                const double nextRe = wRe * stepRe - wIm * stepIm;
                wIm = wRe * stepIm + wIm * stepRe;
                wRe = nextRe;
            }
        }
    }
    // Only the inverse divides by n, so a forward transform followed by an inverse gives the input
    // back.
    if (inverse) {
        const double scale = 1.0 / double(n);
        for (auto &x : data)
            x *= scale;
    }
}

Peak crossCorrelate(const std::vector<float> &a, const std::vector<float> &b, int maxLag)
{
    const qint64 na = qint64(a.size());
    const qint64 nb = qint64(b.size());
    const qint64 L = maxLag;
    // Not computed when a has fewer than 200 samples, when maxLag is not positive, or when b
    // cannot cover a shifted across the whole lag range (nb must be at least na + 2L).
    if (na < 200 || L <= 0 || nb < na + 2 * L)
        return {};

    double meanA = 0;
    for (const float v : a)
        meanA += v;
    meanA /= double(na);
    double meanB = 0;
    for (const float v : b)
        meanB += v;
    meanB /= double(nb);

    // Ea first: a flat a needs no transform at all.
    double ea = 0;
    for (const float v : a)
        ea += (v - meanA) * (v - meanA);
    // With no energy in a there is nothing to normalise by, so p.ok stays false.
    if (ea <= 0)
        return {};

    // n is the power of two at or above na + nb, so the circular correlation never wraps into the
    // lags read below. For na = 1000 and nb = 1200, n = 4096.
    size_t n = 1;
    while (n < size_t(na + nb))
        n <<= 1;
    std::vector<std::complex<double>> fa(n), fb(n);
    for (qint64 j = 0; j < na; ++j)
        fa[size_t(j)] = {a[size_t(j)] - meanA, 0.0};
    for (qint64 j = 0; j < nb; ++j)
        fb[size_t(j)] = {b[size_t(j)] - meanB, 0.0};
    fft(fa, false);
    fft(fb, false);
    // Multiplying FB by the conjugate of FA makes the inverse transform give fb[k] = sum over j of
    // a'[j] * b'[j + k]. That is the correlation with a placed k samples into b.
    for (size_t k = 0; k < n; ++k) {
        const double re = fb[k].real() * fa[k].real() + fb[k].imag() * fa[k].imag();
        const double im = fb[k].imag() * fa[k].real() - fb[k].real() * fa[k].imag();
        fb[k] = {re, im};
    }
    fft(fb, true);

    // eb is the energy of the b stretch under a at shift k. It starts at b[0..na-1], and each
    // further k drops b[k-1] and adds b[k+na-1]. The mean is b's whole mean, not the stretch's
    // own.
    double eb = 0;
    for (qint64 j = 0; j < na; ++j)
        eb += (b[size_t(j)] - meanB) * (b[size_t(j)] - meanB);
    std::vector<double> u(size_t(2 * L + 1));
    for (qint64 k = 0; k <= 2 * L; ++k) {
        if (k > 0) {
            const double out = b[size_t(k - 1)] - meanB;
            const double in = b[size_t(k + na - 1)] - meanB;
            eb += in * in - out * out;
        }
        // Index k stands for lag k - L; for L = 3, k = 0 is lag -3. Both energies come from the
        // same mean-removed values as the sums, so u stays within -1..1.
        u[size_t(k)] = eb > 0 ? fb[size_t(k)].real() / std::sqrt(ea * eb) : 0.0;
    }

    Peak p;
    qint64 winner = 0;
    // The largest magnitude wins, so a strong negative correlation wins too and sets polarity -1.
    // On a tie the earlier k is kept.
    for (qint64 k = 1; k <= 2 * L; ++k) {
        if (std::abs(u[size_t(k)]) > std::abs(u[size_t(winner)]))
            winner = k;
    }
    p.peak = std::abs(u[size_t(winner)]);
    p.polarity = u[size_t(winner)] < 0 ? -1 : 1;
    p.lag = int(winner - L);
    qint64 runner = -1;
    // Shifts within 20 samples on either side of the winner are skipped, so the winner's own
    // flanks cannot count as the runner-up.
    for (qint64 k = 0; k <= 2 * L; ++k) {
        if (k + 20 >= winner && k <= winner + 20)
            continue;
        if (runner < 0 || std::abs(u[size_t(k)]) > std::abs(u[size_t(runner)]))
            runner = k;
    }
    // When every remaining value is 0, or no shift lies outside the excluded band, second and
    // secondLag stay 0.
    if (runner >= 0 && std::abs(u[size_t(runner)]) > 0) {
        p.second = std::abs(u[size_t(runner)]);
        p.secondLag = int(runner - L);
    }
    p.ok = true;
    return p;
}

QString decodeMono(const Transcoder::Job &job, qint64 startMs, qint64 durationMs, int rate, std::vector<float> &out)
{
    out.clear();
    Transcoder::Job copy = job;
    // startMs counts from the job's own start; negative values become 0.
    copy.startMs = job.startMs + std::max<qint64>(startMs, 0);
    copy.endMs = copy.startMs + durationMs;
    // A job with endMs of 0 has no end of its own, so the requested length stands.
    if (job.endMs > 0 && copy.endMs > job.endMs)
        copy.endMs = job.endMs;
    // Past the job's own end the decoder would run on to the end of the input (the next track of a
    // cue sheet): there is nothing of this job left to read.
    if (copy.endMs <= copy.startMs)
        return {};
    copy.wantRate = rate;
    // Each frame is read as two interleaved values, and their mean becomes one mono sample.
    return Transcoder::decode(copy, [&out](const float *samples, int frames) {
        for (int i = 0; i < frames; ++i)
            out.push_back((samples[2 * i] + samples[2 * i + 1]) * 0.5f);
        return true;
    });
}

std::vector<float> meansOf12(const std::vector<float> &samples)
{
    // Trailing samples that do not fill a run of 12 are dropped: 25 samples give 2 means.
    std::vector<float> out(samples.size() / 12);
    for (size_t i = 0; i < out.size(); ++i) {
        double sum = 0;
        for (size_t j = 0; j < 12; ++j)
            sum += samples[i * 12 + j];
        out[i] = float(sum / 12.0);
    }
    return out;
}

std::vector<float> firstDifference(const std::vector<float> &samples)
{
    // out[0] stays at its zero initial value.
    std::vector<float> out(samples.size());
    for (size_t i = 1; i < samples.size(); ++i)
        out[i] = samples[i] - samples[i - 1];
    return out;
}

Peak correlateSpan(const std::vector<float> &a, const std::vector<float> &b, int rate, qint64 startMs,
                   qint64 lengthMs, qint64 expectedLag, qint64 maxLagMs, qint64 bZero)
{
    // Milliseconds become samples at rate. At 4000, a 20000 ms length is 80000 samples and a 3000
    // ms maxLag is 12000.
    const qint64 start = rate * startMs / 1000;
    const qint64 span = rate * lengthMs / 1000;
    const qint64 maxLag = rate * maxLagMs / 1000;
    if (start < 0 || span <= 0 || start + span > qint64(a.size()))
        return {};
    // b's window starts maxLag before the expected position. In alignAt's first try, bStart =
    // 40000 - 12000 = 28000 and bLength = 80000 + 24000 = 104000.
    const qint64 bStart = bZero + start + expectedLag - maxLag;
    const qint64 bLength = span + 2 * maxLag;
    if (bStart < 0 || bStart + bLength > qint64(b.size()))
        return {};
    const std::vector<float> spanA(a.begin() + start, a.begin() + start + span);
    const std::vector<float> windowB(b.begin() + bStart, b.begin() + bStart + bLength);
    Peak p = crossCorrelate(spanA, windowB, int(maxLag));
    // crossCorrelate's lag is relative to the window's centre. Adding expectedLag makes it
    // relative to bZero.
    if (p.ok)
        p.lag += int(expectedLag);
    return p;
}

Refined refineAt(const Transcoder::Job &reference, const Transcoder::Job &other, int rate, int half, int polarity,
                 qint64 aMs, double coarseLagSeconds)
{
    Refined r;
    std::vector<float> a;
    // 250 ms of the reference, starting aMs into its job.
    r.error = decodeMono(reference, aMs, 250, rate, a);
    if (!r.error.isEmpty())
        return r;
    // The other's search starts half samples before the coarse match, so the shifts 0..2*half
    // centre on it. Example: aMs 8000, coarse 0.5 s, half 108 at 48000 gives bSec = 8.49775.
    const double bSec = double(aMs) / 1000.0 + coarseLagSeconds - double(half) / double(rate);
    const qint64 bMs = qint64(std::floor(bSec * 1000.0));
    if (!a.empty() && bMs < 0) {
        r.error = QStringLiteral("the other version starts too late to align here");
        return r;
    }
    std::vector<float> b;
    // 270 ms covers the 250 ms, the 2*half shift range and the flooring to whole milliseconds.
    r.error = decodeMono(other, bMs, 270, rate, b);
    if (!r.error.isEmpty())
        return r;
    // g is the reference point's sample index, hb the index of b's first decoded sample, and l the
    // index where the search starts. Continuing the example: l = 407892 and hb = 407856, so 36
    // samples are erased and b[0] becomes sample l.
    const qint64 g = std::llround(double(rate) * double(aMs) / 1000.0);
    const qint64 hb = std::llround(double(rate) * double(bMs) / 1000.0);
    const qint64 l = std::llround(double(rate) * bSec);
    if (l - hb < 0 || l - hb >= qint64(b.size())) {
        r.error = QStringLiteral("could not read enough of the other version");
        return r;
    }
    b.erase(b.begin(), b.begin() + (l - hb));
    // Every shift up to 2*half must find a.size() values in b.
    if (a.empty() || qint64(b.size()) < qint64(a.size()) + 2 * qint64(half)) {
        r.edge = false;
        r.error = QStringLiteral("too little of the other version here to align");
        return r;
    }
    qint64 t = half;
    double best = -1e300;
    // Each shift gets a plain dot product, and multiplying by polarity makes an inverted version
    // look for its most negative sum. On a tie the first shift wins.
    for (qint64 i = 0; i <= 2 * qint64(half); ++i) {
        double s = 0;
        for (size_t j = 0; j < a.size(); ++j)
            s += double(a[j]) * double(b[j + size_t(i)]);
        s *= polarity;
        if (s > best) {
            best = s;
            t = i;
        }
    }
    // A best shift on the border means the true match may lie outside the range searched.
    r.edge = t == 0 || t == 2 * qint64(half);
    // offset is the other's sample index minus the reference's at the matched moment: l + t is the
    // other's index, g the reference's.
    r.offset = l + t - g;
    return r;
}

Alignment alignAt(const Transcoder::Job &reference, const Transcoder::Job &other, qint64 atMs, int rate,
                  SharedReference *shared)
{
    Alignment result;
    // pre is how many ms of the other are decoded before at: 10000, or less near the start. For at
    // = 3000, bStart is 0 and pre is 3000.
    const qint64 at = std::max<qint64>(atMs, 3000);
    const qint64 bStart = std::max<qint64>(0, at - 10000);
    const qint64 pre = at - bStart;

    std::vector<float> ref;
    // Rate 0 decodes at 48000, which the ms-to-sample steps below rely on. The other gets 10 s
    // more than the reference's 72 s, on top of pre.
    QString text = decodeMono(reference, at, 72000, 0, ref);
    if (!text.isEmpty()) {
        result.alignError = text;
        return result;
    }
    std::vector<float> oth;
    text = decodeMono(other, bStart, pre + 82000, 0, oth);
    if (!text.isEmpty()) {
        result.alignError = text;
        return result;
    }

    // d is the length of reference decoded, in ms. The coarse span h is at most 20 s and must be
    // at least 5 s.
    const qint64 d = qint64(ref.size()) * 1000 / 48000;
    const qint64 h = std::min<qint64>(d, 20000);
    if (h < 5000) {
        result.alignError = QStringLiteral("too little of the song left here to align (%1 ms)").arg(d);
        return result;
    }

    // Both signals go to 4 kHz first differences, and the 48 kHz buffers are freed at once.
    const std::vector<float> ref4 = firstDifference(meansOf12(ref));
    ref.clear();
    ref.shrink_to_fit();
    std::vector<float> oth4 = firstDifference(meansOf12(oth));
    oth.clear();
    oth.shrink_to_fit();
    // The other's sample 40000 lines up with the reference's sample 0, the moment at.
    if (10000 - pre > 0)
        oth4.insert(oth4.begin(), size_t((10000 - pre) * 4), 0.0f);
    // Zero padding up to this length keeps the correlation windows inside oth4 even when the
    // other's decode ran short.
    const size_t wanted = size_t(h * 4 + 368000);
    if (oth4.size() < wanted)
        oth4.resize(wanted, 0.0f);

    // A match counts as confident with a peak of at least 0.5 that is at least 1.5 times the
    // runner-up. The 1e-9 floor lets a lone peak pass.
    const auto confident = [](const Peak &p) {
        return p.ok && p.peak >= 0.5 && p.peak >= 1.5 * std::max(p.second, 1e-9);
    };
    // First search within 3 s. The 10 s search replaces it only when that one is not confident and
    // its peak is higher.
    Peak p = correlateSpan(ref4, oth4, 4000, 0, h, 0, 3000, 40000);
    if (!confident(p)) {
        const Peak wide = correlateSpan(ref4, oth4, 4000, 0, h, 0, 10000, 40000);
        if (wide.ok && wide.peak > p.peak)
            p = wide;
    }

    result.alignPeak = p.peak;
    result.alignSecond = p.second;
    result.inverted = p.polarity < 0;
    // Two strong peaks more than 2000 samples (0.5 s at 4 kHz) apart, the second reaching 80% of
    // the first.
    result.ambiguous = p.ok && p.peak >= 0.5 && p.second >= 0.8 * p.peak && std::abs(p.lag - p.secondLag) > 2000;

    // An ambiguous result returns without trying the beat alignment. Any other unclear match falls
    // back to it.
    if (!confident(p)) {
        if (result.ambiguous)
            return result;
        result.mixDiffers = true;
        alignByBeat(reference, other, rate, shared, result);
        return result;
    }

    // half is 2.25 ms of samples: 108 at 48000. The coarse lag in seconds is samples at 4 kHz, so
    // a lag of 2000 gives 0.5 s.
    const int half = int(std::lround(rate * 0.00225));
    const double coarse = double(p.lag) / 4000.0;
    const Refined first = refineAt(reference, other, rate, half, p.polarity, at + 5000, coarse);
    if (!first.error.isEmpty()) {
        result.alignError = first.error;
        return result;
    }
    // The second point's 250 ms window must lie within the 65 s 250 ms of reference already
    // decoded after at.
    if (d >= 65250) {
        const Refined second = refineAt(reference, other, rate, half, p.polarity, at + 65000, coarse);
        if (second.error.isEmpty()) {
            // An edge at the second point means the offset moved more than the fine search can
            // follow in 60 s, so the envelopes take over.
            if (second.edge) {
                result.drift = true;
                alignByBeat(reference, other, rate, shared, result);
                return result;
            }
            // diff over 60 s of reference. Example: 48 samples at 48000 gives a slope of about
            // 1.67e-5 and 1 ms a minute, which is not counted as drift.
            const qint64 diff = second.offset - first.offset;
            result.slope = double(diff) / (double(rate) * 60.0);
            result.driftMsPerMin = double(diff) * 1000.0 / double(rate);
            result.drift = std::abs(result.driftMsPerMin) > 2;
        }
    }
    // The offset measured at at + 5 s is carried back to the job's start along the slope. A failed
    // second match leaves the slope at 0.
    result.lag = first.offset - std::llround(double(at + 5000) * result.slope * double(rate) / 1000.0);
    result.aligned = !first.edge;
    return result;
}

} // namespace quenlet::align
