/*
 * Drives CompareSession through its public calls and checks what it does to a live AudioEngine and
 * what it reports back. initTestCase builds the Library and the WAV files once; init and cleanup
 * give every test a fresh engine and session. Because the Library and its installed HeldWork
 * outlive each test, the counters in HeldWork keep growing, so tests compare them with values read
 * earlier in the same test. A test calls start(), then acts as the preparation by emitting the
 * library's compareProgress and compareReady with maps from result(). Phases, generations, levels
 * and blind rounds are then checked through return values, snapshots and the engine's state.
 */
#include "analysis/comparesession.h"
#include "audio/audioengine.h"
#include "library/library.h"
#include "scan/ways/ways.h"
#include "tests/audio/alsatestrig.h"
#include "tests/audio/logcapture.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <cmath>

// The compare session against the real engine on the capture rig. The preparation is held: the
// test answers for it by emitting the library's compareReady with the result it built.

namespace {

// Records what the session asks of the preparation, and prepares nothing.
struct HeldWork final : quenlet::CompareWork
{
    // Called by the session once per preparation it asks for. It only stores the last request and
    // counts the calls, so a test can check what was passed (picks, page, track, start time,
    // rates) and whether a new preparation was started at all.
    void later(Library &, const std::shared_ptr<quenlet::InFlight> &, const QString &, const QVariantList &picks,
               const QString &pageDir, int pageTrack, qint64 atMs, const QVariantList &rates) override
    {
        // Tests read this before and after a call, because the one HeldWork lives across every
        // test in the run.
        ++asked;
        lastPicks = picks;
        lastPage = pageDir;
        lastTrack = pageTrack;
        lastAtMs = atMs;
        lastRates = rates;
    }
    // Only counted. Nothing here stops a result the test later emits by hand.
    void cancel() override { ++cancels; }

    int asked = 0;
    int cancels = 0;
    QVariantList lastPicks;
    QString lastPage;
    // -1 marks that no request has been recorded yet.
    int lastTrack = -1;
    qint64 lastAtMs = -1;
    QVariantList lastRates;
};

// Writes a canonical 44-byte PCM WAV file: stereo, 16-bit little-endian, with every sample equal
// to value. For example, 48000 Hz and 72000 frames give 288000 data bytes (4 per frame) and 1.5 s
// of sound. Returns false if the file cannot be opened or is written short.
bool writeConstantWav(const QString &path, int rate, int frames, int16_t value)
{
    // Each frame holds two 16-bit samples, so 4 bytes per frame, and the loop below fills frames *
    // 2 samples.
    QByteArray data(frames * 4, '\0');
    for (int k = 0; k < frames * 2; ++k)
        qToLittleEndian<int16_t>(value, data.data() + k * 2);
    QByteArray head(44, '\0');
    auto put32 = [&](int at, quint32 v) { qToLittleEndian<quint32>(v, head.data() + at); };
    auto put16 = [&](int at, quint16 v) { qToLittleEndian<quint16>(v, head.data() + at); };
    head.replace(0, 4, "RIFF");
    // RIFF chunk size is the whole file minus the 8-byte RIFF header: the 36 header bytes that
    // remain plus the data.
    put32(4, quint32(36 + data.size()));
    head.replace(8, 8, "WAVEfmt ");
    put32(16, 16);
    // Format tag 1 is plain PCM. The next fields are 2 channels, the sample rate, the byte rate
    // (rate times 4-byte frames), a block align of 4 and 16 bits per sample.
    put16(20, 1);
    put16(22, 2);
    put32(24, quint32(rate));
    put32(28, quint32(rate * 4));
    put16(32, 4);
    put16(34, 16);
    head.replace(36, 4, "data");
    put32(40, quint32(data.size()));
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(head + data) == head.size() + data.size();
}

// Shorthand that turns a UTF-8 literal into a QString. The helpers and tests below use it for
// every string key and value.
QString s(const char *text)
{
    return QString::fromUtf8(text);
}

// Builds one pick as the UI would hand it to start(). Extra fields from more are kept unless they
// use the six keys set here, which always win. Format is always FLAC and both way fields are empty
// strings.
QVariantMap pickOf(const char *dir, const char *label, const QVariantMap &more = {})
{
    QVariantMap p = more;
    p.insert(s("dir"), s(dir));
    p.insert(s("label"), s(label));
    p.insert(s("name"), s(label));
    p.insert(s("format"), s("FLAC"));
    p.insert(s("wayKind"), QString());
    p.insert(s("wayKey"), QString());
    return p;
}

} // namespace

class TestCompareSession : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void startRefusesAndKeepsThree();
    void ownersAndBusy();
    void resultStartsPlayback();
    void pageStillPlayingWins();
    void endOfTheSongAndStop();
    void stopIfDesktopLeavesAPhonesSession();
    void generationsAndLevels();
    void changeSongKeepsLevelAndVersion();
    void afterAFailure();
    void ordinaryPlaybackEmptiesTheResumePoint();
    void infoTexts_data();
    void infoTexts();
    void wordsAndClock();
    void notes();
    void snapshots();
    void pickHintRows_data();
    void pickHintRows();
    void oneChangedPerPass();
    void blindSummaries_data();
    void blindSummaries();
    void chanceIsExact();
    void blindRoundsAndRefusals();
    void blindLevelThree();
    void blindHidesTheVersion();

private:
    // Builds a map in the shape compareReady carries when preparation succeeds. refused[l] marks
    // level l as refused; a missing entry counts as false.
    QVariantMap result(int versions, int rate = 48000, const QVariantList &refused = {}) const;
    // Starts a session with 1 to 3 versions owned by owner, answers it at once with prepared (or
    // result(versions) when empty), and requires exactly one readyReached and the "ready" phase.
    // More than 3 versions would run past the labels array.
    void makeReady(int versions, const QVariantMap &prepared = {}, const char *owner = "desktop");
    // Presses blind buttons until the engine plays version, then answers the current round with
    // that version.
    void answerFor(int version);
    // Runs a blind test's introduction and rounds and answers what could be seen of it.
    void blindObservations(quint32 seed, QStringList &seen, QList<int> &heard);

    AlsaTestRig rig;
    QTemporaryDir dir;
    QStringList files;
    QString longFile;
    std::unique_ptr<Library> library;
    // Raw pointer into the HeldWork that the library owns. It stays valid because the library
    // lives until the test case ends.
    HeldWork *work = nullptr;
    std::unique_ptr<AudioEngine> engine;
    std::unique_ptr<CompareSession> session;
};

