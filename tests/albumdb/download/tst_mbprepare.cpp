// Preparation, the final check and installation of a placed records file, damage handling with its
// counts, the verification of an adopted database, the re-check of one that would not open, and
// carrying on an interrupted update. The files are generated here and damaged with dd.

#include "albumdbfixture.h"
#include "logcapture.h"
#include "serverfixture.h"

#include "albumdb/download/mbdownload.h"
#include "albumdb/matcher/matcher.h"
#include "albumdb/store/adoption.h"
#include "albumdb/store/currentdb.h"
#include "albumdb/store/recordsfiles.h"
#include "core/settings.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace quenlet;
using namespace quenlet::testing;

namespace {

// The single file name every test places, expects in "mb/target" and in the current-database
// pointer; placeTarget always writes to this name, so a second call overwrites the first file.
const QString placedName = QStringLiteral("records-0123456789ab-v7.db");
using Steps = QList<QPair<QString, int>>;

} // namespace

// Each slot runs with its own fresh data folder and cleared settings. Log lines and persisted
// settings keys serve as the observable outcome of each MbDownload run.
class TestMbPrepare : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void deliveredReadyIsReadBack();
    void stopDuringStepThreeResumesThere();
    void installingBesideAnotherDatabase();
    void markedTargetOnlyWritesThePointer();
    void damagedPageIsRebuiltThenRemoved();
    void readBackThatDiffersRemovesAtOnce();
    void fileThatCannotBeRemoved();
    void stopDuringTheFirstRebuild();
    void verification();
    void verificationLockedElsewhere();
    void recheckUnopenable_data();
    void recheckUnopenable();
    void resumePending();
    void lockFreeAgainFetchesOrWaits();

private:
    // Builds a download object for one run; the manifest address uses port 1 on localhost, so any
    // real fetch fails instead of reaching a network.
    std::unique_ptr<MbDownload> make();
    // Generates the target file in the records folder and stores "mb/target" for it.
    QString placeTarget(int releases, bool lookupIndexes = false, const QString &plainSha = QString());
    // Writes "mb/unpacked" from the file as it is now: name, size and modification time come from
    // QFileInfo, so it has to be called after the last change to the file to describe it.
    void recordUnpacked(const QString &path, const QString &plain);
    // Starts an update and waits for settled; optionally collects the phases and steps it passes
    // through.
    bool update(MbDownload &dl, Steps *steps = nullptr, int timeoutMs = 120000);
    QString records(const QString &name) const { return mb::recordsDir() + QLatin1Char('/') + name; }

    // Lives for the whole run and holds both the configuration folder and every per-test data
    // folder.
    QTemporaryDir m_home;
    // The data folder of the current test, renewed in init().
    QString m_data;
};

void TestMbPrepare::initTestCase()
{
    // Points XDG_CONFIG_HOME into the temporary home before any settings are touched, so
    // configuration written by the tests stays out of the real user's folder.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.filePath(QStringLiteral("config"))));
    // Installed once; init() only clears the captured lines, so each test counts only its own log
    // output.
    LogCapture::install();
}

void TestMbPrepare::init()
{
    // Clears every stored key so counters such as "mb/damagedHere" or a leftover "mb/target" from
    // an earlier test cannot change the outcome.
    quenlet::Settings().clear();
    // A new folder per test, named by the current millisecond, so files placed by one test are
    // never seen by the next.
    m_data = m_home.filePath(QStringLiteral("data-%1").arg(QDateTime::currentMSecsSinceEpoch()));
    // The records subfolder must exist before writeAlbumDb or makeRecordsFile put files into it.
    QDir().mkpath(m_data + QStringLiteral("/records"));
    mb::setDataDir(m_data);
    LogCapture::clear();
}

std::unique_ptr<MbDownload> TestMbPrepare::make()
{
    auto dl = std::make_unique<MbDownload>();
    dl->setWaitTickForTests(1);
    dl->setWantFold(QStringLiteral("e966d1190dd7"));
    dl->setManifest(QStringLiteral("http://127.0.0.1:1/records/latest.json"), 11);
    // Callers own the object; tests that reuse it across runs rely on it keeping no settings of
    // its own beyond the stored keys.
    return dl;
}

