// What every local index build shares: plain words for SQLite failures, the free-space check, the
// build lock, the writer connection, and the warned-once preparation of lookups.
#include "albumdbfixture.h"

#include "albumdb/index/buildframe.h"
#include "albumdb/matcher/lookups.h"
#include "albumdb/store/recordsfiles.h"
#include "library/db.h"

#include <QDir>
#include <QMutex>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

using namespace quenlet;
using namespace quenlet::testing;

// Exercises the pieces every local index build shares, with each slot working on files in one
// temporary folder. Table-driven slots pin down how SQLite driver messages become plain sentences
// and how the needed free space is figured from a file size, a factor and a minimum; others check
// the same figures against a real volume, the per-path build lock, the settings of the writer
// connection and its refusals, and the once-per-label warning when a lookup cannot be prepared.
// Each connection a slot opens is used inside its own scope and removed by name only afterwards.
// Every message a slot expects is declared with ignoreMessage before the call that logs it.
class TestIndexFrame : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void plainWords_data();
    void plainWords();
    void freeSpaceFigures_data();
    void freeSpaceFigures();
    void freeSpaceOnRealVolumes();
    void buildLocks();
    void writerConnection();
    void writerRefusedWhileAwaitingCheck();
    void preparationWarnsOncePerLabel();

private:
    // Temporary folder for the database files the slots write; it is deleted along with the test
    // object.
    QTemporaryDir dir;
};

void TestIndexFrame::plainWords_data()
{
    QTest::addColumn<QString>("driver");
    QTest::addColumn<QString>("words");
    // The match is on words inside the driver's message, so trailing driver text such as 'Unable
    // to fetch row' makes no difference.
    QTest::addRow("full disk") << QStringLiteral("database or disk is full Unable to fetch row")
                               << QStringLiteral("the disk filled up while it was being written");
    QTest::addRow("i/o") << QStringLiteral("Disk I/O error")
                         << QStringLiteral("the disk gave an error while it was being written, which usually means it "
                                           "is disconnected or failing");
    // Matching ignores case: 'ReadOnly' is recognised just as 'read-only' is in the next row.
    QTest::addRow("readonly, any case") << QStringLiteral("attempt to write a ReadOnly database")
                                        << QStringLiteral("the album database is on something that cannot be written to");
    QTest::addRow("read-only") << QStringLiteral("file is read-only")
                               << QStringLiteral("the album database is on something that cannot be written to");
    QTest::addRow("locked") << QStringLiteral("database table is locked")
                            << QStringLiteral("something else is using the album database");
    QTest::addRow("busy") << QStringLiteral("SQLITE_BUSY") << QStringLiteral("something else is using the album database");
    // When a message mentions both a full disk and a lock, the full-disk sentence wins.
    QTest::addRow("full wins over locked") << QStringLiteral("locked: disk is full")
                                           << QStringLiteral("the disk filled up while it was being written");
    // Text that matches no rule is passed through unchanged, so the driver's own wording still
    // reaches the user.
    QTest::addRow("anything else, unchanged") << QStringLiteral("No Such Table: durfp")
                                              << QStringLiteral("No Such Table: durfp");
}

void TestIndexFrame::plainWords()
{
    QFETCH(QString, driver);
    QFETCH(QString, words);
    QCOMPARE(mb::describeSqliteError(driver), words);
}

void TestIndexFrame::freeSpaceFigures_data()
{
    const qint64 MiB = 1024 * 1024;
    const qint64 GiB = 1024 * MiB;
    QTest::addColumn<qint64>("size");
    QTest::addColumn<double>("factor");
    QTest::addColumn<qint64>("minimum");
    QTest::addColumn<qint64>("need");
    // The need is the larger of size times factor and the minimum: 10 GiB × 0.1 = 1 GiB, which
    // beats 200 MiB.
    QTest::addRow("10 GiB, 0.1, 200 MiB") << 10 * GiB << 0.1 << 200 * MiB << GiB;
    // 100 MiB × 0.1 = 10 MiB falls below the minimum, so the minimum is the need.
    QTest::addRow("small file: the minimum") << 100 * MiB << 0.1 << 200 * MiB << 200 * MiB;
    // A factor of 0 gives 0 bytes, leaving only the minimum.
    QTest::addRow("resuming: factor 0") << 10 * GiB << 0.0 << 200 * MiB << 200 * MiB;
    // A size of 0 likewise leaves only the minimum, whatever the factor.
    QTest::addRow("missing file") << qint64(0) << 0.41 << 300 * MiB << 300 * MiB;
    // 10737418240 × 0.41 = 4402341478.4, and the expected figure shows the fraction dropped.
    QTest::addRow("word bag 0.41") << 10 * GiB << 0.41 << 300 * MiB << qint64(4402341478);
}

