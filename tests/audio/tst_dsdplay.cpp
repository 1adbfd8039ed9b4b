/*
 * Plays DSD from generated DSF and DFF files and SACD images through AudioEngine and checks the
 * bytes each rig device received: DoP words, native DSD words in either byte order, or PCM equal
 * to FFmpeg's decode. It also covers refused files, gapless successors, per-device DSD modes and
 * seen DoP rates, the question asked when DoP first goes to a device, and missing SACD areas or
 * tracks. The helpers rebuild from the same generated bit streams what a device should hear, so
 * tests compare prefixes byte for byte. Each test starts with cleared settings and its own engine.
 */
#include "audio/audioengine.h"
#include "core/settings.h"
#include "tests/audio/alsatestrig.h"
#include "tests/audio/audiofiles.h"
#include "tests/audio/logcapture.h"
#include "tests/sources/dsd/dsdwriter.h"
#include "tests/sources/transcoder/transcoderdiscs.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// DoP words as the device hears them (S32_LE): zero, the later byte, the earlier byte, the marker;
// markers alternate 0x05, 0xFA from the first frame on.
QByteArray dopWords(const QByteArray &interleaved, int channels)
{
    QByteArray out;
    // Each DoP frame takes two bytes per channel: stereo L0 R0 L1 R1 become words 00 L1 L0 05 and
    // 00 R1 R0 05, the next four bytes get 0xFA; trailing bytes short of a whole frame are
    // dropped.
    const int frames = int(interleaved.size() / (2 * channels));
    for (int f = 0; f < frames; ++f) {
        // The marker depends on the frame number only, so both channels of a frame carry the same
        // one.
        const char marker = f % 2 ? char(0xFA) : char(0x05);
        for (int c = 0; c < channels; ++c) {
            out.append('\0');
            out.append(interleaved[2 * channels * f + channels + c]);
            out.append(interleaved[2 * channels * f + c]);
            out.append(marker);
        }
    }
    return out;
}

// Native words: four bytes of one channel in the order heard; reversed for a little-endian device.
QByteArray nativeWords(const QByteArray &interleaved, int channels, bool reversed)
{
    QByteArray out;
    // Each native word holds four consecutive bytes of one channel: stereo L0 R0 L1 R1 L2 R2 L3 R3
    // gives the left word L0 L1 L2 L3, sent as L3 L2 L1 L0 when reversed; leftover bytes short of
    // four per channel are dropped.
    const int frames = int(interleaved.size() / (4 * channels));
    for (int f = 0; f < frames; ++f) {
        for (int c = 0; c < channels; ++c) {
            QByteArray word;
            for (int k = 0; k < 4; ++k)
                word.append(interleaved[4 * channels * f + k * channels + c]);
            if (reversed)
                std::reverse(word.begin(), word.end());
            out.append(word);
        }
    }
    return out;
}

QByteArray dsf(double seconds, quint32 rate, double frequency)
{
    // One bit per sample, so a channel holds seconds × rate / 8 bytes: 0.5 s at 2822400 Hz is
    // 176400 bytes.
    const qint64 bytes = qint64(seconds * rate / 8);
    testing::DsfSpec spec;
    spec.left = testing::sigmaDeltaSine(bytes, frequency, rate);
    // The right channel carries a different tone, so swapped or duplicated channels fail the
    // comparison.
    spec.right = testing::sigmaDeltaSine(bytes, frequency * 1.5, rate, 0.3);
    spec.rate = rate;
    return testing::makeDsf(spec);
}

QByteArray interleavedOf(double seconds, quint32 rate, double frequency)
{
    // Calls sigmaDeltaSine with the same arguments as dsf() and byte-interleaves the two channels,
    // the input the word builders expect.
    const qint64 bytes = qint64(seconds * rate / 8);
    return testing::interleave(testing::sigmaDeltaSine(bytes, frequency, rate),
                               testing::sigmaDeltaSine(bytes, frequency * 1.5, rate, 0.3));
}

} // namespace

