// The organising pass as the running program reaches it: its refusals (a scan, no album database,
// the library being tidied), the idle retry, and whole passes over a scanned library of FFmpeg-made
// folders (dated a day back) with generated album databases in use: the first pass, a newer
// database of the same epoch and of another, and the listener's stop in the middle. Also the
// refresh giving way once per page, and a librarian thread the system refuses to start.

#include "tests/librarian/librarianfixture.h"
#include "tests/scan/scanfixture.h"
#include "albumdb/identify/run.h"
#include "albumdb/matcher/matcher.h"
#include "librarian/steps.h"
#include "scan/install.h"
#include "versions/install.h"

#include <QMutex>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

using fixture::column;
using fixture::run;
using fixture::value;
using namespace Qt::Literals::StringLiterals;

namespace {

// Every message of the run, and a stop the pass thread asks for when a given line passes by.
QMutex logLock;
// Every message text the handler has seen, from any thread, in arrival order. An index into it
// serves as a mark, so a test can look only at lines logged after some point. It is guarded by
// logLock.
QStringList logged;
// A line prefix that arms a one-shot stop. When a thread other than the main one logs a line
// starting with it, the handler clears it and stops stopLibrary. Empty means no stop is armed.
QString stopAt;
// The library that receives the armed stop. Only passesOverAScannedLibrary sets it, and it resets
// it to nullptr before destroying that library, so no later message can reach a freed object.
Library *stopLibrary = nullptr;
// The handler in place before initTestCase. Each message is passed on to it after being recorded,
// and cleanupTestCase puts it back.
QtMessageHandler previousHandler = nullptr;

// Records the text under the lock and decides there whether the armed stop fires. The stop is
// invoked only after the lock is released, with a blocking queued call into the library's thread.
// The pass thread therefore waits at this very line until stopForNow has run on the main thread.
// The check for a non-main thread matters: a blocking queued call from the library's own thread
// cannot be served.
void catchMessages(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    bool stopNow = false;
    {
        // The lock covers only the bookkeeping. The main thread may log while it runs stopForNow,
        // and it could not take the lock if this thread still held it during the blocking call.
        QMutexLocker lock(&logLock);
        logged << text;
        if (!stopAt.isEmpty() && text.startsWith(stopAt) && QThread::currentThread() != qApp->thread()) {
            // Clearing the prefix makes the stop one-shot, so a later line with the same prefix in
            // the same pass does not stop it again.
            stopAt.clear();
            stopNow = true;
        }
    }
    // The window's stop, made while the pass waits at this line.
    if (stopNow && stopLibrary)
        QMetaObject::invokeMethod(stopLibrary, &Library::stopForNow, Qt::BlockingQueuedConnection);
    if (previousHandler)
        previousHandler(type, context, text);
}

// Copies, under the lock, the logged lines from index from onward that begin with prefix, keeping
// their order. For example, a mark of 10 with prefix "[refresh] finished" yields only the
// refresh-end lines logged after that mark. A mark at or past the end gives an empty list.
QStringList linesSince(int from, const QString &prefix)
{
    QMutexLocker lock(&logLock);
    QStringList out;
    for (int i = from; i < logged.size(); ++i)
        if (logged.at(i).startsWith(prefix))
            out << logged.at(i);
    return out;
}

// The index the next message will take, to be handed to linesSince later.
int logMark()
{
    QMutexLocker lock(&logLock);
    return int(logged.size());
}

} // namespace

// QtTest runs these slots in the order declared, feeding each rows from its _data function. All of
// them share one home folder and one album database file, which some tests rename or overwrite in
// place.
class TstOrganisePass : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void refusesDuringAScan();
    void refusesWithoutAlbumDatabase();
    void waitsOnceForTheTidying();
    void organiseWhenIdleRetries();
    void startOverDuringAScanDoesNothing();
    void startOverForgetsTheVerdicts();
    void passesOverAScannedLibrary();
    void refreshLine_data();
    void refreshLine();
    void refreshYieldsOncePerPage_data();
    void refreshYieldsOncePerPage();
    void refusedThreadLeavesNothingStuck_data();
    void refusedThreadLeavesNothingStuck();

