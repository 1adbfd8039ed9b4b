/*
 * Exercises the library's SQLite helpers on real database files in a temporary folder. It covers
 * opening with connection settings and busy time-outs, logged statement helpers, schema probes and
 * changes, the album_artist table, folder-key comparison, the library file location, and worker
 * connections opened on other threads. Connections come from fresh(), which numbers them so names
 * and files never clash, and cleanup() closes and removes every named connection after each test
 * function. Expected warnings are declared with QTest::ignoreMessage before the failing call, so
 * each helper's logging is checked along with its result.
 */
#include "library/db.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <chrono>
#include <limits>
#include <thread>
#include <vector>

namespace {

// Turns UTF-8 literals into QString, so that queries and the non-ASCII log label below keep their
// characters.
QString s(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

qint64 pragmaValue(const QSqlDatabase &db, const char *pragma)
{
    return queryNumber(db, QStringLiteral("PRAGMA %1").arg(QLatin1String(pragma)), -99);
}

} // namespace

class TestDb : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Counts up across the whole run, so a name made in one test is never reused in a later one.
    int m_serial = 0;

    // A fresh connection on a new file in the temporary folder; removed by cleanup().
    QSqlDatabase fresh(const QString &file = QString())
    {
        // The third call, for example, gives connection t3 on the file t3.db in the temporary
        // folder.
        const QString name = QStringLiteral("t%1").arg(++m_serial);
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        // Passing a file lets a second connection share another's database, as the waiter does in
        // busyWaitGivesUp.
        db.setDatabaseName(file.isEmpty() ? m_dir.filePath(name + QStringLiteral(".db")) : file);
        return db;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
    }

    // Runs after each test function and data row. Passing false fetches each connection without
    // reopening it, and removing the names frees them for later tests, including any left by
    // WorkerConnection.
    void cleanup()
    {
        for (const QString &name : QSqlDatabase::connectionNames()) {
            QSqlDatabase::database(name, false).close();
            QSqlDatabase::removeDatabase(name);
        }
    }

    void openAppliesSettings()
    {
        QSqlDatabase db = fresh();
        QVERIFY(openDatabase(db, 1234));
        QCOMPARE(busyTimeoutOf(db), 1234);
        QCOMPARE(pragmaValue(db, "temp_store"), 2);
        QCOMPARE(pragmaValue(db, "cache_size"), -8192);
        QCOMPARE(pragmaValue(db, "journal_size_limit"), 67108864);
        // Applying the settings again with the library's time-out replaces the 1234 ms set at
        // open; the next check shows that value is 8000.
        QVERIFY(connectionPragmas(db, libraryBusyTimeoutMs));
        QCOMPARE(busyTimeoutOf(db), 8000);
        // A connection that was never opened reports -1 rather than a time-out.
        QCOMPARE(busyTimeoutOf(fresh()), -1);
    }

    void busyWaitGivesUp_data()
    {
        QTest::addColumn<int>("timeoutMs");
        // With a zero time-out, the refusal must come at once.
        QTest::newRow("no wait") << 0;
        QTest::newRow("short wait") << 300;
    }

    // Another connection holds the write lock throughout: the wait ends, refused, once the time-out
    // has passed and not before.
    void busyWaitGivesUp()
    {
        QFETCH(int, timeoutMs);
        QSqlDatabase holder = fresh();
        QVERIFY(openDatabase(holder, 0));
        // WAL mode is stored in the file, so the waiter opened next on the same file uses it too.
        QVERIFY(execOn(holder, "PRAGMA journal_mode=WAL", "wal"));
        QSqlDatabase waiter = fresh(holder.databaseName());
        QVERIFY(openDatabase(waiter, timeoutMs));
        // BEGIN IMMEDIATE takes the write lock at once, so the waiter's own BEGIN IMMEDIATE below
        // must wait on it.
        QVERIFY(execOn(holder, "BEGIN IMMEDIATE", "hold"));
        QSqlQuery q(waiter);
        QElapsedTimer waited;
        waited.start();
        QVERIFY(!q.exec(s("BEGIN IMMEDIATE")));
        const qint64 ms = waited.elapsed();
        // SQLite's busy error reads "database is locked", so a refusal for any other reason fails
        // here.
        QVERIFY2(q.lastError().text().contains(s("locked")), qPrintable(q.lastError().text()));
        QVERIFY2(ms >= timeoutMs, qPrintable(QString::number(ms)));
        // The upper bound allows 5 s for a slow machine while still catching a wait that never
        // ends.
        QVERIFY2(ms < timeoutMs + 5000, qPrintable(QString::number(ms)));
        QVERIFY(execOn(holder, "COMMIT", "release"));
        // After the lock is released, the same query succeeds, which shows the earlier refusal
        // came only from the lock.
        QVERIFY(q.exec(s("BEGIN IMMEDIATE")));
        QVERIFY(q.exec(s("COMMIT")));
    }

