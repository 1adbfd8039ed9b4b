/*
 * Tests how the scanner judges the pace of a root and what the Library shows for it. Each case
 * feeds beats with explicit times, so a slow disk is just beats set far apart and nothing really
 * waits. The cases cover when a slow-root notice is raised and how it is worded, dismissed or
 * acted on, and how the per-root reference rate in the meta table is updated at the end of a
 * phase. They also check the form of that rate key and the capped skipped-folder list. Every pace
 * case starts with freshPhase, so no pace state or stored rate carries over from an earlier case.
 * Notices reach the Library through the event loop, so each case runs processEvents before it
 * reads slowRoot.
 */
#include "scan/walk/pace.h"

#include "tests/scan/scanfixture.h"

#include <QSignalSpy>
#include <QSqlQuery>
#include <QTest>

using namespace quenlet::scan;
using namespace Qt::StringLiterals;

// The pace is driven by a stand-in clock: each beat is given its time, so a "slow disk" is a run of
// beats far apart in that clock and the test itself never waits.
class TestPace : public QObject
{
    Q_OBJECT

private:
    store::Home m_home;
    // Built once in initTestCase and shared by every case; cleanupTestCase drops it before closing
    // the test database.
    std::unique_ptr<Library> m_lib;
    Scanner &scan() { return scanfix::scannerOf(*m_lib); }

    // Beats 1..n of one phase, `us` microseconds apart in the stand-in clock, from t0.
    static void beats(Scanner &s, bool walk, int n, qint64 us, qint64 t0 = 1000000)
    {
        // Multiplying before dividing keeps gaps below one clock unit: with us=500 the times run
        // 1000000, 1000000, 1000001, 1000001 and so on, where us/1000 alone would give 0 every
        // time. The last argument, 0, gives no time to the music.
        for (int i = 0; i < n; ++i)
            s.countBeatAt(walk, t0 + i * us / 1000, 0);
    }
    // Sets up one root phase with a chosen stored reference (0 means none) and a chosen
    // fastest-root pace, so a case controls both things the slow check can compare against.
    void freshPhase(const QString &root, int index, int count, bool read, qint64 referenceUs, qint64 fastestUs = 0)
    {
        QSqlDatabase db = store::testDb();
        QSqlQuery q(db);
        // Every walk and read rate is removed, so the only stored reference is the one this call
        // writes.
        q.exec(QStringLiteral("DELETE FROM meta WHERE key LIKE 'walk_us:%' OR key LIKE 'read_us:%'"));
        if (referenceUs > 0) {
            q.prepare(QStringLiteral("INSERT INTO meta(key,value) VALUES(?,?)"));
            // rateKey's second argument is true for the walk key (rateKeyForm shows false gives
            // "read_us:"), so !read picks the key of the phase about to begin.
            q.addBindValue(rateKey(root, !read));
            q.addBindValue(QString::number(referenceUs));
            QVERIFY(q.exec());
        }
        // Progress is reset before the phase begins; otherwise counts and shown notices from the
        // previous case would still be there.
        scan().resetScanProgress();
        scan().beginRootPhase(db, root, index, count, read);
        // The pace accessors return const references, so the cast is the only way in. The value is
        // set after beginRootPhase so that it lands on the pace of the phase just begun.
        const_cast<RootPace &>(read ? scan().readPace() : scan().walkPace()).fastestUs = fastestUs;
        // Delivers whatever beginning the phase queued, so the later checks see only what the
        // beats cause.
        QCoreApplication::processEvents();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        m_lib = scanfix::libraryWithScan(m_home.music());
    }
    void cleanupTestCase()
    {
        m_lib.reset();
        store::closeTestDb();
    }

