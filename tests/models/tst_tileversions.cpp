// Tile facts of album families, on a small library whose family columns are written by hand (as
// the versions subsystem would write them): versions and family title, year and sleeve on a face,
// box membership, discs of a set, newer versions, and the folder a click opens through a stand-in
// version choice.

#include "core/playablehook.h"
#include "library/albumrows.h"
#include "library/coveraddress.h"
#include "library/libraryflags.h"
#include "library/schema/schema.h"
#include "models/albumpagequeries.h"
#include "models/tileversions.h"
#include "tests/library/schemafixture.h"

#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Every map key and value in these tests is built through this helper, so they compare as QString
// with what the library code puts in the rows.
QString s(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// Holds each folder handed to standInChoice, in call order. init clears it, so a test sees only
// its own calls, and oneListInOnePass can check exactly which rows reached the choice.
QStringList askedFolders;
// Only the last call decides this flag. tiles expects it to be true for every grouped row that is
// not marked as a newer version.
bool playableWasTheHook = false;

// Stand-in for the versions subsystem's choice: a1 opens a2, a2 opens a3, everything else itself.
QString standInChoice(const QSqlDatabase &, const QString &folder, const QString &, quenlet::models::PlayableTest test)
{
    // The call is recorded before the mapping, so a folder that maps to itself still counts as
    // asked.
    askedFolders.append(folder);
    // This compares function pointers: it is true only when attachTileVersions passes
    // family::askPlayable as the playable test.
    playableWasTheHook = test == &quenlet::family::askPlayable;
    if (folder == QLatin1String("@1/a1"))
        return s("@1/a2");
    if (folder == QLatin1String("@1/a2"))
        return s("@1/a3");
    return folder;
}

// Texts caught while captureLog is installed. nothingWithoutHidingOrRows expects none, and
// timingLine expects either none or exactly one line.
QStringList logged;
void captureLog(QtMsgType, const QMessageLogContext &, const QString &text)
{
    logged.append(text);
}

// Builds a page row with its own path, title, cover and FLAC badge. The year key is added only for
// a valid QVariant, so cases can tell a row that keeps its own year from one that has none.
QVariantMap row(const char *dir, const char *title, QVariant year = QVariant())
{
    // The own cover and badge here are what a family sleeve or the opened version's badge
    // overwrite in the expected maps.
    QVariantMap r{{s("path"), s(dir)}, {s("title"), s(title)}, {s("cover"), s("file:///own.jpg")}, {s("badge"), s("FLAC")}};
    if (year.isValid())
        r.insert(s("year"), year);
    return r;
}

// Keys that attachTileVersions can add to a row. title, year, cover and badge are left out because
// every row already carries them, so only overwritten values show their change.
const QStringList tileKeys{s("versions"), s("folderTitle"), s("box"),  s("boxPath"), s("boxTitle"), s("boxYear"),
                           s("boxCover"), s("grouped"),     s("newVersion"), s("cds"), s("cdsOf"), s("open")};

// Returns the present keys in tileKeys order, so two results compare equal exactly when the same
// extra keys were added.
QStringList tileKeysOf(const QVariantMap &r)
{
    QStringList out;
    for (const QString &k : tileKeys) {
        if (r.contains(k))
            out.append(k);
    }
    return out;
}

} // namespace

// Registers ShelfFilter so it can be a QTest data column in pageRowsAsTheirFoldersAlone_data.
Q_DECLARE_METATYPE(ShelfFilter)

