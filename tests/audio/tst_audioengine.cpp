/*
 * Exercises the audio engine through its public calls and signals under Qt Test. An ALSA test rig
 * is installed once for the whole run, and the settings store is cleared before each test. Three
 * helpers count captured log lines by prefix, record the order in which the engine's state signals
 * fire, and build patterned PCM frames. Tests drive play, seek, stop, failure reports and writeOut
 * hand-offs, then check getters, signal order, captured device bytes and log lines. Many checks
 * wait on positionChanged, which fires on the engine's tick, so a test proving that nothing else
 * happened lets ticks pass first.
 */
#include "core/settings.h"
#include "audio/audioengine.h"
#include "tests/audio/alsatestrig.h"
#include "tests/audio/logcapture.h"

#include <QMutex>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using quenlet::AudioSink;

namespace {

// Counts captured log lines that begin with the given prefix. Lines left by earlier tests stay in
// the capture, so tests compare the count before and after an action rather than against a fixed
// number.
qsizetype logCount(const QString &start)
{
    qsizetype count = 0;
    // The match is a prefix match, so the text must agree from the first character, including the
    // "[audio] " tag.
    for (const QString &line : testlog::lines())
        count += line.startsWith(start) ? 1 : 0;
    return count;
}

// Records the names of the engine's state signals in the order they come.
struct SignalLog
{
    // The engine is the context object, so each connection is dropped when the engine is
    // destroyed. A signal emitted from another thread is queued to the engine's thread before it
    // is appended.
    explicit SignalLog(AudioEngine &engine)
    {
        // The outer lambda makes one recorder per name. The name is always a string literal here,
        // so keeping only the pointer is enough.
        const auto note = [this](const char *name) { return [this, name] { names.append(QLatin1String(name)); }; };
        QObject::connect(&engine, &AudioEngine::durationChanged, &engine, note("durationChanged"));
        QObject::connect(&engine, &AudioEngine::playingChanged, &engine, note("playingChanged"));
        QObject::connect(&engine, &AudioEngine::statusChanged, &engine, note("statusChanged"));
        QObject::connect(&engine, &AudioEngine::trackFinished, &engine, note("trackFinished"));
        QObject::connect(&engine, &AudioEngine::trackFailed, &engine, note("trackFailed"));
        QObject::connect(&engine, &AudioEngine::outputLost, &engine, note("outputLost"));
        QObject::connect(&engine, &AudioEngine::compareStopped, &engine, note("compareStopped"));
        QObject::connect(&engine, &AudioEngine::compareFinished, &engine, note("compareFinished"));
    }
    // Holds names in emission order. positionChanged and capsChanged are not connected, so idle
    // ticks leave the list empty.
    QStringList names;
};

// Fills count * frameBytes bytes with fill + (index mod 97), so a dropped or shifted frame changes
// the captured bytes. For example, fill 3 gives 3, 4, … 99 and then 3 again.
QByteArray frames(int count, int frameBytes, char fill)
{
    QByteArray bytes(count * frameBytes, fill);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(fill + i % 97);
    return bytes;
}

} // namespace

// QTest runs the private slots in declaration order. initTestCase runs once, init runs before
// every test, and each _data slot supplies the rows for the test of the same name.
class TestAudioEngine : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void startingValues();
    void idleTickOnlyMovesPosition();
    void requestOfEveryKindIsTaken_data();
    void requestOfEveryKindIsTaken();
    void twoPlaysBeforeTheThreadWakes();
    void pauseAndResumeWhileStopped();
    void seekClampsAndPacksTheGeneration_data();
    void seekClampsAndPacksTheGeneration();
    void playDropsAWaitingSeek();
    void failureOfTheCurrentItem_data();
    void failureOfTheCurrentItem();
    void failureOfAnOlderItemIsDropped();
    void stopAndPlayDropAnUnannouncedFailure();
    void openFilesWhileStopped();
    void writeOutHandsOverEveryFrame();
    void writeOutGivesUpForAnotherGeneration();
    void writeOutWithoutAnOutput();
    void writeOutCountsDrySpells();
    void writeOutFilesWhatTheOutputLearnt();
    void musicThreadRaisesItsPriorityOnce();
    void enginesComeAndGo();

