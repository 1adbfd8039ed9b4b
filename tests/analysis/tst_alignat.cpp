// alignAt on a 100-s render A of the test score against versions made from it by the ffmpeg tool:
// delays, inversion, speed and tempo changes, another mix of the score, a repeated phrase, silence
// and a reference too short after the point.

#include "analysis/align.h"
#include "analysis/beatalign.h"
#include "renders.h"

#include <QTest>

#include <cmath>
#include <optional>

using quenlet::align::Alignment;

namespace {

// A job naming only the render's file, or an empty path when the renders could not be made.
quenlet::Transcoder::Job jobFor(const QString &name)
{
    quenlet::Transcoder::Job job;
    job.path = renders::path(name);
    return job;
}

// Every field on one line, passed as the failure message so a failing row shows the whole result.
QString describe(const Alignment &a)
{
    return QStringLiteral("aligned %1 lag %2 slope %3 beat %4 peak %5 second %6 inverted %7 ambiguous %8 drift %9 "
                          "mixDiffers %10 driftMsPerMin %11 error \"%12\"")
        .arg(a.aligned)
        .arg(a.lag)
        .arg(a.slope, 0, 'g', 6)
        .arg(a.beat)
        .arg(a.alignPeak, 0, 'g', 4)
        .arg(a.alignSecond, 0, 'g', 4)
        .arg(a.inverted)
        .arg(a.ambiguous)
        .arg(a.drift)
        .arg(a.mixDiffers)
        .arg(a.driftMsPerMin, 0, 'g', 5)
        .arg(a.alignError);
}

// Exact equality, doubles included, so it holds only when alignAt gives bit-identical results for
// the two points.
bool sameAlignment(const Alignment &x, const Alignment &y)
{
    return x.aligned == y.aligned && x.lag == y.lag && x.slope == y.slope && x.beat == y.beat
           && x.alignPeak == y.alignPeak && x.alignSecond == y.alignSecond && x.inverted == y.inverted
           && x.ambiguous == y.ambiguous && x.drift == y.drift && x.mixDiffers == y.mixDiffers
           && x.driftMsPerMin == y.driftMsPerMin && x.alignError == y.alignError;
}

// What one row expects; unset values are not checked.
struct Expect
{
    // Compared on every row, unlike the optional fields.
    bool aligned = false;
    std::optional<qint64> lag;
    // In samples; one sample unless a row widens it.
    qint64 lagTolerance = 1;
    std::optional<double> slope;
    // A row that sets slope but no tolerance expects that value almost exactly, as with slope 0.
    double slopeTolerance = 1e-9;
    // Only true is checked; false leaves the sign unchecked.
    bool slopePositive = false;
    std::optional<double> driftMsPerMin;
    double driftTolerance = 0;
    std::optional<bool> beat, drift, inverted, mixDiffers, ambiguous;
    std::optional<double> peakAbove;
    // Compared on every row, so leaving it empty expects no error.
    QString error;
};

} // namespace

// Lets QTest carry Expect as a data column.
Q_DECLARE_METATYPE(Expect)

class TestAlignAt : public QObject
{
    Q_OBJECT

private slots:
    // Fails once up front when the renders are missing instead of every row failing on empty
    // paths.
    void initTestCase() { QVERIFY2(!renders::folder().isEmpty(), "the renders could not be made"); }

