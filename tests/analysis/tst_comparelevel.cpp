// The compare probe and level measure on files made in the test: the format facts of PCM, DSF and
// SACD sources, the level against the ffmpeg tool's ebur128 and astats, progress, stopping and the
// failures.

#include "analysis/comparelevel.h"

#include "tests/analysis/loudhelpers.h"
#include "tests/sources/dsd/dsdwriter.h"
#include "tests/sources/transcoder/transcoderdiscs.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

namespace C = quenlet::cmp;
namespace T = quenlet::Transcoder;

namespace {

// Tests the compare probe and the level measure on files rendered when the test starts. A probe
// reports input rate, DSD flag and channel count and leaves the level fields empty. A measure adds
// integrated loudness, the sample peak at the compare rate and the length, and these are checked
// against ffmpeg's ebur128 and astats. The progress tests show that a loudness pass reports in
// 0..0.5 only when the job has an end, and that the peak pass fills the rest in steps of 262144
// frames. The stop tests show which fields survive a stop in each pass. initTestCase must run
// first, because every other slot reads the files it writes into dir_.
T::Job jobOf(const QString &path, qint64 startMs = 0, qint64 endMs = -1)
{
    T::Job job;
    job.path = path;
    job.startMs = startMs;
    job.endMs = endMs;
    return job;
}

// Four times 44100. The peak references resample to this rate, and the progress arithmetic counts
// frames at it: 10 s gives 1764000 frames.
constexpr int kCompareRate = 176400;

} // namespace

class TestCompareLevel : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void probeFormats_data();
    void probeFormats();
    void probeSacd_data();
    void probeSacd();
    void probeUnreadable();
    void level_data();
    void level();
    void progressOverBothPasses();
    void noProgressWithoutAnEnd();
    void stopDuringThePeakPass();
    void silence();
    void unreadable();

private:
    QString file(const QString &name) const { return dir_.filePath(name); }
    // Holds every fixture file and is removed with the test object.
    QTemporaryDir dir_;
};

void TestCompareLevel::initTestCase()
{
    QVERIFY(dir_.isValid());
    using loudtest::render;
    // The level and progress rows expect this file to measure 12000 ms.
    QVERIFY(render(loudtest::plateauNoise(44100, 2, 12), file(QStringLiteral("cd.flac"))));
    // The s32 sample format makes ffmpeg write more than 16 bits per sample into the FLAC.
    QVERIFY(render(loudtest::plateauNoise(96000, 2, 12, 2), file(QStringLiteral("hires.flac")),
                   {QStringLiteral("-sample_fmt"), QStringLiteral("s32")}));
    QVERIFY(render(loudtest::surroundNoise(48000, 12), file(QStringLiteral("surround.wav"))));
    // A square wave close to full scale: resampled, its ringing goes over 0 dB.
    QVERIFY(render(QStringLiteral("aevalsrc='0.99*gt(sin(2*PI*997*t),0)-0.99*lte(sin(2*PI*997*t),0)':"
                                  "sample_rate=44100:duration=6:channel_layout=stereo[out]"),
                   file(QStringLiteral("square.flac")), {QStringLiteral("-sample_fmt"), QStringLiteral("s32")}));
    // The silence and duration checks expect this file to measure 4000 ms.
    QVERIFY(render(QStringLiteral("anullsrc=channel_layout=stereo:sample_rate=44100,atrim=duration=4[out]"),
                   file(QStringLiteral("silence.flac"))));
    // Text under a .flac name cannot be decoded; both probe and measure must answer with the
    // decoder's own error text for it.
    QFile bad(file(QStringLiteral("notes.flac")));
    QVERIFY(bad.open(QIODevice::WriteOnly));
    bad.write("not a sound\n");
    bad.close();

    testing::DsfSpec dsf;
    // 2822400 is the DSD64 bit rate; the probe rows expect DSD64 to be reported as 352800, which
    // is 2822400 / 8.
    dsf.left = testing::sigmaDeltaSine(2822400 / 8, 1000);
    dsf.right = testing::sigmaDeltaSine(2822400 / 8, 1000, 2822400, 1.0);
    QFile out(file(QStringLiteral("tone.dsf")));
    QVERIFY(out.open(QIODevice::WriteOnly));
    QVERIFY(out.write(testing::makeDsf(dsf)) > 0);
    out.close();

    // Two tracks of 2 s in each area; the multichannel area has six channels.
    QCOMPARE(ttest::makeSacd(file(QStringLiteral("disc.iso")), {150, 150}, nullptr, {150, 150}), QString());
}

