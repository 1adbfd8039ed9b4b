// The works writer on a real library file: rows of each record replaced in one transaction, the
// composer table following them, the callback's three answers and the log labels.

#include "tests/library/storefixture.h"

#include <QRegularExpression>
#include <QTest>

using fixture::run;
using fixture::value;
using namespace Qt::Literals::StringLiterals;

namespace {

// Composition and canon both take `id`, and the title is built from it, so tests tell works apart
// by id alone; one part here of one in all keeps part counts out of the way unless a test
// overrides them.
quenlet::AlbumWork work(qint64 id, const QString &composer, const QString &name, bool classical = false,
                        bool own = false)
{
    quenlet::AlbumWork w;
    w.composition = id;
    w.canon = id;
    w.title = u"Work %1"_s.arg(id);
    w.composer = composer;
    w.composerName = name;
    w.partsHere = 1;
    w.partsAll = 1;
    w.own = own;
    w.classical = classical;
    return w;
}

// Gives each work one track, numbered by its position in `works`, with the group set to the work's
// composition, so track rows and work rows pair up one to one.
quenlet::WorksItem item(qint64 album, const QString &perf, const QList<quenlet::AlbumWork> &works)
{
    quenlet::WorksItem it;
    it.album = album;
    it.perf = perf;
    int idx = 0;
    for (const quenlet::AlbumWork &w : works) {
        quenlet::TrackWork t;
        t.idx = idx++;
        t.composition = w.composition;
        t.canon = w.canon;
        t.grp = w.composition;
        t.composer = w.composer;
        it.tracks.append(t);
    }
    it.works = works;
    return it;
}

// The writer passes an item index to the callback; this one ignores it and gives every item the
// same answer.
std::function<int(int)> always(int answer)
{
    return [answer](int) { return answer; };
}

} // namespace

class TstWorksWriter : public QObject
{
    Q_OBJECT

    std::unique_ptr<store::Home> m_home;

    QSqlDatabase db() const { return store::testDb(); }

    // Album ids run from 1 to n with directories "@1/r1" and so on; `artistSearch` goes into
    // artist_search for every album, which is what the shelf count compares against; an empty
    // string from `run` means the insert succeeded.
    void addAlbums(int n, const QString &artistSearch = {})
    {
        for (int i = 1; i <= n; ++i)
            QCOMPARE(run(db(), u"INSERT INTO albums(id,dir,mtime,title,artist,genre,cover,badge,base,accent,"
                               "track_count,tracklist,first_seen,search,artist_search) VALUES(?,?,1,'T','A','g','',"
                               "'FLAC','#000','#fff',1,'[]',1,'',?)"_s,
                         {i, u"@1/r%1"_s.arg(i), artistSearch}),
                     QString());
    }
    // Defaults to answer 1 for every item, source "mb" and label "stepCompositions"; tests pass
    // other values to check what gets stored or logged.
    bool write(const QList<quenlet::WorksItem> &items, const std::function<int(int)> &mark = always(1),
               const QString &source = u"mb"_s, const QString &label = u"stepCompositions"_s)
    {
        return Library::writeCompositions(db(), items, source, label, mark);
    }
    // Returns an empty list when there is no composer row, otherwise exactly five values in the
    // column order the expected lists in the tests use.
    QVariantList composer(const QString &key)
    {
        QSqlQuery q(db());
        q.prepare(u"SELECT name, perfs, classical, shown, shelf FROM composer WHERE akey=?"_s);
        q.addBindValue(key);
        if (!q.exec() || !q.next())
            return {};
        return {q.value(0).toString(), q.value(1).toInt(), q.value(2).toInt(), q.value(3).toInt(), q.value(4).toInt()};
    }
    // The table name is spliced into the text because a bind value can only stand for a value, not
    // a name.
    int rows(const char *table, qint64 album)
    {
        return value(db(), u"SELECT count(*) FROM %1 WHERE album=?"_s.arg(QLatin1String(table)), {album}).toInt();
    }

private slots:
    // Each test gets a fresh home and library, so albums and composer rows never carry over
    // between tests.
    void init()
    {
        m_home = std::make_unique<store::Home>();
        QVERIFY(m_home->isValid());
        store::prepareLibrary(m_home->music());
    }
    void cleanup()
    {
        store::closeTestDb();
        m_home.reset();
    }

