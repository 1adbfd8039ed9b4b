/*
 * Plays Blu-ray and DVD-Audio tracks from generated test discs through AudioEngine to the ALSA
 * capture rig. It checks the captured bytes against the known source audio or FFmpeg's decode of
 * it. initTestCase builds every shared disc once in a temporary directory and keeps the paths and
 * expected sound in members. init clears the settings before each test, so a choice remembered by
 * one test cannot steer another. Each test makes its own engine, picks a rig device, starts
 * playback, waits for the finished or failed signal and then reads what that device captured.
 */
#include "audio/audioengine.h"
#include "core/settings.h"
#include "sources/addresses.h"
#include "tests/audio/alsatestrig.h"
#include "tests/audio/audiofiles.h"
#include "tests/sources/transcoder/transcoderdiscs.h"

#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// Blu-ray and DVD-Audio tracks played to the capture rig, the DVD-Audio successor of the same
// title set, and the failures a listener sees.
class TestDiscPlay : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void blurayLpcmTrackIsTheClip();
    void blurayTrueHdTrackIsFfmpegsDecode();
    void dvdAudioLpcmTrackIsItsSamples();
    void dvdAudioLpcmSuccessorIsANewInputAtZero();
    void mlpSuccessorContinuesTheSameInput();
    void dvdVideoWayPlaysItsChapter();
    void failures_data();
    void failures();
    void queuedSuccessorThatIsNotThereEmptiesTheQueue();

private:
    // Test ALSA devices whose output each test reads back by device name; install must succeed
    // before any engine plays.
    AlsaTestRig rig;
    // Holds every generated disc, image and decoded file for the whole test case.
    QTemporaryDir dir;
    // Root of the Blu-ray whose only real clip stream is the LPCM one made from clipPcm.
    QString bluray;
    // Root of a second Blu-ray with the same record layout, whose one clip carries TrueHD audio.
    QString trueHd;
    // The PCM bytes put in the LPCM clip, which track 2 of record 0 must reproduce exactly.
    QByteArray clipPcm;
    QString lpcmImage;
    // The expected sound of a track on lpcmImage is a slice of these samples, converted with
    // dvdtest::s24le.
    QList<qint32> lpcmSamples;
    QString mlpImage;
    // FFmpeg's s32le decode of the whole MLP stream that the three tracks of mlpImage were cut
    // from.
    QByteArray mlpDecoded;
};

namespace {

// Where ffmpeg's clock of a file starts, in ms (an m2ts made by ffmpeg starts near 1.4 s).
qint64 startMsOf(const QString &path)
{
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"),
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                 QStringLiteral("format=start_time"), QStringLiteral("-of"), QStringLiteral("csv=p=0"), path});
    // Returns -1 when ffprobe cannot start, takes longer than 30 s or exits with an error;
    // writeDisc treats a negative start as failure and writes nothing.
    if (!probe.waitForFinished(30000) || probe.exitCode() != 0)
        return -1;
    // ffprobe prints the start in seconds, so 1.4 becomes 1400 ms; output that is not a number
    // parses as 0.
    return qRound64(probe.readAllStandardOutput().trimmed().toDouble() * 1000);
}

// What the device got is the sound wanted, then only the silence of the drain.
bool sameSound(const QByteArray &got, const QByteArray &want)
{
    // The prefix must match byte for byte, so a missing, extra or shifted sample anywhere in the
    // wanted sound fails; past the wanted length only zero bytes are allowed.
    return got.size() >= want.size() && got.left(want.size()) == want
           && audiofiles::onlyBytes(got.mid(want.size()), 0);
}

bool playToEnd(AudioEngine &engine)
{
    // Returns false if no trackFinished arrives within 15 s, so a stalled playback fails the test
    // instead of hanging it.
    QSignalSpy finished(&engine, &AudioEngine::trackFinished);
    return finished.wait(15000);
}

} // namespace

