// Chroma and the warping path: A against itself and against slower tempi, two performances of one
// score along different tempo curves, sequences built here for the step and length rules, and the
// chroma's own failures.

#include "analysis/perfwarp.h"
#include "musicgen.h"
#include "renders.h"

#include <QHash>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <random>

using quenlet::perfwarp::Chroma;
using quenlet::perfwarp::Warp;

namespace {

// The hop of 1024 samples at 22050 Hz, in milliseconds: 1024 × 1000 / 22050 ≈ 46.44.
constexpr double msPerFrame = 46.439909297052154;

// Each render's chroma, made once for the whole test.
const Chroma &chromaOf(const QString &name)
{
    // Each render is decoded once for the whole run. A render whose chroma fails is stored too, so
    // its warning is printed only once and later tests get the default chroma that was passed in.
    static QHash<QString, Chroma> made;
    auto it = made.find(name);
    if (it == made.end()) {
        quenlet::Transcoder::Job job;
        job.path = renders::path(name);
        Chroma c;
        const QString text = quenlet::perfwarp::chroma(job, &c, nullptr);
        if (!text.isEmpty())
            qWarning("chroma of %s: %s", qPrintable(name), qPrintable(text));
        it = made.insert(name, c);
    }
    return *it;
}

// Absolute values of normal draws, scaled to length 1, so that every class is non-negative and
// frames compare like real chroma.
std::array<float, 12> unitVector(std::mt19937 &random)
{
    std::normal_distribution<double> normal;
    std::array<double, 12> v{};
    double length = 0;
    for (double &x : v) {
        x = std::abs(normal(random));
        length += x * x;
    }
    std::array<float, 12> out{};
    for (size_t c = 0; c < 12; ++c)
        out[c] = float(v[c] / std::sqrt(length));
    return out;
}

// Seeded, so each row gets the same frames on every run. Frames sit on the real hop, so path times
// are in the same milliseconds as decoded audio.
Chroma randomChroma(int frames, unsigned seed)
{
    std::mt19937 random(seed);
    Chroma c;
    for (int i = 0; i < frames; ++i)
        c.frames.push_back(unitVector(random));
    c.msPerFrame = msPerFrame;
    return c;
}

// Least-squares slope of the points' B times against their A times.
double slopeOf(const Warp &w)
{
    // The closed-form least-squares slope (n Σxy − Σx Σy) / (n Σx² − (Σx)²) over all path points.
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const auto &[x, y] : w.points) {
        n += 1;
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    return (n * sxy - sx * sy) / (n * sxx - sx * sx);
}

} // namespace

// Registering the type lets QTest::addColumn and QFETCH carry a musicgen::Timing as row data.
Q_DECLARE_METATYPE(musicgen::Timing)

class TestPerfWarp : public QObject
{
    Q_OBJECT

private slots:
    // An empty renders folder means the shared audio could not be made, and that stops every test
    // here.
    void initTestCase() { QVERIFY2(!renders::folder().isEmpty(), "the renders could not be made"); }

    // The rows fit bins 22050/4096 ≈ 5.38 Hz wide, with classes counted from A. Bin 11 is about
    // 59.2 Hz, 34.7 semitones below 440 Hz, which rounds to −35 and gives class 1. Bin 743 is
    // about 4000 Hz, 38 semitones up, which gives class 2. Bins 10 and 744 fall outside the 55 Hz
    // to 4 kHz band and give −1.
    void pitchClasses_data()
    {
        QTest::addColumn<int>("bin");
        QTest::addColumn<int>("pitchClass");
        QTest::addRow("bin 0") << 0 << -1;
        QTest::addRow("bin 10, below 55 Hz") << 10 << -1;
        QTest::addRow("bin 11, the lowest, rounds to -35") << 11 << 1;
        QTest::addRow("bin 82, near 440 Hz") << 82 << 0;
        QTest::addRow("bin 743, the highest") << 743 << 2;
        QTest::addRow("bin 744, above 4 kHz") << 744 << -1;
        QTest::addRow("bin 2047") << 2047 << -1;
    }

