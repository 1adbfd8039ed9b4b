/*
 * Exercises the Library object against a real SQLite file kept under a temporary XDG data home,
 * which initTestCase sets once before any test runs. Each test then builds its own Library, and
 * with it the named connection that Library opens and removes. The tests cover opening and closing
 * that connection and the statements run at close, and when the first scan starts. They also cover
 * scan progress and its time estimate, stopping the librarian, failed saves, the album-count
 * properties, worker threads joined at destruction, the InFlight counter and lowering a thread's
 * priority. The helpers at the top read one thread's nice value and collect the SQL text that
 * SQLite traces.
 */
#include "core/desktop/threads.h"
#include "library/db.h"
#include "library/inflight.h"
#include "library/library.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Builds a QString from UTF-8 literal text for the comparisons below.
QString s(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// Reads the nice value of the calling thread only: on Linux, getpriority with PRIO_PROCESS and a
// thread id addresses that single thread, which lets the priority test tell a worker's value from
// the main thread's.
int threadNice()
{
    return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
}

// Callback for sqlite3_trace_v2. For SQLITE_TRACE_STMT events the last argument is the statement's
// SQL text, which is appended to the QStringList passed as context; other event types are ignored,
// and 0 is returned as the trace interface expects.
int collectStatement(unsigned type, void *context, void *, void *sql)
{
    if (type == SQLITE_TRACE_STMT)
        static_cast<QStringList *>(context)->append(QString::fromUtf8(static_cast<const char *>(sql)));
    return 0;
}

// Emits like the window's first swapped frame.
class FrameSource : public QObject
{
    Q_OBJECT
signals:
    void frameSwapped();
};

} // namespace