private:
    // Prepares the library store in the music folder, opens it and installs only the librarian.
    // Tests that need the scanner use scanfix::libraryWithScan instead.
    std::unique_ptr<Library> bareLibrary();
    // Writes a generated album database over the one in use.
    void replaceAlbumDatabase(const QString &dataVersion, const QString &idEpoch, const QString &distill);
    // Starts a pass and waits for its end; answers the log mark from before it.
    int passAndWait(Library &lib);
    // Temporary home whose music folder and albumdata path every test uses. initTestCase checks
    // that it is valid.
    store::Home m_home;
    // Path of the album database in use, set once in initTestCase.
    QString m_albumDb;
};

void TstOrganisePass::initTestCase()
{
    QVERIFY(m_home.isValid());
    // The handler is installed before anything else logs, so marks taken later cover every message
    // of the run.
    previousHandler = qInstallMessageHandler(catchMessages);
    m_albumDb = libfix::useAlbumDatabaseIn(m_home.path(u"albumdata"_s));
    QVERIFY(!m_albumDb.isEmpty());
}

void TstOrganisePass::cleanupTestCase()
{
    qInstallMessageHandler(previousHandler);
}

std::unique_ptr<Library> TstOrganisePass::bareLibrary()
{
    store::prepareLibrary(m_home.music());
    auto lib = store::openedLibrary();
    quenlet::librarian::install(*lib);
    return lib;
}

// Writes a database of 40 releases with the given data version, id epoch and distill string.
// passesOverAScannedLibrary reads the first four of them back to tag its folders.
void TstOrganisePass::replaceAlbumDatabase(const QString &dataVersion, const QString &idEpoch, const QString &distill)
{
    quenlet::testing::AlbumDbOptions options;
    options.releases = 40;
    options.dataVersion = dataVersion;
    options.idEpoch = idEpoch;
    options.distill = distill;
    QString error;
    QVERIFY2(quenlet::testing::writeAlbumDb(m_albumDb, options, &error), qPrintable(error));
}

// The mark is taken before the request, so every line of the pass falls after it. The result is -1
// when no pass started or when it did not end within 120 s; callers check mark >= 0.
int TstOrganisePass::passAndWait(Library &lib)
{
    const int mark = logMark();
    QSignalSpy scanning(&lib, &Library::scanningChanged);
    lib.organiseLibrary();
    // A refused request never raises scanning, so there is nothing to wait for.
    if (!lib.scanning())
        return -1;
    if (!QTest::qWaitFor([&lib] { return !lib.scanning(); }, 120000))
        return -1;
    return mark;
}

void TstOrganisePass::refusesDuringAScan()
{
    auto lib = bareLibrary();
    lib->noteOrganise(u"an earlier line"_s);
    // Lets the earlier note reach organiseLog before the mark. The final comparison then shows
    // that the refusal added nothing to the organise log and only wrote a line to the message log.
    QCoreApplication::processEvents();
    lib->setScanning(true);
    const int mark = logMark();
    lib->organiseLibrary();
    QCOMPARE(linesSince(mark, u"[organise]"_s), QStringList{u"[organise] not starting: a scan is still running"_s});
    QCOMPARE(lib->organiseLog(), QStringList{u"an earlier line"_s});
    QVERIFY(lib->scanning());
    lib->setScanning(false);
}

// The database file is moved aside for the call and moved back at the end. The checks show that
// the request clears an earlier stop even when it refuses, and that no pass starts.
void TstOrganisePass::refusesWithoutAlbumDatabase()
{
    auto lib = bareLibrary();
    QVERIFY(QFile::rename(m_albumDb, m_albumDb + u".away"_s));
    lib->stopForNow();
    QVERIFY(lib->librarianStopped());
    lib->organiseLibrary();
    QCOMPARE(lib->organiseLog(), QStringList{u"The album database has not been downloaded yet."_s});
    QVERIFY(!lib->librarianStopped());
    QVERIFY(!lib->scanning());
    QVERIFY(QFile::rename(m_albumDb + u".away"_s, m_albumDb));
}

