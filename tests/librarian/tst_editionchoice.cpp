// The record page's names switch and the edition choice on a real Library: the three states and
// the switch both ways, a busy library that saves nothing, the choice that puts the record's own
// names back first, the answers and what follows them, and the Blu-ray record whose old identity
// is forgotten when another record of the disc is chosen.

#include "tests/librarian/namesfixture.h"
#include "tests/scan/recordfixtures.h"
#include "tests/scan/scanfixture.h"
#include "core/serialpool.h"
#include "library/library.h"
#include "sources/bluray/bluray.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

using fixture::column;
using fixture::run;
using fixture::value;
using namesfix::overrideRows;
using namespace Qt::Literals::StringLiterals;

// Drives Library's suggested-names switch, chooseEdition and chooseBlurayRecord on a fresh home
// and scan-ready library for each test. Records are put straight into the test database, some with
// an album-level override row that can show either the album database's title or the record's own.
// Every editionChosen and versionsChanged answer lands in m_answers in arrival order, so tests can
// compare both content and order. A second SQLite connection can take the write lock to make saves
// fail. cleanup releases that lock and waits for the serial pool before the library is destroyed.
class TstEditionChoice : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void switchStates();
    void switchOnABusyLibrary();
    void choiceFlipsTheNamesBack();
    void choiceAfterAFailedFlipQueuesNothing();
    void choiceKinds_data();
    void choiceKinds();
    void twoChoicesInOrder();
    void failedChoice();
    void blurayRecordForgetsItsIdentity_data();
    void blurayRecordForgetsItsIdentity();

private:
    // A record identified as release 1 whose title shows the album database's.
    void showing(const QString &dir, const QString &source = u"mb"_s);
    QString title(const QString &dir) const
    {
        return value(store::testDb(), u"SELECT title FROM albums WHERE dir=?"_s, {dir}).toString();
    }
    // Reads as "mbid|status", each NULL turned into empty text, so a row with neither reads "|".
    QString identity(const QString &dir) const
    {
        return value(store::testDb(),
                     u"SELECT coalesce(mbid,'')||'|'||coalesce(mb_status,'') FROM enrich_album WHERE dir=?"_s, {dir})
            .toString();
    }
    // Another connection holding the library's write lock; the main connection waits only briefly.
    void holdTheLock();
    void releaseTheLock();
    // The answers in the order they came: "chosen <dir> <ok>" and "versions <dir>".
    QStringList m_answers;
    // Temporary folder given to setDataDir, holding no database.
    QTemporaryDir m_mbData;
    std::unique_ptr<store::Home> m_home;
    std::unique_ptr<Library> m_lib;
};

void TstEditionChoice::initTestCase()
{
    // An album database folder without a database: a pass asked for says so and does not start.
    QVERIFY(m_mbData.isValid());
    quenlet::mb::setDataDir(m_mbData.path());
}

void TstEditionChoice::init()
{
    m_home = std::make_unique<store::Home>();
    QVERIFY(m_home->isValid());
    // The answers are recorded from both signals as they arrive, cleared per test.
    m_lib = scanfix::libraryWithScan(m_home->music());
    quenlet::librarian::install(*m_lib);
    m_answers.clear();
    connect(m_lib.get(), &Library::editionChosen, this,
            [this](const QString &dir, bool ok) { m_answers << u"chosen %1 %2"_s.arg(dir, ok ? u"true"_s : u"false"_s); });
    connect(m_lib.get(), &Library::versionsChanged, this, [this](const QString &dir) { m_answers << u"versions "_s + dir; });
}

void TstEditionChoice::cleanup()
{
    // The lock goes first so any waiting job can finish. The pool is drained before the library it
    // works for is destroyed.
    releaseTheLock();
    quenlet::serialPool()->waitForDone(30000);
    m_lib.reset();
    store::closeTestDb();
    m_home.reset();
}

void TstEditionChoice::showing(const QString &dir, const QString &source)
{
    namesfix::record(dir, u"Own Artist"_s, u"Own Title"_s, {u"One"_s}, {180}, 1);
    // An album-level row (track index -1) whose title is "Mb Title" and whose was field keeps the
    // own title. With source "mb" the albums row also shows "Mb Title"; with "mb-off" it keeps
    // "Own Title".
    QCOMPARE(run(store::testDb(), u"INSERT INTO overrides(dir,track_index,title,artist,genre,updated_at,source,was) "
                                  "VALUES(?,-1,'Mb Title','','',1,?,'{\"title\":\"Own Title\"}')"_s,
                 {dir, source}),
             QString());
    if (source == u"mb"_s)
        QCOMPARE(run(store::testDb(), u"UPDATE albums SET title='Mb Title' WHERE dir=?"_s, {dir}), QString());
}