void TestCompareLevel::probeFormats_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("askDiscStereo");
    QTest::addColumn<int>("inRate");
    QTest::addColumn<bool>("dsd");
    QTest::addColumn<int>("channels");
    QTest::addRow("FLAC 44.1 kHz") << QStringLiteral("cd.flac") << false << 44100 << false << 2;
    QTest::addRow("FLAC 96 kHz") << QStringLiteral("hires.flac") << false << 96000 << false << 2;
    QTest::addRow("DSF DSD64") << QStringLiteral("tone.dsf") << false << 352800 << true << 2;
    QTest::addRow("5.1 WAV") << QStringLiteral("surround.wav") << false << 48000 << false << 6;
    QTest::addRow("5.1 WAV, the stereo mix asked") << QStringLiteral("surround.wav") << true << 48000 << false << 2;
}

void TestCompareLevel::probeFormats()
{
    QFETCH(QString, name);
    QFETCH(bool, askDiscStereo);
    QFETCH(int, inRate);
    QFETCH(bool, dsd);
    QFETCH(int, channels);
    T::Job job = jobOf(file(name));
    // With askDiscStereo set, the 5.1 file is probed as the stereo mix, so the last row expects 2
    // channels instead of 6.
    job.askDiscStereo = askDiscStereo;
    const C::Info info = C::probe(job);
    QCOMPARE(info.error, QString());
    QCOMPARE(info.inRate, inRate);
    QCOMPARE(info.dsd, dsd);
    QCOMPARE(info.channels, channels);
    // The probe fills nothing of the level.
    QVERIFY(std::isnan(info.lufs));
    QVERIFY(std::isnan(info.peakDb));
    // The probe does not measure, so the length stays 0 until measure runs.
    QCOMPARE(info.durMs, 0);
}

void TestCompareLevel::probeSacd_data()
{
    QTest::addColumn<int>("area");
    QTest::addColumn<bool>("askDiscStereo");
    QTest::addColumn<int>("channels");
    QTest::addRow("stereo area") << 0 << false << 2;
    QTest::addRow("multichannel area") << 1 << false << 6;
    QTest::addRow("multichannel area, the stereo mix asked") << 1 << true << 2;
}

void TestCompareLevel::probeSacd()
{
    QFETCH(int, area);
    QFETCH(bool, askDiscStereo);
    QFETCH(int, channels);
    T::Job job = jobOf(file(QStringLiteral("disc.iso")));
    // Area 0 is the stereo area and area 1 the six-channel one, as the data rows show.
    job.isoArea = area;
    job.isoTrack = 1;
    job.askDiscStereo = askDiscStereo;
    const C::Info info = C::probe(job);
    QCOMPARE(info.error, QString());
    // A disc's DSD is reported at the same 352800 as a DSF file.
    QCOMPARE(info.inRate, 352800);
    QVERIFY(info.dsd);
    QCOMPARE(info.channels, channels);
}

void TestCompareLevel::probeUnreadable()
{
    const T::Job job = jobOf(file(QStringLiteral("notes.flac")));
    // A sink that accepts every block lets decode run until it fails; its error text is the
    // reference the probe must pass through unchanged.
    const QString decoderText = T::decode(job, [](const float *, int) { return true; });
    QVERIFY(!decoderText.isEmpty());
    const C::Info info = C::probe(job);
    QCOMPARE(info.error, decoderText);
    QCOMPARE(info.inRate, 0);
    // A file that cannot be opened gets a fixed message instead of decoder text.
    QCOMPARE(C::probe(jobOf(file(QStringLiteral("missing.flac")))).error, QStringLiteral("could not open the file"));
}

