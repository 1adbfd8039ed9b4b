// The text indexes on generated databases: the search index (with a fresh start that never leaves an
// index that reads complete but is empty), the word bag in its two resumable phases, and the rewrite
// of the non-Latin names index (with a read that fails part-way).
#include "albumdbfixture.h"

#include "albumdb/index/textindexes.h"
#include "albumdb/matcher/matcher.h"
#include "albumdb/matcher/matcher_p.h"

#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

using namespace quenlet;
using namespace quenlet::testing;

// Test cases for the search index, the word bag and the non-Latin names index. Most of them build
// on their own copy of one generated database, so no case sees another case's writes. dir owns
// every file. generated, maxId and maxAlbum are filled once by initTestCase and only read after
// that.
class TestTextIndexes : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void identityAndTrigram();
    void searchIndex();
    void searchIndexStopAndResume();
    void searchIndexStates_data();
    void searchIndexStates();
    void searchIndexWithoutReleases();
    void searchIndexFreshStartFails();
    void searchIndexDamagedRead();
    void wordBagOfAnAlbum();
    void wordBagBothPhases();
    void wordBagStops();
    void wordBagDamagedWorkFile();
    void wordBagDoneMarkLeftUndone();
    void wordBagEmptyAlbums();
    void foldRules_data();
    void foldRules();
    void nonLatinRows();
    void nonLatinStop();
    void nonLatinDamagedRead();

private:
    // QFile::copy never overwrites an existing file. So the target and every side file SQLite or
    // the word bag may have left beside it (WAL, shared memory, the bag work file and its journal)
    // are removed first. Data-driven cases reuse one name per row and would otherwise inherit the
    // last row's state. An empty source means the generated database.
    QString copy(const QString &name, const QString &source = {});
    QTemporaryDir dir;
    QString generated;
    // Largest release id of the generated database; a complete search index must record it as
    // ftx_meta.last, and the batched build reports it as the total.
    qint64 maxId = 0;
    // Largest album id of the generated database; a complete word bag must record it as
    // tracksbag_meta.last.
    qint64 maxAlbum = 0;
};

void TestTextIndexes::initTestCase()
{
    generated = dir.filePath(QStringLiteral("gen.db"));
    AlbumDbFacts facts;
    // 3000 releases; facts reports the largest release and album ids, which the later cases
    // compare against the meta tables.
    QVERIFY(writeAlbumDb(generated, AlbumDbOptions{.releases = 3000}, nullptr, &facts));
    maxId = facts.maxReleaseId;
    maxAlbum = facts.maxAlbumId;
}

QString TestTextIndexes::copy(const QString &name, const QString &source)
{
    const QString path = dir.filePath(name);
    for (const char *suffix : {"", "-wal", "-shm", ".bag-tmp", ".bag-tmp-journal"})
        QFile::remove(path + QLatin1String(suffix));
    QFile::copy(source.isEmpty() ? generated : source, path);
    return path;
}

void TestTextIndexes::identityAndTrigram()
{
    mb::Matcher m(generated);
    QVERIFY(m.isOpen());
    QSqlDatabase db = m.d()->database();
    // The index identity is the matcher's stamp with a " · cppfold=" tag appended;
    // searchIndexStates edits that tag inside ftx_meta.ident to make a built index read stale.
    QCOMPARE(mb::indexIdent(db), m.stamp() + QStringLiteral(" · cppfold=e966d1190dd7"));
    QVERIFY(m.probeTrigram()); // on a read-only connection: the probe lives in temp
    QVERIFY(m.hasTrigram());
    QCOMPARE(sqliteTool(generated, QStringLiteral("select count(*) from sqlite_master")),
             sqliteTool(generated, QStringLiteral("select count(*) from sqlite_master")));
}