void TestDiscPlay::initTestCase()
{
    // Everything below depends on the rig and the temporary directory, so a failure here stops the
    // whole test case.
    QVERIFY(rig.install());
    QVERIFY(dir.isValid());

    // A record whose first (long) and last tracks' clips were not copied; its second track is one
    // real clip. The play item starts where the clip's own clock starts.
    const auto writeDisc = [&](const QString &root, const QByteArray &clpi) {
        const QString clip = root + QStringLiteral("/BDMV/STREAM/00001.m2ts");
        // The item's in-time is read from the clip itself so that track 2 begins at the clip's
        // first sample; with a clip starting at 1400 ms the item spans ticks(1400) to ticks(4400),
        // the 3000 ms that clipPcm holds.
        const qint64 in = startMsOf(clip);
        bdtest::Mpls playlist;
        playlist.items = {bdtest::Item{ttest::clipName(2), 0, bdtest::ticks(1200000), -1},
                          bdtest::Item{ttest::clipName(1), bdtest::ticks(in), bdtest::ticks(in + 3000), -1},
                          bdtest::Item{ttest::clipName(3), 0, bdtest::ticks(20000), -1}};
        // Each mark points at the start of one item in turn, so record 0 has three tracks and
        // track 2 is the second item, the only one whose stream file exists.
        playlist.marks = {bdtest::Mark{1, 0, 0}, bdtest::Mark{1, 1, bdtest::ticks(in)}, bdtest::Mark{1, 2, 0}};
        bool written = in >= 0
                       && ttest::writeAt(root + QStringLiteral("/BDMV/PLAYLIST/00800.mpls"), bdtest::writeMpls(playlist));
        // Clip info is written for all three clips although only clip 1 has a stream, so asking
        // for track 1 reaches the 'audio is not here' failure checked in failures.
        for (int n : {1, 2, 3})
            written = written
                      && ttest::writeAt(root + QStringLiteral("/BDMV/CLIPINF/%1.clpi").arg(ttest::clipName(n)), clpi);
        return written;
    };
    bluray = dir.filePath(QStringLiteral("bd"));
    // 48000 frames of 4 bytes for 3 s, matching the 3000 ms play item and the 48 kHz stereo clip
    // info written with it.
    clipPcm = testing::patternBytes(4242, 48000 * 4 * 3);
    QCOMPARE(ttest::makeLpcmClip(bluray + QStringLiteral("/BDMV/STREAM/00001.m2ts"), clipPcm), QString());
    QVERIFY(writeDisc(bluray, ttest::lpcmStereo48Clpi()));
    trueHd = dir.filePath(QStringLiteral("bdhd"));
    QDir().mkpath(trueHd + QStringLiteral("/BDMV/STREAM"));
    QCOMPARE(bdtest::makeM2ts(trueHd + QStringLiteral("/BDMV/STREAM/00001.m2ts"), QStringLiteral("truehd"), 2, 48000,
                              1.5),
             QString());
    // Same record layout as the LPCM disc with a single audio entry in the clip info; the
    // reference sound for this disc comes from FFmpeg's decode.
    QVERIFY(writeDisc(trueHd, bdtest::writeClpi({{bdtest::ClipAudio{0x83, 3, 1}}})));

    lpcmImage = dir.filePath(QStringLiteral("lpcm.iso"));
    lpcmSamples = dvdtest::samples(352032, 5);
    QCOMPARE(ttest::makeLpcmDvd(lpcmImage, lpcmSamples), QString());

    // A stereo MLP title of three tracks (1 s, 1 s, 2.5 s) in one title set.
    QString error;
    // encodeMlp reports why it failed through error, which the check below prints.
    const QByteArray mlp = dvdtest::encodeMlp(2, 4.5, &error);
    QVERIFY2(!mlp.isEmpty(), qPrintable(error));
    const QString mlpFile = dir.filePath(QStringLiteral("tone.mlp"));
    QVERIFY(testing::writeFile(mlpFile, mlp));
    mlpDecoded = audiofiles::decode(mlpFile, QStringLiteral("s32le"));
    // At least four seconds of stereo s32 at 96 kHz (8 bytes a frame), enough to cover the two
    // seconds tracks 1 and 2 make.
    QVERIFY(mlpDecoded.size() >= 96000 * 8 * 4);
    const QByteArray sectors = dvdtest::mlpSectors(mlp);
    // The AOB is counted in 2048-byte sectors and a and b cut it into fifths: 1000 sectors give
    // track 1 sectors 0–199, track 2 200–399 and track 3 400–999, with lengths in 90000-per-second
    // ticks of 1 s, 1 s and 2.5 s.
    const quint32 count = quint32(sectors.size() / 2048);
    const quint32 a = count / 5;
    const quint32 b = 2 * count / 5;
    mlpImage = dir.filePath(QStringLiteral("mlp.iso"));
    QCOMPARE(dvdtest::makeIso(mlpImage, {{QStringLiteral("AUDIO_TS/ATS_01_0.IFO"),
                                          dvdtest::atsIfo({{dvdtest::IfoTrack{0, a - 1, 90000},
                                                            dvdtest::IfoTrack{a, b - 1, 90000},
                                                            dvdtest::IfoTrack{b, count - 1, 225000}}})},
                                         {QStringLiteral("AUDIO_TS/ATS_01_1.AOB"), sectors}}),
             QString());
}