    void pitchClasses()
    {
        QFETCH(int, bin);
        QFETCH(int, pitchClass);
        QCOMPARE(quenlet::perfwarp::pitchClassOfBin(bin), pitchClass);
    }

    void itselfGivesTheDiagonal()
    {
        const Chroma &a = chromaOf(QStringLiteral("a.flac"));
        QCOMPARE(a.msPerFrame, msPerFrame);
        // 101 s at 22050 Hz, one frame every 1024 samples once 4096 are in.
        QVERIFY2(std::abs(qint64(a.frames.size()) - (2227050 - 4096) / 1024 - 1) <= 1,
                 qPrintable(QString::number(a.frames.size())));
        // With A matched against itself, every diagonal cell costs nothing, so the path is the
        // diagonal and its cost is about 0.
        const Warp w = quenlet::perfwarp::warpPath(a, a);
        QCOMPARE(w.error, QString());
        QVERIFY2(w.cost < 1e-6, qPrintable(QString::number(w.cost)));
        const qsizetype last = qsizetype(a.frames.size()) - 1;
        // Points are kept every 11th frame of A, and the end cell is added when it falls off that
        // grid. For example, 2171 frames give last = 2170 = 197 × 11 + 3, so there are 198 grid
        // points plus the end, 199 in all.
        QCOMPARE(qsizetype(w.points.size()), last / 11 + 1 + (last % 11 != 0 ? 1 : 0));
        for (size_t k = 0; k + 1 < w.points.size(); ++k) {
            QCOMPARE(w.points[k].first, double(11 * k) * msPerFrame);
            QCOMPARE(w.points[k].second, w.points[k].first);
        }
        // 11 frames × 46.44 ms ≈ 510.839 ms, the time of the second point.
        QVERIFY(std::abs(w.points[1].first - 510.839) < 0.001);
        QCOMPARE(w.points.back(), std::make_pair(double(last) * msPerFrame, double(last) * msPerFrame));
    }

    void slowerTempi_data()
    {
        QTest::addColumn<QString>("other");
        QTest::addColumn<double>("ratio");
        // The ratio is B time over A time: atempo 0.8 plays at 80 % speed, so B lasts 1 / 0.8 =
        // 1.25 times as long.
        QTest::addRow("atempo 0.8") << QStringLiteral("tempo08.flac") << 1.25;
        QTest::addRow("atempo 0.6") << QStringLiteral("tempo06.flac") << 1.0 / 0.6;
    }

    void slowerTempi()
    {
        QFETCH(QString, other);
        QFETCH(double, ratio);
        const Warp w = quenlet::perfwarp::warpPath(chromaOf(QStringLiteral("a.flac")), chromaOf(other));
        QCOMPARE(w.error, QString());
        // The fitted slope must be within 0.02 of the ratio, and each point within 500 ms of the
        // straight line.
        QVERIFY2(std::abs(slopeOf(w) - ratio) < 0.02, qPrintable(QString::number(slopeOf(w))));
        for (const auto &[tA, tB] : w.points)
            QVERIFY2(std::abs(tB - tA * ratio) < 500, qPrintable(QStringLiteral("%1 -> %2").arg(tA).arg(tB)));
    }

    // Two performances of one score: the true mapping comes from the score and the tempo curves.
    void performances_data()
    {
        QTest::addColumn<QString>("other");
        QTest::addColumn<musicgen::Timing>("timing");
        QTest::addRow("another tempo curve") << QStringLiteral("perf2.flac") << renders::secondPerformance();
        QTest::addRow("a steady slower tempo") << QStringLiteral("perf3.flac") << renders::slowerPerformance();
    }

