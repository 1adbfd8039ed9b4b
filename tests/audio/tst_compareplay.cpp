/*
 * Plays comparisons through AudioEngine on the ALSA test rig and checks what the rig captured.
 * initTestCase writes three 1.5 s WAVs, each of one constant value (1000, 2000 or 3000), so any
 * captured sample shows which version and which gain was heard. prepared builds the map that
 * playCompareSpec takes. The tests choose versions, seek, stop or replace a comparison, and check
 * the signals, formatInfo, the offered rates and the captured left channel frame by frame.
 */
#include "audio/audioengine.h"
#include "tests/audio/alsatestrig.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <cmath>

// Three versions played side by side on the capture rig: one heard, switched without a gap.
class TestComparePlay : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void switchesAtTheRightFrames();
    void seekRestartsWithAFadeIn();
    void failures_data();
    void failures();
    void selectionAndBusy();
    void ratesOfTheOutput();
    void versionsAndLevelsOfTheMap_data();
    void versionsAndLevelsOfTheMap();
    void stoppedOnlyWhenNotReplacedByAComparison();

private:
    QVariantMap prepared(int versions, int rate = 48000) const;

    AlsaTestRig rig;
    QTemporaryDir dir;
    QStringList files;
};

namespace {

// A 16-bit stereo WAV of one constant sample value: a version that is easy to recognise.
bool writeConstantWav(const QString &path, int rate, int frames, int16_t value)
{
    // Two channels of two bytes per frame.
    QByteArray data(frames * 4, '\0');
    for (int k = 0; k < frames * 2; ++k)
        qToLittleEndian<int16_t>(value, data.data() + k * 2);
    // A 44-byte PCM WAV header with a byte rate of rate × 4, block align 4 and 16 bits. The RIFF
    // size is the file size less 8, which is 36 plus the data.
    QByteArray head(44, '\0');
    auto put32 = [&](int at, quint32 v) { qToLittleEndian<quint32>(v, head.data() + at); };
    auto put16 = [&](int at, quint16 v) { qToLittleEndian<quint16>(v, head.data() + at); };
    head.replace(0, 4, "RIFF");
    put32(4, quint32(36 + data.size()));
    head.replace(8, 8, "WAVEfmt ");
    put32(16, 16);
    put16(20, 1);
    put16(22, 2);
    put32(24, quint32(rate));
    put32(28, quint32(rate * 4));
    put16(32, 4);
    put16(34, 16);
    head.replace(36, 4, "data");
    put32(40, quint32(data.size()));
    QFile f(path);
    // Succeeds only if the file opened and every byte was written.
    return f.open(QIODevice::WriteOnly) && f.write(head + data) == head.size() + data.size();
}

// The left channel of a 32-bit stereo capture, in the 16-bit units the versions were written in
// (a float mix of v / 32768 written as v × 65536 keeps them exact); a sentinel ends the list.
QList<int16_t> leftSamples(const QByteArray &capture)
{
    QList<int16_t> left;
    // Eight bytes per captured frame, as two 32-bit samples; only the first is kept.
    for (qsizetype at = 0; at + 8 <= capture.size(); at += 8)
        left << int16_t(qFromLittleEndian<int32_t>(capture.constData() + at) / 65536);
    left << int16_t(-1);
    return left;
}

} // namespace

void TestComparePlay::initTestCase()
{
    QVERIFY(rig.install());
    QVERIFY(dir.isValid());
    for (int v = 0; v < 3; ++v) {
        files << dir.filePath(QStringLiteral("v%1.wav").arg(v));
        // 72000 frames, which is 1.5 s at 48 kHz, holding the values 1000, 2000 and 3000.
        QVERIFY(writeConstantWav(files.last(), 48000, 48000 * 3 / 2, int16_t(1000 * (v + 1))));
    }
}

QVariantMap TestComparePlay::prepared(int versions, int rate) const
{
    QVariantList list;
    // Versions cycle through the three files, so a fourth reuses the first; durMs 1500 matches
    // their length.
    for (int v = 0; v < versions; ++v)
        list << QVariantMap{{QStringLiteral("job"), QVariantMap{{QStringLiteral("path"), files.at(v % 3)}}},
                            {QStringLiteral("lag"), 0},
                            {QStringLiteral("slope"), 0.0},
                            {QStringLiteral("durMs"), 1500}};
    // The gains map is keyed by level number. Key 0 holds 0 dB for three versions; tests add other
    // keys and pass one of them as the level.
    return {{QStringLiteral("versions"), list}, {QStringLiteral("rate"), rate},
            {QStringLiteral("gains"), QVariantMap{{QStringLiteral("0"), QVariantList{0.0, 0.0, 0.0}}}}};
}

