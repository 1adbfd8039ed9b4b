// The pulse measure: reading the settings file (and refusing divisors of 0), the window starts,
// the measure of one window on exact fixtures, click tracks at known tempos against an oracle
// written apart from the program, a stream that changes shape, and files that give no pulse.

#include "radio/pulse.h"
#include "radio/pulsedecode.h"
#include "radio/tracktime.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

using namespace quenlet::radio;
namespace ff = quenlet::ff;

namespace {

// Runs ffmpeg with "-v error -nostdin -y" in front of the given arguments, so it logs only errors,
// never waits on the terminal and overwrites outputs. It waits up to 180 s. A process that fails
// to start or finish in that time, or exits non-zero, gives false, and then its standard error
// goes into *error when that is given.
bool runFfmpeg(const QStringList &arguments, QString *error = nullptr)
{
    QProcess process;
    process.start(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-v"), QStringLiteral("error"),
                                                        QStringLiteral("-nostdin"), QStringLiteral("-y")}
                                                + arguments);
    // waitForFinished also returns false when the process never started, so a missing ffmpeg lands
    // here too and the fixture tests fail instead of hanging.
    if (!process.waitForFinished(180000) || process.exitCode() != 0) {
        if (error)
            *error = QString::fromLocal8Bit(process.readAllStandardError());
        return false;
    }
    return true;
}

// A square wave of the given level: every frame's level is exactly that level.
std::vector<float> steady(qsizetype count, float level)
{
    std::vector<float> samples(static_cast<size_t>(count));
    for (qsizetype i = 0; i < count; ++i)
        samples[size_t(i)] = (i % 2) ? level : -level;
    return samples;
}

// The FLAC frame (2048 samples at 44.1 kHz) that a seek to `seconds` resumes decoding at.
constexpr int kFlacFrame = 2048;
int resumeFrame(int seconds)
{
    // Integer division truncates to the frame that holds the seek point. For example, 5 s gives
    // 220500 / 2048 = 107.66, so frame 107.
    return seconds * 44100 / kFlacFrame;
}

} // namespace

class TestPulse : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void shippedSettings();
    void readSettings_data();
    void readSettings();
    void divisorsKeepBuiltIns_data();
    void divisorsKeepBuiltIns();

    void trackTime_data();
    void trackTime();
    void windowStarts_data();
    void windowStarts();

    void measureOfWindow_data();
    void measureOfWindow();
    void meanInputGivesFifty();
    void noWholeFrame();

    void clickTracks_data();
    void clickTracks();
    void strongestWindowWins();
    void shortFileHasNoPulse();
    void cueSheetTrackMeasuresFromItsStart();
    void shapeChangeMidStream();
    void stopFlagEndsWindow();
    void missingFiles();

private:
    // Holds every settings file, click track and ffmpeg output of the run. Click tracks are reused
    // by name across rows, and the directory is removed with the test object.
    QTemporaryDir m_dir;
    QString path(const QString &name) const { return m_dir.filePath(name); }
    QString clickTrack(int k);
};

void TestPulse::initTestCase()
{
    // Every path() below lands in this directory, so nothing else can run if it failed to be
    // created.
    QVERIFY(m_dir.isValid());
}

void TestPulse::shippedSettings()
{
    // Pins the values of the shipped settings file. The accessor functions checked at the end must
    // agree with the struct they come from.
    const PulseConfig &c = pulseConfig();
    QCOMPARE(c.loudMean, -12.578669291734695);
    QCOMPARE(c.loudSd, 4.590102208398832);
    QCOMPARE(c.fluxMean, 11.745051614500364);
    QCOMPARE(c.fluxSd, 4.41911688539979);
    QCOMPARE(c.loudWeight, 0.45);
    QCOMPARE(c.fluxWeight, 0.55);
    QCOMPARE(c.step, 12);
    QCOMPARE(c.plateau, 18);
    QCOMPARE(c.windowSecs, 60);
    QCOMPARE(c.sampleRate, 22050);
    QCOMPARE(c.hopSamples, 1024);
    QCOMPARE(c.measureBudget, 3);
    QCOMPARE(pulseStep(), 12);
    QCOMPARE(pulsePlateau(), 18);
    QCOMPARE(pulseMeasureBudget(), 3);
}