QString TestMbPrepare::placeTarget(int releases, bool lookupIndexes, const QString &plainSha)
{
    // Always the same path, so calling this twice in one test overwrites the earlier file.
    const QString path = records(placedName);
    AlbumDbOptions o;
    o.releases = releases;
    o.lookupIndexes = lookupIndexes;
    o.distill = QStringLiteral("20250305-101010");
    // An empty return tells the caller the database could not be generated.
    if (!writeAlbumDb(path, o))
        return QString();
    // With no digest given, the digest is the real one of the file on disk; passing a different
    // one makes the published digest disagree with what is read back.
    const QString sha = plainSha.isEmpty() ? sha256Hex(readAll(path)) : plainSha;
    // The stored target mirrors a manifest entry; the plain digest and plain size describe the
    // unpacked file that was just written.
    const QJsonObject base{{QStringLiteral("schema"), 11},
                           {QStringLiteral("epoch"), QStringLiteral("0123456789ab")},
                           {QStringLiteral("version"), 7},
                           {QStringLiteral("distill"), QStringLiteral("20250305-101010")},
                           {QStringLiteral("url"), QStringLiteral("http://127.0.0.1:1/db.zst")},
                           {QStringLiteral("sha256"), QString(64, QLatin1Char('a'))},
                           {QStringLiteral("bytes"), 1000},
                           {QStringLiteral("plain_sha256"), sha},
                           {QStringLiteral("plain_bytes"), double(QFileInfo(path).size())}};
    // Stored as compact JSON text under "mb/target", the form deliveredReadyIsReadBack reads back
    // and edits.
    quenlet::Settings().setValue(QStringLiteral("mb/target"),
                                 QString::fromUtf8(QJsonDocument(base).toJson(QJsonDocument::Compact)));
    return path;
}

void TestMbPrepare::recordUnpacked(const QString &path, const QString &plain)
{
    const QFileInfo info(path);
    quenlet::Settings().setValue(
        QStringLiteral("mb/unpacked"),
        QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("name"), info.fileName()},
                                                    {QStringLiteral("size"), double(info.size())},
                                                    {QStringLiteral("mtime"), double(info.lastModified().toMSecsSinceEpoch())},
                                                    {QStringLiteral("plain"), plain}})
                              .toJson(QJsonDocument::Compact)));
}

bool TestMbPrepare::update(MbDownload &dl, Steps *steps, int timeoutMs)
{
    // Stays default-constructed when no steps are wanted; disconnecting it then does nothing.
    QMetaObject::Connection c;
    if (steps) {
        // The lambda holds a pointer to the caller's list, so it must be disconnected before this
        // function returns.
        c = connect(&dl, &MbDownload::changed, this, [&dl, steps] {
            const QPair<QString, int> now(dl.phase(), dl.step());
            // Skips an empty phase and repeats of the last pair: emissions of ("steps",3),
            // ("steps",3), ("steps",4) give two entries.
            if (!now.first.isEmpty() && (steps->isEmpty() || steps->constLast() != now))
                steps->append(now);
        });
    }
    // Created before update() starts so an early settled emission is not missed.
    QSignalSpy settled(&dl, &MbDownload::settled);
    dl.update();
    // True only when settled arrived in time and the object is no longer running; a timeout or a
    // run still active both give false.
    const bool ok = settled.wait(timeoutMs) && !dl.active();
    disconnect(c);
    return ok;
}