void TestDiscPlay::init()
{
    // Clears stored choices and modes before every test, so nothing remembered by one test changes
    // which way or track another plays.
    quenlet::Settings().clear();
}

void TestDiscPlay::blurayLpcmTrackIsTheClip()
{
    AudioEngine engine;
    engine.setDevice(QStringLiteral("dac16"));
    // Record 0, track 2 is the playlist's second item, the only one with a stream, starting at the
    // clip's own clock start.
    engine.playBluray(bluray, 0, 2);
    QVERIFY(playToEnd(engine));
    QCOMPARE(engine.formatInfo().contains(QStringLiteral("Could not")), false);
    const QByteArray got = rig.captured(QStringLiteral("dac16"));
    // Comparing with clipPcm itself means the clip's sample bytes must reach the 16-bit device
    // unaltered.
    QVERIFY(sameSound(got, clipPcm));
}

void TestDiscPlay::blurayTrueHdTrackIsFfmpegsDecode()
{
    // The reference is made before playing; more than 48000 × 8 bytes means over a second of
    // stereo 32-bit frames.
    const QByteArray want = audiofiles::decode(trueHd + QStringLiteral("/BDMV/STREAM/00001.m2ts"), QStringLiteral("s32le"));
    QVERIFY(want.size() > 48000 * 8);
    AudioEngine engine;
    engine.setDevice(QStringLiteral("dac32"));
    engine.playBluray(trueHd, 0, 2);
    QVERIFY(playToEnd(engine));
    QVERIFY(sameSound(rig.captured(QStringLiteral("dac32")), want));
}

void TestDiscPlay::dvdAudioLpcmTrackIsItsSamples()
{
    AudioEngine engine;
    engine.setDevice(QStringLiteral("dac24"));
    // Track 2 of the image is the slice of lpcmSamples given to s24le below, heard on the 24-bit
    // device.
    engine.playDvdAudio(lpcmImage, 2);
    QVERIFY(playToEnd(engine));
    const QByteArray got = rig.captured(QStringLiteral("dac24"));
    const QByteArray want = dvdtest::s24le(lpcmSamples, 96016, 160016);
    QVERIFY(sameSound(got, want));
}

void TestDiscPlay::dvdAudioLpcmSuccessorIsANewInputAtZero()
{
    AudioEngine engine;
    engine.setDevice(QStringLiteral("dac24"));
    // The spy exists before playing, so the one switch to the queued track is counted.
    QSignalSpy advanced(&engine, &AudioEngine::segmentAdvanced);
    engine.playDvdAudio(lpcmImage, 1);
    // Queued right after starting: the successor opens as a separate input, seen as a second open
    // file whose address uses the dvdalpcm: scheme.
    engine.queueNextDvdAudio(lpcmImage, 2);
    QTRY_COMPARE(engine.openFiles().size(), 2);
    QVERIFY(engine.openFiles().at(1).startsWith(QStringLiteral("dvdalpcm:")));
    QVERIFY(playToEnd(engine));
    QCOMPARE(advanced.size(), 1);
    // Tracks 1 and 2 back to back from the first sample, so any gap or overlap at the join fails
    // the comparison.
    const QByteArray want = dvdtest::s24le(lpcmSamples, 0, 160016);
    const QByteArray got = rig.captured(QStringLiteral("dac24"));
    QVERIFY(sameSound(got, want));
}

