#pragma once

// What the compare preparation learns of each version before it plays them side by side: the
// source's format (its rate, whether it is DSD, its channels) from the first 100 ms, then its
// integrated loudness, its length and its sample peak at the common compare rate. The job itself
// travels in the compare result as the map of sources/transcoder/comparejob.h.
//
// Both block their calling thread and keep nothing between calls; several versions are measured at
// once on separate threads, each with its own Info.

#include "sources/transcoder/transcoder.h"

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <functional>
#include <limits>

namespace quenlet::cmp {

// The facts of one version. error: the failure text of the step that failed, empty while all went
// well.
struct Info
{
    int inRate = 0; // as the source reports it; one eighth of the bit rate for DSD
    bool dsd = false;
    int channels = 0; // 2 when the job asks for the disc's stereo mix and the source has more
    double lufs = std::numeric_limits<double>::quiet_NaN();
    double peakDb = std::numeric_limits<double>::quiet_NaN(); // two-channel sample peak at the compare rate
    qint64 durMs = 0;
    QString error;
};

// The format facts from decoding the job's first 100 ms. "the format could not be read" when the
// source opened but told no rate; otherwise the decoder's text on failure.
Info probe(const Transcoder::Job &job);

// Fills lufs and durMs (the loudness pass, at the rate the loudness meter chooses) and peakDb (a
// second pass at the compare rate). progress: 0..0.5 over the first pass when the job has an end,
// 0.5..1 over the second, on this thread; may be empty. stop may be null. True when both were
// measured; false with info->error set on a failure, or with no text when stopped.
bool measure(const Transcoder::Job &job, int rate, Info *info, const std::function<void(double)> &progress,
             const std::atomic<bool> *stop);

} // namespace quenlet::cmp