// Tests DSD playback on the rig devices 'dsd' and 'dsdle' for DSD words, 'dac32' for 32-bit PCM,
// and 'default', whose capture is read as 'shared'.
class TestDsdPlay : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void dopWordsReachTheDevice();
    void nativeWordsInHeardOrder_data();
    void nativeWordsInHeardOrder();
    void defaultOutputOrPcmModeConverts_data();
    void defaultOutputOrPcmModeConverts();
    void pcmStopsAtTheSampleCount();
    void refusedFiles_data();
    void refusedFiles();
    void gaplessDsdSuccessor();
    void successorAtAnotherRateEnds();
    void modeKeysAndSeenRates();
    void questionAnsweredNo();
    void questionTimesOutOnlyWhilePlaying();
    void remoteStartWaitsForTheDesktop();
    void sacdAsDopWithSuccessor();
    void sacdAsPcm();
    void sacdAreaOrTrackMissing_data();
    void sacdAreaOrTrackMissing();

private:
    // Writes bytes under the temporary directory and returns the path, or an empty path if writing
    // failed.
    QString write(const QString &name, const QByteArray &bytes);
    bool playDsd(AudioEngine &engine, const QString &path, int timeoutMs = 10000);

    AlsaTestRig rig;
    QTemporaryDir dir;
};

void TestDsdPlay::initTestCase()
{
    QVERIFY(rig.install());
    QVERIFY(dir.isValid());
    testlog::install();
}

void TestDsdPlay::init()
{
    quenlet::Settings().clear();
}

QString TestDsdPlay::write(const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    return testing::writeFile(path, bytes) ? path : QString();
}

bool TestDsdPlay::playDsd(AudioEngine &engine, const QString &path, int timeoutMs)
{
    // The spy is made before playDsdFile is called, so a finish reported at once is still counted.
    QSignalSpy finished(&engine, &AudioEngine::trackFinished);
    engine.playDsdFile(path);
    return finished.wait(timeoutMs);
}

void TestDsdPlay::dopWordsReachTheDevice()
{
    const QString path = write(QStringLiteral("dop.dsf"), dsf(0.5, 2822400, 1000));
    const QByteArray expected = dopWords(interleavedOf(0.5, 2822400, 1000), 2);
    // Golden start: the first frame carries 0x05, the second 0xFA.
    QCOMPARE(quint8(expected[3]), quint8(0x05));
    QCOMPARE(quint8(expected[11]), quint8(0xFA));
    AudioEngine engine;
    engine.setDevice(QStringLiteral("dsd"));
    // DoP is forced here; with mode auto the same device plays native DSD, as
    // nativeWordsInHeardOrder shows.
    engine.setDsdMode(QStringLiteral("dsd"), QStringLiteral("dop"));
    QVERIFY(playDsd(engine, path));
    QCOMPARE(engine.formatInfo(), QStringLiteral("DSD64 · DoP · dsd"));
    QCOMPARE(engine.fmtRate(), QStringLiteral("2.8 MHz"));
    QCOMPARE(engine.fmtEnc(), QStringLiteral("1-bit DSD"));
    QCOMPARE(engine.fmtPath(), QStringLiteral("DoP"));
    QCOMPARE(engine.fmtCodec(), QStringLiteral("DSD64"));
    // Status level 0 for this bit-perfect path, against 2 for the DSD→PCM paths below.
    QCOMPARE(engine.statusLevel(), 0);
    // Duration is in ms: 0.5 s of data.
    QCOMPARE(engine.duration(), 500);
    const QByteArray got = rig.captured(QStringLiteral("dsd"));
    QVERIFY(got.size() >= expected.size());
    QVERIFY(got.left(expected.size()) == expected);
    // The DoP rate is the DSD rate over 16 bits a channel frame, 2822400 / 16 = 176400, now stored
    // as seen for this device.
    QCOMPARE(quenlet::Settings().value(QStringLiteral("audio/dopseen_dsd")).toString(), QStringLiteral("176400"));
}

void TestDsdPlay::nativeWordsInHeardOrder_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<bool>("reversed");
    // 'dsd' takes DSD_U32_BE words as heard; 'dsdle' takes DSD_U32_LE, so each word's bytes arrive
    // reversed.
    QTest::addRow("DSD_U32_BE") << "dsd" << false;
    QTest::addRow("DSD_U32_LE") << "dsdle" << true;
}