void TestCompareSession::initTestCase()
{
    // The rig must be in place before any engine opens a device.
    QVERIFY(rig.install());
    QVERIFY(dir.isValid());
    // Points the XDG data location into the temporary directory, so anything written there during
    // the run stays out of the user's own data.
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath(s("data"))));
    testlog::install();
    // Three 1.5 s files whose constant sample values are 1000, 2000 and 3000, so the versions
    // differ in level. result() cycles through them.
    for (int v = 0; v < 3; ++v) {
        files << dir.filePath(s("v%1.wav").arg(v));
        QVERIFY(writeConstantWav(files.last(), 48000, 48000 * 3 / 2, int16_t(1000 * (v + 1))));
    }
    longFile = dir.filePath(s("long.wav"));
    // A 20 s file for tests that need ordinary playback, or a comparison, that does not end while
    // the test runs.
    QVERIFY(writeConstantWav(longFile, 48000, 48000 * 20, 500));
    library = std::make_unique<Library>();
    auto held = std::make_unique<HeldWork>();
    work = held.get();
    // Ownership moves to the library. Every later preparation request in this run lands in this
    // one HeldWork.
    library->installCompareWork(std::move(held));
}

void TestCompareSession::init()
{
    engine = std::make_unique<AudioEngine>();
    engine->setDevice(s("dac32"));
    // The session is built on the engine's raw pointer and the shared library.
    session = std::make_unique<CompareSession>(engine.get(), library.get());
}

void TestCompareSession::cleanup()
{
    // The session goes first because it holds a raw pointer to the engine.
    session.reset();
    engine.reset();
}

QVariantMap TestCompareSession::result(int versions, int rate, const QVariantList &refused) const
{
    QVariantList list;
    // Each version points to one of the three files (v % 3). Its durMs of 1500 matches their 1.5 s
    // length, and it is marked the same song, aligned, with no lag or slope.
    for (int v = 0; v < versions; ++v)
        list << QVariantMap{{s("job"), QVariantMap{{s("path"), files.at(v % 3)}}},
                            {s("dir"), s("/v%1").arg(v)},
                            {s("track"), 3},
                            {s("sameSong"), true},
                            {s("lag"), 0},
                            {s("slope"), 0.0},
                            {s("aligned"), true},
                            {s("channels"), 2},
                            {s("inRate"), 48000},
                            {s("dsd"), false},
                            {s("durMs"), 1500}};
    QVariantMap gains;
    QVariantMap refusedMap;
    // Gains and refusals are keyed by level "0" to "3". The gain list always has three entries,
    // even when there are fewer versions.
    for (int l = 0; l <= 3; ++l) {
        gains.insert(QString::number(l), QVariantList{0.0, 0.0, 0.0});
        // QVariantList::value returns an invalid QVariant past the end, and toBool makes that
        // false, so a short refused list refuses only the levels it names.
        refusedMap.insert(QString::number(l), refused.value(l).toBool());
    }
    return {{s("versions"), list}, {s("rate"), rate}, {s("atMs"), qint64(0)}, {s("gains"), gains},
            {s("refused"), refusedMap}};
}

void TestCompareSession::makeReady(int versions, const QVariantMap &prepared, const char *owner)
{
    QVariantList picks;
    const char *labels[] = {"Vinyl 1972", "SACD 2003", "CD 1985"};
    for (int v = 0; v < versions; ++v)
        picks << pickOf(qPrintable(s("/v%1").arg(v)), labels[v]);
    // An empty string from start() means it was accepted. owner is passed both as the kind and as
    // the id. "desktop" for both is the owner that stopIfDesktop and the busy checks treat as the
    // desktop.
    QCOMPARE(session->start(picks, s("/page"), 3, 0, -1, s("Song"), s(owner), s(owner), s("This computer"), false),
             QString());
    // The spy is made after start() so that it counts only the signal caused by the result emitted
    // next.
    QSignalSpy reached(session.get(), &CompareSession::readyReached);
    emit library->compareReady(prepared.isEmpty() ? result(versions) : prepared);
    QCOMPARE(reached.size(), 1);
    QCOMPARE(session->phase(), s("ready"));
}

void TestCompareSession::startRefusesAndKeepsThree()
{
    // A single pick is refused with the reason "pick". Nothing is started, so the generation stays
    // 0 and the phase stays idle.
    QCOMPARE(session->start({pickOf("/a", "A")}, s("/page"), 0, 0, -1, s("Song"), s("desktop"), s("desktop"),
                            s("This computer"), false),
             s("pick"));
    QCOMPARE(session->gen(), 0);
    QCOMPARE(session->phase(), s("idle"));
    const int asked = work->asked;
    const QVariantMap perf{{s("perf"), true}, {s("track"), 2}};
    // Four picks go in, but the session keeps only the first three, as the checks on picks() and
    // progress below show.
    QCOMPARE(session->start({pickOf("/a", "A", perf), pickOf("/b", "B", perf), pickOf("/c", "C", perf),
                             pickOf("/d", "D", perf)},
                            s("/a"), 2, 500, -1, s("Part"), s("desktop"), s("desktop"), s("This computer"), false),
             QString());
    QCOMPARE(work->asked, asked + 1);
    QCOMPARE(session->gen(), 1);
    QCOMPARE(session->phase(), s("preparing"));
    QCOMPARE(session->picks().size(), 3);
    QCOMPARE(session->progress(), (QVariantList{0.0, 0.0, 0.0}));
    QCOMPARE(work->lastPicks.size(), 3);
    // The request passed to the preparation keeps only dir and the two way fields, plus the extra
    // perf and track fields. Label, name and format are stripped.
    QCOMPARE(work->lastPicks.first().toMap(),
             (QVariantMap{{s("dir"), s("/a")}, {s("wayKind"), QString()}, {s("wayKey"), QString()},
                          {s("perf"), true}, {s("track"), 2}}));
    QCOMPARE(work->lastAtMs, 500);
    emit library->compareProgress(1, 0.25);
    // Index 3 has no slot among three versions and is ignored; only version 1 records 0.25.
    emit library->compareProgress(3, 0.5);
    QCOMPARE(session->progress(), (QVariantList{0.0, 0.25, 0.0}));
}