void TestComparePlay::switchesAtTheRightFrames()
{
    AudioEngine engine;
    engine.setDevice(QStringLiteral("dac32"));
    QSignalSpy finished(&engine, &AudioEngine::compareFinished);
    QSignalSpy stopped(&engine, &AudioEngine::compareStopped);
    // Level 0, with version 0 selected.
    engine.playCompareSpec(prepared(3), 0, 0, 0);
    // Switches happen at about 300 ms and 700 ms into playback.
    QTRY_VERIFY_WITH_TIMEOUT(engine.position() > 300, 5000);
    engine.compareSelect(1);
    QTRY_VERIFY_WITH_TIMEOUT(engine.position() > 700, 5000);
    engine.compareSelect(2);
    QVERIFY(finished.wait(10000));
    // Running to the end gives compareFinished, not compareStopped.
    QVERIFY(stopped.isEmpty());
    QVERIFY(!engine.comparing());
    QCOMPARE(engine.formatInfo(), QStringLiteral("Comparing 3 versions · 48 kHz · levels as recorded · dac32"));
    QCOMPARE(engine.fmtPath(), QStringLiteral("Comparison"));
    const QByteArray capture = rig.captured(QStringLiteral("dac32"));
    QList<qint64> left;
    // The left samples of the 32-bit capture; the −1 appended after them stops the scans below
    // before the end.
    for (qsizetype at = 0; at + 8 <= capture.size(); at += 8)
        left << qFromLittleEndian<int32_t>(capture.constData() + at);
    left << -1;
    const auto of = [](int value) { return qint64(value) * 65536; }; // v / 32768 as a 32-bit sample
    QVERIFY(left.size() > 48000 * 3 / 2);
    // A 10 ms fade-in, then A until the first switch, at most 10 ms to B, B, to C, C to the end.
    for (int k = 1; k < 480; ++k)
        QVERIFY(left[k] >= left[k - 1]);
    // Frame 480 is the first at A's full level.
    QCOMPARE(left[480], of(1000));
    qsizetype at = 480;
    // For each switch, the loop skips the plateau of the old value, then counts the crossfade
    // frames. These must climb between the two values, and there must be more than 400 and at most
    // 480 of them.
    for (const int to : {2000, 3000}) {
        const qint64 from = of(to - 1000);
        while (at + 1 < left.size() && left[at] == from)
            ++at;
        const qsizetype begun = at;
        while (at + 1 < left.size() && left[at] != of(to)) {
            QVERIFY(left[at] > from && left[at] < of(to) && left[at + 1] >= left[at]);
            ++at;
        }
        QVERIFY2(at - begun <= 480 && at - begun > 400, qPrintable(QString::number(at - begun)));
    }
    // Every version is 1.5 s long: the comparison ends with them, nothing lost or doubled.
    while (at + 1 < left.size() && left[at] == of(3000))
        ++at;
    // The last plateau ends at exactly 72000 frames, the versions' length.
    QCOMPARE(at, 48000 * 3 / 2);
    // Everything after it, up to the sentinel, is silence.
    for (qsizetype k = at; k + 1 < left.size(); ++k)
        QCOMPARE(left[k], 0);
}

void TestComparePlay::seekRestartsWithAFadeIn()
{
    AudioEngine engine;
    engine.setDevice(QStringLiteral("dac32"));
    QSignalSpy finished(&engine, &AudioEngine::compareFinished);
    // Version 1, the 2000 file, is selected.
    engine.playCompareSpec(prepared(2), 0, 0, 1);
    QTRY_VERIFY_WITH_TIMEOUT(engine.position() > 200, 5000);
    // Seeks to 1000 ms, leaving 500 ms of the 1500.
    engine.seek(1000);
    QVERIFY(finished.wait(10000));
    const QList<int16_t> left = leftSamples(rig.captured(QStringLiteral("dac32")));
    QVERIFY(left.size() > 24000);
    // B from the start, then a second fade-in at the restart, then the last 500 ms of B.
    QCOMPARE(left[480], int16_t(2000));
    qsizetype restart = 480;
    // Walks the first plateau of B to where the seek broke it.
    while (left[restart] == 2000)
        ++restart;
    qsizetype fadeStart = restart;
    // The restart's fade-in begins at a zero sample.
    while (fadeStart + 1 < left.size() && left[fadeStart] != 0)
        ++fadeStart;
    QVERIFY(fadeStart + 480 < left.size());
    qsizetype end = fadeStart + 480;
    while (end + 1 < left.size() && left[end] == 2000)
        ++end;
    // 500 ms is 24000 frames; less the 480-frame fade-in, that leaves 23520 at full level.
    QCOMPARE(end - (fadeStart + 480), 24000 - 480);
}

