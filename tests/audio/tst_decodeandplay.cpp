/*
 * Exercises AudioEngine end to end against the rig's capture devices: each test makes a noise file
 * with the encoder arguments it gives, plays it on a named device and compares the engine's
 * signals, status texts and the bytes the device captured with the file decoded separately.
 * Generated files live in one temporary folder for the whole run and are reused by name. The rig
 * and the settings are reset before every test, so control modes such as "again", "xrun" or
 * "stall" set by one test never reach the next. Capture checks share one rule: the decoded music
 * comes first, byte for byte, and anything after it is zero bytes.
 */
#include "audio/audioengine.h"
#include "core/settings.h"
#include "tests/audio/alsatestrig.h"
#include "tests/audio/audiofiles.h"
#include "tests/audio/logcapture.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <sched.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <unistd.h>

using audiofiles::onlyBytes;

namespace {

// Frame bytes of the raw formats the rig's devices capture.
int sampleBytes(const QString &format)
{
    // Bytes per sample of one channel: "s16le" gives 2, "s24le" gives 3, and any other name,
    // "s32le" among them, gives 4. For the 24/96 row, one second of stereo decodes to 96000 × 2 ×
    // 3 = 576000 bytes.
    return format == QLatin1String("s16le") ? 2 : format == QLatin1String("s24le") ? 3 : 4;
}

// Threads of this process running raised (real-time policy or a negative nice value).
int raisedThreads()
{
    // Counts every thread under /proc/self/task that runs with a non-default scheduling policy or
    // a negative nice value; each thread counts once even if both hold.
    int raised = 0;
    const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &task : tasks) {
        const pid_t tid = task.toInt();
        const int policy = sched_getscheduler(tid);
        // getpriority can legitimately return -1, so errno is cleared first and only a nice value
        // read with errno still zero is trusted.
        errno = 0;
        const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
        // sched_getscheduler returns -1 for a thread that has already exited, so policy >= 0 keeps
        // such a thread from counting as raised.
        if ((policy != SCHED_OTHER && policy >= 0) || (errno == 0 && nice < 0))
            ++raised;
    }
    return raised;
}

} // namespace

// Test slots run in declaration order; the *_data slots supply rows to the slot of the same name,
// which then runs once per row.
class TestDecodeAndPlay : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void bitPerfectCaptures_data();
    void bitPerfectCaptures();
    void statusOfOutputsThatChangeTheSound_data();
    void statusOfOutputsThatChangeTheSound();
    void gaplessAlbumHasNoInsertedSamples();
    void fileSuccessorThatDoesNotFit();
    void rangeSuccessor_data();
    void rangeSuccessor();
    void startBeyondTheEnd();
    void seekAndPause();
    void failuresOfTheSource_data();
    void failuresOfTheSource();
    void playlistNamedFlacIsRefused();
    void outputHeldByAnotherProgram();
    void refusedWriteKeepsTheCaptureWhole();
    void drySpellRecovers();
    void positionIsWhatTheOutputPlayed();
    void onlyTheAudioThreadsRunRaised();
    void tapSeesWhatIsWritten();

private:
    // Returns the path in the shared folder, generating the file only when no file of that name
    // exists, and an empty string if generation fails. Because files are reused by name, two rows
    // that need different audio must use different names.
    QString make(const QString &name, double seconds, int rate, int channels, const QStringList &codec);
    // The spy is created before play() so that a trackFinished emitted during the call is still
    // recorded; returns false if the wait times out.
    bool playToEnd(AudioEngine &engine, const QString &path, int timeoutMs = 15000);

    // One rig for every test; captures are read back per device name with captured().
    AlsaTestRig rig;
    // Holds every generated file until the test object is destroyed, which is what lets make()
    // reuse them across tests.
    QTemporaryDir dir;
};

void TestDecodeAndPlay::initTestCase()
{
    // The rig must be installed before any engine is created, as every test opens one of its
    // devices.
    QVERIFY(rig.install());
    QVERIFY(dir.isValid());
    testlog::install();
}

void TestDecodeAndPlay::init()
{
    // Clearing the settings and the rig's control mode gives each test the defaults, whatever the
    // previous test changed.
    quenlet::Settings().clear();
    rig.setControl(QByteArray());
}

