#pragma once

// Lining one version of a song up with the reference version: how many samples later its music
// starts, whether that offset grows along the song, whether its polarity is inverted, and how sure
// the match is. The waveform is tried first (a coarse match on 4 kHz first differences, then a
// sample-accurate one at the compare rate at two points 60 s apart); when it gives no clear match
// the beat alignment (analysis/beatalign.h) takes over.
//
// Everything blocks its calling thread and keeps no state; several calls may run at once. Failures
// are plain sentences for the listener, empty on success.

#include "sources/transcoder/transcoder.h"

#include <QString>
#include <QtGlobal>

#include <complex>
#include <vector>

namespace quenlet::align {

struct SharedReference;

// The answer for one version. Each step sets only the fields it names, so a failed alignment
// still carries what was learnt before the failure.
struct Alignment
{
    bool aligned = false;
    // Offset at the start of the reference's job, in samples at the compare rate; positive: the
    // version's music comes later. Reference time t (s) lies in the version at t + lag/rate + slope*t.
    qint64 lag = 0;
    // Change of that offset per second of reference time; 0 when not measured.
    double slope = 0;
    // Lined up by the envelopes, not by the waveform.
    bool beat = false;
    // Waveform: the winning 4 kHz correlation (0..1); beat: the share of windows on the line.
    double alignPeak = 0;
    double alignSecond = 0;
    bool inverted = false;
    bool ambiguous = false;
    // The offset moves by more than 2 ms a minute, or too fast to follow sample by sample.
    bool drift = false;
    // No clear waveform match: the beat alignment was tried.
    bool mixDiffers = false;
    double driftMsPerMin = 0;
    QString alignError;
};

// The answer of crossCorrelate. ok false: not computed (lag 0, peak 0, second 0, polarity +1).
struct Peak
{
    int lag = 0;
    double peak = 0;
    double second = 0;
    int secondLag = 0;
    int polarity = 1;
    bool ok = false;
};

// One fine match: the other's sample index minus the reference's at the matched moment, whether
// it lies on the border of the searched range, and a failure text.
struct Refined
{
    qint64 offset = 0;
    bool edge = false;
    QString error;
};

// In-place iterative radix-2 FFT; data.size() must be a power of two. The inverse divides by N.
void fft(std::vector<std::complex<double>> &data, bool inverse);

// Normalised cross-correlation of a against b for lags -maxLag..+maxLag, where lag k pairs a[j]
// with b[j + k + maxLag]; b must hold a.size() + 2*maxLag samples. Means are removed first.
Peak crossCorrelate(const std::vector<float> &a, const std::vector<float> &b, int maxLag);

// Decodes durationMs from startMs (ms into the job's own stretch; negative counts as 0) as mono
// floats at rate (0: 48000), never past the job's own end. out is cleared first. Empty text or the
// decoder's reason. A start at or past the job's own end gives no samples and no error.
QString decodeMono(const Transcoder::Job &job, qint64 startMs, qint64 durationMs, int rate,
                   std::vector<float> &out);

// 48 kHz -> 4 kHz: the mean of every whole run of 12 samples.
std::vector<float> meansOf12(const std::vector<float> &samples);
// Value 0 is 0, value i is s[i] - s[i-1].
std::vector<float> firstDifference(const std::vector<float> &samples);

// Correlates lengthMs of a from startMs against the window of b centred on expectedLag, with b's
// sample bZero lined up with a's sample 0. Not computed when either span leaves its signal.
Peak correlateSpan(const std::vector<float> &a, const std::vector<float> &b, int rate, qint64 startMs,
                   qint64 lengthMs, qint64 expectedLag, qint64 maxLagMs, qint64 bZero);

// The sample-accurate match at reference point aMs, searched within +-half samples of the coarse
// lag (seconds), for the most positive (polarity +1) or most negative (-1) sum.
Refined refineAt(const Transcoder::Job &reference, const Transcoder::Job &other, int rate, int half, int polarity,
                 qint64 aMs, double coarseLagSeconds);

// Lines other up with reference around atMs (ms into the reference's job; anything below 3000
// counts as 3000) at the compare rate. shared: the compare run's reference envelopes, or null.
// Runs on a worker thread; several calls may share one SharedReference.
Alignment alignAt(const Transcoder::Job &reference, const Transcoder::Job &other, qint64 atMs, int rate,
                  SharedReference *shared);

} // namespace quenlet::align