void TestIndexFrame::freeSpaceFigures()
{
    QFETCH(qint64, size);
    QFETCH(double, factor);
    QFETCH(qint64, minimum);
    QFETCH(qint64, need);
    QCOMPARE(mb::freeSpaceNeed(size, factor, minimum), need);
}

void TestIndexFrame::freeSpaceOnRealVolumes()
{
    const qint64 GiB = 1024 * 1024 * 1024;
    // Figures are GiB-based, labelled GB, with one decimal: 1 GiB needed and half of it free read
    // as 1.0 and 0.5.
    QCOMPARE(mb::freeSpaceText(GiB, GiB / 2),
             QStringLiteral("Setting up the album database needs about 1.0 GB free on this disk, and there are 0.5 GB. "
                            "Make room and try again."));
    const QString path = dir.filePath(QStringLiteral("x.db"));
    QVERIFY(writeFile(path, "x"));
    // The file is written first so that its volume exists and a positive figure can be read from
    // it.
    QVERIFY(mb::availableBytes(path) > 0);
    QString why;
    // A 1-byte file needs only the 1 MiB minimum, which any volume here has, so the check passes
    // and the reason stays empty.
    QVERIFY(mb::checkFreeSpace(path, 0.1, 1024 * 1024, "the lengths index", &why));
    QVERIFY(why.isEmpty());
    // More than any disk here has.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[mb\\] the lengths index: Setting up the "
                                                                         "album database needs about 1048576\\.0 GB")));
    // 1 << 50 bytes is 1048576 GiB, which is why both the logged warning (with the '[mb]' prefix
    // and the label) and the reason name 1048576.0 GB.
    QVERIFY(!mb::checkFreeSpace(path, 0.1, qint64(1) << 50, "the lengths index", &why));
    QVERIFY(why.startsWith(QStringLiteral("Setting up the album database needs about 1048576.0 GB free")));
    // A volume that cannot be read never blocks.
    QCOMPARE(mb::availableBytes(QStringLiteral("/no/such/folder/x.db")), qint64(-1));
    // availableBytes gives -1 for a volume it cannot read, and checkFreeSpace then lets the build
    // go ahead even against an impossible minimum.
    QVERIFY(mb::checkFreeSpace(QStringLiteral("/no/such/folder/x.db"), 0.1, qint64(1) << 50, "x", &why));
}

void TestIndexFrame::buildLocks()
{
    // One mutex per database path: the same path yields the same pointer on every call, a
    // different path a different one.
    QMutex *a = mb::buildMutexFor(QStringLiteral("/a.db"));
    QVERIFY(a);
    QCOMPARE(mb::buildMutexFor(QStringLiteral("/a.db")), a);
    QVERIFY(mb::buildMutexFor(QStringLiteral("/b.db")) != a);
}