    // Each row gives the stored reference, the fastest other root's pace, the gap between beats,
    // the number of beats and whether a notice is expected.
    void checks_data()
    {
        QTest::addColumn<qint64>("referenceUs");
        QTest::addColumn<qint64>("fastestUs");
        QTest::addColumn<qint64>("windowUs");
        QTest::addColumn<int>("beats");
        QTest::addColumn<bool>("notice");
        // A 9000 us gap is three times the 3000 reference but under 10 ms, so nothing is raised
        // even after 200 beats.
        QTest::addRow("below the 10 ms floor") << qint64(3000) << qint64(0) << qint64(9000) << 200 << false;
        // A 30000 us gap is ten times the reference, past the eight times the row names. A notice
        // comes at beat 112, and the next row shows that 111 beats are one too few.
        QTest::addRow("8 times the reference") << qint64(3000) << qint64(0) << qint64(30000) << 112 << true;
        QTest::addRow("not yet at beat 111") << qint64(3000) << qint64(0) << qint64(30000) << 111 << false;
        // A gap equal to the stored reference is never slow, however many beats follow.
        QTest::addRow("a trusted reference not exceeded") << qint64(90000) << qint64(0) << qint64(90000) << 200 << false;
        // Against its own 150000 reference a 120000 gap is fast, but it is eight times the fastest
        // root's 15000, which is enough for a notice.
        QTest::addRow("slow only against the fastest root")
            << qint64(150000) << qint64(15000) << qint64(120000) << 112 << true;
        // With no stored reference and no fastest root, an even 50000 gap over 300 beats only sets
        // the root's own first pace, which it then matches.
        QTest::addRow("no reference, a steady pace") << qint64(0) << qint64(0) << qint64(50000) << 300 << false;
    }
    void checks()
    {
        QFETCH(qint64, referenceUs);
        QFETCH(qint64, fastestUs);
        QFETCH(qint64, windowUs);
        QFETCH(int, beats);
        QFETCH(bool, notice);
        const QString root = m_home.music() + QStringLiteral("/Slow");
        freshPhase(root, 0, 1, false, referenceUs, fastestUs);
        QSignalSpy progress(m_lib.get(), &Library::scanProgressChanged);
        TestPace::beats(scan(), true, beats, windowUs);
        QCoreApplication::processEvents();
        // The notice names the root that was slow, or is empty when none was expected.
        QCOMPARE(m_lib->slowRoot(), notice ? root : QString());
        if (notice)
            QVERIFY(m_lib->slowRootAlone());
        // Dismissed so that the next data row starts with no notice shown.
        m_lib->dismissSlowRoot();
    }

    // The root's own first pace: 63 slow beats raise nothing, and a root that stays as slow as it
    // began is never slow against itself.
    void earlyPaceOnly()
    {
        freshPhase(m_home.music(), 0, 1, false, 0);
        beats(scan(), true, 63, 50000);
        // After 63 beats the root's first pace has not yet been measured.
        QCOMPARE(scan().walkPace().firstUs.load(), 0);
        // The second run starts at 2000000, past the first run's last time of 1000000 + 62*50 =
        // 1003100, so the clock keeps rising.
        beats(scan(), true, 300, 50000, 2000000);
        QVERIFY(scan().walkPace().firstUs.load() > 0);
        QCoreApplication::processEvents();
        // Ten times a 3000 reference would be slow, but here the first pace is the only measure
        // and the root keeps it.
        QCOMPARE(m_lib->slowRoot(), QString());
    }

    // Two slow windows then a normal one start the count again.
    void slowRunResets()
    {
        const QString root = m_home.music();
        freshPhase(root, 0, 1, false, 3000);
        qint64 t = 1000000;
        // Sixteen beats per call. t is advanced before each beat and shared between calls, so
        // windows follow one another in time.
        auto window = [&](qint64 us) {
            for (int i = 0; i < 16; ++i) {
                t += us / 1000;
                scan().countBeatAt(true, t, 0);
            }
        };
        window(1000); // beat 16 (the first beat only starts the clock)
        for (int i = 0; i < 3; ++i)
            window(1000); // 64: the first-window pace
        window(30000);
        window(30000);
        // One slow check counts per 16-beat window: two windows at 30 per beat give 2.
        QCOMPARE(scan().walkPace().slowChecks.load(), 2);
        // A gap of 2 per beat, twice the first window's 1, is not slow and sets the count back to
        // 0.
        window(2000);
        QCOMPARE(scan().walkPace().slowChecks.load(), 0);
        window(30000);
        // After the reset two slow windows are not yet enough; the third one below raises the
        // notice.
        window(30000);
        QCoreApplication::processEvents();
        QCOMPARE(m_lib->slowRoot(), QString());
        window(30000);
        QCoreApplication::processEvents();
        QCOMPARE(m_lib->slowRoot(), root);
        // Dismissed: the same visit gives no second notice.
        m_lib->dismissSlowRoot();
        for (int i = 0; i < 5; ++i)
            window(30000);
        QCoreApplication::processEvents();
        QCOMPARE(m_lib->slowRoot(), QString());
    }