private:
    // Lives for the whole run. captured(name) returns what was written to the named test device.
    AlsaTestRig rig;
};

void TestAudioEngine::initTestCase()
{
    // The rig and the log capture must be in place before any engine is created. Later tests read
    // both.
    QVERIFY(rig.install());
    testlog::install();
}

void TestAudioEngine::init()
{
    // Clears stored settings, such as the caps written by writeOutFilesWhatTheOutputLearnt, so no
    // test sees another's state.
    quenlet::Settings().clear();
}

// A fresh engine is expected to have statusLevel 1, device "default", pendingSeek -1 (no seek
// waiting) and generation 0.
void TestAudioEngine::startingValues()
{
    AudioEngine engine;
    QCOMPARE(engine.position(), 0);
    QCOMPARE(engine.duration(), 0);
    QVERIFY(!engine.playing());
    QVERIFY(!engine.paused());
    QVERIFY(!engine.bitPerfect());
    QCOMPARE(engine.statusLevel(), 1);
    QVERIFY(!engine.volumeKeysSet());
    // Reads these by name through the meta-object as well as through getters.
    for (const char *text : {"formatInfo", "fmtRate", "fmtEnc", "fmtChan", "fmtPath", "fmtCodec", "dopQuestion"})
        QCOMPARE(engine.property(text).toString(), QString());
    QVERIFY(!engine.dopFirstTime());
    QVERIFY(!engine.fmtLossy());
    QCOMPARE(engine.currentDevice(), QStringLiteral("default"));
    QCOMPARE(engine.property("currentDevice").toString(), QStringLiteral("default"));
    QVERIFY(!engine.nativeDsdPossible());
    QCOMPARE(engine.xruns(), 0);
    QCOMPARE(engine.tapFrames(), 0);
    QCOMPARE(engine.pendingSeek(), -1);
    QCOMPARE(engine.playGeneration(), 0);
    QVERIFY(engine.openFiles().isEmpty());
}

void TestAudioEngine::idleTickOnlyMovesPosition()
{
    AudioEngine engine;
    QSignalSpy position(&engine, &AudioEngine::positionChanged);
    QVERIFY(position.wait(1000)); // the first tick also shows the length (0) once
    SignalLog log(engine);
    // The first tick may also emit durationChanged, so the log is attached only after it and the
    // spy is cleared.
    position.clear();
    QVERIFY(position.wait(1000));
    QVERIFY(position.wait(1000));
    // Two further ticks arrive with no state signal recorded.
    QCOMPARE(position.size(), 2);
    QCOMPARE(log.names, QStringList());
}

// Each row names a request kind and the formatInfo text expected when that request fails. skip
// picks whether trackFailed or outputLost is the ending awaited; every row here uses trackFailed.
void TestAudioEngine::requestOfEveryKindIsTaken_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("skip");
    const QString missing = QStringLiteral("Could not open this file.");
    QTest::addRow("file") << "file" << missing << true;
    QTest::addRow("range of a file") << "range" << missing << true;
    QTest::addRow("DSD file") << "dsd" << "Unsupported DSD file (DST-compressed or not stereo?)." << true;
    QTest::addRow("SACD") << "sacd" << "Could not open the SACD ISO." << true;
    QTest::addRow("DVD-Audio") << "dvda" << "a DVD-Audio image that could not be opened" << true;
    QTest::addRow("Blu-ray") << "bluray" << "not a Blu-ray: no BDMV directory" << true;
}