void TestPulse::readSettings_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("field");
    QTest::addColumn<double>("expected");

    // A file without measureBudget gives the built-in 1, not the shipped 3. The other fields fall
    // back the same way.
    QTest::addRow("no measureBudget: built-in 1") << QByteArray(R"({"step": 9})") << "measureBudget" << 1.0;
    QTest::addRow("step read") << QByteArray(R"({"step": 9})") << "step" << 9.0;
    QTest::addRow("int truncated toward zero") << QByteArray(R"({"plateau": -7.9})") << "plateau" << -7.0;
    QTest::addRow("only rate") << QByteArray(R"({"rate": 44100})") << "sampleRate" << 44100.0;
    QTest::addRow("rate truncated") << QByteArray(R"({"rate": 16000.7})") << "sampleRate" << 16000.0;
    QTest::addRow("sampleRate wins over rate") << QByteArray(R"({"sampleRate": 32000, "rate": 44100})")
                                               << "sampleRate" << 32000.0;
    // A string or null where a number belongs reads as 0, not as the built-in. These rows expect
    // no warning.
    QTest::addRow("text where a number belongs") << QByteArray(R"({"step": "fast"})") << "step" << 0.0;
    QTest::addRow("null weight reads 0") << QByteArray(R"({"loudWeight": null})") << "loudWeight" << 0.0;
    QTest::addRow("comment lines ignored") << QByteArray(R"({"_": ["why"], "fluxMean": 10.5})") << "fluxMean"
                                           << 10.5;
    // A JSON array or text that is not JSON gives the whole built-in set, like a missing file.
    QTest::addRow("array: built-ins") << QByteArray(R"([1, 2])") << "step" << 12.0;
    QTest::addRow("not JSON: built-ins") << QByteArray("step = 4") << "step" << 12.0;
    // The built-in mean is -12.58. It is not the shipped -12.578669…, so QCOMPARE tells the two
    // sources apart.
    QTest::addRow("empty object: built-in mean") << QByteArray("{}") << "loudMean" << -12.58;
    QTest::addRow("missing file: built-ins") << QByteArray() << "windowSecs" << 60.0;
}

// Maps a column name to the field's value as a double. An unknown name gives NaN, which matches no
// expected value in the rows, so a misspelt field fails its row.
static double fieldOf(const PulseConfig &c, const QString &field)
{
    const QHash<QString, double> values{
        {QStringLiteral("loudMean"), c.loudMean},     {QStringLiteral("loudSd"), c.loudSd},
        {QStringLiteral("fluxMean"), c.fluxMean},     {QStringLiteral("fluxSd"), c.fluxSd},
        {QStringLiteral("loudWeight"), c.loudWeight}, {QStringLiteral("fluxWeight"), c.fluxWeight},
        {QStringLiteral("step"), c.step},             {QStringLiteral("plateau"), c.plateau},
        {QStringLiteral("windowSecs"), c.windowSecs}, {QStringLiteral("sampleRate"), c.sampleRate},
        {QStringLiteral("hopSamples"), c.hopSamples}, {QStringLiteral("measureBudget"), c.measureBudget}};
    return values.value(field, qQNaN());
}

void TestPulse::readSettings()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, field);
    QFETCH(double, expected);
    // The file name comes from the row's tag with spaces removed, so each row reads its own file.
    // The row with empty JSON writes nothing, so readPulseConfig meets a missing file.
    const QString file = path(QStringLiteral("settings-%1.json").arg(QString::fromUtf8(QTest::currentDataTag()).remove(u' ')));
    if (!json.isEmpty()) {
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(json);
    }
    QCOMPARE(fieldOf(readPulseConfig(file), field), expected);
}