void TestIndexFrame::writerConnection()
{
    // A folder with a quote in its name: the temp folder statement doubles it.
    const QString folder = dir.filePath(QStringLiteral("it's here"));
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/w.db");
    QVERIFY(writeAlbumDb(path, AlbumDbOptions{.releases = 5}));
    // From here on any warning fails the test, so opening the writer must log nothing.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    {
        QSqlDatabase db;
        QVERIFY(mb::openForBuilding(db, QStringLiteral("writer"), path));
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("PRAGMA journal_mode")) && q.next());
        // The writer runs in write-ahead-log mode.
        QCOMPARE(q.value(0).toString(), QStringLiteral("wal"));
        QVERIFY(q.exec(QStringLiteral("PRAGMA temp_store")) && q.next());
        QCOMPARE(q.value(0).toInt(), 1); // FILE
        QVERIFY(q.exec(QStringLiteral("PRAGMA temp_store_directory")) && q.next());
        // Temporary files go beside the database, in the folder whose name holds the quote.
        QCOMPARE(q.value(0).toString(), folder);
        // The busy timeout is 15000 ms, so the writer waits up to 15 seconds for a lock.
        QCOMPARE(busyTimeoutOf(db), 15000);
        // The insert proves that the connection can write, not only read.
        QVERIFY(q.exec(QStringLiteral("insert into genre(name) values('w')")));
    }
    // The connection is removed only after its scope closes, so no QSqlDatabase or QSqlQuery still
    // refers to it; Qt warns otherwise, and failOnWarning would turn that warning into a failure.
    QSqlDatabase::removeDatabase(QStringLiteral("writer"));
}

void TestIndexFrame::writerRefusedWhileAwaitingCheck()
{
    // The data folder is moved into the temporary folder, so the records file is made there and
    // not in the user's data folder.
    mb::setDataDir(dir.filePath(QStringLiteral("home")));
    QVERIFY(QDir().mkpath(mb::recordsDir()));
    // A records file for a default Stamp that is still waiting for its check, as the info message
    // expected below shows.
    const QString path = makeRecordsFile(Stamp{}, true, true, false);
    QTest::ignoreMessage(QtInfoMsg, qPrintable(QStringLiteral("[mb] %1 is waiting for its check before anything is "
                                                              "built in it")
                                                   .arg(recordsName(Stamp{}))));
    {
        QSqlDatabase db;
        // The refusal returns false and logs at info level, not as a warning.
        QVERIFY(!mb::openForBuilding(db, QStringLiteral("refused-writer"), path));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("refused-writer"));
    const QString missing = dir.filePath(QStringLiteral("missing.db"));
    QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("[mb] could not open %1 for building: no database at %1")
                                                      .arg(missing)));
    {
        QSqlDatabase db;
        // A path with no file is refused, with a warning that names the path twice.
        QVERIFY(!mb::openForBuilding(db, QStringLiteral("missing-writer"), missing));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("missing-writer"));
}

void TestIndexFrame::preparationWarnsOncePerLabel()
{
    // An in-memory SQLite database under its own connection name, so nothing is written to disk.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("prep"));
    db.setDatabaseName(QStringLiteral(":memory:"));
    QVERIFY(db.open());
    {
        // The failure count does not start at zero for this slot, so the test measures how far it
        // rises from its value now.
        const int before = mb::lookupFailureCount();
        // Only one warning is expected for the two failures under this label: the second one is
        // counted but not warned about.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
                                               "^MusicBrainz database: cannot ask about a test lookup — no such table")));
        QSqlQuery q(db);
        QVERIFY(!mb::prepareOrWarn(q, QStringLiteral("select * from absent_table"), "a test lookup"));
        QVERIFY(!mb::prepareOrWarn(q, QStringLiteral("select * from absent_other"), "a test lookup"));
        // Every failure is counted, warned about or not.
        QCOMPARE(mb::lookupFailureCount(), before + 2);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("cannot ask about another lookup")));
        // A new label warns again, even for a statement that has failed before.
        QVERIFY(!mb::prepareOrWarn(q, QStringLiteral("select * from absent_table"), "another lookup"));
        // A statement that prepares succeeds even under a label that has already failed, and
        // leaves the count as it was.
        QVERIFY(mb::prepareOrWarn(q, QStringLiteral("select 1"), "a test lookup"));
        QCOMPARE(mb::lookupFailureCount(), before + 3);
    }
    db.close();
    // The handle is emptied before removeDatabase so that the connection is no longer in use when
    // it is removed.
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("prep"));
}

QTEST_GUILESS_MAIN(TestIndexFrame)
#include "tst_indexframe.moc"
