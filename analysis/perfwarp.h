#pragma once

// Performances of one piece cannot be lined up by one offset: their tempi differ along the piece.
// Each is described by its harmony over time (12 pitch-class energies about 21.5 times a second),
// and a banded dynamic time warping finds pairs of moments that sound like the same bars.

#include "sources/transcoder/transcoder.h"

#include <QString>

#include <array>
#include <atomic>
#include <utility>
#include <vector>

namespace quenlet::perfwarp {

// One performance's chroma sequence; made empty (msPerFrame 0) by the caller.
struct Chroma
{
    // Smoothed unit-length vectors; element 0 is the class of 440 Hz (A), each next a semitone up.
    std::vector<std::array<float, 12>> frames;
    // 1024 samples at 22050 Hz; set on success.
    double msPerFrame = 0;
};

// The warping path between a reference performance A and another.
struct Warp
{
    // (ms in A, ms in the other), both strictly increasing; the first pair is (0, 0).
    std::vector<std::pair<double, double>> points;
    // Accumulated frame distance over A's frame count; 1.0 while no path was found.
    double cost = 1.0;
    QString error;
};

// The pitch class (0 = A .. 11 = G sharp) of bin k of a 4096-point transform at 22050 Hz, or -1
// for bins outside 55 Hz .. 4 kHz (bin 0 included).
int pitchClassOfBin(int bin);

// Decodes the whole job at 22050 Hz into *out. Runs on the caller's thread; reads *cancel (may be
// null) at every block. Empty text on success; otherwise "stopped", "too short" or the decoder's
// text, and *out is left as it was.
QString chroma(const Transcoder::Job &job, Chroma *out, const std::atomic<bool> *cancel);

// The banded warping path from (0, 0) to the end of both sequences, thinned to about one point
// every 0.5 s of A.
Warp warpPath(const Chroma &a, const Chroma &b);

} // namespace quenlet::perfwarp