// These fields are divisors in the measure. Zero, negative, non-whole or text values must log a
// warning and keep the built-in value. Text here gives the built-in, while text for step gives 0.
void TestPulse::divisorsKeepBuiltIns_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("field");
    QTest::addColumn<double>("expected");

    QTest::addRow("hopSamples 0") << QByteArray(R"({"hopSamples": 0})") << "hopSamples" << 1024.0;
    QTest::addRow("hopSamples negative") << QByteArray(R"({"hopSamples": -5})") << "hopSamples" << 1024.0;
    QTest::addRow("sampleRate 0") << QByteArray(R"({"sampleRate": 0})") << "sampleRate" << 22050.0;
    QTest::addRow("sampleRate not whole") << QByteArray(R"({"sampleRate": 22050.5})") << "sampleRate" << 22050.0;
    // A "rate" key is reported under the name sampleRate, which this row's field column supplies
    // to the expected warning.
    QTest::addRow("rate 0") << QByteArray(R"({"rate": 0})") << "sampleRate" << 22050.0;
    QTest::addRow("loudSd 0") << QByteArray(R"({"loudSd": 0})") << "loudSd" << 4.59;
    QTest::addRow("fluxSd negative") << QByteArray(R"({"fluxSd": -1.5})") << "fluxSd" << 4.42;
    QTest::addRow("fluxSd text") << QByteArray(R"({"fluxSd": "wide"})") << "fluxSd" << 4.42;
    QTest::addRow("windowSecs 0") << QByteArray(R"({"windowSecs": 0})") << "windowSecs" << 60.0;
}

void TestPulse::divisorsKeepBuiltIns()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, field);
    QFETCH(double, expected);
    // All rows share one file, truncated before each write.
    const QString file = path(QStringLiteral("divisor.json"));
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(json);
    // Closing flushes the bytes before readPulseConfig opens the same path.
    out.close();
    // QtTest fails the row if this exact warning is not emitted, so the field name in the message
    // is checked too.
    QTest::ignoreMessage(QtWarningMsg,
                         qPrintable(QStringLiteral("[radio] pulse.json: %1 must be above 0; the built-in value is used")
                                        .arg(field)));
    const PulseConfig config = readPulseConfig(file);
    QCOMPARE(fieldOf(config, field), expected);
    // The measure still answers a number, not a division by zero.
    const double pulse = pulseOfSamples(steady(config.sampleRate * 6, 0.1f), config);
    QVERIFY(std::isfinite(pulse));
}

void TestPulse::trackTime_data()
{
    QTest::addColumn<QString>("time");
    QTest::addColumn<int>("seconds");
    QTest::addRow("minutes") << "4:05" << 245;
    QTest::addRow("hours") << "1:02:03" << 3723;
    QTest::addRow("seconds only") << "59" << 59;
    QTest::addRow("empty") << "" << 0;
    // Each colon-separated part is a number, and a part that is not a number counts as 0. Here
    // "x:30" is 0 minutes and 30 seconds.
    QTest::addRow("part no number") << "x:30" << 30;
    // The empty part after the colon is 0 seconds, so "3" is minutes: 3 × 60 = 180.
    QTest::addRow("trailing colon") << "3:" << 180;
}

void TestPulse::trackTime()
{
    QFETCH(QString, time);
    QFETCH(int, seconds);
    QCOMPARE(trackSeconds(time), seconds);
}

void TestPulse::windowStarts_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("length");
    QTest::addColumn<QList<int>>("starts");
    // The first window always starts 5 s after the track's start. Under 150 s only that window is
    // taken.
    QTest::addRow("149 s: one window") << 0 << 149 << QList<int>{5};
    // In every row with three windows, the second starts at start + length/2 - 30, a 60 s window
    // centred on the middle. For example, 150 / 2 - 30 = 45, 200 / 2 - 30 = 70 and 3600 / 2 - 30 =
    // 1770.
    QTest::addRow("150 s") << 0 << 150 << QList<int>{5, 45, 67};
    QTest::addRow("200 s") << 0 << 200 << QList<int>{5, 70, 110};
    QTest::addRow("3600 s") << 0 << 3600 << QList<int>{5, 1770, 3000};
    QTest::addRow("cue-sheet track at 125 s") << 125 << 100 << QList<int>{130};
    // Each start is shifted by the track's start: the 150 s row moved 10 s later.
    QTest::addRow("later windows never before the start") << 10 << 150 << QList<int>{15, 55, 77};
}

void TestPulse::windowStarts()
{
    QFETCH(int, start);
    QFETCH(int, length);
    QFETCH(QList<int>, starts);
    QCOMPARE(pulseWindowStarts(start, length), starts);
}