void TestMbPrepare::deliveredReadyIsReadBack()
{
    // Structures built beforehand, as a base delivered ready brings them.
    const QString path = placeTarget(300, true);
    {
        // Scoped so the matcher closes its connection before the file is hashed.
        mb::Matcher m(path);
        QVERIFY(m.isOpen());
        QVERIFY(m.buildSearchIndex({}, {}, nullptr));
        QVERIFY(m.buildWordBag({}, {}, nullptr));
        QVERIFY(m.buildLengthsIndex({}, {}, nullptr));
        QVERIFY(m.buildBoxIndex({}, {}, nullptr));
    }
    QVERIFY(mb::Matcher::buildArtistNocaseIndex(path));
    // Truncating the WAL moves every change into the main file, so the digest below covers the
    // structures just built.
    sqliteTool(path, QStringLiteral("pragma wal_checkpoint(truncate)"));
    // The target written by placeTarget described the file before the structures existed; its
    // digest and size are replaced with the final ones.
    const QString plain = sha256Hex(readAll(path));
    {
        QJsonObject target = QJsonDocument::fromJson(quenlet::Settings().value(QStringLiteral("mb/target")).toString().toUtf8()).object();
        target.insert(QStringLiteral("plain_sha256"), plain);
        target.insert(QStringLiteral("plain_bytes"), double(QFileInfo(path).size()));
        quenlet::Settings().setValue(QStringLiteral("mb/target"), QString::fromUtf8(QJsonDocument(target).toJson(QJsonDocument::Compact)));
    }
    recordUnpacked(path, plain);

    auto dl = make();
    Steps steps;
    QSignalSpy finished(dl.get(), &MbDownload::finished);
    QVERIFY(update(*dl, &steps));
    QVERIFY2(!dl->failed(), qPrintable(dl->errorText()));
    // Only the last step and its fixed state appear: with every structure already present, none of
    // the earlier steps are run.
    QCOMPARE(steps, (Steps{{QStringLiteral("steps"), 6}, {QStringLiteral("fixed"), 6}}));
    QCOMPARE(dl->finalCheck(), 1);
    // The run must log the read-back line with a whole number of MB and seconds to one decimal
    // place.
    QRegularExpression line(QStringLiteral("^\\[mb\\] read back from the disk: \\d+ MB in \\d+\\.\\d s, exactly as published$"));
    bool found = false;
    for (const QString &l : LogCapture::lines())
        found = found || line.match(l).hasMatch();
    QVERIFY2(found, qPrintable(LogCapture::text()));
    QCOMPARE(finished.size(), 1);
    // The first argument of finished is the success flag.
    QVERIFY(finished.at(0).at(0).toBool());
    mb::OkMark mark;
    QVERIFY(mb::readOkMark(path, &mark));
    QCOMPARE(mark.plainSha256, plain);
    // Once installed, the unpacked record is cleared.
    QVERIFY(MbDownload::readUnpackedRecord().path.isEmpty());
}

void TestMbPrepare::stopDuringStepThreeResumesThere()
{
    // 60000 releases make each step long enough for the stop to land inside step 3.
    const QString path = placeTarget(60000);
    auto dl = make();
    // Cancels from inside the changed handler as soon as step 3 is reported.
    connect(dl.get(), &MbDownload::changed, this, [&dl] {
        if (dl->phase() == QLatin1String("steps") && dl->step() == 3)
            dl->cancel();
    });
    Steps steps;
    QSignalSpy finished(dl.get(), &MbDownload::finished);
    QVERIFY(update(*dl, &steps));
    // Stopped inside step 3 (on a loaded machine the stop may land just after it, in step 4).
    QVERIFY(steps.contains(QPair<QString, int>(QStringLiteral("steps"), 3)));
    QCOMPARE(steps.constLast().first, QStringLiteral("steps"));
    QVERIFY(steps.constLast().second >= 3);
    QVERIFY(!dl->failed());
    QVERIFY(dl->errorText().isEmpty());
    // A stop is not a failure: no error text, no phase and no finished signal.
    QVERIFY(dl->phase().isEmpty());
    QCOMPARE(finished.size(), 0);
    // No OK mark was written, and the target is kept, so a later run can carry on.
    QVERIFY(!QFile::exists(mb::markPath(path)));
    QCOMPARE(MbDownload::targetFileName(), placedName);

    // A new object, reading only what the first run left on disk and in settings.
    auto again = make();
    Steps resumed;
    QVERIFY(update(*again, &resumed));
    QVERIFY2(!again->failed(), qPrintable(again->errorText()));
    // The resumed run starts at the step where the first one stopped and does not go back to step
    // 2 or the first fixed state.
    QCOMPARE(resumed.value(0), steps.constLast());
    QVERIFY(!resumed.contains(QPair<QString, int>(QStringLiteral("fixed"), 1)));
    QVERIFY(!resumed.contains(QPair<QString, int>(QStringLiteral("steps"), 2)));
    QVERIFY(resumed.contains(QPair<QString, int>(QStringLiteral("fixed"), 6)));
    // 2 here against 1 in deliveredReadyIsReadBack, where every structure was present before the
    // run.
    QCOMPARE(again->finalCheck(), 2);
    QVERIFY(mb::readOkMark(path));
}

