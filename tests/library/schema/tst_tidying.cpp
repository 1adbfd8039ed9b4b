// The tidying thread: it climbs the ladder on its own connection off the GUI thread, runs the
// launch repairs, and its notes reach the GUI thread as queued calls.

#include "library/db.h"
#include "library/schema/schema.h"
#include "library/schema/tidying.h"
#include "tests/library/schemafixture.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <thread>

using namespace fixture;
using quenlet::TidyingThread;

namespace {

// A step operation that inserts into a table that does not exist, so it fails with "no such
// table". The "nowhere" label passed to execOn is the name the failure warning carries.
bool opFails(const QSqlDatabase &db, const quenlet::schema::Progress &)
{
    return execOn(db, "INSERT INTO nowhere VALUES(1)", "nowhere");
}

// A one-step ladder from version 0 to 1 whose only operation always fails.
const quenlet::schema::Step failingLadder[] = {{1, "a step that fails", opFails, nullptr}};

// What reached the GUI thread, in order.
struct Received {
    // Each note is a pair of a flag and its text. A false flag with empty text is what the
    // listener gets once a note is taken down.
    QList<std::pair<bool, QString>> notes;
    // Count of tidyingOver calls. Each run below expects exactly one.
    int over = 0;
    QStringList dbNotes;
    // Count of finished calls. runOn waits for this to reach 1 before it joins the worker.
    int finished = 0;
    bool offGuiThread = false; // a signal was delivered on another thread
};

// The context object lives on the GUI thread, so a signal sent from the worker arrives as a queued
// call that the GUI thread's event loop runs. The check notes any delivery that ran elsewhere. The
// lambdas hold r by reference: each test declares r before t, so t and its connections go first.
void listen(TidyingThread &t, QObject *context, Received &r)
{
    QThread *gui = QCoreApplication::instance()->thread();
    auto check = [&r, gui] {
        if (QThread::currentThread() != gui)
            r.offGuiThread = true;
    };
    QObject::connect(&t, &TidyingThread::tidyingNote, context, [&r, check](bool on, const QString &note) {
        check();
        r.notes.append({on, note});
    });
    QObject::connect(&t, &TidyingThread::tidyingOver, context, [&r, check] {
        check();
        ++r.over;
    });
    QObject::connect(&t, &TidyingThread::dbNote, context, [&r, check](const QString &note) {
        check();
        r.dbNotes.append(note);
    });
    QObject::connect(&t, &TidyingThread::finished, context, [&r, check] {
        check();
        ++r.finished;
    });
}

} // namespace

class TestTidying : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Raised on each prepare, so every test gets its own file (lib1.db, lib2.db, …) and never sees
    // another test's library.
    int m_serial = 0;
    QString m_path;

    // A library as the opening leaves it: meta made, optionally climbed to the current version.
    void prepare(bool climbed)
    {
        // info logging is silenced only while the library is set up, so the climb's messages don't
        // fill the log, and the rules are reset afterwards.
        m_path = m_dir.filePath(QStringLiteral("lib%1.db").arg(++m_serial));
        QLoggingCategory::setFilterRules(QStringLiteral("*.info=false"));
        {
            // The inner scope drops the handle before closeAll, so no handle is still in use when
            // the connections are closed. A failed QVERIFY here returns only from prepare, but the
            // test is already marked failed.
            const QSqlDatabase db = openLibrary(m_path, QStringLiteral("setup"));
            if (climbed)
                QVERIFY(climb(db, quenlet::schema::currentVersion));
        }
        QLoggingCategory::setFilterRules(QString());
        closeAll();
    }

    // Opens the test's library on its own "look" connection, apart from the worker's, to check
    // what the thread left behind.
    QSqlDatabase look()
    {
        return openLibrary(m_path, QStringLiteral("look"));
    }

    // Runs the thread body on a worker thread and waits, bounded, for its last posted call.
    void runOn(TidyingThread &t, Received &r)
    {
        // run() is called directly on a plain std::thread rather than started as a QThread. The
        // body then runs off the GUI thread while this thread stays free to pump events.
        std::thread worker([&t] { t.run(); });
        // QTRY keeps the GUI event loop turning, which is what delivers the queued calls. It waits
        // up to 20 s for finished before the join.
        QTRY_COMPARE_WITH_TIMEOUT(r.finished, 1, 20000);
        worker.join();
        // The repairs' end is posted before the last call; both have arrived by now.
        QCoreApplication::processEvents();
    }