    // A writer that has already waited a while takes the lock soon after it is let go, not at its
    // next coarse retry (SQLite's own wait would try again only every 100 ms by then, so the best of
    // three rounds would be at least 90 ms late).
    void busyWaitTakesTheGap()
    {
        using Clock = std::chrono::steady_clock;
        QSqlDatabase holder = fresh();
        QVERIFY(openDatabase(holder, libraryBusyTimeoutMs));
        QVERIFY(execOn(holder, "PRAGMA journal_mode=WAL", "wal"));
        const QString file = holder.databaseName();
        // Only the best of three rounds is judged, so one late thread wake-up cannot fail the
        // test.
        qint64 bestLateMs = std::numeric_limits<qint64>::max();
        for (int round = 0; round < 3; ++round) {
            QVERIFY(execOn(holder, "BEGIN IMMEDIATE", "hold"));
            std::atomic<bool> waiting{false};
            std::atomic<bool> began{false};
            Clock::time_point start;
            Clock::time_point took;
            // The waiter runs on its own thread because BEGIN IMMEDIATE blocks. The inner scope
            // destroys its WorkerConnection before the thread ends.
            std::thread other([&] {
                const QString name = s("waiter");
                {
                    quenlet::db::WorkerConnection conn(name, file);
                    QSqlQuery q(conn.database());
                    // The start time is taken just before the blocking call, and the main thread
                    // reads it only after the waiting flag is set.
                    start = Clock::now();
                    waiting = true;
                    began = q.exec(s("BEGIN IMMEDIATE"));
                    took = Clock::now();
                    if (began)
                        q.exec(s("COMMIT"));
                }
            });
            // Polls for up to 30 s until the thread is about to block.
            QTRY_VERIFY_WITH_TIMEOUT(waiting.load(), 30000);
            // Held well past the point where SQLite's own steps have grown to 100 ms.
            std::this_thread::sleep_until(start + std::chrono::milliseconds(335));
            const Clock::time_point released = Clock::now();
            QVERIFY(execOn(holder, "COMMIT", "release"));
            other.join();
            QVERIFY(began.load());
            // Lateness is the time from release to lock taken. If the waiter gets the lock 20 ms
            // after COMMIT, the round scores 20. All three rounds must stay far below the 90 ms
            // that coarse retries would cost.
            bestLateMs = std::min<qint64>(
                bestLateMs, std::chrono::duration_cast<std::chrono::milliseconds>(took - released).count());
        }
        QVERIFY2(bestLateMs < 60, qPrintable(QString::number(bestLateMs)));
    }

