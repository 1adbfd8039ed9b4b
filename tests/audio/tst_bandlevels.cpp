/*
 * Checks the Spectrum analyser that reads what a quenlet::SampleTap holds. Each test configures a
 * tap, wraps it in a Spectrum, holds the analysis with retainUi, feeds generated tones through
 * feedTone and calls tick, then reads edges, bands, level, meters and beat. retainUi, releaseUi
 * and setRemoteWanted act as counted holds that switch active() and the tap's enabled flag
 * together. The tone test rebuilds every band from the tap's own read() with a direct transform,
 * so it pins down the window, scaling, gain step and dB mapping that the analyser uses.
 */
#include "audio/bands/bandlevels.h"

#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <complex>
#include <vector>

// The visualiser's figures from a tap fed with generated tones.
class TestSpectrum : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void bandEdges_data();
    void bandEdges();
    void holdsStartAndStop();
    void stoppingRestsTheFigures();
    void toneBandsMatchADirectTransform_data();
    void toneBandsMatchADirectTransform();
    void emptyTapDecaysAndNeedlesSettle();
    void onsetsCloserThanTwelveStepsGiveOneBeat();
    void noTapNoStep();
};

namespace {

// Feeds frames of a stereo 16-bit tone (amplitude 0..1) into the tap.
void feedTone(quenlet::SampleTap &tap, int rate, double hz, double amplitude, int frames, int64_t *phase)
{
    // Interleaved stereo, so two int16 values per frame.
    std::vector<int16_t> pcm(size_t(frames) * 2);
    for (int k = 0; k < frames; ++k) {
        // The sine runs on from *phase, so successive calls join into one continuous tone with no
        // jump at the seam.
        const double x = amplitude * std::sin(2 * M_PI * hz * double(*phase + k) / rate);
        // Both channels get the same value, and an amplitude of 1 maps to 32767.
        pcm[size_t(k) * 2] = pcm[size_t(k) * 2 + 1] = int16_t(std::lround(x * 32767));
    }
    *phase += frames;
    // feedPcm takes a count of frames, not of samples.
    tap.feedPcm(pcm.data(), frames);
}

} // namespace

// Only the 11025 Hz row lists exact edges; the empty lists make bandEdges check just the top edge
// and the ordering.
void TestSpectrum::bandEdges_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<QList<int>>("edges");
    QTest::addRow("11025 Hz") << 11025
                              << QList<int>{4, 5, 7, 9, 12, 17, 23, 31, 41, 56, 76, 102, 138, 187, 252, 341, 461};
    QTest::addRow("8000 Hz tops at 0.45 x rate") << 8000 << QList<int>{};
    QTest::addRow("12000 Hz tops at 5000 Hz") << 12000 << QList<int>{};
}

void TestSpectrum::bandEdges()
{
    QFETCH(int, rate);
    QFETCH(QList<int>, edges);
    quenlet::SampleTap tap;
    tap.configurePcm(rate, 2, 2, 1.0);
    Spectrum spectrum(&tap);
    spectrum.retainUi();
    int64_t phase = 0;
    feedTone(tap, rate, 440, 0.5, 1024, &phase);
    spectrum.tick();
    const auto &got = spectrum.edges();
    if (!edges.isEmpty()) {
        for (int i = 0; i < 17; ++i)
            QCOMPARE(got[i], edges[i]);
    }
    // Edges are bin numbers of a 1024-point transform, so bin × rate / 1024 gives Hz. At 11025 Hz,
    // bin 461 is about 4963.5 Hz, which is within one bin width (10.8 Hz) of min(0.45 × 11025,
    // 5000) = 4961.25. At 12000 Hz the top must sit near 5000 Hz, about bin 427.
    const double topHz = got[16] * double(rate) / 1024;
    QVERIFY(std::abs(topHz - std::min(0.45 * rate, 5000.0)) < double(rate) / 1024);
    // Edges must rise strictly and stay at or below bin 511, under bin 512 at half the rate.
    for (int i = 1; i < 17; ++i)
        QVERIFY(got[i] > got[i - 1] && got[i] <= 511);
}

void TestSpectrum::holdsStartAndStop()
{
    quenlet::SampleTap tap;
    Spectrum spectrum(&tap);
    QSignalSpy changed(&spectrum, &Spectrum::activeChanged);
    spectrum.retainUi();
    spectrum.retainUi();
    // Two holds and one release leave one hold, so the analysis must stay on.
    spectrum.releaseUi();
    QVERIFY(spectrum.active());
    QVERIFY(tap.enabled.load());
    spectrum.releaseUi();
    QVERIFY(!spectrum.active());
    QVERIFY(!tap.enabled.load());
    spectrum.releaseUi(); // nothing held: ignored
    QVERIFY(!spectrum.active());
    // activeChanged fires only on the two transitions, not for each hold and not for the ignored
    // release.
    QCOMPARE(changed.size(), 2);
    spectrum.setRemoteWanted(true);
    // The repeated request is no new transition, so the count moves from 2 to 3 only once.
    spectrum.setRemoteWanted(true);
    QVERIFY(spectrum.active());
    QVERIFY(tap.enabled.load());
    QCOMPARE(changed.size(), 3);
    spectrum.retainUi();
    spectrum.setRemoteWanted(false); // the window still holds it
    QVERIFY(spectrum.active());
}