void TestCompareSession::ownersAndBusy()
{
    makeReady(2);
    const QVariantList picks{pickOf("/x", "X"), pickOf("/y", "Y")};
    // A start from a different owner (kind remote, id phone1). force decides whether it may take
    // over a ready session.
    const auto phone = [&](bool force) {
        return session->start(picks, s("/page"), 0, 0, -1, s("Song"), s("remote"), s("phone1"), s("Phone"), force);
    };
    const int gen = session->gen();
    // A ready session held by another owner answers "busy" and changes nothing, not even the
    // generation.
    QCOMPARE(phone(false), s("busy"));
    QCOMPARE(session->gen(), gen);
    QCOMPARE(session->ownerId(), s("desktop"));
    // With force the phone takes over, and the generation moves on by one.
    QCOMPARE(phone(true), QString());
    QCOMPARE(session->gen(), gen + 1);
    QCOMPARE(session->ownerKind(), s("remote"));
    // Preparing, failed or ended: another owner takes it over.
    QCOMPARE(session->start(picks, s("/page"), 0, 0, -1, s("Song"), s("desktop"), s("desktop"), s("This computer"), false),
             QString());
    QCOMPARE(session->gen(), gen + 2);
    emit library->compareReady({{s("error"), s("Too short to compare.")}});
    // After the error the session has failed, so the phone may take it over without force.
    QCOMPARE(phone(false), QString());
    QCOMPARE(session->gen(), gen + 3);
}

void TestCompareSession::resultStartsPlayback()
{
    makeReady(3);
    QVERIFY(session->ready());
    QCOMPARE(session->selected(), 0);
    // Playback of the versions begins by itself once the result arrives; the engine may need some
    // time to start comparing.
    QTRY_VERIFY_WITH_TIMEOUT(engine->comparing(), 10000);
    // Progress and results outside preparing are ignored.
    emit library->compareProgress(0, 0.5);
    emit library->compareReady({{s("error"), s("late")}});
    QCOMPARE(session->phase(), s("ready"));
    QCOMPARE(session->progress(), (QVariantList{0.0, 0.0, 0.0}));
    // press(2) moves the engine to the third version. 3 lies outside the three versions, so it is
    // refused and the selection stays at 2.
    QVERIFY(session->press(2));
    QCOMPARE(engine->compareSelected(), 2);
    QVERIFY(!session->press(3));
    QCOMPARE(session->selected(), 2);
}

void TestCompareSession::pageStillPlayingWins()
{
    engine->play(longFile);
    // Ordinary playback must be past 600 ms, so the check below can tell a continued position from
    // a restart at 0.
    QTRY_VERIFY_WITH_TIMEOUT(engine->playing() && engine->position() > 600, 10000);
    QCOMPARE(session->start({pickOf("/v0", "A"), pickOf("/v1", "B")}, s("/page"), 3, 0, 3, s("Song"), s("desktop"),
                            s("desktop"), s("This computer"), false),
             QString());
    // Tells the session that the page's track is still sounding when the result arrives.
    session->setPageStillPlaying(true);
    QVariantList list;
    for (int v = 0; v < 2; ++v)
        list << QVariantMap{{s("job"), QVariantMap{{s("path"), longFile}}}, {s("durMs"), 20000}};
    QVariantMap prepared = result(2);
    prepared.insert(s("versions"), list);
    const qint64 before = engine->position();
    emit library->compareReady(prepared);
    QTRY_VERIFY_WITH_TIMEOUT(engine->comparing(), 10000);
    // The comparison picks up at or after where ordinary playback had reached, rather than
    // starting again from atMs 0.
    QVERIFY2(engine->position() >= before, qPrintable(QString::number(engine->position())));
    QVERIFY(session->stop());
}

void TestCompareSession::endOfTheSongAndStop()
{
    QSignalSpy finished(engine.get(), &AudioEngine::compareFinished);
    makeReady(2);
    // Each version lasts 1.5 s, so waiting 15 s is enough for the song to reach its end.
    QVERIFY(finished.wait(15000));
    QCOMPARE(session->phase(), s("ended"));
    QCOMPARE(session->endWhy(), s("End of the song"));
    QCOMPARE(session->ready(), true);
    // After the end of the song the resume point names the page's next track (3 + 1) from 0 ms.
    QCOMPARE(session->resumePoint(), (QVariantMap{{s("dir"), s("/page")}, {s("track"), 4}, {s("ms"), qint64(0)}}));
    // playAgain goes from ended back to ready and clears the reason for the end.
    QVERIFY(session->playAgain());
    QCOMPARE(session->phase(), s("ready"));
    QCOMPARE(session->endWhy(), QString());
    QTRY_VERIFY_WITH_TIMEOUT(engine->comparing() && engine->position() > 300, 10000);
    const int gen = session->gen();
    // A stop while the versions play leaves the session idle, moves the generation on, and keeps
    // the played position (over 300 ms) on the same track as the resume point.
    QVERIFY(session->stop());
    QCOMPARE(session->phase(), s("idle"));
    QCOMPARE(session->gen(), gen + 1);
    const QVariantMap point = session->resumePoint();
    QCOMPARE(point.value(s("track")).toInt(), 3);
    QVERIFY(point.value(s("ms")).toLongLong() > 300);
    QTRY_VERIFY_WITH_TIMEOUT(!engine->compareBusy(), 10000);
    // Once idle, a second stop has nothing to stop and returns false.
    QVERIFY(!session->stop());
    session->clearResume();
    QVERIFY(session->resumePoint().isEmpty());
    // A stop leaves ordinary playback alone.
    engine->play(longFile);
    QTRY_VERIFY_WITH_TIMEOUT(engine->playing(), 10000);
    QCOMPARE(session->start({pickOf("/v0", "A"), pickOf("/v1", "B")}, s("/page"), 0, 0, -1, s("Song"), s("desktop"),
                            s("desktop"), s("This computer"), false),
             QString());
    // This stop comes during preparing, before the engine was given the versions, so the long file
    // keeps playing.
    QVERIFY(session->stop());
    QVERIFY(engine->playing());
    engine->stop();
}

void TestCompareSession::stopIfDesktopLeavesAPhonesSession()
{
    // The owner here is phone1, so stopIfDesktop leaves the session running. With the desktop
    // owner it goes idle.
    makeReady(2, {}, "phone1");
    session->stopIfDesktop();
    QCOMPARE(session->phase(), s("ready"));
    QVERIFY(session->stop());
    makeReady(2);
    session->stopIfDesktop();
    QCOMPARE(session->phase(), s("idle"));
}

