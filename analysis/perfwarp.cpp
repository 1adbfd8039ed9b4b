// Chroma sequences of performances and the banded warping path between two of them.

#include "analysis/perfwarp.h"

#include "analysis/align.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>

namespace quenlet::perfwarp {

namespace {

// With a hop of a quarter frame, consecutive analysis frames overlap by three quarters.
constexpr int frameSize = 4096;
constexpr int hop = 1024;
constexpr double chromaRate = 22050.0;
// The time of one hop, 1024 samples at 22050 Hz, in milliseconds; consecutive frames start this
// far apart.
constexpr double framePeriodMs = 46.439909297052154;
// Step byte of a cell that no allowed step reaches; backtracking that meets it reports a broken
// path.
constexpr std::uint8_t noStep = 0xFF;

} // namespace

// Maps a bin to the nearest equal-tempered semitone from 440 Hz. Example: bin 11 is 11 × 22050 /
// 4096 ≈ 59.2 Hz, and 12 × log2(59.2 / 440) ≈ −34.7 rounds to −35; the double modulo turns −35
// into class 1, where a bare % would give −11.
int pitchClassOfBin(int bin)
{
    if (bin < 1 || bin >= frameSize / 2)
        return -1;
    const double f = bin * chromaRate / frameSize;
    // Bin 10 (about 53.8 Hz) is the last one dropped at the low end; bin 11 is the first kept.
    if (f < 55.0 || f > 4000.0)
        return -1;
    const long c = std::lround(12.0 * std::log2(f / 440.0));
    return int(((c % 12) + 12) % 12);
}

// Raw frames are built inside the decode callback and only smoothed after the whole stream has
// been read, so the raw list grows with the recording's length.
QString chroma(const Transcoder::Job &job, Chroma *out, const std::atomic<bool> *cancel)
{
    // Only the copy asks the decoder for the chroma rate; the caller's job is left unchanged.
    Transcoder::Job copy = job;
    copy.wantRate = 22050;

    // The Hann window and the bin-to-class table are computed once per call, not once per frame.
    std::vector<double> window(frameSize);
    for (int j = 0; j < frameSize; ++j)
        window[size_t(j)] = 0.5 - 0.5 * std::cos(2.0 * M_PI * j / frameSize);
    std::array<int, frameSize / 2> classOf{};
    for (int k = 0; k < frameSize / 2; ++k)
        classOf[size_t(k)] = pitchClassOfBin(k);

    // The ring keeps the last 4096 mono samples; n counts every sample so far and picks the slot
    // to overwrite.
    std::vector<float> ring(frameSize, 0.0f);
    std::vector<std::complex<double>> spectrum(frameSize);
    std::vector<std::array<float, 12>> raw;
    qint64 n = 0;

    const QString text = Transcoder::decode(copy, [&](const float *samples, int frames) {
        if (cancel && cancel->load())
            return false;
        for (int f = 0; f < frames; ++f) {
            // The two interleaved channels are averaged into one mono sample.
            ring[size_t(n % frameSize)] = (samples[2 * f] + samples[2 * f + 1]) * 0.5f;
            ++n;
            // A frame is analysed at n = 4096, 5120, 6144 …, once the ring is full and then every
            // hop.
            if (n < frameSize || (n - frameSize) % hop != 0)
                continue;
            // Slot (n + j) mod 4096 holds the j-th oldest sample, so the window is applied in time
            // order.
            for (qint64 j = 0; j < frameSize; ++j)
                spectrum[size_t(j)] = {ring[size_t((n + j) % frameSize)] * window[size_t(j)], 0.0};
            align::fft(spectrum, false);
            std::array<float, 12> sums{};
            for (int k = 1; k < frameSize / 2; ++k) {
                const int c = classOf[size_t(k)];
                if (c < 0)
                    continue;
                const std::complex<double> &x = spectrum[size_t(k)];
                // The power of each bin is summed into its pitch class; bins of class −1 add
                // nothing.
                sums[size_t(c)] += float(x.real() * x.real() + x.imag() * x.imag());
            }
            // log1p(100 s) compresses the energy range while an empty class stays exactly 0.
            for (float &s : sums)
                s = std::log1p(100.0f * s);
            raw.push_back(sums);
        }
        return true;
    });
    // Cancellation is checked first, so a stopped decode reports "stopped" rather than whatever
    // text the decoder returned.
    if (cancel && cancel->load())
        return QStringLiteral("stopped");
    if (!text.isEmpty())
        return text;
    // Fewer than 20 frames is refused, the same minimum that warpPath demands.
    if (raw.size() < 20)
        return QStringLiteral("too short");

    std::vector<std::array<float, 12>> smoothed(raw.size());
    const qsizetype last = qsizetype(raw.size()) - 1;
    // Each frame becomes the sum of up to 9 neighbours (i − 4 … i + 4, clipped at both ends),
    // scaled to unit length; the 1e-9 keeps an all-zero sum at zero instead of dividing by zero.
    for (qsizetype i = 0; i <= last; ++i) {
        std::array<float, 12> sum{};
        for (qsizetype k = std::max<qsizetype>(0, i - 4); k <= std::min(i + 4, last); ++k) {
            for (size_t c = 0; c < 12; ++c)
                sum[c] += raw[size_t(k)][c];
        }
        double length = 0;
        for (const float v : sum)
            length += double(v) * double(v);
        const double scale = std::sqrt(length) + 1e-9;
        for (size_t c = 0; c < 12; ++c)
            smoothed[size_t(i)][c] = float(sum[c] / scale);
    }
    // *out is written only here, after every check has passed.
    out->frames = std::move(smoothed);
    out->msPerFrame = framePeriodMs;
    return {};
}

// Costs are filled row by row over A, keeping only the cells within band of the scaled diagonal i
// × nB / nA; memory is nA × w step bytes plus three rows of doubles.
Warp warpPath(const Chroma &a, const Chroma &b)
{
    Warp warp;
    const qint64 nA = qint64(a.frames.size());
    const qint64 nB = qint64(b.frames.size());
    if (nA < 20 || nB < 20) {
        warp.error = QStringLiteral("too short");
        return warp;
    }
    if (nB > 3 * nA || nA > 3 * nB) {
        warp.error = QStringLiteral("the two are too different in length");
        return warp;
    }
    // 15 % of B's frames plus B's frames in 5 s; the cap also keeps a record without a frame
    // length from turning into an endless band.
    const double bandWide = std::trunc(0.15 * double(nB)) - std::trunc(-5000.0 / b.msPerFrame);
    // Example: nB = 1000 at 46.44 ms gives 150 − trunc(−107.7) = 150 + 107 = 257, so each row
    // holds w = 515 cells.
    const qint64 band = qint64(std::min(bandWide, 1200.0));
    const qint64 w = 2 * band + 1;
    // First column of row i's band: the scaled diagonal minus band, never below 0. A row's cell at
    // offset off stands for column lo(i) + off.
    const auto lo = [&](qint64 i) {
        return std::max<qint64>(0, std::lround(double(i) * double(nB) / double(nA)) - band);
    };
    // Frames are unit length with non-negative entries, so this cosine distance lies in 0 … 1 and
    // is 0 for identical harmony.
    const auto distance = [&](qint64 i, qint64 j) {
        double dot = 0;
        for (size_t c = 0; c < 12; ++c)
            dot += double(a.frames[size_t(i)][c]) * double(b.frames[size_t(j)][c]);
        return 1.0 - dot;
    };
    constexpr double inf = std::numeric_limits<double>::infinity();

    // Three rows of distances (i-2, i-1, i) and a step byte for every band cell of every row.
    std::vector<double> rowOlder(size_t(w), inf), rowPrev(size_t(w), inf), rowCur(size_t(w), inf);
    std::vector<std::uint8_t> steps(size_t(nA) * size_t(w), noStep);
    for (qint64 i = 0; i < nA; ++i) {
        std::fill(rowCur.begin(), rowCur.end(), inf);
        const qint64 loI = lo(i);
        const qint64 loPrev = i >= 1 ? lo(i - 1) : 0;
        const qint64 loOlder = i >= 2 ? lo(i - 2) : 0;
        // Reads a cell of an earlier row through that row's own lo, because band starts shift from
        // row to row; anything outside the band or the sequence counts as unreachable.
        const auto cell = [&](const std::vector<double> &row, qint64 rowLo, qint64 j) {
            if (j < 0 || j >= nB || j - rowLo < 0 || j - rowLo >= w)
                return inf;
            return row[size_t(j - rowLo)];
        };
        for (qint64 off = 0; off < w; ++off) {
            const qint64 j = loI + off;
            if (j >= nB)
                break;
            // lo(0) is 0, so (0, 0) is the first cell of row 0 and the only start; the rest of row
            // 0 has no predecessor and stays infinite.
            if (i == 0 && j == 0) {
                rowCur[size_t(off)] = distance(0, 0);
                continue;
            }
            double best = inf;
            std::uint8_t step = noStep;
            // The allowed steps are (i−1, j−1), (i−1, j−2) and (i−2, j−1), which keeps the path's
            // slope between 1/2 and 2. Because the comparisons are strict, the diagonal wins ties.
            if (i >= 1) {
                const double diagonal = cell(rowPrev, loPrev, j - 1);
                if (diagonal < best) {
                    best = diagonal;
                    step = 0;
                }
                const double wideB = cell(rowPrev, loPrev, j - 2);
                if (wideB < best) {
                    best = wideB;
                    step = 1;
                }
            }
            if (i >= 2) {
                const double wideA = cell(rowOlder, loOlder, j - 1);
                if (wideA < best) {
                    best = wideA;
                    step = 2;
                }
            }
            // A cell no step reaches keeps infinity and noStep.
            if (step == noStep)
                continue;
            rowCur[size_t(off)] = best + distance(i, j);
            steps[size_t(i * w + off)] = step;
        }
        // Rotates the rows: row i−1 becomes i−2, the current row becomes i−1, and the freed buffer
        // is refilled with infinity at the top of the next row.
        std::swap(rowOlder, rowPrev);
        std::swap(rowPrev, rowCur);
    }

    // rowPrev now holds the last row.
    const qint64 endOff = (nB - 1) - lo(nA - 1);
    // The end cell (nA − 1, nB − 1) must fall inside the last row's band and be reachable.
    if (endOff < 0 || endOff >= w || !std::isfinite(rowPrev[size_t(endOff)])) {
        warp.error = QStringLiteral("no path");
        return warp;
    }
    // The cost is divided by A's frame count, which makes pairs of different lengths comparable.
    warp.cost = rowPrev[size_t(endOff)] / double(nA);

    std::vector<std::pair<qint64, qint64>> path;
    qint64 i = nA - 1;
    qint64 j = nB - 1;
    for (;;) {
        // Backtracking recomputes each row's lo to find the cell's offset, then follows the stored
        // step bytes back to (0, 0).
        const qint64 off = j - (i >= 0 ? lo(i) : 0);
        if (i < 0 || j < 0 || j >= nB || off < 0 || off >= w) {
            warp.error = QStringLiteral("broken path");
            return warp;
        }
        path.emplace_back(i, j);
        if (i == 0 && j == 0)
            break;
        switch (steps[size_t(i * w + off)]) {
        case 0:
            --i;
            --j;
            break;
        case 1:
            --i;
            j -= 2;
            break;
        case 2:
            i -= 2;
            --j;
            break;
        default:
            warp.error = QStringLiteral("broken path");
            return warp;
        }
    }
    std::reverse(path.begin(), path.end());

    // Thinning keeps about one point per 500 ms of A; for example, 500 / 46.44 rounds to 11
    // frames. Points are kept at A frames divisible by this, plus the final pair, and (0, 0)
    // always passes. A two-frame step in A can skip over a multiple.
    const qint64 every = std::max<qint64>(1, std::lround(500.0 / a.msPerFrame));
    double lastA = -1;
    double lastB = -1;
    for (size_t k = 0; k < path.size(); ++k) {
        const auto [pi, pj] = path[k];
        if (pi % every != 0 && k + 1 != path.size())
            continue;
        const double tA = double(pi) * a.msPerFrame;
        const double tB = double(pj) * b.msPerFrame;
        // Both times must rise strictly, so the kept points form a monotone mapping from A to the
        // other.
        if (tA > lastA && tB > lastB) {
            warp.points.emplace_back(tA, tB);
            lastA = tA;
            lastB = tB;
        }
    }
    if (warp.points.size() < 2)
        warp.error = QStringLiteral("no path");
    return warp;
}

} // namespace quenlet::perfwarp
