// The beat alignment: envelopes of a small made file, the windowed line fit and the speed search on
// envelopes built here, and one shared reference used by three alignments at once.

#include "analysis/beatalign.h"
#include "musicgen.h"
#include "renders.h"

#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>

using quenlet::align::Alignment;
using quenlet::align::LineFit;

namespace {

// A train of positive bumps at random places, like an onset envelope at 200 values a second.
struct BumpTrain
{
    std::vector<double> at;
    std::vector<double> height;
    double sigma = 1.5;

    // Gaps are uniform in [0.3, 1.7]·meanGap and heights in [0.3, 1]. The first bump sits one gap
    // after 0, and bumps stop before length.
    BumpTrain(size_t length, unsigned seed, double sigmaValues, double meanGap) : sigma(sigmaValues)
    {
        std::mt19937 random(seed);
        std::uniform_real_distribution<double> gap(0.3 * meanGap, 1.7 * meanGap), size(0.3, 1.0);
        for (double x = gap(random); x < double(length); x += gap(random)) {
            at.push_back(x);
            height.push_back(size(random));
        }
    }

    // The train played `scale` times slower, sampled at whole values.
    std::vector<float> sampled(size_t length, double scale = 1.0) const
    {
        // Each bump is a Gaussian of width sigma·scale centred at at·scale. It is evaluated over
        // ±5 widths plus one value, and anything outside [0, length) is dropped. A scale below 1,
        // such as 0.995, squeezes the train.
        std::vector<float> out(length, 0.0f);
        const double s = sigma * scale;
        for (size_t k = 0; k < at.size(); ++k) {
            const double centre = at[k] * scale;
            for (qint64 x = qint64(centre - 5 * s); x <= qint64(centre + 5 * s) + 1; ++x) {
                if (x >= 0 && x < qint64(length))
                    out[size_t(x)] += float(height[k] * std::exp(-0.5 * std::pow((double(x) - centre) / s, 2)));
            }
        }
        return out;
    }
};

// At 200 values a second, 1600 values cover 8 s.
constexpr int windowValues = 1600; // 8 s

// B built window by window: A's window m is copied lagSeconds[m] later (NaN: not copied).
std::vector<float> shiftedWindows(const std::vector<float> &a, const QList<double> &lagSeconds)
{
    // b has 2000 spare values so that shifts after the last window still fit. The rest of b stays
    // zero, so windows marked NaN are left empty.
    std::vector<float> b(a.size() + 2000, 0.0f);
    for (qsizetype m = 0; m < lagSeconds.size(); ++m) {
        if (std::isnan(lagSeconds[m]))
            continue;
        // The seconds become whole values at 200 a second; for example, 0.5 s gives a shift of
        // 100.
        const qint64 shift = qint64(std::lround(lagSeconds[m] * 200));
        for (qint64 j = 0; j < windowValues; ++j) {
            const qint64 to = m * windowValues + j + shift;
            // Where shifted windows overlap, the later window overwrites the earlier one, and
            // copies falling outside b are dropped.
            if (to >= 0 && to < qint64(b.size()))
                b[size_t(to)] = a[size_t(m * windowValues + j)];
        }
    }
    return b;
}

bool untouched(const Alignment &a)
{
    // This recognises the sentinels lag 123 and alignPeak 0.5 that searchStretch sets before the
    // call. Together with the other fields still unset, it shows a rejected or stopped search
    // wrote nothing into out.
    return !a.aligned && a.lag == 123 && a.slope == 0 && !a.beat && a.alignPeak == 0.5 && !a.drift;
}

} // namespace

