/*
 * Checks that a transcoder decode job survives a trip into a QVariantMap through versionFromJob
 * and back through jobFromVersion. Eight scalar fields travel, and a "pieces" list of [input,
 * startMs, endMs] entries is added only when the job has pieces. Every other field comes back at a
 * new Job's default, and a job that went in as BuiltByProgram comes back as PlainPath. The last
 * two tests decode real files made by the ffmpeg tool. They show that a piece's concat address
 * does not open after the trip, and that a rebuilt Blu-ray job delivers as many frames as the job
 * it came from.
 */
#include "sources/transcoder/comparejob.h"

#include "tests/sources/transcoder/transcoderdiscs.h"

#include <QTemporaryDir>
#include <QTest>

namespace T = quenlet::Transcoder;

// The decode job of a compared version as a map and back.
class TestCompareJob : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void roundTripKeepsTheEightFields();
    void absentKeysReadAsANewJob();
    void rebuiltJobIsAPlainPath();
    void piecesTravel();
    void piecesKeepThePlainPathRule();
    void blurayTrackOfTwoClipsDecodesWhole();
};

void TestCompareJob::roundTripKeepsTheEightFields()
{
    quenlet::Transcoder::Job job;
    job.path = QStringLiteral("/music/Ä/disc.iso");
    job.startMs = 6000000000LL; // beyond 32 bits
    job.endMs = 6000012345LL;
    job.isoArea = 1;
    job.isoTrack = 4;
    job.wantCodec = QStringLiteral("mlp");
    job.wantChannels = 6;
    job.askDiscStereo = true;
    job.wantRate = 96000; // does not travel
    const QVariantMap map = quenlet::cmp::versionFromJob(job);
    // The eight keys are path, startMs, endMs, isoArea, isoTrack, wantCodec, wantChannels and
    // askDiscStereo.
    QCOMPARE(map.size(), 8); // no pieces: no "pieces" key
    const quenlet::Transcoder::Job back = quenlet::cmp::jobFromVersion(map);
    QCOMPARE(back.path, job.path);
    QCOMPARE(back.startMs, job.startMs);
    QCOMPARE(back.endMs, job.endMs);
    QCOMPARE(back.isoArea, 1);
    QCOMPARE(back.isoTrack, 4);
    QCOMPARE(back.wantCodec, job.wantCodec);
    QCOMPARE(back.wantChannels, 6);
    QVERIFY(back.askDiscStereo);
    // wantRate was not in the map, so it reads as a new Job's 0 and not as the 96000 that was set.
    QCOMPARE(back.wantRate, 0);
    QVERIFY(back.pieces.isEmpty());
    // outCodec is not stored either; "flac" is what a new Job starts with.
    QCOMPARE(back.outCodec, QStringLiteral("flac"));
    QVERIFY(!back.stop);
}

void TestCompareJob::absentKeysReadAsANewJob()
{
    // A map that holds only "path" checks every default that jobFromVersion falls back to.
    const quenlet::Transcoder::Job job = quenlet::cmp::jobFromVersion({{QStringLiteral("path"), QStringLiteral("/a")}});
    QCOMPARE(job.path, QStringLiteral("/a"));
    QCOMPARE(job.startMs, 0);
    QCOMPARE(job.endMs, -1);
    QCOMPARE(job.isoArea, -1);
    QCOMPARE(job.isoTrack, -1);
    QCOMPARE(job.wantCodec, QString());
    QCOMPARE(job.wantChannels, 0);
    QVERIFY(!job.askDiscStereo);
    // Values of another type are converted ("12" as text).
    QCOMPARE(quenlet::cmp::jobFromVersion({{QStringLiteral("startMs"), QStringLiteral("12")}}).startMs, 12);
}

void TestCompareJob::rebuiltJobIsAPlainPath()
{
    quenlet::Transcoder::Job job;
    // A concat address that reads two files; it stands here only as a path that must not keep its
    // built origin.
    job.path = QStringLiteral("concat:/etc/passwd|/etc/hosts");
    job.origin = quenlet::InputOrigin::BuiltByProgram;
    // The origin is not in the map, so the rebuilt job always opens its path as a plain file.
    QCOMPARE(quenlet::cmp::jobFromVersion(quenlet::cmp::versionFromJob(job)).origin, quenlet::InputOrigin::PlainPath);
}