void TestDsdPlay::nativeWordsInHeardOrder()
{
    QFETCH(QString, device);
    QFETCH(bool, reversed);
    const QString path = write(QStringLiteral("native.dsf"), dsf(0.5, 2822400, 700));
    const QByteArray expected = nativeWords(interleavedOf(0.5, 2822400, 700), 2, reversed);
    AudioEngine engine;
    engine.setDevice(device);
    QVERIFY(playDsd(engine, path));
    QCOMPARE(engine.formatInfo(), QStringLiteral("DSD64 · Native DSD · %1").arg(device));
    QCOMPARE(engine.fmtPath(), QStringLiteral("Native DSD"));
    // Native output does not count as a first use of DoP.
    QVERIFY(!engine.dopFirstTime());
    const QByteArray got = rig.captured(device);
    QVERIFY(got.size() >= expected.size());
    QVERIFY(got.left(expected.size()) == expected);
    // After the sound the device gets only 0x69 bytes, not zeros.
    QVERIFY(audiofiles::onlyBytes(got.mid(expected.size()), 0x69));
}

void TestDsdPlay::defaultOutputOrPcmModeConverts_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("mode");
    // Both rows must end in conversion: the shared default output even with mode dop, and the DSD
    // device when set to pcm.
    QTest::addRow("the default output") << "default" << "dop";
    QTest::addRow("mode pcm") << "dsd" << "pcm";
}

void TestDsdPlay::defaultOutputOrPcmModeConverts()
{
    QFETCH(QString, device);
    QFETCH(QString, mode);
    const QString path = write(QStringLiteral("pcm.dsf"), dsf(0.3, 2822400, 440));
    AudioEngine engine;
    engine.setDevice(device);
    engine.setDsdMode(device, mode);
    QVERIFY(playDsd(engine, path));
    QCOMPARE(engine.fmtPath(), QStringLiteral("DSD→PCM"));
    QCOMPARE(engine.fmtCodec(), QStringLiteral("DSD64"));
    QCOMPARE(engine.statusLevel(), 2);
    QVERIFY2(engine.formatInfo().startsWith(QStringLiteral("DSD64 · ")), qPrintable(engine.formatInfo()));
    QVERIFY(engine.formatInfo().contains(QStringLiteral("DSD→PCM (not bit-perfect)")));
    // Only the default output is compared with FFmpeg; the rig files its capture under 'shared'.
    if (device == QLatin1String("default")) {
        // What reached the shared output is FFmpeg's own DSD-to-PCM decode of the file.
        const QByteArray expected = audiofiles::decode(path, QStringLiteral("s32le"));
        const QByteArray got = rig.captured(QStringLiteral("shared"));
        QVERIFY(expected.size() > 0);
        QVERIFY(got.left(expected.size()) == expected);
    }
}

void TestDsdPlay::pcmStopsAtTheSampleCount()
{
    // Half a second of data of which the sample count covers 0.3 s; the rest is loud junk.
    const qint64 bytes = qint64(0.5 * 2822400 / 8);
    const qint64 counted = qint64(0.3 * 2822400 / 8);
    testing::DsfSpec spec;
    spec.left = testing::sigmaDeltaSine(bytes, 440, 2822400);
    spec.right = testing::sigmaDeltaSine(bytes, 660, 2822400, 0.3);
    // The sample count is in bits per channel: 105840 bytes × 8 = 846720, i.e. 0.3 s, although
    // 176400 bytes of data follow.
    spec.sampleCount = counted * 8;
    const QString path = write(QStringLiteral("padded.dsf"), testing::makeDsf(spec));
    AudioEngine engine;
    engine.setDevice(QStringLiteral("default"));
    QVERIFY(playDsd(engine, path));
    // Duration follows the sample count, not the data size.
    QCOMPARE(engine.duration(), 300);
    // FFmpeg decodes one PCM frame per byte of each channel: the shared output got the counted
    // frames, within the half millisecond a range ends on, and not the padding (what follows the
    // last sound is the output's own silence).
    const QByteArray got = rig.captured(QStringLiteral("shared"));
    const auto *samples = reinterpret_cast<const qint32 *>(got.constData());
    qint64 frames = got.size() / (2 * 4);
    // Drops trailing frames in which both 32-bit samples are zero, so frames ends at the last
    // frame that carries sound.
    while (frames > 0 && samples[2 * (frames - 1)] == 0 && samples[2 * (frames - 1) + 1] == 0)
        --frames;
    // Half a millisecond of byte-frames: 352800 / 2000 = 176 in integer division, so the count may
    // miss 105840 by up to 177.
    const qint64 halfMs = 2822400 / 8 / 2000;
    QVERIFY2(qAbs(frames - counted) <= halfMs + 1, qPrintable(QString::number(frames)));
}