void TestPulse::measureOfWindow_data()
{
    QTest::addColumn<qsizetype>("count");
    QTest::addColumn<float>("level");
    QTest::addColumn<double>("pulse");

    // Digital silence: every level is 1e-9, loudness -180 dB; nothing clamps it.
    QTest::addRow("silence") << qsizetype(22050 * 10) << 0.0f << -307.5;
    // Level 0.1: -20 dB and no flux.
    QTest::addRow("steady 0.1") << qsizetype(22050 * 60) << 0.1f << 6.2;
    // Five seconds, 110250 samples, is the least that gives a value. One sample fewer gives the
    // no-pulse answer -1.
    QTest::addRow("exactly 5 s") << qsizetype(22050 * 5) << 0.1f << 6.2;
    QTest::addRow("just under 5 s") << qsizetype(22050 * 5 - 1) << 0.1f << -1.0;
    QTest::addRow("empty") << qsizetype(0) << 0.1f << -1.0;
}

void TestPulse::measureOfWindow()
{
    QFETCH(qsizetype, count);
    QFETCH(float, level);
    QFETCH(double, pulse);
    // The one-argument form measures with the shipped config. The rows fit pulse = 50 + 20 ×
    // (0.45·(dB + 12.5787)/4.5901 + 0.55·(flux - 11.7451)/4.4191).
    const double got = pulseOfSamples(steady(count, level));
    // -1 marks no pulse and is compared exactly. Real values are allowed 0.05 of rounding in the
    // expected figures.
    if (pulse == -1.0)
        QCOMPARE(got, -1.0);
    else
        QVERIFY2(std::abs(got - pulse) < 0.05, qPrintable(QString::number(got)));
}

void TestPulse::meanInputGivesFifty()
{
    // Frames alternating between levels a and b: flux = (b - a) / (a + b) × 100 and the mean level
    // is (a + b) / 2, so both can be set to the reference library's means.
    const PulseConfig &c = pulseConfig();
    // With the shipped means, mean ≈ 0.235 and half ≈ 0.0276, so a ≈ 0.207 and b ≈ 0.263. Then (b
    // - a)/(a + b) × 100 = fluxMean, both z-scores are 0 and the pulse is 50.
    const double mean = std::pow(10.0, c.loudMean / 20.0);
    const double half = mean * c.fluxMean / 100.0;
    const double a = mean - half;
    const double b = mean + half;
    const int hop = c.hopSamples;
    std::vector<float> samples;
    // 1300 frames × 1024 = 1,331,200 samples, about 60.4 s at 22050 Hz, so a full 60 s window.
    for (int frame = 0; frame < 1300; ++frame) {
        const double level = frame % 2 ? b : a;
        // Alternating sign inside each frame keeps every sample at the frame's level. Frames
        // themselves alternate a, b, a, …
        for (int i = 0; i < hop; ++i)
            samples.push_back(float(i % 2 ? level : -level));
    }
    const double pulse = pulseOfSamples(samples);
    QVERIFY2(std::abs(pulse - 50.0) < 0.01, qPrintable(QString::number(pulse, 'f', 6)));
}

void TestPulse::noWholeFrame()
{
    PulseConfig config = pulseConfig();
    // A hop of six seconds is longer than the 5 s plus 10 samples given. The input passes the 5 s
    // minimum but holds no whole frame, so the measure must answer -1 and not divide by a frame
    // count of 0.
    config.hopSamples = 6 * config.sampleRate;
    QCOMPARE(pulseOfSamples(steady(qsizetype(config.sampleRate) * 5 + 10, 0.1f), config), -1.0);
}

