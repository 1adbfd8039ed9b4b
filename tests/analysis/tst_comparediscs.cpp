/*
 * These tests compare a version read from a made DVD-Audio image with FLAC files, through the real
 * compare preparation and the engine playing on an ALSA test device. Each test writes albums into
 * the library database, starts a CompareSession with a list of picks, and waits for the session's
 * phase to move on. It then checks the prepared job, the playback or the error text. A message
 * handler guarded by a mutex collects log lines from any thread, so a test can see which disc
 * title was streamed.
 */
#include "analysis/compareprep.h"
#include "analysis/comparesession.h"
#include "audio/audioengine.h"
#include "comparefixture.h"
#include "library/db.h"
#include "library/library.h"
#include "sources/dvd/dvdaudio.h"
#include "tests/audio/alsatestrig.h"
#include "tests/sources/transcoder/transcoderdiscs.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <QMutex>
#include <QStringList>

#include <new>

// A disc version compared with a file, from the real preparation to the engine on the capture rig.

using namespace comparetest;

namespace {

// The log lines of the run, from whichever thread wrote them.
QMutex logMutex;
// The lines are guarded by logMutex because preparation may log from threads other than the test's
// own.
QStringList logLines;
QtMessageHandler previousHandler = nullptr;

// Each line is kept under the lock and then forwarded, so the usual output is still printed while
// the handler is installed.
void keepLine(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    {
        QMutexLocker lock(&logMutex);
        logLines << text;
    }
    if (previousHandler)
        previousHandler(type, context, text);
}

} // namespace

class TestCompareDiscs : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void dvdAudioTitleAgainstFlac();
    void dvdAudioPickTitleReachesTheJob();
    void aThrowingPreparationEndsInError();

private:
    AlsaTestRig rig;
    QTemporaryDir dir;
};

void TestCompareDiscs::initTestCase()
{
    // Every test plays on the rig's devices, so installing it must succeed first.
    QVERIFY(rig.install());
    QVERIFY(dir.isValid());
    // Data stored under the XDG data home goes to the temporary directory. This is set in
    // initTestCase, before any Library is built.
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath(QStringLiteral("data"))));
}

void TestCompareDiscs::dvdAudioTitleAgainstFlac()
{
    const QString image = dir.filePath(QStringLiteral("lpcm.iso"));
    // An empty string means the image was made. It holds 352032 samples drawn from seed 5.
    QCOMPARE(ttest::makeLpcmDvd(image, dvdtest::samples(352032, 5)), QString());
    const QString flac = dir.filePath(QStringLiteral("third.flac"));
    QVERIFY(sine(flac, 440, 2.0, 96000));
    Library library;
    quenlet::cmp::install(library);
    // Only the third track is marked as DVD-Audio with track number 3; the first two share the
    // plain image path.
    QJsonObject disc = track(image, QStringLiteral("Third"), QStringLiteral("0:02"));
    disc.insert(QStringLiteral("dvda"), true);
    disc.insert(QStringLiteral("track"), 3);
    const QJsonArray discList{track(image, QStringLiteral("First"), QStringLiteral("0:01")),
                              track(image, QStringLiteral("Second"), QStringLiteral("0:01")), disc};
    QJsonArray files{track(flac, QStringLiteral("First"), QStringLiteral("0:01")),
                     track(flac, QStringLiteral("Second"), QStringLiteral("0:01")),
                     track(flac, QStringLiteral("Third"), QStringLiteral("0:02"))};
    QVERIFY(putAlbums(libraryDbPath(), {{QStringLiteral("/disc"), discList}, {QStringLiteral("/files"), files}}));

    AudioEngine engine;
    engine.setDevice(QStringLiteral("dac32"));
    CompareSession session(&engine, &library);
    QSignalSpy failed(&engine, &AudioEngine::trackFailed);
    QSignalSpy finished(&engine, &AudioEngine::compareFinished);
    QSignalSpy reached(&session, &CompareSession::readyReached);
    const QVariantList picks{QVariantMap{{QStringLiteral("dir"), QStringLiteral("/files")}, {QStringLiteral("label"), QStringLiteral("FLAC")}},
                             QVariantMap{{QStringLiteral("dir"), QStringLiteral("/disc")}, {QStringLiteral("label"), QStringLiteral("DVD-Audio")},
                                         {QStringLiteral("wayKind"), QStringLiteral("dvda")}}};
    // An empty return means the session accepted the picks and began preparing.
    QCOMPARE(session.start(picks, QStringLiteral("/files"), 2, 0, -1, QStringLiteral("Third"), QStringLiteral("desktop"),
                           QStringLiteral("desktop"), QStringLiteral("This computer"), false),
             QString());
    QVERIFY(reached.wait(60000));
    QCOMPARE(session.phase(), QStringLiteral("ready"));
    // versions[1] is the disc's pick. Its job path must use the dvdalpcm: form, which addresses a
    // title inside the image.
    const QVariantMap job = session.result().value(QStringLiteral("versions")).toList().at(1).toMap().value(QStringLiteral("job")).toMap();
    QVERIFY2(job.value(QStringLiteral("path")).toString().startsWith(QStringLiteral("dvdalpcm:")),
             qPrintable(job.value(QStringLiteral("path")).toString()));
    // The press is made only once playback is under way, so the comparison runs to its end instead
    // of stopping in preparation.
    QTRY_VERIFY_WITH_TIMEOUT(engine.comparing() && engine.position() > 500, 10000);
    QVERIFY(session.press(1));
    QVERIFY(finished.wait(15000));
    QVERIFY(failed.isEmpty());
    QCOMPARE(session.endWhy(), QStringLiteral("End of the song"));

    // The same result through the invokable keeps plain paths: the disc's address does not open.
    engine.playCompareSpec(session.result(), 0, 0, 1);
    QTRY_COMPARE_WITH_TIMEOUT(engine.formatInfo(), QStringLiteral("Version B could not be read: could not open the file"),
                              15000);
}