void TestDsdPlay::refusedFiles_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    testing::DffSpec mono;
    // 4096 bytes of one channel, which must be refused as not stereo.
    mono.interleaved = testing::sigmaDeltaSine(4096, 500);
    mono.channels = 1;
    testing::DffSpec dst;
    dst.interleaved = interleavedOf(0.05, 2822400, 500);
    // Only the compression field says DST; the data bytes are the plain interleaved stream.
    dst.compression = "DST ";
    QTest::addRow("not stereo") << testing::makeDff(mono) << "Can't play this DSD file: not stereo.";
    QTest::addRow("DST-compressed") << testing::makeDff(dst)
                                    << "Can't play this DSD file: DST-compressed DFF (only uncompressed plays natively).";
}

void TestDsdPlay::refusedFiles()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    const QString path = write(QStringLiteral("refused.dff"), bytes);
    // Mode pcm must not change the refusal: both modes fail with the same text.
    for (const QString &mode : {QStringLiteral("auto"), QStringLiteral("pcm")}) {
        AudioEngine engine;
        engine.setDevice(QStringLiteral("dsd"));
        engine.setDsdMode(QStringLiteral("dsd"), mode);
        QSignalSpy failed(&engine, &AudioEngine::trackFailed);
        engine.playDsdFile(path);
        QVERIFY(failed.wait(3000));
        QCOMPARE(engine.formatInfo(), text);
    }
}

void TestDsdPlay::gaplessDsdSuccessor()
{
    const QString first = write(QStringLiteral("one.dsf"), dsf(0.4, 2822400, 300));
    const QString second = write(QStringLiteral("two.dsf"), dsf(0.3, 2822400, 900));
    // The file's blocks pad the first file's last block; what plays is whole frames of each file.
    const QByteArray expected = dopWords(interleavedOf(0.4, 2822400, 300) + interleavedOf(0.3, 2822400, 900), 2);
    AudioEngine engine;
    engine.setDevice(QStringLiteral("dsd"));
    engine.setDsdMode(QStringLiteral("dsd"), QStringLiteral("dop"));
    // Both spies exist before playing, so the single advance and the final finish are counted.
    QSignalSpy advanced(&engine, &AudioEngine::segmentAdvanced);
    QSignalSpy finished(&engine, &AudioEngine::trackFinished);
    engine.playDsdFile(first);
    engine.queueNextDsdFile(second);
    QVERIFY(finished.wait(10000));
    QCOMPARE(advanced.size(), 1);
    // After the join the duration is the second file's 0.3 s.
    QCOMPARE(engine.duration(), 300);
    const QByteArray got = rig.captured(QStringLiteral("dsd"));
    // The prefix must hold both files' frames with nothing between them, so padding of the first
    // file's last block must not be heard.
    QVERIFY(got.left(expected.size()) == expected);
}

void TestDsdPlay::successorAtAnotherRateEnds()
{
    const QString first = write(QStringLiteral("dsd64.dsf"), dsf(0.2, 2822400, 300));
    // The successor runs at twice the rate; it is not joined, so no advance happens and playback
    // finishes after the first file.
    const QString second = write(QStringLiteral("dsd128.dsf"), dsf(0.2, 5644800, 300));
    AudioEngine engine;
    engine.setDevice(QStringLiteral("dsd"));
    engine.setDsdMode(QStringLiteral("dsd"), QStringLiteral("dop"));
    QSignalSpy advanced(&engine, &AudioEngine::segmentAdvanced);
    QSignalSpy finished(&engine, &AudioEngine::trackFinished);
    engine.playDsdFile(first);
    engine.queueNextDsdFile(second);
    QVERIFY(finished.wait(10000));
    QVERIFY(advanced.isEmpty());
}