void TestComparePlay::failures_data()
{
    QTest::addColumn<int>("versions");
    QTest::addColumn<int>("rate");
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("missing");
    QTest::addColumn<QString>("text");
    QTest::addRow("no version") << 0 << 48000 << "dac32" << "" << "Nothing to compare.";
    // No version and a rate below 8 kHz give the same text.
    QTest::addRow("rate below 8 kHz") << 2 << 4000 << "dac32" << "" << "Nothing to compare.";
    QTest::addRow("version B unreadable") << 2 << 48000 << "dac32" << "gone.wav"
                                          << "Version B could not be read: %1";
}

void TestComparePlay::failures()
{
    QFETCH(int, versions);
    QFETCH(int, rate);
    QFETCH(QString, device);
    QFETCH(QString, missing);
    QFETCH(QString, text);
    AudioEngine engine;
    engine.setDevice(device);
    QVariantMap map = prepared(versions, rate);
    // Points version B at a file that was never written.
    if (!missing.isEmpty()) {
        QVariantList list = map.value(QStringLiteral("versions")).toList();
        QVariantMap b = list[1].toMap();
        b.insert(QStringLiteral("job"), QVariantMap{{QStringLiteral("path"), dir.filePath(missing)}});
        list[1] = b;
        map.insert(QStringLiteral("versions"), list);
    }
    QSignalSpy lost(&engine, &AudioEngine::outputLost);
    engine.playCompareSpec(map, 0, 0, 0);
    // Failures are reported through outputLost.
    QVERIFY(lost.wait(10000));
    // Only the part before %1 is compared, because the rest is the read error.
    if (text.contains(QLatin1String("%1")))
        QVERIFY2(engine.formatInfo().startsWith(text.left(text.indexOf(QLatin1String("%1")))),
                 qPrintable(engine.formatInfo()));
    else
        QCOMPARE(engine.formatInfo(), text);
    QVERIFY(!engine.comparing());
}

void TestComparePlay::selectionAndBusy()
{
    AudioEngine engine;
    // The selection is stored even with no comparison running, and a negative index becomes 0.
    engine.compareSelect(7);
    QCOMPARE(engine.compareSelected(), 7);
    engine.compareSelect(-2);
    QCOMPARE(engine.compareSelected(), 0);
    QVERIFY(!engine.compareBusy());
    engine.setDevice(QStringLiteral("dac32"));
    engine.playCompareSpec(prepared(3), 0, 0, 7); // index 7 plays the third version
    // Busy right after the call, before comparing turns true.
    QVERIFY(engine.compareBusy());
    QTRY_VERIFY_WITH_TIMEOUT(engine.comparing(), 5000);
    QCOMPARE(engine.compareSelected(), 7);
    QTRY_VERIFY_WITH_TIMEOUT(engine.position() > 100, 5000);
    engine.stop();
    QTRY_VERIFY(!engine.comparing());
    const QList<int16_t> left = leftSamples(rig.captured(QStringLiteral("dac32")));
    QVERIFY(left.size() > 960);
    // Frame 900 is past the 480-frame fade-in and holds the third file's 3000.
    QCOMPARE(left[900], int16_t(3000));
}

void TestComparePlay::ratesOfTheOutput()
{
    AudioEngine engine;
    engine.setDevice(QStringLiteral("dac32"));
    // Polled, because the list may not be ready right after setDevice.
    QTRY_COMPARE_WITH_TIMEOUT(engine.compareRates(), (QVariantList{44100, 48000, 96000, 192000}), 5000);
    engine.setDevice(QStringLiteral("dacboth")); // 32-bit rates first, then 16-bit ones not yet listed
    QTRY_COMPARE_WITH_TIMEOUT(engine.compareRates(), (QVariantList{44100, 96000}), 5000);
    engine.setDevice(QStringLiteral("default")); // shared: nothing is sure
    QTRY_COMPARE_WITH_TIMEOUT(engine.compareRates(), QVariantList{}, 5000);
}