QString TestDecodeAndPlay::make(const QString &name, double seconds, int rate, int channels, const QStringList &codec)
{
    const QString path = dir.filePath(name);
    if (!QFile::exists(path) && !audiofiles::makeNoise(path, seconds, rate, channels, codec))
        return {};
    return path;
}

bool TestDecodeAndPlay::playToEnd(AudioEngine &engine, const QString &path, int timeoutMs)
{
    QSignalSpy finished(&engine, &AudioEngine::trackFinished);
    engine.play(path);
    return finished.wait(timeoutMs);
}

void TestDecodeAndPlay::bitPerfectCaptures_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("rate");
    QTest::addColumn<QStringList>("codec");
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QString>("rateText");
    QTest::addColumn<QString>("enc");
    // 16-bit FLAC, decoded for comparison as "s16le".
    const QStringList flac16{QStringLiteral("-c:a"), QStringLiteral("flac"), QStringLiteral("-sample_fmt"),
                             QStringLiteral("s16")};
    // 24 significant bits stored in 32-bit samples; the engine reports this as "24-bit in 32-bit
    // container" whether the device takes s24le or s32le.
    const QStringList flac24{QStringLiteral("-c:a"), QStringLiteral("flac"), QStringLiteral("-sample_fmt"),
                             QStringLiteral("s32"), QStringLiteral("-bits_per_raw_sample"), QStringLiteral("24")};
    QTest::addRow("16/44.1 on a 16-bit DAC") << "dac16" << 44100 << flac16 << "s16le" << "44.1 kHz" << "16-bit";
    QTest::addRow("24/96 on a 24-bit DAC") << "dac24" << 96000 << flac24 << "s24le" << "96 kHz"
                                           << "24-bit in 32-bit container";
    QTest::addRow("24/192 in a 32-bit container") << "dac32" << 192000 << flac24 << "s32le" << "192 kHz"
                                                  << "24-bit in 32-bit container";
}

void TestDecodeAndPlay::bitPerfectCaptures()
{
    QFETCH(QString, device);
    QFETCH(int, rate);
    QFETCH(QStringList, codec);
    QFETCH(QString, raw);
    QFETCH(QString, rateText);
    QFETCH(QString, enc);
    // The name carries the rate, so the 44.1, 96 and 192 kHz rows each get their own one-second
    // file.
    const QString path = make(QStringLiteral("perfect-%1.flac").arg(rate), 1.0, rate, 2, codec);
    QVERIFY(!path.isEmpty());
    const QByteArray expected = audiofiles::decode(path, raw);
    // Confirms the reference decode is exactly one second of stereo; for 192 kHz in s32le that is
    // 192000 × 2 × 4 = 1536000 bytes.
    QCOMPARE(expected.size(), qsizetype(rate) * 2 * sampleBytes(raw));

    AudioEngine engine;
    engine.setDevice(device);
    QSignalSpy playedOut(&engine, &AudioEngine::filePlayedOut);
    QSignalSpy blamed(&engine, &AudioEngine::fileBlamed);
    QSignalSpy status(&engine, &AudioEngine::statusChanged);
    QVERIFY(playToEnd(engine, path));
    // Status level 0 together with bitPerfect() is the bit-perfect state; the format texts are
    // then checked one field at a time and joined in formatInfo().
    QVERIFY(status.size() >= 1);
    QCOMPARE(engine.statusLevel(), 0);
    QVERIFY(engine.bitPerfect());
    QCOMPARE(engine.fmtCodec(), QStringLiteral("FLAC"));
    QCOMPARE(engine.fmtRate(), rateText);
    QCOMPARE(engine.fmtEnc(), enc);
    QCOMPARE(engine.fmtChan(), QStringLiteral("Stereo"));
    // An empty fmtPath() is expected when nothing changes the sound on its way to the device.
    QCOMPARE(engine.fmtPath(), QString());
    QVERIFY(!engine.fmtLossy());
    QCOMPARE(engine.formatInfo(), QStringLiteral("FLAC · %1 · %2 · Bit-Perfect · %3").arg(rateText, enc, device));
    QCOMPARE(engine.duration(), 1000);
    QCOMPARE(playedOut.size(), 1);
    QCOMPARE(playedOut.at(0).at(0).toString(), path);
    // The third argument of filePlayedOut is 1.0 here, matching the length of the one-second file.
    QCOMPARE(playedOut.at(0).at(2).toDouble(), 1.0);
    QVERIFY(blamed.isEmpty());
    QVERIFY(!engine.playing());

    const QByteArray got = rig.captured(device);
    // The device may capture more than the music, but only trailing zero bytes; the music itself
    // must be an exact prefix.
    QVERIFY(got.size() >= expected.size());
    QVERIFY(got.left(expected.size()) == expected);
    QVERIFY(onlyBytes(got.mid(expected.size()), 0));
}