QString TestPulse::clickTrack(int k)
{
    const QString file = path(QStringLiteral("click-%1.flac").arg(k));
    // The file is made once per run and reused by later rows and by stopFlagEndsWindow.
    if (QFile::exists(file))
        return file;
    // A 2 ms, 3 kHz burst at level 0.5 centred in FLAC frames k/2, k/2 + k, ...: each click sits in
    // the middle of one 1024-sample analysis frame once resampled to 22050 Hz.
    const double period = double(k) * kFlacFrame / 44100.0;
    const double first = double(k / 2 * kFlacFrame + kFlacFrame / 2) / 44100.0;
    // mod(t - first + period/2, period) - period/2 is the distance to the nearest click centre.
    // lt(abs(…), 0.001) keeps 1 ms either side. The commas are escaped so the filter graph parser
    // keeps them inside the expression.
    const QString expr = QStringLiteral("0.5*sin(2*PI*3000*t)*lt(abs(mod(t-%1+%2\\,%3)-%2)\\,0.001)")
                             .arg(first, 0, 'f', 9)
                             .arg(period / 2, 0, 'f', 9)
                             .arg(period, 0, 'f', 9);
    QString error;
    // The same expression feeds both channels, separated by "|". The file is 100 s at 44.1 kHz,
    // 16-bit, in 2048-sample FLAC frames, the frame size resumeFrame assumes.
    if (!runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                    QStringLiteral("aevalsrc=%1|%1:s=44100:d=100").arg(expr), QStringLiteral("-c:a"),
                    QStringLiteral("flac"), QStringLiteral("-frame_size"), QString::number(kFlacFrame),
                    QStringLiteral("-sample_fmt"), QStringLiteral("s16"), file},
                   &error)) {
        qWarning() << error;
        // An empty path is the failure signal. Callers QVERIFY it is not empty.
        return {};
    }
    return file;
}

void TestPulse::clickTracks_data()
{
    QTest::addColumn<int>("k");
    QTest::addColumn<double>("expected");
    // The tempo is 60 × 44100 / (k × 2048), so k = 32 gives 40.37 a minute. Each doubling of tempo
    // adds about 12 to the expected pulse.
    QTest::addRow("40.37 a minute") << 32 << 196.6;
    QTest::addRow("80.75 a minute") << 16 << 208.6;
    QTest::addRow("161.5 a minute") << 8 << 220.3;
    QTest::addRow("323 a minute") << 4 << 232.2;
}

void TestPulse::clickTracks()
{
    QFETCH(int, k);
    QFETCH(double, expected);
    const QString file = clickTrack(k);
    QVERIFY(!file.isEmpty());
    // The window's first frame holds no click: flux counts rises from the second frame on.
    QVERIFY(resumeFrame(5) % k != k / 2);

    // A 100 s track has one window, at 5 s. The figures hold for floor(frames / k) clicks; a
    // window that holds one more is louder by 20·log10((c + 1) / c) dB.
    const int frames = 60 * 22050 / 1024;
    const int first = resumeFrame(5);
    int clicks = 0;
    // Counts the clicks at FLAC frames k/2, k/2 + k, … that fall in [107, 107 + 1291). For
    // example, k = 32 counts 112, 144, …, 1392: 41 clicks.
    for (int m = k / 2; m < first + frames; m += k)
        clicks += m >= first ? 1 : 0;
    // Converts the extra dB to pulse points at 20 × 0.45 / loudSd per dB. For example, k = 32
    // gives 41 against 1291 / 32 = 40, so 0.214 dB × 1.961 ≈ 0.42.
    const double extra = 20.0 * std::log10(double(clicks) / double(frames / k)) * 20.0 * 0.45 / pulseConfig().loudSd;
    // A 100 s length from start 0 gives the single window at 5 s.
    const double pulse = measurePulseOfFile(file, 100, 0);
    QVERIFY2(std::abs(pulse - expected - extra) <= 0.3,
             qPrintable(QStringLiteral("%1 with %2 clicks").arg(pulse, 0, 'f', 3).arg(clicks)));

    // The measure check above has already run when python3 is missing. Only the comparison with
    // the oracle is skipped.
    if (QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty())
        QSKIP("the oracle needs python3");
    QProcess oracle;
    oracle.start(QStringLiteral("python3"),
                 {QStringLiteral(QUENLET_PULSE_ORACLE), file, QString::number(resumeFrame(5) * kFlacFrame / 2)});
    QVERIFY(oracle.waitForFinished(180000));
    QCOMPARE(oracle.exitCode(), 0);
    const QStringList figures = QString::fromLatin1(oracle.readAllStandardOutput()).simplified().split(u' ');
    QCOMPARE(figures.size(), 2);
    // The oracle prints two figures, and the second must read 100.0 to one decimal before the
    // first is trusted.
    QCOMPARE(QString::number(figures.at(1).toDouble(), 'f', 1), QStringLiteral("100.0"));
    const double told = figures.at(0).toDouble();
    QVERIFY2(std::abs(pulse - told) < 0.05,
             qPrintable(QStringLiteral("measure %1, oracle %2").arg(pulse, 0, 'f', 4).arg(told, 0, 'f', 4)));
}

