#pragma once

// What the visualiser shows of the music: sixteen log-spaced bands, an overall level, a beat flag,
// a slow agitation figure and two needle meters, computed from a sample tap about 60 times a second
// while the window or a phone wants them. GUI thread only; the tap is read without a lock.

#include "audio/sampletap.h"

#include <QObject>
#include <QVariantList>

#include <array>

class QTimer;

class Spectrum final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool active READ active NOTIFY activeChanged)
    Q_PROPERTY(QVariantList bands READ bands NOTIFY updated)
    Q_PROPERTY(double level READ level NOTIFY updated)
    Q_PROPERTY(bool beat READ beat NOTIFY updated)
    Q_PROPERTY(double agitation READ agitation NOTIFY updated)
    Q_PROPERTY(int analysisRate READ analysisRate NOTIFY updated)
    Q_PROPERTY(double meterL READ meterL NOTIFY updated)
    Q_PROPERTY(double meterR READ meterR NOTIFY updated)

public:
    // The tap is not owned and may be null; the analysis waits for retainUi or setRemoteWanted.
    explicit Spectrum(quenlet::SampleTap *tap, QObject *parent = nullptr);

    Q_INVOKABLE void retainUi();
    Q_INVOKABLE void releaseUi();
    void setRemoteWanted(bool wanted);

    bool active() const { return active_; }
    QVariantList bands() const;
    double level() const { return level_; }
    bool beat() const { return beat_; }
    double agitation() const { return agitation_; }
    int analysisRate() const { return tap_ ? tap_->rate.load() : 0; }
    double meterL() const { return meterPos_[0]; }
    double meterR() const { return meterPos_[1]; }

    // One analysis step (the timer's; tests call it directly).
    void tick();
    // The FFT bins bounding the 16 bands at the rate last analysed.
    const std::array<int, 17> &edges() const { return edges_; }

Q_SIGNALS:
    void updated();
    void activeChanged();

private:
    void updateActive();
    void computeEdges(int rate);
    void fft();
    void stepMeters(bool samplesCame);

    quenlet::SampleTap *tap_ = nullptr;
    QTimer *timer_ = nullptr;
    bool active_ = false;
    int uiUsers_ = 0;
    bool remoteWanted_ = false;
    int edgesRate_ = 0;
    std::array<int, 17> edges_{};
    std::array<float, 1024> window_{};
    std::array<float, 1024> re_{};
    std::array<float, 1024> im_{};
    std::array<int, 1024> reversed_{};
    std::array<float, 512> cos_{};
    std::array<float, 512> sin_{};
    std::array<float, 16> shown_{};
    std::array<float, 16> lastLow_{};
    float gain_ = 1.0f;
    float fluxAverage_ = 0;
    float level_ = 0;
    float agitation_ = 0.35f;
    float slowLevel_ = 0;
    float slowFlux_ = 0;
    float beatRate_ = 0;
    bool beat_ = false;
    int ticksSinceBeat_ = 0;
    std::array<float, 2> meterPos_{};
    std::array<float, 2> meterVel_{};
    std::array<int16_t, 1024> samples_{};
};