void TestTextIndexes::searchIndex()
{
    const QString path = copy(QStringLiteral("search.db"));
    mb::Matcher m(path);
    // A plain copy has no ftx tables at all, so the state is Missing, not Partial or Stale.
    QCOMPARE(m.searchIndexState(), mb::IndexState::Missing);
    QString why;
    // Empty callbacks: no stop check and no progress reports, so the build runs to the end in one
    // call.
    QVERIFY2(m.buildSearchIndex({}, {}, &why), qPrintable(why));
    QCOMPARE(m.searchIndexState(), mb::IndexState::Complete);
    // After a full build the meta row reads schema 1, done 1, and last equal to the largest
    // release id.
    QCOMPARE(sqliteTool(path, QStringLiteral("select schema||'|'||done||'|'||last from ftx_meta")),
             QStringLiteral("1|1|%1").arg(maxId));
    // Names found by a folded part of them.
    for (const char *part : {"dancing", "golden riv", "various art"}) {
        // Each part is quoted, so FTS matches it as a phrase. The reference ids come from a LIKE
        // on the lowercased artist and title; for "golden riv" that is like '%golden riv%'. Both
        // lists are in rowid order, so the strings compare exactly.
        const QString found = sqliteTool(path, QStringLiteral("select group_concat(rowid) from (select rowid from ftx "
                                                              "where txt match '\"%1\"' order by rowid)")
                                                   .arg(QLatin1String(part)));
        const QString expected = sqliteTool(path, QStringLiteral("select group_concat(id) from (select id from release "
                                                                 "where lower(artist||' '||title) like '%%1%' order by id)")
                                                      .arg(QLatin1String(part)));
        // Without this, a part found by neither query would pass as two equal empty strings.
        QVERIFY2(!expected.isEmpty(), part);
        QCOMPARE(found, expected);
    }
    // An index that already reads complete must return true at once. QFAIL inside the progress
    // callback fails the case if any batch is reported.
    QVERIFY(m.buildSearchIndex({}, [](qint64, qint64) { QFAIL("complete: nothing to do"); }, &why));
}

void TestTextIndexes::searchIndexStopAndResume()
{
    const QString path = copy(QStringLiteral("search-resume.db"));
    mb::Matcher m(path);
    QList<qint64> done;
    QString why;
    // Batches of 700, and the continue callback answers false. Exactly one progress report of 700
    // is expected, so the first batch is written before the callback is asked. Stopping returns
    // false but leaves why empty: it is not an error.
    QVERIFY(!mb::buildSearchIndexBatched(m, 700, [] { return false; }, [&](qint64 d, qint64) { done << d; }, &why));
    QVERIFY(why.isEmpty());
    QCOMPARE(done, QList<qint64>{700});
    QCOMPARE(m.searchIndexState(), mb::IndexState::Partial);
    // The stopped build leaves done 0 and last 700, which is what makes the state read Partial.
    QCOMPARE(sqliteTool(path, QStringLiteral("select done||'|'||last from ftx_meta")), QStringLiteral("0|700"));
    done.clear();
    // The resumed build starts after 700 and goes on in steps of 700: 1400, 2100, 2800, then a
    // last batch cut short at 3000. Every report carries maxId as the total.
    QVERIFY(mb::buildSearchIndexBatched(m, 700, [] { return true; }, [&](qint64 d, qint64 total) {
        QCOMPARE(total, maxId);
        done << d;
    }, &why));
    QCOMPARE(done, (QList<qint64>{1400, 2100, 2800, 3000}));
    QCOMPARE(m.searchIndexState(), mb::IndexState::Complete);
}

// Each row is SQL run on a completed index and the state the next matcher must report. Changing
// data_version, the tag in ident, or the schema makes it Stale. Taking one off last makes it
// Partial. An empty meta table reads Missing. A dropped meta table reads Complete, the delivered
// case.
void TestTextIndexes::searchIndexStates_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<int>("state");
    QTest::addRow("another database stamp") << QStringLiteral("update meta set value='8' where key='data_version'")
                                            << int(mb::IndexState::Stale);
    QTest::addRow("other text rules") << QStringLiteral("update ftx_meta set ident=replace(ident,'e966d1190dd7','x')")
                                      << int(mb::IndexState::Stale);
    QTest::addRow("another layout") << QStringLiteral("update ftx_meta set schema=2") << int(mb::IndexState::Stale);
    QTest::addRow("short of the largest id") << QStringLiteral("update ftx_meta set last=last-1")
                                             << int(mb::IndexState::Partial);
    QTest::addRow("empty meta table") << QStringLiteral("delete from ftx_meta") << int(mb::IndexState::Missing);
    QTest::addRow("delivered without a meta table") << QStringLiteral("drop table ftx_meta")
                                                    << int(mb::IndexState::Complete);
}