void TestMbPrepare::installingBesideAnotherDatabase()
{
    // A different version gives a second file that can be made the current database before the
    // target is placed.
    Stamp other;
    other.version = QStringLiteral("3");
    const QString inUse = makeRecordsFile(other, true);
    QVERIFY(mb::setCurrentDatabase(inUse));
    // The data folder is set again before the current path is compared.
    mb::setDataDir(m_data);
    QCOMPARE(mb::currentDatabasePath(), inUse);
    const QString path = placeTarget(300);
    {
        quenlet::Settings s;
        // Every counter starts at 1 so the end of the test can show that installing removes each
        // of them.
        for (const char *key : {"mb/quickCheckFails", "mb/quickCheckFor", "mb/checkAt", "mb/placeFails", "mb/damagedHere"})
            s.setValue(QLatin1String(key), 1);
    }
    auto dl = make();
    // Recorded with no error text, before the day shown is read.
    dl->noteLocalState(false, false, QString());
    const QString day = dl->localDay();
    QCOMPARE(day, QStringLiteral("15 March 2024"));
    QSignalSpy finished(dl.get(), &MbDownload::finished);
    QVERIFY(update(*dl));
    QVERIFY2(!dl->failed(), qPrintable(dl->errorText()));
    // The placed file cannot replace the one already in use within this process, so the run ends
    // ready to restart rather than up to date, and finished is not emitted.
    QVERIFY(dl->readyToRestart());
    QCOMPARE(dl->localDay(), day);
    QVERIFY(!dl->upToDate());
    QCOMPARE(finished.size(), 0);
    QCOMPARE(dl->finalCheck(), 2);
    // The running process keeps the old path, while the pointer file already names the new file
    // for the next start.
    QCOMPARE(mb::currentDatabasePath(), inUse);
    QCOMPARE(readAll(mb::currentPointerPath()).trimmed(), placedName.toUtf8());
    quenlet::Settings s;
    // After installation the target and all five counters are gone.
    for (const char *key : {"mb/target", "mb/quickCheckFails", "mb/quickCheckFor", "mb/checkAt", "mb/placeFails",
                            "mb/damagedHere"})
        QVERIFY2(!s.contains(QLatin1String(key)), key);
    QVERIFY(mb::readOkMark(path));
}

void TestMbPrepare::markedTargetOnlyWritesThePointer()
{
    const QString path = placeTarget(300);
    // The mark's distill matches the target's, and an OK mark is written before any run.
    Stamp stamp;
    stamp.epoch = QStringLiteral("0123456789abcdef0123");
    stamp.distill = QStringLiteral("20250305-101010");
    QVERIFY(mb::writeOkMark(path, markOf(stamp)));
    QVERIFY(!QFile::exists(mb::currentPointerPath()));
    auto dl = make();
    Steps steps;
    QSignalSpy finished(dl.get(), &MbDownload::finished);
    QVERIFY(update(*dl, &steps));
    QVERIFY2(!dl->failed(), qPrintable(dl->errorText()));
    // With a valid mark the run reports no phases at all, and neither the quick check nor the
    // read-back is logged.
    QVERIFY(steps.isEmpty());
    QCOMPARE(dl->finalCheck(), 0);
    QCOMPARE(readAll(mb::currentPointerPath()).trimmed(), placedName.toUtf8());
    QCOMPARE(LogCapture::count(QStringLiteral("quick_check")), 0);
    QCOMPARE(LogCapture::count(QStringLiteral("read back")), 0);
    // Nothing was in use in this process: in use at once.
    QCOMPARE(finished.size(), 1);
    QVERIFY(dl->upToDate());
    // The day comes from the target's distill "20250305-101010": 2025, month 03, day 05 gives "5
    // March 2025".
    QCOMPARE(dl->localDay(), QStringLiteral("5 March 2025"));
}

