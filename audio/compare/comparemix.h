#pragma once

// The frame-level side of comparing versions of one song: where each version stands against the
// reference (the first version), the ring each version's decode thread fills, and the 10 ms block
// step that keeps the silent versions in step with the heard one, cross-fades on a switch, applies
// the level gains and writes the output's integer samples. All positions are frames at the one
// compare rate.

#include "sources/transcoder/transcoder.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

namespace quenlet::audio {

// One version ready to play; a value type.
struct CompareSource
{
    Transcoder::Job job;
    int64_t lag = 0;      // frames added to a reference position (fewer than two warp points)
    double gainDb = 0;    // level change for the chosen level
    double slope = 0;     // relative pace against the reference (fewer than two warp points)
    std::vector<std::pair<double, double>> warp; // (reference frame, version frame), ascending

    // The version's frame at reference frame x; the end segments of a warp are extended.
    double versionFrame(double x) const;
    // Version frames per reference frame at x, 0.25 .. 4 on a warp.
    double paceAt(double x) const;
};

// Stereo float frames between one decode thread (the only writer) and the music thread (the only
// reader) for one run; positions count from the run's start.
struct CompareRing
{
    explicit CompareRing(int64_t frames);

    std::vector<float> samples;
    int64_t capacity = 0;
    std::atomic<int64_t> written{0};
    std::atomic<int64_t> taken{0};
    std::atomic_bool done{false};
    int64_t owed = 0; // music thread only: frames to skip when they arrive
    QString error;    // written by the decode thread before done

    int64_t available() const { return written.load() - taken.load(); }
    // Copies n frames in (null: silence), waiting 2 ms while full; false when stop cut it short.
    bool push(const float *frames, int64_t n, const std::atomic_bool &stop);
    // Copies n frames out, silence where frames are missing; the count that was missing.
    int64_t take(float *out, int64_t n);
    // Drops up to n frames (debts first); what could not be dropped becomes a debt unless done.
    void skip(int64_t n);
};

// How a version joins a run that starts at reference frame startFrame.
struct CompareStart
{
    Transcoder::Job job;  // startMs moved, output rate and stop flag set
    int64_t start = 0;    // llround(versionFrame(startFrame))
    int64_t lead = 0;     // silent frames before the version begins
    int64_t skip = 0;     // decoded frames to drop first
    bool empty = false;   // nothing left of the version to decode
};
CompareStart compareStart(const CompareSource &source, int64_t startFrame, int rate, const std::atomic_bool *stop);

// The body of a version's decode thread: lead silence, then the decoded frames after skip; sets done.
void runCompareDecode(CompareRing &ring, const CompareStart &start, const std::atomic_bool &stop);

// The block step of one run. Made once per run; step() allocates nothing.
class CompareMixer
{
public:
    CompareMixer(const std::vector<CompareSource> &sources, const std::vector<int64_t> &starts, int rate,
                 int64_t startFrame, int chosen, int outBits);

    int blockFrames() const { return n_; }
    int chosen() const { return chosen_; }
    void choose(int version) { chosen_ = version; }
    // Starts the fade-in again (a resume).
    void fadeIn() { fadeIn_ = 0; }
    double elapsed() const { return elapsed_; }
    // Takes a block from every ring, mixes it and converts it into out (N interleaved stereo frames
    // of int16_t or int32_t, as the output bits say); counts clipped samples and heard underruns.
    void step(std::vector<CompareRing *> &rings, void *out, std::atomic<int64_t> &clipped,
              std::atomic<int64_t> &underruns);
    // After the block was written: the reference clock moves by N / pace of the chosen version.
    void advance();
    float weight(int version) const { return fade_.at(version); }

private:
    const std::vector<CompareSource> &sources_;
    std::vector<int64_t> start_;
    std::vector<int64_t> consumed_;
    std::vector<float> fade_;
    std::vector<float> gain_;
    std::vector<std::vector<float>> blocks_;
    std::vector<float> mix_;
    int rate_ = 0;
    int n_ = 1;
    int64_t startFrame_ = 0;
    int chosen_ = 0;
    int fadeIn_ = 0;
    int outBits_ = 16;
    double elapsed_ = 0;
    bool warping_ = false;
};

} // namespace quenlet::audio
