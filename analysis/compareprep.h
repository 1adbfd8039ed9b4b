#pragma once

// The compare preparation: turns two or three picked versions of a record (or two performances of
// a work) into what the compare session plays: per version the song's track, a decode job, its
// format facts, loudness and peak, and its alignment against the first version (a warping path for
// performances); for all of them a common output rate and the gains of the four loudness choices.
// Nothing is stored. Each preparation runs on its own thread with its own database connection and
// short-lived threads per version.

#include "analysis/comparelevel.h"

#include <QList>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>

class Library;

namespace quenlet::cmp {

// The gains in dB of one loudness level, one per version; padDb the lowering (0 or negative) that
// keeps the highest peak at -0.3 dBFS; refused when the level cannot be used for these versions.
struct LevelGains
{
    QList<double> gains;
    double padDb = 0.0;
    bool refused = false;
};

// The output rate every version is resampled to, from the versions' facts and the rates the output
// offers (empty: any). 0 or less when there is none.
int commonRate(const QList<Info> &infos, const QList<int> &outputRates);

// The gains of level 0 (the quiet one untouched), 1 (the loud one untouched), 2 (all lowered the
// same) or 3 (no matching) for the versions' loudness and peaks, in version order.
LevelGains matchLevels(int level, const QList<double> &lufs, const QList<double> &peakDb);

// One preparation's request, as Library::compareLater hands it over.
struct PrepRequest
{
    QVariantList picks;
    QString pageDir;
    int pageTrack = 0;
    qint64 atMs = 0;
    QList<int> rates;
    QString dbPath;
};

// Where a preparation delivers: progress per version, and its one result. Called on the preparing
// threads; neither is called once the stop flag is up.
struct PrepSinks
{
    std::function<void(int index, double fraction)> progress;
    std::function<void(const QVariantMap &result)> ready;
};

// Runs one preparation on the calling thread. A failure delivers {"error": text}; a stop delivers
// nothing. Whatever escapes a step (a failed allocation, a thread that would not start) is caught,
// the version threads are joined, and unless stopped the general failure text is delivered.
void prepare(const PrepRequest &request, const std::shared_ptr<std::atomic<bool>> &stop, const PrepSinks &sinks);

// Installs the preparation behind Library::compareLater and compareCancel.
void install(Library &library);

// Tests only: how many preparations are running on any thread.
int preparationsRunningForTest();

// Tests only: a hook run on the preparing thread just after the chroma threads started; it may throw.
void setChromaHookForTest(std::function<void()> hook);

} // namespace quenlet::cmp