void TestAudioEngine::requestOfEveryKindIsTaken()
{
    QFETCH(QString, kind);
    QFETCH(QString, text);
    QFETCH(bool, skip);
    AudioEngine engine;
    SignalLog log(engine);
    // The spy's signal is chosen per row, so one wait covers both endings.
    QSignalSpy ended(&engine, skip ? &AudioEngine::trackFailed : &AudioEngine::outputLost);
    const QString path = QStringLiteral("/music/a.flac");
    if (kind == QLatin1String("file"))
        engine.play(path);
    else if (kind == QLatin1String("range"))
        engine.play(path, 1000, 2000);
    else if (kind == QLatin1String("dsd"))
        engine.playDsdFile(path);
    else if (kind == QLatin1String("sacd"))
        engine.playSacd(path, 1, 2);
    else if (kind == QLatin1String("dvda"))
        engine.playDvdAudio(path, 3);
    else
        engine.playBluray(path, 1, 4);
    // Each play call raises playGeneration by one, from 0 to 1.
    QCOMPARE(engine.playGeneration(), 1);
    // Taken by the music thread; a missing file or image is skipped, a kind whose path this build
    // lacks stops; the tick announces it: status first, then the ending.
    QVERIFY(ended.wait(2000));
    // Only the last three names are checked, since earlier ticks may add signals before the
    // failure.
    QVERIFY(log.names.size() >= 3);
    QCOMPARE(log.names.mid(log.names.size() - 3),
             QStringList({QStringLiteral("statusChanged"), QStringLiteral("playingChanged"),
                          skip ? QStringLiteral("trackFailed") : QStringLiteral("outputLost")}));
    QCOMPARE(engine.formatInfo(), text);
    QVERIFY(!engine.playing());
    QCOMPARE(engine.statusLevel(), 2);
    QVERIFY(!engine.bitPerfect());
    QVERIFY(engine.fmtRate().isEmpty());
    // The expected log line is built as "[audio] cannot play (skip|stop): " followed by the row's
    // text.
    QCOMPARE(logCount(QStringLiteral("[audio] cannot play (%1): %2").arg(skip ? QStringLiteral("skip") : QStringLiteral("stop"), text)) > 0, true);
}

void TestAudioEngine::twoPlaysBeforeTheThreadWakes()
{
    AudioEngine engine;
    QSignalSpy failed(&engine, &AudioEngine::trackFailed);
    const int before = engine.playGeneration();
    engine.play(QStringLiteral("/music/first.flac"));
    engine.play(QStringLiteral("/music/second.flac"));
    // Both calls bump the generation before the music thread runs, here to 2.
    QCOMPARE(engine.playGeneration(), before + 2);
    QVERIFY(failed.wait(2000));
    // Whatever the first request met, only one item ends for the window.
    QVERIFY(!failed.wait(600));
    QCOMPARE(failed.size(), 1);
}

// Pause and resume with nothing playing change no state and no generation. Even after a tick, no
// playingChanged appears.
void TestAudioEngine::pauseAndResumeWhileStopped()
{
    AudioEngine engine;
    QSignalSpy playing(&engine, &AudioEngine::playingChanged);
    engine.pause();
    QVERIFY(!engine.paused());
    QVERIFY(!engine.playing());
    engine.resume();
    QVERIFY(!engine.playing());
    QCOMPARE(engine.playGeneration(), 0);
    QSignalSpy position(&engine, &AudioEngine::positionChanged);
    QVERIFY(position.wait(1000));
    QCOMPARE(playing.size(), 0);
}

// Negative positions clamp to 0 and anything above 2147483647 clamps to it, because the position
// shares a 64-bit word with the generation in the upper 32 bits.
void TestAudioEngine::seekClampsAndPacksTheGeneration_data()
{
    QTest::addColumn<qlonglong>("asked");
    QTest::addColumn<qlonglong>("stored");
    QTest::addRow("before the start") << qlonglong(-5) << qlonglong(0);
    QTest::addRow("inside") << qlonglong(123456) << qlonglong(123456);
    QTest::addRow("largest") << qlonglong(2147483647) << qlonglong(2147483647);
    QTest::addRow("beyond 31 bits") << qlonglong(3000000000) << qlonglong(2147483647);
}

