// The count and page queries of the album shelves on a small library: artist order with the albums
// without an artist at the end, title and year orders, the recent and several-versions shelves,
// pinned folders, family visibility, and the statements that name an index that may be missing.

#include "library/library.h"
#include "library/libraryflags.h"
#include "library/namefold.h"
#include "library/schema/schema.h"
#include "models/albumpagequeries.h"
#include "tests/library/schemafixture.h"

#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

namespace {

QString s(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// Builds the dir of the Jazz album with an artist, zero-padded to three digits: i=5 gives
// "@1/jazz/n005", so string order matches numeric order for i up to 999.
QString named(int i)
{
    return QStringLiteral("@1/jazz/n%1").arg(i, 3, 10, QLatin1Char('0'));
}

// Same scheme for the Jazz albums without an artist: i=7 gives "@1/jazz/u007".
QString unnamed(int i)
{
    return QStringLiteral("@1/jazz/u%1").arg(i, 3, 10, QLatin1Char('0'));
}

// Keeps the row order, so a comparison of the result also checks the order the query returned.
QStringList paths(const QList<QVariantMap> &rows)
{
    QStringList out;
    for (const QVariantMap &r : rows)
        out.append(r.value(s("path")).toString());
    return out;
}

// Both leading flags are false, so this is a plain genre shelf; the tests below pass true in the
// first place for the recent shelf and in the second for the several-versions shelf.
ShelfFilter shelfOf(const char *genre, const char *artist = "", const char *search = "")
{
    return ShelfFilter{false, false, s(genre), s(artist), s(search)};
}

} // namespace

// Needed so jobsLeaveNoReadOpen can hold a ShelfFilter in a data column and QFETCH it.
Q_DECLARE_METATYPE(ShelfFilter)

class TestAlbumPageQueries : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QSqlDatabase m_db;
    // Bumped before each insert, so first_seen runs 1001, 1002, … in insert order: the 450 Jazz
    // albums take 1001–1450 and r1–r8 take 1451–1458, making r8 the newest album.
    int m_firstSeen = 0;

    // Inserts one album with mtime fixed at 1; search is the folded "title artist" text and
    // artist_search the artist key, so search tests find an album by either word; the family
    // columns default to null.
    void add(const QString &dir, const QString &title, const QVariant &artist, const QString &genre,
             const QVariant &year, const QVariant &family = QVariant(), const QVariant &face = QVariant(),
             const QVariant &familyN = QVariant(), const QVariant &familyYear = QVariant())
    {
        QSqlQuery q(m_db);
        q.prepare(s("INSERT INTO albums(dir,mtime,title,artist,genre,year,first_seen,search,artist_search,family,face,"
                    "family_n,family_year) VALUES(?,1,?,?,?,?,?,?,?,?,?,?,?)"));
        // Both a null QVariant and an empty string give an empty text here, so either kind of
        // missing artist yields the same keys.
        const QString artistText = artist.toString();
        for (const QVariant &v : {QVariant(dir), QVariant(title), artist, QVariant(genre), year,
                                  QVariant(1000 + ++m_firstSeen), QVariant(Library::fold(title + u' ' + artistText)),
                                  QVariant(artistKey(artistText)), family, face, familyN, familyYear})
            q.addBindValue(v);
        // Aborts the whole run, since a missing row would shift every count and page boundary
        // checked below.
        if (!q.exec())
            qFatal("insert failed");
    }

    void shelve(const QString &dir, const QString &genre)
    {
        // Share 1000 and top 1 give the album one full entry on the genre shelf.
        QCOMPARE(fixture::run(m_db, s("INSERT INTO album_genre(dir,genre,share,top) VALUES(?,?,1000,1)"), {dir, genre}),
                 QString());
    }

