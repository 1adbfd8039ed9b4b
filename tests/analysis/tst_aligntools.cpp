// The signal tools of the alignment: the FFT against a direct DFT, the normalised
// cross-correlation against a direct sum with its winner and runner-up rules, the 4 kHz means with
// their first difference, and the mono decode of a stretch of a job.

#include "analysis/align.h"
#include "musicgen.h"

#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <random>

using quenlet::align::Peak;
using Complex = std::complex<double>;

namespace {

// Uniform values in [-scale, scale]: random() divided by the generator's maximum lies in [0, 1],
// and *2 - 1 maps that to [-1, 1]. A fixed seed gives the same vector on every run, so each row of
// data sees the same input each time.
std::vector<float> noise(size_t n, unsigned seed, double scale = 1.0)
{
    std::mt19937 random(seed);
    std::vector<float> out(n);
    for (float &v : out)
        v = float(scale * (double(random()) / double(std::mt19937::max()) * 2.0 - 1.0));
    return out;
}

// u[k] for k = 0 .. 2L straight from the definition.
std::vector<double> directCorrelation(const std::vector<float> &a, const std::vector<float> &b, int maxLag)
{
    // The means cover the whole of a and the whole of b, not each window. ea is a's energy about
    // its mean and does not change with the lag. eb is summed again for each lag over the window
    // b[k .. k + a.size()).
    double ma = 0, mb = 0;
    for (float v : a)
        ma += v;
    for (float v : b)
        mb += v;
    ma /= double(a.size());
    mb /= double(b.size());
    double ea = 0;
    for (float v : a)
        ea += (v - ma) * (v - ma);
    // Index k stands for lag k - maxLag, so u[maxLag] is lag 0. The loop reads b up to a.size() +
    // 2*maxLag - 1, so callers make b at least that long.
    std::vector<double> u(size_t(2 * maxLag + 1));
    for (size_t k = 0; k < u.size(); ++k) {
        double r = 0, eb = 0;
        for (size_t j = 0; j < a.size(); ++j) {
            r += (a[j] - ma) * (b[j + k] - mb);
            eb += (b[j + k] - mb) * (b[j + k] - mb);
        }
        // A window whose every value equals b's mean has eb == 0 and scores 0 instead of dividing
        // by zero. A flat b, as in equalValuesKeepTheFirst, gives 0 at every lag.
        u[k] = eb > 0 ? r / std::sqrt(ea * eb) : 0.0;
    }
    return u;
}

} // namespace