void TestSpectrum::stoppingRestsTheFigures()
{
    quenlet::SampleTap tap;
    tap.configurePcm(11025, 2, 2, 1.0);
    Spectrum spectrum(&tap);
    spectrum.retainUi();
    int64_t phase = 0;
    feedTone(tap, 11025, 1000, 0.8, 2048, &phase);
    spectrum.tick();
    // Confirms the figures are raised before the stop, so the zeros checked below come from
    // releasing.
    QVERIFY(spectrum.level() > 0.5);
    QStringList order;
    bool activeWhenUpdated = true;
    QVariantList bandsWhenUpdated;
    // The handler copies the state at the moment of emission, which lets the order and values be
    // checked afterwards.
    connect(&spectrum, &Spectrum::updated, this, [&] {
        order << QStringLiteral("updated");
        activeWhenUpdated = spectrum.active();
        bandsWhenUpdated = spectrum.bands();
    });
    connect(&spectrum, &Spectrum::activeChanged, this, [&] { order << QStringLiteral("activeChanged"); });
    spectrum.releaseUi();
    // Releasing emits updated before activeChanged. During updated, active() is already false and
    // all 16 bands are already 0.
    QCOMPARE(order, (QStringList{QStringLiteral("updated"), QStringLiteral("activeChanged")}));
    QVERIFY(!activeWhenUpdated);
    QCOMPARE(bandsWhenUpdated, QVariantList(16, 0.0));
    QCOMPARE(spectrum.level(), 0.0);
    // Agitation rests at 0.35 rather than at zero.
    QCOMPARE(spectrum.agitation(), 0.35f);
    QCOMPARE(spectrum.meterL(), 0.0);
    QVERIFY(!spectrum.beat());
}

void TestSpectrum::toneBandsMatchADirectTransform_data()
{
    QTest::addColumn<double>("hz");
    QTest::addColumn<double>("amplitude");
    QTest::addColumn<int>("frames");
    QTest::addRow("1 kHz, full frame") << 1000.0 << 0.5 << 4096;
    QTest::addRow("100 Hz, quiet") << 100.0 << 0.01 << 4096;
    QTest::addRow("3 kHz, half a frame") << 3000.0 << 0.7 << 512;
}

void TestSpectrum::toneBandsMatchADirectTransform()
{
    QFETCH(double, hz);
    QFETCH(double, amplitude);
    QFETCH(int, frames);
    const int rate = 11025;
    quenlet::SampleTap tap;
    tap.configurePcm(rate, 2, 2, 1.0);
    Spectrum spectrum(&tap);
    spectrum.retainUi(); // the tap records only while the analysis runs
    int64_t phase = 0;
    feedTone(tap, rate, hz, amplitude, frames, &phase);
    spectrum.tick();

    // The reference: a direct DFT in double precision of the same windowed frame.
    std::vector<int16_t> s(1024);
    // n is how many values the tap holds, up to 1024; the half-frame row yields fewer.
    const int n = tap.read(s.data(), 1024);
    std::vector<double> x(1024, 0.0);
    double power = 0;
    for (int k = 0; k < n; ++k) {
        const double v = s[size_t(k)] / 32768.0;
        power += v * v;
        // Values are aligned to the end of the 1024-point frame, so a short read leaves zeros at
        // the start. With n = 512, they fill positions 512 to 1023.
        const int at = 1024 - n + k;
        // A Hann window over all 1024 positions, with 1023 as the denominator.
        x[size_t(at)] = v * 0.5 * (1 - std::cos(2 * M_PI * at / 1023));
    }
    const auto &edges = spectrum.edges();
    std::vector<double> m(16);
    double largest = 0;
    for (int b = 0; b < 16; ++b) {
        double sum = 0;
        // A band whose two edges are equal still takes its single bin, edges[b].
        for (int bin = edges[b]; bin < std::max(edges[b + 1], edges[b] + 1); ++bin) {
            std::complex<double> c;
            for (int k = 0; k < 1024; ++k)
                c += x[size_t(k)] * std::polar(1.0, -2 * M_PI * bin * k / 1024);
            sum += std::norm(c);
        }
        // A band's magnitude is the square root of its summed bin powers, divided by 512.
        m[size_t(b)] = std::sqrt(sum) / 512;
        largest = std::max(largest, m[size_t(b)]);
    }
    // The expected gain steps toward 0.9 / loudest band: 20 % of the way when that target is below
    // 1, and 1 % when it is above. A loudest band of 0.45 gives a target of 2 and a gain of 1.01;
    // a loudest band of 1.8 gives a target of 0.5 and a gain of 0.9.
    const double target = 0.9 / largest;
    const double gain = 1 + (target - 1) * (1 > target ? 0.2 : 0.01);
    const QVariantList bands = spectrum.bands();
    int loudest = 0;
    for (int b = 0; b < 16; ++b) {
        // Maps −45 dB to 0 and 0 dB to 1. The 1e-4 floor (−80 dB) keeps log10 finite and clamps to
        // 0.
        const double want = std::clamp((20 * std::log10(std::max(m[size_t(b)] * gain, 1e-4)) + 45) / 45, 0.0, 1.0);
        QVERIFY2(std::abs(bands[b].toDouble() - want) < 1e-3,
                 qPrintable(QStringLiteral("band %1: %2 vs %3").arg(b).arg(bands[b].toDouble()).arg(want)));
        if (m[size_t(b)] > m[size_t(loudest)])
            loudest = b;
    }
    // A 1000 Hz tone sits at bin 92.9, and the loudest band must hold it to within one bin.
    const double toneBin = hz * 1024 / rate;
    QVERIFY(edges[loudest] <= toneBin + 1 && toneBin - 1 < edges[loudest + 1]);
    // Level is the RMS of the read values in dB over a 60 dB span, floored at 1e-6.
    const double level = std::clamp((20 * std::log10(std::max(std::sqrt(power / n), 1e-6)) + 60) / 60, 0.0, 1.0);
    QVERIFY(std::abs(spectrum.level() - level) < 1e-4);
}