void TestDsdPlay::modeKeysAndSeenRates()
{
    AudioEngine engine;
    QSignalSpy changed(&engine, &AudioEngine::dsdModeChanged);
    // A device id with spaces and parentheses; its settings keys replace each of those characters
    // with '_'.
    const QString id = QStringLiteral("Speakers (USB DAC)");
    quenlet::Settings settings;
    QCOMPARE(engine.dsdMode(id), QStringLiteral("auto"));
    engine.setDsdMode(id, QStringLiteral("dop"));
    QCOMPARE(settings.value(QStringLiteral("audio/dsdmode_Speakers__USB_DAC_")).toString(), QStringLiteral("dop"));
    QCOMPARE(engine.dsdMode(id), QStringLiteral("dop"));
    // Modes are kept per device: another id stays at auto.
    QCOMPARE(engine.dsdMode(QStringLiteral("default")), QStringLiteral("auto"));

    settings.setValue(QStringLiteral("audio/dopseen_Speakers__USB_DAC_"), QStringLiteral("176400 352800"));
    // noteDopRate returns true only for a rate not yet in the space-separated list, and appends
    // it; an empty id or a zero rate is ignored.
    QVERIFY(!engine.noteDopRate(id, 176400));
    QVERIFY(engine.noteDopRate(id, 705600));
    QCOMPARE(settings.value(QStringLiteral("audio/dopseen_Speakers__USB_DAC_")).toString(),
             QStringLiteral("176400 352800 705600"));
    QVERIFY(!engine.noteDopRate(QString(), 176400));
    QVERIFY(!engine.noteDopRate(id, 0));

    // Setting dop again keeps the seen rates; switching to pcm deletes them, and dsdModeChanged
    // fires for each of the three calls, the repeated dop included.
    engine.setDsdMode(id, QStringLiteral("dop"));
    QVERIFY(settings.contains(QStringLiteral("audio/dopseen_Speakers__USB_DAC_")));
    engine.setDsdMode(id, QStringLiteral("pcm"));
    QVERIFY(!settings.contains(QStringLiteral("audio/dopseen_Speakers__USB_DAC_")));
    QCOMPARE(changed.size(), 3);

    // Answers with no question standing, or out of range, change nothing.
    QSignalSpy question(&engine, &AudioEngine::dopQuestionChanged);
    engine.answerDop(1);
    engine.answerDop(2);
    engine.answerDop(-1);
    QVERIFY(question.isEmpty());
    QCOMPARE(changed.size(), 3);
}

// DSD at 3.072 MHz goes as DoP at 192 kHz, which the 32-bit test DAC takes though it knows no DSD.
void TestDsdPlay::questionAnsweredNo()
{
    // 3 s at 3072000 Hz; with 16 bits a channel frame, DoP runs at 3072000 / 16 = 192000 frames a
    // second.
    const QString path = write(QStringLiteral("ask.dsf"), dsf(3.0, 3072000, 500));
    AudioEngine engine;
    engine.setDevice(QStringLiteral("dac32"));
    QSignalSpy question(&engine, &AudioEngine::dopQuestionChanged);
    QSignalSpy wantsPcm(&engine, &AudioEngine::dopWantsPcm);
    QSignalSpy mode(&engine, &AudioEngine::dsdModeChanged);
    engine.playDsdFile(path);
    // With mode auto the engine starts DoP and asks; dopQuestion names the device by its
    // description 'Test DAC 32', not its id.
    QVERIFY(question.wait(3000));
    QCOMPARE(engine.dopQuestion(), QStringLiteral("Test DAC 32"));
    QTRY_COMPARE(engine.fmtPath(), QStringLiteral("DoP"));
    QVERIFY(engine.dopFirstTime());
    // Answering 0 clears the question, stores pcm for the device, emits dopWantsPcm with the
    // device id, and records no seen rate.
    engine.answerDop(0);
    QCOMPARE(engine.dopQuestion(), QString());
    QCOMPARE(question.size(), 2);
    QCOMPARE(mode.size(), 1);
    QCOMPARE(engine.dsdMode(QStringLiteral("dac32")), QStringLiteral("pcm"));
    QCOMPARE(wantsPcm.size(), 1);
    QCOMPARE(wantsPcm.at(0).at(0).toString(), QStringLiteral("dac32"));
    QVERIFY(!quenlet::Settings().contains(QStringLiteral("audio/dopseen_dac32")));
    // Stops the long file instead of waiting it out.
    engine.stop();
}

