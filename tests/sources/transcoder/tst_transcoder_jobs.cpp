// Transcoder jobs and inputs: jobs built from tracks of every kind (ranges and offsets, refusals,
// cancellation), the interrupt, and what openInput lets FFmpeg open.

#include "sources/addresses.h"
#include "sources/bluray/bluray_choice.h"
#include "sources/dvd/dvdalpcm.h"
#include "sources/dvd/dvdaudio.h"
#include "sources/ffmpeg/ffmpeg.h"
#include "sources/transcoder/transcoder.h"
#include "tests/sources/transcoder/transcoderdiscs.h"

#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <limits>

namespace T = quenlet::Transcoder;
using quenlet::InputOrigin;

namespace {

// Builds a QVariantMap from short Latin-1 keys so that track descriptions fit on one line.
// QVariantMap::insert replaces an existing key, so if a key is repeated the last value wins.
QVariantMap map(std::initializer_list<std::pair<const char *, QVariant>> entries)
{
    QVariantMap m;
    for (const auto &[key, value] : entries)
        m.insert(QString::fromLatin1(key), value);
    return m;
}

// Opens with T::openInput and says which codec FFmpeg found (empty when the open failed).
QString openedCodec(const QString &path, InputOrigin origin, int *status = nullptr)
{
    T::Interrupt interrupt;
    AVFormatContext *raw = nullptr;
    // A negative result is still passed back through status before returning, which lets callers
    // tell a refused or failed open from a probe that found nothing.
    const int result = T::openInput(&raw, path, &interrupt, origin);
    if (status)
        *status = result;
    if (result < 0)
        return {};
    // The context is handed to ff::Input straight after a successful open, before any early return
    // below.
    const quenlet::ff::Input input(raw);
    if (avformat_find_stream_info(raw, nullptr) < 0 || raw->nb_streams < 1)
        return {};
    const AVCodecParameters *p = raw->streams[0]->codecpar;
    // Gives "codec/rate/channels" for the first stream, for example "flac/44100/2" for the stereo
    // 44.1 kHz file built in initTestCase.
    return QStringLiteral("%1/%2/%3")
        .arg(QString::fromLatin1(avcodec_get_name(p->codec_id)))
        .arg(p->sample_rate)
        .arg(p->ch_layout.nb_channels);
}

} // namespace