void TestCompareSession::generationsAndLevels()
{
    QCOMPARE(session->start({pickOf("/v0", "A"), pickOf("/v1", "B")}, s("/page"), 3, 0, -1, s("Song"), s("desktop"),
                            s("desktop"), s("This computer"), false),
             QString());
    // The level can be set while still preparing.
    QVERIFY(session->setLevel(2));
    QCOMPARE(session->level(), 2);
    emit library->compareReady(result(2, 48000, {false, true}));
    // When the first result arrives, the level comes back as 0 even though this result refuses
    // only level 1.
    QCOMPARE(session->level(), 0);
    const int gen = session->gen();
    // A press that carries a generation other than the current one is refused, so a button from an
    // older session cannot switch versions.
    QVERIFY(!session->press(1, gen + 5));
    QCOMPARE(session->selected(), 0);
    QVERIFY(session->press(1, gen));
    QVERIFY(session->press(0));
    // All are refused here: 4 and -1 lie outside 0 to 3, 0 is already the level, and 1 is marked
    // refused by this result.
    for (const int bad : {4, -1, 0, 1})
        QVERIFY2(!session->setLevel(bad), qPrintable(QString::number(bad)));
    QVERIFY(session->refused(1));
    QVERIFY(!session->refused(7));
    QVERIFY(session->setLevel(3));
    QCOMPARE(session->level(), 3);
    // blindBegin needs a blind test started first, so it fails here.
    QVERIFY(!session->blindBegin());
    QVERIFY(session->stop());
    // After the stop the session is idle and takes no level.
    QVERIFY(!session->setLevel(2));
}

void TestCompareSession::changeSongKeepsLevelAndVersion()
{
    makeReady(3);
    QVERIFY(session->setLevel(2));
    QVERIFY(session->press(2));
    const int gen = session->gen();
    // Changing to the song already loaded succeeds without a new preparation, so the generation
    // stays the same.
    QVERIFY(session->changeSong(3, s("Song")));
    QCOMPARE(session->gen(), gen);
    const int asked = work->asked;
    // A new track asks for a fresh preparation from 0 ms and moves the generation on. The phase
    // returns to preparing while the engine keeps playing the old versions.
    QVERIFY(session->changeSong(5, s("Next")));
    QCOMPARE(work->asked, asked + 1);
    QCOMPARE(work->lastTrack, 5);
    QCOMPARE(work->lastAtMs, 0);
    QCOMPARE(session->gen(), gen + 1);
    QCOMPARE(session->phase(), s("preparing"));
    QCOMPARE(session->song(), s("Next"));
    QCOMPARE(session->ownerId(), s("desktop"));
    QVERIFY(engine->compareBusy()); // the old song sounds meanwhile
    // When the new result arrives, the level and the selected version carry over, and the engine
    // goes straight to version 2.
    emit library->compareReady(result(3));
    QCOMPARE(session->level(), 2);
    QCOMPARE(session->selected(), 2);
    QCOMPARE(session->track(), 5);
    QCOMPARE(engine->compareSelected(), 2);
    QVERIFY(session->changeSong(1, s("Other")));
    // This result refuses level 2, so the carried level falls back to 0.
    emit library->compareReady(result(3, 48000, {false, false, true}));
    QCOMPARE(session->level(), 0); // level 2 refused by the new versions
    QVERIFY(!session->changeSong(-1, s("x")));
    QVERIFY(session->stop());
    // When every pick carries its own track (perf), the session refuses to change song or to start
    // a blind test, and its snapshot reports perf.
    const QVariantMap perf{{s("perf"), true}, {s("track"), 0}};
    QCOMPARE(session->start({pickOf("/a", "A", perf), pickOf("/b", "B", perf)}, s("/a"), 0, 0, -1, s("I"),
                            s("desktop"), s("desktop"), s("This computer"), false),
             QString());
    emit library->compareReady(result(2));
    QVERIFY(!session->changeSong(1, s("II")));
    QVERIFY(!session->blindStart());
    QCOMPARE(session->snapshot(true).value(s("perf")).toBool(), true);
    QVERIFY(session->stop());
}

void TestCompareSession::afterAFailure()
{
    QVERIFY(!session->blindStart());
    QCOMPARE(session->start({pickOf("/v0", "A"), pickOf("/v1", "B")}, s("/page"), 3, 0, -1, s("Song"), s("desktop"),
                            s("desktop"), s("This computer"), false),
             QString());
    // A blind test cannot start before a result is in, neither while idle nor while preparing.
    QVERIFY(!session->blindStart()); // preparing
    // A result with an error key moves the session to the error phase, and error() shows the text
    // unchanged.
    emit library->compareReady({{s("error"), s("This song is not in version B.")}});
    QCOMPARE(session->phase(), s("error"));
    QCOMPARE(session->error(), s("This song is not in version B."));
    QVERIFY(!session->ready());
    QVERIFY(!session->press(1));
    QVERIFY(!session->playAgain());
    QVERIFY(!session->blindStart());
    // After a failure the level is still accepted, so it can carry into the next attempt.
    QVERIFY(session->setLevel(2));
    QCOMPARE(session->level(), 2);
    const int gen = session->gen();
    // Unlike a ready session, a failed one prepares again even for the same track, and the
    // generation moves on.
    QVERIFY(session->changeSong(3, s("Song")));
    QCOMPARE(session->gen(), gen + 1);
    QCOMPARE(session->phase(), s("preparing"));
    QVERIFY(session->stop());
}

void TestCompareSession::ordinaryPlaybackEmptiesTheResumePoint()
{
    QSignalSpy stopped(engine.get(), &AudioEngine::compareStopped);
    makeReady(2);
    QTRY_VERIFY_WITH_TIMEOUT(engine->comparing(), 10000);
    // Starting ordinary playback takes the engine from the versions. The engine signals
    // compareStopped and the session ends with "Stopped".
    engine->play(longFile);
    QVERIFY(stopped.wait(10000));
    QCOMPARE(session->phase(), s("ended"));
    QCOMPARE(session->endWhy(), s("Stopped"));
    QVERIFY(session->stop());
    // The stop made no point (the versions no longer played); one from the end of a song goes as
    // soon as ordinary playback begins.
    QSignalSpy finished(engine.get(), &AudioEngine::compareFinished);
    makeReady(2);
    QVERIFY(finished.wait(15000));
    QVERIFY(!session->resumePoint().isEmpty());
    engine->play(longFile);
    // The resume point left by the end of the song is cleared once ordinary playback starts.
    QTRY_VERIFY_WITH_TIMEOUT(session->resumePoint().isEmpty(), 10000);
    engine->stop();
}