    // Time given to the music moves the clocks on: the same stretch of beats is not slow.
    void musicWaitIsNotSlowness()
    {
        freshPhase(m_home.music(), 0, 1, false, 3000);
        qint64 t = 1000000;
        // Beats 1 to 64 are 1 apart and set the first pace. From beat 65 each step is 30, but 29
        // of it is given to the music, leaving the same 1 of scanning time per beat.
        for (int i = 1; i <= 200; ++i) {
            t += i > 64 ? 30 : 1;
            scan().countBeatAt(true, t, i > 64 ? 29 : 0);
        }
        QCoreApplication::processEvents();
        QCOMPARE(m_lib->slowRoot(), QString());
    }

    // The notice has two extra flags: alone, expected only when the pass has one root, and last,
    // expected only while reading the last root.
    void noticeWords_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("read");
        QTest::addColumn<bool>("alone");
        QTest::addColumn<bool>("last");
        QTest::addRow("the only root") << 0 << 1 << true << true << false;
        QTest::addRow("last of three, reading") << 2 << 3 << true << false << true;
        QTest::addRow("last of three, walking") << 2 << 3 << false << false << false;
        QTest::addRow("first of three, reading") << 0 << 3 << true << false << false;
    }
    void noticeWords()
    {
        QFETCH(int, index);
        QFETCH(int, count);
        QFETCH(bool, read);
        QFETCH(bool, alone);
        QFETCH(bool, last);
        freshPhase(m_home.music(), index, count, read, 3000);
        // The walk flag is the opposite of read, so the beats land in the phase that freshPhase
        // began. With 112 beats at ten times the reference, a notice is raised as in checks.
        beats(scan(), !read, 112, 30000);
        QCoreApplication::processEvents();
        QCOMPARE(m_lib->slowRoot(), m_home.music());
        QCOMPARE(m_lib->slowRootAlone(), alone);
        QCOMPARE(m_lib->slowRootLast(), last);
        m_lib->dismissSlowRoot();
    }

    void leaveForNow()
    {
        QSignalSpy progress(m_lib.get(), &Library::scanProgressChanged);
        m_lib->skipSlowRootForNow(); // nothing shown: nothing happens
        // No notice was shown, so skipping emits no progress change and does not mark the root as
        // being left.
        QCOMPARE(progress.size(), 0);
        QVERIFY(!scan().leavingThisRoot());

        const QString root = m_home.music();
        freshPhase(root, 0, 1, true, 3000);
        beats(scan(), false, 112, 30000);
        QCoreApplication::processEvents();
        QCOMPARE(m_lib->slowRoot(), root);
        // Skipping moves the shown root into leavingRoot, clears the notice and marks the current
        // root as being left.
        m_lib->skipSlowRootForNow();
        QCOMPARE(m_lib->leavingRoot(), root);
        QCOMPARE(m_lib->slowRoot(), QString());
        QVERIFY(scan().leavingThisRoot());
        // A beat that arrives while the root is being left is counted apart from the pace beats.
        scan().countBeatAt(false, 9000000, 0);
        QCOMPARE(scan().beatsWhileLeaving(), 1);
        // The next root visit is not the one left.
        scan().beginRootPhase(store::testDb(), root + QStringLiteral("/x"), 0, 1, true);
        QVERIFY(!scan().leavingThisRoot());
        // A new pass clears what the window showed.
        scan().resetScanProgress();
        QCoreApplication::processEvents();
        QCOMPARE(m_lib->leavingRoot(), QString());
    }

    // Each row gives the stored reference, the pace of the beats, the number of beats and the
    // reference expected in meta after the phase ends.
    void storedReferences_data()
    {
        QTest::addColumn<qint64>("storedUs");
        QTest::addColumn<qint64>("paceUs");
        QTest::addColumn<int>("beats");
        QTest::addColumn<qint64>("afterUs");
        // With 2000 stored and a pace of 500, the new value is held at half the old one, 1000. The
        // next row, starting from 1000, reaches the pace of 500.
        QTest::addRow("falls by at most half") << qint64(2000) << qint64(500) << 300 << qint64(1000);
        QTest::addRow("then to the pace") << qint64(1000) << qint64(500) << 300 << qint64(500);
        // A slower pace of 4000 leaves the stored 1000 as it was.
        QTest::addRow("never rises") << qint64(1000) << qint64(4000) << 300 << qint64(1000);
        QTest::addRow("first measurement") << qint64(0) << qint64(700) << 300 << qint64(700);
        // With 199 beats the phase is too short to store anything, so no row exists and the read
        // gives 0.
        QTest::addRow("under 200 beats nothing") << qint64(0) << qint64(700) << 199 << qint64(0);
    }
    void storedReferences()
    {
        QFETCH(qint64, storedUs);
        QFETCH(qint64, paceUs);
        QFETCH(int, beats);
        QFETCH(qint64, afterUs);
        const QString root = m_home.music();
        freshPhase(root, 0, 1, false, storedUs);
        QCOMPARE(scan().walkPace().referenceUs.load(), storedUs);
        TestPace::beats(scan(), true, beats, paceUs);
        // The phase ends one gap after the last beat: for 300 beats at 500 that is 1000000 + 150 =
        // 1000150.
        const qint64 end = 1000000 + qint64(beats) * paceUs / 1000;
        scan().endRootPhaseAt(store::testDb(), root, end);
        QSqlQuery q(store::testDb());
        q.prepare(QStringLiteral("SELECT value FROM meta WHERE key=?"));
        q.addBindValue(rateKey(root, true));
        QVERIFY(q.exec());
        // A missing row is read as 0 so it can be compared with the rows that expect nothing
        // stored.
        QCOMPARE(q.next() ? q.value(0).toLongLong() : 0, afterUs);
    }

    void rateKeyForm()
    {
        const QString key = rateKey(m_home.music(), false);
        QVERIFY(key.startsWith(QStringLiteral("read_us:")));
        // The key is the 8-character prefix followed by a fixed 40-character part derived from the
        // path, all lower case.
        QCOMPARE(key.size(), 8 + 40);
        QCOMPARE(key, key.toLower());
        // The walk and read keys of one root differ only in their prefix.
        QCOMPARE(rateKey(m_home.music(), true).mid(8), key.mid(8));
    }

    void skippedList()
    {
        ScanStats stats;
        // 250 skips, more than the published list holds.
        for (int i = 0; i < 250; ++i)
            stats.skip(QStringLiteral("/m/%1").arg(i), QStringLiteral("reason %1").arg(i));
        QSignalSpy changed(m_lib.get(), &Library::skippedChanged);
        scan().publishSkipped(stats);
        // The list is published through a signal, so the case waits for it rather than reading at
        // once.
        QVERIFY(changed.wait(2000));
        QCOMPARE(m_lib->skippedCount(), 250);
        const QVariantList list = m_lib->skippedFolders();
        // The count keeps all 250, but the list holds only the first 200, in the order they were
        // skipped: "/m/0" first and "/m/199" last.
        QCOMPARE(list.size(), 200);
        QCOMPARE(list.last().toMap().value(QStringLiteral("dir")).toString(), QStringLiteral("/m/199"));
        QCOMPARE(list.first().toMap().value(QStringLiteral("reason")).toString(), QStringLiteral("reason 0"));
    }
};

QTEST_GUILESS_MAIN(TestPace)
#include "tst_pace.moc"