// Three requests during tidying produce a single waiting line. The 600 ms wait spans the first
// retries, which must not repeat that line. Once the hold is lifted, exactly one pass runs:
// scanning goes on and off once, giving 2 signals, so the three requests merged into one.
void TstOrganisePass::waitsOnceForTheTidying()
{
    auto lib = bareLibrary();
    QSignalSpy scanning(lib.get(), &Library::scanningChanged);
    lib->holdForTidyingForTest(true);
    for (int i = 0; i < 3; ++i)
        lib->organiseLibrary();
    QCOMPARE(lib->organiseLog(), QStringList{u"Waiting for the library to be tidied…"_s});
    QVERIFY(!lib->scanning());
    // Still tidying at the first retries: the line is not repeated.
    QTest::qWait(600);
    QCOMPARE(lib->organiseLog(), QStringList{u"Waiting for the library to be tidied…"_s});
    QCOMPARE(scanning.size(), 0);
    lib->holdForTidyingForTest(false);
    QTRY_VERIFY_WITH_TIMEOUT(scanning.size() >= 2 && !lib->scanning(), 60000);
    // One pass: on and off once.
    QCOMPARE(scanning.size(), 2);
}

void TstOrganisePass::organiseWhenIdleRetries()
{
    {
        // Stopped: no pass.
        auto stopped = bareLibrary();
        QSignalSpy scanning(stopped.get(), &Library::scanningChanged);
        // A wanted pass followed by a stop: organiseWhenIdle must start nothing and emit no
        // signal.
        stopped->wantOrganise();
        stopped->stopForNow();
        stopped->organiseWhenIdle();
        QVERIFY(!stopped->scanning());
        QCOMPARE(scanning.size(), 0);
    }
    auto lib = bareLibrary();
    QSignalSpy scanning(lib.get(), &Library::scanningChanged);
    // Busy: retried every 2000 ms until idle.
    lib->wantOrganise();
    lib->setScanning(true);
    // Cleared after raising scanning, so only later changes are counted. Those are the off from
    // setScanning(false) (1), then the retried pass's on and off (3).
    scanning.clear();
    lib->organiseWhenIdle();
    lib->setScanning(false);
    // Exactly one signal means organiseWhenIdle did not start a pass while the library was busy.
    QCOMPARE(scanning.size(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(scanning.size() >= 3 && !lib->scanning(), 60000);
    QCOMPARE(scanning.size(), 3);
}

// A start-over asked for during a scan leaves nothing pending on the scanner.
void TstOrganisePass::startOverDuringAScanDoesNothing()
{
    auto lib = scanfix::libraryWithScan(m_home.music());
    lib->setScanning(true);
    lib->startOver();
    QVERIFY(!scanfix::scannerOf(*lib).startOverPending());
    lib->setScanning(false);
}

// One album gets a sure MB_OK verdict. The test waits for the start-over log line and for the scan
// to end, then expects no sure verdict left. run answers an empty string on success.
void TstOrganisePass::startOverForgetsTheVerdicts()
{
    auto lib = scanfix::libraryWithScan(m_home.music());
    QSqlDatabase db = store::testDb();
    store::addAlbum({u"@1/Kept"_s, u"Kept"_s, u"Someone"_s, {store::track(u"One"_s, u"@1/Kept/1.flac"_s)}});
    QCOMPARE(run(db, u"INSERT INTO enrich_album(dir,mbid,mb_status,confidence,fetched_at) VALUES('@1/Kept',?,'MB_OK',1.0,1)"_s,
                 {libfix::mbid(1)}),
             QString());
    const int mark = logMark();
    lib->startOver();
    QTRY_VERIFY_WITH_TIMEOUT(!linesSince(mark, u"[start over] every verdict"_s).isEmpty(), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(!lib->scanning(), 60000);
    QCOMPARE(value(db, u"SELECT COUNT(*) FROM enrich_album WHERE mb_status='MB_OK'"_s).toInt(), 0);
    // The library is released before closeTestDb, the order every test here keeps.
    lib.reset();
    store::closeTestDb();
}

// Builds four two-track folders tagged with the first four releases of a generated database, then
// scans them; the scan starts the first pass. That pass stores the database stamp in meta. Later
// passes use a newer database of the same epoch, then one of another epoch with a stop armed, then
// a final pass that rewrites everything. Log marks separate the lines of each pass.
void TstOrganisePass::passesOverAScannedLibrary()
{
    // Data version 7. The next database keeps this epoch and the third changes it.
    replaceAlbumDatabase(u"7"_s, u"0123456789abcdef0123"_s, u"20240315-120000"_s);
    struct Release
    {
        QString mbid;
        QString artist;
        QString title;
    };
    QList<Release> releases;
    {
        QSqlDatabase a = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"gen"_s);
        a.setDatabaseName(m_albumDb);
        QVERIFY(a.open());
        QSqlQuery q(a);
        // hex(gid) reads the blob as text. It is turned back into bytes for uuidFromBlob, and
        // ORDER BY id makes the four releases the same on every run.
        QVERIFY(q.exec(u"SELECT hex(gid), artist, title FROM release ORDER BY id LIMIT 4"_s));
        while (q.next())
            releases.append({quenlet::mb::uuidFromBlob(QByteArray::fromHex(q.value(0).toByteArray())),
                             q.value(1).toString(), q.value(2).toString()});
    }
    // Called after the braces have destroyed the query and the database handle, since Qt warns
    // when a connection still in use is removed.
    QSqlDatabase::removeDatabase(u"gen"_s);
    QCOMPARE(releases.size(), 4);
    // Emptying the music folder leaves only F0 to F3 to scan.
    QDir(m_home.music()).removeRecursively();
    QVERIFY(QDir().mkpath(m_home.music()));
    for (int r = 0; r < releases.size(); ++r) {
        for (int t = 1; t <= 2; ++t) {
            const QString path = m_home.music() + u"/F%1/0%2 Song.flac"_s.arg(r).arg(t);
            // Each file gets its own tone, 300 + 40r + t Hz; for example r = 2, t = 1 gives 381.
            // No two files share audio. makeAudio answers an empty string on success.
            QCOMPARE(scanfix::makeAudio(path, u"sine=frequency=%1:d=1"_s.arg(300 + 40 * r + t),
                                        {{u"album"_s, releases.at(r).title}, {u"artist"_s, releases.at(r).artist},
                                         {u"title"_s, u"Song %1"_s.arg(t)}}),
                     QString());
        }
    }
    QProcess touch;
    // Inside bash -c, $0 is the first argument after the script, here the music path. Every file
    // and folder under it gets a modification time one day back.
    touch.start(u"bash"_s, {u"-c"_s, u"find \"$0\" -exec touch -d '1 day ago' {} +"_s, m_home.music()});
    QVERIFY(touch.waitForFinished(30000) && touch.exitCode() == 0);

    quenlet::Settings().setValue(u"library/folders"_s, QStringList{m_home.music()});
    auto lib = scanfix::libraryWithScan(m_home.music());
    quenlet::mb::installIdentify(*lib);
    quenlet::versions::install(*lib);
    quenlet::librarian::install(*lib);
    // Arms the message handler's stop for this library.
    stopLibrary = lib.get();
    QString stamp;
    {
        // The matcher is scoped so it closes before the pass opens the same file. Its stamp is
        // what the pass must store as mb_db_stamp.
        quenlet::mb::Matcher matcher(m_albumDb);
        QVERIFY(matcher.isOpen());
        stamp = matcher.stamp();
    }

    // The scan, then the pass its owed-work check starts.
    int mark = logMark();
    QSignalSpy settled(lib.get(), &Library::scanSettled);
    lib->incrementalScan();
    // The signal may already have fired before wait() began, in which case wait returns false; the
    // spy's count covers that case.
    QVERIFY(settled.wait(60000) || settled.size() > 0);
    // The pass the scan starts must have ended, covered four albums and closed with a "Done. "
    // line.
    QTRY_VERIFY_WITH_TIMEOUT(!lib->scanning() && lib->organiseLog().contains(u"4 albums in your library folders"_s)
                                 && lib->organiseLog().constLast().startsWith(u"Done. "_s),
                             120000);
    QSqlDatabase db = store::testDb();
    QCOMPARE(value(db, u"SELECT COUNT(*) FROM albums"_s).toInt(), 4);
    // Every album has an enrich_album row with a verdict.
    QCOMPARE(value(db, u"SELECT COUNT(*) FROM albums a WHERE NOT EXISTS (SELECT 1 FROM enrich_album e WHERE "
                       "e.dir=a.dir AND e.mb_status IS NOT NULL)"_s)
                 .toInt(),
             0);
    QCOMPARE(value(db, u"SELECT value FROM meta WHERE key='mb_db_stamp'"_s).toString(), stamp);
    QCOMPARE(linesSince(mark, u"[refresh] finished"_s).size(), 1);
    QCOMPARE(linesSince(mark, u"[organise] step regions (end): "_s).size(), 1);
    // The musicians summary must appear either in the message log or exactly once in the organise
    // log.
    QVERIFY(!linesSince(mark, u"[organise] musicians"_s).isEmpty()
            || lib->organiseLog().filter(u"musicians, engineers and producers in all"_s).size() == 1);
    // The filing steps, timed in their order: years early, then shelf, album artists, lone genres.
    QStringList filing;
    for (const QString &line : linesSince(mark, u"[organise] step "_s)) {
        // "[organise] step " is 16 characters, so the text before the first colon, minus those, is
        // the label. For example, "[organise] step shelf: 12 ms" gives "shelf". A timed "mixtape
        // votes" step would break the comparison below.
        const QString label = line.section(u':', 0, 0).mid(16);
        if (QStringList{u"years"_s, u"shelf"_s, u"album artists"_s, u"lone genres"_s, u"mixtape votes"_s}.contains(label))
            filing << label;
    }
    // removeDuplicates keeps the first occurrence of each label, so the list records the order in
    // which the steps first appear.
    filing.removeDuplicates();
    QCOMPARE(filing, (QStringList{u"years"_s, u"shelf"_s, u"album artists"_s, u"lone genres"_s}));
    QCOMPARE(lib->albumDbRefresh(), QString());
    QCOMPARE(lib->scanPhase(), QString());
    // Sure records after the first pass. The refresh summary of the next pass expects this count
    // on both sides of "of".
    const int sure = value(db, u"SELECT COUNT(*) FROM enrich_album WHERE mb_status='MB_OK'"_s).toInt();
    // Every sure record went through the people and birth years steps.
    QCOMPARE(value(db, u"SELECT COUNT(*) FROM enrich_album WHERE mb_status='MB_OK' AND people_at IS NULL"_s).toInt(), 0);
    // IS NOT compares with NULL as a value, so a row where exactly one side is NULL also counts as
    // a mismatch.
    QCOMPARE(value(db, u"SELECT COUNT(*) FROM enrich_album WHERE mb_status='MB_OK' AND born_from IS NOT derived_from"_s)
                 .toInt(),
             0);
    QVERIFY2(sure > 0, "the pass recognised no record");

    // A newer database of the same epoch: the record it could not place is asked about again, and the
    // refresh compares every sure record.
    QCOMPARE(run(db, u"UPDATE enrich_album SET mb_status='MB_NOMATCH', mbid=NULL WHERE dir=(SELECT min(dir) FROM "
                     "enrich_album WHERE mb_status='MB_OK')"_s),
             QString());
    // Same epoch, data version 8. The record just reset to MB_NOMATCH accounts for the "1 records"
    // line.
    replaceAlbumDatabase(u"8"_s, u"0123456789abcdef0123"_s, u"20250601-120000"_s);
    {
        quenlet::mb::Matcher matcher(m_albumDb);
        stamp = matcher.stamp();
    }
    mark = passAndWait(*lib);
    QVERIFY(mark >= 0);
    QVERIFY(lib->organiseLog().contains(
        u"The album database is newer than last time, asking again about 1 records it could not place before"_s));
    QStringList summary = linesSince(mark, u"[refresh] "_s).filter(u"records compared in"_s);
    QCOMPARE(summary.size(), 1);
    // Both %1 are filled by the one arg call, e.g. "[refresh] 3 of 3 records compared in ".
    QVERIFY2(summary.at(0).startsWith(u"[refresh] %1 of %1 records compared in "_s.arg(sure)), qPrintable(summary.at(0)));
    QVERIFY2(summary.at(0).endsWith(u"unknown to this database (left as they were)"_s), qPrintable(summary.at(0)));
    QCOMPARE(value(db, u"SELECT value FROM meta WHERE key='mb_db_stamp'"_s).toString(), stamp);
    QCOMPARE(lib->albumDbRefresh(), QString());

    // Another epoch, with the listener's stop once the database is ready: the later steps are skipped, the
    // stamp stays, and the closing lines still come.
    replaceAlbumDatabase(u"9"_s, u"fedcba9876543210fedc"_s, u"20250701-120000"_s);
    // Stamp of the database with another epoch. The stopped pass must not store it; the following
    // pass must.
    QString newStamp;
    {
        quenlet::mb::Matcher matcher(m_albumDb);
        newStamp = matcher.stamp();
    }
    {
        // Once the album database is ready again (the last index it builds).
        QMutexLocker lock(&logLock);
        // Set under the lock because the pass thread reads it in the handler. The stop happens
        // when that thread logs the ready line.
        stopAt = u"[organise] The list is ready. "_s;
    }
    mark = passAndWait(*lib);
    QVERIFY(mark >= 0);
    // After the stop, the regions step still logs its end once, no refresh summary appears, the
    // closing "Done. " line still comes, and meta keeps the previous stamp.
    QVERIFY(lib->librarianStopped());
    QCOMPARE(linesSince(mark, u"[organise] step regions (end): "_s).size(), 1);
    QVERIFY(linesSince(mark, u"[refresh] "_s).filter(u"records compared in"_s).isEmpty());
    QVERIFY(lib->organiseLog().constLast().startsWith(u"Done. "_s));
    QVERIFY(lib->organiseLog().filter(u"musicians, engineers"_s).isEmpty());
    QCOMPARE(value(db, u"SELECT value FROM meta WHERE key='mb_db_stamp'"_s).toString(), stamp);
    QVERIFY(!lib->scanning());

    // The next pass refreshes again, all rewritten.
    mark = passAndWait(*lib);
    QVERIFY(mark >= 0);
    summary = linesSince(mark, u"[refresh] "_s).filter(u"records compared in"_s);
    QCOMPARE(summary.size(), 1);
    // The next pass, no longer stopped, rewrites everything for the new epoch and then stores its
    // stamp.
    QVERIFY2(summary.at(0).endsWith(u" — another epoch, all rewritten"_s), qPrintable(summary.at(0)));
    QCOMPARE(value(db, u"SELECT value FROM meta WHERE key='mb_db_stamp'"_s).toString(), newStamp);

    // Cleared before the library is destroyed, so the handler can never invoke on a freed object.
    stopLibrary = nullptr;
    lib.reset();
    // The last handle is dropped before closeTestDb.
    db = QSqlDatabase();
    store::closeTestDb();
}

// Counts are grouped with commas, as in 1,234 of 56,789, and the sentence about the day comes
// first only when a day is given.
void TstOrganisePass::refreshLine_data()
{
    QTest::addColumn<QString>("day");
    QTest::addColumn<int>("done");
    QTest::addColumn<int>("total");
    QTest::addColumn<QString>("line");
    QTest::addRow("no day") << QString() << 1234 << 56789
                            << u"Updating shelves and credits · 1,234 of 56,789 records"_s;
    QTest::addRow("with a day") << u"15 March 2024"_s << 1234 << 56789
                                << u"Your album database is from 15 March 2024. Updating shelves and credits · 1,234 of 56,789 records"_s;
    QTest::addRow("nothing yet") << QString() << 0 << 0 << u"Updating shelves and credits · 0 of 0 records"_s;
    QTest::addRow("small") << QString() << 7 << 999 << u"Updating shelves and credits · 7 of 999 records"_s;
}

void TstOrganisePass::refreshLine()
{
    QFETCH(QString, day);
    QFETCH(int, done);
    QFETCH(int, total);
    QFETCH(QString, line);
    QCOMPARE(quenlet::librarian::refreshLine(day, done, total), line);
}

// The refresh gives way before any record whose index is a positive multiple of 100. With 250
// records, that is before records 100 and 200. With exactly 100, no record has index 100, so it
// never yields.
void TstOrganisePass::refreshYieldsOncePerPage_data()
{
    QTest::addColumn<int>("records");
    QTest::addColumn<QList<int>>("yields");
    QTest::addRow("a few") << 3 << QList<int>{};
    QTest::addRow("one page") << 100 << QList<int>{};
    QTest::addRow("one past a page") << 101 << QList<int>{100};
    QTest::addRow("two and a half pages") << 250 << QList<int>{100, 200};
}

// Asked before every record, the refresh gives way once per page of 100 and not before the first.
void TstOrganisePass::refreshYieldsOncePerPage()
{
    QFETCH(int, records);
    QFETCH(QList<int>, yields);
    auto lib = bareLibrary();
    for (int i = 0; i < records; ++i)
        libfix::identified(u"@1/r%1"_s.arg(i, 3, 10, QLatin1Char('0')), u"Someone"_s, i + 1);
    QList<int> seen;
    // The hook collects the count passed at each yield. It is reset with {} afterwards, so no
    // later code calls a lambda that captures this test's local.
    quenlet::librarian::watchRefreshYieldsForTest([&seen](int asked) { seen << asked; });
    bool done = false;
    {
        quenlet::mb::Matcher matcher(m_albumDb);
        QVERIFY(matcher.isOpen());
        done = quenlet::librarian::refreshFromNewDatabase(*lib, store::testDb(), matcher, false);
    }
    quenlet::librarian::watchRefreshYieldsForTest({});
    QVERIFY(done);
    QCOMPARE(seen, yields);
    lib.reset();
    store::closeTestDb();
}

// pass true starts organiseLibrary, false starts indexPeople. what is how the warning names the
// thread.
void TstOrganisePass::refusedThreadLeavesNothingStuck_data()
{
    QTest::addColumn<bool>("pass");
    QTest::addColumn<QString>("what");
    QTest::addRow("organising pass") << true << u"the organising pass"_s;
    QTest::addRow("people index") << false << u"the people index"_s;
}

// A librarian thread the system refuses: logged, the flag and the progress cleared with their
// signals, and the next start runs.
void TstOrganisePass::refusedThreadLeavesNothingStuck()
{
    QFETCH(bool, pass);
    QFETCH(QString, what);
    auto lib = bareLibrary();
    libfix::identified(u"@1/Waiting"_s, u"Someone"_s, 1);
    const auto start = [&lib, pass] { pass ? lib->organiseLibrary() : lib->indexPeople(); };
    // Progress left over from earlier work.
    lib->progressEta(u"people"_s, 3, 9, 40);
    QCoreApplication::processEvents();
    QCOMPARE(lib->scanPhase(), u"people"_s);
    QSignalSpy scanning(lib.get(), &Library::scanningChanged);
    QSignalSpy progress(lib.get(), &Library::scanProgressChanged);
    const int mark = logMark();
    // The refusal is on only around the first start, so the second start gets a real thread.
    Library::refuseLibrarianThreadsForTest(true);
    start();
    Library::refuseLibrarianThreadsForTest(false);
    const QStringList warned = linesSince(mark, u"[librarian]"_s);
    QCOMPARE(warned.size(), 1);
    QVERIFY2(warned.at(0).startsWith(u"[librarian] %1 could not start: "_s.arg(what)), qPrintable(warned.at(0)));
    QVERIFY(!lib->scanning());
    // Two signals: scanning went up for the start and came down again when the thread was refused.
    QCOMPARE(scanning.size(), 2);
    QVERIFY(!progress.isEmpty());
    QCOMPARE(lib->scanPhase(), QString());
    QCOMPARE(lib->scanDone(), 0);
    QCOMPARE(lib->scanTotal(), 0);
    QCOMPARE(lib->scanEtaSec(), -1);

    scanning.clear();
    // Scanning rises at once on this start, and the thread then ends it, giving 2 signals.
    start();
    QVERIFY(lib->scanning());
    QTRY_VERIFY_WITH_TIMEOUT(!lib->scanning(), 120000);
    QCOMPARE(scanning.size(), 2);
    lib.reset();
    store::closeTestDb();
}

// A QCoreApplication without GUI. Its thread is the main thread that catchMessages compares
// against.
QTEST_GUILESS_MAIN(TstOrganisePass)
#include "tst_organisepass.moc"
