/*
 * Exercises the DbTransaction guard against a real SQLite file in a temporary directory, checking
 * its own isOpen() against SQLite's autocommit state after each step. Every test opens the same
 * library.db through open(), so a second named connection sees the first one's locks, and init()
 * recreates table t empty before each test. The cases cover commit, rollback, scope exit, a
 * repeated begin, a commit with no begin, a begin refused by a busy file, a commit refused by a
 * deferred foreign key, and two threads writing at once. Each expected warning is registered with
 * ignoreMessage before the call that logs it.
 */
#include "library/db.h"
#include "library/dbtransaction.h"

#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <optional>
#include <thread>

using quenlet::DbTransaction;

namespace {

QString s(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// True while the connection has a transaction open (SQLite's own answer, not the guard's).
bool inTransaction(const QSqlDatabase &db)
{
    // The QSQLITE driver hands out its sqlite3* inside the QVariant; sqlite3_get_autocommit
    // returns 0 exactly while a transaction is open on that connection.
    const QVariant handle = db.driver()->handle();
    sqlite3 *raw = *static_cast<sqlite3 *const *>(handle.constData());
    return sqlite3_get_autocommit(raw) == 0;
}

} // namespace

class TestDbTransaction : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QSqlDatabase m_db;

    // Every connection points at the same library.db, so connections made here share one file and
    // its locks. busyMs goes to openDatabase; failedBeginStaysClosed passes 50 so a blocked begin
    // gives up quickly. A failed open returns an invalid QSqlDatabase, which makes the isOpen
    // checks fail.
    QSqlDatabase open(const QString &name, int busyMs = 1000)
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(m_dir.filePath(QStringLiteral("library.db")));
        if (!openDatabase(db, busyMs))
            return QSqlDatabase();
        return db;
    }

    // Gives -1 when the count query fails, so a broken table can never compare equal to an
    // expected count.
    qint64 rows() { return queryNumber(m_db, s("SELECT count(*) FROM t"), -1); }