    // Reads pages from 0 while page * albumPageSize < rest; with 100-row pages, as the
    // artist-order test shows, rest=455 reads pages 0 to 4, and rest=0 reads none.
    QList<QVariantMap> allPages(const ShelfFilter &shelf, int rest, const QString &order, const QStringList &pins = {},
                                bool scanWins = false)
    {
        QList<QVariantMap> rows;
        for (int page = 0; page * albumPageSize < rest; ++page)
            rows += albumPageRows(m_db, shelf, scanWins, page, rest, order, pins);
        return rows;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Points config and data paths into the temporary dir, so the run reads and writes nothing
        // outside it.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath(s("config"))));
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.filePath(s("data"))));
        m_db = fixture::openLibrary(m_dir.filePath(s("library.db")), s("pages"));
        QString error;
        // Brings the fresh database up to the current schema, including the indexes some tests
        // drop and recreate.
        QVERIFY2(fixture::climb(m_db, quenlet::schema::currentVersion, &error), qPrintable(error));
        // One transaction for all 458 inserts, committed below.
        QVERIFY(fixture::run(m_db, s("BEGIN")).isEmpty());
        // Jazz: 330 albums with an artist (case mixed, so the order must lower-case) and 120 without.
        for (int i = 0; i < 330; ++i) {
            // Even i gets upper case, odd i lower case, and the number falls as i rises: i=0 gives
            // "ARTIST 329", i=329 gives "artist 000", so artist order reverses i.
            const QString artist = (i % 2 ? s("artist %1") : s("ARTIST %1")).arg(329 - i, 3, 10, QLatin1Char('0'));
            add(named(i), QStringLiteral("Title %1").arg(i), artist, s("Jazz"), 1960 + i % 40);
            shelve(named(i), s("Jazz"));
        }
        for (int i = 0; i < 120; ++i) {
            // u0 gets "title 119" and u119 "title 000"; odd i store an empty QString and even i an
            // empty literal, so both forms of a missing artist land at the end.
            add(unnamed(i), QStringLiteral("title %1").arg(119 - i, 3, 10, QLatin1Char('0')),
                i % 2 ? QVariant(QString()) : QVariant(s("")), s("Jazz"), 1990);
            shelve(unnamed(i), s("Jazz"));
        }
        // Rock: two families and three single albums, two of them undated.
        add(s("@1/rock/r1"), s("Echoes"), s("Ann"), s("Rock"), 1990, s("f1"), 1, 3, 1965);
        add(s("@1/rock/r2"), s("Echoes (live)"), s("Bob"), s("Rock"), 1970, s("f1"), QVariant(), 3);
        add(s("@1/rock/r3"), s("Echoes (mono)"), s("Ann"), s("Rock"), 1980, s("f1"), QVariant(), 3);
        add(s("@1/rock/r4"), s("Fields"), s("Bob"), s("Rock"), 1975, s("f2"), 1, 2, 0);
        add(s("@1/rock/r5"), s("Fields (remaster)"), s("Cy"), s("Rock"), 1960, s("f2"), QVariant(), 2);
        add(s("@1/rock/r6"), s("Grain"), s("Cy"), s("Rock"), 1985);
        add(s("@1/rock/r7"), s("Zero"), s("Dee"), s("Rock"), 0);
        add(s("@1/rock/r8"), s("Aleph"), s("Dee"), s("Rock"), QVariant());
        for (int i = 1; i <= 8; ++i)
            shelve(QStringLiteral("@1/rock/r%1").arg(i), s("Rock"));
        QVERIFY(fixture::run(m_db, s("COMMIT")).isEmpty());
        // Process-wide flags read by the queries; cleanup restores genre hiding after
        // severalVersions turns it off.
        quenlet::schema::setGenreHidingReady(true);
        quenlet::setFtsReady(false);
        quenlet::setTrackFtsReady(false);
    }

    void cleanup() { quenlet::schema::setGenreHidingReady(true); }

    void scanWins_data()
    {
        QTest::addColumn<int>("a");
        QTest::addColumn<int>("b");
        QTest::addColumn<int>("c");
        QTest::addColumn<bool>("wins");
        // Boundary rows: one more than the equal case flips the result, a zero in any argument
        // gives false, and values near the int limit must still give true.
        QTest::addRow("equal is not greater") << 1000 << 10000 << 100 << false;
        QTest::addRow("one more") << 1001 << 10000 << 100 << true;
        QTest::addRow("large wall") << 2001 << 40000 << 100 << true;
        QTest::addRow("no shelf") << 0 << 10000 << 100 << false;
        QTest::addRow("no wall") << 50 << 0 << 100 << false;
        QTest::addRow("no page") << 50 << 10 << 0 << false;
        QTest::addRow("no overflow") << 2000000000 << 2000000000 << 100 << true;
    }

    void scanWins()
    {
        QFETCH(int, a);
        QFETCH(int, b);
        QFETCH(int, c);
        QFETCH(bool, wins);
        QCOMPARE(shelfScanWins(a, b, c), wins);
    }

    void artistOrderPutsUnnamedLast_data()
    {
        QTest::addColumn<bool>("scanWins");
        QTest::addColumn<bool>("withoutIndex");
        // The first two rows select the query form through the scanWins argument; the third drops
        // the partial index so the plan must work without it and give the same order.
        QTest::addRow("IN form") << false << false;
        QTest::addRow("EXISTS form") << true << false;
        QTest::addRow("without the unnamed index") << false << true;
    }

    void artistOrderPutsUnnamedLast()
    {
        QFETCH(bool, scanWins);
        QFETCH(bool, withoutIndex);
        if (withoutIndex)
            QCOMPARE(fixture::run(m_db, s("DROP INDEX idx_albums_unnamed")), QString());
        const ShelfFilter jazz = shelfOf("Jazz");
        // 330 named plus 120 unnamed albums.
        QCOMPARE(countShelfAlbums(m_db, jazz, {}), 450);

        // Artists run from 329 down as i goes up, so named(329) has the first artist.
        QList<QVariantMap> pages[5];
        for (int p = 0; p < 5; ++p) {
            pages[p] = albumPageRows(m_db, jazz, scanWins, p, 450, QString(), {});
            // 450 rows at 100 a page: four full pages, then 50.
            QCOMPARE(pages[p].size(), p < 4 ? 100 : 50);
        }
        QCOMPARE(paths(pages[0]).constFirst(), named(329));
        // Row 299 overall is named(30), artist "ARTIST 299".
        QCOMPARE(paths(pages[2]).constLast(), named(329 - 299));
        const QStringList straddle = paths(pages[3]);
        // Row 329 overall (300 + 29) is the last named album, named(0) with "ARTIST 329", so page
        // 3 straddles both parts.
        QCOMPARE(straddle.at(29), named(0));
        // The unnamed albums by lower-cased title: title 000 belongs to u119.
        QCOMPARE(straddle.at(30), unnamed(119));
        // Page 3 holds 70 unnamed rows, titles 000 to 069; title 069 belongs to u50.
        QCOMPARE(straddle.constLast(), unnamed(119 - 69));
        QCOMPARE(paths(pages[4]).constFirst(), unnamed(119 - 70));
        // Page 4 holds titles 070 to 119, u49 down to u0.
        QCOMPARE(paths(pages[4]).constLast(), unnamed(0));
        // Past the end: neither part has rows, whichever part the page is read from.
        QVERIFY(albumPageRows(m_db, jazz, scanWins, 5, 450, QString(), {}).isEmpty());
        QStringList all;
        for (const auto &page : pages)
            all += paths(page);
        // 450 distinct paths after merging shows no album appears twice and none is skipped across
        // the boundary.
        all.removeDuplicates();
        QCOMPARE(all.size(), 450);
        if (withoutIndex)
            QCOMPARE(fixture::run(m_db, s("CREATE INDEX IF NOT EXISTS idx_albums_unnamed ON albums(lower(title), dir) "
                                          "WHERE artist IS NULL OR artist=''")),
                     QString());
    }

    void rowsCarryTheNotAllHereColumn()
    {
        // Marks the first row of the artist order, named(329), with a reason that mentions clicks.
        QCOMPARE(fixture::run(m_db, s("INSERT INTO enrich_album(dir,not_all_here,nah_why) VALUES(?,1,'clicks at 1:00')"),
                              {named(329)}),
                 QString());
        const QList<QVariantMap> rows = albumPageRows(m_db, shelfOf("Jazz"), false, 0, 450, QString(), {});
        QCOMPARE(rows.constFirst().value(s("notAllHere")).toBool(), true);
        QCOMPARE(rows.constFirst().value(s("nahClicks")).toBool(), true);
        QCOMPARE(rows.at(1).value(s("notAllHere")).toBool(), false);
        // Removed again so later tests see no enrichment.
        QCOMPARE(fixture::run(m_db, s("DELETE FROM enrich_album WHERE dir=?"), {named(329)}), QString());
    }

    void yearOrder()
    {
        const ShelfFilter rock = shelfOf("Rock");
        // Members of families whose face stands on the shelf are hidden from it.
        QCOMPARE(countShelfAlbums(m_db, rock, {}), 5);
        const QList<QVariantMap> rows = albumPageRows(m_db, rock, false, 0, 5, s("year"), {});
        QCOMPARE(paths(rows), (QStringList{s("@1/rock/r1"), s("@1/rock/r4"), s("@1/rock/r6"), s("@1/rock/r8"),
                                           s("@1/rock/r7")}));
        // r1 sorts and reports by its family year 1965, not its own 1990.
        QCOMPARE(rows.at(0).value(s("year")).toInt(), 1965);
        // r4 has family year 0, so its own year 1975 is used.
        QCOMPARE(rows.at(1).value(s("year")).toInt(), 1975);
        // r8 has no year and reads as 0; both undated albums follow the dated ones.
        QCOMPARE(rows.at(3).value(s("year")).toInt(), 0);
        const QList<QVariantMap> byTitle = albumPageRows(m_db, rock, false, 0, 5, s("title"), {});
        // Titles Aleph, Echoes, Fields, Grain, Zero in that order.
        QCOMPARE(paths(byTitle), (QStringList{s("@1/rock/r8"), s("@1/rock/r1"), s("@1/rock/r4"), s("@1/rock/r6"),
                                              s("@1/rock/r7")}));
    }

    void familyVisibilityOnTheWall_data()
    {
        QTest::addColumn<QString>("artist");
        QTest::addColumn<QString>("search");
        QTest::addColumn<QStringList>("rock");
        QTest::addRow("unfiltered: faces only")
            << QString() << QString()
            << QStringList{s("@1/rock/r1"), s("@1/rock/r4"), s("@1/rock/r6"), s("@1/rock/r7"), s("@1/rock/r8")};
        // r3 is also by Ann, but its face r1 is Ann's too, so only the face shows.
        QTest::addRow("artist of a face") << s("Ann") << QString() << QStringList{s("@1/rock/r1")};
        QTest::addRow("artist of a member whose face is another's")
            << s("Bob") << QString() << QStringList{s("@1/rock/r2"), s("@1/rock/r4")};
        QTest::addRow("search shows every member") << QString() << s("ann")
                                                   << QStringList{s("@1/rock/r1"), s("@1/rock/r3")};
    }

    void familyVisibilityOnTheWall()
    {
        QFETCH(QString, artist);
        QFETCH(QString, search);
        QFETCH(QStringList, rock);
        // No genre: the filter spans all albums.
        const ShelfFilter wall{false, false, QString(), artist, search};
        const int total = countShelfAlbums(m_db, wall, {});
        QStringList got = paths(allPages(wall, total, s("title")));
        // The pages together hold exactly as many rows as the count reports.
        QCOMPARE(got.size(), total);
        got.removeIf([](const QString &p) { return !p.startsWith(QLatin1String("@1/rock/")); });
        got.sort();
        QCOMPARE(got, rock);
        if (artist.isEmpty() && search.isEmpty())
            QCOMPARE(total, 450 + 5);
    }

    void pinsComeFirstAndAreLeftOut_data()
    {
        QTest::addColumn<int>("known");
        QTest::addRow("counted") << -1;
        // 5 is the plain Rock count, so the pins found must come off it.
        QTest::addRow("known count less the pins") << 5;
    }

    void pinsComeFirstAndAreLeftOut()
    {
        QFETCH(int, known);
        // The "gone" pin names no album and is dropped; the found pins keep their given order.
        const QStringList pinned{s("@1/rock/r6"), s("@1/rock/gone"), s("@1/rock/r1")};
        const PageTotal total = countWithPins(m_db, shelfOf("Rock"), pinned, known);
        QCOMPARE(paths(total.pinnedRows), (QStringList{s("@1/rock/r6"), s("@1/rock/r1")}));
        // The pinned rows carry their tile keys too.
        QCOMPARE(total.pinnedRows.at(1).value(s("versions")).toInt(), 3);
        // 5 minus the two found pins; the missing pin subtracts nothing.
        QCOMPARE(total.total, 3);
        const QStringList found = paths(total.pinnedRows);
        // With the pins left out, the page holds r4 (Bob), then r8 and r7 (Dee).
        QCOMPARE(paths(albumPageRows(m_db, shelfOf("Rock"), false, 0, 3, QString(), found)),
                 (QStringList{s("@1/rock/r4"), s("@1/rock/r8"), s("@1/rock/r7")}));
    }

    void aPinOfAnotherShelfTakesNothingAway()
    {
        // named(5) is a Jazz album: it is returned as a pinned row, but the Rock total keeps all
        // 5.
        const PageTotal total = countWithPins(m_db, shelfOf("Rock"), {named(5)}, 5);
        QCOMPARE(total.pinnedRows.size(), 1);
        QCOMPARE(total.total, 5);
    }

    void recentShelf()
    {
        const ShelfFilter recent{true, false, s("Rock"), s("Bob"), s("zzz")};
        const QStringList pins{s("@1/rock/r8"), s("@1/rock/r7")};
        // Genre, artist and search do not apply; at most 40 with the pins.
        QCOMPARE(countShelfAlbums(m_db, recent, pins), 38);
        QCOMPARE(countWithPins(m_db, recent, pins, -1).total, 38);
        const QStringList rows = paths(albumPageRows(m_db, recent, false, 0, 38, QString(), pins));
        QVERIFY(!rows.contains(s("@1/rock/r8")));
        QVERIFY(!rows.contains(s("@1/rock/r7")));
        // Newest first; a later version of a record already here shows as a new version.
        QCOMPARE(rows.mid(0, 3), (QStringList{s("@1/rock/r6"), s("@1/rock/r5"), s("@1/rock/r4")}));
    }

    void severalVersions_data()
    {
        QTest::addColumn<bool>("withoutIndex");
        QTest::addRow("with the index") << false;
        QTest::addRow("without the index") << true;
    }

    void severalVersions()
    {
        QFETCH(bool, withoutIndex);
        if (withoutIndex)
            QCOMPARE(fixture::run(m_db, s("DROP INDEX i_al_several_new")), QString());
        const ShelfFilter several{false, true, QString(), QString(), QString()};
        // Only r1 and r4 are faces with more than one version.
        QCOMPARE(countShelfAlbums(m_db, several, {}), 2);
        QCOMPARE(paths(albumPageRows(m_db, several, false, 0, 2, QString(), {})),
                 (QStringList{s("@1/rock/r4"), s("@1/rock/r1")}));
        // Pinning r4 leaves r1 as the only row.
        QCOMPARE(paths(albumPageRows(m_db, several, false, 0, 1, QString(), {s("@1/rock/r4")})),
                 (QStringList{s("@1/rock/r1")}));
        quenlet::schema::setGenreHidingReady(false);
        // With genre hiding not ready the shelf is empty; cleanup turns it back on.
        QCOMPARE(countShelfAlbums(m_db, several, {}), 0);
        if (withoutIndex)
            QCOMPARE(fixture::run(m_db, s("CREATE INDEX IF NOT EXISTS i_al_several_new ON albums(first_seen DESC, mtime "
                                          "DESC, dir DESC) WHERE face=1 AND family_n>1")),
                     QString());
    }

    void searchNarrowsAShelf()
    {
        // A two-letter search is a prefix of the artist key: "artist 00x" for x in 0..9.
        const ShelfFilter jazz = shelfOf("Jazz", "", "artist 00");
        const int total = countShelfAlbums(m_db, jazz, {});
        QCOMPARE(total, 10);
        const QList<QVariantMap> rows = albumPageRows(m_db, jazz, false, 0, total, QString(), {});
        QCOMPARE(rows.size(), 10);
        // The first row is artist 000, whatever its case.
        QCOMPARE(rows.constFirst().value(s("artist")).toString().toLower(), s("artist 000"));
        // Listener text stays a value: a quote finds nothing and breaks nothing.
        QCOMPARE(countShelfAlbums(m_db, shelfOf("Jazz", "", "x' OR 1=1 --"), {}), 0);
        QCOMPARE(countShelfAlbums(m_db, shelfOf("Jazz", "x' OR '1'='1"), {}), 0);
        // The full count is unchanged after the quoted searches.
        QCOMPARE(countShelfAlbums(m_db, shelfOf("Jazz"), {}), 450);
    }

    // Each job reads inside one transaction of its own, ended when the job ends: a read left open
    // would pin the pool thread's connection to an old state of the library.
    void jobsLeaveNoReadOpen_data()
    {
        QTest::addColumn<ShelfFilter>("shelf");
        QTest::addColumn<QString>("order");
        QTest::addRow("artist order") << shelfOf("Jazz") << QString();
        QTest::addRow("artist order, searched") << shelfOf("Jazz", "", "artist 00") << QString();
        QTest::addRow("title order") << shelfOf("Jazz") << s("title");
        QTest::addRow("recent") << ShelfFilter{true, false, {}, {}, {}} << QString();
    }
    void jobsLeaveNoReadOpen()
    {
        QFETCH(ShelfFilter, shelf);
        QFETCH(QString, order);
        QVERIFY(!albumPageRows(m_db, shelf, false, 0, 450, order, {}).isEmpty());
        // Starting a transaction succeeds only if the page read left none open on this connection.
        QVERIFY(m_db.transaction());
        QVERIFY(m_db.rollback());
        // Same check for the count path, which also reads the pins.
        countWithPins(m_db, shelf, {s("@1/rock/r1")}, -1);
        QVERIFY(m_db.transaction());
        QVERIFY(m_db.rollback());
    }
};


QTEST_GUILESS_MAIN(TestAlbumPageQueries)
#include "tst_albumpagequeries.moc"