void TstEditionChoice::holdTheLock()
{
    QSqlDatabase holder = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"holder"_s);
    holder.setDatabaseName(store::testDb().databaseName());
    QVERIFY(holder.open());
    QSqlQuery q(holder);
    // BEGIN IMMEDIATE takes the write lock at once and keeps it after the query object goes out of
    // scope, until releaseTheLock rolls it back.
    QVERIFY(q.exec(u"BEGIN IMMEDIATE"_s));
    QSqlQuery main(QSqlDatabase::database(QString::fromLatin1(Library::mainConnectionName), false));
    // The main connection is looked up without opening it. Its 100 ms busy timeout makes a write
    // fail quickly instead of waiting for the holder.
    QVERIFY(main.exec(u"PRAGMA busy_timeout=100"_s));
}

void TstEditionChoice::releaseTheLock()
{
    // Nothing to release when no test took the lock.
    if (!QSqlDatabase::contains(u"holder"_s))
        return;
    {
        // The handle lives in its own block so it is gone before removeDatabase runs.
        QSqlDatabase holder = QSqlDatabase::database(u"holder"_s, false);
        QSqlQuery(holder).exec(u"ROLLBACK"_s);
        holder.close();
    }
    QSqlDatabase::removeDatabase(u"holder"_s);
}

void TstEditionChoice::switchStates()
{
    const QString none = u"@1/None"_s;
    namesfix::record(none, u"Own Artist"_s, u"Own Title"_s, {u"One"_s}, {180}, 1);
    QSignalSpy shelves(m_lib.get(), &Library::shelvesChanged);
    // State 0 means no override. Toggling it reports success yet writes nothing and tells the
    // shelves nothing.
    QCOMPARE(m_lib->suggestedNamesState(none), 0);
    QVERIFY(m_lib->toggleSuggestedNames(none));
    QVERIFY(overrideRows(none).isEmpty());
    QCOMPARE(shelves.size(), 0);

    const QString dir = u"@1/Shown"_s;
    showing(dir);
    // 1 shows the album database's names and 2 the record's own; each toggle moves between them
    // and emits shelvesChanged once, two in all.
    QCOMPARE(m_lib->suggestedNamesState(dir), 1);
    QVERIFY(m_lib->toggleSuggestedNames(dir));
    QCOMPARE(m_lib->suggestedNamesState(dir), 2);
    QCOMPARE(title(dir), u"Own Title"_s);
    QVERIFY(m_lib->toggleSuggestedNames(dir));
    QCOMPARE(m_lib->suggestedNamesState(dir), 1);
    QCOMPARE(title(dir), u"Mb Title"_s);
    QCOMPARE(shelves.size(), 2);
    QCOMPARE(m_lib->suggestedNamesState(u"@1/Unknown"_s), 0);
}

void TstEditionChoice::switchOnABusyLibrary()
{
    const QString dir = u"@1/Shown"_s;
    showing(dir);
    holdTheLock();
    QSignalSpy failed(m_lib.get(), &Library::saveFailed);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"toggleSuggestedNames"_s));
    QTest::ignoreMessage(QtWarningMsg,
                         "[db] NOT SAVED: the names on this record — the library was busy or refused the write");
    // With the lock held the toggle fails, both warnings are printed, and one saveFailed carries
    // the user message.
    QVERIFY(!m_lib->toggleSuggestedNames(dir));
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.first().first().toString(),
             u"Not saved: the names on this record. The library was busy. Please try again in a moment."_s);
    releaseTheLock();
    // Once the lock is gone, the record is still in state 1 with "Mb Title".
    QCOMPARE(m_lib->suggestedNamesState(dir), 1);
    QCOMPARE(title(dir), u"Mb Title"_s);
}

void TstEditionChoice::choiceFlipsTheNamesBack()
{
    const QString dir = u"@1/Shown"_s;
    showing(dir);
    const int tick = m_lib->markTick();
    QSignalSpy log(m_lib.get(), &Library::organiseLogChanged);
    // Asks for release 2's MBID on a record identified as release 1.
    m_lib->chooseEdition(dir, libfix::mbid(2));
    // The own names are back before the job runs.
    QCOMPARE(m_lib->suggestedNamesState(dir), 2);
    QCOMPARE(title(dir), u"Own Title"_s);
    // The editionChosen answer comes before versionsChanged.
    QTRY_COMPARE_WITH_TIMEOUT(m_answers, (QStringList{u"chosen @1/Shown true"_s, u"versions @1/Shown"_s}), 30000);
    QCOMPARE(identity(dir), libfix::mbid(2) + u"|MB_OK"_s);
    QCOMPARE(value(store::testDb(), u"SELECT chosen_mbid FROM listener_version WHERE dir=?"_s, {dir}).toString(),
             libfix::mbid(2));
    QCOMPARE(title(dir), u"Own Title"_s);
    // A successful choice raises markTick by exactly one.
    QCOMPARE(m_lib->markTick(), tick + 1);
    // An organising pass was asked for at once (no scan runs): it says why it cannot start here.
    QVERIFY(!log.isEmpty());
}

