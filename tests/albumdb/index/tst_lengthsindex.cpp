// The lengths and box-set indexes: their row rules, and the resumable builds on generated databases
// (stop and resume, stale and partial stamps, an empty release table, a damaged page, an insert the
// database refuses).
#include "albumdbfixture.h"

#include "albumdb/index/lengthsindex.h"
#include "albumdb/matcher/matcher.h"
#include "albumdb/matcher/matcher_p.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace quenlet;
using namespace quenlet::testing;

namespace {

// Tests the lengths and box-set indexes: table-driven slots check the row each release or
// tracklist yields from its packed track lengths, and the other slots run whole builds on copies
// of one generated database. The helpers lengths and repeated pack each value as two little-endian
// bytes, the form the row functions read. initTestCase writes a 3000-release database once and
// records its largest release id; each build slot starts from a fresh copy, alters it with the
// sqlite tool where needed, then checks the meta row (schema, done, last), the index state the
// Matcher reports and the checked and missing flags. Builds stop early when the keep-going
// callback returns false, and a later build resumes from the id in the stamp.
QByteArray lengths(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values) {
        out.append(char(v & 0xFF));
        out.append(char((v >> 8) & 0xFF));
    }
    return out;
}

QByteArray repeated(int count, int value)
{
    QByteArray out;
    for (int i = 0; i < count; ++i)
        out += lengths({value});
    return out;
}

} // namespace

class TestLengthsIndex : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void fingerprints_data();
    void fingerprints();
    void boxRows_data();
    void boxRows();
    void stopAndResume_data();
    void stopAndResume();
    void staleAndPartialStamps_data();
    void staleAndPartialStamps();
    void emptyReleaseTable();
    void damagedPage();
    void refusedInsert();

private:
    // Returns a fresh copy of the generated database under the given name in the temporary folder.
    QString copy(const QString &name);
    QTemporaryDir dir;
    // Path of the database made once in initTestCase; tests work on copies of it, so it is never
    // changed.
    QString generated;
    // Largest release id in the generated database, which a finished build stores as its last id
    // and reports as the progress total.
    qint64 maxId = 0;
};

void TestLengthsIndex::initTestCase()
{
    generated = dir.filePath(QStringLiteral("gen.db"));
    AlbumDbFacts facts;
    QVERIFY(writeAlbumDb(generated, AlbumDbOptions{.releases = 3000}, nullptr, &facts));
    maxId = facts.maxReleaseId;
}

QString TestLengthsIndex::copy(const QString &name)
{
    const QString path = dir.filePath(name);
    // A log left by an earlier copy's last (read-only) connection would be read into the new file.
    for (const char *suffix : {"", "-wal", "-shm", "-journal"})
        QFile::remove(path + QLatin1String(suffix));
    // QFile::copy does not overwrite an existing file, so the removal above is also what lets the
    // copy happen.
    QFile::copy(generated, path);
    return path;
}

void TestLengthsIndex::fingerprints_data()
{
    QTest::addColumn<int>("ntracks");
    QTest::addColumn<QByteArray>("secs");
    QTest::addColumn<bool>("row");
    QTest::addColumn<QList<int>>("values"); // n, s1, s2, smin, smin2
    // A single zero track length means no row.
    QTest::addRow("a zero length") << 3 << lengths({200, 0, 180}) << false << QList<int>{};
    // s1 and s2 are the first two lengths, smin the shortest and smin2 the next shortest: for 200,
    // 150, 180 that gives 200, 150, 150, 180.
    QTest::addRow("three tracks") << 3 << lengths({200, 150, 180}) << true << QList<int>{3, 200, 150, 150, 180};
    // With one track every length field holds that track's length.
    QTest::addRow("one track") << 1 << lengths({300}) << true << QList<int>{1, 300, 300, 300, 300};
    // The track count must equal the number of lengths, so 4 against 3 gives no row.
    QTest::addRow("count differs") << 4 << lengths({200, 150, 180}) << false << QList<int>{};
    // A stray odd byte is not read as a length, and 65535 shows that lengths are read as unsigned
    // 16-bit values.
    QTest::addRow("odd last byte ignored") << 2 << lengths({65535, 61}) + QByteArray(1, '\x07') << true
                                           << QList<int>{2, 65535, 61, 61, 65535};
    // No tracks and no lengths give no row.
    QTest::addRow("no lengths") << 0 << QByteArray() << false << QList<int>{};
}