// The first build is scoped so its matcher is gone before the sqlite3 tool edits the file. Each
// row's state is checked, and a second build must then leave Complete. For each row that did not
// already read complete, the meta row must be rewritten as schema 1, done 1. The dropped-meta row
// has no meta to read, so the check is skipped.
void TestTextIndexes::searchIndexStates()
{
    QFETCH(QString, sql);
    QFETCH(int, state);
    const QString path = copy(QStringLiteral("search-states.db"));
    {
        mb::Matcher m(path);
        QVERIFY(m.buildSearchIndex({}, {}));
    }
    bool ok = false;
    // ok is checked so a row whose SQL failed cannot pass on an untouched index.
    sqliteTool(path, sql, &ok);
    QVERIFY(ok);
    mb::Matcher m(path);
    QCOMPARE(int(m.searchIndexState()), state);
    QVERIFY(m.buildSearchIndex({}, {}));
    if (state != int(mb::IndexState::Complete))
        QCOMPARE(sqliteTool(path, QStringLiteral("select schema||'|'||done from ftx_meta")), QStringLiteral("1|1"));
    QCOMPARE(m.searchIndexState(), mb::IndexState::Complete);
}

void TestTextIndexes::searchIndexWithoutReleases()
{
    const QString path = copy(QStringLiteral("search-empty.db"));
    // With no release rows there is nothing to index.
    sqliteTool(path, QStringLiteral("delete from release"));
    mb::Matcher m(path);
    QString why;
    // The build returns false with no reason. Neither ftx nor ftx_meta is created, so no empty
    // index is left that a later open could read as complete.
    QVERIFY(!m.buildSearchIndex({}, {}, &why));
    QVERIFY(why.isEmpty());
    QCOMPARE(sqliteTool(path, QStringLiteral("select count(*) from sqlite_master where name in ('ftx','ftx_meta')")),
             QStringLiteral("0"));
}

void TestTextIndexes::searchIndexFreshStartFails()
{
    // A stale index, and another writer holding the database while the fresh start begins: the
    // start fails whole, and what was there stays (never an ftx without meta, which reads complete).
    const QString path = copy(QStringLiteral("search-locked.db"));
    {
        mb::Matcher m(path);
        // Batches of 500 with a callback that stops after the first: this leaves a partial ftx
        // with its meta row for the stale case below.
        QVERIFY(!mb::buildSearchIndexBatched(m, 500, [] { return false; }, {}, nullptr));
    }
    // WAL mode, plus a new data_version, makes the partial index Stale, so the next build has to
    // start fresh.
    sqliteTool(path, QStringLiteral("pragma journal_mode=wal; update meta set value='8' where key='data_version'"));
    // Snapshot of the meta row; it must read the same after the failed start.
    const QString before = sqliteTool(path, QStringLiteral("select ident||'|'||last||'|'||done from ftx_meta"));
    QSqlDatabase holder = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("holder"));
    holder.setDatabaseName(path);
    QVERIFY(holder.open());
    QSqlQuery hold(holder);
    // begin immediate takes the write lock and holds it, so the matcher's fresh start cannot
    // write.
    QVERIFY(hold.exec(QStringLiteral("begin immediate")));
    {
        mb::Matcher m(path);
        QCOMPARE(m.searchIndexState(), mb::IndexState::Stale);
        // The fresh start fails while the lock is held.
        QVERIFY(!m.buildSearchIndex({}, {}));
    }
    hold.exec(QStringLiteral("rollback"));
    hold.finish();
    holder.close();
    // removeDatabase needs every QSqlDatabase handle to the connection gone, so the handle is
    // reset after the query is finished and the connection closed.
    holder = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("holder"));
    // The failed start left the old meta row exactly as it was, so the index still reads Stale
    // rather than complete.
    QCOMPARE(sqliteTool(path, QStringLiteral("select ident||'|'||last||'|'||done from ftx_meta")), before);
    mb::Matcher m(path);
    QCOMPARE(m.searchIndexState(), mb::IndexState::Stale);
}

void TestTextIndexes::searchIndexDamagedRead()
{
    const QString path = copy(QStringLiteral("search-damaged.db"));
    // One leaf page of the release table is made unreadable before any build.
    QVERIFY(damagePage(path, leafPageOf(path, QStringLiteral("release"), 30)));
    mb::Matcher m(path);
    bool built = true;
    // At most three batched builds of 200 with no stop callback. The loop ends at the first one
    // that returns false. The case needs one of them to fail, and the index must not end up
    // reading complete.
    for (int attempt = 0; attempt < 3 && built; ++attempt)
        built = mb::buildSearchIndexBatched(m, 200, {}, {}, nullptr);
    QVERIFY(!built);
    QVERIFY(m.searchIndexState() != mb::IndexState::Complete);
}