void TestMbPrepare::damagedPageIsRebuiltThenRemoved()
{
    const QString path = placeTarget(2000);
    // A leaf page of the "photo" table, so the damage lands on table data.
    const int page = leafPageOf(path, QStringLiteral("photo"));
    QVERIFY(page > 0);
    QVERIFY(damagePage(path, page));
    auto dl = make();
    QVERIFY(update(*dl));
    // One rebuild between two failed quick checks: the first failure leads to the rebuild, the
    // second to removal.
    QCOMPARE(LogCapture::count(QStringLiteral("[mb] building the local structures again")), 1);
    QCOMPARE(LogCapture::count(QStringLiteral(" is damaged (1): quick_check: ")), 1);
    QCOMPARE(LogCapture::count(QStringLiteral(" is damaged (2): quick_check: ")), 1);
    QCOMPARE(dl->errorText(), QStringLiteral("The album database was damaged on this computer and couldn't be prepared, so "
                                             "it has been removed. Try again to download it fresh. If this keeps happening, "
                                             "the computer's disk or memory may be failing."));
    QVERIFY(!QFile::exists(path));
    // Removal counts one damaged file on this computer and clears the target and the quick-check
    // fail counter.
    QCOMPARE(MbDownload::damagedHereCount(), 1);
    QVERIFY(MbDownload::targetFileName().isEmpty());
    QVERIFY(!quenlet::Settings().contains(QStringLiteral("mb/quickCheckFails")));

    // The second damaged file on this computer: the counts speak.
    placeTarget(2000);
    QVERIFY(damagePage(path, leafPageOf(path, QStringLiteral("photo"))));
    // The same object runs again; the count it reads comes from settings.
    QVERIFY(update(*dl));
    QCOMPARE(MbDownload::damagedHereCount(), 2);
    // With the count at 2, the text changes to the repeated-damage message.
    QCOMPARE(dl->errorText(), QStringLiteral("The album database was damaged on this computer twice. The computer's disk or "
                                             "memory may be failing. Try again to download it fresh."));
}

void TestMbPrepare::readBackThatDiffersRemovesAtOnce()
{
    const QString wrong = QString(64, QLatin1Char('e'));
    // The published digest is 64 'e' characters, which cannot match the real file.
    const QString path = placeTarget(300, true, wrong);
    recordUnpacked(path, wrong);
    // Untouched since unpacking needs every structure in place already.
    {
        mb::Matcher m(path);
        QVERIFY(m.buildSearchIndex({}, {}, nullptr) && m.buildWordBag({}, {}, nullptr)
                && m.buildLengthsIndex({}, {}, nullptr) && m.buildBoxIndex({}, {}, nullptr));
    }
    QVERIFY(mb::Matcher::buildArtistNocaseIndex(path));
    sqliteTool(path, QStringLiteral("pragma wal_checkpoint(truncate)"));
    recordUnpacked(path, wrong);
    auto dl = make();
    QVERIFY(update(*dl));
    // A wrong read-back removes the file after the first check, with no rebuild.
    QCOMPARE(dl->finalCheck(), 1);
    // The expected log line shows the 'e' digest shortened to its first 12 characters.
    QCOMPARE(LogCapture::count(QStringLiteral(" is damaged (1): read back from the disk, it is not what was published (eeeeeeeeeeee instead of ")),
             1);
    QVERIFY(!QFile::exists(path));
    QCOMPARE(MbDownload::damagedHereCount(), 1);
    QVERIFY(MbDownload::readUnpackedRecord().path.isEmpty());
}