void TestDsdPlay::questionTimesOutOnlyWhilePlaying()
{
    const QString path = write(QStringLiteral("ask-long.dsf"), dsf(4.0, 3072000, 500));
    AudioEngine engine;
    // A 400 ms time-out keeps the test short.
    engine.setDopQuestionMs(400);
    engine.setDevice(QStringLiteral("dac32"));
    QSignalSpy question(&engine, &AudioEngine::dopQuestionChanged);
    QSignalSpy wantsPcm(&engine, &AudioEngine::dopWantsPcm);
    engine.playDsdFile(path);
    QVERIFY(question.wait(3000));
    engine.pause();
    QVERIFY(!question.wait(1200)); // paused: the time-out starts over instead of firing
    QCOMPARE(engine.dopQuestion(), QStringLiteral("Test DAC 32"));
    engine.resume();
    // Once resumed the time-out runs out: the question clears and dopWantsPcm fires as for a no,
    // yet the mode setting stays auto.
    QVERIFY(question.wait(2000));
    QCOMPARE(engine.dopQuestion(), QString());
    QCOMPARE(wantsPcm.size(), 1);
    QCOMPARE(engine.dsdMode(QStringLiteral("dac32")), QStringLiteral("auto")); // nothing stored
    engine.stop();

    // Timed out while it played as DoP: later records there play as PCM without asking.
    question.clear();
    // The same engine plays the file again straight to PCM with no question, although no mode was
    // stored.
    engine.playDsdFile(path);
    QTRY_COMPARE(engine.fmtPath(), QStringLiteral("DSD→PCM"));
    QVERIFY(question.isEmpty());
    engine.stop();
}

void TestDsdPlay::remoteStartWaitsForTheDesktop()
{
    const QString path = write(QStringLiteral("remote.dsf"), dsf(2.0, 3072000, 500));
    AudioEngine engine;
    engine.setDevice(QStringLiteral("dac32"));
    QSignalSpy waits(&engine, &AudioEngine::dopWaitsForDesktop);
    QSignalSpy question(&engine, &AudioEngine::dopQuestionChanged);
    // startedFromRemote returns a reference to the flag, set here as if playback had been started
    // remotely.
    engine.startedFromRemote() = true;
    // Two plays with the flag set: each converts to PCM without asking, and dopWaitsForDesktop
    // fires once for both.
    for (int round = 0; round < 2; ++round) {
        engine.playDsdFile(path);
        QTRY_COMPARE(engine.fmtPath(), QStringLiteral("DSD→PCM"));
        engine.stop();
    }
    QTRY_COMPARE(waits.size(), 1);
    QCOMPARE(waits.at(0).at(0).toString(), QStringLiteral("Test DAC 32"));
    QVERIFY(question.isEmpty());
    // A click in the window clears the flag: the next record asks.
    engine.startedFromRemote() = false;
    engine.playDsdFile(path);
    QVERIFY(question.wait(3000));
    engine.stop();
}

void TestDsdPlay::sacdAsDopWithSuccessor()
{
    const QString iso = dir.filePath(QStringLiteral("disc.iso"));
    std::vector<std::vector<unsigned char>> frames;
    // Stereo area of two tracks, 30 and 20 frames; frames returns each frame's DSD bytes, so the
    // expected words cover the first 50 frames joined.
    QCOMPARE(ttest::makeSacd(iso, {30, 20}, &frames), QString());
    const QByteArray expected = dopWords(ttest::joinedFrames(frames, 0, 50), 2);
    AudioEngine engine;
    engine.setDevice(QStringLiteral("dsd"));
    engine.setDsdMode(QStringLiteral("dsd"), QStringLiteral("dop"));
    QSignalSpy advanced(&engine, &AudioEngine::segmentAdvanced);
    QSignalSpy finished(&engine, &AudioEngine::trackFinished);
    // Area 0, track 0 plays; track 1 is queued behind it.
    engine.playSacd(iso, 0, 0);
    engine.queueNextSacd(iso, 0, 1);
    QVERIFY(finished.wait(10000));
    QCOMPARE(advanced.size(), 1);
    QCOMPARE(engine.formatInfo(), QStringLiteral("DSD64 · DoP · dsd"));
    // Duration is the second track's: 20 frames at 75 a second, 20 * 1000 / 75 = 266 ms in integer
    // division.
    QCOMPARE(engine.duration(), 20 * 1000 / 75);
    const QByteArray got = rig.captured(QStringLiteral("dsd"));
    QVERIFY(got.size() >= expected.size());
    QVERIFY(got.left(expected.size()) == expected);
}