void TestAudioEngine::seekClampsAndPacksTheGeneration()
{
    QFETCH(qlonglong, asked);
    QFETCH(qlonglong, stored);
    AudioEngine engine;
    // Moves the generation to 1 so that the packed value has a non-zero upper half.
    engine.stop(); // generation 1
    QSignalSpy position(&engine, &AudioEngine::positionChanged);
    engine.seek(asked);
    QCOMPARE(position.size(), 1); // at once, before any tick
    QCOMPARE(engine.position(), stored);
    // With generation 1 and 123456, the expected value is (1 << 32) | 123456 = 4295090752.
    QCOMPARE(engine.pendingSeek(), (qint64(engine.playGeneration()) << 32) | stored);
}

// Both play and stop throw away a seek that is still waiting.
void TestAudioEngine::playDropsAWaitingSeek()
{
    AudioEngine engine;
    engine.seek(5000);
    QVERIFY(engine.pendingSeek() >= 0);
    engine.play(QStringLiteral("/music/a.flac"));
    QCOMPARE(engine.pendingSeek(), -1);
    engine.seek(7000);
    engine.stop();
    QCOMPARE(engine.pendingSeek(), -1);
}

// Both rows use the same message; only the ending signal and the log tag differ.
void TestAudioEngine::failureOfTheCurrentItem_data()
{
    QTest::addColumn<bool>("skip");
    QTest::addColumn<QString>("ending");
    QTest::addColumn<QString>("logLine");
    QTest::addRow("skip") << true << "trackFailed" << "[audio] cannot play (skip): Could not open this file.";
    QTest::addRow("stop") << false << "outputLost" << "[audio] cannot play (stop): Could not open this file.";
}

void TestAudioEngine::failureOfTheCurrentItem()
{
    QFETCH(bool, skip);
    QFETCH(QString, ending);
    QFETCH(QString, logLine);
    AudioEngine engine;
    SignalLog log(engine);
    QSignalSpy position(&engine, &AudioEngine::positionChanged);
    const qsizetype logged = logCount(logLine);
    // A report for the current generation is taken at once. The log line, formatInfo and
    // statusLevel change before any tick, while the ending signals come later.
    engine.reportFailure(QStringLiteral("Could not open this file."), skip, engine.playGeneration());
    QCOMPARE(logCount(logLine), logged + 1);
    QCOMPARE(engine.formatInfo(), QStringLiteral("Could not open this file."));
    QCOMPARE(engine.statusLevel(), 2);
    QVERIFY(!engine.volumeKeysSet());
    QTRY_VERIFY_WITH_TIMEOUT(log.names.contains(ending), 2000);
    const qsizetype at = log.names.indexOf(ending);
    // The ending follows playingChanged directly, and statusChanged comes somewhere before both.
    QCOMPARE(log.names.at(at - 1), QStringLiteral("playingChanged"));
    QVERIFY(log.names.indexOf(QStringLiteral("statusChanged")) < at);
    QVERIFY(!log.names.contains(skip ? QStringLiteral("outputLost") : QStringLiteral("trackFailed")));
}

// stop raises the generation, so a report tagged with the old one is ignored. There is no log
// line, no status change and nothing on the next two ticks.
void TestAudioEngine::failureOfAnOlderItemIsDropped()
{
    AudioEngine engine;
    SignalLog log(engine);
    const int old = engine.playGeneration();
    engine.stop();
    const qsizetype logged = logCount(QStringLiteral("[audio] cannot play"));
    engine.reportFailure(QStringLiteral("late news"), false, old);
    QCOMPARE(engine.formatInfo(), QString());
    QCOMPARE(engine.statusLevel(), 1);
    QCOMPARE(logCount(QStringLiteral("[audio] cannot play")), logged);
    QSignalSpy position(&engine, &AudioEngine::positionChanged);
    QVERIFY(position.wait(1000));
    QVERIFY(position.wait(1000));
    QVERIFY(!log.names.contains(QStringLiteral("outputLost")));
    QVERIFY(!log.names.contains(QStringLiteral("statusChanged")));
}