// The fixtures are built once in initTestCase and shared read-only by every test slot. They are a
// FLAC file, a raw CD image, a Blu-ray folder, a DVD-Audio image and an SACD image.
class TestTranscoderJobs : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir_;
    QString flac_;
    QString image_;
    QString bdRoot_;
    QString dvd_;
    QString sacd_;
    // Every name resolves inside dir_, so all files made by the tests go into the one temporary
    // directory.
    QString path(const QString &name) const { return dir_.filePath(name); }

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        // Test mode and both QSettings paths point settings at the temporary "config" folder.
        // Anything the code under test writes there, such as a remembered Blu-ray stream, stays
        // out of the user's own settings.
        QStandardPaths::setTestModeEnabled(true);
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, path(QStringLiteral("config")));
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, path(QStringLiteral("config")));

        // 44100 * 3 frames at 44100 Hz and 2 channels gives 3 s of s16le audio, which is then
        // encoded to a.flac.
        QVERIFY(testing::writeFile(path(QStringLiteral("a.raw")), ttest::pcm16(44100 * 3, 2, 1)));
        flac_ = path(QStringLiteral("a.flac"));
        QVERIFY(ttest::encodeRaw(path(QStringLiteral("a.raw")), QStringLiteral("s16le"), 44100, 2, flac_, {}));
        // A raw audio CD image: 5 s of samples, whole sectors.
        image_ = path(QStringLiteral("disc.BIN"));
        QVERIFY(testing::writeFile(image_, ttest::pcm16(44100 * 5, 2, 2)));

        // Blu-ray: track 1 is two items of 100 s (clips 1 and 2), track 2 the rest of a 20-minute record.
        bdRoot_ = path(QStringLiteral("bd"));
        // The durations are in milliseconds, so clips 1 and 2 last 100000 ms (100 s) each and clip
        // 3 lasts 1000000 ms.
        QVERIFY(ttest::writeBlurayStructure(bdRoot_,
                                            {{ttest::clipName(1), 100000}, {ttest::clipName(2), 100000},
                                             {ttest::clipName(3), 1000000}},
                                            {0, 200000}, ttest::lpcmStereo48Clpi()));
        // Only clip 1 gets real LPCM data, half a second at 48 kHz (48000 / 2 frames). Clips 2 and
        // 3 are byte copies of it, so each clip file holds the same short audio whatever duration
        // the structure claims.
        const QString clip = ttest::makeLpcmClip(bdRoot_ + QStringLiteral("/BDMV/STREAM/00001.m2ts"),
                                                 ttest::pcm16(48000 / 2, 2, 3));
        // The helpers return an error text that is empty on success, so QVERIFY2 prints the text
        // when it fails.
        QVERIFY2(clip.isEmpty(), qPrintable(clip));
        for (const char *copy : {"/BDMV/STREAM/00002.m2ts", "/BDMV/STREAM/00003.m2ts"})
            QVERIFY(QFile::copy(bdRoot_ + QStringLiteral("/BDMV/STREAM/00001.m2ts"), bdRoot_ + QString::fromLatin1(copy)));

        dvd_ = path(QStringLiteral("dvda.iso"));
        const QString made = ttest::makeLpcmDvd(dvd_, dvdtest::samples(352032, 9));
        QVERIFY2(made.isEmpty(), qPrintable(made));

        sacd_ = path(QStringLiteral("sacd.iso"));
        const QString sacd = ttest::makeSacd(sacd_, {30, 20}, nullptr);
        QVERIFY2(sacd.isEmpty(), qPrintable(sacd));
    }

    // Tracks of files and cue sheets: the stretch is the track's, moved by the offset.
    void fileTracks_data()
    {
        QTest::addColumn<QVariantMap>("track");
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<int>("status");
        QTest::addColumn<qint64>("startMs");
        QTest::addColumn<qint64>("endMs");

        // endMs -1 marks an open end, meaning the job runs to the end of the file. An empty track
        // map with offset 0 therefore covers the whole file.
        QTest::addRow("whole file") << QVariantMap() << qint64(0) << 0 << qint64(0) << qint64(-1);
        QTest::addRow("whole file from 2 s") << QVariantMap() << qint64(2000) << 0 << qint64(2000) << qint64(-1);
        // The offset is added to the cue start: 60000 + 5000 gives 65000, while the cue's end of
        // 120000 is kept.
        QTest::addRow("cue track") << map({{"startMs", 60000}, {"endMs", 120000}}) << qint64(5000) << 0 << qint64(65000)
                                   << qint64(120000);
        // An end of 0 is treated like -1, so the job runs to the end of the file instead of
        // stopping at 0.
        QTest::addRow("cue track with end 0") << map({{"startMs", 60000}, {"endMs", 0}}) << qint64(5000) << 0
                                              << qint64(65000) << qint64(-1);
        QTest::addRow("last cue track") << map({{"startMs", 60000}, {"endMs", -1}}) << qint64(500000) << 0
                                        << qint64(560000) << qint64(-1);
        // The track is 120000 - 60000 = 60000 ms long. An offset equal to that length is clamped
        // to start at 119999, one millisecond before the end, so the job is never empty.
        QTest::addRow("offset at the length starts 1 ms before the end")
            << map({{"startMs", 60000}, {"endMs", 120000}}) << qint64(60000) << 0 << qint64(119999) << qint64(120000);
        // One millisecond past the length is refused with status 416 and code "bad-range". The job
        // fields are not checked in this row.
        QTest::addRow("offset past the length") << map({{"startMs", 60000}, {"endMs", 120000}}) << qint64(60001) << 416
                                                << qint64(0) << qint64(0);
    }

    void fileTracks()
    {
        QFETCH(QVariantMap, track);
        QFETCH(qint64, offset);
        QFETCH(int, status);
        QFETCH(qint64, startMs);
        QFETCH(qint64, endMs);
        // The fourth argument picks the output codec: false gives "flac" here, and true gives
        // "opus" in optionsOfTheJob. budgetUs comes out as 0 here even though 20000000 is passed.
        const T::JobResult result = T::jobForTrack(flac_, track, offset, false, 20000000);
        QCOMPARE(result.status, status);
        if (status != 0) {
            QCOMPARE(result.code, QStringLiteral("bad-range"));
            QCOMPARE(result.message, QStringLiteral("that position is past the end of the track"));
            return;
        }
        QVERIFY(result.code.isEmpty());
        QVERIFY(result.message.isEmpty());
        QCOMPARE(result.job.path, flac_);
        QCOMPARE(result.job.startMs, startMs);
        QCOMPARE(result.job.endMs, endMs);
        // Plain file jobs carry no ISO track, so isoTrack stays -1.
        QCOMPARE(result.job.budgetUs, 0);
        QCOMPARE(result.job.outCodec, QStringLiteral("flac"));
        QCOMPARE(result.job.isoTrack, -1);
    }

    void optionsOfTheJob()
    {
        std::atomic<bool> stop{false};
        // A null generation with expected value 0 and a stop flag builds the job anyway. The job
        // keeps the flag's address, so a later decode can see the stop being set.
        const T::JobResult result = T::jobForTrack(flac_, {}, 0, true, 1000000, nullptr, 0, &stop);
        QCOMPARE(result.status, 0);
        QCOMPARE(result.job.outCodec, QStringLiteral("opus"));
        QCOMPARE(result.job.stop, &stop);
        // Jobs built by jobForTrack are marked BuiltByProgram. A default Job below is PlainPath,
        // which limits what openInput will accept for it.
        QCOMPARE(result.job.origin, InputOrigin::BuiltByProgram);

        // A fresh job as the other parts expect it.
        const T::Job fresh;
        QCOMPARE(fresh.endMs, -1);
        QCOMPARE(fresh.isoArea, -1);
        QCOMPARE(fresh.isoTrack, -1);
        QCOMPARE(fresh.outCodec, QStringLiteral("flac"));
        QCOMPARE(fresh.wantRate, 0);
        QCOMPARE(fresh.origin, InputOrigin::PlainPath);
    }

    void unreadableFiles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message");
        // The missing file is never written because its bytes are empty. Both rows map to status
        // 422 and code "unreadable", and only the reason after the colon differs.
        QTest::addRow("missing") << QStringLiteral("missing.flac") << QByteArray()
                                 << QStringLiteral("this file cannot be read: could not open the file");
        QTest::addRow("text") << QStringLiteral("notes.flac") << QByteArray(4000, 'x')
                              << QStringLiteral("this file cannot be read: no audio stream in the file");
    }

    void unreadableFiles()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        if (!bytes.isEmpty())
            QVERIFY(testing::writeFile(path(name), bytes));
        const T::JobResult result = T::jobForTrack(path(name), {}, 0, false, 20000000);
        QCOMPARE(result.status, 422);
        QCOMPARE(result.code, QStringLiteral("unreadable"));
        QCOMPARE(result.message, message);
    }

    void openSourceReasons()
    {
        // A picture: FFmpeg opens it, but it holds no sound.
        const QString picture = path(QStringLiteral("cover.png"));
        QVERIFY(testing::runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                    QStringLiteral("color=c=red:s=16x16:d=0.04"), QStringLiteral("-frames:v"),
                                    QStringLiteral("1"), picture}));
        T::Job job;
        job.path = picture;
        // openSource returns a reason text and an empty string on success. A PNG opens in FFmpeg
        // but has no audio stream, so it fails with the same reason as the text file above.
        QCOMPARE(T::openSource(job), QStringLiteral("no audio stream in the file"));
        job.path = flac_;
        QCOMPARE(T::openSource(job), QString());
        // SACD jobs are never probed.
        job.path = path(QStringLiteral("nothing.iso"));
        // Any isoTrack of 0 or more marks an SACD job. Such a job is accepted without touching the
        // path, so even a file that does not exist passes.
        job.isoTrack = 0;
        QCOMPARE(T::openSource(job), QString());
        // A generation that moved on abandons the open.
        std::atomic<qint64> generation{5};
        job.path = flac_;
        job.isoTrack = -1;
        // When the generation is 5 but the caller expected 4, the open is abandoned and reported
        // like an ordinary open failure. A matching generation opens normally.
        QCOMPARE(T::openSource(job, &generation, 4), QStringLiteral("could not open the file"));
        QCOMPARE(T::openSource(job, &generation, 5), QString());
    }

    // A request nobody waits for any more is answered 499 "cancelled", whatever the track.
    void cancelledRequests_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QVariantMap>("track");
        QTest::addColumn<bool>("byStop");
        const QVariantMap dvda = map({{"dvda", true}, {"track", 1}});
        const QVariantMap bluray = map({{"bluray", true}, {"record", 0}, {"track", 1}});
        const QVariantMap sacd = map({{"sacd", true}, {"area", 0}, {"track", 0}});
        QTest::addRow("file, stop") << QStringLiteral("flac") << QVariantMap() << true;
        QTest::addRow("file, generation") << QStringLiteral("flac") << QVariantMap() << false;
        QTest::addRow("cue track, stop") << QStringLiteral("flac") << map({{"startMs", 100}, {"endMs", 900}}) << true;
        QTest::addRow("DVD-Audio, stop") << QStringLiteral("dvd") << dvda << true;
        QTest::addRow("DVD-Audio, generation") << QStringLiteral("dvd") << dvda << false;
        QTest::addRow("Blu-ray, stop") << QStringLiteral("bd") << bluray << true;
        QTest::addRow("Blu-ray, generation") << QStringLiteral("bd") << bluray << false;
        QTest::addRow("SACD, stop") << QStringLiteral("sacd") << sacd << true;
    }

    void cancelledRequests()
    {
        QFETCH(QString, source);
        QFETCH(QVariantMap, track);
        QFETCH(bool, byStop);
        // Picks the fixture path named by the data row, and falls back to the SACD image for
        // "sacd".
        const QString where = source == QLatin1String("flac") ? flac_
                              : source == QLatin1String("dvd") ? dvd_
                              : source == QLatin1String("bd")  ? bdRoot_
                                                               : sacd_;
        // Each row triggers exactly one cause. With byStop the flag is set and the generation (1)
        // equals the expected 1. Without byStop the flag is clear and the generation (2) differs
        // from the expected 1.
        std::atomic<bool> stop{byStop};
        std::atomic<qint64> generation{byStop ? 1 : 2};
        const T::JobResult result = T::jobForTrack(where, track, 0, false, 20000000, &generation, 1, &stop);
        // The cancellation check is expected to win for every source type before any disc-specific
        // error is returned.
        QCOMPARE(result.status, 499);
        QCOMPARE(result.code, QStringLiteral("cancelled"));
        QVERIFY(result.message.isEmpty());
    }

    void sacdTracks()
    {
        // For SACD the offset (700) becomes startMs as it is, and the end stays open at -1. The
        // path is the ISO itself, and the area and track are carried in isoArea and isoTrack.
        T::JobResult result = T::jobForTrack(sacd_, map({{"sacd", true}, {"area", 0}, {"track", 1}}), 700, false, 0);
        QCOMPARE(result.status, 0);
        QCOMPARE(result.job.path, sacd_);
        QCOMPARE(result.job.isoArea, 0);
        QCOMPARE(result.job.isoTrack, 1);
        QCOMPARE(result.job.startMs, 700);
        QCOMPARE(result.job.endMs, -1);
        // An area or track that does not exist is found out only when decoding.
        result = T::jobForTrack(sacd_, map({{"sacd", true}, {"area", 1}, {"track", 0}}), 0, false, 0);
        QCOMPARE(result.status, 0);
        // The callback returns true to keep decoding, so the returned text can only come from the
        // missing area or track.
        QCOMPARE(T::decode(result.job, [](const float *, int) { return true; }),
                 QStringLiteral("this SACD area/track is unavailable"));
    }

    void dvdAudioTracks()
    {
        const T::JobResult result = T::jobForTrack(dvd_, map({{"dvda", true}, {"track", 2}}), 250, false, 20000000);
        QCOMPARE(result.status, 0);
        // DVD-Audio jobs do not point at the ISO. Their path is an LPCM address built by the
        // library, which is why origin must be BuiltByProgram for it to open later.
        QVERIFY(quenlet::isDvdaLpcmAddress(result.job.path));
        QCOMPARE(result.job.startMs, 250);
        QVERIFY(!result.job.askDiscStereo);
        QCOMPARE(result.job.origin, InputOrigin::BuiltByProgram);

        // A track number past the last one and a non-disc file flagged as dvda both give 404 with
        // code "no-dvda".
        const T::JobResult missing = T::jobForTrack(dvd_, map({{"dvda", true}, {"track", 9}}), 0, false, 20000000);
        QCOMPARE(missing.status, 404);
        QCOMPARE(missing.code, QStringLiteral("no-dvda"));
        QCOMPARE(missing.message, QStringLiteral("that track is not on this DVD-Audio image"));
        const T::JobResult notADisc = T::jobForTrack(flac_, map({{"dvda", true}, {"track", 1}}), 0, false, 20000000);
        QCOMPARE(notADisc.status, 404);
        QCOMPARE(notADisc.code, QStringLiteral("no-dvda"));
    }

    void dvdTitleIndex()
    {
        dvdaudio::Disc disc;
        dvdaudio::Title lpcm;
        lpcm.format = QStringLiteral("LPCM");
        lpcm.channels = 2;
        lpcm.rate = 96000;
        dvdaudio::Title mlp = lpcm;
        mlp.format = QStringLiteral("MLP");
        mlp.channels = 6;
        disc.titles = {lpcm, mlp, mlp};
        // Titles 1 and 2 share the same key, and the first match, index 1, is returned.
        QCOMPARE(T::dvdTitleIndex(disc, dvdaudio::wayKey(mlp)), 1);
        QCOMPARE(T::dvdTitleIndex(disc, dvdaudio::wayKey(lpcm)), 0);
        QCOMPARE(T::dvdTitleIndex(disc, QString()), -1);
        // A key that differs only in letter case is not found, so the lookup is case-sensitive. An
        // empty key or an unrelated string also gives -1.
        QCOMPARE(T::dvdTitleIndex(disc, dvdaudio::wayKey(lpcm).toUpper()), -1);
        QCOMPARE(T::dvdTitleIndex(disc, QStringLiteral("audio/LPCM")), -1);
    }

    // Two pieces of 100 s: where an offset lands.
    void blurayOffsets_data()
    {
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("clip");
        QTest::addColumn<qint64>("startMs");
        QTest::addColumn<qint64>("endMs");
        QTest::addColumn<int>("pieces");
        // Each clip lasts 100 s. An offset inside clip 1 starts there, and "pieces" lists what
        // follows, here clip 2 from 0 to 100000.
        QTest::addRow("start") << qint64(0) << 0 << QStringLiteral("00001") << qint64(0) << qint64(100000) << 1;
        QTest::addRow("inside the first") << qint64(99999) << 0 << QStringLiteral("00001") << qint64(99999)
                                          << qint64(100000) << 1;
        // Offsets from 100000 on land in clip 2 at offset - 100000, so 150000 starts at 50000 and
        // no pieces follow.
        QTest::addRow("start of the second") << qint64(100000) << 0 << QStringLiteral("00002") << qint64(0)
                                             << qint64(100000) << 0;
        QTest::addRow("inside the second") << qint64(150000) << 0 << QStringLiteral("00002") << qint64(50000)
                                           << qint64(100000) << 0;
        // An offset equal to the track length (200000) starts one millisecond before clip 2's end,
        // at 99999, following the same clamp as file tracks.
        QTest::addRow("at the end") << qint64(200000) << 0 << QStringLiteral("00002") << qint64(99999) << qint64(100000)
                                    << 0;
        // An offset past the 200000 ms track is refused with 416, and the other columns are not
        // used in this row.
        QTest::addRow("past the end") << qint64(200001) << 416 << QString() << qint64(0) << qint64(0) << 0;
    }

    void blurayOffsets()
    {
        QFETCH(qint64, offset);
        QFETCH(int, status);
        QFETCH(QString, clip);
        QFETCH(qint64, startMs);
        QFETCH(qint64, endMs);
        QFETCH(int, pieces);
        const T::JobResult result =
            T::jobForTrack(bdRoot_, map({{"bluray", true}, {"record", 0}, {"track", 1}}), offset, false, 20000000);
        QCOMPARE(result.status, status);
        if (status) {
            QCOMPARE(result.code, QStringLiteral("bad-range"));
            QCOMPARE(result.message, QStringLiteral("that position is past the end of the track"));
            return;
        }
        QCOMPARE(result.job.path, bdRoot_ + QStringLiteral("/BDMV/STREAM/") + clip + QStringLiteral(".m2ts"));
        QCOMPARE(result.job.startMs, startMs);
        QCOMPARE(result.job.endMs, endMs);
        QCOMPARE(result.job.pieces.size(), pieces);
        // Blu-ray jobs state the codec and channel count to pick from the clip, and here ask for
        // the stereo LPCM stream.
        QCOMPARE(result.job.wantCodec, QStringLiteral("pcm_bluray"));
        QCOMPARE(result.job.wantChannels, 2);
        if (pieces == 1) {
            QCOMPARE(result.job.pieces[0].input, bdRoot_ + QStringLiteral("/BDMV/STREAM/00002.m2ts"));
            QCOMPARE(result.job.pieces[0].startMs, 0);
            QCOMPARE(result.job.pieces[0].endMs, 100000);
        }
    }

    void blurayRefusals()
    {
        const QVariantMap first = map({{"bluray", true}, {"record", 0}, {"track", 1}});
        // Track 7 does not exist on the fixture, so the request gives 404 with code "no-bluray".
        T::JobResult result = T::jobForTrack(bdRoot_, map({{"bluray", true}, {"record", 0}, {"track", 7}}), 0, false, 0);
        QCOMPARE(result.status, 404);
        QCOMPARE(result.code, QStringLiteral("no-bluray"));
        QCOMPARE(result.message, QStringLiteral("that track is not on this Blu-ray"));

        // Only the structure was copied.
        const QString bare = path(QStringLiteral("bare"));
        // This folder gets playlist and clip information but no STREAM files. The refusal then
        // carries its own message saying that only the structure was copied.
        QVERIFY(ttest::writeBlurayStructure(bare, {{ttest::clipName(1), 600000}, {ttest::clipName(2), 600000}}, {0},
                                            ttest::lpcmStereo48Clpi()));
        result = T::jobForTrack(bare, first, 0, false, 0);
        QCOMPARE(result.status, 404);
        QCOMPARE(result.code, QStringLiteral("no-bluray"));
        QCOMPARE(result.message, QStringLiteral("the disc's audio is not here. Only its structure was copied"));
    }

    // A remembered stream of more than two channels gives way to the best two-channel stream.
    void blurayStreamChoice()
    {
        const QString root = path(QStringLiteral("two-streams"));
        // Builds one clip that lists two audio streams, one with 6 channels and one stereo. The
        // clip file itself is copied from the shared fixture.
        QVERIFY(ttest::writeBlurayStructure(
            root, {{ttest::clipName(1), 1300000}}, {0},
            bdtest::writeClpi({{bdtest::ClipAudio{0x83, 6, 1}, bdtest::ClipAudio{0x80, 3, 1}}})));
        QVERIFY(QDir().mkpath(root + QStringLiteral("/BDMV/STREAM")));
        QVERIFY(QFile::copy(bdRoot_ + QStringLiteral("/BDMV/STREAM/00001.m2ts"), root + QStringLiteral("/BDMV/STREAM/00001.m2ts")));
        const bluray::Disc disc = bluray::readDisc(root);
        QCOMPARE(disc.streams.size(), 2);
        // The test does not assume which order readDisc returns the streams in, so the six-channel
        // index is found by its channel count.
        const int six = disc.streams[0].channels == 6 ? 0 : 1;
        // The remembered choice is written through the settings path set in initTestCase.
        // rememberedStream must then report that same index.
        bluray::rememberStream(root, 0, disc.streams[six]);
        QCOMPARE(bluray::rememberedStream(disc, root, 0), six);

        // Although the six-channel stream is remembered, the job still asks for a 2-channel
        // pcm_bluray stream.
        T::JobResult result = T::jobForTrack(root, map({{"bluray", true}, {"record", 0}, {"track", 1}}), 0, false, 0);
        QCOMPARE(result.status, 0);
        QCOMPARE(result.job.wantCodec, QStringLiteral("pcm_bluray"));
        QCOMPARE(result.job.wantChannels, 2);
        // Named by its key, the six-channel stream gives way too; the stereo one is taken as named.
        result = T::jobForTrack(root,
                                map({{"bluray", true}, {"record", 0}, {"track", 1},
                                     {"wayKey", bluray::streamWayKey(disc.streams[six])}}),
                                0, false, 0);
        QCOMPARE(result.job.wantCodec, QStringLiteral("pcm_bluray"));
        // Forgetting the choice keeps the remembered stream from affecting any later run that uses
        // the same root.
        bluray::forgetStreamChoice(root, 0);
    }

    void interruptCheck_data()
    {
        QTest::addColumn<bool>("stop");
        // "expected" is the generation value the interrupt compares against, and the shared
        // generation is 3 in every row.
        QTest::addColumn<qint64>("deadline"); // on FFmpeg's wall clock in µs; 0: none
        QTest::addColumn<qint64>("expected");
        QTest::addColumn<int>("answer");
        // An answer of 1 means FFmpeg should abort the blocking call and 0 means carry on. A
        // deadline of 1 µs is long past, while the qint64 maximum is never reached.
        QTest::addRow("nothing set") << false << qint64(0) << qint64(3) << 0;
        QTest::addRow("stop") << true << qint64(0) << qint64(3) << 1;
        QTest::addRow("deadline ahead") << false << std::numeric_limits<qint64>::max() << qint64(3) << 0;
        QTest::addRow("deadline passed") << false << qint64(1) << qint64(3) << 1;
        QTest::addRow("generation moved") << false << qint64(0) << qint64(2) << 1;
    }

    void interruptCheck()
    {
        QFETCH(bool, stop);
        QFETCH(qint64, deadline);
        QFETCH(qint64, expected);
        QFETCH(int, answer);
        std::atomic<bool> flag{stop};
        std::atomic<qint64> generation{3};
        T::Interrupt interrupt{&flag, deadline, &generation, expected};
        QCOMPARE(T::interruptCheck(&interrupt), answer);
        // A default-constructed Interrupt has nothing to check and always answers 0.
        T::Interrupt empty;
        QCOMPARE(T::interruptCheck(&empty), 0);
    }

    // Raw CD images open as 44.1 kHz stereo PCM only under their own suffixes.
    void cdImages()
    {
        // Both the upper-case .BIN suffix and .mdf open as pcm_s16le at 44100 Hz with 2 channels.
        QCOMPARE(openedCodec(image_, InputOrigin::PlainPath), QStringLiteral("pcm_s16le/44100/2"));
        const QString mdf = path(QStringLiteral("disc.mdf"));
        QVERIFY(QFile::copy(image_, mdf));
        QCOMPARE(openedCodec(mdf, InputOrigin::PlainPath), QStringLiteral("pcm_s16le/44100/2"));
        const QString other = path(QStringLiteral("disc.pcm"));
        QVERIFY(QFile::copy(image_, other));
        // The same bytes under a .pcm suffix must not be taken as a CD image.
        QVERIFY(openedCodec(other, InputOrigin::PlainPath) != QStringLiteral("pcm_s16le/44100/2"));
    }

    // Addresses open only when the program made them: never from a plain path a peer could send.
    void addressesNeedTheProgramsWord()
    {
        // spanAddress describes byte ranges of a file. This one covers the whole FLAC, and the one
        // below splits it at byte 100 into two spans that are joined back together.
        const QString span = quenlet::spanAddress(flac_, {quenlet::ByteSpan{0, QFileInfo(flac_).size()}});
        int status = 0;
        QCOMPARE(openedCodec(span, InputOrigin::BuiltByProgram), QStringLiteral("flac/44100/2"));
        // As a PlainPath the same address fails to open with a negative status, so a path sent
        // from outside cannot reach the span reader.
        QVERIFY(openedCodec(span, InputOrigin::PlainPath, &status).isEmpty());
        QVERIFY(status < 0);
        const QString concat = quenlet::spanAddress(flac_, {quenlet::ByteSpan{0, 100}, quenlet::ByteSpan{100, QFileInfo(flac_).size() - 100}});
        QCOMPARE(openedCodec(concat, InputOrigin::BuiltByProgram), QStringLiteral("flac/44100/2"));
        QVERIFY(openedCodec(concat, InputOrigin::PlainPath, &status).isEmpty());
        QVERIFY(status < 0);

        // A DVD-Audio address opens for the program only.
        const T::JobResult dvd = T::jobForTrack(dvd_, map({{"dvda", true}, {"track", 1}}), 0, false, 20000000);
        QCOMPARE(dvd.status, 0);
        QCOMPARE(openedCodec(dvd.job.path, InputOrigin::BuiltByProgram), QStringLiteral("pcm_s24le/96000/2"));
        // ignoreMessage both silences the expected warning and makes the test fail if that warning
        // is not logged.
        QTest::ignoreMessage(QtWarningMsg, "[transcoder] refusing a DVD-Audio address that did not come from the library");
        QVERIFY(openedCodec(dvd.job.path, InputOrigin::PlainPath, &status).isEmpty());
        // The refusal uses AVERROR(EPERM), so it can be told apart from a file that simply failed
        // to open.
        QCOMPARE(status, AVERROR(EPERM));

        // A job made by hand keeps to plain paths unless its maker says otherwise.
        T::Job job;
        job.path = concat;
        // A hand-made Job defaults to PlainPath, so the span address fails until origin is set to
        // BuiltByProgram.
        QCOMPARE(T::openSource(job), QStringLiteral("could not open the file"));
        job.origin = InputOrigin::BuiltByProgram;
        QCOMPARE(T::openSource(job), QString());
        // jobForTrack marks its jobs BuiltByProgram, so a span address given as a file path still
        // produces a usable job.
        QCOMPARE(T::jobForTrack(concat, {}, 0, false, 0).status, 0);
    }
};

// Runs the slots under a QCoreApplication with no GUI. The .moc include is needed because Q_OBJECT
// is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestTranscoderJobs)
#include "tst_transcoder_jobs.moc"