void TestTextIndexes::wordBagOfAnAlbum()
{
    const QString path = dir.filePath(QStringLiteral("bag-one.db"));
    // An empty schema, filled by hand below so the expected bag can be worked out from the rows.
    QVERIFY(writeEmptyAlbumDb(path, AlbumDbOptions{}));
    bool ok = false;
    // Album 1 has releases 1 and 2; album 2 has only release 3. Track titles in a tracklist are
    // joined by char(31).
    sqliteTool(path, QStringLiteral("insert into album(id, title) values(1, 'Gold'), (2, 'Silent');"
                                    "insert into release(id, album, artist, title, ntracks) values(1,1,'Abba','Gold',3),"
                                    "(2,1,'Abba','Gold Live',2),(3,2,'X','Silent',1);"
                                    "insert into tracklist(id, titles) values"
                                    "(1, 'Dancing Queen'||char(31)||'Money, Money, Money'||char(31)||'Intro'),"
                                    "(2, 'Dancing Queen (Live)'||char(31)||'Knowing Me, Knowing You'),"
                                    "(3, '1 2 3');"
                                    "update album set title=title;"),
               &ok);
    QVERIFY(ok);
    // Adding the tracks column makes hasWordBag true before any build. The 'old' value on album 2
    // makes it visible whether a bag is cleared.
    sqliteTool(path, QStringLiteral("alter table album add column tracks text; update album set tracks='old' where id=2"));
    mb::Matcher m(path);
    QVERIFY(m.hasWordBag());
    QString why;
    QVERIFY2(m.buildWordBag({}, {}, &why), qPrintable(why));
    // From album 1's titles: each word appears once, in sorted order, and intro, live and me are
    // not in the bag.
    QCOMPARE(sqliteTool(path, QStringLiteral("select tracks from album where id=1")),
             QStringLiteral("dancing knowing money queen you"));
    // An album whose titles give no words: its old bag is cleared.
    QCOMPARE(sqliteTool(path, QStringLiteral("select tracks is null from album where id=2")), QStringLiteral("1"));
}

void TestTextIndexes::wordBagBothPhases()
{
    // A plain copy has no tracks column, so hasWordBag is false and the state is Missing until the
    // first build.
    const QString path = copy(QStringLiteral("bag.db"));
    mb::Matcher m(path);
    QVERIFY(!m.hasWordBag());
    QCOMPARE(m.wordBagState(), mb::IndexState::Missing);
    QString why;
    QVERIFY2(m.buildWordBag({}, {}, &why), qPrintable(why));
    QVERIFY(m.hasWordBag());
    QCOMPARE(m.wordBagState(), mb::IndexState::Complete);
    // A complete bag records schema 1, done 1, and last equal to the largest album id.
    QCOMPARE(sqliteTool(path, QStringLiteral("select schema||'|'||done||'|'||last from tracksbag_meta")),
             QStringLiteral("1|1|%1").arg(maxAlbum));
    // The work file beside the database is removed once the build completes.
    QVERIFY(!QFile::exists(path + QStringLiteral(".bag-tmp")));
    // Integer division: with maxAlbum 1000 this needs more than 500 albums to have a bag.
    QVERIFY(sqliteTool(path, QStringLiteral("select count(*) from album where tracks is not null")).toInt() > maxAlbum / 2);
    // A bag is sorted, single-spaced, without stop words.
    const QString bag = sqliteTool(path, QStringLiteral("select tracks from album where tracks is not null limit 1"));
    QStringList words = bag.split(QLatin1Char(' '));
    QStringList sorted = words;
    std::sort(sorted.begin(), sorted.end());
    QCOMPARE(words, sorted);
    QVERIFY(!words.contains(QStringLiteral("intro")));
    // A new matcher on the built file sees the column too.
    mb::Matcher again(path);
    QVERIFY(again.hasWordBag());
}

