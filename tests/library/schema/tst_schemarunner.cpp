// The ladder runner: one write transaction per step, the version stamped with it, and the texts
// of a gap, a newer library, a stop request and a failed step.

#include "library/db.h"
#include "library/schema/schema.h"
#include "tests/library/schemafixture.h"

#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <vector>

using namespace fixture;
using quenlet::schema::Step;

namespace {

// Set by the operations below so a test can look inside a step while it runs.
QString g_path;
// Stays false unless opCheckTransaction ran and its second connection failed to begin a write
// transaction. climbsOneTransactionPerStep reads it after the climb, so a runner that ran step 2
// outside a write transaction would leave it false.
bool g_otherWriterRefused = false;

// Runs as the operation of step 2 in threeSteps. It opens a second connection on the same file and
// tries to take the write lock without waiting, then records whether that was refused. Finally it
// creates t2 on the runner's connection, so the step still changes the schema.
bool opCheckTransaction(const QSqlDatabase &db, const quenlet::schema::Progress &)
{
    // The step holds the write lock from its start: another connection cannot take it.
    {
        QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
        other.setDatabaseName(g_path);
        other.open();
        QSqlQuery q(other);
        // A busy timeout of 0 makes BEGIN IMMEDIATE fail at once while the runner holds the lock,
        // instead of waiting for a transaction that cannot end while this function runs.
        q.exec(QStringLiteral("PRAGMA busy_timeout=0"));
        g_otherWriterRefused = !q.exec(QStringLiteral("BEGIN IMMEDIATE"));
        // Only when the lock was taken does the probe hold a transaction to give back. Rolling it
        // back keeps the probe from blocking the runner's commit.
        if (!g_otherWriterRefused)
            q.exec(QStringLiteral("ROLLBACK"));
        // The query and the connection are finished inside the block, so no copy of "other" is
        // alive when removeDatabase runs below. Otherwise Qt warns that the connection is still in
        // use, and init makes every warning fail the test.
        q.finish();
        other.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("other"));
    // The result of execOn is the step's result, so a failure to create t2 fails step 2.
    return execOn(db, "CREATE TABLE t2(x)", "t2");
}

// Writes, then fails: the write must not survive the step.
bool opHalfThenFail(const QSqlDatabase &db, const quenlet::schema::Progress &)
{
    // The result is ignored. The row is written inside the step's transaction, and the test later
    // counts t1 to show the rollback removed it.
    execOn(db, "INSERT INTO t1 VALUES(42)", "t1 row");
    // no_such_table does not exist, so this returns false and the runner must roll back the whole
    // step, including the insert above.
    return execOn(db, "INSERT INTO no_such_table VALUES(1)", "broken insert");
}

// Each entry gives the version it reaches, the description shown and logged for it, an operation
// or null, and a statement or null. Here versions 1 to 3 follow in order, with step 2 run by
// opCheckTransaction.
const Step threeSteps[] = {
    {1, "first", nullptr, "CREATE TABLE t1(x)"},
    {2, "second", opCheckTransaction, nullptr},
    {3, "third", nullptr, "CREATE TABLE t3(x)"},
};

// Step 2 repeats step 1's CREATE TABLE t1, so it fails with "table t1 already exists" after step 1
// has committed. Step 3 must never run.
const Step failingStatement[] = {
    {1, "first", nullptr, "CREATE TABLE t1(x)"},
    {2, "the broken one", nullptr, "CREATE TABLE t1(x)"},
    {3, "third", nullptr, "CREATE TABLE t3(x)"},
};

const Step failingOperation[] = {
    {1, "first", nullptr, "CREATE TABLE t1(x)"},
    {2, "half a step", opHalfThenFail, nullptr},
};

// Version 3 is missing, so the runner reaches 2 and then finds the next step at 4.
const Step withGap[] = {
    {1, "first", nullptr, "CREATE TABLE t1(x)"},
    {2, "second", nullptr, "CREATE TABLE t2(x)"},
    {4, "fourth", nullptr, "CREATE TABLE t4(x)"},
};

} // namespace

// Each test and each data row gets a fresh library file through init and drops it in cleanup.
// g_path is shared with opCheckTransaction, so the probe opens the same file as the runner.
class TestSchemaRunner : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Numbers the library files, so every test function and data row starts from a new, empty file
    // in the temporary directory.
    int m_serial = 0;
    QSqlDatabase m_db;

    // Uses the library's own reader. The schemaVersionReads rows show it gives 0 when no version
    // is stored and -1 when the version cannot be read.
    int stored() { return quenlet::schema::schemaVersion(m_db); }