    void performances()
    {
        QFETCH(QString, other);
        QFETCH(musicgen::Timing, timing);
        const Warp w = quenlet::perfwarp::warpPath(chromaOf(QStringLiteral("perf1.flac")), chromaOf(other));
        QCOMPARE(w.error, QString());
        // More than 50 points, 11 frames apart, covers over about 25 s of A.
        QVERIFY(w.points.size() > 50);
        const musicgen::Score score = renders::performanceScore();
        double worst = 0;
        for (const auto &[tA, tB] : w.points) {
            // mapTime works in seconds and the path in milliseconds, hence the division and
            // multiplication by 1000.
            const double truth = 1000 * musicgen::mapTime(score, renders::firstPerformance(), timing, tA / 1000);
            worst = std::max(worst, std::abs(tB - truth));
        }
        QVERIFY2(worst < 500, qPrintable(QStringLiteral("%1 ms off").arg(worst)));
    }

    // B twice as long with B's frame 2i equal to A's frame i: only step 1 reaches the end cell.
    void halfTempoTakesStepOneEverywhere()
    {
        // B has 2 × 60 − 1 = 119 frames, and A's frame i is copied to B's frame 2i. Only steps of
        // one A frame to two B frames stay on zero-cost cells all the way to B's last frame, 118.
        const int nA = 60;
        const Chroma a = randomChroma(nA, 3);
        Chroma b = randomChroma(2 * nA - 1, 4);
        for (int i = 0; i < nA; ++i)
            b.frames[size_t(2 * i)] = a.frames[size_t(i)];
        const Warp w = quenlet::perfwarp::warpPath(a, b);
        QCOMPARE(w.error, QString());
        QVERIFY2(w.cost < 1e-6, qPrintable(QString::number(w.cost)));
        QCOMPARE(w.points.front(), std::make_pair(0.0, 0.0));
        for (const auto &[tA, tB] : w.points)
            QCOMPARE(tB, 2 * tA);
        QCOMPARE(w.points.back(), std::make_pair((nA - 1) * msPerFrame, (2 * nA - 2) * msPerFrame));
        // (60 − 1) / 11 = 5, so there are grid points at A frames 0, 11, …, 55, which is 6 points,
        // plus the end at frame 59: 7 in all.
        QCOMPARE(w.points.size(), size_t((nA - 1) / 11 + 2));
    }

    // Half-tempo audio always has a few frames more than 2 nA - 1: beyond the 2:1 steps.
    void halfTempoAudioHasNoPath()
    {
        const Chroma &a = chromaOf(QStringLiteral("a20.flac"));
        const Chroma &b = chromaOf(QStringLiteral("half20.flac"));
        // The path's steps reach at most B's frame 2(nA − 1), so B with 2nA + 3 frames has at
        // least four frames no path can end on.
        QVERIFY2(b.frames.size() >= 2 * a.frames.size() + 3,
                 qPrintable(QStringLiteral("%1 and %2").arg(a.frames.size()).arg(b.frames.size())));
        QCOMPARE(quenlet::perfwarp::warpPath(a, b).error, QStringLiteral("no path"));
        Chroma built = randomChroma(40, 5);
        // 40 against 83 frames, 2 × 40 + 3, rebuilds the same case without audio.
        QCOMPARE(quenlet::perfwarp::warpPath(built, randomChroma(2 * 40 + 3, 6)).error, QStringLiteral("no path"));
    }