private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        m_db = open(QStringLiteral("main"));
        QVERIFY(m_db.isOpen());
        QVERIFY(execOn(m_db, "DROP TABLE IF EXISTS t", "drop"));
        QVERIFY(execOn(m_db, "CREATE TABLE t(a INTEGER)", "create"));
    }

    void cleanup()
    {
        // m_db is closed and its handle dropped first so that no live copy still holds the
        // connection when removeDatabase runs below.
        m_db.close();
        m_db = QSqlDatabase();
        for (const QString &name : QSqlDatabase::connectionNames()) {
            // The false argument fetches the connection without reopening it, so every named
            // connection a test made, including ones on threads, is closed and removed.
            QSqlDatabase::database(name, false).close();
            QSqlDatabase::removeDatabase(name);
        }
    }

    void commitKeeps()
    {
        DbTransaction tx(m_db, "writer");
        QVERIFY(!tx.isOpen());
        QVERIFY(tx.begin());
        QVERIFY(tx.isOpen());
        QVERIFY(inTransaction(m_db));
        QVERIFY(execOn(m_db, "INSERT INTO t VALUES(1)", "row"));
        QVERIFY(tx.commit());
        QVERIFY(!tx.isOpen());
        QVERIFY(!inTransaction(m_db));
        QCOMPARE(rows(), 1);
        // A second commit has nothing to end.
        QVERIFY(!tx.commit());
    }

    void rollbackDrops()
    {
        DbTransaction tx(m_db, "writer");
        QVERIFY(tx.begin());
        QVERIFY(execOn(m_db, "INSERT INTO t VALUES(1)", "row"));
        tx.rollback();
        QVERIFY(!tx.isOpen());
        QVERIFY(!inTransaction(m_db));
        QCOMPARE(rows(), 0);
        // A rollback on an already closed guard is expected to do nothing and log nothing.
        tx.rollback();
    }

    void endOfScopeRollsBack()
    {
        {
            DbTransaction tx(m_db, "writer");
            QVERIFY(tx.begin());
            QVERIFY(execOn(m_db, "INSERT INTO t VALUES(1)", "row"));
            QVERIFY(execOn(m_db, "INSERT INTO t VALUES(2)", "row"));
        }
        QVERIFY(!inTransaction(m_db));
        QCOMPARE(rows(), 0);
    }

    void nestedBeginLogged()
    {
        DbTransaction tx(m_db, s("box disc covers"));
        QVERIFY(tx.begin());
        QVERIFY(execOn(m_db, "INSERT INTO t VALUES(1)", "row"));
        // The label given to the constructor is the prefix of the warning; the open transaction
        // and its row survive the refused begin and are still committed below.
        QTest::ignoreMessage(QtWarningMsg, "[db] box disc covers: BEGIN inside an open transaction");
        QVERIFY(!tx.begin());
        QVERIFY(tx.isOpen());
        QVERIFY(inTransaction(m_db));
        QVERIFY(tx.commit());
        QCOMPARE(rows(), 1);
    }

    void commitWithoutBeginRunsNothing()
    {
        // Someone else's transaction on the same connection stays untouched.
        QVERIFY(execOn(m_db, "BEGIN", "outer"));
        QVERIFY(execOn(m_db, "INSERT INTO t VALUES(1)", "row"));
        {
            DbTransaction tx(m_db, "writer");
            // The guard never began, so neither commit nor rollback may end the transaction
            // started by the plain BEGIN above.
            QVERIFY(!tx.commit());
            tx.rollback();
        }
        QVERIFY(inTransaction(m_db));
        QVERIFY(execOn(m_db, "COMMIT", "outer"));
        QCOMPARE(rows(), 1);
    }

    void failedBeginStaysClosed()
    {
        QSqlDatabase other = open(QStringLiteral("other"), 50);
        QVERIFY(other.isOpen());
        DbTransaction holder(m_db, "holder");
        // For the other connection to wait, holder's begin must take the write lock at once rather
        // than deferring it to the first write.
        QVERIFY(holder.begin());

        // The library is busy: begin fails after the busy time-out and is logged under the label.
        DbTransaction tx(other, "wall: threshold owed");
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^\\[db\\] wall: threshold owed failed: .*locked")));
        QVERIFY(!tx.begin());
        QVERIFY(!tx.isOpen());
        QVERIFY(!inTransaction(other));
        QVERIFY(!tx.commit());

        QVERIFY(holder.commit());
        // A refused begin leaves the guard reusable: once holder commits, the same guard begins
        // and commits normally.
        QVERIFY(tx.begin());
        QVERIFY(tx.commit());
    }

    void refusedCommitRollsBack()
    {
        // A deferred foreign key refuses the commit and leaves SQLite's transaction open.
        QVERIFY(execOn(m_db, "PRAGMA foreign_keys=ON", "fk"));
        QVERIFY(execOn(m_db, "CREATE TABLE parent(id INTEGER PRIMARY KEY)", "parent"));
        QVERIFY(execOn(m_db, "CREATE TABLE child(p INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED)",
                       "child"));
        {
            DbTransaction tx(m_db, "freshStart");
            QVERIFY(tx.begin());
            QVERIFY(execOn(m_db, "INSERT INTO t VALUES(7)", "row"));
            QVERIFY(execOn(m_db, "INSERT INTO child VALUES(99)", "orphan"));
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QStringLiteral("^\\[db\\] freshStart failed: .*FOREIGN KEY")));
            QVERIFY(!tx.commit());
            QVERIFY(!tx.isOpen());
            // Rolled back already: nothing half-written is left on the connection.
            QVERIFY(!inTransaction(m_db));
            // From here any warning fails the test, so the second rollback must be silent.
            QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
            tx.rollback();
        }
        // The row in t went with the refused transaction too, so nothing from it was kept.
        QCOMPARE(rows(), 0);
        QCOMPARE(queryNumber(m_db, s("SELECT count(*) FROM child"), -1), 0);
    }

    // Two writers on their own threads and connections serialise at begin and lose nothing.
    void writersOnThreads()
    {
        const QString file = m_dir.filePath(QStringLiteral("library.db"));
        // WAL mode is set on the shared file so the two worker connections can write to it while
        // it is also being read.
        QVERIFY(execOn(m_db, "PRAGMA journal_mode=WAL", "wal"));
        auto writer = [&file](int which, int *saved) {
            quenlet::db::WorkerConnection conn(QStringLiteral("quenlet_w%1").arg(which), file);
            for (int batch = 0; batch < 20; ++batch) {
                DbTransaction tx(conn.database(), "batch");
                // A skipped batch loses 10 rows and breaks the 400 total, so begin is expected to
                // wait out the other writer rather than fail.
                if (!tx.begin())
                    continue;
                bool ok = true;
                for (int i = 0; i < 10 && ok; ++i)
                    ok = execOn(conn.database(), QString(QStringLiteral("INSERT INTO t VALUES(%1)").arg(which)), "row");
                if (ok && tx.commit())
                    *saved += 10;
            }
        };
        // Each thread adds to its own counter, so no count is shared between threads; 2 threads ×
        // 20 batches × 10 rows gives 400.
        int savedA = 0;
        int savedB = 0;
        std::thread a(writer, 1, &savedA);
        std::thread b(writer, 2, &savedB);
        a.join();
        b.join();
        QCOMPARE(savedA + savedB, 400);
        QCOMPARE(rows(), 400);
    }
};

// Runs the test slots without a GUI application object.
QTEST_GUILESS_MAIN(TestDbTransaction)
#include "tst_dbtransaction.moc"