class TestBeatAlign : public QObject
{
    Q_OBJECT

private slots:
    void features()
    {
        // 10 s: silence with one click at 2.5 s, then a 440 Hz tone of amplitude 0.5 from 5 s.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("click.wav"));
        // The file is 480000 frames of 48 kHz stereo, i.e. 10 s. The click is at frame 120000 (2.5
        // s) and the tone starts at frame 240000 (5 s).
        std::vector<float> stereo(480000 * 2, 0.0f);
        stereo[2 * 120000] = stereo[2 * 120000 + 1] = 0.9f;
        for (qint64 i = 240000; i < 480000; ++i)
            stereo[size_t(2 * i)] = stereo[size_t(2 * i + 1)] = float(0.5 * std::sin(2 * M_PI * 440 * i / 48000.0));
        QVERIFY(musicgen::writeWav(path, stereo, 48000));
        quenlet::Transcoder::Job job;
        job.path = path;

        quenlet::align::Features f;
        QCOMPARE(quenlet::align::features(job, &f), QString());
        // 200 values a second: frames of 512 (onsets) and 120 (level) samples every 60 at 12 kHz.
        QVERIFY2(std::abs(qint64(f.onsets.size()) - 1992) <= 1, qPrintable(QString::number(f.onsets.size())));
        QVERIFY2(std::abs(qint64(f.levelSteps.size()) - 1999) <= 1, qPrintable(QString::number(f.levelSteps.size())));
        QCOMPARE(f.levelSteps[0], 0.0f);
        // The steps telescope to the last level minus the first. 0.5/√2 ≈ 0.354 is the RMS of the
        // tone over silence, so the level frames must measure RMS.
        double rise = 0;
        for (const float v : f.levelSteps)
            rise += v;
        QVERIFY2(std::abs(rise - 0.5 / std::sqrt(2.0)) < 0.005, qPrintable(QString::number(rise)));

        // The click's flux sits just before value 500 (frames of 512 samples reach it from 492 on). Far from it the onsets are exactly 0; within 100
        // values every full window holds all of its flux, so the local mean taken away is the same.
        for (int i = 0; i <= 350; ++i)
            QCOMPARE(f.onsets[size_t(i)], 0.0f);
        // Values 440 and 560 are each 60 from the click. They are negative because the local mean
        // is taken away, and they must match because each sees the same window mean.
        QVERIFY(f.onsets[440] < 0);
        QVERIFY(std::abs(f.onsets[440] - f.onsets[560]) < 1e-6 * std::abs(f.onsets[440]));
        float peak = 0;
        for (int i = 480; i < 520; ++i)
            peak = std::max(peak, f.onsets[size_t(i)]);
        QVERIFY(peak > 10 * std::abs(f.onsets[440]));
    }

    void featuresOfAnUnreadableJob()
    {
        quenlet::Transcoder::Job job;
        job.path = QStringLiteral("/nonexistent/quenlet/track.flac");
        quenlet::align::Features f;
        // Prefilled values that survive the failed call show that features writes nothing into f
        // when the job cannot be opened.
        f.onsets = {1, 2, 3};
        f.levelSteps = {4};
        QCOMPARE(quenlet::align::features(job, &f), QStringLiteral("could not open the file"));
        QCOMPARE(f.onsets, (std::vector<float>{1, 2, 3}));
        QCOMPARE(f.levelSteps, (std::vector<float>{4}));
    }

    void fitLine_data()
    {
        QTest::addColumn<QList<double>>("lags"); // seconds per 8-s window; NaN: the window has no match
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("windows");
        QTest::addColumn<int>("inliers");
        QTest::addColumn<int>("rival");
        QTest::addColumn<bool>("ambiguous");
        const double none = std::nan("");

        QList<double> line;
        // The lag of window m is taken at its centre, 8m + 4 s. The line therefore has a slope of
        // 0.002 seconds per second and an offset of 0.5 s. Windows 3 and 8 are moved off it,
        // leaving 10 inliers.
        for (int m = 0; m < 12; ++m)
            line << 0.5 + 0.002 * (8 * m + 4);
        line[3] = 3.0;
        line[8] = -2.0;
        QTest::addRow("a line with two outliers") << line << true << 12 << 10 << 1 << false;

        QList<double> rivals;
        for (int m = 0; m < 12; ++m)
            rivals << (m % 2 == 1 && m < 10 ? 1.5 : 0.5);
        QTest::addRow("a rival line") << rivals << false << 12 << 7 << 5 << true;

        QTest::addRow("fewer than 3 points") << QList<double>{0.5, 0.5} << false << 2 << 0 << 0 << false;

        const QList<double> half{0.5, -3.0, 0.5, 2.2, 0.5, -1.2, 0.5, 4.1, 0.5, 6.3};
        // 5 of 10 matched points on the line are refused and 6 of 10 are accepted.
        QTest::addRow("5 of 10 points on the line") << half << false << 10 << 5 << 1 << false;
        const QList<double> most{0.5, -3.0, 0.5, 2.2, 0.5, 0.5, 0.5, 4.1, 0.5, 6.3};
        QTest::addRow("6 of 10 points on the line") << most << true << 10 << 6 << 1 << false;

        const QList<double> few{0.5, none, none, none, 0.5, none, 0.5, none, 0.5, none};
        // With NaN windows the count of windows still matters: 4 inliers are accepted among 10
        // windows but refused among 11.
        QTest::addRow("4 points in 10 windows") << few << true << 10 << 4 << 0 << false;
        QTest::addRow("4 points in 11 windows") << (few + QList<double>{none}) << false << 11 << 4 << 0 << false;
    }