void TestDiscPlay::mlpSuccessorContinuesTheSameInput()
{
    AudioEngine engine;
    engine.setDevice(QStringLiteral("dac32"));
    QSignalSpy advanced(&engine, &AudioEngine::segmentAdvanced);
    // Both tracks come from one MLP stream; unlike the LPCM case, no second open file is awaited,
    // yet segmentAdvanced must still fire once at the boundary.
    engine.playDvdAudio(mlpImage, 1);
    engine.queueNextDvdAudio(mlpImage, 2);
    QVERIFY(playToEnd(engine));
    QCOMPARE(advanced.size(), 1);
    // Tracks 1 and 2 as one stretch of the title: two seconds, not a sample more or less.
    const QByteArray got = rig.captured(QStringLiteral("dac32"));
    // 192000 frames of 8 bytes is two seconds at 96 kHz: tracks 1 and 2 followed only by drain
    // silence, so track 3 must not start.
    QVERIFY(sameSound(got, mlpDecoded.left(192000 * 8)));
}

void TestDiscPlay::dvdVideoWayPlaysItsChapter()
{
    // An audio title of two 10 s tracks and the same record as a 2-channel AC-3 soundtrack of the
    // video zone, two 10 s chapters over one real VOB.
    QString error;
    // encodeVob reports its failure text through error.
    const QByteArray vob = dvdtest::encodeVob(20, &error);
    QVERIFY2(!vob.isEmpty(), qPrintable(error));
    // Whole 2048-byte sectors of the VOB; the two cells take its first and second halves, so 1000
    // sectors give 0–499 and 500–999.
    const quint32 sectors = quint32(vob.size() / 2048);
    dvdtest::VtsChain chain;
    // Two 10 s cells, each entered as its own chapter, in one program chain of 20 s.
    for (int c = 0; c < 2; ++c) {
        chain.totalSeconds += 10;
        chain.entryCells.append(c + 1);
        chain.cells.append(dvdtest::VtsCellTime{10, 0, false});
    }
    const QByteArray vts = dvdtest::vtsIfo({dvdtest::VtsStream{0x00, 0x01}}, {chain},
                                           {{0, sectors / 2 - 1}, {sectors / 2, sectors - 1}});
    const QString image = dir.filePath(QStringLiteral("video.iso"));
    // The image holds both zones, an audio title with two 10 s tracks and the video title set, so
    // the same record can be played by more than one way.
    QCOMPARE(dvdtest::makeIso(image, {{QStringLiteral("AUDIO_TS/ATS_01_0.IFO"),
                                       dvdtest::atsIfo({{dvdtest::IfoTrack{0, 1, 10 * 90000},
                                                         dvdtest::IfoTrack{2, 3, 10 * 90000}}})},
                                      {QStringLiteral("AUDIO_TS/ATS_01_1.AOB"),
                                       dvdtest::lpcmTitle(dvdtest::samples(4 * 334, 3))},
                                      {QStringLiteral("VIDEO_TS/VTS_01_0.IFO"), vts},
                                      {QStringLiteral("VIDEO_TS/VTS_01_1.VOB"), vob}}),
             QString());
    const dvdaudio::Disc disc = dvdaudio::readImage(image);
    int way = -1;
    // Picks the title readImage reports as AC-3, the video zone's soundtrack; if several matched,
    // the last would win.
    for (qsizetype i = 0; i < disc.titles.size(); ++i) {
        if (disc.titles.at(i).format == QLatin1String("AC-3"))
            way = int(i);
    }
    QVERIFY(way >= 0);
    QCOMPARE(disc.titles.at(way).chapterSpans.size(), 2);
    AudioEngine engine;
    // Choosing that title makes track requests for this image go to the video zone's chapters.
    engine.setDvdAudioChoice(image, way);
    QString input;
    qint64 start = -1;
    qint64 end = 0;
    AudioEngine::Take take;
    // dvdAudioTake resolves track 2 without playing: the input is the address of the second
    // chapter's span, starting at 0 with no set end (-1), decoded as 2-channel AC-3 timed from its
    // first frame, with no downmix and no pieces.
    QVERIFY(engine.dvdAudioTake(image, 2, &input, &start, &end, &take));
    QCOMPARE(input, quenlet::spanAddress(image, {disc.titles.at(way).chapterSpans.at(1)}));
    QCOMPARE(start, 0);
    QCOMPARE(end, -1);
    QCOMPARE(take.codec, QStringLiteral("ac3"));
    QCOMPARE(take.channels, 2);
    QVERIFY(take.timesFromFirstFrame && !take.downmix && take.pieces.empty());

    // Played, the chapter sounds as FFmpeg decodes the same stretch of the image.
    const QByteArray want = audiofiles::decode(input, QStringLiteral("s32le"));
    QVERIFY(want.size() > 48000 * 8);
    engine.setDevice(QStringLiteral("dac32"));
    engine.playDvdAudio(image, 2);
    QVERIFY(playToEnd(engine));
    const QByteArray got = rig.captured(QStringLiteral("dac32"));
    QVERIFY2(sameSound(got, want), qPrintable(QStringLiteral("%1 vs %2 bytes").arg(got.size()).arg(want.size())));
}