private slots:
    void init()
    {
        g_path = m_dir.filePath(QStringLiteral("lib%1.db").arg(++m_serial));
        m_db = openLibrary(g_path, QStringLiteral("main"));
        QVERIFY(m_db.isOpen());
        // Any warning not announced beforehand with ignoreMessage fails the test. Each expected
        // warning text below therefore also checks that the runner logs it.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    }

    void cleanup()
    {
        // m_db is reset first, so this object holds no handle to the connection when closeAll
        // runs.
        m_db = QSqlDatabase();
        closeAll();
    }

    void schemaVersionReads_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<int>("version");
        // With no row in meta, the version reads as 0, the value a fresh library climbs from.
        QTest::addRow("absent") << QString() << 0;
        QTest::addRow("stored") << s("INSERT INTO meta VALUES('schema_version','17')") << 17;
        // A stored value that is not a number and a missing meta table both read as -1. Only the
        // second one logs a warning.
        QTest::addRow("not a number") << s("INSERT INTO meta VALUES('schema_version','abc')") << -1;
        QTest::addRow("no meta table") << s("DROP TABLE meta") << -1;
    }

    void schemaVersionReads()
    {
        QFETCH(QString, setup);
        QFETCH(int, version);
        if (!setup.isEmpty())
            QCOMPARE(run(m_db, setup), QString());
        // Only the dropped table makes the reader warn. The text is announced here so the
        // catch-all from init does not fail the row.
        if (setup.startsWith(QLatin1String("DROP")))
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[db\\] schema_version read failed: ")));
        QCOMPARE(stored(), version);
    }

    void climbsOneTransactionPerStep()
    {
        QStringList shown;
        // One info line per step, giving from-version, to-version and description, and ending in a
        // duration in whole milliseconds.
        for (const char *line : {"[db] schema 0→1 (first) in ", "[db] schema 1→2 (second) in ", "[db] schema 2→3 (third) in "})
            QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(s(line)) + QStringLiteral("\\d+ ms$")));
        QString error;
        // The callback collects each step's description. error is passed so a success can be shown
        // to leave it empty. The stop request is left empty.
        QVERIFY(quenlet::schema::runLadder(m_db, threeSteps, 3, [&](const QString &d) { shown << d; }, &error, {}));
        QCOMPARE(error, QString());
        QCOMPARE(stored(), 3);
        QCOMPARE(meta(m_db, "schema_version"), s("3"));
        QCOMPARE(shown, (QStringList{s("first"), s("second"), s("third")}));
        // True only if opCheckTransaction found the write lock already taken while step 2 ran.
        QVERIFY(g_otherWriterRefused);
        // Nothing is left open on the connection.
        QVERIFY(execOn(m_db, "BEGIN IMMEDIATE", "after"));
        QVERIFY(execOn(m_db, "ROLLBACK", "after"));
    }

    void stopsAtTheTarget()
    {
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("^\\[db\\] schema 0→1 \\(first\\)")));
        // A target of 1 runs one step of three and stops. t2 belongs to step 2, so it must not
        // exist.
        QVERIFY(quenlet::schema::runLadder(m_db, threeSteps, 1, {}, nullptr, {}));
        QCOMPARE(stored(), 1);
        QVERIFY(!tableExists(m_db, QStringLiteral("t2")));
    }

    void atTheTargetRunsNothing()
    {
        // Stamping 3 by hand without creating any table shows the runner goes by the stamp alone:
        // no callback runs and t1 is never made.
        QCOMPARE(run(m_db, s("INSERT INTO meta VALUES('schema_version','3')")), QString());
        int calls = 0;
        QVERIFY(quenlet::schema::runLadder(m_db, threeSteps, 3, [&](const QString &) { ++calls; }, nullptr, {}));
        QCOMPARE(calls, 0);
        QVERIFY(!tableExists(m_db, QStringLiteral("t1")));
    }

    void newerLibraryIsLeftAlone()
    {
        // 60 is above the target 3. The runner logs this and returns true without running a step,
        // restamping or setting an error.
        QCOMPARE(run(m_db, s("INSERT INTO meta VALUES('schema_version','60')")), QString());
        QTest::ignoreMessage(QtInfoMsg, "[db] the library was last touched by a newer Quenlet (schema 60, this one "
                                        "knows 3) — left as it is");
        QString error;
        QVERIFY(quenlet::schema::runLadder(m_db, threeSteps, 3, {}, &error, {}));
        QCOMPARE(error, QString());
        QCOMPARE(stored(), 60);
        QVERIFY(!tableExists(m_db, QStringLiteral("t1")));
    }

    void unreadableVersionRunsNothing()
    {
        // Unlike a newer version, an unreadable stamp makes the runner return false before any
        // step.
        QCOMPARE(run(m_db, s("INSERT INTO meta VALUES('schema_version','x')")), QString());
        QTest::ignoreMessage(QtWarningMsg, "[db] could not read the library's schema_version — nothing run, nothing stamped");
        QString error;
        QVERIFY(!quenlet::schema::runLadder(m_db, threeSteps, 3, {}, &error, {}));
        QCOMPARE(error, s("the library's version could not be read"));
        QVERIFY(!tableExists(m_db, QStringLiteral("t1")));
    }

    void failedStatementRollsBackItsStep()
    {
        // Step 1 still commits and logs. Then the failing statement is logged, followed by the
        // rollback notice naming the version kept.
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("^\\[db\\] schema 0→1 ")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
                                               "^\\[db\\] the broken one failed: table t1 already exists")));
        QTest::ignoreMessage(QtWarningMsg, "[db] schema step 1→2 (the broken one) FAILED — rolled back, the library "
                                           "stays at 1; tried again next launch");
        QString error;
        // The error starts with the step and its description. The database message follows the
        // dash, so only its known part is checked.
        QVERIFY(!quenlet::schema::runLadder(m_db, failingStatement, 3, {}, &error, {}));
        QVERIFY2(error.startsWith(s("step 1→2, the broken one — ")), qPrintable(error));
        QVERIFY(error.contains(QLatin1String("t1 already exists")));
        // Step 1's commit survives the failed step 2, and step 3 is never reached.
        QCOMPARE(stored(), 1);
        QVERIFY(!tableExists(m_db, QStringLiteral("t3")));
    }

    void failedOperationLeavesNothing()
    {
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("^\\[db\\] schema 0→1 ")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[db\\] broken insert failed: no such table")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[db\\] schema step 1→2 \\(half a step\\) FAILED")));
        QString error;
        QVERIFY(!quenlet::schema::runLadder(m_db, failingOperation, 2, {}, &error, {}));
        QCOMPARE(error, s("step 1→2, half a step — no such table: no_such_table"));
        // The 42 written before the failure was rolled back with its step, so t1 exists but is
        // empty.
        QCOMPARE(value(m_db, s("SELECT COUNT(*) FROM t1")).toInt(), 0);
        QCOMPARE(stored(), 1);
    }

    void busyLibraryFailsTheStep()
    {
        // A second connection takes the write lock and keeps it, so the first step cannot start
        // its transaction.
        QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("holder"));
        other.setDatabaseName(g_path);
        QVERIFY(other.open());
        QVERIFY(execOn(other, "BEGIN IMMEDIATE", "hold"));
        // A 50 ms busy timeout makes the runner's connection give up quickly with "database is
        // locked".
        QVERIFY(execOn(m_db, "PRAGMA busy_timeout=50", "short wait"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[db\\] first failed: database is locked")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[db\\] schema step 0→1 \\(first\\) FAILED")));
        QString error;
        QVERIFY(!quenlet::schema::runLadder(m_db, threeSteps, 3, {}, &error, {}));
        QCOMPARE(error, s("step 0→1, first — database is locked"));
        // The lock is given back before the version is read. The version stays 0 because nothing
        // was stamped.
        QVERIFY(execOn(other, "ROLLBACK", "hold"));
        QCOMPARE(stored(), 0);
    }

    void stopRequestBeforeAStep()
    {
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("^\\[db\\] schema 0→1 ")));
        QTest::ignoreMessage(QtInfoMsg, "[db] asked to stop before schema step 1→2 — the library stays at 1, the rest "
                                        "waits for the next launch");
        int asked = 0;
        QString error;
        // The stop callback answers false the first time and true from the second time on. So step
        // 1 runs, and the climb stops before step 2, as the log line names.
        QVERIFY(!quenlet::schema::runLadder(m_db, threeSteps, 3, {}, &error, [&] { return ++asked > 1; }));
        // A stop request makes the climb return false but leaves the error empty, unlike a failed
        // step.
        QCOMPARE(error, QString());
        QCOMPARE(stored(), 1);
    }

    void gapStopsTheClimb()
    {
        // One info line each for steps 1 and 2. The pattern matches either, so it is announced
        // twice.
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("^\\[db\\] schema [01]→[12] ")));
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("^\\[db\\] schema [01]→[12] ")));
        QTest::ignoreMessage(QtWarningMsg, "[db] schema ladder has a gap: at 2, next step is 4");
        QString error;
        QVERIFY(!quenlet::schema::runLadder(m_db, withGap, 4, {}, &error, {}));
        QCOMPARE(error, s("the schema ladder has a gap at 2"));
        QCOMPARE(stored(), 2);
    }

    void ladderEndingShort()
    {
        // Three info lines, one for each step of threeSteps.
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("^\\[db\\] schema ")));
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("^\\[db\\] schema ")));
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("^\\[db\\] schema ")));
        QTest::ignoreMessage(QtWarningMsg, "[db] schema ladder ends at 3, target is 5");
        QString error;
        // A target of 5 lies past the last step. All three steps run and stay stamped, and then
        // the climb reports that the ladder ends short.
        QVERIFY(!quenlet::schema::runLadder(m_db, threeSteps, 5, {}, &error, {}));
        QCOMPARE(error, s("the schema ladder ends at 3, 5 was expected"));
        QCOMPARE(stored(), 3);
    }

    void realLadderClimbsWithoutGaps()
    {
        // Any warning tagged [db] during the real climb fails the test, on top of the catch-all
        // from init.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("^\\[db\\] ")));
        QString error;
        QVERIFY2(quenlet::schema::runLadder(m_db, quenlet::schema::ladder(), quenlet::schema::currentVersion, {},
                                            &error, {}),
                 qPrintable(error));
        QVERIFY(error.isEmpty());
        QCOMPARE(stored(), quenlet::schema::currentVersion);
    }

    void tidyingNotes()
    {
        QList<std::pair<bool, QString>> notes;
        // runMigrationsOffGui takes its callbacks from ClimbNotes. setTidying receives the on/off
        // state and note text, and closing plays the part of the stop request.
        quenlet::schema::ClimbNotes climb;
        climb.setTidying = [&](bool on, const QString &note) { notes.append({on, note}); };
        climb.closing = [] { return false; };
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("^\\[db\\] schema ")));
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("^\\[db\\] schema ")));
        // Target 2 runs two steps. The notes seen are a general note, then one note per step with
        // its description, then a final call with false and an empty text.
        QVERIFY(quenlet::schema::runMigrationsOffGui(m_db, 2, nullptr, climb, threeSteps));
        QCOMPARE(notes.size(), 4);
        QCOMPARE(notes.at(0), std::make_pair(true, s("Tidying the library, once…")));
        QCOMPARE(notes.at(1), std::make_pair(true, s("Tidying the library, once: first")));
        QCOMPARE(notes.at(2), std::make_pair(true, s("Tidying the library, once: second")));
        QCOMPARE(notes.at(3), std::make_pair(false, QString()));

        // At the target: no note at all.
        notes.clear();
        // The library is already at 2, so no note is set at all, not even the final false one.
        QVERIFY(quenlet::schema::runMigrationsOffGui(m_db, 2, nullptr, climb, threeSteps));
        QVERIFY(notes.isEmpty());
    }

    void closingStopsTheClimb()
    {
        quenlet::schema::ClimbNotes climb;
        // closing is already true before the first step. Nothing runs, the version stays 0, and
        // the climb returns false with no error.
        climb.closing = [] { return true; };
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("^\\[db\\] asked to stop before schema step 0→1")));
        QString error;
        QVERIFY(!quenlet::schema::runMigrationsOffGui(m_db, 3, &error, climb, threeSteps));
        QCOMPARE(error, QString());
        QCOMPARE(stored(), 0);
    }

    void newerLibraryMark()
    {
        // A fresh library is not newer, so nothing is marked and the flag stays clear.
        QVERIFY(!quenlet::schema::markIfNewer(m_db));
        QVERIFY(!quenlet::schema::libraryIsNewer());
        // One above currentVersion is enough for markIfNewer to treat the library as newer.
        QCOMPARE(run(m_db, QStringLiteral("INSERT INTO meta VALUES('schema_version','%1')")
                               .arg(quenlet::schema::currentVersion + 1)),
                 QString());
        QTest::ignoreMessage(QtWarningMsg, "[db] the library notes folders the way a newer Quenlet does — no scan from this one");
        // markIfNewer logs a warning, answers true, and sets the flag read by libraryIsNewer.
        QVERIFY(quenlet::schema::markIfNewer(m_db));
        QVERIFY(quenlet::schema::libraryIsNewer());
        QVERIFY(quenlet::schema::newerLibraryNote().startsWith(s("This library was set up by a newer Quenlet.")));
        // The flag is read without any connection, so it is cleared here to keep it from reaching
        // later tests.
        quenlet::schema::setLibraryIsNewer(false);
    }
};

QTEST_GUILESS_MAIN(TestSchemaRunner)
#include "tst_schemarunner.moc"