void TestCompareSession::infoTexts_data()
{
    // Each row patches the second version and its gain at every level. It gives the output rate
    // and the level to select, and the expected long (changes) and short texts of info(1).
    QTest::addColumn<QVariantMap>("version");
    QTest::addColumn<int>("rate");
    QTest::addColumn<double>("gain");
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("changes");
    QTest::addColumn<QString>("shortly");
    const auto v = [](int channels, int inRate, bool dsd) {
        return QVariantMap{{s("channels"), channels}, {s("inRate"), inRate}, {s("dsd"), dsd}, {s("aligned"), true}};
    };
    // At level 0 an unchanged gain still says "level untouched". At level 3 (the "4 ch" row) that
    // phrase is left out.
    QTest::newRow("5.1") << v(6, 48000, false) << 48000 << 0.0 << 0 << s("Folded 5.1→2.0 · level untouched")
                         << s("folded 5.1→2.0 · level untouched");
    QTest::newRow("4 ch") << v(4, 48000, false) << 48000 << 0.0 << 3 << s("Folded 4 ch→2.0") << s("folded 4 ch→2.0");
    // For a DSD source, DSD→PCM comes before the fold in both texts.
    QTest::newRow("DSD first") << v(6, 2822400 / 8, true) << 176400 << 0.0 << 3
                               << s("DSD→PCM · Folded 5.1→2.0") << s("DSD→PCM · folded 5.1→2.0");
    // A rate conversion (44.1 kHz in, 96 kHz out) appears only in the long text. The short one
    // stays empty.
    QTest::newRow("rate in changes only") << v(2, 44100, false) << 96000 << 0.0 << 3 << s("44.1→96 kHz") << QString();
    // Gains are shown with one decimal and a true minus sign: -3.24 becomes −3.2 dB.
    QTest::newRow("gain") << v(2, 48000, false) << 48000 << -3.24 << 0 << s("−3.2 dB") << s("−3.2 dB");
    QTest::newRow("raised") << v(2, 48000, false) << 48000 << 1.5 << 0 << s("+1.5 dB") << s("+1.5 dB");
    // 0.04 dB rounds to 0.0, so no gain is shown. Only level 0 adds "level untouched", and at
    // level 3 both texts are empty.
    QTest::newRow("almost nothing at 0") << v(2, 48000, false) << 48000 << 0.04 << 0 << s("level untouched")
                                         << s("level untouched");
    QTest::newRow("almost nothing at 3") << v(2, 48000, false) << 48000 << 0.04 << 3 << QString() << QString();
}

void TestCompareSession::infoTexts()
{
    QFETCH(QVariantMap, version);
    QFETCH(int, rate);
    QFETCH(double, gain);
    QFETCH(int, level);
    QFETCH(QString, changes);
    QFETCH(QString, shortly);
    QVariantMap prepared = result(2, rate);
    QVariantList versions = prepared.value(s("versions")).toList();
    QVariantMap second = versions.at(1).toMap();
    // Fields from the row overwrite the same keys of the second version. The first version stays
    // as result() built it.
    for (auto it = version.cbegin(); it != version.cend(); ++it)
        second.insert(it.key(), it.value());
    versions[1] = second;
    prepared.insert(s("versions"), versions);
    QVariantMap gains;
    for (int l = 0; l <= 3; ++l)
        gains.insert(QString::number(l), QVariantList{0.0, gain});
    prepared.insert(s("gains"), gains);
    makeReady(2, prepared);
    // Only levels other than 0 are set, since 0 is where makeReady leaves the session.
    if (level != 0)
        QVERIFY(session->setLevel(level));
    const QVariantMap info = session->info(1);
    QCOMPARE(info.value(s("changes")).toString(), changes);
    QCOMPARE(info.value(s("short")).toString(), shortly);
    QCOMPARE(info.value(s("byClock")).toBool(), false);
    // With two versions there is no index 2, and info returns an empty map.
    QVERIFY(session->info(2).isEmpty());
    QVERIFY(session->stop());
}

void TestCompareSession::wordsAndClock()
{
    // Output rate 96000. Version 0 matches it, version 1 comes in at 44100 and is marked
    // ambiguous, and version 2 matches it but is not aligned.
    QVariantMap prepared = result(3, 96000);
    QVariantList versions = prepared.value(s("versions")).toList();
    QVariantMap b = versions.at(1).toMap();
    b.insert(s("inRate"), 44100);
    b.insert(s("ambiguous"), true);
    versions[1] = b;
    QVariantMap c = versions.at(2).toMap();
    c.insert(s("aligned"), false);
    c.insert(s("inRate"), 96000);
    versions[2] = c;
    QVariantMap a = versions.at(0).toMap();
    a.insert(s("inRate"), 96000);
    a.insert(s("aligned"), false);
    versions[0] = a;
    prepared.insert(s("versions"), versions);
    makeReady(3, prepared);
    // The rig's "dac32" device is used exclusively, so a version at the output rate with no gain
    // change is reported as bit-perfect.
    QVERIFY(session->exclusive());
    QCOMPARE(session->info(0).value(s("word")).toString(), s("Bit-perfect"));
    QCOMPARE(session->info(1).value(s("word")).toString(), s("Altered"));
    // Version 0 is marked unaligned, yet it is not reported as following the clock. Versions 1
    // (ambiguous) and 2 (unaligned) are.
    QCOMPARE(session->info(0).value(s("byClock")).toBool(), false);
    QCOMPARE(session->info(1).value(s("byClock")).toBool(), true);
    QCOMPARE(session->info(2).value(s("byClock")).toBool(), true);
    // The versions carry different words, so there is no word shared by all.
    QCOMPARE(session->allWord(), QString());
    QVERIFY(session->stop());
    // A shared output: every version is altered.
    engine->setDevice(s("default"));
    makeReady(2);
    QVERIFY(!session->exclusive());
    QCOMPARE(session->info(0).value(s("word")).toString(), s("Altered"));
    QCOMPARE(session->allWord(), s("Altered"));
    QVERIFY(session->stop());
}

void TestCompareSession::notes()
{
    QVariantMap prepared = result(2);
    QVariantList versions = prepared.value(s("versions")).toList();
    QVariantMap b = versions.at(1).toMap();
    // The notes name versions by letter and label, with A as the reference. A driftMsPerMin of -12
    // reads as 12 ms a minute faster, 12 / 60000 = 0.02 %.
    b.insert(s("beat"), true);
    b.insert(s("mixDiffers"), true);
    b.insert(s("drift"), true);
    b.insert(s("driftMsPerMin"), -12.0);
    versions[1] = b;
    prepared.insert(s("versions"), versions);
    makeReady(2, prepared);
    QCOMPARE(session->notes(),
             s("B (SACD 2003) is a different mix from A (Vinyl 1972). B also runs 12 ms a minute faster than A (0.02 %). "
               "That is how the disc was made: it plays at its own speed, untouched. Switching still lands on the "
               "same note."));
    QVERIFY(session->stop());

    // Applies flags to version B of a fresh two-version result, reads the notes, then stops so
    // that the next call starts clean.
    const auto notesOf = [&](const QVariantMap &flags) {
        QVariantMap p = result(2);
        QVariantList vs = p.value(s("versions")).toList();
        QVariantMap v = vs.at(1).toMap();
        for (auto it = flags.cbegin(); it != flags.cend(); ++it)
            v.insert(it.key(), it.value());
        vs[1] = v;
        p.insert(s("versions"), vs);
        makeReady(2, p);
        const QString text = session->notes();
        session->stop();
        return text;
    };
    QCOMPARE(notesOf({{s("inverted"), true}}), s("B (SACD 2003) was recorded with inverted polarity."));
    QCOMPARE(notesOf({}), QString());
    QCOMPARE(notesOf({{s("ambiguous"), true}}),
             s("B repeats itself too much to be lined up, so switching to it follows the clock."));
    // Without alignment, drift is put as "another speed" and switching follows the clock. An
    // aligned drift instead says switching lands on the same note.
    QCOMPARE(notesOf({{s("aligned"), false}, {s("drift"), true}}),
             s("B runs at another speed and could not be lined up to the note, so switching to it follows the clock."));
    QCOMPARE(notesOf({{s("aligned"), false}}),
             s("B could not be lined up to the note, so switching to it follows the clock."));
    // A positive drift reads as slower: 30 / 60000 = 0.05 %.
    QCOMPARE(notesOf({{s("drift"), true}, {s("driftMsPerMin"), 30.0}}),
             s("B (SACD 2003) runs 30 ms a minute slower than A (0.05 %). That is how the disc was made: it plays at "
               "its own speed, untouched. Switching still lands on the same note."));
}