void TestPulse::strongestWindowWins()
{
    // 200 s at 8 kHz: loud noise for the first 70 s, then a quiet tone. Windows at 5, 70 and 110 s:
    // the later, lower windows leave the first one's result.
    const QString file = path(QStringLiteral("loud-then-quiet.flac"));
    QVERIFY(runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                       QStringLiteral("aevalsrc=if(lt(t\\,70)\\,0.8*(random(0)-0.5)\\,0.01*sin(2*PI*220*t)):s=8000:d=200"),
                       QStringLiteral("-c:a"), QStringLiteral("flac"), file}));
    const double first = pulseOfSamples(decodeWindow(file, 5, 60));
    const double later = pulseOfSamples(decodeWindow(file, 110, 60));
    QVERIFY(first != -1.0 && later != -1.0);
    QVERIFY(later < first);
    // An exact match shows the file's result is the first window's own value, not a blend with the
    // two lower windows.
    QCOMPARE(measurePulseOfFile(file, 200, 0), first);

    // A length longer than the file: the later windows decode nothing (-1) and never replace it.
    QVERIFY(decodeWindow(file, 1000, 60).size() < size_t(5 * 22050));
    QCOMPARE(measurePulseOfFile(file, 2400, 0), first);
}

void TestPulse::shortFileHasNoPulse()
{
    const QString file = path(QStringLiteral("nine.flac"));
    QVERIFY(runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                       QStringLiteral("sine=frequency=440:sample_rate=44100:duration=9"), QStringLiteral("-c:a"),
                       QStringLiteral("flac"), file}));
    // From 5 s a 9 s file leaves at most 4 s, under the 5 s minimum.
    QVERIFY(decodeWindow(file, 5, 60).size() < size_t(5 * 22050));
    QCOMPARE(measurePulseOfFile(file, 9, 0), -1.0);
    const QVariantMap track{{QStringLiteral("path"), file}, {QStringLiteral("time"), QStringLiteral("0:09")}};
    // The track map route, with its "0:09" length, gives the same -1 as the file route.
    QCOMPARE(measurePulse(track), -1.0);
}

void TestPulse::cueSheetTrackMeasuresFromItsStart()
{
    // A cue-sheet track starting at 125.5 s of its file measures from second 125: its first window
    // is the file's window at 130 s, which here is the only loud stretch.
    const QString file = path(QStringLiteral("image.flac"));
    QVERIFY(runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                       QStringLiteral("aevalsrc=if(between(t\\,130\\,190)\\,0.5*sin(2*PI*440*t)\\,0.001*sin(2*PI*440*t)):"
                                      "s=8000:d=240"),
                       QStringLiteral("-c:a"), QStringLiteral("flac"), file}));
    // A startMs of 125500 is cut to second 125. With a length of 1:40 = 100 s there is one window,
    // at 130 s, inside the loud 130–190 s stretch.
    const QVariantMap track{{QStringLiteral("path"), file},
                            {QStringLiteral("time"), QStringLiteral("1:40")},
                            {QStringLiteral("startMs"), 125500}};
    const double pulse = measurePulse(track);
    QCOMPARE(pulse, pulseOfSamples(decodeWindow(file, 130, 60)));
    // The same 100 s measured from the file's start puts its window at 5 s in the 0.001-level
    // part, so it is lower.
    QVERIFY(pulse > measurePulseOfFile(file, 100, 0));
}