    void fitLine()
    {
        QFETCH(QList<double>, lags);
        QFETCH(bool, ok);
        QFETCH(int, windows);
        QFETCH(int, inliers);
        QFETCH(int, rival);
        QFETCH(bool, ambiguous);
        const std::vector<float> a = BumpTrain(size_t(lags.size()) * windowValues, 17, 1.5, 20)
                                         .sampled(size_t(lags.size()) * windowValues);
        const LineFit fit = quenlet::align::fitLine(a, shiftedWindows(a, lags), 8, 10);
        QCOMPARE(fit.windows, windows);
        QCOMPARE(fit.inliers, inliers);
        QCOMPARE(fit.rival, rival);
        QCOMPARE(fit.ambiguous, ambiguous);
        QCOMPARE(fit.ok, ok);
        // Slope and offset are checked only for the rows named by their data tags.
        if (QByteArray(QTest::currentDataTag()) == "a line with two outliers") {
            QVERIFY2(std::abs(fit.slope - 0.002) < 2e-4, qPrintable(QString::number(fit.slope)));
            QVERIFY2(std::abs(fit.offset - 0.5) < 0.005, qPrintable(QString::number(fit.offset)));
        }
        if (QByteArray(QTest::currentDataTag()) == "a rival line")
            QVERIFY(std::abs(fit.offset - 0.5) < 0.005);
    }

    void searchStretch_data()
    {
        QTest::addColumn<int>("windows"); // 3-s windows
        QTest::addColumn<int>("base");    // agreeing windows of the unstretched fit
        QTest::addColumn<bool>("stopped");
        QTest::addColumn<bool>("accepted");
        QTest::addRow("found") << 6 << 0 << false << true;
        // These rows assume all 6 or 12 windows agree once the speed is found. The stretched fit
        // must reach both base + 3 and 1.5·base. With base 4 and 6 windows, 1.5·4 = 6 passes but 4
        // + 3 = 7 fails. With base 9 and 12 windows, 9 + 3 = 12 passes but 1.5·9 = 13.5 fails.
        QTest::addRow("base + 3 agreeing windows") << 6 << 3 << false << true;
        QTest::addRow("fewer than base + 3") << 6 << 4 << false << false;
        QTest::addRow("1.5 times the base") << 12 << 8 << false << true;
        QTest::addRow("less than 1.5 times the base") << 12 << 9 << false << false;
        QTest::addRow("stop flag set") << 6 << 0 << true << false;
    }