void TestMbPrepare::fileThatCannotBeRemoved()
{
    const QString wrong = QString(64, QLatin1Char('e'));
    const QString path = placeTarget(300, true, wrong);
    {
        mb::Matcher m(path);
        QVERIFY(m.buildSearchIndex({}, {}, nullptr) && m.buildWordBag({}, {}, nullptr)
                && m.buildLengthsIndex({}, {}, nullptr) && m.buildBoxIndex({}, {}, nullptr));
    }
    QVERIFY(mb::Matcher::buildArtistNocaseIndex(path));
    sqliteTool(path, QStringLiteral("pragma wal_checkpoint(truncate)"));
    recordUnpacked(path, wrong);
    // chattr +i makes the file immutable so removal fails; where the file system or user does not
    // allow it, the test is skipped.
    if (QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), path}) != 0)
        QSKIP("this file system (or user) cannot make a file immutable");
    auto dl = make();
    const bool ran = update(*dl);
    // Made writable again before any assertion, since a failing QVERIFY returns at once and would
    // leave an undeletable file in the temporary folder.
    QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), path});
    QVERIFY(ran);
    QCOMPARE(dl->errorText(), QStringLiteral("The album database was damaged on this computer, and something is holding the "
                                             "file (an antivirus, perhaps). Restart the computer and try again."));
    QCOMPARE(LogCapture::count(QStringLiteral("[mb] the damaged album database could not be removed: ") + path), 1);
    // A failed removal is counted under "mb/placeFails", not as damage.
    QCOMPARE(quenlet::Settings().value(QStringLiteral("mb/placeFails")).toInt(), 1);
    QVERIFY(QFile::exists(path));
}

void TestMbPrepare::stopDuringTheFirstRebuild()
{
    // A large file, so the final quick check takes long enough for the stop to be seen before the
    // rebuild begins.
    const QString path = placeTarget(60000);
    QVERIFY(damagePage(path, leafPageOf(path, QStringLiteral("photo"))));
    auto dl = make();
    // The final quick check cannot pause; the stop is seen when it hands over to the rebuild.
    connect(dl.get(), &MbDownload::changed, this, [&dl] {
        if (dl->verifying())
            dl->cancel();
    });
    QVERIFY(update(*dl));
    // The stopped run ends with an offer instead of a failure.
    QVERIFY(dl->hasOffer());
    QVERIFY(!dl->failed());
    QVERIFY(dl->phase().isEmpty());
    // The failed check is recorded with the file it belongs to, so a later run knows the earlier
    // failure concerned this same file.
    QCOMPARE(quenlet::Settings().value(QStringLiteral("mb/quickCheckFails")).toInt(), 1);
    QCOMPARE(quenlet::Settings().value(QStringLiteral("mb/quickCheckFor")).toString(), placedName);
    QCOMPARE(MbDownload::targetFileName(), placedName);
    QVERIFY(QFile::exists(path));
    // The rebuild never started.
    QCOMPARE(LogCapture::count(QStringLiteral("[mb] building the local structures again")), 0);
}

void TestMbPrepare::verification()
{
    // An adopted database: its mark has no digest and is not checked yet.
    Stamp stamp;
    // The final false leaves the mark without a digest, which awaitsCheck reports.
    const QString path = makeRecordsFile(stamp, true, true, false);
    QVERIFY(mb::awaitsCheck(path));
    // Set beforehand so a passing verification can be seen clearing it.
    quenlet::Settings().setValue(QStringLiteral("mb/damagedHere"), 1);
    auto dl = make();
    QSignalSpy finished(dl.get(), &MbDownload::finished);
    QSignalSpy settled(dl.get(), &MbDownload::settled);
    dl->verifyAdopted(path);
    QVERIFY(settled.wait(30000));
    QCOMPARE(finished.size(), 1);
    QVERIFY(finished.at(0).at(0).toBool());
    // A pass marks the file as checked.
    QVERIFY(!mb::awaitsCheck(path));
    mb::OkMark mark;
    QVERIFY(mb::readOkMark(path, &mark));
    QVERIFY(mark.checked);
    QVERIFY(!quenlet::Settings().contains(QStringLiteral("mb/damagedHere")));

    // A failing one: cannotOpen, nothing removed, nothing counted.
    Stamp second;
    // A different version gives a second file beside the first.
    second.version = QStringLiteral("8");
    const QString bad = makeRecordsFile(second, true, true, false);
    // Damage in the "release" table makes the adopted file fail its quick check.
    QVERIFY(damagePage(bad, leafPageOf(bad, QStringLiteral("release"))));
    // Both spies are reused, so their earlier emissions are cleared first.
    finished.clear();
    settled.clear();
    dl->verifyAdopted(bad);
    QVERIFY(settled.wait(30000));
    QCOMPARE(finished.size(), 0);
    // A failed adopted check only sets cannotOpen; the file stays, finished is not emitted and the
    // damage count stays at 0.
    QCOMPARE(dl->cannotOpen(), QStringLiteral("it did not pass its check"));
    QVERIFY(QFile::exists(bad));
    QCOMPARE(MbDownload::damagedHereCount(), 0);
    QCOMPARE(LogCapture::count(QStringLiteral("[mb] quick_check of the adopted %1 failed: ").arg(bad)), 1);
}