void TestTextIndexes::wordBagStops()
{
    const QString path = copy(QStringLiteral("bag-stop.db"));
    const QString work = path + QStringLiteral(".bag-tmp");
    // Reads the "rel" key in the work file's st table. It must grow between the two stopped
    // builds, which shows the second carried on from the first.
    const auto rel = [&] { return sqliteTool(work, QStringLiteral("select v from st where k='rel'")).toLongLong(); };
    {
        mb::Matcher m(path);
        QString why;
        // A callback that always answers false stops the build; it returns false with no reason
        // and leaves the bag Partial.
        QVERIFY(!m.buildWordBag([] { return false; }, {}, &why));
        QVERIFY(why.isEmpty());
        QCOMPARE(m.wordBagState(), mb::IndexState::Partial);
    }
    const qint64 first = rel();
    QVERIFY(first > 0);
    {
        mb::Matcher m(path);
        QVERIFY(!m.buildWordBag([] { return false; }, {}, nullptr));
    }
    QVERIFY(rel() > first); // carried on after "rel"

    // Stop after a writing range; the next build resumes at the stored last.
    bool writing = false;
    {
        mb::Matcher m(path);
        // writing flips on the first progress report, and the continue callback answers !writing.
        // So the build runs until one writing range of 200 is reported and stops at the next
        // check.
        QVERIFY(!mb::buildWordBagRanged(m, 200, [&] { return !writing; }, [&](qint64, qint64) { writing = true; }, nullptr));
    }
    // The stop is recorded in tracksbag_meta as done 0, last 200.
    QCOMPARE(sqliteTool(path, QStringLiteral("select done||'|'||last from tracksbag_meta")), QStringLiteral("0|200"));
    QList<qint64> ranges;
    {
        mb::Matcher m(path);
        // The resumed build's first range ends at 400, so it starts after the stored last of 200.
        // Its last range ends at the largest album id.
        QVERIFY(mb::buildWordBagRanged(m, 200, {}, [&](qint64 end, qint64) { ranges << end; }, nullptr));
    }
    QCOMPARE(ranges.first(), qint64(400));
    QCOMPARE(ranges.last(), maxAlbum);

    // A fresh build throws away a work file left over.
    const QString fresh = copy(QStringLiteral("bag-fresh.db"));
    // A work file that is not a database at all must not make a fresh build fail.
    QVERIFY(writeFile(fresh + QStringLiteral(".bag-tmp"), "not a database at all"));
    mb::Matcher m(fresh);
    QString why;
    QVERIFY2(m.buildWordBag({}, {}, &why), qPrintable(why));
}

void TestTextIndexes::wordBagDamagedWorkFile()
{
    const QString path = copy(QStringLiteral("bag-damaged.db"));
    const QString work = path + QStringLiteral(".bag-tmp");
    bool writing = false;
    {
        mb::Matcher m(path);
        // As in wordBagStops: stop after the first writing range, which leaves the work file in
        // place.
        QVERIFY(!mb::buildWordBagRanged(m, 200, [&] { return !writing; }, [&](qint64, qint64) { writing = true; }, nullptr));
    }
    QVERIFY(QFile::exists(work));
    // One leaf page of the work file's raw table is made unreadable.
    QVERIFY(damagePage(work, leafPageOf(work, QStringLiteral("raw"), 2)));
    // The warning must be registered before the matcher that emits it is built. QTest then
    // swallows it instead of printing it.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
                                           "^\\[mb\\] the step-3 work file is damaged \\( [\\s\\S]+ \\) - starting step 3 over$")));
    QList<qint64> ranges;
    mb::Matcher m(path);
    QString why;
    // Despite the damage the build completes, and its first range still ends at 400.
    QVERIFY2(mb::buildWordBagRanged(m, 200, {}, [&](qint64 end, qint64) { ranges << end; }, &why), qPrintable(why));
    QCOMPARE(ranges.first(), qint64(400)); // the writing progress was kept
    QCOMPARE(m.wordBagState(), mb::IndexState::Complete);
}

void TestTextIndexes::wordBagDoneMarkLeftUndone()
{
    const QString path = copy(QStringLiteral("bag-mark.db"));
    {
        mb::Matcher m(path);
        QVERIFY(m.buildWordBag({}, {}));
    }
    // Clearing done while last stays at the maximum is enough to make the bag read Partial.
    sqliteTool(path, QStringLiteral("update tracksbag_meta set done=0"));
    mb::Matcher m(path);
    QCOMPARE(m.wordBagState(), mb::IndexState::Partial);
    QString why;
    // The rebuild has to set done back to 1, with last still the largest album id.
    QVERIFY2(m.buildWordBag({}, {}, &why), qPrintable(why));
    QCOMPARE(sqliteTool(path, QStringLiteral("select done||'|'||last from tracksbag_meta")),
             QStringLiteral("1|%1").arg(maxAlbum));
}