void TestDiscPlay::failures_data()
{
    // Each row names the player to call, the disc to point it at, the Blu-ray record, the track
    // and the text formatInfo must show; an empty text is filled in from dvdaudio::whyNotPlayable.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("which");
    QTest::addColumn<int>("record");
    QTest::addColumn<int>("track");
    QTest::addColumn<QString>("text");
    // The Blu-ray has one playlist, so record 3 does not exist; track 7 is past record 0's three
    // tracks; track 1 is the item whose clip stream was never written.
    QTest::addRow("blu-ray record gone") << "bd" << "bd" << 3 << 1 << "that record is not on this disc any more";
    QTest::addRow("blu-ray track gone") << "bd" << "bd" << 0 << 7 << "that track is not on this record any more";
    QTest::addRow("blu-ray audio not copied")
        << "bd" << "bd" << 0 << 1 << "the disc's audio is not here. Only its structure was copied";
    // 'none' points at nothing.iso, a path that is never created.
    QTest::addRow("blu-ray no disc") << "bd" << "none" << 0 << 1 << "not a Blu-ray: no BDMV directory";
    QTest::addRow("dvd-audio track gone") << "dvda" << "lpcm" << 0 << 9 << "That track is not on this disc any more.";
    QTest::addRow("dvd-audio unreadable") << "dvda" << "none" << 0 << 1 << "";
}

void TestDiscPlay::failures()
{
    QFETCH(QString, kind);
    QFETCH(QString, which);
    QFETCH(int, record);
    QFETCH(int, track);
    QFETCH(QString, text);
    const QString path = which == QLatin1String("bd")     ? bluray
                         : which == QLatin1String("lpcm") ? lpcmImage
                                                          : dir.filePath(QStringLiteral("nothing.iso"));
    // The unreadable-image row compares formatInfo with whatever whyNotPlayable says for that
    // path, which must at least say something.
    if (text.isEmpty())
        text = dvdaudio::whyNotPlayable(path);
    QVERIFY(!text.isEmpty());
    AudioEngine engine;
    engine.setDevice(QStringLiteral("dac16"));
    QSignalSpy failed(&engine, &AudioEngine::trackFailed);
    // Only the Blu-ray player takes a record; playDvdAudio ignores the record column.
    if (kind == QLatin1String("bd"))
        engine.playBluray(path, record, track);
    else
        engine.playDvdAudio(path, track);
    // A failure arrives as trackFailed within 10 s; the message is then read from formatInfo.
    QVERIFY(failed.wait(10000));
    QCOMPARE(engine.formatInfo(), text);
}

void TestDiscPlay::queuedSuccessorThatIsNotThereEmptiesTheQueue()
{
    AudioEngine engine;
    engine.setDevice(QStringLiteral("dac24"));
    QSignalSpy advanced(&engine, &AudioEngine::segmentAdvanced);
    engine.playDvdAudio(lpcmImage, 2);
    // Track 9 is not on the image, so queuing it must neither advance nor add sound: the capture
    // holds track 2 alone.
    engine.queueNextDvdAudio(lpcmImage, 9);
    QVERIFY(playToEnd(engine));
    QCOMPARE(advanced.size(), 0);
    QVERIFY(sameSound(rig.captured(QStringLiteral("dac24")), dvdtest::s24le(lpcmSamples, 96016, 160016)));
}

QTEST_MAIN(TestDiscPlay)
#include "tst_discplay.moc"