void TstEditionChoice::choiceAfterAFailedFlipQueuesNothing()
{
    const QString dir = u"@1/Shown"_s;
    showing(dir);
    const QStringList rows = overrideRows(dir);
    holdTheLock();
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"toggleSuggestedNames"_s));
    QTest::ignoreMessage(QtWarningMsg,
                         "[db] NOT SAVED: the names on this record — the library was busy or refused the write");
    m_lib->chooseEdition(dir, libfix::mbid(2));
    // Compared without waiting: both answers are sent synchronously when the flip fails, and
    // chosen reports false.
    QCOMPARE(m_answers, (QStringList{u"chosen @1/Shown false"_s, u"versions @1/Shown"_s}));
    releaseTheLock();
    QVERIFY(quenlet::serialPool()->waitForDone(30000));
    QCoreApplication::processEvents();
    // After the pool drains, no further answer came, and the overrides, identity and
    // listener_version all stay as they were.
    QCOMPARE(m_answers.size(), 2);
    QCOMPARE(overrideRows(dir), rows);
    QCOMPARE(identity(dir), libfix::mbid(1) + u"|MB_OK"_s);
    QCOMPARE(value(store::testDb(), u"SELECT count(*) FROM listener_version WHERE dir=?"_s, {dir}).toInt(), 0);
}

void TstEditionChoice::choiceKinds_data()
{
    QTest::addColumn<QString>("gid");
    QTest::addColumn<QString>("identity");
    QTest::newRow("an edition") << libfix::mbid(3) << libfix::mbid(3) + u"|MB_OK"_s;
    // "-" records that none of the editions fit and leaves no MBID; an empty gid clears both MBID
    // and status.
    QTest::newRow("none of these") << u"-"_s << u"|MB_NOMATCH"_s;
    QTest::newRow("take it back") << u""_s << u"|"_s;
}

void TstEditionChoice::choiceKinds()
{
    QFETCH(QString, gid);
    QFETCH(QString, identity);
    const QString dir = u"@1/Plain"_s;
    namesfix::record(dir, u"Own Artist"_s, u"Own Title"_s, {u"One"_s}, {180}, 1);
    const int tick = m_lib->markTick();
    m_lib->chooseEdition(dir, gid);
    QTRY_COMPARE_WITH_TIMEOUT(m_answers, (QStringList{u"chosen @1/Plain true"_s, u"versions @1/Plain"_s}), 30000);
    QCOMPARE(this->identity(dir), identity);
    QCOMPARE(m_lib->markTick(), tick + 1);
}

void TstEditionChoice::twoChoicesInOrder()
{
    namesfix::record(u"@1/A"_s, u"Own Artist"_s, u"A"_s, {u"One"_s}, {180}, 1);
    namesfix::record(u"@1/B"_s, u"Own Artist"_s, u"B"_s, {u"One"_s}, {180}, 1);
    m_lib->chooseEdition(u"@1/A"_s, libfix::mbid(4));
    m_lib->chooseEdition(u"@1/B"_s, libfix::mbid(5));
    // The two choices are answered in the order they were asked, each chosen answer before its
    // versions answer.
    QTRY_COMPARE_WITH_TIMEOUT(m_answers.size(), 4, 30000);
    QCOMPARE(m_answers, (QStringList{u"chosen @1/A true"_s, u"versions @1/A"_s, u"chosen @1/B true"_s,
                                     u"versions @1/B"_s}));
    QCOMPARE(identity(u"@1/A"_s), libfix::mbid(4) + u"|MB_OK"_s);
    QCOMPARE(identity(u"@1/B"_s), libfix::mbid(5) + u"|MB_OK"_s);
}