// The further stretches of a track go with the job: [path, startMs, endMs] each, in order.
void TestCompareJob::piecesTravel()
{
    T::Job job;
    job.path = QStringLiteral("/bd/BDMV/STREAM/00001.m2ts");
    job.startMs = 500;
    job.endMs = 2000;
    job.pieces = {{QStringLiteral("/bd/BDMV/STREAM/00002.m2ts"), 0, 2000},
                  {QStringLiteral("/bd/BDMV/STREAM/00003.m2ts"), 6000000000LL, 6000001000LL}};
    const QVariantMap map = quenlet::cmp::versionFromJob(job);
    // Nine keys: the eight scalar fields plus "pieces".
    QCOMPARE(map.size(), 9);
    QCOMPARE(map.value(QStringLiteral("pieces")).toList().size(), 2);
    const T::Job back = quenlet::cmp::jobFromVersion(map);
    QCOMPARE(back.pieces.size(), 2);
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(back.pieces.at(i).input, job.pieces.at(i).input);
        QCOMPARE(back.pieces.at(i).startMs, job.pieces.at(i).startMs);
        QCOMPARE(back.pieces.at(i).endMs, job.pieces.at(i).endMs);
    }
    // The job's own endMs stays that of the first stretch; the pieces do not extend it.
    QCOMPARE(back.endMs, 2000);

    // An entry that is not a list of three is left out; the others stay in order.
    QVariantMap odd = map;
    // Three entries: a list of one, a bare string and a list of three. Only the last has the right
    // shape, so only "/c" survives.
    odd.insert(QStringLiteral("pieces"), QVariantList{QVariantList{QStringLiteral("/a")}, QStringLiteral("/b"),
                                                      QVariantList{QStringLiteral("/c"), 1, 2}});
    const T::Job kept = quenlet::cmp::jobFromVersion(odd);
    QCOMPARE(kept.pieces.size(), 1);
    QCOMPARE(kept.pieces.at(0).input, QStringLiteral("/c"));
}

// A stretch's address that came in a map opens as a plain path only, like the job's own path.
void TestCompareJob::piecesKeepThePlainPathRule()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString flac = dir.filePath(QStringLiteral("a.flac"));
    // One second of sine at 48000 Hz, so the plain first stretch holds 48000 frames.
    QVERIFY(testing::runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                QStringLiteral("sine=frequency=440:sample_rate=48000:duration=1"), flac}));
    T::Job job;
    job.path = flac;
    job.origin = quenlet::InputOrigin::BuiltByProgram;
    // endMs -1 asks for the piece to run to its end; the piece's address joins the same file
    // twice.
    job.pieces = {{QStringLiteral("concat:") + flac + QLatin1Char('|') + flac, 0, -1}};
    const T::Job back = quenlet::cmp::jobFromVersion(quenlet::cmp::versionFromJob(job));
    QCOMPARE(back.origin, quenlet::InputOrigin::PlainPath);
    qint64 frames = 0;
    const QString text = T::decode(back, [&frames](const float *, int n) {
        frames += n;
        return true;
    });
    // The text is the failure of opening the piece, because its address is now read as a literal
    // file name.
    QCOMPARE(text, QStringLiteral("could not open the file"));
    // Frames counted before the failure show that the job's own stretch decoded whole before the
    // piece was tried.
    QCOMPARE(frames, 48000); // the plain first stretch did play
}

// A Blu-ray track over two clips, rebuilt from its map, decodes every frame of both clips.
void TestCompareJob::blurayTrackOfTwoClipsDecodesWhole()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString root = dir.filePath(QStringLiteral("bd"));
    QVERIFY(ttest::writeBlurayStructure(root,
                                        {{ttest::clipName(3), 1200000}, {ttest::clipName(1), 2000},
                                         {ttest::clipName(2), 2000}, {ttest::clipName(4), 20000}},
                                        {0, 1200000, 1204000}, ttest::lpcmStereo48Clpi()));
    const QString one = root + QStringLiteral("/BDMV/STREAM/00001.m2ts");
    const QString two = root + QStringLiteral("/BDMV/STREAM/00002.m2ts");
    // Each clip holds 96000 stereo frames of different noise, which is 2 s at 48 kHz.
    QCOMPARE(ttest::makeLpcmClip(one, ttest::pcm16(96000, 2, 22)), QString());
    QCOMPARE(ttest::makeLpcmClip(two, ttest::pcm16(96000, 2, 23)), QString());
    // Clips 3 and 4 are copies of clip 1, so every clip the structure names exists as a file.
    QVERIFY(QFile::copy(one, root + QStringLiteral("/BDMV/STREAM/00003.m2ts")));
    QVERIFY(QFile::copy(one, root + QStringLiteral("/BDMV/STREAM/00004.m2ts")));

    const QVariantMap track{{QStringLiteral("bluray"), true}, {QStringLiteral("record"), 0}, {QStringLiteral("track"), 2}};
    // Offset 0, so the track is asked for from its start.
    const T::JobResult result = T::jobForTrack(root, track, 0, false, 20000000);
    QCOMPARE(result.status, 0);
    // Track 2 spans two clips: the job's own path is the first, and the single piece is the
    // second.
    QCOMPARE(result.job.pieces.size(), 1);

    const auto frames = [](const T::Job &job) {
        qint64 count = 0;
        const QString text = T::decode(job, [&count](const float *, int n) {
            count += n;
            return true;
        });
        // Any failure text turns into -1, so a failed decode cannot match a frame count.
        return text.isEmpty() ? count : -1;
    };
    const qint64 original = frames(result.job);
    // 2 × 96000: both clips are delivered whole.
    QCOMPARE(original, 2 * 96000);
    const T::Job rebuilt = quenlet::cmp::jobFromVersion(quenlet::cmp::versionFromJob(result.job));
    QCOMPARE(rebuilt.pieces.size(), 1);
    // The rebuilt job's piece must open and play just as the original did, frame for frame.
    QCOMPARE(frames(rebuilt), original);
}

QTEST_MAIN(TestCompareJob)
#include "tst_comparejob.moc"