    // The first record has a classical composer and a catalogue number; the second has no
    // composer, which shows as '-' through coalesce.
    void writesRowsAsGiven()
    {
        addAlbums(1);
        quenlet::WorksItem it = item(1, u"rg:9"_s, {work(10, u"bach"_s, u"Bach"_s, true), work(20, {}, {})});
        it.works[0].catno = u"BWV 1"_s;
        it.works[0].partsAll = 3;
        it.works[0].firstIdx = 0;
        it.works[0].lastIdx = 0;
        // The source passed here, "folder", is what lands in each track row's source column.
        QVERIFY(write({it}, always(1), u"folder"_s, u"stepGuessWorks"_s));
        QCOMPARE(fixture::column(db(), u"SELECT idx||'/'||composition||'/'||grp||'/'||coalesce(composer,'-')||'/'||perf"
                                        "||'/'||source FROM track_composition WHERE album=1 ORDER BY idx"_s),
                 QStringList({u"0/10/10/bach/rg:9/folder"_s, u"1/20/20/-/rg:9/folder"_s}));
        QCOMPARE(fixture::column(db(), u"SELECT composition||'/'||coalesce(catno,'-')||'/'||coalesce(composer,'-')||'/'"
                                        "||coalesce(composer_name,'-')||'/'||nparts_all||'/'||classical||'/'||own "
                                        "FROM album_composition WHERE album=1 ORDER BY composition"_s),
                 QStringList({u"10/BWV 1/bach/Bach/3/1/0"_s, u"20/-/-/-/1/0/0"_s}));
        // One classical record is enough for bach to be shown, with one performance and nothing on
        // its shelf.
        QCOMPARE(composer(u"bach"_s), (QVariantList{u"Bach"_s, 1, 1, 1, 0}));

        // A later write replaces the record's rows instead of adding to them.
        QVERIFY(write({item(1, u"rg:9"_s, {work(30, u"bach"_s, u"Bach"_s, true)})}));
        QCOMPARE(fixture::column(db(), u"SELECT composition FROM album_composition WHERE album=1"_s),
                 QStringList({u"30"_s}));
        QCOMPARE(rows("track_composition", 1), 1);
    }

    // Answer 0 for item 0 must leave record 1's earlier rows in place while item 1 is still
    // written.
    void zeroLeavesRecordAlone()
    {
        addAlbums(2);
        QVERIFY(write({item(1, u"a:1"_s, {work(10, u"x"_s, u"X"_s, true)})}));
        // A stale composer row shows whether the writer recomputed it.
        QCOMPARE(run(db(), u"UPDATE composer SET name='stale' WHERE akey='x'"_s), QString());
        // Item 0 carries no works, so if answer 0 were ignored record 1 would lose its rows and
        // the two counts below would drop to 0.
        QVERIFY(write({item(1, u"a:1"_s, {}), item(2, u"a:2"_s, {work(20, u"y"_s, u"Y"_s, true)})},
                      [](int i) { return i == 0 ? 0 : 1; }));
        QCOMPARE(rows("album_composition", 1), 1);
        QCOMPARE(rows("track_composition", 1), 1);
        QCOMPARE(composer(u"x"_s).value(0).toString(), u"stale"_s);
        QCOMPARE(composer(u"y"_s).value(0).toString(), u"Y"_s);
    }

    // Record 2 keeps composer y alive; composer x has no record left after record 1 is emptied, so
    // its row goes.
    void emptyRecordLosesRowsAndComposer()
    {
        addAlbums(2);
        QVERIFY(write({item(1, u"a:1"_s, {work(10, u"x"_s, u"X"_s, true)}),
                       item(2, u"a:2"_s, {work(20, u"y"_s, u"Y"_s, true)})}));
        QVERIFY(write({item(1, u"a:1"_s, {})}));
        QCOMPARE(rows("album_composition", 1), 0);
        QCOMPARE(rows("track_composition", 1), 0);
        QVERIFY(composer(u"x"_s).isEmpty());
        QCOMPARE(composer(u"y"_s).size(), 5);
    }

    // Non-classical songs show the composer at 5 records but not at 4; classical shows it after
    // one record; own works count no performance; a bracketed name stays hidden even as classical
    // with 6 records.
    void composerCounts_data()
    {
        QTest::addColumn<int>("records");
        QTest::addColumn<bool>("classical");
        QTest::addColumn<bool>("own");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QVariantList>("expected"); // name, perfs, classical, shown, shelf

        QTest::newRow("own only") << 3 << false << true << u"Band"_s << QVariantList{u"Band"_s, 0, 0, 0, 0};
        QTest::newRow("4 songs") << 4 << false << false << u"Writer"_s << QVariantList{u"Writer"_s, 4, 0, 0, 0};
        QTest::newRow("5 songs") << 5 << false << false << u"Writer"_s << QVariantList{u"Writer"_s, 5, 0, 1, 0};
        QTest::newRow("classical once") << 1 << true << false << u"Bach"_s << QVariantList{u"Bach"_s, 1, 1, 1, 0};
        QTest::newRow("bracket name") << 6 << true << false << u"[traditional]"_s
                                      << QVariantList{u"[traditional]"_s, 6, 1, 0, 0};
    }
    // Each record gets its own performance "a:i" and composition 100+i, so perfs equals the number
    // of records.
    void composerCounts()
    {
        QFETCH(int, records);
        QFETCH(bool, classical);
        QFETCH(bool, own);
        QFETCH(QString, name);
        QFETCH(QVariantList, expected);
        addAlbums(records);
        QList<quenlet::WorksItem> items;
        for (int i = 1; i <= records; ++i)
            items.append(item(i, u"a:%1"_s.arg(i), {work(100 + i, u"k"_s, name, classical, own)}));
        QVERIFY(write(items));
        QCOMPARE(composer(u"k"_s), expected);
    }