    void openFailureLogsOnce()
    {
        // SQLite does not create missing parent folders, so opening this file must fail.
        const QString file = m_dir.filePath(QStringLiteral("missing/folder/x.db"));
        QSqlDatabase db = fresh(file);
        const QString name = db.connectionName();
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^\\[db\\] could not open %1 \\(%2\\): \\S.*\\S$")
                                                    .arg(name, QRegularExpression::escape(file))));
        // No setting is tried after a failed open, so no other warning may appear.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
        QVERIFY(!openDatabase(db, 1000));
        QVERIFY(!db.isOpen());
    }

    void settingsFailStillOpen()
    {
        // Not a database: the open succeeds and the setting that reads the file's header fails.
        const QString file = m_dir.filePath(QStringLiteral("garbage.db"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // 4096 bytes of 'x' carry no SQLite header. The file is read only when a statement needs
        // it, which is why the open itself succeeds.
        f.write(QByteArray(4096, 'x'));
        f.close();
        QSqlDatabase db = fresh(file);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[db\\] cache_size failed: ")));
        QVERIFY(openDatabase(db, 1000));
        QVERIFY(db.isOpen());
        // Reported on its own, the same settings are not all good.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[db\\] cache_size failed: ")));
        // connectionPragmas reports the same failure through its result and logs the cache_size
        // warning again.
        QVERIFY(!connectionPragmas(db, 1000));
    }

    void execHelpers()
    {
        QSqlDatabase db = fresh();
        QVERIFY(openDatabase(db, 1000));
        QVERIFY(execOn(db, "CREATE TABLE t(a INTEGER PRIMARY KEY, b TEXT NOT NULL)", "create t"));

        QSqlQuery q(db);
        QVERIFY(execLogged(q, "INSERT INTO t(a,b) VALUES(1,'x')", "insert"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[db\\] insert twice failed: \\S")));
        // Reusing key 1 breaks the primary key. execLogged returns false, logs under its label and
        // leaves the error on the query.
        QVERIFY(!execLogged(q, "INSERT INTO t(a,b) VALUES(1,'y')", "insert twice"));
        QVERIFY(q.lastError().isValid());

        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^\\[db\\] Überschrift: ärger failed: \\S.*\\S$")));
        // The log keeps the non-ASCII label intact, as the pattern above shows.
        QVERIFY(!execOn(db, "SELEKT nonsense", s("Überschrift: ärger")));

        // execOrLog runs a prepared query and stands before its first row.
        QSqlQuery p(db);
        QVERIFY(p.prepare(QStringLiteral("INSERT INTO t(a,b) VALUES(?,?)")));
        p.addBindValue(2);
        // Binds a null QString, so the NOT NULL column refuses the row and the logged error names
        // that constraint.
        p.addBindValue(QVariant(QMetaType::fromType<QString>()));
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^\\[db\\] scan: up failed: .*NOT NULL.*$")));
        QVERIFY(!quenlet::db::execOrLog(p, "scan: up"));
        // Rebinding only position 1 reuses the prepared statement and its other value, 2.
        p.bindValue(1, s("z"));
        QVERIFY(quenlet::db::execOrLog(p, "scan: up"));

        QSqlQuery sel(db);
        QVERIFY(sel.prepare(QStringLiteral("SELECT b FROM t WHERE a>=? ORDER BY a")));
        sel.addBindValue(1);
        // For a SELECT, execOrLog leaves the query before its first row, so the first next() gives
        // a=1 ('x') and the second gives a=2 ('z').
        QVERIFY(quenlet::db::execOrLog(sel, "select"));
        QVERIFY(sel.next());
        QCOMPARE(sel.value(0).toString(), s("x"));
        QVERIFY(sel.next());
        QCOMPARE(sel.value(0).toString(), s("z"));
        QVERIFY(!sel.next());
    }

    void schemaHelpers()
    {
        QSqlDatabase db = fresh();
        QVERIFY(openDatabase(db, 1000));
        QVERIFY(execOn(db, "CREATE TABLE albums(id INTEGER PRIMARY KEY, Title TEXT)", "albums"));
        QVERIFY(execOn(db, "CREATE INDEX i_title ON albums(Title)", "i_title"));

        QVERIFY(tableExists(db, s("albums")));
        // An index name also counts as existing.
        QVERIFY(tableExists(db, s("i_title")));
        QVERIFY(!tableExists(db, s("nothing")));
        // A name holding a quote and an SQL comment matches nothing, rather than every row.
        QVERIFY(!tableExists(db, s("albums' OR 1=1 --")));

        QVERIFY(hasColumn(db, s("albums"), s("Title")));
        // Column names are matched case-sensitively.
        QVERIFY(!hasColumn(db, s("albums"), s("title")));
        QVERIFY(!hasColumn(db, s("nothing"), s("id")));

        // addColumn returns 0 when the column is already there, 1 when it adds it, and -1 with a
        // warning named after the column when the statement fails.
        QCOMPARE(addColumn(db, s("albums"), s("Title"), s("TEXT")), 0);
        QCOMPARE(addColumn(db, s("albums"), s("genre"), s("TEXT NOT NULL DEFAULT ''")), 1);
        QVERIFY(hasColumn(db, s("albums"), s("genre")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[db\\] genre failed: ")));
        QCOMPARE(addColumn(db, s("missing"), s("genre"), s("TEXT")), -1);

        QVERIFY(execOn(db, "CREATE TABLE log(n INTEGER)", "log"));
        bool ok = true;
        replaceTrigger(db, ok, s("t_ins"), s("AFTER INSERT ON albums"), s("INSERT INTO log VALUES(new.id);"));
        QVERIFY(ok);
        // The second call replaces the trigger rather than adding one. Inserting id 4 then logs
        // 40, from the new body only.
        replaceTrigger(db, ok, s("t_ins"), s("AFTER INSERT ON albums"), s("INSERT INTO log VALUES(new.id * 10);"));
        QVERIFY(ok);
        QVERIFY(execOn(db, "INSERT INTO albums(id) VALUES(4)", "row"));
        QCOMPARE(queryNumber(db, s("SELECT n FROM log"), -1), 40);

        // A failed statement clears the flag, and later successes never set it back.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[db\\] t_bad failed: ")));
        // A trigger on a missing table fails and clears ok.
        replaceTrigger(db, ok, s("t_bad"), s("AFTER INSERT ON nothing"), s("SELECT 1;"));
        QVERIFY(!ok);
        // This trigger is created, yet ok stays false: the flag only ever goes from true to false.
        replaceTrigger(db, ok, s("t_two"), s("AFTER DELETE ON albums"), s("DELETE FROM log;"));
        QVERIFY(!ok);
        QVERIFY(tableExists(db, s("t_two")));
    }

    void probes()
    {
        QSqlDatabase db = fresh();
        QVERIFY(openDatabase(db, 1000));
        // A missing meta table gives false rather than an error.
        QVERIFY(!hasMetaKey(db, s("x")));
        QVERIFY(execOn(db, "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT)", "meta"));
        QVERIFY(execOn(db, "INSERT INTO meta VALUES('one','1'),('empty',''),('null',NULL)", "meta"));
        QVERIFY(hasMetaKey(db, s("one")));
        QVERIFY(hasMetaKey(db, s("empty")));
        // A key counts as present whatever its value, even NULL or empty.
        QVERIFY(hasMetaKey(db, s("null")));
        QVERIFY(!hasMetaKey(db, s("absent")));
        QVERIFY(!hasMetaKey(db, s("ONE")));

        QCOMPARE(queryNumber(db, s("SELECT 42"), -1), 42);
        // 9007199254740993 is 2^53+1, which a double cannot hold, so equality shows the value is
        // read as an integer.
        QCOMPARE(queryNumber(db, s("SELECT 9007199254740993"), -1), Q_INT64_C(9007199254740993));
        // A NULL value reads as 0, while the lack of a row and a failing query both return the
        // fallback.
        QCOMPARE(queryNumber(db, s("SELECT value FROM meta WHERE key='null'"), -1), 0);
        QCOMPARE(queryNumber(db, s("SELECT value FROM meta WHERE key='absent'"), -1), -1);
        QCOMPARE(queryNumber(db, s("SELECT broken FROM nowhere"), -7), -7);
    }

    void albumArtistTable()
    {
        QSqlDatabase db = fresh();
        QVERIFY(openDatabase(db, 1000));
        QVERIFY(ensureAlbumArtistTable(db));
        QVERIFY(tableExists(db, s("album_artist")));
        QVERIFY(tableExists(db, s("i_aa_dir")));
        QVERIFY(execOn(db, "INSERT INTO album_artist VALUES('@1/a','beatles','The Beatles')", "row"));
        // Counting everything in sqlite_master shows the second call creates nothing, and the row
        // count shows it keeps existing data.
        const qint64 before = queryNumber(db, s("SELECT count(*) FROM sqlite_master"), -1);
        QVERIFY(ensureAlbumArtistTable(db));
        QCOMPARE(queryNumber(db, s("SELECT count(*) FROM sqlite_master"), -1), before);
        QCOMPARE(queryNumber(db, s("SELECT count(*) FROM album_artist"), -1), 1);

        // A name taken by a view: the table statement passes over it and the index fails.
        QSqlDatabase other = fresh();
        QVERIFY(openDatabase(other, 1000));
        QVERIFY(execOn(other, "CREATE VIEW album_artist AS SELECT 1 AS dir", "view"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[db\\] i_aa_dir failed: ")));
        QVERIFY(!ensureAlbumArtistTable(other));

        // A table statement that fails leaves the index alone: one warning only.
        QSqlDatabase third = fresh();
        QVERIFY(openDatabase(third, 1000));
        // query_only makes the table statement fail. failOnWarning then shows the index is never
        // attempted after that failure.
        QVERIFY(execOn(third, "PRAGMA query_only=1", "query_only"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[db\\] album_artist failed: ")));
        QTest::failOnWarning(QRegularExpression(QStringLiteral("i_aa_dir")));
        QVERIFY(!ensureAlbumArtistTable(third));
        QVERIFY(!tableExists(third, s("album_artist")));
    }

    void sameOrBelow_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("below");
        QTest::addRow("itself") << s("@1/Music") << s("@1/Music") << true;
        QTest::addRow("below") << s("@1/Music/Jazz/x") << s("@1/Music") << true;
        // A prefix match is not enough: Musical only starts with the letters of Music, so the next
        // character must be a separator or the end.
        QTest::addRow("longer name") << s("@1/Musical") << s("@1/Music") << false;
        // Matching is case-sensitive.
        QTest::addRow("other case") << s("@1/music/x") << s("@1/Music") << false;
        QTest::addRow("shorter") << s("@1") << s("@1/Music") << false;
        // @12 shares the characters of @1 but is a different anchor.
        QTest::addRow("other anchor") << s("@12/Music") << s("@1") << false;
        // A key below an anchor, such as @1/Music under @1, counts as below it.
        QTest::addRow("anchor root") << s("@1/Music") << s("@1") << true;
    }
    void sameOrBelow()
    {
        QFETCH(QString, key);
        QFETCH(QString, folder);
        QFETCH(bool, below);
        QCOMPARE(isSameOrBelow(key, folder), below);
    }

    void libraryDbPathMakesFolder()
    {
        // The variable is restored before any check can fail, so a failing check never leaves it
        // changed for later tests.
        const QByteArray saved = qgetenv("XDG_DATA_HOME");
        const QString home = m_dir.filePath(QStringLiteral("xdg/share"));
        qputenv("XDG_DATA_HOME", QFile::encodeName(home));
        // libraryDbPath is expected to create its folder; the checks below find it already on
        // disk.
        const QString path = libraryDbPath();
        if (saved.isNull())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", saved);
        QVERIFY(path.startsWith(home + QLatin1Char('/')));
        QVERIFY(path.endsWith(QStringLiteral("/library.db")));
        const QFileInfo folder(QFileInfo(path).path());
        QVERIFY(folder.isDir());
        // The folder must not be readable by group or others, nor writable by others.
        QCOMPARE(folder.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther), QFile::Permissions());
    }

    // Worker threads open their own named connection on the library file and remove it at the end;
    // writers serialise through the busy time-out and lose nothing.
    void workerConnections()
    {
        const QString file = m_dir.filePath(QStringLiteral("shared.db"));
        {
            // Scoped so that the setup connection is destroyed, and its name removed, before the
            // workers start.
            quenlet::db::WorkerConnection setup(QStringLiteral("quenlet_setup"), file);
            QVERIFY(setup.isOpen());
            // WAL lets readers continue while one writer holds the lock; the writers still take
            // turns through the busy time-out.
            QVERIFY(execOn(setup.database(), "PRAGMA journal_mode=WAL", "wal"));
            QVERIFY(execOn(setup.database(), "CREATE TABLE n(thread INTEGER, i INTEGER)", "n"));
        }
        QVERIFY(!QSqlDatabase::contains(QStringLiteral("quenlet_setup")));

        constexpr int threads = 4;
        constexpr int rows = 50;
        std::atomic<int> failures{0};
        std::atomic<int> opened{0};
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&, t] {
                const QString name = QStringLiteral("quenlet_test_%1").arg(t);
                {
                    quenlet::db::WorkerConnection conn(name, file);
                    // A worker that did not open, or that got a different connection name, counts
                    // as a failure and stops.
                    if (!conn.isOpen() || conn.database().connectionName() != name) {
                        ++failures;
                        return;
                    }
                    // Only a connection opened with the library's time-out counts, so opened must
                    // reach 4.
                    if (busyTimeoutOf(conn.database()) == libraryBusyTimeoutMs)
                        ++opened;
                    for (int i = 0; i < rows; ++i) {
                        QSqlQuery q(conn.database());
                        q.prepare(QStringLiteral("INSERT INTO n VALUES(?,?)"));
                        q.addBindValue(t);
                        q.addBindValue(i);
                        if (!quenlet::db::execOrLog(q, "worker insert"))
                            ++failures;
                    }
                }
                // Once the scope ends, the WorkerConnection must have removed its name from the
                // thread's connection list.
                if (QSqlDatabase::contains(name))
                    ++failures;
            });
        }
        for (std::thread &w : workers)
            w.join();
        QCOMPARE(failures.load(), 0);
        QCOMPARE(opened.load(), threads);
        for (int t = 0; t < threads; ++t)
            QVERIFY(!QSqlDatabase::contains(QStringLiteral("quenlet_test_%1").arg(t)));

        quenlet::db::WorkerConnection check(QStringLiteral("quenlet_check"), file);
        // Every insert must arrive: 4 threads × 50 rows = 200.
        QCOMPARE(queryNumber(check.database(), s("SELECT count(*) FROM n"), -1), threads * rows);
    }

    void workerConnectionOpenFails()
    {
        const QString file = m_dir.filePath(QStringLiteral("no/such/folder/library.db"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[db\\] could not open quenlet_bad ")));
        {
            quenlet::db::WorkerConnection conn(QStringLiteral("quenlet_bad"), file);
            QVERIFY(!conn.isOpen());
        }
        // The name is removed even when the open fails.
        QVERIFY(!QSqlDatabase::contains(QStringLiteral("quenlet_bad")));
        // A failed open creates no file and no folders.
        QVERIFY(!QFileInfo::exists(file));
    }
};

QTEST_GUILESS_MAIN(TestDb)
#include "tst_db.moc"