void TestLengthsIndex::fingerprints()
{
    QFETCH(int, ntracks);
    QFETCH(QByteArray, secs);
    QFETCH(bool, row);
    QFETCH(QList<int>, values);
    mb::LengthsRow out;
    // 77 is the release id and 1234 the total duration; both are copied into the row unchanged.
    QCOMPARE(mb::lengthsFingerprint(77, ntracks, 1234, secs, out), row);
    if (row) {
        QCOMPARE((QList<int>{out.n, out.s1, out.s2, out.smin, out.smin2}), values);
        QCOMPARE(out.dur, 1234);
        QCOMPARE(out.rid, qint64(77));
    }
}

void TestLengthsIndex::boxRows_data()
{
    QTest::addColumn<QString>("discs");
    QTest::addColumn<QByteArray>("secs");
    QTest::addColumn<QList<int>>("rows"); // n, bucket, off per row
    // Discs of 12, 10 and 3 add up to the 25 lengths; the 12- and 10-track discs give rows at
    // offsets 0 and 12, with buckets 1200 / 10 = 120 and 1000 / 10 = 100, and the 3-track disc
    // gives none.
    QTest::addRow("12,10,3 over 25") << QStringLiteral("12,10,3") << repeated(25, 100)
                                     << QList<int>{12, 120, 0, 10, 100, 12};
    // The disc counts add up to 22, not 23, so no rows come at all.
    QTest::addRow("12,10 over 23") << QStringLiteral("12,10") << repeated(23, 100) << QList<int>{};
    // A disc's bucket is its summed seconds divided by ten, fraction dropped: 1000 + 1000 + 1000 +
    // 605 = 3605 gives 360, and 4 × 10 = 40 gives 4.
    QTest::addRow("bucket 360") << QStringLiteral("4,4") << lengths({1000, 1000, 1000, 605}) + repeated(4, 10)
                                << QList<int>{4, 360, 0, 4, 4, 4};
    // Three lengths in all, matching 1 + 2, give no rows.
    QTest::addRow("fewer than four lengths") << QStringLiteral("1,2") << repeated(3, 100) << QList<int>{};
    // 'x' and the empty part after the last comma are skipped, leaving one disc of five: 5 × 60 =
    // 300 seconds, bucket 30, offset 0.
    QTest::addRow("a part that does not read") << QStringLiteral("x,5,") << repeated(5, 60) << QList<int>{5, 30, 0};
    QTest::addRow("no discs") << QString() << repeated(8, 60) << QList<int>{};
}

void TestLengthsIndex::boxRows()
{
    QFETCH(QString, discs);
    QFETCH(QByteArray, secs);
    QFETCH(QList<int>, rows);
    std::vector<mb::BoxDiscRow> out;
    // 99 is the tracklist id that every row carries.
    mb::boxDiscRows(99, discs, secs, out);
    QList<int> flat;
    for (const mb::BoxDiscRow &r : out) {
        flat << r.n << r.bucket << r.off;
        QCOMPARE(r.tl, qint64(99));
    }
    QCOMPARE(flat, rows);
}

void TestLengthsIndex::stopAndResume_data()
{
    QTest::addColumn<bool>("box");
    QTest::addRow("lengths") << false;
    QTest::addRow("box sets") << true;
}