class TestTileVersions : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Opened once in initTestCase and shared by every test. The search and album_genre rows
    // written by pageRowsAsTheirFoldersAlone stay for the tests that run after it.
    QSqlDatabase m_db;

    // attachTileVersions changes a list in place, so one row is wrapped in a list and its changed
    // copy returned. Other tests use this as what a row gets on its own.
    QVariantMap attachOne(QVariantMap r, bool withNewVersion = false, bool ungroup = false)
    {
        QList<QVariantMap> rows{r};
        attachTileVersions(m_db, rows, withNewVersion, ungroup);
        return rows.constFirst();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Pointing the XDG variables into the temporary directory makes paths resolved through
        // them land there before the library opens.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath(s("config"))));
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.filePath(s("data"))));
        m_db = fixture::openLibrary(m_dir.filePath(s("library.db")), s("tiles"));
        QString error;
        // Brings the fresh database to the current schema; on failure the error text becomes the
        // test message.
        QVERIFY2(fixture::climb(m_db, quenlet::schema::currentVersion, &error), qPrintable(error));
        // Families: fa has face a1 with family title Blue, year 1971 and a sleeve; in fb, b1's
        // family_cover_of equals family_box; fc's face has an empty title, year 0 and a cover_of
        // that differs from its NULL box; fd has three discs; fe has one; fn's face n2 has
        // first_seen 200, after n1's 100; fx's only face value is 2.
        const char *albums =
            "INSERT INTO albums(dir,mtime,title,badge,cover,first_seen,family,face,family_n,family_title,family_year,"
            "family_cover,family_cover_of,family_box) VALUES"
            "('@1/solo',1,'Solo','FLAC','',1,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL),"
            "('@1/a1',1,'Blue (1959)','FLAC','',1,'fa',1,3,'Blue',1971,'cache:aa/fam.jpg',NULL,NULL),"
            "('@1/a2',1,'Blue (SACD)','SACD','',2,'fa',NULL,3,NULL,NULL,NULL,NULL,NULL),"
            "('@1/a3',1,'Blue (mono)',NULL,'',3,'fa',NULL,3,NULL,NULL,NULL,NULL,NULL),"
            "('@1/b1',1,'Box face','FLAC','cache:bb/own.jpg',1,'fb',1,2,'The Box',1980,'cache:bb/box.jpg','box:1',"
            "'box:1'),"
            "('@1/b2',1,'Box member','FLAC','',2,'fb',NULL,2,NULL,NULL,NULL,NULL,NULL),"
            "('@1/c1',1,'Undated family','FLAC','',1,'fc',1,2,'',0,'cache:cc/x.jpg','other',NULL),"
            "('@1/c2',1,'Undated other','FLAC','',2,'fc',NULL,2,NULL,NULL,NULL,NULL,NULL),"
            "('@1/d1',1,'Disc 1','FLAC','',1,'fd',1,3,NULL,NULL,NULL,NULL,NULL),"
            "('@1/d2',1,'Disc 2','FLAC','',2,'fd',NULL,3,NULL,NULL,NULL,NULL,NULL),"
            "('@1/d3',1,'Disc 3','FLAC','',3,'fd',NULL,3,NULL,NULL,NULL,NULL,NULL),"
            "('@1/e1',1,'Lone disc','FLAC','',1,'fe',1,1,NULL,NULL,NULL,NULL,NULL),"
            "('@1/n1',1,'Part one','FLAC','',100,'fn',NULL,2,NULL,NULL,NULL,NULL,NULL),"
            "('@1/n2',1,'Part one again','FLAC','',200,'fn',1,2,'Parts',1990,'cache:nn/p.jpg',NULL,'box:2'),"
            "('@1/x1',1,'Never grouped','FLAC','',1,'fx',2,2,'X',1999,NULL,NULL,NULL)";
        QCOMPARE(fixture::run(m_db, s(albums)), QString());
        // Disc facts: d1 to d3 are parts 1 to 3 of a set of 4, which gives cds 3 and cdsOf 4. e1
        // is the only disc of its family, and n1 and n2 both claim part 1.
        const char *parts =
            "INSERT INTO enrich_album(dir,part_of,part_first,part_from,derived_from) VALUES"
            "('@1/d1',4,1,'r','r'),('@1/d2',4,2,'r','r'),('@1/d3',4,3,'r','r'),"
            "('@1/e1',2,1,'q','q'),('@1/n1',2,1,'p','p'),('@1/n2',2,1,'p','p')";
        QCOMPARE(fixture::run(m_db, s(parts)), QString());
        // Genre hiding being ready gates the whole pass; nothingWithoutHidingOrRows turns it off,
        // and cleanup turns it back on.
        quenlet::schema::setGenreHidingReady(true);
    }

    void init()
    {
        askedFolders.clear();
        playableWasTheHook = false;
        // Each test starts with the choice that sends a1 to a2 and a2 to a3, so grouped tiles get
        // an open key only where the answer differs from the folder.
        quenlet::models::setTileVersionToShow(&standInChoice);
    }

    void cleanup()
    {
        // Reset even after a failed check, so no later test inherits the choice, the hiding flag
        // or the log handler.
        quenlet::models::setTileVersionToShow(nullptr);
        quenlet::schema::setGenreHidingReady(true);
        qInstallMessageHandler(nullptr);
    }

    void nothingWithoutHidingOrRows()
    {
        logged.clear();
        qInstallMessageHandler(captureLog);
        QList<QVariantMap> empty;
        // An empty list must come back empty. With hiding off, a family face must come back
        // identical, without logging and without asking the choice.
        attachTileVersions(m_db, empty, false, false);
        QVERIFY(empty.isEmpty());
        quenlet::schema::setGenreHidingReady(false);
        const QVariantMap face = row("@1/a1", "Blue (1959)");
        QCOMPARE(attachOne(face), face);
        qInstallMessageHandler(nullptr);
        QVERIFY(logged.isEmpty());
        QVERIFY(askedFolders.isEmpty());
    }

    void tiles_data()
    {
        // Each case lists what the row should gain or have overwritten. Values prefixed cover-of:
        // are turned into cover URLs in tiles.
        QTest::addColumn<QVariantMap>("in");
        QTest::addColumn<bool>("withNewVersion");
        QTest::addColumn<bool>("ungroup");
        QTest::addColumn<QVariantMap>("added");

        QTest::addRow("no family") << row("@1/solo", "Solo") << false << false << QVariantMap();
        // The family title and year replace the row's own, and folderTitle keeps the folder's
        // title. a1 opens a2, so the badge becomes a2's SACD.
        QTest::addRow("face of three")
            << row("@1/a1", "Blue (1959)", 1959) << false << false
            << QVariantMap{{s("versions"), 3},        {s("folderTitle"), s("Blue (1959)")},
                           {s("title"), s("Blue")},   {s("year"), 1971},
                           {s("cover"), s("cover-of:cache:aa/fam.jpg")},
                           {s("grouped"), true},      {s("open"), s("@1/a2")},
                           {s("badge"), s("SACD")}};
        // With an empty family title and year 0 the row keeps its own title and year 1999. Its
        // family_cover_of 'other' differs from its NULL family_box, and the expected map gives it
        // no sleeve.
        QTest::addRow("undated face keeps its year, cover of another box ignored")
            << row("@1/c1", "Undated family", 1999) << false << false
            << QVariantMap{{s("versions"), 2}, {s("grouped"), true}};
        QTest::addRow("undated face without a year has none")
            << row("@1/c1", "Undated family") << false << false
            << QVariantMap{{s("versions"), 2}, {s("grouped"), true}};
        // b1 gets box and the sleeve, but no open, because the choice returns b1 itself.
        QTest::addRow("boxed face")
            << row("@1/b1", "Box face") << false << false
            << QVariantMap{{s("versions"), 2},
                           {s("folderTitle"), s("Box face")},
                           {s("title"), s("The Box")},
                           {s("year"), 1980},
                           {s("cover"), s("cover-of:cache:bb/box.jpg")},
                           {s("box"), true},
                           {s("grouped"), true}};
        // A member of a boxed family gets only the box fields pointing at its face b1. It is not
        // grouped, so tiles expects the choice not to be asked.
        QTest::addRow("member of a boxed family")
            << row("@1/b2", "Box member") << false << false
            << QVariantMap{{s("boxPath"), s("@1/b1")},
                           {s("boxTitle"), s("The Box")},
                           {s("boxYear"), 1980},
                           {s("boxCover"), s("cover-of:cache:bb/box.jpg")}};
        // a2 opens a3, whose badge column is NULL; the tile's badge becomes an empty string.
        QTest::addRow("member opens another version whose badge is NULL")
            << row("@1/a2", "Blue (SACD)") << false << false
            << QVariantMap{{s("grouped"), true}, {s("open"), s("@1/a3")}, {s("badge"), s("")}};
        // With ungroup set, the same member row comes back unchanged.
        QTest::addRow("member ungrouped in the find") << row("@1/a2", "Blue (SACD)") << false << true
                                                       << QVariantMap();
        QTest::addRow("three of four discs")
            << row("@1/d1", "Disc 1") << false << false
            << QVariantMap{{s("versions"), 3}, {s("grouped"), true}, {s("cds"), 3}, {s("cdsOf"), 4}};
        // e1's family has one folder, so there is no versions count and no cds pair.
        QTest::addRow("a single disc shows no count")
            << row("@1/e1", "Lone disc") << false << false << QVariantMap{{s("grouped"), true}};
        // With withNewVersion, n2 is marked newVersion and keeps its own title and year 2001.
        // tiles expects no call to the choice for it.
        QTest::addRow("newer version on the recent shelf")
            << row("@1/n2", "Part one again", 2001) << true << false
            << QVariantMap{{s("versions"), 2}, {s("grouped"), true}, {s("newVersion"), true}};
        QTest::addRow("the same face elsewhere")
            << row("@1/n2", "Part one again", 2001) << false << false
            << QVariantMap{{s("versions"), 2},
                           {s("folderTitle"), s("Part one again")},
                           {s("title"), s("Parts")},
                           {s("year"), 1990},
                           {s("box"), true},
                           {s("grouped"), true}};
        // n1 is not newer and is a member of n2's box. Its boxCover is empty: n2's family_cover_of
        // is NULL while its box is box:2.
        QTest::addRow("first of the parts is not newer, and is a member of a boxed face")
            << row("@1/n1", "Part one") << true << false
            << QVariantMap{{s("boxPath"), s("@1/n2")}, {s("boxTitle"), s("Parts")}, {s("boxYear"), 1990},
                           {s("boxCover"), s("")}};
        // x1's face column is 2, not 1, and nothing is added.
        QTest::addRow("face 2 is never grouped") << row("@1/x1", "Never grouped") << false << false << QVariantMap()
                                                 ;
    }

    void tiles()
    {
        QFETCH(QVariantMap, in);
        QFETCH(bool, withNewVersion);
        QFETCH(bool, ungroup);
        QFETCH(QVariantMap, added);
        QVariantMap expected = in;
        for (auto it = added.cbegin(); it != added.cend(); ++it) {
            QVariant v = it.value();
            // Family sleeves go through the cover address conversion; compare with its answer.
            if (v.toString().startsWith(QLatin1String("cover-of:")))
                v = quenlet::art::coverUrl(v.toString().mid(9));
            expected.insert(it.key(), v);
        }
        const QVariantMap got = attachOne(in, withNewVersion, ungroup);
        // Comparing the added keys first makes a failure name the keys that differ before the full
        // map diff.
        QCOMPARE(tileKeysOf(got), tileKeysOf(expected));
        QCOMPARE(got, expected);
        // Rows that were not grouped, or were marked newer, must not reach the choice. All others
        // must have reached it with askPlayable.
        if (!got.contains(s("grouped")) || got.contains(s("newVersion")))
            QVERIFY(askedFolders.isEmpty());
        else
            QVERIFY(playableWasTheHook);
    }

    void withoutAChoiceEveryTileOpensItself()
    {
        // Without a choice, the face stays grouped but gets no open key and keeps its FLAC badge.
        // tileVersionToShow then answers with the folder itself.
        quenlet::models::setTileVersionToShow(nullptr);
        const QVariantMap got = attachOne(row("@1/a1", "Blue (1959)"));
        QVERIFY(got.value(s("grouped")).toBool());
        QVERIFY(!got.contains(s("open")));
        QCOMPARE(got.value(s("badge")).toString(), s("FLAC"));
        QCOMPARE(quenlet::models::tileVersionToShow(m_db, s("@1/a1"), s("fa")), s("@1/a1"));
    }

    void oneListInOnePass()
    {
        // The list mixes a folder absent from the library and a row without a family. The absent
        // row stays untouched, and the choice is asked for a1 and a2 only, in list order.
        QList<QVariantMap> rows{row("@1/a1", "Blue (1959)"), row("@1/gone", "Gone"), row("@1/a2", "Blue (SACD)"),
                                row("@1/solo", "Solo")};
        attachTileVersions(m_db, rows, false, false);
        QCOMPARE(rows.at(0).value(s("open")).toString(), s("@1/a2"));
        QCOMPARE(rows.at(1), row("@1/gone", "Gone"));
        QCOMPARE(rows.at(2).value(s("open")).toString(), s("@1/a3"));
        QVERIFY(!rows.at(3).contains(s("grouped")));
        QCOMPARE(askedFolders, (QStringList{s("@1/a1"), s("@1/a2")}));
    }

    // A list longer than one run of the facts statement, with repeated and missing folders, gets for
    // every row what the row gets alone.
    void longListAsRowsAlone()
    {
        const QStringList dirs{s("@1/solo"), s("@1/a1"), s("@1/a2"), s("@1/b1"), s("@1/b2"), s("@1/c1"),
                               s("@1/d1"),   s("@1/e1"), s("@1/n1"), s("@1/n2"), s("@1/x1"), s("@1/gone")};
        QList<QVariantMap> rows;
        // Since 7 and 12 share no factor, i*7 % 12 visits all twelve folders in each run of 12
        // rows: i=0 gives solo, i=1 gives e1, i=2 gives a2. Over 600 rows each folder appears 50
        // times.
        for (int i = 0; i < 600; ++i)
            rows.append(row(qPrintable(dirs.at((i * 7) % dirs.size())), "T"));
        QList<QVariantMap> alone;
        // Each row's lone answer is taken first, with withNewVersion on, before the whole list
        // goes through one call.
        for (const QVariantMap &r : rows)
            alone.append(attachOne(r, true));
        attachTileVersions(m_db, rows, true, false);
        for (int i = 0; i < rows.size(); ++i)
            QCOMPARE(rows.at(i), alone.at(i));
    }

    // A page reads each row's family columns with the row itself: every row must carry what the
    // folder's own look-up gives it.
    void pageRowsAsTheirFoldersAlone_data()
    {
        // keys lists extra keys that must appear on at least one row of the page, not on every
        // row.
        QTest::addColumn<ShelfFilter>("shelf");
        QTest::addColumn<QString>("order");
        QTest::addColumn<bool>("hiding");
        QTest::addColumn<QStringList>("keys");
        // A search shows every member of a family; the wall shows faces only.
        const ShelfFilter search{false, false, QString(), QString(), s("京")};
        QTest::addRow("searched, title order")
            << search << s("title") << true
            << QStringList{s("versions"), s("folderTitle"), s("box"), s("boxPath"), s("boxTitle"), s("boxYear"),
                           s("boxCover"), s("grouped"), s("cds"), s("cdsOf"), s("open")};
        // The Jazz shelf matches every album, because every album is given the Jazz genre below.
        QTest::addRow("searched shelf, artist order")
            << ShelfFilter{false, false, s("Jazz"), QString(), s("京")} << QString() << true
                                                << QStringList{s("boxPath"), s("cds"), s("open")};
        QTest::addRow("wall, year order") << ShelfFilter{} << s("year") << true
                                          << QStringList{s("folderTitle"), s("box"), s("cds"), s("open")};
        QTest::addRow("recent") << ShelfFilter{true, false, {}, {}, {}} << QString() << true
                                << QStringList{s("newVersion"), s("boxPath")};
        QTest::addRow("several versions") << ShelfFilter{false, true, {}, {}, {}} << QString() << true
                                          << QStringList{s("versions"), s("folderTitle"), s("open")};
        // With hiding not ready, the page must carry no tile key at all.
        QTest::addRow("genre hiding not ready") << search << s("title") << false << QStringList();
    }

    void pageRowsAsTheirFoldersAlone()
    {
        QFETCH(ShelfFilter, shelf);
        QFETCH(QString, order);
        QFETCH(bool, hiding);
        QFETCH(QStringList, keys);
        quenlet::setFtsReady(false);
        quenlet::setTrackFtsReady(false);
        // INSERT OR IGNORE lets the genre rows be written again by each data row without failing
        // on duplicates.
        QCOMPARE(fixture::run(m_db, s("UPDATE albums SET search='京 '||lower(title)")), QString());
        QCOMPARE(fixture::run(m_db, s("INSERT OR IGNORE INTO album_genre(dir,genre,share,top) SELECT dir,'Jazz',1000,1 "
                                      "FROM albums")),
                 QString());
        quenlet::schema::setGenreHidingReady(hiding);

        // Using the full count as the page length puts every matching album on the single page
        // read.
        const int rest = countShelfAlbums(m_db, shelf, {});
        const QList<QVariantMap> page = albumPageRows(m_db, shelf, false, 0, rest, order, {});
        QVERIFY(!page.isEmpty());
        // The page has a year column only for an ordered shelf that is neither recent nor several.
        // That year sits at query index 10, after albumRowColumns' columns.
        const bool withYear = !shelf.recent && !shelf.several && !order.isEmpty();
        QList<QVariantMap> alone;
        QSqlQuery q(m_db);
        QVERIFY(q.prepare(QStringLiteral("SELECT %1 FROM albums WHERE dir=?")
                              .arg(albumRowColumns(withYear ? s(",year") : QString(), true, s("albums")))));
        for (const QVariantMap &r : page) {
            q.bindValue(0, r.value(s("path")));
            QVERIFY(q.exec() && q.next());
            QVariantMap plain = albumRowFromQuery(q, true);
            if (withYear)
                plain.insert(s("year"), q.value(10).toInt());
            alone.append(plain);
            // The statement is finished before it is bound for the next folder.
            q.finish();
        }
        // The rows read one by one get the pass with the shelf's recent flag, and the page must
        // equal them.
        attachTileVersions(m_db, alone, shelf.recent, false);
        QCOMPARE(page, alone);

        QStringList seen;
        for (const QVariantMap &r : page)
            seen += tileKeysOf(r);
        for (const QString &key : keys)
            QVERIFY2(seen.contains(key), qPrintable(key));
        if (!hiding)
            QVERIFY(seen.isEmpty());
    }

    // The read the pass holds ends with it, and a transaction of the caller's own stays open.
    void readEndsWithThePass()
    {
        // If the pass left a read open, the first transaction() call would fail. The second half
        // checks that a pass inside the caller's own transaction still answers, and that the
        // caller can then write and commit.
        QList<QVariantMap> rows{row("@1/a1", "Blue (1959)")};
        attachTileVersions(m_db, rows, false, false);
        QVERIFY(m_db.transaction());
        QVERIFY(m_db.rollback());

        QVERIFY(m_db.transaction());
        rows = {row("@1/d1", "Disc 1")};
        attachTileVersions(m_db, rows, false, false);
        QCOMPARE(rows.constFirst().value(s("cds")).toInt(), 3);
        QCOMPARE(fixture::run(m_db, s("UPDATE albums SET title='Solo' WHERE dir='@1/solo'")), QString());
        QVERIFY(m_db.commit());
    }

    void timingLine_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("line");
        // 99 ms logs nothing and 100 ms logs one line, so the threshold falls between the two.
        QTest::addRow("99 ms") << qint64(99) << QString();
        QTest::addRow("100 ms") << qint64(100) << s("[wall] the versions of 40 tiles (7 records) took 100 ms");
    }

    void timingLine()
    {
        QFETCH(qint64, ms);
        QFETCH(QString, line);
        logged.clear();
        qInstallMessageHandler(captureLog);
        // The 40 and the 7 appear in the logged line as tiles and records.
        reportTileVersionTime(40, 7, ms);
        qInstallMessageHandler(nullptr);
        QCOMPARE(logged, line.isEmpty() ? QStringList() : QStringList{line});
    }
};

// No widgets are used, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(TestTileVersions)
#include "tst_tileversions.moc"