void TestPulse::shapeChangeMidStream()
{
    // 40 s of quiet 44.1 kHz stereo followed by 130 s of louder 48 kHz 5.1, joined by ffmpeg's
    // concat protocol into one AC-3 stream whose frames change shape in the middle.
    const QString a = path(QStringLiteral("part-a.ac3"));
    const QString b = path(QStringLiteral("part-b.ac3"));
    const QString joined = path(QStringLiteral("joined.ac3"));
    QVERIFY(runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                       QStringLiteral("sine=frequency=300:sample_rate=44100:duration=40"), QStringLiteral("-af"),
                       QStringLiteral("volume=0.05"), QStringLiteral("-ac"), QStringLiteral("2"),
                       QStringLiteral("-c:a"), QStringLiteral("ac3"), a}));
    QVERIFY(runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                       QStringLiteral("anoisesrc=sample_rate=48000:duration=130:amplitude=0.5"),
                       QStringLiteral("-ac"), QStringLiteral("6"), QStringLiteral("-c:a"), QStringLiteral("ac3"), b}));
    // The concat protocol joins the two files byte for byte and "-c copy" keeps the AC-3 frames,
    // so the joined stream changes channel count and rate without re-encoding.
    QVERIFY(runFfmpeg({QStringLiteral("-i"), QStringLiteral("concat:%1|%2").arg(a, b), QStringLiteral("-c"),
                       QStringLiteral("copy"), QStringLiteral("-f"), QStringLiteral("ac3"), joined}));

    // The first window runs across the change and still fills to 60 s.
    const std::vector<float> across = decodeWindow(joined, 5, 60);
    // 60 × 22050 = 1,323,000 samples. From 5 s the window holds 35 s of the quiet part and 25 s of
    // noise, so decoding must go on past the change to fill it.
    QCOMPARE(qsizetype(across.size()), qsizetype(60 * 22050));
    // The quiet part alone, 5–35 s, gives the level the joined file must beat by more than 20.
    const double quiet = pulseOfSamples(decodeWindow(a, 5, 30));
    QVERIFY(quiet != -1.0);
    const double pulse = measurePulseOfFile(joined, 170, 0);
    QVERIFY(pulse != -1.0);
    QVERIFY2(pulse > quiet + 20, qPrintable(QStringLiteral("%1 against %2").arg(pulse).arg(quiet)));

    // The resampler follows the frames: one new context at the first 5.1 frame.
    MonoResampler state;
    std::vector<float> samples;
    ff::Frame frame = ff::makeFrame();
    for (const auto &[channels, rate] : {std::pair{2, 44100}, std::pair{2, 44100}, std::pair{6, 48000}}) {
        // Unreferencing frees the previous buffer and layout so the frame can take a new shape.
        av_frame_unref(frame.get());
        frame->format = AV_SAMPLE_FMT_FLTP;
        frame->sample_rate = rate;
        frame->nb_samples = 1024;
        av_channel_layout_default(&frame->ch_layout, channels);
        QVERIFY(av_frame_get_buffer(frame.get(), 0) >= 0);
        av_samples_set_silence(frame->extended_data, 0, 1024, channels, AV_SAMPLE_FMT_FLTP);
        appendMono(state, frame.get(), samples, 1 << 20);
    }
    // The second stereo frame keeps the first context. Only the change to 5.1 opens a new one, so
    // the count is 1.
    QCOMPARE(state.record.reopens, 1);
    QCOMPARE(state.record.inChannels, 6);
    QVERIFY(samples.size() > 1024);
}

void TestPulse::stopFlagEndsWindow()
{
    const QString file = clickTrack(4);
    QVERIFY(!file.isEmpty());
    int asked = 0;
    // The stop callback answers true on its fourth call.
    const std::vector<float> samples = decodeWindow(file, 5, 60, [&asked] { return ++asked > 3; });
    // Exactly four calls show decoding stops at the first true and asks no more.
    QCOMPARE(asked, 4);
    // Fewer than 22050 samples, under one second, come back once stopped.
    QVERIFY(samples.size() < size_t(22050));
}

void TestPulse::missingFiles()
{
    QCOMPARE(measurePulseOfFile(QString(), 300, 0), -1.0);
    // An empty path and a path to no file both give -1 from the file route.
    QCOMPARE(measurePulseOfFile(path(QStringLiteral("absent.flac")), 300, 0), -1.0);
    const QString text = path(QStringLiteral("not-audio.flac"));
    QFile out(text);
    QVERIFY(out.open(QIODevice::WriteOnly));
    // 4096 bytes of text under a .flac name: a file that exists but does not decode.
    out.write(QByteArray(4096, 'x'));
    out.close();
    QVERIFY(decodeWindow(text, 0, 60).empty());
    // The map route with a 5:00 length also gives -1 for the undecodable file.
    QCOMPARE(measurePulse({{QStringLiteral("path"), text}, {QStringLiteral("time"), QStringLiteral("5:00")}}), -1.0);
}

QTEST_GUILESS_MAIN(TestPulse)
#include "tst_pulse.moc"