void TstEditionChoice::failedChoice()
{
    // Switched off already: the choice leaves the names as they are.
    const QString dir = u"@1/Off"_s;
    showing(dir, u"mb-off"_s);
    // The trigger makes the choice's write to listener_version fail.
    QCOMPARE(run(store::testDb(), u"CREATE TRIGGER refuse BEFORE INSERT ON listener_version "
                                  "BEGIN SELECT RAISE(ABORT,'refused'); END"_s),
             QString());
    const int tick = m_lib->markTick();
    QSignalSpy log(m_lib.get(), &Library::organiseLogChanged);
    // Both expected warnings are registered before the call that prints them.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"which: choice"_s));
    QTest::ignoreMessage(QtWarningMsg, "[which] η επιλογή δεν γράφτηκε: @1/Off");
    m_lib->chooseEdition(dir, libfix::mbid(2));
    QTRY_COMPARE_WITH_TIMEOUT(m_answers, (QStringList{u"chosen @1/Off false"_s, u"versions @1/Off"_s}), 30000);
    // A failed choice leaves markTick unchanged and, as the empty log below shows, asks for no
    // organising pass.
    QCOMPARE(m_lib->markTick(), tick);
    // The names were already switched off (state 2) and stay that way.
    QCOMPARE(m_lib->suggestedNamesState(dir), 2);
    QCOMPARE(identity(dir), libfix::mbid(1) + u"|MB_OK"_s);
    QCoreApplication::processEvents();
    QVERIFY(log.isEmpty());
}

void TstEditionChoice::blurayRecordForgetsItsIdentity_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("flipFails");
    QTest::newRow("names showing") << u"mb"_s << false;
    QTest::newRow("names switched off") << u"mb-off"_s << false;
    QTest::newRow("the flip fails") << u"mb"_s << true;
}

void TstEditionChoice::blurayRecordForgetsItsIdentity()
{
    QFETCH(QString, source);
    QFETCH(bool, flipFails);
    const QString root = m_home->music() + u"/Two Records"_s;
    // A disc with two playlists, which readDisc must report as two records.
    QVERIFY(recordtest::writeBluray(root, {{u"00800"_s, u"00001"_s, {bdtest::ClipAudio{0x80, 3, 4}}, 12, 200000},
                                           {u"00801"_s, u"00002"_s, {bdtest::ClipAudio{0x80, 6, 4}}, 5, 300000}}));
    QCOMPARE(bluray::readDisc(root).recordCount, 2);
    const QString key = u"@1/Two Records"_s;
    // The folder key stands for the whole disc root, identified as release 1 with an album-level
    // override.
    store::addAlbum({key, u"Own Title"_s, u"Band"_s, {store::track(u"Track 1"_s, root)}});
    QCOMPARE(run(store::testDb(), u"INSERT INTO enrich_album(dir,mbid,mb_status,fetched_at) VALUES(?,?,'MB_OK',1)"_s,
                 {key, libfix::mbid(1)}),
             QString());
    QCOMPARE(run(store::testDb(), u"INSERT INTO overrides(dir,track_index,title,artist,genre,updated_at,source,was) "
                                  "VALUES(?,-1,'Mb Title','','',1,?,'{\"title\":\"Own Title\"}')"_s,
                 {key, source}),
             QString());
    if (source == u"mb"_s)
        run(store::testDb(), u"UPDATE albums SET title='Mb Title' WHERE dir=?"_s, {key});
    if (flipFails) {
        // This trigger makes the names flip itself fail, so the whole change has to roll back.
        QCOMPARE(run(store::testDb(), u"CREATE TRIGGER refuse BEFORE UPDATE OF source ON overrides "
                                      "BEGIN SELECT RAISE(ABORT,'refused'); END"_s),
                 QString());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"toggleSuggestedNames: flip"_s));
    }
    QSignalSpy shelves(m_lib.get(), &Library::shelvesChanged);
    // Chooses the record at index 1, which is not the one the identity was given to.
    QVERIFY(m_lib->chooseBlurayRecord(root, 1));
    // The worker ends by telling the shelves.
    QTRY_VERIFY_WITH_TIMEOUT(shelves.size() >= 2, 30000);
    if (flipFails) {
        // Rolled back: the old identity and its names stay.
        QCOMPARE(identity(key), libfix::mbid(1) + u"|MB_OK"_s);
        QCOMPARE(title(key), u"Mb Title"_s);
        QCOMPARE(m_lib->suggestedNamesState(key), 1);
        return;
    }
    // Polled, since the enrich_album row may be removed after the shelves signals arrive.
    QTRY_COMPARE_WITH_TIMEOUT(value(store::testDb(), u"SELECT count(*) FROM enrich_album WHERE dir=?"_s, {key}).toInt(),
                              0, 10000);
    QCOMPARE(title(key), u"Own Title"_s);
    // With the identity forgotten, the own title is back and the state is 0, as for a record with
    // no override.
    QCOMPARE(m_lib->suggestedNamesState(key), 0);
}

QTEST_MAIN(TstEditionChoice)
#include "tst_editionchoice.moc"