// Each failure is reported and then a stop or play raises the generation before a tick can
// announce it, so no ending signal is ever emitted.
void TestAudioEngine::stopAndPlayDropAnUnannouncedFailure()
{
    AudioEngine engine;
    SignalLog log(engine);
    engine.reportFailure(QStringLiteral("gone"), false, engine.playGeneration());
    engine.stop();
    engine.reportFailure(QStringLiteral("gone too"), true, engine.playGeneration());
    engine.queueNext(QStringLiteral("/music/b.flac"), 0, -1);
    engine.play(QStringLiteral("/music/a.flac"));
    engine.stop();
    QSignalSpy position(&engine, &AudioEngine::positionChanged);
    QVERIFY(position.wait(1000));
    QVERIFY(position.wait(1000));
    QVERIFY(!log.names.contains(QStringLiteral("outputLost")));
    QVERIFY(!log.names.contains(QStringLiteral("trackFailed")));
    QVERIFY(!log.names.contains(QStringLiteral("compareStopped")));
}

// While stopped, queuing either kind of file and clearing the queue leaves openFiles empty.
void TestAudioEngine::openFilesWhileStopped()
{
    AudioEngine engine;
    engine.queueNext(QStringLiteral("/music/b.flac"), 0, -1);
    QVERIFY(engine.openFiles().isEmpty());
    engine.queueNextDsdFile(QStringLiteral("/music/c.dsf"));
    engine.clearQueue();
    QVERIFY(engine.openFiles().isEmpty());
}

void TestAudioEngine::writeOutHandsOverEveryFrame()
{
    AudioEngine engine;
    AudioSink *output = engine.output();
    QVERIFY(output);
    // Opening "dac16" at 48 kHz, stereo, 16-bit is expected to return Exclusive; a frame is then 2
    // channels × 2 bytes = 4 bytes.
    QCOMPARE(output->open(QStringLiteral("dac16"), AudioSink::Format{0, 48000, 2, 16, 0, false}, false),
             int(AudioSink::Exclusive));
    // More than the ring holds: writeOut keeps handing over until every frame is taken.
    const QByteArray data = frames(20000, 4, 3);
    // 20000 frames × 4 bytes = 80000 bytes in one call.
    QVERIFY(engine.writeOut(data.constData(), 20000, 4, engine.playGeneration()));
    output->drain();
    output->close();
    // Only the first data.size() bytes are compared, since the captured stream may be longer after
    // drain.
    QCOMPARE(rig.captured(QStringLiteral("dac16")).left(data.size()), data);
}

void TestAudioEngine::writeOutGivesUpForAnotherGeneration()
{
    AudioEngine engine;
    AudioSink *output = engine.output();
    QCOMPARE(output->open(QStringLiteral("dac16"), AudioSink::Format{0, 48000, 2, 16, 0, false}, false),
             int(AudioSink::Exclusive));
    const QByteArray data = frames(100, 4, 1);
    // A generation that is not the current one makes writeOut return false, and nothing reaches
    // the device.
    QVERIFY(!engine.writeOut(data.constData(), 100, 4, engine.playGeneration() + 1));
    output->close();
    QVERIFY(rig.captured(QStringLiteral("dac16")).isEmpty());
}

void TestAudioEngine::writeOutWithoutAnOutput()
{
    AudioEngine engine;
    const QByteArray data = frames(100, 4, 1);
    // With no output opened, writeOut returns false and counts no xrun.
    QVERIFY(!engine.writeOut(data.constData(), 100, 4, engine.playGeneration()));
    QCOMPARE(engine.xruns(), 0);
}