void TestCompareSession::snapshots()
{
    QVariantMap idle = session->snapshot(true);
    // Idle snapshots still carry a rate key, but with an invalid value. The blind limit of 30
    // rounds is reported even when idle.
    QVERIFY(idle.contains(s("rate")) && !idle.value(s("rate")).isValid());
    QCOMPARE(idle.value(s("perf")).toBool(), false);
    QCOMPARE(idle.value(s("blindMax")).toInt(), 30);
    makeReady(2);
    // true gives the remote form, false the desktop form. They differ at least in that remote
    // picks omit dir.
    const QVariantMap phone = session->snapshot(true);
    const QVariantMap desk = session->snapshot(false);
    QCOMPARE(phone.value(s("rate")).toInt(), 48000);
    QCOMPARE(phone.value(s("count")).toInt(), 2);
    QCOMPARE(phone.value(s("selected")).toInt(), 0);
    QVERIFY(!phone.contains(s("blindSel")));
    const QVariantMap phonePick = phone.value(s("picks")).toList().first().toMap();
    QVERIFY(!phonePick.contains(s("dir")));
    QCOMPARE(phonePick.value(s("label")).toString(), s("Vinyl 1972"));
    QCOMPARE(desk.value(s("picks")).toList().first().toMap().value(s("dir")).toString(), s("/v0"));
    QCOMPARE(phone.value(s("buttons")).toList().size(), 2);
    // One refused flag for each of the four levels 0 to 3.
    QCOMPARE(phone.value(s("refused")).toList().size(), 4);
    // A pick without a format sends an invalid value.
    QVERIFY(session->stop());

    makeReady(2);
    QVERIFY(session->blindStart());
    // Keys that could reveal which version plays; none may appear during a blind test, in either
    // form of the snapshot.
    const QStringList hidden{s("selected"), s("picks"), s("buttons"), s("notes"), s("allWord"), s("refused")};
    for (bool forRemote : {true, false}) {
        const QVariantMap blind = session->snapshot(forRemote);
        QVERIFY(blind.contains(s("blindSel")));
        QVERIFY(!blind.contains(s("blindSummary")));
        for (const QString &key : hidden)
            QVERIFY2(!blind.contains(key), qPrintable(key));
    }
    QVERIFY(session->blindBegin());
    // Six answers finish the default blind test of six rounds.
    for (int round = 0; round < 6; ++round)
        QVERIFY(session->blindAnswer(round, false));
    // Once done, the summary and the picks return, but there is still no selected version. Buttons
    // come back as empty maps, and notes and allWord as empty strings.
    const QVariantMap done = session->snapshot(true);
    QVERIFY(done.contains(s("blindSummary")));
    QVERIFY(!done.contains(s("selected")));
    QCOMPARE(done.value(s("picks")).toList().size(), 2);
    QCOMPARE(done.value(s("buttons")).toList(), (QVariantList{QVariantMap(), QVariantMap()}));
    QCOMPARE(done.value(s("notes")).toString(), QString());
    QCOMPARE(done.value(s("allWord")).toString(), QString());
    QVERIFY(done.contains(s("refused")));
    QVERIFY(session->stop());
}

// The rows a comparison can and cannot take: one table, which the window's own rule for its ticks
// (tests/ui/tst_compare.qml) reads too, so the two rules cannot drift apart.
void TestCompareSession::pickHintRows_data()
{
    // Each row is a pick as a map and whether a comparison can take it.
    QTest::addColumn<QVariantMap>("row");
    QTest::addColumn<bool>("can");
    QFile file(QFINDTESTDATA("comparepickrows.json"));
    QVERIFY2(file.open(QIODevice::ReadOnly), "comparepickrows.json is missing");
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    QVERIFY2(doc.isArray(), qPrintable(error.errorString()));
    for (const QJsonValue &v : doc.array()) {
        const QJsonObject c = v.toObject();
        QTest::newRow(qPrintable(c.value(s("tag")).toString()))
            << c.value(s("row")).toObject().toVariantMap() << c.value(s("can")).toBool();
    }
}

void TestCompareSession::pickHintRows()
{
    QFETCH(QVariantMap, row);
    QFETCH(bool, can);
    // pickHint must give the table's answer, and wayOf must describe the way exactly as the scan
    // code's describeWay does for the same row and value.
    QCOMPARE(quenlet::cmp::pickHint(row), can);
    QCOMPARE(quenlet::cmp::wayOf(row, s("1999")), quenlet::ways::describeWay(row, s("1999")));
}

void TestCompareSession::oneChangedPerPass()
{
    QSignalSpy changed(session.get(), &CompareSession::changed);
    QCOMPARE(session->start({pickOf("/v0", "A"), pickOf("/v1", "B")}, s("/page"), 3, 0, -1, s("Song"), s("desktop"),
                            s("desktop"), s("This computer"), false),
             QString());
    // Five progress updates, then a level change, all in the same pass of the event loop.
    for (int k = 1; k <= 5; ++k)
        emit library->compareProgress(k % 2, k / 10.0);
    QVERIFY(session->setLevel(2));
    // Nothing is signalled at once: changed is emitted later, when control returns to the event
    // loop.
    QVERIFY(changed.isEmpty());
    QVERIFY(changed.wait(5000));
    QCoreApplication::processEvents();
    // processEvents makes sure any further queued signal has been delivered. Only one came for all
    // six changes.
    QCOMPARE(changed.size(), 1);
    emit library->compareProgress(0, 0.9);
    QVERIFY(changed.wait(5000));
    QCOMPARE(changed.size(), 2);
    QVERIFY(session->stop());
}