    void lengthRules_data()
    {
        QTest::addColumn<int>("nA");
        QTest::addColumn<int>("nB");
        QTest::addColumn<QString>("error");
        // Both sides need at least 20 frames. A ratio above 3 is refused before any path is
        // searched.
        QTest::addRow("A 19 frames") << 19 << 20 << QStringLiteral("too short");
        QTest::addRow("B 19 frames") << 20 << 19 << QStringLiteral("too short");
        QTest::addRow("B more than 3 times A") << 20 << 61 << QStringLiteral("the two are too different in length");
        QTest::addRow("A more than 3 times B") << 61 << 20 << QStringLiteral("the two are too different in length");
        // 60 frames is 3 × 20, so it passes the length check, but it is beyond what 2:1 steps can
        // reach and fails only in the path search.
        QTest::addRow("exactly 3 times: past the 2:1 steps") << 20 << 60 << QStringLiteral("no path");
        QTest::addRow("2.5 times: past the 2:1 steps") << 40 << 100 << QStringLiteral("no path");
        QTest::addRow("the same length") << 20 << 20 << QString();
    }

    void lengthRules()
    {
        QFETCH(int, nA);
        QFETCH(int, nB);
        QFETCH(QString, error);
        const Warp w = quenlet::perfwarp::warpPath(randomChroma(nA, 7), randomChroma(nB, 8));
        QCOMPARE(w.error, error);
        // Every refusal leaves no points and the highest cost, 1.0.
        if (!error.isEmpty()) {
            QVERIFY(w.points.empty());
            QCOMPARE(w.cost, 1.0);
        }
    }

    void chromaFailures_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<bool>("cancelDuringDecode");
        QTest::addColumn<bool>("missing");
        QTest::addColumn<QString>("text");
        // Decoded at 22050 Hz, 1 s is 22050 samples: (22050 − 4096) / 1024 + 1 = 18 frames, under
        // the 20 minimum. 1.1 s is 24255 samples, which gives 19 + 1 = 20 frames.
        QTest::addRow("1 s: 18 frames") << 1.0 << false << false << QStringLiteral("too short");
        QTest::addRow("1.1 s: 20 frames") << 1.1 << false << false << QString();
        QTest::addRow("cancelled during the decode") << 5.0 << true << false << QStringLiteral("stopped");
        QTest::addRow("unreadable") << 5.0 << false << true << QStringLiteral("could not open the file");
    }

    void chromaFailures()
    {
        QFETCH(double, seconds);
        QFETCH(bool, cancelDuringDecode);
        QFETCH(bool, missing);
        QFETCH(QString, text);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("tone.wav"));
        std::vector<float> stereo(size_t(seconds * 48000) * 2);
        for (size_t i = 0; i < stereo.size(); ++i)
            stereo[i] = float(0.3 * std::sin(2 * M_PI * 220 * double(i / 2) / 48000.0));
        QVERIFY(musicgen::writeWav(path, stereo, 48000));

        quenlet::Transcoder::Job job;
        job.path = missing ? dir.filePath(QStringLiteral("missing.wav")) : path;
        // Raising the flag from onFormat means the first check of the cancel flag already finds it
        // set, and the decode ends with "stopped".
        std::atomic<bool> cancel{false};
        // The format is set up inside the decode, before its first block.
        if (cancelDuringDecode)
            job.onFormat = [&cancel](qint32, const QString &, qint32) { cancel = true; };
        // A placeholder frame and 7 ms let the failure rows prove that chroma leaves its output
        // untouched, while success replaces both.
        Chroma c;
        c.frames.push_back({});
        c.msPerFrame = 7;
        QCOMPARE(quenlet::perfwarp::chroma(job, &c, &cancel), text);
        if (text.isEmpty()) {
            QCOMPARE(c.frames.size(), size_t(20));
            QCOMPARE(c.msPerFrame, msPerFrame);
            // A 220 Hz tone lies in class 0 (A).
            const auto &f = c.frames[10];
            // The loudest of the 12 classes in a middle frame must be class 0.
            QCOMPARE(int(std::max_element(f.begin(), f.end()) - f.begin()), 0);
        } else {
            QCOMPARE(c.frames.size(), size_t(1));
            QCOMPARE(c.msPerFrame, 7.0);
        }
    }
};

QTEST_GUILESS_MAIN(TestPerfWarp)
#include "tst_perfwarp.moc"