void TestMbPrepare::verificationLockedElsewhere()
{
    // Same kind of adopted file as in verification, still awaiting its check.
    const QString path = makeRecordsFile(Stamp{}, true, true, false);
    // The test holds the folder lock itself, so verification cannot take it.
    mb::FolderLock holder;
    QVERIFY(holder.tryLock());
    auto dl = make();
    QSignalSpy settled(dl.get(), &MbDownload::settled);
    dl->verifyAdopted(path);
    QVERIFY(settled.wait(30000));
    QVERIFY(dl->lockedElsewhere());
    // Nothing was checked, so the file still awaits its check.
    QVERIFY(mb::awaitsCheck(path));
}

void TestMbPrepare::recheckUnopenable_data()
{
    // A text starting with '*' is matched as a prefix of the error text; the damaged row's text is
    // not used.
    QTest::addColumn<QString>("state"); // sound, damaged, locked
    QTest::addColumn<QString>("text");
    QTest::addRow("sound") << QStringLiteral("sound")
                           << QStringLiteral("The album database is fine now. Close Quenlet and open it again to use it.");
    QTest::addRow("damaged") << QStringLiteral("damaged") << QString();
    QTest::addRow("cannot tell") << QStringLiteral("locked")
                                 << QStringLiteral("*The album database couldn't be opened just now (");
}

void TestMbPrepare::recheckUnopenable()
{
    QFETCH(QString, state);
    QFETCH(QString, text);
    // Made the current database, the one that "would not open".
    const QString path = makeRecordsFile(Stamp{}, true);
    QVERIFY(mb::setCurrentDatabase(path));
    mb::setDataDir(m_data);
    QCOMPARE(mb::currentDatabasePath(), path);
    QProcess holder;
    if (state == QLatin1String("damaged"))
        QVERIFY(damagePage(path, leafPageOf(path, QStringLiteral("release"))));
    if (state == QLatin1String("locked")) {
        // A separate sqlite3 process opens an exclusive transaction and keeps stdin open for 30
        // seconds, so the file stays locked that long.
        holder.start(QStringLiteral("sh"), {QStringLiteral("-c"),
                                            QStringLiteral("(echo 'begin exclusive;'; sleep 30) | sqlite3 '%1'").arg(path)});
        QVERIFY(holder.waitForStarted());
        // The holder is another program: when a loaded machine keeps it from taking its lock in
        // time, this row cannot be shown here.
        QElapsedTimer waited;
        waited.start();
        // Waits until the quick check no longer begins with "ok", which shows the other process
        // holds its lock.
        while (mb::quickCheck(path).startsWith(QLatin1String("ok"))) {
            if (waited.elapsed() > 20000)
                QSKIP("the sqlite3 lock holder did not take its lock in time");
            QTest::qWait(50);
        }
    }
    auto dl = make();
    // Reports the local database as unopenable with the given reason; retry() then checks it
    // again.
    dl->noteLocalState(false, false, QStringLiteral("it would not open"));
    QSignalSpy settled(dl.get(), &MbDownload::settled);
    QSignalSpy finished(dl.get(), &MbDownload::finished);
    dl->retry();
    if (state == QLatin1String("damaged")) {
        // A new run fetches a fresh database (from an address nobody answers here).
        QTRY_COMPARE_WITH_TIMEOUT(LogCapture::count(QStringLiteral("[mb] the album database that would not open is damaged (")), 1,
                                  30000);
        QTRY_VERIFY_WITH_TIMEOUT(finished.size() == 1, 30000);
        QVERIFY(dl->cannotOpen().isEmpty());
        QVERIFY(mb::currentDatabasePath().isEmpty());
        // Damage found in the file that would not open is not counted as damage on this computer.
        QCOMPARE(MbDownload::damagedHereCount(), 0);
        QCOMPARE(dl->errorText(), QStringLiteral("Quenlet cannot reach the album database. Check the connection and try again. "
                                                 "Nothing has been downloaded yet."));
    } else {
        // The sound and locked rows both settle with the file kept and logged as not damaged.
        QVERIFY(settled.wait(60000));
        if (text.startsWith(QLatin1Char('*')))
            QVERIFY2(dl->errorText().startsWith(text.mid(1)), qPrintable(dl->errorText()));
        else
            QCOMPARE(dl->errorText(), text);
        QCOMPARE(LogCapture::count(QStringLiteral("[mb] the album database that would not open is not damaged: ")), 1);
        QVERIFY(QFile::exists(path));
    }
    // The holder runs only in the locked row; it is ended here rather than left for its 30
    // seconds.
    if (holder.state() != QProcess::NotRunning) {
        holder.kill();
        holder.waitForFinished();
    }
}