// The temporary directory lives for the whole run and becomes XDG_DATA_HOME, so every Library
// opens the same database file inside it, and that file persists from one test to the next.
class TestLibrary : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        // Set before the first Library exists, so libraryDbPath() and the connection both resolve
        // inside the temporary directory.
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_home.path()));
    }

    void constructionOpensMainConnection()
    {
        {
            // While the Library lives, the connection named quenlet must be open on
            // libraryDbPath() with a busy timeout of 8000 ms and must accept writes; all scan and
            // stop state starts out empty or -1.
            Library lib;
            QVERIFY(QSqlDatabase::contains(QStringLiteral("quenlet")));
            const QSqlDatabase db = QSqlDatabase::database(QStringLiteral("quenlet"), false);
            QVERIFY(db.isOpen());
            QCOMPARE(db.databaseName(), libraryDbPath());
            QCOMPARE(busyTimeoutOf(db), 8000);
            QVERIFY(execOn(db, "CREATE TABLE IF NOT EXISTS probe(x)", "probe"));
            QVERIFY(!lib.isClosing());
            QCOMPARE(lib.scanEtaSec(), -1);
            QCOMPARE(lib.scanDone(), 0);
            QVERIFY(!lib.librarianStopped());
            QVERIFY(!lib.firstScanAsked());
        }
        // Destroying the Library must remove the named connection, while the database file stays
        // on disk.
        QVERIFY(!QSqlDatabase::contains(QStringLiteral("quenlet")));
        QVERIFY(QFileInfo::exists(libraryDbPath()));

        // Made again in the same run, it neither clashes with nor reuses the old connection.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("duplicate connection|still in use")));
        Library again;
        QVERIFY(QSqlDatabase::database(QStringLiteral("quenlet"), false).isOpen());
    }

    void closingRunsOnlyOptimize()
    {
        QStringList seen;
        {
            Library lib;
            const QSqlDatabase db = QSqlDatabase::database(QStringLiteral("quenlet"), false);
            QVERIFY(db.isOpen());
            sqlite3 *raw = *static_cast<sqlite3 *const *>(db.driver()->handle().constData());
            sqlite3_trace_v2(raw, SQLITE_TRACE_STMT, collectStatement, &seen);
        }
        QCOMPARE(seen, (QStringList{s("PRAGMA analysis_limit=400"), s("PRAGMA optimize")}));
    }

    void openFailureIsLoggedNotFatal()
    {
        const QString file = m_home.filePath(QStringLiteral("a-file"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        const QByteArray saved = qgetenv("XDG_DATA_HOME");
        // XDG_DATA_HOME now names a regular file, so no data folder can exist below it; the
        // Library must log the warning, leave the connection closed and still be destroyed
        // cleanly.
        qputenv("XDG_DATA_HOME", QFile::encodeName(file));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[db\\] could not open quenlet \\(")));
        {
            Library lib;
            QVERIFY(!QSqlDatabase::database(QStringLiteral("quenlet"), false).isOpen());
        }
        // Restores the saved home for the later tests; the connection must be gone even though it
        // never opened.
        qputenv("XDG_DATA_HOME", saved);
        QVERIFY(!QSqlDatabase::contains(QStringLiteral("quenlet")));
    }

    void firstFrameStartsFirstScanOnce()
    {
        Library lib;
        FrameSource window;
        // Queued delivery means startFirstScan has not run right after the emit; the flag turns
        // true only once the event loop delivers the call, and a second frame leaves it true.
        connect(&window, &FrameSource::frameSwapped, &lib, &Library::startFirstScan, Qt::QueuedConnection);
        QVERIFY(!lib.firstScanAsked());
        emit window.frameSwapped();
        QVERIFY(!lib.firstScanAsked());
        QTRY_VERIFY_WITH_TIMEOUT(lib.firstScanAsked(), 1000);
        emit window.frameSwapped();
        QCoreApplication::processEvents();
        QVERIFY(lib.firstScanAsked());
    }

    void firstScanWithoutFrameAfterThreeSeconds()
    {
        Library lib;
        // qWait(0) spins the event loop once, so work due at once has run; the scan must still not
        // be asked, and it must come by itself within the 6 s timeout, which leaves room past the
        // three seconds the test name gives.
        QTest::qWait(0);
        QVERIFY(!lib.firstScanAsked());
        QTRY_VERIFY_WITH_TIMEOUT(lib.firstScanAsked(), 6000);
    }

    void progressEstimate()
    {
        Library lib;
        QSignalSpy spy(&lib, &Library::scanProgressChanged);
        // progressEtaAt takes an explicit clock in milliseconds, so the estimate can be traced
        // without waiting; each step feeds one report and returns the resulting scanEtaSec.
        auto step = [&lib](const char *phase, int done, int total, qint64 atMs, int given = -1) {
            lib.progressEtaAt(QString::fromUtf8(phase), done, total, given, atMs);
            return lib.scanEtaSec();
        };
        // Only differences from t0 matter to the steps below.
        const qint64 t0 = 1'700'000'000'000;
        QCOMPARE(step("reading", 10, 100, t0), -1);
        QCOMPARE(lib.scanTotal(), 100);
        QCOMPARE(step("reading", 30, 100, t0 + 4999), -1);  // not 5 s yet
        QCOMPARE(step("reading", 17, 100, t0 + 6000), -1);  // 5 s but only 7 items since the start
        QCOMPARE(step("reading", 5, 100, t0 + 9000), -1);   // below the start: a new pass, a new clock
        QCOMPARE(step("reading", 12, 100, t0 + 15000), -1); // 6 s, 7 items
        QCOMPARE(step("reading", 13, 100, t0 + 15000), 65); // 6000 ms / 8 items x 87 left
        QCOMPARE(step("reading", 55, 100, t0 + 29000), 18); // 20000 / 50 x 45: shrinks
        QCOMPARE(step("reading", 60, 100, t0 + 30000, 12), 12); // a given estimate stands
        QCOMPARE(step("reading", 100, 100, t0 + 40000), -1);    // nothing left
        QCOMPARE(lib.scanDone(), 100);

        QCOMPARE(step("albums", 0, 1000, t0), -1);
        QCOMPARE(step("albums", 500, 1000, t0 + 60000), -1); // never for "albums"

        QCOMPARE(step("covers", 0, 50, t0), -1); // a new phase starts its own clock
        // 5000 ms over 10 items is 500 ms each; with 40 items left that is 20000 ms, so 20 s.
        QCOMPARE(step("covers", 10, 50, t0 + 5000), 20);

        // The steps above made 13 reports, and the spy must see at least that many progress
        // signals.
        QTRY_VERIFY_WITH_TIMEOUT(spy.size() >= 13, 1000);
        QCOMPARE(lib.scanPhase(), s("covers"));
    }

    // Four plain threads each report 500 steps at once; then a root is posted here and a phase
    // from another thread. The final phase and root must land on the Library, and the spy counts
    // one signal per call: 4 x 500 + 2 = 2002.
    void progressFromThreads()
    {
        Library lib;
        QSignalSpy spy(&lib, &Library::scanProgressChanged);
        std::vector<std::thread> workers;
        for (int t = 0; t < 4; ++t) {
            workers.emplace_back([&lib, t] {
                for (int i = 0; i < 500; ++i)
                    lib.progressEta(QStringLiteral("phase %1").arg(t), i, 500, -1);
            });
        }
        for (std::thread &w : workers)
            w.join();
        lib.postScanRoot(s("/media/usb/Music"));
        std::thread([&lib] { lib.postScanPhase(s("done")); }).join();
        QTRY_COMPARE_WITH_TIMEOUT(lib.scanPhase(), s("done"), 2000);
        QCOMPARE(lib.scanRoot(), s("/media/usb/Music"));
        QCOMPARE(spy.size(), 2002);
    }

    void stopForNowTwice()
    {
        Library lib;
        QSignalSpy spy(&lib, &Library::cacheChanged);
        QTest::ignoreMessage(QtInfoMsg, "[librarian] stopped until the next launch");
        QTest::ignoreMessage(QtInfoMsg, "[librarian] stopped until the next launch");
        // One direct call and one through the meta-object system, so stopForNow must be invokable.
        // The second call still logs and emits cacheChanged, and both the librarian and fetching
        // end up stopped while the Library is not closing.
        lib.stopForNow();
        QVERIFY(QMetaObject::invokeMethod(&lib, "stopForNow"));
        QCOMPARE(spy.size(), 2);
        QVERIFY(lib.librarianStopped());
        QVERIFY(lib.property("librarianStopped").toBool());
        QVERIFY(lib.fetchStopped());
        QVERIFY(!lib.isClosing());
    }

    void notSaved()
    {
        Library lib;
        QSignalSpy spy(&lib, &Library::saveFailed);
        QTest::ignoreMessage(QtWarningMsg,
                             "[db] NOT SAVED: the mixtape mark — the library was busy or refused the write");
        // noteNotSaved returns false, logs a technical warning and emits saveFailed with a
        // sentence for the listener built around the same subject.
        QVERIFY(!lib.noteNotSaved(s("the mixtape mark")));
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy.at(0).at(0).toString(),
                 s("Not saved: the mixtape mark. The library was busy. Please try again in a moment."));
    }

    void genreCrateMin()
    {
        Library lib;
        QSignalSpy spy(&lib, &Library::albumCountChanged);
        QCOMPARE(lib.property("genreCrateMin").toInt(), 1);
        // genreCrateMin follows albumCount: it is 1 at 49 albums and 4 at 50. Setting the same
        // count again emits nothing.
        lib.setAlbumCount(49);
        QCOMPARE(lib.property("albumCount").toInt(), 49);
        QCOMPARE(lib.property("genreCrateMin").toInt(), 1);
        lib.setAlbumCount(50);
        QCOMPARE(lib.property("genreCrateMin").toInt(), 4);
        QCOMPARE(spy.size(), 2);
        lib.setAlbumCount(50);
        QCOMPARE(spy.size(), 2);
        // The notify signal of both properties is the same one.
        const QMetaObject *mo = lib.metaObject();
        QCOMPARE(mo->property(mo->indexOfProperty("genreCrateMin")).notifySignal().name(), QByteArray("albumCountChanged"));
        QCOMPARE(mo->property(mo->indexOfProperty("albumCount")).notifySignal().name(), QByteArray("albumCountChanged"));
    }

    void listening()
    {
        Library lib;
        QVERIFY(!lib.isListening());
        // setListening must work through the meta-object system as well as by a direct call.
        QVERIFY(QMetaObject::invokeMethod(&lib, "setListening", Q_ARG(bool, true)));
        QVERIFY(lib.isListening());
        lib.setListening(false);
        QVERIFY(!lib.isListening());
    }

    void workersJoinedOnClose()
    {
        std::atomic<bool> sawClosing{false};
        std::atomic<int> runs{0};
        // Destroying the Library must mark it closing, stop fetching and the librarian, and join
        // every worker. The Scan worker spins until it sees closing, so a reset() that returns
        // proves the join waited for it.
        auto lib = std::make_unique<Library>();
        Library *raw = lib.get();
        // A second start of one kind waits for the first run to end.
        raw->startWorker(Library::Worker::CoverCount, [&runs] { ++runs; });
        raw->startWorker(Library::Worker::CoverCount, [&runs] { ++runs; });
        raw->startWorker(Library::Worker::Scan, [raw, &sawClosing] {
            while (!raw->isClosing())
                std::this_thread::yield();
            sawClosing = raw->fetchStopped() && raw->librarianStopped();
        });
        raw->startWorker(Library::Worker::Blame, [] {});
        // reset() runs the destructor; afterwards both CoverCount runs have finished and the Scan
        // worker has recorded what it saw while closing.
        lib.reset();
        QVERIFY(sawClosing.load());
        QCOMPARE(runs.load(), 2);
    }

    void inFlightWaits()
    {
        quenlet::InFlight jobs;
        // waitForZero returns true at once when nothing is in flight.
        QVERIFY(jobs.waitForZero(0ms));
        jobs.enter();
        jobs.enter();
        QCOMPARE(jobs.count(), 2);
        QVERIFY(!jobs.waitForZero(20ms)); // gives up when its time is over
        std::thread a([&jobs] { jobs.leave(); });
        std::thread b([&jobs] { jobs.leave(); });
        // Returns true once the two other threads have each left.
        QVERIFY(jobs.waitForZero(10s));
        a.join();
        b.join();
        QCOMPARE(jobs.count(), 0);
        jobs.leave(); // never below zero
        QCOMPARE(jobs.count(), 0);
    }

    void backgroundPriorityLowersOnlyThisThread()
    {
        const int before = threadNice();
        int inWorker = -100;
        int again = -100;
        std::thread([&] {
            // Called twice in one worker: the first call sets the thread's nice value to at least
            // 10, the second keeps it, and the main thread is untouched because the change applies
            // only to the calling thread.
            backgroundPriority();
            inWorker = threadNice();
            backgroundPriority();
            again = threadNice();
        }).join();
        // std::max covers a thread that starts above 10: one starting at 0 goes to 10, one at 12
        // stays at 12.
        QCOMPARE(inWorker, std::max(before, 10));
        QCOMPARE(again, inWorker);
        QCOMPARE(threadNice(), before);

        // A thread already lower than that is left alone.
        int lower = -100;
        std::thread([&] {
            ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 15);
            quenlet::desktop::lowerThreadPriority();
            lower = threadNice();
        }).join();
        QCOMPARE(lower, 15);
    }
};

// Runs the tests under a core application with no GUI; its event loop serves the queued calls and
// the QTRY checks.
QTEST_GUILESS_MAIN(TestLibrary)
#include "tst_library.moc"