void TestComparePlay::versionsAndLevelsOfTheMap_data()
{
    QTest::addColumn<int>("versions");
    QTest::addColumn<int>("level");
    QTest::addColumn<QVariantList>("gains");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("heard"); // A's 1000 after the gain
    const QString asRecorded = QStringLiteral("levels as recorded");
    // A fourth version is dropped, so the info shows 3.
    QTest::addRow("four versions play three") << 4 << 0 << QVariantList{} << QString(QStringLiteral("3|") + asRecorded) << 1000;
    // 20 log10 2 ≈ 6.02 dB doubles 1000 to 2000 and reads as levels matched.
    QTest::addRow("+6.02 dB") << 2 << 1 << QVariantList{20 * std::log10(2.0)} << "2|levels matched" << 2000;
    // 0.04 dB counts as no gain, so the levels still read as recorded.
    QTest::addRow("+0.04 dB is unity") << 2 << 1 << QVariantList{0.04, 0.04} << QString(QStringLiteral("2|") + asRecorded) << 1000;
    // Level 7 has no list in the map, so it plays as recorded.
    QTest::addRow("no list for the level") << 2 << 7 << QVariantList{} << QString(QStringLiteral("2|") + asRecorded) << 1000;
    // +30 dB is held at +24 dB: 1000 × 10^1.2 ≈ 15849.
    QTest::addRow("+30 dB stops at +24 dB") << 2 << 1 << QVariantList{30.0} << "2|levels matched"
                                            << int(std::lround(1000 * std::pow(10.0, 1.2)));
}

void TestComparePlay::versionsAndLevelsOfTheMap()
{
    QFETCH(int, versions);
    QFETCH(int, level);
    QFETCH(QVariantList, gains);
    QFETCH(QString, text);
    QFETCH(int, heard);
    QVariantMap map = prepared(versions);
    QVariantMap levels = map.value(QStringLiteral("gains")).toMap();
    levels.insert(QStringLiteral("1"), gains);
    map.insert(QStringLiteral("gains"), levels);
    AudioEngine engine;
    engine.setDevice(QStringLiteral("dac32"));
    engine.playCompareSpec(map, level, 0, 0);
    QTRY_VERIFY_WITH_TIMEOUT(engine.position() > 100, 5000);
    // The row text splits at '|' into the version count and the levels phrase.
    QCOMPARE(engine.formatInfo(), QStringLiteral("Comparing %1 versions · 48 kHz · %2 · dac32")
                                      .arg(text.section(QLatin1Char('|'), 0, 0), text.section(QLatin1Char('|'), 1)));
    engine.stop();
    QTRY_VERIFY(!engine.comparing());
    const QByteArray capture = rig.captured(QStringLiteral("dac32"));
    QVERIFY(capture.size() > 960 * 8);
    // Frame 900's left sample, at 8 bytes per frame, converted back to 16-bit units.
    const double got = qFromLittleEndian<int32_t>(capture.constData() + 900 * 8) / 65536.0;
    QVERIFY2(std::abs(got - heard) < 1, qPrintable(QString::number(got)));
}

void TestComparePlay::stoppedOnlyWhenNotReplacedByAComparison()
{
    AudioEngine engine;
    engine.setDevice(QStringLiteral("dac32"));
    QSignalSpy stopped(&engine, &AudioEngine::compareStopped);
    engine.playCompareSpec(prepared(2), 0, 0, 0);
    QTRY_VERIFY_WITH_TIMEOUT(engine.comparing(), 5000);
    // A second comparison that replaces the first must not emit compareStopped.
    engine.playCompareSpec(prepared(2), 0, 200, 1);
    QTRY_VERIFY_WITH_TIMEOUT(engine.position() > 400, 5000);
    QVERIFY(stopped.isEmpty());
    // Plain playback ends the comparison and gives exactly one compareStopped.
    engine.play(files.first());
    QVERIFY(stopped.wait(5000));
    QCOMPARE(stopped.size(), 1);
    engine.stop();
}

QTEST_MAIN(TestComparePlay)
#include "tst_compareplay.moc"