void TestAudioEngine::writeOutCountsDrySpells()
{
    AudioEngine engine;
    AudioSink *output = engine.output();
    QCOMPARE(output->open(QStringLiteral("dac16"), AudioSink::Format{0, 48000, 2, 16, 0, false}, false),
             int(AudioSink::Exclusive));
    // 9600 frames at 48 kHz is 0.2 s of audio.
    const QByteArray data = frames(9600, 4, 5);
    QVERIFY(engine.writeOut(data.constData(), 9600, 4, engine.playGeneration()));
    output->drain(); // plays out and keeps the device going dry for a while
    const qsizetype warned = logCount(QStringLiteral("[audio] the sound stopped for ~"));
    // The write after the device ran dry counts exactly one xrun and logs one warning.
    QVERIFY(engine.writeOut(data.constData(), 100, 4, engine.playGeneration()));
    QCOMPARE(engine.xruns(), 1);
    QCOMPARE(logCount(QStringLiteral("[audio] the sound stopped for ~")), warned + 1);
    output->close();
}

void TestAudioEngine::writeOutFilesWhatTheOutputLearnt()
{
    AudioEngine engine;
    QSignalSpy changed(&engine, &AudioEngine::capsChanged);
    AudioSink *output = engine.output();
    // Probing first lets the engine file the device's caps after the next writeOut.
    QVERIFY(output->probeCaps(QStringLiteral("dac16")).ok);
    QCOMPARE(output->open(QStringLiteral("dac16"), AudioSink::Format{0, 32000, 2, 16, 0, false}, false),
             int(AudioSink::Exclusive));
    const QByteArray data = frames(100, 4, 1);
    QVERIFY(engine.writeOut(data.constData(), 100, 4, engine.playGeneration()));
    output->close();
    // capsChanged fires after the write, and the stored text under "audio/caps_dac16" must match
    // exactly.
    QVERIFY(changed.wait(2000));
    QCOMPARE(quenlet::Settings().value(QStringLiteral("audio/caps_dac16")).toString(),
             QStringLiteral("v2;shared=0;ch=2;c1=p16:44100,48000/p32:/dsd:;c2=p16:32000,44100,48000/p32:/dsd:"));
    // The filed caps must allow the rate, bits and channels just used, with "auto" as the mode.
    QVERIFY(AudioEngine::capsAllow(engine.capsFor(QStringLiteral("dac16")), QStringLiteral("auto"), false, 32000, 16, 2));
}

// Two engines together produce exactly one priority line, either raised or refused, and it is
// counted again after both are destroyed.
void TestAudioEngine::musicThreadRaisesItsPriorityOnce()
{
    const auto raised = [] {
        return logCount(QStringLiteral("[audio] the music thread runs with real-time priority"))
               + logCount(QStringLiteral("[audio] real-time priority not allowed; the music thread runs"));
    };
    {
        AudioEngine first;
        AudioEngine second;
        QTRY_VERIFY_WITH_TIMEOUT(raised() >= 1, 2000);
    }
    QCOMPARE(raised(), 1);
}

void TestAudioEngine::enginesComeAndGo()
{
    // The destructor stops the music thread wherever it is: idle, probing, or with a request waiting.
    for (int i = 0; i < 10; ++i) {
        // i % 3 selects the state at destruction: 0 idle, 1 with a play request waiting, 2 after a
        // device change.
        auto engine = std::make_unique<AudioEngine>();
        if (i % 3 == 1)
            engine->play(QStringLiteral("/music/a.flac"));
        if (i % 3 == 2)
            engine->setDevice(QStringLiteral("dac16"));
        engine.reset();
    }
    AudioEngine engine;
    // The engine is destroyed at scope end, with a device listing still asked for.
    engine.listDevicesLater();
}

// Runs the tests with a QCoreApplication and no GUI. The moc include is needed because the
// Q_OBJECT class is declared in this .cpp.
QTEST_GUILESS_MAIN(TestAudioEngine)
#include "tst_audioengine.moc"