void TestDecodeAndPlay::statusOfOutputsThatChangeTheSound_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("rate");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("chan");
    QTest::addColumn<int>("level");
    // Levels used below: 0 is bit-perfect, 1 is the shared output, 2 is output the engine changed
    // itself, here six channels folded to two.
    QTest::addRow("5.1 folded on a stereo DAC")
        << "dac24" << 6 << 48000 << "NOT bit-perfect: 5.1 folded to Stereo · dac24" << "5.1 → Stereo (folded here)"
        << 2;
    QTest::addRow("5.1 kept on a 6-channel DAC") << "dac32" << 6 << 48000 << "Bit-Perfect · dac32" << "5.1" << 0;
    QTest::addRow("a rate the DAC lacks goes through the shared output")
        << "dac16" << 2 << 22050 << "Shared: bit-perfect not guaranteed" << "Stereo" << 1;
}

void TestDecodeAndPlay::statusOfOutputsThatChangeTheSound()
{
    QFETCH(QString, device);
    QFETCH(int, channels);
    QFETCH(int, rate);
    QFETCH(QString, status);
    QFETCH(QString, chan);
    QFETCH(int, level);
    // Name holds channel count and rate, so each row has a distinct half-second file.
    const QString path = make(QStringLiteral("shape-%1-%2.flac").arg(channels).arg(rate), 0.5, rate, channels,
                              {QStringLiteral("-c:a"), QStringLiteral("flac"), QStringLiteral("-sample_fmt"),
                               QStringLiteral("s16")});
    QVERIFY(!path.isEmpty());
    AudioEngine engine;
    engine.setDevice(device);
    QVERIFY(playToEnd(engine, path));
    QCOMPARE(engine.statusLevel(), level);
    QCOMPARE(engine.fmtChan(), chan);
    // Only the end of formatInfo() is compared, as the codec and rate fields ahead of it are
    // already covered by bitPerfectCaptures.
    QVERIFY2(engine.formatInfo().endsWith(status), qPrintable(engine.formatInfo()));
    // The volume keys are expected only on the shared output (level 1); bit-perfect and folded
    // output leave them unset.
    QCOMPARE(engine.volumeKeysSet(), level == 1);
}

void TestDecodeAndPlay::gaplessAlbumHasNoInsertedSamples()
{
    const QStringList flac16{QStringLiteral("-c:a"), QStringLiteral("flac"), QStringLiteral("-sample_fmt"),
                             QStringLiteral("s16")};
    const QString first = make(QStringLiteral("album-1.flac"), 0.7, 44100, 2, flac16);
    const QString second = make(QStringLiteral("album-2.flac"), 0.6, 44100, 2, flac16);
    QVERIFY(!first.isEmpty() && !second.isEmpty());
    // A gapless join means the capture is the two decodes back to back with no samples between
    // them.
    const QByteArray expected = audiofiles::decode(first, QStringLiteral("s16le"))
                                + audiofiles::decode(second, QStringLiteral("s16le"));

    AudioEngine engine;
    engine.setDevice(QStringLiteral("dac16"));
    QSignalSpy advanced(&engine, &AudioEngine::segmentAdvanced);
    QSignalSpy finished(&engine, &AudioEngine::trackFinished);
    QSignalSpy playedOut(&engine, &AudioEngine::filePlayedOut);
    engine.play(first);
    // Queued right after play() so the second file is ready before the first one runs out.
    engine.queueNext(second, 0, -1);
    QVERIFY(advanced.wait(5000));
    // Once the engine has advanced, the first file is no longer held open; only the successor
    // remains.
    QCOMPARE(engine.openFiles(), QStringList{second});
    QVERIFY(finished.wait(5000));
    QCOMPARE(advanced.size(), 1);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(playedOut.size(), 2);
    // duration() now reports the successor: 0.6 s, so 600 ms. One segmentAdvanced, one
    // trackFinished for the whole run, but one filePlayedOut per file.
    QCOMPARE(engine.duration(), 600);

    const QByteArray got = rig.captured(QStringLiteral("dac16"));
    QVERIFY(got.size() >= expected.size());
    QVERIFY(got.left(expected.size()) == expected);
    QVERIFY(onlyBytes(got.mid(expected.size()), 0));
}