    // Lags are in samples at 48 kHz; each row aligns other against reference at point 0.
    void variants_data()
    {
        QTest::addColumn<QString>("reference");
        QTest::addColumn<QString>("other");
        QTest::addColumn<Expect>("expect");
        const QString a = QStringLiteral("a.flac");

        Expect same;
        same.aligned = true;
        same.lag = 0;
        same.slope = 0;
        same.peakAbove = 0.99;
        same.inverted = false;
        same.beat = false;
        QTest::addRow("A itself") << a << a << same;

        Expect late;
        late.aligned = true;
        // 1.5 s × 48000 = 72000 samples.
        late.lag = 72000;
        late.slope = 0;
        late.beat = false;
        late.inverted = false;
        QTest::addRow("1.5 s later") << a << QStringLiteral("delay1500.flac") << late;

        Expect inverted;
        inverted.aligned = true;
        inverted.inverted = true;
        inverted.lag = 0;
        inverted.beat = false;
        QTest::addRow("inverted") << a << QStringLiteral("inverted.flac") << inverted;

        Expect wide;
        wide.aligned = true;
        // 5 s × 48000 = 240000 samples.
        wide.lag = 240000;
        wide.beat = false;
        QTest::addRow("5 s later, second coarse pass") << a << QStringLiteral("delay5000.flac") << wide;

        Expect tooFar;
        tooFar.aligned = false;
        tooFar.beat = false;
        tooFar.mixDiffers = true; // the beat alignment was tried and found nothing
        tooFar.error = QString();
        QTest::addRow("12 s later, out of reach") << a << QStringLiteral("delay12000.flac") << tooFar;

        Expect behind;
        behind.aligned = true;
        behind.drift = false;
        // behind runs 48001/48000 as long, so each minute gains 60 s / 48000 = 1.25 ms.
        behind.driftMsPerMin = 1.25;
        behind.driftTolerance = 0.05;
        behind.slopePositive = true;
        behind.lag = 0;
        behind.beat = false;
        QTest::addRow("falls behind 1.25 ms a minute") << a << QStringLiteral("behind.flac") << behind;

        Expect fast01;
        fast01.aligned = true;
        fast01.beat = true;
        fast01.drift = true;
        // Playing 48048/48000 = 1.001 fast takes 60 ms from each minute.
        fast01.driftMsPerMin = -60;
        fast01.driftTolerance = 10;
        QTest::addRow("0.1 %% fast") << a << QStringLiteral("fast01.flac") << fast01;

        Expect tempo;
        tempo.aligned = true;
        tempo.beat = true;
        tempo.drift = true;
        // atempo 1.01 shortens a minute by 60·(1 − 1/1.01) ≈ 0.594 s.
        tempo.driftMsPerMin = -594;
        tempo.driftTolerance = 15;
        QTest::addRow("1 %% faster, pitch kept") << a << QStringLiteral("tempo101.flac") << tempo;

        Expect fast15;
        fast15.aligned = true;
        fast15.beat = true;
        fast15.drift = true;
        // 1/1.015 − 1 ≈ −0.0148, and 0.0148 × 60 s ≈ 887 ms.
        fast15.slope = -0.0148;
        fast15.slopeTolerance = 0.0003;
        fast15.driftMsPerMin = -887;
        fast15.driftTolerance = 18;
        QTest::addRow("1.5 %% fast, speed search") << a << QStringLiteral("fast15.flac") << fast15;

        Expect mix;
        mix.aligned = true;
        mix.mixDiffers = true;
        mix.beat = true;
        // 0.7 s × 48000 = 33600 samples.
        mix.lag = 33600;
        mix.lagTolerance = 240; // 5 ms
        QTest::addRow("another mix, 0.7 s later") << a << QStringLiteral("mix700.flac") << mix;

        Expect phrase;
        phrase.aligned = false;
        // The phrase repeats every 2 s, so a 300-ms shift matches equally well at many lags.
        phrase.ambiguous = true;
        phrase.beat = false;
        phrase.mixDiffers = false;
        QTest::addRow("repeated phrase") << QStringLiteral("phrase.flac") << QStringLiteral("phrase300.flac") << phrase;

        Expect silence;
        silence.aligned = false;
        silence.mixDiffers = true;
        silence.beat = false;
        silence.ambiguous = false;
        QTest::addRow("silence") << QStringLiteral("silence.flac") << QStringLiteral("silence.flac") << silence;

        Expect shortRef;
        shortRef.aligned = false;
        // short.flac ends at 7.9 s, and point 0 counts as 3 s, leaving 4.9 s.
        shortRef.error = QStringLiteral("too little of the song left here to align (4900 ms)");
        QTest::addRow("4.9 s left") << QStringLiteral("short.flac") << a << shortRef;
    }

