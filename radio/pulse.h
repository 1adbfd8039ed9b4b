#pragma once

// The pulse of a track: how much a piece moves, loudness and flux together, on a scale around 50
// (50 the reference library's mean, 20 points one standard deviation), -1 for none. A measure
// decodes up to three windows of the track (start, middle, late) as mono float at a low rate and
// keeps the strongest. Every function here may run on any thread; nothing reports or logs: a
// failure is an empty window, an empty address or -1.

#include <QList>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <vector>

namespace bluray {
struct Disc;
}
namespace dvdaudio {
struct Disc;
}

namespace quenlet::radio {

// The calibration of the scale and the measure's sizes (":/data/pulse.json").
struct PulseConfig
{
    double loudMean = -12.58;
    double loudSd = 4.59;
    double fluxMean = 11.75;
    double fluxSd = 4.42;
    double loudWeight = 0.45;
    double fluxWeight = 0.55;
    int step = 12;
    int plateau = 18;
    int windowSecs = 60;
    int sampleRate = 22050;
    int hopSamples = 1024;
    int measureBudget = 1;
};

// Reads a settings file; every field that is absent, or the whole file when it cannot be opened or
// parsed or is no object, keeps its built-in value. A present key without a number reads 0, except
// that a divisor (loudSd, fluxSd, sampleRate, hopSamples) or windowSecs at 0 or below keeps its
// built-in value with a warning.
PulseConfig readPulseConfig(const QString &path = QStringLiteral(":/data/pulse.json"));
// The process's settings, read from the resource on first use and never changed after.
const PulseConfig &pulseConfig();
int pulseStep();
int pulsePlateau();
int pulseMeasureBudget();

// Asked between packets while a window decodes; true abandons the window. May be empty.
using StopFlag = std::function<bool()>;

// Window starts, in seconds, of a stretch beginning at startSecs and lasting lengthSecs.
QList<int> pulseWindowStarts(int startSecs, int lengthSecs);

// One window's measure under the given settings; -1 when it holds fewer than 5 s or no whole frame.
double pulseOfSamples(const std::vector<float> &samples, const PulseConfig &config);
double pulseOfSamples(const std::vector<float> &samples);

// Mono float samples at the settings' rate, at most `seconds` of them, decoded from the address (a
// file, a span or concatenation address, or a "dvdalpcm:" address) from startSecs on.
std::vector<float> decodeWindow(const QString &address, int startSecs, int seconds, const StopFlag &stop = {});
// The same from one track (index from 0) of an SACD image; area 1 is the multichannel area.
std::vector<float> decodeSacdWindow(const QString &imagePath, int area, int trackIndex, int startSecs, int seconds,
                                    const StopFlag &stop = {});

// The pulse of a track-list entry whose paths are real paths; -1 when no window could be measured.
double measurePulse(const QVariantMap &track, const StopFlag &stop = {});
// The pulse of lengthSecs of a file or address from startMs on; -1 for an empty address.
double measurePulseOfFile(const QString &address, int lengthSecs, qint64 startMs, const StopFlag &stop = {});

// Where a Blu-ray entry's audio lies: its first piece's stream file and its start in ms.
struct BluraySource
{
    bool found = false;
    QString address;
    qint64 startMs = 0;
};
BluraySource blurayPulseSource(const QVariantMap &track);
// The address of track `trackNumber` (from 1) of a DVD-Audio image's first title; empty when none.
QString dvdaPulseAddress(const QString &imagePath, int trackNumber);

// Parsed discs, shared by all threads; each cache keeps at most four and empties itself before a
// fifth. A disc handed out stays alive while its holder keeps it, even after the cache lets it go.
std::shared_ptr<const bluray::Disc> cachedBlurayDisc(const QString &bdmvRoot);
std::shared_ptr<const dvdaudio::Disc> cachedDvdaDisc(const QString &imagePath);
// How many discs each cache holds now (for tests).
int cachedBlurayDiscCount();
int cachedDvdaDiscCount();

} // namespace quenlet::radio