void TestDecodeAndPlay::fileSuccessorThatDoesNotFit()
{
    // 48 kHz after 44.1 kHz cannot go on through the open output: the item finishes instead.
    const QStringList flac16{QStringLiteral("-c:a"), QStringLiteral("flac"), QStringLiteral("-sample_fmt"),
                             QStringLiteral("s16")};
    const QString first = make(QStringLiteral("fit-44.flac"), 0.4, 44100, 2, flac16);
    const QString second = make(QStringLiteral("fit-48.flac"), 0.4, 48000, 2, flac16);
    AudioEngine engine;
    engine.setDevice(QStringLiteral("dac16"));
    QSignalSpy advanced(&engine, &AudioEngine::segmentAdvanced);
    // Queued once before play() and once after a finished item; in both cases the 48 kHz file must
    // not be joined to the 44.1 kHz one.
    engine.queueNext(second, 0, -1);
    QVERIFY(playToEnd(engine, first));
    engine.queueNext(second, 0, -1);
    QVERIFY(playToEnd(engine, first));
    QVERIFY(advanced.isEmpty());
}

void TestDecodeAndPlay::rangeSuccessor_data()
{
    QTest::addColumn<int>("nextStart");
    QTest::addColumn<bool>("taken");
    // The successor range is taken when it starts at most 25 ms after the current end (1000 ms) or
    // overlaps it, as at 980 ms; 26 ms is one too many.
    QTest::addRow("25 ms after the end") << 1025 << true;
    QTest::addRow("26 ms after the end") << 1026 << false;
    QTest::addRow("20 ms before the end") << 980 << true;
}

void TestDecodeAndPlay::rangeSuccessor()
{
    QFETCH(int, nextStart);
    QFETCH(bool, taken);
    const QString path = make(QStringLiteral("cue.flac"), 2.0, 44100, 2,
                              {QStringLiteral("-c:a"), QStringLiteral("flac"), QStringLiteral("-sample_fmt"),
                               QStringLiteral("s16")});
    const QByteArray whole = audiofiles::decode(path, QStringLiteral("s16le"));
    AudioEngine engine;
    engine.setDevice(QStringLiteral("dac16"));
    QSignalSpy advanced(&engine, &AudioEngine::segmentAdvanced);
    QSignalSpy finished(&engine, &AudioEngine::trackFinished);
    // Plays the range 0–1000 ms of the file, then offers the same file from nextStart to 1500 ms
    // as the successor.
    engine.play(path, 0, 1000);
    engine.queueNext(path, nextStart, 1500);
    QVERIFY(finished.wait(6000));
    QCOMPARE(advanced.size(), taken ? 1 : 0);
    // When taken, duration() is the successor's length, 1500 − 1000 = 500 ms; otherwise it stays
    // the first range's 1000 ms.
    QCOMPARE(engine.duration(), taken ? 1500 - 1000 : 1000);
    // Writing simply goes on: the capture is the file from its start to the end of what played,
    // cut on the sample.
    const qsizetype frames = taken ? 66150 : 44100;
    const QByteArray got = rig.captured(QStringLiteral("dac16"));
    QVERIFY(got.left(frames * 4) == whole.left(frames * 4));
    QVERIFY(onlyBytes(got.mid(frames * 4), 0));
}