void TestCompareSession::answerFor(int version)
{
    // The engine knows the version heard; the session does not tell it while the round runs.
    for (int k = 0; k < session->picks().size(); ++k) {
        // Buttons lead to versions by a hidden order, so each button is tried until the engine
        // reports the wanted version.
        QVERIFY(session->blindPress(k));
        if (engine->compareSelected() == version)
            break;
    }
    QCOMPARE(engine->compareSelected(), version);
    // The answer goes to the round now running; false means a difference was heard.
    QVERIFY(session->blindAnswer(session->blindRound(), false));
}

void TestCompareSession::blindSummaries_data()
{
    QTest::addColumn<int>("versions");
    QTest::addColumn<QList<int>>("answers"); // -1: no difference
    QTest::addColumn<QString>("summary");
    const QString a2 = s("A (Vinyl 1972): chosen %1\nB (SACD 2003): chosen %2\n");
    // Answers name the version chosen each round; -1 answers "no difference". The first two rows
    // show 6 of 6 as unlikely to be chance, while 5 of 6 is within chance.
    QTest::newRow("6/0") << 2 << QList<int>{0, 0, 0, 0, 0, 0}
                         << a2.arg(s("6 times"), s("0 times"))
                                + s("\nYou chose A in 6 of 6 rounds where you heard a difference. Chance alone would "
                                    "give about 3, and would reach 6 about 1 time in 50. That is unlikely to be "
                                    "chance alone.");
    QTest::newRow("5/1") << 2 << QList<int>{0, 1, 0, 0, 0, 0}
                         << a2.arg(s("5 times"), s("1 time"))
                                + s("\nYou chose A in 5 of 6 rounds where you heard a difference. Chance alone would "
                                    "give about 3, and would reach 5 about 1 time in 5. That is well within what "
                                    "chance does, so no clear preference yet.");
    QTest::newRow("4/2") << 2 << QList<int>{1, 0, 0, 1, 0, 0}
                         << a2.arg(s("4 times"), s("2 times"))
                                + s("\nYou chose A in 4 of 6 rounds where you heard a difference. Chance alone would "
                                    "give about 3, and would reach 4 about half the time or more. That is well "
                                    "within what chance does, so no clear preference yet.");
    QTest::newRow("3/3") << 2 << QList<int>{0, 1, 0, 1, 0, 1}
                         << a2.arg(s("3 times"), s("3 times")) + s("\nNo version stood out.");
    // With three versions, chance gives 6 / 3 = 2 as the expected count. Reaching 5 has chance
    // 13/243 (see chanceIsExact), shown as about 1 time in 20.
    QTest::newRow("three, A in 5")
        << 3 << QList<int>{0, 0, 2, 0, 0, 0}
        << s("A (Vinyl 1972): chosen 5 times\nB (SACD 2003): chosen 0 times\nC (CD 1985): chosen 1 time\n\nYou chose A "
             "in 5 of 6 rounds where you heard a difference. Chance alone would give about 2, and would reach 5 about 1 "
             "time in 20.");
    QTest::newRow("three, two leaders")
        << 3 << QList<int>{0, 0, 1, 1, 2, -1}
        << s("A (Vinyl 1972): chosen 2 times\nB (SACD 2003): chosen 2 times\nC (CD 1985): chosen 1 time\nNo "
             "difference: 1 round\n\nNo version stood out.");
    QTest::newRow("no difference") << 2 << QList<int>{-1, -1, -1, -1, -1, -1}
                                   << a2.arg(s("0 times"), s("0 times"))
                                          + s("No difference: 6 rounds\n\nYou heard no difference in any round.");
    // Rounds with no difference are left out of the count. Here 5 rounds remain, so chance gives
    // about 2.5.
    QTest::newRow("one no-difference round")
        << 2 << QList<int>{-1, 0, 0, 0, 0, 0}
        << a2.arg(s("5 times"), s("0 times"))
               + s("No difference: 1 round\n\nYou chose A in 5 of 5 rounds where you heard a difference. Chance alone "
                   "would give about 2.5, and would reach 5 about 1 time in 20.");
}

void TestCompareSession::blindSummaries()
{
    QFETCH(int, versions);
    QFETCH(QList<int>, answers);
    QFETCH(QString, summary);
    makeReady(versions);
    // A fixed seed makes the hidden button order repeat from run to run.
    session->seedBlindForTest(7);
    QVERIFY(session->blindStart());
    QVERIFY(session->blindBegin());
    for (const int answer : answers) {
        // No summary is shown until the last round is answered.
        QCOMPARE(session->blindSummary(), QString());
        if (answer < 0)
            QVERIFY(session->blindAnswer(session->blindRound(), true));
        else
            answerFor(answer);
    }
    QVERIFY(session->blindDone());
    QCOMPARE(session->blindSummary(), summary);
    // Once the test is done, the versions can be pressed openly again.
    QVERIFY(session->press(1)); // the summary shows the versions again
    QCOMPARE(session->selected(), 1);
    QVERIFY(session->stop());
}

void TestCompareSession::chanceIsExact()
{
    // The chance that, over 6 rounds among 2 versions, some version is chosen at least 6 times:
    // only all-A or all-B, 2 of 64 = 1/32. For at least 5: (6 + 1) × 2 = 14 of 64 = 7/32. For at
    // least 4: (15 + 6 + 1) × 2 = 44 of 64 = 11/16.
    QCOMPARE(quenlet::cmp::chanceOfTopCount(6, 2, 6), 1.0 / 32);
    QCOMPARE(quenlet::cmp::chanceOfTopCount(6, 2, 5), 7.0 / 32);
    QCOMPARE(quenlet::cmp::chanceOfTopCount(6, 2, 4), 11.0 / 16);
    // Three versions: each has C(6,5) × 2 + 1 = 13 outcomes with 5 or more, times 3 gives 39 of
    // 729 = 13/243.
    QCOMPARE(quenlet::cmp::chanceOfTopCount(6, 3, 5), 13.0 / 243);
    // A negative round count gives 1.0, while zero rounds cannot reach a count of 1 and give 0.0.
    QCOMPARE(quenlet::cmp::chanceOfTopCount(-1, 2, 1), 1.0);
    QCOMPARE(quenlet::cmp::chanceOfTopCount(0, 2, 1), 0.0);
}