void TestSpectrum::emptyTapDecaysAndNeedlesSettle()
{
    quenlet::SampleTap tap;
    tap.configurePcm(11025, 2, 2, 1.0);
    Spectrum spectrum(&tap);
    spectrum.retainUi();
    int64_t phase = 0;
    for (int i = 0; i < 30; ++i) {
        // Thirty ticks of 176 frames each, about 16 ms apiece at 11025 Hz, so the meters have time
        // to rise.
        feedTone(tap, 11025, 500, 0.9, 176, &phase);
        spectrum.tick();
    }
    QVERIFY(spectrum.meterL() > 0.5);
    const QVariantList before = spectrum.bands();
    const double levelBefore = spectrum.level();
    // An empty tap makes the next tick run with no input.
    tap.reset();
    spectrum.tick();
    const QVariantList after = spectrum.bands();
    // With nothing to read, each band and the level fall by exactly a factor of 0.85 per tick.
    for (int b = 0; b < 16; ++b)
        QVERIFY(std::abs(after[b].toDouble() - before[b].toDouble() * 0.85) < 1e-6);
    QVERIFY(std::abs(spectrum.level() - levelBefore * 0.85) < 1e-6);
    double lowest = 1;
    // Over 200 more empty ticks, the meters must never go below zero and must end under 1e-3.
    for (int i = 0; i < 200; ++i) {
        spectrum.tick();
        lowest = std::min({lowest, spectrum.meterL(), spectrum.meterR()});
    }
    QVERIFY(lowest >= 0);
    QVERIFY(spectrum.meterL() < 1e-3 && spectrum.meterR() < 1e-3);
}

void TestSpectrum::onsetsCloserThanTwelveStepsGiveOneBeat()
{
    // Bass onsets 6 steps (about 100 ms) apart, silence between them.
    quenlet::SampleTap tap;
    tap.configurePcm(11025, 2, 2, 1.0);
    Spectrum spectrum(&tap);
    spectrum.retainUi();
    int64_t phase = 0;
    int beats = 0;
    for (int step = 0; step < 24; ++step) {
        // Loud bass plays only at steps 12 and 18, six steps apart; the 0.0005 tone between them
        // keeps the tap fed with near-silence.
        const bool onset = step == 12 || step == 18;
        feedTone(tap, 11025, 60, onset ? 0.9 : 0.0005, 176, &phase);
        spectrum.tick();
        beats += spectrum.beat() ? 1 : 0;
    }
    // Two onsets within twelve steps must give one beat in all.
    QCOMPARE(beats, 1);
}

void TestSpectrum::noTapNoStep()
{
    // With no tap, tick emits nothing and analysisRate stays 0, even though the analysis is held.
    Spectrum spectrum(nullptr);
    QSignalSpy updated(&spectrum, &Spectrum::updated);
    spectrum.retainUi();
    spectrum.tick();
    QCOMPARE(updated.size(), 0);
    QCOMPARE(spectrum.analysisRate(), 0);
    quenlet::SampleTap unconfigured;
    // This Spectrum is never retained and its tap is never configured, so tick must emit nothing
    // here either.
    Spectrum idle(&unconfigured);
    QSignalSpy idleUpdated(&idle, &Spectrum::updated);
    idle.tick();
    QCOMPARE(idleUpdated.size(), 0);
}

QTEST_MAIN(TestSpectrum)
#include "tst_bandlevels.moc"