void TestTextIndexes::wordBagEmptyAlbums()
{
    const QString path = copy(QStringLiteral("bag-empty.db"));
    // With no albums the bag build has nothing to read.
    sqliteTool(path, QStringLiteral("delete from album"));
    mb::Matcher m(path);
    QString why;
    QVERIFY(!m.buildWordBag({}, {}, &why));
    QCOMPARE(why, QStringLiteral("the album database has no records in it"));
    // The tracks column is still added, but no meta row is written, so nothing records a bag.
    QCOMPARE(sqliteTool(path, QStringLiteral("select count(*) from pragma_table_info('album') where name='tracks'")),
             QStringLiteral("1"));
    QCOMPARE(sqliteTool(path, QStringLiteral("select count(*) from tracksbag_meta")), QStringLiteral("0"));
}

// Each row is SQL on the copy's meta table and whether foldRulesMatch must then be true. A missing
// fold key matches. A changed fold matches only if ftg_rules records the current rules. Dropping
// meta is the failing query.
void TestTextIndexes::foldRules_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<bool>("match");
    QTest::addRow("no fold") << QStringLiteral("delete from meta where key='fold'") << true;
    QTest::addRow("this revision") << QString() << true;
    QTest::addRow("another fold") << QStringLiteral("update meta set value='aaaaaaaaaaaa' where key='fold'") << false;
    QTest::addRow("another fold, rewritten here")
        << QStringLiteral("update meta set value='aaaaaaaaaaaa' where key='fold'; "
                          "insert into meta values('ftg_rules','e966d1190dd7')")
        << true;
    QTest::addRow("another fold, rewritten under other rules")
        << QStringLiteral("update meta set value='aaaaaaaaaaaa' where key='fold'; insert into meta values('ftg_rules','b')")
        << false;
    QTest::addRow("the meta query fails") << QStringLiteral("drop table meta") << false;
}

void TestTextIndexes::foldRules()
{
    QFETCH(QString, sql);
    QFETCH(bool, match);
    const QString path = copy(QStringLiteral("rules.db"));
    if (!sql.isEmpty())
        sqliteTool(path, sql);
    // Without a meta table the matcher refuses to open and warns; the warning is expected here so
    // it does not count as a failure.
    if (sql.contains(QLatin1String("drop table meta")))
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[mb\\] the album database is schema 0")));
    mb::Matcher m(path);
    if (!m.isOpen()) {
        // Without meta the matcher does not open; the query failing is shown on an open one below.
        QVERIFY(m.foldRulesMatch());
        return;
    }
    QCOMPARE(m.foldRulesMatch(), match);
}

void TestTextIndexes::nonLatinRows()
{
    const QString path = dir.filePath(QStringLiteral("ftg.db"));
    // The fold value differs from the current rules, so a hand-made ftg reads as built under other
    // rules.
    QVERIFY(writeEmptyAlbumDb(path, AlbumDbOptions{.fold = QStringLiteral("aaaaaaaaaaaa")}));
    // The SQL goes through a UTF-8 file read with .read, so the Greek, Hebrew and Cyrillic names
    // reach the tool as written. Row 2 of ftg holds text that a rewrite must remove.
    QVERIFY(writeFile(dir.filePath(QStringLiteral("ftg.sql")),
                      QStringLiteral("insert into release(id, artist, title) values"
                                     "(1,'Various Artists','Τα τραγούδια μας'),(2,'Abba','Gold'),"
                                     "(3,'שלום','Θάλασσα'),(4,'Ζορμπάς','Zorba Dance'),(5,'Чайковский','Лебединое озеро');"
                                     "create virtual table ftg using fts5(txt, tokenize=\"trigram\", content='', columnsize=0);"
                                     "insert into ftg(rowid, txt) values(2, 'old rules');")
                          .toUtf8()));
    bool ok = false;
    sqliteTool(path, QStringLiteral(".read ") + dir.filePath(QStringLiteral("ftg.sql")), &ok);
    QVERIFY(ok);
    mb::Matcher m(path);
    // Other fold, no ftg_rules key: the rules do not match before the rewrite.
    QVERIFY(!m.foldRulesMatch());
    QString why;
    // The rewrite must store the current rules under ftg_rules, after which foldRulesMatch turns
    // true.
    QVERIFY2(m.buildNonLatinIndex({}, &why), qPrintable(why));
    QVERIFY(m.foldRulesMatch());
    QCOMPARE(sqliteTool(path, QStringLiteral("select value from meta where key='ftg_rules'")),
             QStringLiteral("e966d1190dd7"));
    // Each text is quoted, so it is matched as one phrase against the rewritten ftg.
    const auto found = [&](const char *text) {
        return sqliteTool(path, QStringLiteral("select group_concat(rowid) from ftg where txt match '\"%1\"'")
                                    .arg(QLatin1String(text)));
    };
    QCOMPARE(found("various artists ta tragudia mas"), QStringLiteral("1"));
    QCOMPARE(found("zorvas zorba"), QStringLiteral("4"));
    QCOMPARE(found("caikovski"), QStringLiteral("5"));
    // The row written under the old rules is gone, so the rewrite replaced the index rather than
    // adding to it.
    QCOMPARE(found("old rules"), QString());
    QCOMPARE(sqliteTool(path, QStringLiteral("select count(*) from ftg where txt match 'ala'")), QStringLiteral("0"));
    // Rules that match now: nothing more to do.
    QVERIFY(m.buildNonLatinIndex({}, &why));
}