    // The albums' artist_search is "k", the composer key, which puts all 3 records on the shelf;
    // the shared family "rg:1" makes perfs 1, and 1 non-classical performance is not enough to
    // show the composer.
    void perfsCountPerformancesAndShelf()
    {
        // Three records of one family are one performance; records under the composer's own name
        // count on its shelf.
        addAlbums(3, u"k"_s);
        QVERIFY(write({item(1, u"rg:1"_s, {work(10, u"k"_s, u"K"_s)}), item(2, u"rg:1"_s, {work(10, u"k"_s, u"K"_s)}),
                       item(3, u"rg:1"_s, {work(10, u"k"_s, u"K"_s)})}));
        QCOMPARE(composer(u"k"_s), (QVariantList{u"K"_s, 1, 0, 0, 3}));
    }

    // Record 3 is written in an earlier batch so that its surviving row shows the failed batch's
    // empty item 3 was undone.
    void negativeRollsBackBatch()
    {
        addAlbums(3);
        QVERIFY(write({item(3, u"a:3"_s, {work(30, u"z"_s, u"Z"_s, true)})}));
        // Answer -1 at item 2 makes the call return false and undoes items 0 and 1 of the same
        // batch.
        QVERIFY(!write({item(1, u"a:1"_s, {work(10, u"x"_s, u"X"_s, true)}), item(2, u"a:2"_s, {}),
                        item(3, u"a:3"_s, {})},
                       [](int i) { return i == 2 ? -1 : 1; }));
        QCOMPARE(rows("album_composition", 1), 0);
        QCOMPARE(rows("track_composition", 1), 0);
        QCOMPARE(rows("album_composition", 3), 1);
        QVERIFY(composer(u"x"_s).isEmpty());
        // The connection is free again for the next batch.
        QVERIFY(write({item(1, u"a:1"_s, {work(10, u"x"_s, u"X"_s, true)})}));
    }

    // An empty batch reports success whatever the callback answers.
    void emptyListCommits()
    {
        QVERIFY(write({}));
        QVERIFY(write({}, always(-1)));
    }

    // The trigger aborts only the insert of composition 99, which belongs to the second record, so
    // the first record's rows, written earlier in the same batch, must be undone as well.
    void failingStatementLogsAndRollsBack()
    {
        addAlbums(2);
        QCOMPARE(run(db(), u"CREATE TRIGGER refuse BEFORE INSERT ON album_composition WHEN NEW.composition=99 "
                           "BEGIN SELECT RAISE(ABORT, 'refused'); END"_s),
                 QString());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^\\[db\\] stepCompositions: insA failed: .*refused"_s));
        QVERIFY(!write({item(1, u"a:1"_s, {work(10, u"x"_s, u"X"_s, true)}),
                        item(2, u"a:2"_s, {work(99, u"y"_s, u"Y"_s, true)})},
                       always(1), u"file"_s, u"stepGuessWorks"_s));
        QCOMPARE(rows("album_composition", 1), 0);
        QCOMPARE(rows("track_composition", 2), 0);
        QVERIFY(composer(u"x"_s).isEmpty());
    }

    // Two works under one composition key in one record end as one row, and the later work's title
    // wins.
    void sameKeyReplacesWithinRecord()
    {
        addAlbums(1);
        quenlet::WorksItem it = item(1, u"a:1"_s, {work(10, u"x"_s, u"X"_s), work(10, u"x"_s, u"X"_s)});
        it.works[1].title = u"Later"_s;
        QVERIFY(write({it}));
        QCOMPARE(fixture::column(db(), u"SELECT title FROM album_composition WHERE album=1"_s),
                 QStringList({u"Later"_s}));
    }
};

QTEST_GUILESS_MAIN(TstWorksWriter)
#include "tst_workswriter.moc"
