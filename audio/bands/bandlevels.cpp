/*
 * Turns samples tapped from playback into 16 log-spaced band heights, an overall level, two
 * spring-driven channel meters, a beat flag and a slow agitation value, refreshed on a 16 ms
 * timer. updateActive runs the tap and the timer only while a window user or the remote wants
 * them, and zeroes every state when the last one lets go. Each tick reads up to 1024 recent
 * samples, windows them, runs an in-place radix-2 FFT and sums the power of the bins in each band.
 * The constructor fills the window, bit-reversal and twiddle tables that fft reuses on every tick.
 */
#include "audio/bands/bandlevels.h"

#include <QTimer>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr int kPoints = 1024;
constexpr double kTwoPi = 2 * std::numbers::pi;

} // namespace

Spectrum::Spectrum(quenlet::SampleTap *tap, QObject *parent)
    : QObject(parent)
    , tap_(tap)
{
    for (int i = 0; i < kPoints; ++i) {
        // Hann window over 1024 points.
        window_[i] = static_cast<float>(0.5 * (1 - std::cos(kTwoPi * i / (kPoints - 1))));
        int r = 0;
        // Ten bits, because 2^10 is 1024; i = 1 maps to 512.
        for (int bit = 0; bit < 10; ++bit)
            r |= ((i >> bit) & 1) << (9 - bit);
        reversed_[i] = r;
    }
    // A stage of size s uses every (1024/s)th entry of this half-length table.
    for (int j = 0; j < kPoints / 2; ++j) {
        cos_[j] = static_cast<float>(std::cos(kTwoPi * j / kPoints));
        sin_[j] = static_cast<float>(std::sin(kTwoPi * j / kPoints));
    }
    timer_ = new QTimer(this);
    // The per-tick constants below treat one tick as 1/60 s.
    timer_->setInterval(16);
    timer_->setTimerType(Qt::PreciseTimer);
    connect(timer_, &QTimer::timeout, this, &Spectrum::tick);
}

QVariantList Spectrum::bands() const
{
    QVariantList list;
    list.reserve(16);
    for (const float v : shown_)
        list.append(static_cast<double>(v));
    return list;
}

void Spectrum::retainUi()
{
    ++uiUsers_;
    updateActive();
}

void Spectrum::releaseUi()
{
    if (uiUsers_ > 0)
        --uiUsers_;
    updateActive();
}

void Spectrum::setRemoteWanted(bool wanted)
{
    if (wanted == remoteWanted_)
        return;
    remoteWanted_ = wanted;
    updateActive();
}

void Spectrum::updateActive()
{
    const bool wanted = uiUsers_ > 0 || remoteWanted_;
    if (wanted == active_)
        return;
    active_ = wanted;
    if (tap_)
        tap_->enabled.store(wanted);
    if (wanted) {
        timer_->start();
        Q_EMIT activeChanged();
        return;
    }
    timer_->stop();
    shown_.fill(0);
    lastLow_.fill(0);
    level_ = 0;
    meterPos_.fill(0);
    meterVel_.fill(0);
    slowLevel_ = slowFlux_ = beatRate_ = fluxAverage_ = 0;
    ticksSinceBeat_ = 0;
    beat_ = false;
    gain_ = 1.0f;
    agitation_ = 0.35f;
    Q_EMIT updated();
    Q_EMIT activeChanged();
}

void Spectrum::computeEdges(int rate)
{
    edgesRate_ = rate;
    // The 17 edges run log-spaced from 40 Hz up to the smaller of 0.45·rate and 5000 Hz, and each
    // is turned into a bin as f·1024/rate, rounded. At 44100 Hz the top edge is bin 116; the low
    // edges would collide, so each is made at least one above the previous.
    const double top = std::min(0.45 * rate, 5000.0);
    int previous = 0;
    for (int i = 0; i <= 16; ++i) {
        const int bin = static_cast<int>(40 * std::pow(top / 40, i / 16.0) * kPoints / rate + 0.5);
        edges_[i] = bin > 511 ? 511 : std::max(bin, previous + 1);
        previous = edges_[i];
    }
}

void Spectrum::fft()
{
    for (int i = 0; i < kPoints; ++i) {
        const int j = reversed_[i];
        if (j > i) {
            std::swap(re_[i], re_[j]);
            std::swap(im_[i], im_[j]);
        }
    }
    for (int size = 2; size <= kPoints; size *= 2) {
        const int half = size / 2;
        const int stride = kPoints / size;
        for (int start = 0; start < kPoints; start += size) {
            for (int k = 0; k < half; ++k) {
                const float c = cos_[k * stride];
                const float s = sin_[k * stride];
                const int a = start + k;
                const int b = a + half;
                // Times cos - i·sin: the forward transform.
                const float tr = re_[b] * c + im_[b] * s;
                const float ti = im_[b] * c - re_[b] * s;
                re_[b] = re_[a] - tr;
                im_[b] = im_[a] - ti;
                re_[a] += tr;
                im_[a] += ti;
            }
        }
    }
}

