/*
 * Tests that drive the library's scan through its public calls, on one library built over a music
 * folder that is filled once in initTestCase with one record of each kind. Qt Test runs the slots
 * in declaration order, and they share that library and its database: the six albums from
 * firstAndSecondScan are still expected by stopped, and each slot builds its own QSignalSpy on
 * scanSettled. Results are read three ways: from the spy's emissions, from SQL counts on the main
 * test database, and from log lines the slots must see through QTest::ignoreMessage. After each
 * request, settle waits for the pass and for scanning() to turn false before any check.
 */
#include "scan/scanner.h"

#include "library/libraryflags.h"
#include "library/schema/schema.h"
#include "tests/scan/recordfixtures.h"
#include "tests/scan/scanfixture.h"

#include <QSignalSpy>
#include <QSqlQuery>
#include <QTest>

using namespace quenlet::scan;
using namespace Qt::StringLiterals;

class TestDriver : public QObject
{
    Q_OBJECT

private:
    // m_lib is declared after m_home, so the library is destroyed before the home folder.
    // cleanupTestCase also resets it explicitly.
    store::Home m_home;
    std::unique_ptr<Library> m_lib;
    Scanner &scan() { return scanfix::scannerOf(*m_lib); }
    QString music(const QString &rel) const { return m_home.music() + u"/"_s + rel; }

    // Returns -1 when the query fails or yields no row, so a broken query fails the comparisons
    // instead of passing as zero.
    int count(const QString &sql)
    {
        QSqlQuery q(store::mainDbForTest());
        return q.exec(sql) && q.next() ? q.value(0).toInt() : -1;
    }
    // Waits for the pass to settle and for the owed check after it.
    bool settle(QSignalSpy &settled, int passes = 1)
    {
        // A spy counts every emission since it was made, so a second pass in the same slot must
        // wait for 2, a third for 3.
        if (!QTest::qWaitFor([&] { return settled.size() >= passes; }, 60000))
            return false;
        return QTest::qWaitFor([&] { return !m_lib->scanning(); }, 30000);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        // The fixture helpers return an empty string on success and the error text otherwise, so a
        // comparison with QString() prints the failure.
        QCOMPARE(scanfix::makeFlac(music(u"Band - Album/01 One.flac"_s), u"Album"_s, u"Band"_s, u"One"_s), QString());
        QCOMPARE(scanfix::makeFlac(music(u"Band - Album/02 Two.flac"_s), u"Album"_s, u"Band"_s, u"Two"_s), QString());
        QCOMPARE(scanfix::makeFlac(music(u"Other - Disc/01.flac"_s), u"Disc"_s, u"Other"_s, u"X"_s), QString());
        // The six folders are two FLAC albums, a raw CD image, an SACD image, a Blu-ray folder and
        // a DVD-Audio image. They give the 6 albums and the 4 disc badges checked later.
        QVERIFY(recordtest::writeCdImage(music(u"Rip/Band - Rip.bin"_s), 450, {0, 150}));
        sacdtest::SacdImageSpec spec;
        spec.areas[0] = recordtest::sacdArea(2, {80, 120}, {"One", "Two"});
        QString error;
        QVERIFY(QDir().mkpath(music(u"Sacd"_s)));
        QVERIFY2(sacdtest::writeSacdImage(music(u"Sacd/disc.iso"_s), spec, nullptr, &error), qPrintable(error));
        QVERIFY(recordtest::writeBluray(music(u"Band - Concert"_s), {{u"00800"_s, u"00001"_s, {bdtest::ClipAudio{0x80, 3, 4}}}}));
        QCOMPARE(recordtest::writeLpcmDvdAudio(music(u"Dvda/Noisy Band - Quiet Songs.iso"_s)), QString());
        quenlet::Settings().setValue(u"library/folders"_s, QStringList{m_home.music()});
        m_lib = scanfix::libraryWithScan(m_home.music());
        QCOMPARE(m_lib->folders(), QStringList{m_home.music()});
    }
    void cleanupTestCase() { m_lib.reset(); }