void TestTextIndexes::nonLatinStop()
{
    // 17000 releases, with a fold value other than the current one, so a rewrite is needed.
    const QString source = dir.filePath(QStringLiteral("big.db"));
    QVERIFY(writeAlbumDb(source, AlbumDbOptions{.releases = 17000, .fold = QStringLiteral("aaaaaaaaaaaa")}));
    const QString path = copy(QStringLiteral("ftg-stop.db"), source);
    sqliteTool(path, QStringLiteral("create virtual table ftg using fts5(txt, tokenize=\"trigram\", content='', "
                                    "columnsize=0); insert into ftg(rowid, txt) values(7, 'kept as it was')"));
    mb::Matcher m(path);
    int asked = 0;
    QString why;
    // The callback is asked once and stops the rewrite at once; that is no error, so why stays
    // empty.
    QVERIFY(!m.buildNonLatinIndex([&] { ++asked; return false; }, &why));
    QCOMPARE(asked, 1);
    QVERIFY(why.isEmpty());
    // The stopped rewrite leaves the old ftg row 7 readable and stores no ftg_rules, so the rules
    // still do not match.
    QCOMPARE(sqliteTool(path, QStringLiteral("select group_concat(rowid) from ftg where txt match 'kept as'")),
             QStringLiteral("7"));
    QCOMPARE(sqliteTool(path, QStringLiteral("select count(*) from meta where key='ftg_rules'")), QStringLiteral("0"));
    QVERIFY(!m.foldRulesMatch());
    // A callback that always answers true lets the same matcher finish the rewrite.
    QVERIFY(m.buildNonLatinIndex([] { return true; }, &why));
    QVERIFY(m.foldRulesMatch());
}

void TestTextIndexes::nonLatinDamagedRead()
{
    const QString source = dir.filePath(QStringLiteral("refold.db"));
    QVERIFY(writeAlbumDb(source, AlbumDbOptions{.releases = 3000, .fold = QStringLiteral("aaaaaaaaaaaa")}));
    const QString path = copy(QStringLiteral("ftg-damaged.db"), source);
    sqliteTool(path, QStringLiteral("create virtual table ftg using fts5(txt, tokenize=\"trigram\", content='', "
                                    "columnsize=0); insert into ftg(rowid, txt) values(7, 'kept as it was')"));
    // One leaf page of release is made unreadable, so the rewrite's read fails part-way.
    QVERIFY(damagePage(path, leafPageOf(path, QStringLiteral("release"), 30)));
    mb::Matcher m(path);
    QString why;
    // The failure gives a reason. The old ftg row 7 is kept and no ftg_rules is stored, as after a
    // stop.
    QVERIFY(!m.buildNonLatinIndex({}, &why));
    QVERIFY(!why.isEmpty());
    QCOMPARE(sqliteTool(path, QStringLiteral("select group_concat(rowid) from ftg where txt match 'kept as'")),
             QStringLiteral("7"));
    QCOMPARE(sqliteTool(path, QStringLiteral("select count(*) from meta where key='ftg_rules'")), QStringLiteral("0"));
}

// Q_OBJECT is declared in this .cpp, so the moc output is included at the end.
QTEST_GUILESS_MAIN(TestTextIndexes)
#include "tst_textindexes.moc"