void TestMbPrepare::resumePending()
{
    auto dl = make();
    QSignalSpy changed(dl.get(), &MbDownload::changed);
    // With no target stored, resumePending does nothing and emits no change.
    dl->resumePending(QStringLiteral("http://127.0.0.1:1/records/latest.json"), 11);
    QVERIFY(!dl->active());
    QCOMPARE(changed.size(), 0);

    placeTarget(20);
    // Three failed placements in a row stop the automatic resume.
    quenlet::Settings().setValue(QStringLiteral("mb/placeFails"), 3);
    QSignalSpy finished(dl.get(), &MbDownload::finished);
    dl->resumePending(QStringLiteral("http://127.0.0.1:1/records/latest.json"), 11);
    QTRY_COMPARE(finished.size(), 1);
    // The second argument of finished carries the message shown to the user.
    QCOMPARE(finished.at(0).at(1).toString(),
             QStringLiteral("The album database could not be put in place three times in a row. Something on this computer "
                            "may be holding the file, such as an antivirus. Nothing was lost. Press Try again when it is free."));
    QCOMPARE(LogCapture::count(QStringLiteral("[mb] not resuming by itself: putting the database in place failed three "
                                              "times in a row")),
             1);
    QVERIFY(!dl->active());
}

void TestMbPrepare::lockFreeAgainFetchesOrWaits()
{
    auto dl = make();
    // Two damaged databases here: the damage text, nothing fetched.
    quenlet::Settings().setValue(QStringLiteral("mb/damagedHere"), 2);
    // watchLockHolder is called before every lockFreeAgain in this test.
    dl->watchLockHolder();
    dl->lockFreeAgain();
    QCOMPARE(LogCapture::count(QStringLiteral("[mb] the album database is free again, but not fetching on its own: the last "
                                              "two arrived or became damaged")),
             1);
    // The error text is the shared damage text.
    QCOMPARE(dl->errorText(), MbDownload::damagedText());
    QVERIFY(!dl->active());

    // A pending update: carried on.
    quenlet::Settings().remove(QStringLiteral("mb/damagedHere"));
    // With the damage count removed and a target placed, the free lock leads to carrying on with
    // the update.
    placeTarget(300);
    QSignalSpy settled(dl.get(), &MbDownload::settled);
    dl->watchLockHolder();
    dl->lockFreeAgain();
    QCOMPARE(LogCapture::count(QStringLiteral("[mb] the album database is free again — carrying on with the update")), 1);
    QVERIFY(dl->active());
    QVERIFY(settled.wait(60000));
    // The carried-on update ends with the OK mark on the placed file.
    QVERIFY(mb::readOkMark(records(placedName)));

    // No database in use and nothing pending: fetched. (The finished run lets go of the folder lock
    // just after it has settled.)
    QTRY_VERIFY(mb::FolderLock().tryLock());
    // No current database and, after installation, no target: the free lock now leads to a fresh
    // fetch.
    mb::forgetCurrentDatabase();
    dl->watchLockHolder();
    dl->lockFreeAgain();
    QCOMPARE(LogCapture::count(QStringLiteral("[mb] the album database is free again — fetching it")), 1);
    QVERIFY(dl->active());
    // The fetch goes to the unanswered port, so it settles quickly.
    QVERIFY(settled.wait(30000));
}

QTEST_GUILESS_MAIN(TestMbPrepare)
#include "tst_mbprepare.moc"