void TestDecodeAndPlay::startBeyondTheEnd()
{
    const QString path = make(QStringLiteral("short.flac"), 0.5, 44100, 2,
                              {QStringLiteral("-c:a"), QStringLiteral("flac"), QStringLiteral("-sample_fmt"),
                               QStringLiteral("s16")});
    AudioEngine engine;
    engine.setDevice(QStringLiteral("dac16"));
    QSignalSpy finished(&engine, &AudioEngine::trackFinished);
    // A start at 5000 ms on a 500 ms file must still end with trackFinished, and duration() still
    // reports the file's real 500 ms.
    engine.play(path, 5000, -1);
    QVERIFY(finished.wait(5000));
    QCOMPARE(engine.duration(), 500);
}

void TestDecodeAndPlay::seekAndPause()
{
    const QString path = make(QStringLiteral("long.flac"), 4.0, 44100, 2,
                              {QStringLiteral("-c:a"), QStringLiteral("flac"), QStringLiteral("-sample_fmt"),
                               QStringLiteral("s16")});
    const QByteArray whole = audiofiles::decode(path, QStringLiteral("s16le"));
    AudioEngine engine;
    engine.setDevice(QStringLiteral("dac16"));
    QSignalSpy playing(&engine, &AudioEngine::playingChanged);
    QSignalSpy finished(&engine, &AudioEngine::trackFinished);
    engine.play(path);
    QVERIFY(playing.wait(2000)); // a tick has shown it playing
    // Waits until more than 100 ms has played so the pause happens mid-file.
    QTRY_VERIFY_WITH_TIMEOUT(engine.position() > 100, 3000);

    engine.pause();
    // The earlier playingChanged is cleared so the next wait sees only the one caused by pause().
    playing.clear();
    QVERIFY(playing.wait(1000));
    QVERIFY(engine.paused());
    QVERIFY(!engine.playing());
    const qint64 heldAt = engine.position();
    QTest::qWait(500);
    // Over 500 ms of pause the position may drift by at most 50 ms.
    QVERIFY(engine.position() <= heldAt + 50);

    engine.seek(3000);
    // A seek while paused moves the position at once, before any more audio is written.
    QCOMPARE(engine.position(), 3000);
    engine.resume();
    QVERIFY(finished.wait(5000));
    // The last second of the file played out after the seek, and what lay between was skipped.
    const QByteArray got = rig.captured(QStringLiteral("dac16"));
    // The last second is 44100 frames × 4 bytes; it must appear in the capture, while the shorter
    // total shows that the stretch up to 3000 ms was not played.
    QVERIFY(got.contains(whole.right(44100 * 4)));
    QVERIFY(got.size() < whole.size());
}

void TestDecodeAndPlay::failuresOfTheSource_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("blame");
    // An empty name means a file that does not exist; an empty blame means fileBlamed must not
    // fire.
    QTest::addRow("missing file") << "" << QByteArray() << "Could not open this file." << "";
    QTest::addRow("one byte named .wav") << "byte.wav" << QByteArray(1, '\x01') << "Could not open this file."
                                         << "it does not open as music";
    QTest::addRow("text named .flac") << "words.flac" << QByteArray("not music at all, only words\n")
                                      << "No audio stream in this file." << "there is no music in it";
    // These rows are used as paths exactly as written and must fail to open like a missing file,
    // with nothing blamed.
    QTest::addRow("web address") << "http://127.0.0.1:1/x.flac" << QByteArray() << "Could not open this file." << "";
    QTest::addRow("concatenation address") << "concat:/etc/passwd|/etc/hosts" << QByteArray()
                                           << "Could not open this file." << "";
    QTest::addRow("span address") << "subfile,,start,0,end,100,,:/etc/passwd" << QByteArray()
                                  << "Could not open this file." << "";
    QTest::addRow("LPCM address") << "dvdalpcm:t0=0;s=0;z=1;f0=0;f1=1;set=0:2048;img=x" << QByteArray()
                                  << "Could not open this file." << "";
}