    // The first scan fills the library with a record of every kind, the second finds nothing to do.
    void firstAndSecondScan()
    {
        QSignalSpy settled(m_lib.get(), &Library::scanSettled);
        m_lib->incrementalScan();
        // scanning() is already true when incrementalScan returns, while the pass itself settles
        // later through the event loop.
        QVERIFY(m_lib->scanning());
        QVERIFY(settle(settled));
        // For a pass that ran to its end the first argument is true; stopped shows it false for a
        // stopped pass, with the second argument true.
        QCOMPARE(settled.first().at(0).toBool(), true);
        QCOMPARE(count(u"SELECT COUNT(*) FROM albums"_s), 6);
        QCOMPARE(m_lib->albumCount(), 6);
        QCOMPARE(count(u"SELECT COUNT(*) FROM albums WHERE badge IN ('CD','SACD','Blu-ray','DVD-A')"_s), 4);
        QCOMPARE(m_lib->scanTick(), 1);
        QCOMPARE(count(u"SELECT COUNT(*) FROM meta WHERE key='scan_album_dirs'"_s), 1);

        // The sum of ids fingerprints the rows: deleting and reinserting them would give new ids
        // and change it.
        const int idsBefore = count(u"SELECT SUM(id) FROM albums"_s);
        // The log line must report all six albums reused and none re-read.
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(u"^\\[scan\\] dirs=\\d+ reused=6 re-read=0 albums=6"_s));
        m_lib->incrementalScan();
        QVERIFY(settle(settled, 2));
        QCOMPARE(m_lib->scanTick(), 1); // nothing changed
        QCOMPARE(count(u"SELECT SUM(id) FROM albums"_s), idsBefore);
    }

    void gate()
    {
        // Both refusals only log a warning and never set scanning.
        quenlet::setLocKeysActive(false);
        QTest::ignoreMessage(QtWarningMsg, "[scan] not now: the library still notes folders by their full path (see [loc])");
        m_lib->incrementalScan();
        QVERIFY(!m_lib->scanning());
        quenlet::setLocKeysActive(true);
        quenlet::schema::setLibraryIsNewer(true);
        QTest::ignoreMessage(QtWarningMsg, "[scan] not from this Quenlet: a newer one has set this library up");
        m_lib->rescan();
        QVERIFY(!m_lib->scanning());
        quenlet::schema::setLibraryIsNewer(false);
    }

    // Requests made while a pass runs give one more pass, full when any of them was.
    void queue()
    {
        QSignalSpy settled(m_lib.get(), &Library::scanSettled);
        QTest::ignoreMessage(QtInfoMsg, "[scan] a look is already running — the one just asked for waits its turn");
        QTest::ignoreMessage(QtInfoMsg, "[scan] …and now the look that was asked for while it was busy");
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(u"^\\[scan-full\\] dirs="_s));
        // The first call starts a pass; the next three are queued behind it. Because the rescan
        // among them is full, they become one extra full pass, so exactly two settles occur, and
        // none arrives in the 200 ms afterwards.
        m_lib->incrementalScan();
        m_lib->incrementalScan();
        m_lib->rescan();
        m_lib->incrementalScan();
        QVERIFY(settle(settled, 2));
        QTest::qWait(200);
        QCOMPARE(settled.size(), 2);
    }

    // A stopped pass saves nothing and starts nothing more.
    void stopped()
    {
        QSignalSpy settled(m_lib.get(), &Library::scanSettled);
        m_lib->incrementalScan();
        // Stopping right after the start ends the pass without saving, so the six albums remain.
        m_lib->stopForNow();
        QVERIFY(QTest::qWaitFor([&] { return settled.size() >= 1; }, 30000));
        QCOMPARE(settled.first().at(1).toBool(), true);
        QCOMPARE(settled.first().at(0).toBool(), false);
        QVERIFY(!m_lib->scanning());
        QCOMPARE(count(u"SELECT COUNT(*) FROM albums"_s), 6);
        QCOMPARE(quenlet::schema::currentVersion > 0, true);
    }

    // Each operation that asks for a scan starts one.
    void callSites()
    {
        QSignalSpy settled(m_lib.get(), &Library::scanSettled);
        // setMixtape both writes the flag and starts a pass itself.
        QVERIFY(m_lib->setMixtape(u"@1/Band - Album"_s, true));
        QVERIFY(m_lib->scanning());
        QVERIFY(settle(settled));
        QCOMPARE(count(u"SELECT mixtape FROM albums WHERE dir='@1/Band - Album'"_s), 1);
        // Each of these calls starts its own pass, so the one spy reaches 2 and then 3.
        m_lib->answerMoved(u"@1"_s, true);
        QVERIFY(settle(settled, 2));
        const QString added = m_home.path(u"more"_s);
        QCOMPARE(scanfix::makeFlac(added + u"/New - One/a.flac"_s, u"One"_s, u"New"_s, u"A"_s), QString());
        m_lib->addFolder(added);
        QVERIFY(settle(settled, 3));
        QCOMPARE(count(u"SELECT COUNT(*) FROM albums WHERE title='One'"_s), 1);
        // A folder read by hand comes in at once.
        const QString transient = m_home.path(u"transient"_s);
        QCOMPARE(scanfix::makeFlac(transient + u"/T - Tmp/a.flac"_s, u"Tmp"_s, u"T"_s, u"A"_s), QString());
        // scanTransient reads synchronously: the album is counted with no wait.
        m_lib->scanTransient(transient);
        QCOMPARE(count(u"SELECT COUNT(*) FROM albums WHERE title='Tmp'"_s), 1);
    }

    // A request made while the drives are checked again starts one pass when the check ends.
    void waitsForDriveCheck()
    {
        QSignalSpy settled(m_lib.get(), &Library::scanSettled);
        // While the drive check runs, the rescan is held rather than started. It runs as one full
        // pass once the check ends.
        m_lib->recheckDrives();
        QVERIFY(m_lib->driveCheckRunning());
        m_lib->rescan();
        QVERIFY(!m_lib->scanning());
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(u"^\\[scan-full\\] dirs="_s));
        QVERIFY(settle(settled));
        QVERIFY(!m_lib->driveCheckRunning());
        QCOMPARE(settled.size(), 1);
    }

    void startOverWipe()
    {
        QSqlQuery q(store::mainDbForTest());
        // These two rows stand for an earlier identity and a held folder; the start-over pass must
        // wipe both.
        QVERIFY(q.exec(u"INSERT OR REPLACE INTO enrich_album(dir, mb_status, mbid) VALUES('@1/Rip/Band - Rip.bin','MB_OK','m')"_s));
        QVERIFY(q.exec(u"INSERT INTO arriving(dir, held_at, culprit) VALUES('@1/nowhere', 1, 'x')"_s));
        QSignalSpy settled(m_lib.get(), &Library::scanSettled);
        // The start-over is only requested here. The next pass carries it out and clears
        // startOverPending.
        scan().requestStartOver();
        m_lib->incrementalScan();
        QVERIFY(settle(settled));
        QVERIFY(!scan().startOverPending());
        QCOMPARE(count(u"SELECT COUNT(*) FROM enrich_album WHERE mb_status='MB_OK'"_s), 0);
        QCOMPARE(count(u"SELECT COUNT(*) FROM arriving"_s), 0);
    }

    // A thread that cannot start leaves nothing stuck.
    void refusedThread()
    {
        // A starter that refuses leaves the scan to toggle scanningChanged on and off at least
        // once each, with no settle. The empty starter set at the end drops the override.
        scan().setThreadStarter([](int, std::function<void()>) { return false; });
        QSignalSpy settled(m_lib.get(), &Library::scanSettled);
        QSignalSpy scanning(m_lib.get(), &Library::scanningChanged);
        m_lib->incrementalScan();
        QVERIFY(!m_lib->scanning());
        QVERIFY(!scan().scanUnsettled());
        QVERIFY(scanning.size() >= 2);
        QTest::qWait(100);
        QCOMPARE(settled.size(), 0);
        scan().setThreadStarter({});
    }
};

QTEST_GUILESS_MAIN(TestDriver)
#include "tst_driver.moc"