void Spectrum::stepMeters(bool samplesCame)
{
    for (int ch = 0; ch < 2; ++ch) {
        float target = 0;
        if (samplesCame && tap_) {
            const float channelLevel = ch == 0 ? tap_->levelLeft.load() : tap_->levelRight.load();
            target = std::clamp(static_cast<float>((20 * std::log10(std::max<double>(channelLevel, 1e-6)) + 36) / 36),
                                0.0f, 1.0f);
        }
        // Damped spring with ω = 11 and ζ = 19.8/22 = 0.9, stepped with dt 1/60; the target maps
        // −36…0 dB to 0…1, and the position may overshoot to 1.05.
        meterVel_[ch] += ((target - meterPos_[ch]) * 121 - meterVel_[ch] * 19.8f) / 60;
        meterPos_[ch] = std::clamp(meterPos_[ch] + meterVel_[ch] / 60, 0.0f, 1.05f);
    }
}

void Spectrum::tick()
{
    if (!tap_ || tap_->rate.load() < 1)
        return;
    const int rate = tap_->rate.load();
    if (rate != edgesRate_)
        computeEdges(rate);
    const int n = tap_->read(samples_.data(), kPoints);
    // Without new samples the bands and the level fall by 15% per tick and the meters head toward
    // zero.
    if (n <= 0) {
        for (float &v : shown_)
            v *= 0.85f;
        beat_ = false;
        level_ *= 0.85f;
        stepMeters(false);
        Q_EMIT updated();
        return;
    }
    stepMeters(true);

    // A short read sits at the end of the buffer with zeros before it, so it gets the tail of the
    // window.
    const int first = kPoints - n;
    double power = 0;
    for (int k = 0; k < kPoints; ++k) {
        im_[k] = 0;
        if (k < first) {
            re_[k] = 0;
            continue;
        }
        // Divided by 32768, so full 16-bit scale is 1.0.
        const float x = samples_[k - first] / 32768.0f;
        power += static_cast<double>(x) * x;
        re_[k] = x * window_[k];
    }
    // RMS from −60 to 0 dB maps to 0…1; an RMS of 0.1 (−20 dB) gives about 0.67.
    level_ = static_cast<float>(
        std::clamp((20 * std::log10(std::max(std::sqrt(power / n), 1e-6)) + 60) / 60, 0.0, 1.0));

    fft();

    std::array<float, 16> m{};
    float largest = 0;
    for (int b = 0; b < 16; ++b) {
        // Each band covers at least one bin and stops below bin 512.
        const int end = std::min(std::max(edges_[b + 1], edges_[b] + 1), 512);
        double sum = 0;
        for (int k = edges_[b]; k < end; ++k)
            sum += static_cast<double>(re_[k]) * re_[k] + static_cast<double>(im_[k]) * im_[k];
        m[b] = static_cast<float>(std::sqrt(sum) / 512);
        largest = std::max(largest, m[b]);
    }

    // Near silence keeps the gain; otherwise it drops quickly (0.2 per tick) when too loud and
    // climbs slowly (0.01) toward the gain that puts the loudest band at 0.9.
    const float target = largest > 1e-5f ? 0.9f / largest : gain_;
    gain_ += (target - gain_) * (gain_ > target ? 0.2f : 0.01f);
    gain_ = std::clamp(gain_, 0.1f, 1000.0f);

    for (int b = 0; b < 16; ++b) {
        // After gain, −45…0 dB maps to 0…1, and a peak is held while decaying 15% per tick.
        const float v = std::clamp(
            static_cast<float>((20 * std::log10(std::max<double>(m[b] * gain_, 1e-4)) + 45) / 45), 0.0f, 1.0f);
        shown_[b] = std::max(v, 0.85f * shown_[b]);
    }

    float flux = 0;
    // The flux is the rise of the four lowest bands since the last tick. A beat needs 1.6 times
    // the running average, a floor of 1e-5 and at least 12 ticks (about 0.2 s) since the previous
    // beat.
    for (int b = 0; b < 4; ++b)
        flux += std::max(m[b] - lastLow_[b], 0.0f);
    lastLow_ = m;
    ++ticksSinceBeat_;
    const bool fell = flux > 1.6f * fluxAverage_ && flux > 1e-5f && ticksSinceBeat_ >= 12;
    if (fell)
        ticksSinceBeat_ = 0;
    beat_ = fell;
    fluxAverage_ += (flux - fluxAverage_) * 0.02f;

    // These average over about 240 ticks (about 4 s); beatRate·60 is beats per second, and 3 or
    // more per second fills that term.
    slowLevel_ += (level_ - slowLevel_) / 240;
    slowFlux_ += (std::min(40 * flux, 1.0f) - slowFlux_) / 240;
    beatRate_ += ((fell ? 1.0f : 0.0f) - beatRate_) / 240;
    agitation_ = std::clamp(0.3f * slowFlux_ + 0.25f * slowLevel_
                                + 0.45f * std::clamp(beatRate_ * 60 / 3, 0.0f, 1.0f),
                            0.0f, 1.0f);
    Q_EMIT updated();
}