void TestDecodeAndPlay::failuresOfTheSource()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, text);
    QFETCH(QString, blame);
    QString path = name;
    // Three cases: no name gives a missing file in the folder, a name with content writes that
    // file, and a name without content is passed on unchanged.
    if (name.isEmpty()) {
        path = dir.filePath(QStringLiteral("not-there.flac"));
    } else if (!content.isEmpty()) {
        path = dir.filePath(name);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    AudioEngine engine;
    engine.setDevice(QStringLiteral("dac16"));
    QStringList order;
    // Records the order of statusChanged, playingChanged and trackFailed as they arrive, so the
    // test can check the sequence and not just the counts.
    for (const auto &[signal, label] :
         {std::pair{&AudioEngine::statusChanged, "status"}, std::pair{&AudioEngine::playingChanged, "playing"},
          std::pair{&AudioEngine::trackFailed, "failed"}})
        connect(&engine, signal, &engine, [&order, label = QLatin1String(label)] { order.append(label); });
    QSignalSpy failed(&engine, &AudioEngine::trackFailed);
    QSignalSpy blamed(&engine, &AudioEngine::fileBlamed);
    QSignalSpy position(&engine, &AudioEngine::positionChanged);
    // Waits for the first idle tick so the signals of starting up are over before order is
    // cleared.
    QVERIFY(position.wait(1000)); // a tick has shown the idle state
    order.clear();
    engine.play(path);
    QVERIFY(failed.wait(2000));
    // A play that fails at once: status, then the ending, in the same tick.
    QCOMPARE(order.mid(order.size() - 3), QStringList({QStringLiteral("status"), QStringLiteral("playing"),
                                                       QStringLiteral("failed")}));
    QCOMPARE(engine.formatInfo(), text);
    QCOMPARE(blamed.size(), blame.isEmpty() ? 0 : 1);
    if (!blame.isEmpty())
        QCOMPARE(blamed.at(0).at(1).toString(), blame);
    // Text from outside never reaches the queue either.
    const QString fine = make(QStringLiteral("failing-then.flac"), 2.0, 44100, 2,
                              {QStringLiteral("-c:a"), QStringLiteral("flac"), QStringLiteral("-sample_fmt"),
                               QStringLiteral("s16")});
    engine.play(fine);
    // The failing path is then offered as a successor; openFiles() may list it only when it is a
    // real file in the folder, never for the address rows or the missing file.
    engine.queueNext(path, 0, -1);
    QStringList open{fine};
    if (QFile::exists(path))
        open.append(path);
    // QTRY_COMPARE polls, since the successor is opened some time after queueNext().
    QTRY_COMPARE(engine.openFiles(), open);
    engine.stop();
}