// The level is the stereo downmix's integrated loudness; the peak is the sample peak of the
// transcoder's stereo at the compare rate, unclipped.
void TestCompareLevel::level_data()
{
    QTest::addColumn<QString>("name");
    // A non-empty mix marks a file that needs a stereo downmix: it selects the aresample filter
    // for ebur128, and compareResample receives it for the astats reference.
    QTest::addColumn<QString>("mix");
    QTest::addColumn<qint64>("durMs");
    QTest::addRow("stereo 44.1 kHz") << QStringLiteral("cd.flac") << QString() << qint64(12000);
    QTest::addRow("stereo 96 kHz") << QStringLiteral("hires.flac") << QString() << qint64(12000);
    QTest::addRow("5.1(side)") << QStringLiteral("surround.wav") << QStringLiteral("ochl=stereo:") << qint64(12000);
    QTest::addRow("square wave with overs") << QStringLiteral("square.flac") << QString() << qint64(6000);
}

void TestCompareLevel::level()
{
    QFETCH(QString, name);
    QFETCH(QString, mix);
    QFETCH(qint64, durMs);
    C::Info info = C::probe(jobOf(file(name)));
    // No progress callback and no stop flag; measure adds its results to the Info the probe
    // filled.
    QVERIFY(C::measure(jobOf(file(name)), kCompareRate, &info, {}, nullptr));
    QCOMPARE(info.error, QString());
    QCOMPARE(info.durMs, durMs);

    const loudtest::Summary stereo =
        loudtest::ebur128(file(name), mix.isEmpty() ? QString() : QStringLiteral("aresample=ochl=stereo,"));
    QVERIFY(stereo.ok);
    // Loudness must agree with ebur128 within 0.1 LU.
    QVERIFY2(std::abs(info.lufs - stereo.i) <= 0.1, qPrintable(QStringLiteral("%1 vs %2").arg(info.lufs).arg(stereo.i)));
    const double peak = loudtest::astatsPeak(file(name), loudtest::compareResample(kCompareRate, mix));
    // The peak must agree with astats on the same resampled stereo within 0.05 dB.
    QVERIFY2(std::abs(info.peakDb - peak) <= 0.05, qPrintable(QStringLiteral("%1 vs %2").arg(info.peakDb).arg(peak)));
    // A peak above 0 dB proves the measure does not clip the resampler's ringing.
    if (name == QLatin1String("square.flac"))
        QVERIFY(info.peakDb > 0);
    // The probe's facts stay.
    QVERIFY(info.inRate > 0);
}

// With an end the loudness pass covers 0..0.5; the peak pass reports once per 262144 frames and
// ends with 1.0. A stretch of the file counts as its own length.
void TestCompareLevel::progressOverBothPasses()
{
    QList<double> fractions;
    C::Info info;
    // The 1000..11000 ms stretch is 10 s long, so durMs must be 10000, not the file's 12000.
    const T::Job job = jobOf(file(QStringLiteral("cd.flac")), 1000, 11000);
    QVERIFY(C::measure(job, kCompareRate, &info, [&fractions](double f) { fractions.append(f); }, nullptr));
    QCOMPARE(info.durMs, 10000);
    // Counts the loudness pass's reports; every peak-pass report is above 0.5.
    const qsizetype firstHalf = std::count_if(fractions.cbegin(), fractions.cend(), [](double f) { return f <= 0.5; });
    QVERIFY(firstHalf >= 8); // about once per second of the 10 s
    QVERIFY(firstHalf <= 10);
    for (qsizetype i = 0; i < firstHalf; ++i) {
        QVERIFY(fractions.at(i) > 0);
        QVERIFY(i == 0 || fractions.at(i) > fractions.at(i - 1));
    }
    // 1764000 frames at the compare rate: reports at 262144 × 1..6, then 1.0.
    QCOMPARE(fractions.size() - firstHalf, 6 + 1);
    for (qsizetype i = firstHalf; i < fractions.size() - 1; ++i) {
        const qsizetype k = i - firstHalf + 1;
        // Report k should sit at 0.5 + 0.5 × 262144k / 1764000; for k = 1 that is about 0.5743.
        // The tolerance is half of 32768 frames.
        QVERIFY(std::abs(fractions.at(i) - (0.5 + 0.5 * (262144.0 * double(k)) / 1764000.0)) < 0.5 * 32768 / 1764000.0);
    }
    QCOMPARE(fractions.last(), 1.0);
}