// Two stereo LPCM titles over the same samples, the second 0.15 s longer (so its key differs): the
// title the pick names is the one its job streams, not the one the disc would offer by itself.
void TestCompareDiscs::dvdAudioPickTitleReachesTheJob()
{
    const QString image = dir.filePath(QStringLiteral("two-titles.iso"));
    // The two track lists differ only in their last entry, which makes the second title longer and
    // gives it a different way key.
    const QList<quint32> shorter{90015, 60000, 201000};
    const QList<quint32> longer{90015, 60000, 214500};
    QCOMPARE(dvdtest::makeIso(image, {{QStringLiteral("AUDIO_TS/ATS_01_0.IFO"),
                                       dvdtest::atsIfo({dvdtest::lpcmTracks(shorter, 0), dvdtest::lpcmTracks(longer, 0)})},
                                      {QStringLiteral("AUDIO_TS/ATS_01_1.AOB"),
                                       dvdtest::lpcmTitle(dvdtest::samples(390000, 7))}}),
             QString());
    const dvdaudio::Disc disc = dvdaudio::readImage(image);
    QCOMPARE(disc.titles.size(), 2);
    // own is the title the disc would offer by itself for track 2, and picked is the other one.
    // Their keys must differ, or the check below could pass by chance.
    const int own = dvdaudio::bestTitle(disc, 2);
    QVERIFY(own == 0 || own == 1);
    const QString picked = dvdaudio::wayKey(disc.titles.at(1 - own));
    QVERIFY(picked != dvdaudio::wayKey(disc.titles.at(own)));

    const QString flac = dir.filePath(QStringLiteral("third-of-two.flac"));
    QVERIFY(sine(flac, 440, 2.0, 96000));
    Library library;
    quenlet::cmp::install(library);
    QJsonObject third = track(image, QStringLiteral("Third"), QStringLiteral("0:02"));
    third.insert(QStringLiteral("dvda"), true);
    third.insert(QStringLiteral("track"), 3);
    const QJsonArray discList{track(image, QStringLiteral("First"), QStringLiteral("0:01")),
                              track(image, QStringLiteral("Second"), QStringLiteral("0:01")), third};
    const QJsonArray files{track(flac, QStringLiteral("First"), QStringLiteral("0:01")),
                           track(flac, QStringLiteral("Second"), QStringLiteral("0:01")),
                           track(flac, QStringLiteral("Third"), QStringLiteral("0:02"))};
    QVERIFY(putAlbums(libraryDbPath(), {{QStringLiteral("/two"), discList}, {QStringLiteral("/flac"), files}}));

    AudioEngine engine;
    engine.setDevice(QStringLiteral("dac32"));
    CompareSession session(&engine, &library);
    {
        // Lines from earlier runs are cleared before capture starts.
        QMutexLocker lock(&logMutex);
        logLines.clear();
    }
    // The handler goes in before start so that preparation's streaming line is captured. It is
    // restored once the session has left preparing.
    previousHandler = qInstallMessageHandler(keepLine);
    const QVariantList picks{QVariantMap{{QStringLiteral("dir"), QStringLiteral("/flac")}},
                             QVariantMap{{QStringLiteral("dir"), QStringLiteral("/two")},
                                         {QStringLiteral("wayKind"), QStringLiteral("dvda")},
                                         {QStringLiteral("wayKey"), picked}}};
    QCOMPARE(session.start(picks, QStringLiteral("/flac"), 2, 0, -1, QStringLiteral("Third"), QStringLiteral("desktop"),
                           QStringLiteral("desktop"), QStringLiteral("This computer"), false),
             QString());
    QTRY_VERIFY_WITH_TIMEOUT(session.phase() != QLatin1String("preparing"), 60000);
    qInstallMessageHandler(previousHandler);
    QStringList streamed;
    {
        QMutexLocker lock(&logMutex);
        for (const QString &line : std::as_const(logLines)) {
            if (line.startsWith(QStringLiteral("dvda: streaming ")))
                streamed << line;
        }
    }
    // Exactly one streaming line, naming the picked key, shows that the pick's wayKey reached the
    // job rather than the disc's own choice.
    QCOMPARE(streamed, QStringList{QStringLiteral("dvda: streaming ") + picked});
    QCOMPARE(session.phase(), QStringLiteral("ready"));
    const QVariantMap job = session.result().value(QStringLiteral("versions")).toList().at(1).toMap().value(QStringLiteral("job")).toMap();
    QVERIFY2(job.value(QStringLiteral("path")).toString().startsWith(QStringLiteral("dvdalpcm:")),
             qPrintable(job.value(QStringLiteral("path")).toString()));
    QVERIFY(session.stop());
}