private slots:
    void init()
    {
        // Any warning fails a test by default. Tests that expect a warning name it with
        // ignoreMessage.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        // These flags are shared across the whole process and the thread sets them, so each test
        // starts with both cleared.
        quenlet::schema::setGenreHidingReady(false);
        quenlet::schema::setLibraryIsNewer(false);
    }

    void cleanup()
    {
        closeAll();
    }

    void climbsOffTheGuiThread()
    {
        prepare(false);
        std::atomic<bool> startedOffGui{false};
        std::atomic<bool> artistsOnWorker{false};
        std::atomic<int> endedAt{0};
        Received r;
        TidyingThread::Hooks hooks;
        hooks.steps = fullLadder();
        // Runs on whatever thread called run(). It records whether that is a thread other than the
        // application's.
        hooks.threadStarted = [&] { startedOffGui = QThread::currentThread() != QCoreApplication::instance()->thread(); };
        // The repairs' hook receives the worker's connection. Its name, "quenlet_tidy", shows the
        // work used that connection and not the GUI one.
        hooks.albumArtists = [&](const QSqlDatabase &db) {
            artistsOnWorker = db.connectionName() == QLatin1String("quenlet_tidy");
        };
        // ended runs on the worker. A result of 1 means it ran while r.finished was still 0,
        // before the finished call was delivered.
        hooks.ended = [&] { endedAt = r.finished + 1; };
        TidyingThread t(hooks, m_path);
        listen(t, this, r);
        QLoggingCategory::setFilterRules(QStringLiteral("*.info=false"));
        runOn(t, r);
        QLoggingCategory::setFilterRules(QString());

        QVERIFY(startedOffGui);
        QVERIFY(artistsOnWorker);
        QCOMPARE(endedAt.load(), 1);
        QVERIFY(!r.offGuiThread);
        QVERIFY(r.dbNotes.isEmpty());
        // The first note is the general one, the second names the first ladder step, and a (false,
        // "") note later takes the note down.
        QVERIFY(r.notes.size() >= 3);
        QCOMPARE(r.notes.first(), std::make_pair(true, s("Tidying the library, once…")));
        QCOMPARE(r.notes.at(1), std::make_pair(true, s("Tidying the library, once: the library's tables, columns and indexes")));
        QVERIFY(r.notes.contains(std::make_pair(false, QString())));
        QCOMPARE(r.over, 1);
        QVERIFY(quenlet::schema::genreHidingReady());
        // The worker's named connection has been removed by the time finished arrives.
        QVERIFY(!QSqlDatabase::contains(s("quenlet_tidy")));

        const QSqlDatabase db = look();
        QCOMPARE(meta(db, "schema_version"), QString::number(quenlet::schema::currentVersion));
        QCOMPARE(meta(db, "nothing_genre_v2"), s("1"));
    }

    // Starts from a library already at the current version, with one album whose first_seen is
    // null and whose mtime is 3.
    void atTheCurrentVersionOnlyRepairs()
    {
        prepare(true);
        {
            const QSqlDatabase db = look();
            QCOMPARE(run(db, s("INSERT INTO albums(dir,mtime) VALUES('a',3)")), QString());
            QCOMPARE(run(db, s("UPDATE albums SET first_seen=NULL")), QString());
        }
        closeAll();
        Received r;
        TidyingThread::Hooks hooks;
        hooks.steps = fullLadder();
        TidyingThread t(hooks, m_path);
        listen(t, this, r);
        runOn(t, r);
        // With nothing to climb, no note reaches the listener. The repair still fills first_seen
        // from mtime, giving 3.
        QVERIFY(r.notes.isEmpty());
        QCOMPARE(r.over, 1);
        const QSqlDatabase db = look();
        QCOMPARE(value(db, s("SELECT first_seen FROM albums")).toInt(), 3);
    }

    void theLadderInPlaceClimbsToTheTop()
    {
        prepare(false);
        Received r;
        // Empty hooks mean the thread uses its own ladder rather than fullLadder() from the
        // fixture.
        TidyingThread t({}, m_path);
        listen(t, this, r);
        QTest::failOnWarning(QRegularExpression(s("^\\[db\\] ")));
        QLoggingCategory::setFilterRules(QStringLiteral("*.info=false"));
        runOn(t, r);
        QLoggingCategory::setFilterRules(QString());
        QVERIFY(r.dbNotes.isEmpty());
        const QSqlDatabase db = look();
        QCOMPARE(meta(db, "schema_version"), QString::number(quenlet::schema::currentVersion));
        QCOMPARE(meta(db, "loc_keys"), s("1"));
        // The repairs ran on the climbed library.
        QCOMPARE(meta(db, "compilation_artist_v1"), s("1"));
    }

    // The one-step failing ladder gives three warnings: the operation, the step, and the
    // unfinished ladder. Then the seven ignoreMessage lines below match seven repair warnings, one
    // each, because the library has no tables for the repairs.
    void aFailedStepIsNotedForTheListener()
    {
        prepare(false);
        Received r;
        TidyingThread::Hooks hooks;
        hooks.steps = failingLadder;
        TidyingThread t(hooks, m_path);
        listen(t, this, r);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(s("^\\[db\\] nowhere failed: no such table")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(s("^\\[db\\] schema step 0→1 \\(a step that fails\\) FAILED")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(s("^\\[db\\] the schema ladder did not finish \\(step 0→1, a step that fails — no such table: nowhere\\)")));
        // The repairs meet a library without tables and say so.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(s("^\\[db\\] .* failed: no such table")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(s("^\\[db\\] .* failed: no such table")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(s("^\\[db\\] .* failed: no such table")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(s("^\\[db\\] .* failed: no such table")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(s("^\\[db\\] .* failed: no such table")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(s("^\\[db\\] .* failed: no such table")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(s("^\\[db\\] .* failed: no such table")));
        runOn(t, r);
        // The failure reaches the listener as a single dbNote that carries the step and the SQL
        // error. Genre hiding is not marked ready.
        QCOMPARE(r.dbNotes.size(), 1);
        QVERIFY(r.dbNotes.first().startsWith(s("The library could not be prepared (step 0→1, a step that fails — no such table: nowhere).")));
        QVERIFY(!quenlet::schema::genreHidingReady());
    }

    void closingEndsQuietly()
    {
        prepare(false);
        Received r;
        TidyingThread::Hooks hooks;
        hooks.steps = fullLadder();
        // Closing is asked from the start, so the thread stops before step 0→1. It leaves
        // schema_version absent and never reaches the repairs' hook.
        hooks.closing = [] { return true; };
        bool artists = false;
        hooks.albumArtists = [&](const QSqlDatabase &) { artists = true; };
        TidyingThread t(hooks, m_path);
        listen(t, this, r);
        QTest::ignoreMessage(QtInfoMsg, "[db] asked to stop before schema step 0→1 — the library stays at 0, the rest waits "
                                        "for the next launch");
        runOn(t, r);
        QVERIFY(r.dbNotes.isEmpty());
        QVERIFY(!artists);
        const QSqlDatabase db = look();
        QCOMPARE(meta(db, "schema_version"), s("<absent>"));
    }

    // Uses its own worker rather than runOn, so the test can check the note while the repairs are
    // held mid-run.
    void slowRepairsShowTheNote()
    {
        prepare(true);
        QSemaphore release;
        std::atomic<bool> held{false};
        Received r;
        TidyingThread::Hooks hooks;
        hooks.steps = fullLadder();
        // The repairs' first look at the closing flag waits until the note has been shown.
        hooks.closing = [&] {
            // Only the first call blocks, waiting up to 10 s for the release. The exchange makes
            // every later call return at once.
            if (!held.exchange(true))
                release.tryAcquire(1, 10000);
            return false;
        };
        TidyingThread t(hooks, m_path);
        listen(t, this, r);
        std::thread worker([&t] { t.run(); });
        QTRY_VERIFY_WITH_TIMEOUT(!r.notes.isEmpty(), 10000);
        QCOMPARE(r.notes.first(), std::make_pair(true, s("Tidying the library, once…")));
        QVERIFY(t.repairsRunning());
        release.release();
        QTRY_COMPARE_WITH_TIMEOUT(r.finished, 1, 10000);
        worker.join();
        QCoreApplication::processEvents();
        QCOMPARE(r.over, 1);
        // Only the opening note arrives: no (false, "") note follows it. The end of the repairs
        // shows only as the single tidyingOver.
        QCOMPARE(r.notes.size(), 1);
    }

    // A climbed library whose genreMinShare was changed to 50. The wall should pick it up, leaving
    // wallHiddenShare at 50 and logging the info line.
    void wallFollowsANewThreshold()
    {
        prepare(true);
        {
            const QSqlDatabase db = look();
            QCOMPARE(run(db, s("UPDATE meta SET value='50' WHERE key='genreMinShare'")), QString());
        }
        closeAll();
        Received r;
        TidyingThread::Hooks hooks;
        hooks.steps = fullLadder();
        TidyingThread t(hooks, m_path);
        listen(t, this, r);
        QTest::ignoreMessage(QtInfoMsg, "[wall] the shelf threshold changed last time — the wall follows it now: done");
        runOn(t, r);
        const QSqlDatabase db = look();
        QCOMPARE(meta(db, "wallHiddenShare"), s("50"));
    }

    void closingStopsTheWallFollowing()
    {
        prepare(true);
        QString followed;
        {
            const QSqlDatabase db = look();
            followed = meta(db, "wallHiddenShare");
            QCOMPARE(run(db, s("UPDATE meta SET value='50' WHERE key='genreMinShare'")), QString());
            // One family "F": the 'face' album with face 1 and member 'm' with face NULL, each
            // holding a top Jazz genre row.
            QCOMPARE(run(db, s("INSERT INTO albums(dir,mtime,family,face) VALUES('face',1,'F',1),('m',1,'F',NULL)")),
                     QString());
            QCOMPARE(run(db, s("INSERT INTO album_genre(dir,genre,share,top) VALUES('face','Jazz',1000,1),"
                               "('m','Jazz',1000,1)")),
                     QString());
            // A statement that would run for minutes: the wall's pass over the member's row.
            QCOMPARE(run(db, s("CREATE TRIGGER slow AFTER UPDATE OF hidden ON album_genre BEGIN SELECT count(*) FROM "
                               "(WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c WHERE x<1000000000) "
                               "SELECT x FROM c); END")),
                     QString());
        }
        closeAll();
        // The flag goes up once the thread is past the repairs and has looked at it once more.
        std::atomic<bool> pastRepairs{false};
        std::atomic<int> asked{0};
        Received r;
        TidyingThread::Hooks hooks;
        hooks.steps = fullLadder();
        hooks.albumArtists = [&](const QSqlDatabase &) { pastRepairs = true; };
        // The && short-circuits, so asked only counts calls after the repairs' hook has run. The
        // first such call says no and the second says yes, which interrupts the slow statement.
        hooks.closing = [&] { return pastRepairs.load() && ++asked > 1; };
        TidyingThread t(hooks, m_path);
        listen(t, this, r);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(s("^\\[db\\] wall: hide failed: interrupted")));
        QTest::ignoreMessage(QtInfoMsg, "[wall] closing before the wall followed the new shelf threshold — again next "
                                        "launch");
        runOn(t, r);
        QVERIFY(asked.load() > 1);
        const QSqlDatabase db = look();
        // The interrupted pass leaves wallHiddenShare where prepare left it, and the value checked
        // next is not the new 50.
        QCOMPARE(meta(db, "wallHiddenShare"), followed);
        QVERIFY(followed != s("50"));
    }

    // The library claims a version one above current. The thread must only read it: it sets
    // libraryIsNewer, runs no repairs and no notes, and still marks genre hiding ready.
    void newerLibraryIsOnlyRead()
    {
        prepare(true);
        {
            const QSqlDatabase db = look();
            QCOMPARE(run(db, QStringLiteral("UPDATE meta SET value='%1' WHERE key='schema_version'")
                                 .arg(quenlet::schema::currentVersion + 1)),
                     QString());
            QCOMPARE(run(db, s("UPDATE meta SET value='50' WHERE key='genreMinShare'")), QString());
            QCOMPARE(run(db, s("INSERT INTO albums(dir,mtime) VALUES('a',3)")), QString());
            QCOMPARE(run(db, s("UPDATE albums SET first_seen=NULL")), QString());
        }
        closeAll();
        Received r;
        bool artists = false;
        TidyingThread::Hooks hooks;
        hooks.steps = fullLadder();
        hooks.albumArtists = [&](const QSqlDatabase &) { artists = true; };
        TidyingThread t(hooks, m_path);
        listen(t, this, r);
        runOn(t, r);
        QVERIFY(quenlet::schema::libraryIsNewer());
        QVERIFY(!artists);
        QVERIFY(r.notes.isEmpty());
        QVERIFY(r.dbNotes.isEmpty());
        QVERIFY(quenlet::schema::genreHidingReady());
        const QSqlDatabase db = look();
        QCOMPARE(meta(db, "schema_version"), QString::number(quenlet::schema::currentVersion + 1));
        QCOMPARE(meta(db, "nothing_genre_v2"), s("<absent>"));
        // The wall keeps the climbed value 30 and does not follow the 50, and first_seen stays
        // null.
        QCOMPARE(meta(db, "wallHiddenShare"), s("30"));
        QVERIFY(value(db, s("SELECT first_seen FROM albums")).isNull());
    }

    void openingClimbIsDirect()
    {
        prepare(false);
        Received r;
        TidyingThread::Hooks hooks;
        hooks.steps = fullLadder();
        TidyingThread t(hooks, m_path);
        listen(t, this, r);
        const QSqlDatabase db = look();
        QString error;
        QLoggingCategory::setFilterRules(QStringLiteral("*.info=false"));
        // Called straight on the GUI thread with the look connection, so each note is delivered as
        // it is emitted rather than queued.
        QVERIFY(t.runMigrations(db, &error));
        QLoggingCategory::setFilterRules(QString());
        // On the GUI thread the notes are set at once, without waiting for the event loop.
        QVERIFY(r.notes.size() > 50);
        // The climb's run of notes ends with the (false, "") note that takes the note down.
        QCOMPARE(r.notes.last(), std::make_pair(false, QString()));
    }
};

// No GUI is needed: QCoreApplication supplies the event loop that the queued calls use.
QTEST_GUILESS_MAIN(TestTidying)
#include "tst_tidying.moc"