void TestDecodeAndPlay::playlistNamedFlacIsRefused()
{
    // A playlist that names a web address and a file beside it: neither may be reached.
    QTcpServer web;
    // A listening local server: any connection to it would show that the playlist's web entry was
    // followed.
    QVERIFY(web.listen(QHostAddress::LocalHost));
    QTemporaryDir folder;
    const QString segment = folder.filePath(QStringLiteral("segment.flac"));
    // The segment is written before the watch is added, so its own creation is not recorded as an
    // open.
    QVERIFY(audiofiles::makeNoise(segment, 0.2, 44100, 2, {QStringLiteral("-c:a"), QStringLiteral("flac")}));
    const QString playlist = folder.filePath(QStringLiteral("album.flac"));
    {
        QFile file(playlist);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Written under a .flac name, but the content is an HLS playlist pointing at the local
        // server and at the segment file.
        file.write(QStringLiteral("#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:1,\n"
                                  "http://127.0.0.1:%1/a.ts\n#EXTINF:1,\n%2\n#EXT-X-ENDLIST\n")
                       .arg(web.serverPort())
                       .arg(segment)
                       .toUtf8());
    }
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(watch >= 0);
    // Records every file opened in the folder; the engine must open album.flac itself but never
    // segment.flac.
    QVERIFY(inotify_add_watch(watch, QFile::encodeName(folder.path()).constData(), IN_OPEN) >= 0);

    AudioEngine engine;
    engine.setDevice(QStringLiteral("dac16"));
    QSignalSpy failed(&engine, &AudioEngine::trackFailed);
    engine.play(playlist);
    QVERIFY(failed.wait(3000));
    QCOMPARE(engine.formatInfo(), QStringLiteral("Could not open this file."));
    // No connection may reach the server within 300 ms.
    QVERIFY(!web.waitForNewConnection(300));

    QStringList opened;
    char buffer[4096];
    for (;;) {
        // The descriptor is non-blocking, so read() ends the loop with a value of zero or below
        // once every queued event has been consumed.
        const ssize_t got = ::read(watch, buffer, sizeof buffer);
        if (got <= 0)
            break;
        for (ssize_t at = 0; at < got;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            if (event->len > 0)
                opened.append(QString::fromUtf8(event->name));
            // Events vary in length: each is the fixed header followed by len bytes of name, so
            // the next one starts after both.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    ::close(watch);
    // Seeing album.flac proves the watch worked, which makes the missing segment.flac meaningful.
    QVERIFY(opened.contains(QStringLiteral("album.flac")));
    QVERIFY2(!opened.contains(QStringLiteral("segment.flac")), qPrintable(opened.join(QLatin1Char(' '))));
}

void TestDecodeAndPlay::outputHeldByAnotherProgram()
{
    // The output gives way to the shared default when the chosen one is held; the texts say so.
    const QString path = make(QStringLiteral("held.flac"), 0.2, 44100, 2,
                              {QStringLiteral("-c:a"), QStringLiteral("flac"), QStringLiteral("-sample_fmt"),
                               QStringLiteral("s16")});
    AudioEngine engine;
    engine.setDevice(QStringLiteral("held"));
    QVERIFY(playToEnd(engine, path));
    // A held device drops to the shared output: level 1, not bit-perfect, volume keys set, and
    // formatInfo() names no device.
    QCOMPARE(engine.statusLevel(), 1);
    QVERIFY(!engine.bitPerfect());
    QVERIFY(engine.volumeKeysSet());
    QCOMPARE(engine.formatInfo(), QStringLiteral("FLAC · 44.1 kHz · 16-bit · Shared: bit-perfect not guaranteed"));
    // currentDevice() still reports the device that was chosen, not the one that played.
    QCOMPARE(engine.currentDevice(), QStringLiteral("held"));
}

void TestDecodeAndPlay::refusedWriteKeepsTheCaptureWhole()
{
    const QString path = make(QStringLiteral("again.flac"), 1.0, 48000, 2,
                              {QStringLiteral("-c:a"), QStringLiteral("flac"), QStringLiteral("-sample_fmt"),
                               QStringLiteral("s16")});
    const QByteArray expected = audiofiles::decode(path, QStringLiteral("s16le"));
    // The "stall" device in "again" mode is expected to refuse writes; the capture must still be
    // the exact music followed by zeros only.
    rig.setControl("again");
    AudioEngine engine;
    engine.setDevice(QStringLiteral("stall"));
    QVERIFY(playToEnd(engine, path));
    const QByteArray got = rig.captured(QStringLiteral("stall"));
    QVERIFY(got.size() >= expected.size());
    QVERIFY(got.left(expected.size()) == expected);
    QVERIFY(onlyBytes(got.mid(expected.size()), 0));
}

void TestDecodeAndPlay::drySpellRecovers()
{
    const QString path = make(QStringLiteral("xrun.flac"), 1.0, 48000, 2,
                              {QStringLiteral("-c:a"), QStringLiteral("flac"), QStringLiteral("-sample_fmt"),
                               QStringLiteral("s16")});
    const QByteArray expected = audiofiles::decode(path, QStringLiteral("s16le"));
    // In "xrun" mode the device runs dry during playback; the engine must count xruns but not
    // report the output as lost.
    rig.setControl("xrun");
    AudioEngine engine;
    engine.setDevice(QStringLiteral("stall"));
    QSignalSpy lost(&engine, &AudioEngine::outputLost);
    QVERIFY(playToEnd(engine, path));
    QVERIFY(lost.isEmpty());
    QVERIFY(engine.xruns() > 0);
    // Nothing of the music is lost: the capture holds all of it, with silence where the device ran dry.
    const QByteArray got = rig.captured(QStringLiteral("stall"));
    QVERIFY(got.size() >= expected.size());
    // Silence can be inserted where the device ran dry, so the capture is checked for the first
    // and last 0.1 s (4800 frames × 4 bytes) instead of as an exact prefix.
    QVERIFY(got.contains(expected.left(4800 * 4)));
    QVERIFY(got.contains(expected.right(4800 * 4)));
}

void TestDecodeAndPlay::positionIsWhatTheOutputPlayed()
{
    const QString path = make(QStringLiteral("stalled.flac"), 5.0, 48000, 2,
                              {QStringLiteral("-c:a"), QStringLiteral("flac"), QStringLiteral("-sample_fmt"),
                               QStringLiteral("s16")});
    AudioEngine engine;
    engine.setDevice(QStringLiteral("stall"));
    QSignalSpy lost(&engine, &AudioEngine::outputLost);
    QSignalSpy finished(&engine, &AudioEngine::trackFinished);
    engine.play(path);
    // Stall only once more than 500 ms has played, so the position has something to hold.
    QTRY_VERIFY_WITH_TIMEOUT(engine.position() > 500, 5000);
    // The device takes nothing for 800 ms (it counts as gone after 1 s). The test device then
    // takes what it missed as fast as it is given, a few times real time: until it has, the music
    // heard stands behind the clock, and the position must say what was heard, not the clock.
    rig.setControl("stall");
    QTest::qWait(100);
    // The position is read 100 ms into the stall and compared with the first value past it after
    // the device takes data again.
    const qint64 heldAt = engine.position();
    QTest::qWait(700);
    rig.setControl("");
    QTRY_VERIFY_WITH_TIMEOUT(engine.position() > heldAt, 2000);
    const qint64 after = engine.position();
    // The stall lasts about 700 ms more after heldAt; a position that followed the clock would
    // jump by about that much, so a gap of 650 ms or more fails.
    QVERIFY2(after - heldAt < 650, qPrintable(QStringLiteral("%1 ms after %2 ms").arg(after).arg(heldAt)));
    QVERIFY(finished.wait(10000));
    // The 800 ms stall stays under the 1 s limit, so outputLost must not fire.
    QVERIFY(lost.isEmpty());
}

void TestDecodeAndPlay::onlyTheAudioThreadsRunRaised()
{
    const QString path = make(QStringLiteral("threads.flac"), 1.0, 44100, 2,
                              {QStringLiteral("-c:a"), QStringLiteral("flac")});
    // The baseline is taken before the engine exists, so only threads raised by the engine count
    // against the limit.
    const int before = raisedThreads();
    AudioEngine engine;
    engine.setDevice(QStringLiteral("dac16"));
    QSignalSpy finished(&engine, &AudioEngine::trackFinished);
    engine.play(path);
    QTRY_VERIFY_WITH_TIMEOUT(engine.position() > 200, 3000);
    // The music thread and the render thread may run raised; the read-ahead and decoding do not.
    QVERIFY2(raisedThreads() <= before + 2, qPrintable(QString::number(raisedThreads())));
    QVERIFY(finished.wait(5000));
}

void TestDecodeAndPlay::tapSeesWhatIsWritten()
{
    const QString path = make(QStringLiteral("tap.flac"), 0.5, 44100, 2,
                              {QStringLiteral("-c:a"), QStringLiteral("flac"), QStringLiteral("-sample_fmt"),
                               QStringLiteral("s16")});
    AudioEngine engine;
    engine.setDevice(QStringLiteral("dac16"));
    engine.setTapEnabled(true);
    QVERIFY(playToEnd(engine, path));
    // Half a second at 44100 Hz is 22050 frames seen by the tap.
    QCOMPARE(engine.tapFrames(), 22050);
    // The tap reports 11025, a quarter of the file's 44100; written is likewise 22050 / 4, which
    // the integer division makes 5512.
    QCOMPARE(engine.tap().rate.load(), 11025);
    QCOMPARE(engine.tap().written.load(), 22050 / 4);
    // The noise file gives a left level clearly above zero, so a threshold of 0.05 separates real
    // signal from silence.
    QVERIFY(engine.tap().levelLeft.load() > 0.05f);
}

// Generates main() for this test object; the .moc include that follows is needed because the
// Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(TestDecodeAndPlay)
#include "tst_decodeandplay.moc"