// A job that runs to the end of its input has no expected length: nothing during the loudness
// pass; the peak pass reports from the measured length.
void TestCompareLevel::noProgressWithoutAnEnd()
{
    QList<double> fractions;
    C::Info info;
    QVERIFY(C::measure(jobOf(file(QStringLiteral("cd.flac"))), kCompareRate, &info,
                       [&fractions](double f) { fractions.append(f); }, nullptr));
    QVERIFY(!fractions.isEmpty());
    QVERIFY(fractions.first() > 0.5);
    // 12 s × 176400 = 2116800 frames. 262144 × 8 = 2097152 still fits, so there are 8 reports,
    // then 1.0.
    QCOMPARE(fractions.size(), 8 + 1); // 2116800 frames
    QCOMPARE(fractions.last(), 1.0);
}

void TestCompareLevel::stopDuringThePeakPass()
{
    // The callback sets the flag on its first report above 0.5, which comes from the peak pass.
    std::atomic<bool> stop{false};
    C::Info info;
    const bool measured = C::measure(jobOf(file(QStringLiteral("cd.flac"))), kCompareRate, &info,
                                     [&stop](double f) {
                                         if (f > 0.5)
                                             stop = true;
                                     },
                                     &stop);
    // A stopped measure returns false without an error. The loudness pass's lufs and length stay
    // set, and the peak stays NaN.
    QVERIFY(!measured);
    QCOMPARE(info.error, QString());
    QVERIFY(!std::isnan(info.lufs));
    QCOMPARE(info.durMs, 12000);
    QVERIFY(std::isnan(info.peakDb));

    // Stopped during the loudness pass: nothing set.
    std::atomic<bool> early{false};
    C::Info none;
    // The end of 12000 ms gives the loudness pass an expected length, so it reports, and the first
    // report stops it.
    QVERIFY(!C::measure(jobOf(file(QStringLiteral("cd.flac")), 0, 12000), kCompareRate, &none,
                        [&early](double) { early = true; }, &early));
    QCOMPARE(none.error, QString());
    QVERIFY(std::isnan(none.lufs));
    QCOMPARE(none.durMs, 0);
}

void TestCompareLevel::silence()
{
    C::Info info;
    QVERIFY(C::measure(jobOf(file(QStringLiteral("silence.flac"))), kCompareRate, &info, {}, nullptr));
    QCOMPARE(info.error, QString());
    // Silence has a peak of minus infinity and no integrated loudness (NaN), yet its length is
    // still measured.
    QVERIFY(std::isinf(info.peakDb) && info.peakDb < 0);
    QVERIFY(std::isnan(info.lufs));
    QCOMPARE(info.durMs, 4000);
}

void TestCompareLevel::unreadable()
{
    const T::Job job = jobOf(file(QStringLiteral("notes.flac")));
    const QString decoderText = T::decode(job, [](const float *, int) { return true; });
    C::Info info;
    // A failed decode makes measure return false with the decoder's text, and no loudness is set.
    QVERIFY(!C::measure(job, kCompareRate, &info, {}, nullptr));
    QCOMPARE(info.error, decoderText);
    QVERIFY(std::isnan(info.lufs));
}

QTEST_GUILESS_MAIN(TestCompareLevel)
#include "tst_comparelevel.moc"