void TestLengthsIndex::stopAndResume()
{
    QFETCH(bool, box);
    const QString path = copy(QStringLiteral("resume.db"));
    const QString meta = box ? QStringLiteral("boxdisc_meta") : QStringLiteral("durfp_meta");
    const QString table = box ? QStringLiteral("boxdisc") : QStringLiteral("durfp");
    // Batches of 500 ids, so a build stopped after one batch has covered the first 500 source
    // rows.
    const int batch = 500;
    const auto build = [&](mb::Matcher &m, const mb::KeepGoing &keep, const mb::BuildProgress &progress, QString *why) {
        return box ? mb::buildBoxIndexBatched(m, batch, keep, progress, why)
                   : mb::buildLengthsIndexBatched(m, batch, keep, progress, why);
    };
    // The 500th id in order is where the first batch ends, and so the last id the stamp should
    // hold after it.
    const QString firstBatchLast =
        sqliteTool(path, box ? QStringLiteral("select id from tracklist order by id limit 1 offset 499")
                             : QStringLiteral("select id from release where dur is not null order by id limit 1 offset 499"));
    {
        mb::Matcher m(path);
        QCOMPARE(box ? m.boxIndexState() : m.lengthsIndexState(), mb::IndexState::Missing);
        QString why;
        // keep-going returns false, so the build stops after one batch; false with an empty reason
        // marks a stop, not a failure.
        QVERIFY(!build(m, [] { return false; }, {}, &why));
        QVERIFY(why.isEmpty());
        // Schema 3, not done, last id that of the first batch.
        QCOMPARE(sqliteTool(path, QStringLiteral("select schema||'|'||done||'|'||last from ") + meta),
                 QStringLiteral("3|0|") + firstBatchLast);
        QCOMPARE(box ? m.boxIndexState() : m.lengthsIndexState(), mb::IndexState::Partial);
        // A partial index leaves the checked flag unset.
        QVERIFY(!(box ? m.d()->boxIndexChecked : m.d()->lengthsIndexChecked));
    }
    const int afterFirst = sqliteTool(path, QStringLiteral("select count(*) from ") + table).toInt();
    QVERIFY(afterFirst > 0);
    const QString firstRow = sqliteTool(path, QStringLiteral("select * from %1 order by %2 limit 1")
                                                  .arg(table, box ? QStringLiteral("tl") : QStringLiteral("rid")));
    {
        mb::Matcher m(path);
        // Both missing flags are set beforehand so that the test can see a finished build clear
        // the one it built.
        m.d()->boxIndexMissing = true;
        m.d()->lengthsIndexMissed = true;
        QList<qint64> done;
        QString why;
        // Progress reports the last id done and the total, which is the largest release id.
        QVERIFY2(build(m, [] { return true; }, [&](qint64 d, qint64 total) {
                     QCOMPARE(total, maxId);
                     done << d;
                 }, &why),
                 qPrintable(why));
        QVERIFY(!done.isEmpty());
        QVERIFY(done.first() > firstBatchLast.toLongLong()); // resumed, not started over
        // Reported progress never goes back.
        QVERIFY(std::is_sorted(done.begin(), done.end()));
        QCOMPARE(box ? m.boxIndexState() : m.lengthsIndexState(), mb::IndexState::Complete);
        QVERIFY(box ? m.d()->boxIndexChecked : m.d()->lengthsIndexChecked);
        QVERIFY(!(box ? m.boxIndexMissing() : m.lengthsIndexMissed()));
        // Complete: true at once.
        QVERIFY(build(m, {}, [](qint64, qint64) { QFAIL("no batch expected"); }, &why));
    }
    // A finished build stamps done as 1 and last as the largest release id.
    QCOMPARE(sqliteTool(path, QStringLiteral("select schema||'|'||done||'|'||last from ") + meta),
             QStringLiteral("3|1|%1").arg(maxId));
    // The first row written by the first batch is still there unchanged, so the resumed build kept
    // it.
    QCOMPARE(sqliteTool(path, QStringLiteral("select * from %1 order by %2 limit 1")
                                  .arg(table, box ? QStringLiteral("tl") : QStringLiteral("rid"))),
             firstRow);
    if (box) {
        // Box rows are made only for discs of four or more tracks.
        QCOMPARE(sqliteTool(path, QStringLiteral("select count(*) from boxdisc where n < 4")), QStringLiteral("0"));
        QVERIFY(sqliteTool(path, QStringLiteral("select count(*) from boxdisc")).toInt() > 0);
    } else {
        // Every row agrees with its release; releases with a zero length or no total have none.
        QCOMPARE(sqliteTool(path, QStringLiteral("select count(*) from durfp f join release r on r.id=f.rid "
                                                 "where f.n != r.ntracks or f.dur != r.dur or f.smin = 0")),
                 QStringLiteral("0"));
        QCOMPARE(sqliteTool(path, QStringLiteral("select count(*) from durfp f join release r on r.id=f.rid "
                                                 "where r.dur is null")),
                 QStringLiteral("0"));
        // Some timed releases get no row, yet more than half do.
        const int rows = sqliteTool(path, QStringLiteral("select count(*) from durfp")).toInt();
        const int timed = sqliteTool(path, QStringLiteral("select count(*) from release where dur is not null")).toInt();
        QVERIFY(rows > timed / 2 && rows < timed);
    }
}

void TestLengthsIndex::staleAndPartialStamps_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<int>("state");
    // A different schema number makes the index stale.
    QTest::addRow("schema 2") << QStringLiteral("update durfp_meta set schema=2") << int(mb::IndexState::Stale);
    // An ident naming another database also makes it stale.
    QTest::addRow("another database") << QStringLiteral("update durfp_meta set ident='maxid=5'")
                                      << int(mb::IndexState::Stale);
    // Lowering last by 10 leaves a finished index short of the largest id, which reads as partial
    // and can be resumed.
    QTest::addRow("done but short of the largest id") << QStringLiteral("update durfp_meta set last=last-10")
                                                      << int(mb::IndexState::Partial);
    // With no meta row the index is missing.
    QTest::addRow("no row") << QStringLiteral("delete from durfp_meta") << int(mb::IndexState::Missing);
}