    void searchStretch()
    {
        QFETCH(int, windows);
        QFETCH(int, base);
        QFETCH(bool, stopped);
        QFETCH(bool, accepted);
        // The other version runs 0.5 % fast: its envelope is A's squeezed to 0.995 of the length.
        const double squeeze = 0.995;
        // Windows of 3 s are 600 values at 200 a second, with 100 more values at the end.
        const size_t length = size_t(windows) * 600 + 100;
        const BumpTrain train(length, 29, 4.0, 30);
        const std::vector<float> a = train.sampled(length);
        // b is sampled over 1.03 times the length so that the squeezed train fits inside it.
        const std::vector<float> b = train.sampled(size_t(double(length) * 1.03), squeeze);

        LineFit unstretched;
        unstretched.inliers = base;
        unstretched.windows = windows;
        // A stop flag that is already set must end the search before any ratio is tried, leaving
        // tried at 0 and out untouched.
        const std::atomic<bool> stop{stopped};
        Alignment out;
        out.lag = 123;
        out.alignPeak = 0.5;
        int tried = -1;
        const bool got = quenlet::align::searchStretch(a, b, 3, unstretched, &stop, 48000, out, &tried);
        QCOMPARE(got, accepted);
        if (!accepted) {
            QVERIFY(untouched(out));
            if (stopped)
                QCOMPARE(tried, 0);
            return;
        }
        // Every window agrees well before the last ratio, so the search ends there.
        QVERIFY2(tried >= 1 && tried < 40, qPrintable(QString::number(tried)));
        QVERIFY(out.aligned && out.beat && out.drift);
        // A clock 0.5 % fast gives a slope of 0.995 - 1 = -0.005. 240 samples at 48 kHz is 5 ms.
        QVERIFY2(std::abs(out.slope - (squeeze - 1)) < 5e-4, qPrintable(QString::number(out.slope)));
        QCOMPARE(out.alignPeak, 1.0);
        QVERIFY2(std::abs(out.lag) <= 240, qPrintable(QString::number(out.lag))); // within 5 ms
    }

    // Three alignments of one compare run share the reference's envelopes: computed once, and a
    // reference that cannot be read fails all three the same way.
    void sharedReference_data()
    {
        QTest::addColumn<bool>("readable");
        QTest::addRow("readable reference") << true;
        QTest::addRow("unreadable reference") << false;
    }

    void sharedReference()
    {
        QFETCH(bool, readable);
        QVERIFY2(!renders::folder().isEmpty(), "the renders could not be made");
        // The counter is shared between the three worker threads through the callback, so it is
        // atomic and held by a shared pointer. A final count of 1 shows the reference was opened
        // only once.
        auto formats = std::make_shared<std::atomic<int>>(0);
        quenlet::Transcoder::Job reference;
        reference.path = renders::path(readable ? QStringLiteral("a.flac") : QStringLiteral("missing.flac"));
        reference.onFormat = [formats](qint32, const QString &, qint32) { ++*formats; };

        const QStringList others{QStringLiteral("a.flac"), QStringLiteral("delay1500.flac"),
                                 QStringLiteral("mix700.flac")};
        // The lags are in samples at 48 kHz: 72000 is 1.5 s and 33600 is 0.7 s.
        const QList<qint64> expectedLags{0, 72000, 33600};
        quenlet::align::SharedReference shared;
        std::vector<Alignment> results(3);
        std::vector<std::thread> threads;
        for (int i = 0; i < 3; ++i) {
            // Each thread writes only its own slot of results, while shared is used by all three.
            // The loop below joins every thread before anything is checked.
            threads.emplace_back([&, i] {
                quenlet::Transcoder::Job other;
                other.path = renders::path(others[i]);
                quenlet::align::alignByBeat(reference, other, 48000, &shared, results[size_t(i)]);
            });
        }
        for (std::thread &t : threads)
            t.join();

        if (!readable) {
            for (const Alignment &r : results) {
                QCOMPARE(r.alignError, QStringLiteral("could not open the file"));
                QVERIFY(!r.aligned && !r.beat);
            }
            // The failure is recorded once in shared and copied into every alignment.
            QCOMPARE(shared.error, QStringLiteral("could not open the file"));
            return;
        }
        QCOMPARE(formats->load(), 1);
        for (int i = 0; i < 3; ++i) {
            const Alignment &r = results[size_t(i)];
            QVERIFY2(r.aligned && r.beat && r.alignError.isEmpty(), qPrintable(others[i]));
            QVERIFY2(std::abs(r.lag - expectedLags[i]) <= 240, qPrintable(QString::number(r.lag)));
            QVERIFY(std::abs(r.slope) < 1e-4);
        }
    }
};

QTEST_GUILESS_MAIN(TestBeatAlign)
#include "tst_beatalign.moc"