void TestCompareDiscs::aThrowingPreparationEndsInError()
{
    const QString first = dir.filePath(QStringLiteral("p1.flac"));
    const QString second = dir.filePath(QStringLiteral("p2.flac"));
    QVERIFY(sine(first, 440, 3.0, 48000));
    QVERIFY(sine(second, 440, 3.5, 48000));
    Library library;
    quenlet::cmp::install(library);
    QVERIFY(putAlbums(libraryDbPath(), {{QStringLiteral("/p1"), QJsonArray{track(first, QStringLiteral("I"), QStringLiteral("0:03"))}},
                                         {QStringLiteral("/p2"), QJsonArray{track(second, QStringLiteral("I"), QStringLiteral("0:03"))}}}));
    AudioEngine engine;
    engine.setDevice(QStringLiteral("dac32"));
    CompareSession session(&engine, &library);
    // The hook throws during the chroma step of the performance preparation. The session must
    // catch this and end in the error phase with its generic message.
    quenlet::cmp::setChromaHookForTest([] { throw std::bad_alloc(); });
    const QVariantList picks{QVariantMap{{QStringLiteral("dir"), QStringLiteral("/p1")}, {QStringLiteral("perf"), true}, {QStringLiteral("track"), 0}},
                             QVariantMap{{QStringLiteral("dir"), QStringLiteral("/p2")}, {QStringLiteral("perf"), true}, {QStringLiteral("track"), 0}}};
    QCOMPARE(session.start(picks, QStringLiteral("/p1"), 0, 0, -1, QStringLiteral("I"), QStringLiteral("desktop"),
                           QStringLiteral("desktop"), QStringLiteral("This computer"), false),
             QString());
    QTRY_COMPARE_WITH_TIMEOUT(session.phase(), QStringLiteral("error"), 60000);
    // The hook is cleared as soon as the error phase is seen, so it does not stay installed.
    quenlet::cmp::setChromaHookForTest({});
    QCOMPARE(session.error(), QStringLiteral("The comparison could not be prepared."));
    // The library's count of running compares must fall back to 0 after the failure.
    QTRY_COMPARE_WITH_TIMEOUT(library.comparesRunning(), 0, 30000);
}

QTEST_MAIN(TestCompareDiscs)
#include "tst_comparediscs.moc"