void TestDsdPlay::sacdAsPcm()
{
    const QString iso = dir.filePath(QStringLiteral("pcm.iso"));
    std::vector<std::vector<unsigned char>> frames;
    QCOMPARE(ttest::makeSacd(iso, {30}, &frames), QString());
    AudioEngine engine;
    engine.setDevice(QStringLiteral("default"));
    QSignalSpy finished(&engine, &AudioEngine::trackFinished);
    engine.playSacd(iso, 0, 0);
    QVERIFY(finished.wait(10000));
    // On the default output DSD64 becomes PCM at one frame per byte of each channel, 2822400 / 8 =
    // 352800 Hz, 32-bit.
    QCOMPARE(engine.formatInfo(), QStringLiteral("DSD64 · 352.8 kHz · 32-bit · DSD→PCM · default"));
    QCOMPARE(engine.fmtRate(), QStringLiteral("352.8 kHz"));
    QCOMPARE(engine.fmtEnc(), QStringLiteral("32-bit PCM"));
    QCOMPARE(engine.fmtChan(), QStringLiteral("Stereo"));
    QCOMPARE(engine.fmtPath(), QStringLiteral("DSD→PCM"));
    QCOMPARE(engine.statusLevel(), 2);
    // Against FFmpeg's DSD-to-PCM decode of the same bytes in a DSDIFF file.
    testing::DffSpec spec;
    // The same 30 frames wrapped in a DFF, so FFmpeg decodes identical bytes.
    spec.interleaved = ttest::joinedFrames(frames, 0, 30);
    const QString dff = write(QStringLiteral("same.dff"), testing::makeDff(spec));
    const QByteArray expected = audiofiles::decode(dff, QStringLiteral("s32le"));
    QVERIFY(!expected.isEmpty());
    const QByteArray got = rig.captured(QStringLiteral("shared"));
    QVERIFY(got.left(expected.size()) == expected);
}

void TestDsdPlay::sacdAreaOrTrackMissing_data()
{
    QTest::addColumn<int>("area");
    QTest::addColumn<int>("track");
    QTest::addColumn<QString>("text");
    // The image has only a stereo area, so area 1 is missing; rows with -9 and -8 stand for a
    // noise file and a path that does not exist.
    QTest::addRow("no multichannel area") << 1 << 0 << "This SACD area/track is unavailable.";
    QTest::addRow("track past the end") << 0 << 5 << "This SACD area/track is unavailable.";
    QTest::addRow("negative track") << 0 << -1 << "This SACD area/track is unavailable.";
    QTest::addRow("not an image") << -9 << 0 << "Not a valid SACD ISO.";
    QTest::addRow("no file") << -8 << 0 << "Could not open the SACD ISO.";
}

void TestDsdPlay::sacdAreaOrTrackMissing()
{
    QFETCH(int, area);
    QFETCH(int, track);
    QFETCH(QString, text);
    QString iso = dir.filePath(QStringLiteral("stereo-only.iso"));
    // The stereo-only image of one 20-frame track is made by the first row and reused by the later
    // ones.
    if (!QFile::exists(iso))
        QCOMPARE(ttest::makeSacd(iso, {20}, nullptr), QString());
    if (area == -9)
        iso = write(QStringLiteral("noise.iso"), QByteArray(1 << 20, '\x11'));
    else if (area == -8)
        iso = dir.filePath(QStringLiteral("absent.iso"));
    AudioEngine engine;
    engine.setDevice(QStringLiteral("dsd"));
    QSignalSpy failed(&engine, &AudioEngine::trackFailed);
    // A negative row area is replaced by 2 when playing.
    engine.playSacd(iso, area < 0 ? 2 : area, track);
    QVERIFY(failed.wait(3000));
    QCOMPARE(engine.formatInfo(), text);
}

QTEST_MAIN(TestDsdPlay)
#include "tst_dsdplay.moc"