void TestLengthsIndex::staleAndPartialStamps()
{
    QFETCH(QString, sql);
    QFETCH(int, state);
    const QString path = copy(QStringLiteral("stamps.db"));
    {
        mb::Matcher m(path);
        QVERIFY(m.buildLengthsIndex({}, {}));
    }
    const int rows = sqliteTool(path, QStringLiteral("select count(*) from durfp")).toInt();
    // A marker row with rid -1 goes in after the stamp is changed, so afterwards it shows whether
    // the old rows survived.
    sqliteTool(path, sql + QStringLiteral("; insert into durfp values(1,1,1,1,1,1,-1)"));
    mb::Matcher m(path);
    QCOMPARE(int(m.lengthsIndexState()), state);
    QString why;
    QVERIFY(m.buildLengthsIndex({}, {}, &why));
    QCOMPARE(m.lengthsIndexState(), mb::IndexState::Complete);
    // Starting over drops the old rows; resuming keeps them.
    const bool resumed = state == int(mb::IndexState::Partial);
    QCOMPARE(sqliteTool(path, QStringLiteral("select count(*) from durfp where rid=-1")),
             resumed ? QStringLiteral("1") : QStringLiteral("0"));
    // Redoing the last ten ids adds no duplicate rows, so the count is the old one plus the marker
    // after resuming, or exactly the old one after starting over.
    QCOMPARE(sqliteTool(path, QStringLiteral("select count(*) from durfp")).toInt(), rows + (resumed ? 1 : 0));
}

void TestLengthsIndex::emptyReleaseTable()
{
    const QString path = copy(QStringLiteral("empty.db"));
    // With both tables emptied there is nothing to index.
    sqliteTool(path, QStringLiteral("delete from release; delete from tracklist"));
    mb::Matcher m(path);
    QString why;
    // A build with nothing to read returns false without a reason and does not mark the index
    // checked.
    QVERIFY(!m.buildLengthsIndex({}, {}, &why));
    QVERIFY(why.isEmpty());
    QVERIFY(!m.buildBoxIndex({}, {}, &why));
    QVERIFY(why.isEmpty());
    QVERIFY(!m.d()->lengthsIndexChecked);
}

void TestLengthsIndex::damagedPage()
{
    const QString path = copy(QStringLiteral("damaged.db"));
    // One leaf page of the tracklist table is damaged, so reading it fails partway through the
    // build.
    QVERIFY(damagePage(path, leafPageOf(path, QStringLiteral("tracklist"), 40)));
    mb::Matcher m(path);
    QVERIFY(m.isOpen());
    QString why;
    bool built = true;
    // Builds in batches of 200 are run again while they return true, up to three times; the
    // damaged page must make one of them return false.
    for (int attempt = 0; attempt < 3 && built; ++attempt)
        built = mb::buildLengthsIndexBatched(m, 200, {}, {}, &why);
    QVERIFY(!built);
    // A failed build leaves the index neither complete nor checked.
    QVERIFY(m.lengthsIndexState() != mb::IndexState::Complete);
    QVERIFY(!m.d()->lengthsIndexChecked);
}

void TestLengthsIndex::refusedInsert()
{
    // A partial index whose table refuses the rows (a strict blob column; "or ignore" does not
    // cover a type refusal): the driver's text comes back, trimmed, and the batches before stay.
    const QString path = copy(QStringLiteral("refuse.db"));
    {
        mb::Matcher m(path);
        // keep-going returns false, so the build stops after one 100-id batch, leaving a partial
        // index to resume.
        QVERIFY(!mb::buildLengthsIndexBatched(m, 100, [] { return false; }, {}, nullptr));
    }
    const QString stamp = sqliteTool(path, QStringLiteral("select last from durfp_meta"));
    // The table is rebuilt as strict with n as a blob, keeping its rows, so the resumed build's
    // integer values for n are refused.
    sqliteTool(path, QStringLiteral("create table t as select * from durfp; drop table durfp; "
                                    "create table durfp(n blob, dur int, s1 int, s2 int, smin int, smin2 int, "
                                    "rid int, primary key(n, dur, s1, s2, smin, smin2, rid)) without rowid, strict;"
                                    "insert into durfp select cast(n as blob), dur, s1, s2, smin, smin2, rid from t; drop table t;"));
    mb::Matcher m(path);
    QString why;
    QVERIFY(!m.buildLengthsIndex({}, {}, &why));
    // The reason is the driver's text, which begins with SQLite's own message for the type
    // refusal.
    QVERIFY2(why.startsWith(QStringLiteral("cannot store INT value in BLOB column durfp.n")), qPrintable(why));
    QCOMPARE(why, why.trimmed());
    // The stamp is unchanged, so no ids past the refused batch are claimed as done.
    QCOMPARE(sqliteTool(path, QStringLiteral("select last from durfp_meta")), stamp);
    // The index stays partial, ready for a later resume.
    QCOMPARE(m.lengthsIndexState(), mb::IndexState::Partial);
}

QTEST_GUILESS_MAIN(TestLengthsIndex)
#include "tst_lengthsindex.moc"
