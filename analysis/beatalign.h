#pragma once

// The beat alignment: two versions mixed or mastered differently, or running at slightly different
// speeds, are lined up by envelopes that survive remastering (where new sounds start, how the level
// steps) rather than by their waveforms. Windows of the envelopes are correlated one by one and a
// straight line of offset against time is fitted through the windows that agree; when no line fits
// at the version's own speed, speed ratios from 0.980 to 1.020 are tried.

#include "analysis/align.h"

#include <QString>

#include <atomic>
#include <mutex>
#include <vector>

namespace quenlet::align {

// Two envelopes of one job at 200 values a second (one every 60 samples at 12 kHz).
struct Features
{
    // Positive spectral flux of 512-sample frames minus its mean over about +-0.5 s.
    std::vector<float> onsets;
    // Value k: RMS of samples 60k .. 60k+119 minus the same for k - 1; value 0 is 0.
    std::vector<float> levelSteps;
};

// The reference's envelopes, computed once per compare run by whichever alignment needs them
// first; the others wait on once and then only read.
struct SharedReference
{
    std::once_flag once;
    Features features;
    QString error;
};

// One fitted line of offset (s) against reference time (s).
struct LineFit
{
    bool ok = false;
    double offset = 0;
    double slope = 0;
    int windows = 0;
    int inliers = 0;
    int rival = 0;
    bool ambiguous = false;
};

// Decodes the whole job at 12 kHz into its envelopes. Empty text on success; on failure the
// decoder's text and *out untouched.
QString features(const Transcoder::Job &job, Features *out);

// Correlates window after window of a (windowSeconds long) with b within +-maxLagSeconds and fits
// the line that most windows agree with.
LineFit fitLine(const std::vector<float> &a, const std::vector<float> &b, double windowSeconds,
                double maxLagSeconds);

// Plain normalised correlation (means kept) of length values of a from aStart and b from bStart;
// 0 when either has no energy.
double correlationAt(const std::vector<float> &a, qsizetype aStart, const std::vector<float> &b, qsizetype bStart,
                     qsizetype length);

// Tries speed ratios 0.980 .. 1.020 on b; on an accepted fit writes it into out (applyLine) and
// answers true. False at once while *stop is set. fitsTried, when given, counts the ratios fitted.
bool searchStretch(const std::vector<float> &a, const std::vector<float> &b, double windowSeconds,
                   const LineFit &base, const std::atomic<bool> *stop, int rate, Alignment &out,
                   int *fitsTried = nullptr);

// Writes fit r found at speed ratio e (1: unstretched) into out as a beat alignment.
void applyLine(const LineFit &r, double e, int rate, Alignment &out);

// The fallback of alignAt: fills out as the envelopes allow; a decoder failure becomes alignError.
void alignByBeat(const Transcoder::Job &reference, const Transcoder::Job &other, int rate, SharedReference *shared,
                 Alignment &out);

} // namespace quenlet::align