    void variants()
    {
        QFETCH(QString, reference);
        QFETCH(QString, other);
        QFETCH(Expect, expect);
        const Alignment got = quenlet::align::alignAt(jobFor(reference), jobFor(other), 0, 48000, nullptr);
        const QByteArray seen = describe(got).toUtf8();

        QVERIFY2(got.aligned == expect.aligned, seen);
        // Checked unconditionally, so a row expecting success also proves the error text is empty.
        QVERIFY2(got.alignError == expect.error, seen);
        if (expect.lag)
            QVERIFY2(std::abs(got.lag - *expect.lag) <= expect.lagTolerance, seen);
        if (expect.slope)
            QVERIFY2(std::abs(got.slope - *expect.slope) <= expect.slopeTolerance, seen);
        if (expect.slopePositive)
            QVERIFY2(got.slope > 0, seen);
        if (expect.driftMsPerMin)
            QVERIFY2(std::abs(got.driftMsPerMin - *expect.driftMsPerMin) <= expect.driftTolerance, seen);
        if (expect.beat)
            QVERIFY2(got.beat == *expect.beat, seen);
        if (expect.drift)
            QVERIFY2(got.drift == *expect.drift, seen);
        if (expect.inverted)
            QVERIFY2(got.inverted == *expect.inverted, seen);
        if (expect.mixDiffers)
            QVERIFY2(got.mixDiffers == *expect.mixDiffers, seen);
        if (expect.ambiguous)
            QVERIFY2(got.ambiguous == *expect.ambiguous, seen);
        if (expect.peakAbove)
            QVERIFY2(got.alignPeak > *expect.peakAbove, seen);
    }

    // Any point before 3 s is read as 3 s.
    void earlyPointsCountAsThreeSeconds_data()
    {
        QTest::addColumn<qint64>("atMs");
        QTest::addRow("0") << qint64(0);
        QTest::addRow("-5") << qint64(-5);
        // Just below 3000 ms, the edge of the rule.
        QTest::addRow("2999") << qint64(2999);
    }

    void earlyPointsCountAsThreeSeconds()
    {
        QFETCH(qint64, atMs);
        // Static, so it is computed on the first row and reused by the others.
        static const Alignment atThree = quenlet::align::alignAt(jobFor(QStringLiteral("a.flac")),
                                                                 jobFor(QStringLiteral("behind.flac")), 3000, 48000,
                                                                 nullptr);
        QVERIFY2(atThree.aligned && atThree.slope > 0, describe(atThree).toUtf8());
        const Alignment got = quenlet::align::alignAt(jobFor(QStringLiteral("a.flac")),
                                                      jobFor(QStringLiteral("behind.flac")), atMs, 48000, nullptr);
        QVERIFY2(sameAlignment(got, atThree), (describe(got) + QStringLiteral(" / ") + describe(atThree)).toUtf8());
    }

    // With less than 65.25 s after the point only the first fine match is made: no drift, and the
    // lag is the offset 5 s after the point. The drifting version is 45 samples behind at 45 s.
    void noDriftMeasureNearTheEnd()
    {
        // A runs about 101 s (100 s plus the 1-s tail), so the point at 40 s leaves about 61 s,
        // short of 65.25 s.
        const Alignment got = quenlet::align::alignAt(jobFor(QStringLiteral("a.flac")),
                                                      jobFor(QStringLiteral("behind.flac")), 40000, 48000, nullptr);
        const QByteArray seen = describe(got).toUtf8();
        QVERIFY2(got.aligned, seen);
        QVERIFY2(got.slope == 0 && got.driftMsPerMin == 0 && !got.drift, seen);
        // behind gains 1/48000 of its running time: 45 s × 48000 / 48000 = 45 samples, within one
        // sample.
        QVERIFY2(std::abs(got.lag - 45) <= 1, seen);
    }

    void unreadableVersions_data()
    {
        QTest::addColumn<bool>("referenceMissing");
        QTest::addRow("reference") << true;
        QTest::addRow("other") << false;
    }

    void unreadableVersions()
    {
        QFETCH(bool, referenceMissing);
        quenlet::Transcoder::Job missing;
        // A name no render uses, so the file is never there.
        missing.path = renders::folder() + QStringLiteral("/missing.flac");
        const quenlet::Transcoder::Job good = jobFor(QStringLiteral("a.flac"));
        const Alignment got = referenceMissing ? quenlet::align::alignAt(missing, good, 0, 48000, nullptr)
                                               : quenlet::align::alignAt(good, missing, 0, 48000, nullptr);
        // The same message is expected whichever side is missing.
        QCOMPARE(got.alignError, QStringLiteral("could not open the file"));
        QVERIFY(!got.aligned);
    }
};

// A main with a QCoreApplication and no GUI, which runs every slot above.
QTEST_GUILESS_MAIN(TestAlignAt)
#include "tst_alignat.moc"