void TestCompareSession::blindRoundsAndRefusals()
{
    makeReady(3);
    session->seedBlindForTest(12345);
    QVERIFY(session->blindStart());
    // The test opens on its introduction: no version is selected, and plain presses, level
    // changes, song changes and answers are all refused.
    QVERIFY(session->blindIntro());
    QCOMPARE(session->selected(), -1);
    QVERIFY(!session->press(0));
    QVERIFY(!session->setLevel(1));
    QVERIFY(!session->changeSong(5, s("Other")));
    QVERIFY(!session->blindAnswer(0, false)); // still the introduction
    // Introduction presses are allowed and recorded as blindSel.
    QVERIFY(session->blindPress(2));
    QCOMPARE(session->blindSel(), 2);
    QVERIFY(session->blindBegin());
    // Rounds can begin only once, and button 3 is outside three versions.
    QVERIFY(!session->blindBegin());
    QVERIFY(!session->blindPress(3));
    QSet<QString> orders;
    // Each round shuffles which button plays which version. Three versions have 3! = 6 orders, and
    // all of them must show up within 60 rounds; blindMore extends the test whenever it runs out
    // of rounds.
    for (int round = 0; round < 60 && orders.size() < 6; ++round) {
        QString order;
        for (int k = 0; k < 3; ++k) {
            QVERIFY(session->blindPress(k));
            order += QString::number(engine->compareSelected());
        }
        orders.insert(order);
        // Answers carry the round number. After one is accepted the round moves on, so answering
        // the old number again is refused.
        QVERIFY(session->blindAnswer(session->blindRound(), true));
        QVERIFY(!session->blindAnswer(session->blindRound() - 1, false)); // a second answer for that round
        if (session->blindDone())
            QVERIFY(session->blindMore());
    }
    QCOMPARE(orders.size(), 6);
    QVERIFY(session->blindStop());
    // A new blind test starts back at 6 rounds. blindMore adds 6 at a time up to the limit of 30,
    // and then refuses.
    QVERIFY(session->blindStart());
    QCOMPARE(session->blindRounds(), 6);
    for (const int rounds : {12, 18, 24, 30}) {
        QVERIFY(session->blindMore());
        QCOMPARE(session->blindRounds(), rounds);
    }
    QVERIFY(!session->blindMore());
    // Stopping mid-test keeps the answers but shows no summary.
    QVERIFY(session->blindBegin());
    QVERIFY(session->blindAnswer(0, true));
    QVERIFY(session->blindStop());
    // The answer given is kept (one round counted), no summary is shown, and a version is selected
    // again.
    QCOMPARE(session->blindRound(), 1);
    QCOMPARE(session->blindSummary(), QString());
    QVERIFY(session->selected() >= 0);
    QVERIFY(!session->blindStop());
    QVERIFY(session->stop());
    // A blind test needs a ready session, so none can start once the session has stopped.
    QVERIFY(!session->blindStart());
}

void TestCompareSession::blindLevelThree()
{
    makeReady(2);
    // Level 3 is set while the versions play; the position must be past 400 ms to tell a
    // continuation from a restart.
    QVERIFY(session->setLevel(3));
    QTRY_VERIFY_WITH_TIMEOUT(engine->comparing() && engine->position() > 400, 10000);
    const qint64 before = engine->position();
    // Starting the blind test drops the level to 0 and playback goes on without rewinding.
    QVERIFY(session->blindStart());
    QCOMPARE(session->level(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(engine->comparing(), 10000);
    QVERIFY2(engine->position() >= before, qPrintable(QString::number(engine->position())));
    QVERIFY(session->stop());

    // When level 0 is refused, the blind test keeps level 3.
    makeReady(2, result(2, 48000, {true}));
    QVERIFY(session->setLevel(3));
    QVERIFY(session->blindStart());
    QCOMPARE(session->level(), 3);
    QVERIFY(session->stop());
}

void TestCompareSession::blindObservations(quint32 seed, QStringList &seen, QList<int> &heard)
{
    makeReady(3);
    // Waits until the engine's format text shows that the comparison is playing before the blind
    // test begins.
    QTRY_VERIFY_WITH_TIMEOUT(engine->formatInfo().startsWith(s("Comparing")), 10000);
    session->seedBlindForTest(seed);
    // Log lines from this point on are added to what was seen, so that log output counts as
    // observable too.
    const qsizetype logFrom = testlog::lines().size();
    const auto look = [&] {
        QCoreApplication::processEvents();
        QStringList props;
        const QMetaObject *meta = session->metaObject();
        // Reads every property CompareSession declares itself (propertyOffset skips those
        // inherited from QObject), as text and as a list size, so that any property depending on
        // the hidden version would change the record.
        for (int p = meta->propertyOffset(); p < meta->propertyCount(); ++p) {
            const QMetaProperty prop = meta->property(p);
            props << QString::fromUtf8(prop.name()) + QLatin1Char('=')
                         + QVariant(prop.read(session.get())).toString()
                         + QString::number(prop.read(session.get()).toList().size());
        }
        seen << props.join(QLatin1Char('|'));
        for (int i = 0; i < 3; ++i)
            seen << QString::number(session->info(i).size());
        seen << QVariant(session->snapshot(true)).toString() << QString::number(session->snapshot(true).size())
             << QStringList(session->snapshot(false).keys()).join(QLatin1Char(','))
             << QString::number(session->snapshot(false).value(s("progress")).toList().size());
        seen << engine->formatInfo() << engine->fmtRate() << engine->fmtEnc() << engine->fmtChan();
        // The only value kept apart from the rest: which version the engine plays now.
        heard << engine->compareSelected();
    };
    QVERIFY(session->blindStart());
    look();
    session->blindPress(1);
    look();
    session->blindBegin();
    for (int round = 0; round < 6; ++round) {
        // Presses and answers follow the same pattern for any seed. Round 2 is answered "no
        // difference", and the sixth answer ends the test.
        session->blindPress(round % 3);
        look();
        session->blindPress((round + 1) % 3);
        session->blindAnswer(round, round == 2);
        if (round < 5)
            look();
    }
    seen << testlog::lines().mid(logFrom);
    QVERIFY(session->stop());
}

void TestCompareSession::blindHidesTheVersion()
{
    QStringList one;
    QStringList two;
    QList<int> first;
    QList<int> second;
    blindObservations(1, one, first);
    // cleanup and init are called by hand, so the second run gets a fresh engine and session, as a
    // new test would.
    cleanup();
    init();
    blindObservations(2, two, second);
    // Everything observable must match line by line between the two seeds.
    QCOMPARE(one.size(), two.size());
    for (qsizetype k = 0; k < one.size(); ++k)
        QCOMPARE(one.at(k), two.at(k));
    // The seeds give other orders: only what the engine plays differs.
    QVERIFY(first != second);
}

QTEST_MAIN(TestCompareSession)
#include "tst_comparesession.moc"
