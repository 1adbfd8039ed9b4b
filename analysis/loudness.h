#pragma once

// The loudness meter: one decoding pass of a job gives its integrated loudness, loudness range and
// true peak (libebur128) and a dynamic-range figure of our own (DR: the second-highest 3-second
// block peak against the RMS of the loudest fifth of the blocks, in whole dB), both in the source's
// own channel layout and in a stereo downmix made on the fly from the same frames.
//
// Everything runs on the calling thread, decoding included; nothing is kept between calls except
// in the album meters the caller owns.

#include "sources/transcoder/transcoder.h"

#include <QList>
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace quenlet::loud {

// The figures of one meter. A figure is finite or left at its unknown value (NaN, dr -1); only
// peak may be minus infinity (every channel's true peak 0).
struct Result
{
    double lufs = std::numeric_limits<double>::quiet_NaN(); // integrated, gated
    double lra = std::numeric_limits<double>::quiet_NaN();  // loudness range, LU
    double peak = std::numeric_limits<double>::quiet_NaN(); // highest true peak, dBTP
    int dr = -1;                                            // dB, whole
    double secs = 0;                                        // audio fed to the meter
};

// The DR statistics of one channel: whole 3-second blocks only.
struct ChannelBlocks
{
    int blockLength = 0; // frames per block: 3 × rate
    double sumSquares = 0;
    float maxAbs = 0;
    std::vector<double> blockRms;
    std::vector<double> blockPeak;

    // 20·log10(second-highest block peak ÷ RMS of the loudest fifth of blockRms); NaN without a
    // finished block or when either is 0.
    double dr() const;
};

struct Ebur128State;
struct Ebur128Freer
{
    void operator()(Ebur128State *state) const;
};

// One libebur128 state for one layout and rate, with the DR statistics of every channel.
struct Meter
{
    // channelIds: FFmpeg channel ids; more than one sets each channel's kind (the LFE is left out
    // of the loudness and of DR). Empty: two channels, left and right. A rate below 1 means 48000.
    Meter(const QList<int> &channelIds, int rate);
    Meter(const Meter &) = delete;
    Meter &operator=(const Meter &) = delete;

    // Adds interleaved frames of `channels` samples each. False when there is no state or
    // libebur128 refuses them (the DR statistics then stay as they were).
    bool add(const float *samples, qint64 count);
    // The figures so far; reading does not reset the meter.
    Result result() const;

    std::unique_ptr<Ebur128State, Ebur128Freer> state; // null when libebur128 refused the set-up
    int channels = 2;
    int rate = 48000;
    std::vector<ChannelBlocks> blocks;
    std::vector<bool> used; // counts for DR: false for the LFE channels
    int frameInBlock = 0;
    qint64 frames = 0;
};

// Meters that every track of one album pass feeds: the album in the layout and rate of the first
// track that reached them (and its stereo downmix when that track was not stereo). Tracks of
// another layout or rate are measured for themselves and add nothing here.
struct AlbumMeters
{
    std::unique_ptr<Meter> main;
    std::unique_ptr<Meter> stereo;
    QList<int> channels;
    int rate = 0;
};

// The mean of the channels' DR values that are not NaN, rounded to a whole number with halves to
// even; -1 when there is none.
int averageDr(const std::vector<double> &channelDrs);

// Measures the job in one pass. out: the figures in the source's own layout; stereoOut: those of
// the stereo downmix (the same as out for a stereo source); album: album meters to feed as well
// (may be null); stop: ends decoding at the next chunk; channelsOut: the source's channel count (0
// when no audio arrived); progress: seconds decoded so far, about once a second, on this thread;
// maxChannels above 0 refuses sources of more channels. Every pointer may be null.
// Returns "" on success, the transcoder's text, "more than N channels", "stopped" or "the
// loudness meter refused the audio". A job with wantRate 0 is measured at the source's own rate
// (48000 Hz for DSD).
QString measureBoth(const Transcoder::Job &job, Result *out, Result *stereoOut, AlbumMeters *album,
                    const std::atomic<bool> *stop, int *channelsOut, const std::function<void(double)> &progress,
                    int maxChannels);

} // namespace quenlet::loud
