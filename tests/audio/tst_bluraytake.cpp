/*
 * Checks AudioEngine::blurayTake and queueNextBluray against a Blu-ray layout written once into a
 * temporary directory. initTestCase writes one record of three tracks plus LPCM data for clips 1
 * and 2 only, and init clears settings before each test. blurayTake takes a record and a track
 * number. It either fills in the first clip's input and times plus a Take holding the rest, or
 * returns false with a reason. The queue test plays a FLAC on the rig's dac16 device and queues
 * tracks behind it.
 */
#include "audio/audioengine.h"
#include "core/settings.h"
#include "tests/audio/alsatestrig.h"
#include "tests/audio/audiofiles.h"
#include "tests/sources/transcoder/transcoderdiscs.h"

#include <QTemporaryDir>
#include <QTest>

// A Blu-ray track as the engine plays it: its first clip piece, the rest in a Take.
class TestBlurayTake : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void trackOfTwoClips();
    void reasons_data();
    void reasons();
    void queueTakesOnlyATrackThatIsThere();

private:
    AlsaTestRig rig;
    QTemporaryDir dir;
    QString disc;
};

void TestBlurayTake::initTestCase()
{
    QVERIFY(rig.install());
    QVERIFY(dir.isValid());
    // One record: a long first track whose clip was not copied, then a track of two 2 s clips
    // that are here, then a last track not copied either.
    disc = dir.filePath(QStringLiteral("disc"));
    // The third list holds 0, 1200000 and 1204000, the running sums of the clip lengths before
    // each track, so track 2 spans clips 1 and 2.
    QVERIFY(ttest::writeBlurayStructure(disc,
                                        {{ttest::clipName(3), 1200000}, {ttest::clipName(1), 2000},
                                         {ttest::clipName(2), 2000}, {ttest::clipName(4), 20000}},
                                        {0, 1200000, 1204000}, ttest::lpcmStereo48Clpi()));
    // 48000 × 4 × 2 bytes is two seconds of 16-bit stereo at 48 kHz, matching the 2000 given as
    // each clip's length.
    for (int clip : {1, 2})
        QCOMPARE(ttest::makeLpcmClip(disc + QStringLiteral("/BDMV/STREAM/%1.m2ts").arg(ttest::clipName(clip)),
                                     testing::patternBytes(clip * 1000, 48000 * 4 * 2)),
                 QString());
}

void TestBlurayTake::init()
{
    // Clearing stored settings keeps one test's choices out of the next.
    quenlet::Settings().clear();
}

void TestBlurayTake::trackOfTwoClips()
{
    AudioEngine engine;
    QString input;
    qint64 start = -1;
    qint64 end = -1;
    AudioEngine::Take take;
    QString why;
    // Tracks are counted from 1. Track 2 puts clip 1 into input, start and end, and clip 2 into
    // take.pieces.
    QVERIFY2(engine.blurayTake(disc, 0, 2, &input, &start, &end, &take, &why), qPrintable(why));
    QVERIFY(input.endsWith(QStringLiteral("00001.m2ts")));
    QCOMPARE(start, 0);
    QCOMPARE(end, 2000);
    QCOMPARE(take.codec, QStringLiteral("pcm_bluray"));
    QCOMPARE(take.channels, 2);
    QVERIFY(!take.dsdToPcm && !take.downmix && !take.timesFromFirstFrame);
    QCOMPARE(take.pieces.size(), size_t(1));
    QVERIFY(take.pieces[0].input.endsWith(QStringLiteral("00002.m2ts")));
    QCOMPARE(take.pieces[0].startMs, 0);
    QCOMPARE(take.pieces[0].endMs, 2000);
}

void TestBlurayTake::reasons_data()
{
    QTest::addColumn<QString>("which");
    QTest::addColumn<int>("record");
    QTest::addColumn<int>("track");
    QTest::addColumn<QString>("why");
    // Record 4 does not exist, tracks 0 and 4 are out of range, and track 1's clip was not copied;
    // each case has its own reason.
    QTest::addRow("no record") << "disc" << 4 << 1 << "that record is not on this disc any more";
    QTest::addRow("track 0") << "disc" << 0 << 0 << "that track is not on this record any more";
    QTest::addRow("past the last track") << "disc" << 0 << 4 << "that track is not on this record any more";
    QTest::addRow("structure only") << "disc" << 0 << 1
                                    << "the disc's audio is not here. Only its structure was copied";
    QTest::addRow("no disc") << "none" << 0 << 1 << "not a Blu-ray: no BDMV directory";
}

void TestBlurayTake::reasons()
{
    QFETCH(QString, which);
    QFETCH(int, record);
    QFETCH(int, track);
    QFETCH(QString, why);
    QString path = disc;
    if (which == QLatin1String("none"))
        path = dir.filePath(QStringLiteral("nothing"));
    AudioEngine engine;
    QString input;
    qint64 start = 0;
    qint64 end = 0;
    AudioEngine::Take take;
    QString reason;
    QVERIFY(!engine.blurayTake(path, record, track, &input, &start, &end, &take, &reason));
    QCOMPARE(reason, why);
    // A null reason pointer must still give failure.
    QVERIFY(!engine.blurayTake(path, record, track, &input, &start, &end, &take, nullptr));
}

void TestBlurayTake::queueTakesOnlyATrackThatIsThere()
{
    const QString file = dir.filePath(QStringLiteral("playing.flac"));
    QVERIFY(audiofiles::makeNoise(file, 3.0, 48000, 2, {QStringLiteral("-c:a"), QStringLiteral("flac")}));
    AudioEngine engine;
    engine.setDevice(QStringLiteral("dac16"));
    engine.play(file);
    engine.queueNextBluray(disc, 0, 2);
    // Waits until the engine has opened the queued clip beside the playing file.
    QTRY_COMPARE(engine.openFiles().size(), 2);
    QVERIFY(engine.openFiles().at(1).endsWith(QStringLiteral("00001.m2ts")));
    engine.queueNextBluray(disc, 0, 9); // a track that is not there empties the queue
    // Only the playing file stays open.
    QCOMPARE(engine.openFiles(), QStringList{file});
    engine.stop();
}

QTEST_MAIN(TestBlurayTake)
#include "tst_bluraytake.moc"