class TestAlignTools : public QObject
{
    Q_OBJECT

private slots:
    void fftMatchesDirectDft_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("inverse");
        // The sizes are powers of two from 2 to 4096, and each is run both forward and inverse.
        for (int size : {2, 4, 16, 256, 1024, 4096}) {
            QTest::addRow("forward %d", size) << size << false;
            QTest::addRow("inverse %d", size) << size << true;
        }
    }

    void fftMatchesDirectDft()
    {
        QFETCH(int, size);
        QFETCH(bool, inverse);
        // Both seeds are offset by the size, so each row draws its own input, and the real and
        // imaginary parts use different streams.
        const std::vector<float> re = noise(size_t(size), 11u + unsigned(size));
        const std::vector<float> im = noise(size_t(size), 97u + unsigned(size));
        std::vector<Complex> x(static_cast<size_t>(size));
        for (int i = 0; i < size; ++i)
            x[size_t(i)] = {re[size_t(i)], im[size_t(i)]};

        // The forward transform uses e^(-2πi·kn/N) and the inverse uses e^(+2πi·kn/N). The inverse
        // is also divided by N at the expected value, so fft's inverse must apply the 1/N itself.
        const double sign = inverse ? 1.0 : -1.0;
        std::vector<Complex> twiddle(static_cast<size_t>(size));
        // One table of N unit phasors is enough because the exponent only matters modulo N. The
        // index is (k*n) mod N, with the product formed in 64 bits.
        for (int m = 0; m < size; ++m)
            twiddle[size_t(m)] = std::polar(1.0, sign * 2.0 * M_PI * m / size);
        std::vector<Complex> expected(static_cast<size_t>(size));
        double largest = 0;
        for (int k = 0; k < size; ++k) {
            Complex sum = 0;
            for (int n = 0; n < size; ++n)
                sum += x[size_t(n)] * twiddle[size_t((qint64(k) * n) % size)];
            expected[size_t(k)] = inverse ? sum / double(size) : sum;
            largest = std::max(largest, std::abs(expected[size_t(k)]));
        }

        quenlet::align::fft(x, inverse);
        double worst = 0;
        for (int k = 0; k < size; ++k)
            worst = std::max(worst, std::abs(x[size_t(k)] - expected[size_t(k)]));
        // The tolerance is relative to the largest expected magnitude, so it scales with the size
        // of the transform.
        QVERIFY2(worst <= 1e-9 * largest, qPrintable(QStringLiteral("error %1 of %2").arg(worst).arg(largest)));
    }

    void fftRoundTripAtTheLargestSize()
    {
        // The round trip runs at 2^18 points. Forward then inverse must give back the real input,
        // with a zero imaginary part, to within 1e-9 absolute.
        const size_t size = 262144;
        const std::vector<float> re = noise(size, 5);
        std::vector<Complex> x(size);
        for (size_t i = 0; i < size; ++i)
            x[i] = {re[i], 0.0};
        quenlet::align::fft(x, false);
        quenlet::align::fft(x, true);
        double worst = 0;
        for (size_t i = 0; i < size; ++i)
            worst = std::max(worst, std::abs(x[i] - Complex(re[i], 0.0)));
        QVERIFY2(worst < 1e-9, qPrintable(QString::number(worst)));
    }

    void crossCorrelateMatchesDirectSum_data()
    {
        QTest::addColumn<int>("na");
        QTest::addColumn<int>("maxLag");
        QTest::addColumn<int>("extra");     // b's samples beyond na + 2L
        QTest::addColumn<int>("plantedLag"); // where a scaled copy of a sits in b; 0 for none
        QTest::addColumn<float>("scale");
        // With scale 0 nothing is planted, so only the agreement with directCorrelation is
        // checked.
        QTest::addRow("pure noise") << 300 << 60 << 0 << 0 << 0.0f;
        QTest::addRow("copy later") << 500 << 120 << 37 << 45 << 1.0f;
        // A planted lag of -180 with maxLag 250 lands at b[j + 70], which is still inside b. The
        // negative scale must come out as polarity -1.
        QTest::addRow("copy earlier, inverted") << 1000 << 250 << 0 << -180 << -0.7f;
        // A length of 200 is the shortest a that notComputed accepts, and maxLag 1 is the smallest
        // lag range, so u has only 3 lags.
        QTest::addRow("shortest a") << 200 << 1 << 5 << 1 << 0.5f;
    }

    void crossCorrelateMatchesDirectSum()
    {
        QFETCH(int, na);
        QFETCH(int, maxLag);
        QFETCH(int, extra);
        QFETCH(int, plantedLag);
        QFETCH(float, scale);
        const std::vector<float> a = noise(size_t(na), 21);
        // The background noise is at 0.3, so a planted copy of scale 0.5 or more dominates the
        // correlation at its lag.
        std::vector<float> b = noise(size_t(na + 2 * maxLag + extra), 22, 0.3);
        if (scale != 0.0f) {
            for (int j = 0; j < na; ++j)
                b[size_t(j + plantedLag + maxLag)] += scale * a[size_t(j)];
        }
        const std::vector<double> u = directCorrelation(a, b, maxLag);
        size_t winner = 0;
        // The strict > keeps the lowest index on ties, which is the earliest lag. crossCorrelate
        // must break ties the same way (see equalValuesKeepTheFirst).
        for (size_t k = 1; k < u.size(); ++k) {
            if (std::abs(u[k]) > std::abs(u[winner]))
                winner = k;
        }
        const Peak p = quenlet::align::crossCorrelate(a, b, maxLag);
        QVERIFY(p.ok);
        QCOMPARE(p.lag, int(winner) - maxLag);
        QVERIFY(std::abs(p.peak - std::abs(u[winner])) < 1e-9);
        // peak is the magnitude |u|, and polarity carries the sign separately; a winner of exactly
        // 0 counts as +1.
        QCOMPARE(p.polarity, u[winner] < 0 ? -1 : 1);
        if (scale != 0.0f) {
            QCOMPARE(p.lag, plantedLag);
            QCOMPARE(p.polarity, scale < 0 ? -1 : 1);
        }
        // The runner-up is the strongest lag more than 20 away from the winner.
        double second = 0;
        int secondLag = 0;
        for (size_t k = 0; k < u.size(); ++k) {
            // The distance must be strictly more than 20 indices. second starts at 0 and the
            // comparison is strict, so when every distant |u| is 0, secondLag stays 0.
            if (qAbs(qint64(k) - qint64(winner)) > 20 && std::abs(u[k]) > second) {
                second = std::abs(u[k]);
                secondLag = int(k) - maxLag;
            }
        }
        QCOMPARE(p.secondLag, secondLag);
        QVERIFY(std::abs(p.second - second) < 1e-9);
    }

    // b holds a at lag 0 and a weaker copy at a second lag: the runner-up must be more than 20
    // lags away from the winner.
    void runnerUpKeepsItsDistance_data()
    {
        QTest::addColumn<int>("echoLag");
        QTest::addColumn<bool>("echoIsRunnerUp");
        QTest::addRow("21 lags later") << 21 << true;
        QTest::addRow("21 lags earlier") << -21 << true;
        QTest::addRow("20 lags later") << 20 << false;
        QTest::addRow("20 lags earlier") << -20 << false;
        QTest::addRow("far away") << 150 << true;
    }

    void runnerUpKeepsItsDistance()
    {
        QFETCH(int, echoLag);
        QFETCH(bool, echoIsRunnerUp);
        const int na = 2000;
        const int maxLag = 200;
        const std::vector<float> a = noise(size_t(na), 3);
        // b is zero everywhere except a at lag 0 (offset maxLag) and a 0.6 copy at echoLag. Where
        // the two overlap, the lag-0 window also holds echo energy, so the peak stays below 1,
        // hence the bound of 0.8 rather than near 1.
        std::vector<float> b(size_t(na + 2 * maxLag), 0.0f);
        for (int j = 0; j < na; ++j) {
            b[size_t(j + maxLag)] += a[size_t(j)];
            b[size_t(j + maxLag + echoLag)] += 0.6f * a[size_t(j)];
        }
        const Peak p = quenlet::align::crossCorrelate(a, b, maxLag);
        QVERIFY(p.ok);
        QCOMPARE(p.lag, 0);
        QVERIFY(p.peak > 0.8);
        if (echoIsRunnerUp) {
            QCOMPARE(p.secondLag, echoLag);
            QVERIFY(p.second > 0.4 && p.second < p.peak);
        } else {
            // An echo exactly 20 lags away is excluded, so the runner-up falls on some unrelated
            // lag where noise correlates weakly, below 0.2.
            QVERIFY(qAbs(p.secondLag) > 20);
            QVERIFY(p.second < 0.2);
        }
    }

    void equalValuesKeepTheFirst()
    {
        // b flat: every correlation is exactly 0, so the first lag wins and there is no runner-up.
        const std::vector<float> a = noise(400, 8);
        // A constant b equals its own mean everywhere, so no lag can correlate and the first lag,
        // -50, is reported.
        const std::vector<float> b(400 + 2 * 50, 0.25f);
        const Peak p = quenlet::align::crossCorrelate(a, b, 50);
        QVERIFY(p.ok);
        QCOMPARE(p.lag, -50);
        QCOMPARE(p.peak, 0.0);
        QCOMPARE(p.polarity, 1);
        QCOMPARE(p.second, 0.0);
        QCOMPARE(p.secondLag, 0);
    }

    void notComputed_data()
    {
        QTest::addColumn<std::vector<float>>("a");
        QTest::addColumn<int>("bSize");
        QTest::addColumn<int>("maxLag");
        QTest::addColumn<bool>("ok");
        // The rows mark the edges of what is computed. a needs at least 200 samples, maxLag must
        // be at least 1, and b needs na + 2*maxLag samples (300 + 20 = 320). An a that is
        // constant, whether zero or 0.5, has no energy once its mean is removed.
        QTest::addRow("199 samples") << noise(199, 1) << 400 << 10 << false;
        QTest::addRow("200 samples") << noise(200, 1) << 220 << 10 << true;
        QTest::addRow("no lag") << noise(300, 1) << 400 << 0 << false;
        QTest::addRow("negative lag") << noise(300, 1) << 400 << -3 << false;
        QTest::addRow("b one short") << noise(300, 1) << 319 << 10 << false;
        QTest::addRow("b just long enough") << noise(300, 1) << 320 << 10 << true;
        QTest::addRow("a all zero") << std::vector<float>(300, 0.0f) << 400 << 10 << false;
        QTest::addRow("a all 0.5") << std::vector<float>(300, 0.5f) << 400 << 10 << false;
    }

    void notComputed()
    {
        QFETCH(std::vector<float>, a);
        QFETCH(int, bSize);
        QFETCH(int, maxLag);
        QFETCH(bool, ok);
        const Peak p = quenlet::align::crossCorrelate(a, noise(size_t(bSize), 2), maxLag);
        QCOMPARE(p.ok, ok);
        // A refused call must leave every field at its zero value, with polarity 1, so callers can
        // rely on the defaults.
        if (!ok) {
            QCOMPARE(p.lag, 0);
            QCOMPARE(p.peak, 0.0);
            QCOMPARE(p.second, 0.0);
            QCOMPARE(p.secondLag, 0);
            QCOMPARE(p.polarity, 1);
        }
    }

    void meansOf12AndTheFirstDifference()
    {
        // There are 41 samples: 3 full blocks of 12 plus a tail of 5. Each block holds one spike
        // of 12, 24 or 36, so the means are 1, 2 and 3. The spike of 48 at index 36 falls in the
        // dropped tail.
        std::vector<float> samples(12 * 3 + 5);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = float(i % 12 == 0 ? 12.0 * double(i / 12 + 1) : 0.0);
        const std::vector<float> means = quenlet::align::meansOf12(samples);
        QCOMPARE(means, (std::vector<float>{1.0f, 2.0f, 3.0f}));
        // The first difference starts at 0 and then holds consecutive steps: 2 - 1 = 1 and 3 - 2 =
        // 1. It has as many values as the means.
        QCOMPARE(quenlet::align::firstDifference(means), (std::vector<float>{0.0f, 1.0f, 1.0f}));
        // Eleven samples fill no whole block, so there are no means, and an empty input gives an
        // empty difference.
        QCOMPARE(quenlet::align::meansOf12(std::vector<float>(11, 1.0f)), std::vector<float>());
        QCOMPARE(quenlet::align::firstDifference({}), std::vector<float>());
    }

    void decodeMonoStretch_data()
    {
        QTest::addColumn<qint64>("jobStart");
        QTest::addColumn<qint64>("jobEnd");
        QTest::addColumn<qint64>("start");
        QTest::addColumn<qint64>("duration");
        QTest::addColumn<int>("rate");
        // With rate 0 the counts are at the file's own 48 kHz. "inside the range" starts at 2000 +
        // 500 ms = 2.5 s, which is sample 120000, and 1000 ms is 48000 samples.
        QTest::addColumn<qint64>("firstSample"); // of the file, at 48 kHz
        QTest::addColumn<qint64>("count");
        // A cue-range job: 2 s .. 6 s of the file.
        QTest::addRow("inside the range") << qint64(2000) << qint64(6000) << qint64(500) << qint64(1000) << 0
                                          << qint64(120000) << qint64(48000);
        // Starting at 2 + 3 = 5 s gives sample 240000. The 5 s asked for are cut at the job's end
        // of 6 s, leaving 1 s = 48000 samples.
        QTest::addRow("stops at the job's end") << qint64(2000) << qint64(6000) << qint64(3000) << qint64(5000) << 0
                                                << qint64(240000) << qint64(48000);
        // A start of -100 counts as 0, so decoding begins at the job's 2 s = 96000. It still lasts
        // the full 250 ms = 12000 samples, not 150 ms.
        QTest::addRow("negative start counts as 0") << qint64(2000) << qint64(6000) << qint64(-100) << qint64(250)
                                                    << 0 << qint64(96000) << qint64(12000);
        // 2000 + 4000 ms reaches the job's end exactly, so nothing is decoded.
        QTest::addRow("past the job's end") << qint64(2000) << qint64(6000) << qint64(4000) << qint64(1000) << 0
                                            << qint64(0) << qint64(0);
        // An end of -1 means the file's end. 9 s is sample 432000, and the 5 s asked for stop at
        // the 10 s end of the file after 48000 samples.
        QTest::addRow("whole file to its end") << qint64(0) << qint64(-1) << qint64(9000) << qint64(5000) << 0
                                               << qint64(432000) << qint64(48000);
        // At 24000 Hz one second gives 24000 samples. firstSample -1 skips the value check, since
        // the resampled values no longer match the ramp.
        QTest::addRow("another rate") << qint64(2000) << qint64(6000) << qint64(500) << qint64(1000) << 24000
                                      << qint64(-1) << qint64(24000);
    }

    void decodeMonoStretch()
    {
        QFETCH(qint64, jobStart);
        QFETCH(qint64, jobEnd);
        QFETCH(qint64, start);
        QFETCH(qint64, duration);
        QFETCH(int, rate);
        QFETCH(qint64, firstSample);
        QFETCH(qint64, count);
        // 10 s whose samples tell where they are; both channels equal, so the mono mean is exact.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("ramp.wav"));
        // The ramp runs from -10000 to 9999 and repeats every 20000 samples, so any position can
        // be read back from the value. The check expects value/32768 exactly.
        const auto value = [](qint64 i) { return int(i % 20000) - 10000; };
        std::vector<float> stereo(480000 * 2);
        for (qint64 i = 0; i < 480000; ++i)
            stereo[size_t(2 * i)] = stereo[size_t(2 * i + 1)] = float(value(i) / 32767.0);
        QVERIFY(musicgen::writeWav(path, stereo, 48000));

        quenlet::Transcoder::Job job;
        job.path = path;
        job.startMs = jobStart;
        job.endMs = jobEnd;
        // out starts with three 1.0 values, so the size check shows that decodeMono replaces its
        // contents rather than appending. For "past the job's end" the size must drop to 0.
        std::vector<float> out(3, 1.0f);
        QCOMPARE(quenlet::align::decodeMono(job, start, duration, rate, out), QString());
        QCOMPARE(qint64(out.size()), count);
        if (firstSample >= 0) {
            for (qint64 k = 0; k < count; ++k) {
                if (out[size_t(k)] != float(value(firstSample + k)) / 32768.0f)
                    QFAIL(qPrintable(QStringLiteral("sample %1 differs").arg(k)));
            }
        }
    }

    void decodeMonoPassesTheDecodersText()
    {
        quenlet::Transcoder::Job job;
        job.path = QStringLiteral("/nonexistent/quenlet/track.flac");
        std::vector<float> out(5, 1.0f);
        // The decoder's own message is returned unchanged, and out is emptied even though the call
        // failed.
        QCOMPARE(quenlet::align::decodeMono(job, 0, 1000, 0, out), QStringLiteral("could not open the file"));
        QVERIFY(out.empty());
    }
};

QTEST_GUILESS_MAIN(TestAlignTools)
#include "tst_aligntools.moc"
