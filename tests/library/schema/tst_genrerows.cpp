// A record's genre rows: the genre its tags give, the crown label and the wall's hiding of the
// genres a family's face already shows.

#include "text/genrecatalog.h"
#include "library/db.h"
#include "library/schema/schema.h"
#include "library/schema/schema_genres.h"
#include "tests/library/schemafixture.h"

#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <QTest>

using namespace fixture;
using quenlet::schema::writeTagGenres;

namespace {

// Builds one string per album_genre row of a record as genre:share:top:source:raw, with '-' for a
// NULL source or raw, and sorts by genre so the comparison does not depend on insert order; a Jazz
// row with share 1000, top 1, source tag and raw "jazz music" reads "Jazz:1000:1:tag:jazz music".
QStringList rows(const QSqlDatabase &db, const char *dir)
{
    return column(db,
                  s("SELECT genre||':'||share||':'||top||':'||coalesce(source,'-')||':'||coalesce(raw,'-') FROM "
                    "album_genre WHERE dir=? ORDER BY genre"),
                  {s(dir)});
}

QString hidden(const QSqlDatabase &db, const char *dir, const char *genre)
{
    // Reads the hidden column of a single (dir, genre) row.
    const QVariant v = value(db, s("SELECT hidden FROM album_genre WHERE dir=? AND genre=?"), {s(dir), s(genre)});
    // Any non-NULL value counts as hidden, so a mark of 1 and any other mark read alike; only NULL
    // reads as shown.
    return v.isNull() ? s("shown") : s("hidden");
}

} // namespace

class TestGenreRows : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Raised before each test, giving every test its own database file and connection name (lib1,
    // lib2, …), so no test sees another's rows.
    int m_serial = 0;
    QSqlDatabase m_db;

private slots:
    void initTestCase()
    {
        // Info messages of every category are switched off, so the per-step lines of the climbs in
        // init stay out of the output.
        QLoggingCategory::setFilterRules(QStringLiteral("*.info=false"));
    }

    void init()
    {
        // Any warning not announced beforehand with QTest::ignoreMessage now fails the current
        // test, which is why crownTriggersReportEachFailure lists every warning it expects.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        const QString name = QStringLiteral("lib%1").arg(++m_serial);
        m_db = openLibrary(m_dir.filePath(name + QStringLiteral(".db")), name);
        // A full climb is needed before anything else, because the album_genre triggers, the
        // album_wall and album_shelf views and the meta keys read below all come from the ladder.
        QVERIFY(climb(m_db, quenlet::schema::currentVersion));
        // Five records: r for the crown tests, face, m1 and m2 for a family, and alone as a record
        // that belongs to no family.
        for (const char *dir : {"r", "face", "m1", "m2", "alone"})
            QCOMPARE(run(m_db, s("INSERT INTO albums(dir,mtime) VALUES(?,1)"), {s(dir)}), QString());
    }

    void cleanup()
    {
        // The test's own handle is dropped before closeAll, so that closing the connections does
        // not find a copy still held here.
        m_db = QSqlDatabase();
        closeAll();
    }

    void tagGenreTakesTheCrown()
    {
        // Rock starts out as the crowned row from source mb, with share 600.
        QCOMPARE(run(m_db, s("INSERT INTO album_genre(dir,genre,share,top,source,raw) VALUES('r','Rock',600,1,'mb','Rock')")), QString());
        // ok starts as true, so the check after the call shows whether writeTagGenres left it set
        // or cleared it.
        bool ok = true;
        QCOMPARE(writeTagGenres(m_db, s("r"), s("Jazz"), s("jazz music"), &ok), s("Jazz"));
        QVERIFY(ok);
        // The tag's genre arrives as a tag row with the full share 1000 and takes the crown; Rock
        // keeps its share 600 but its top drops to 0.
        QCOMPARE(rows(m_db, "r"), (QStringList{s("Jazz:1000:1:tag:jazz music"), s("Rock:600:0:mb:Rock")}));
        QCOMPARE(value(m_db, s("SELECT genre FROM albums WHERE dir='r'")).toString(), s("Jazz"));
        // The tag row is stamped with the catalog's current map version.
        QCOMPARE(value(m_db, s("SELECT mapv FROM album_genre WHERE genre='Jazz'")).toString(),
                 quenlet::genres::catalog().mapVersion());

        // No genre from the tags: the largest remaining row is crowned again, no "Unspecified" row.
        QCOMPARE(writeTagGenres(m_db, s("r"), s("Unspecified"), QString(), &ok), s("Rock"));
        QVERIFY(ok);
        // The Jazz tag row is gone and Rock, now the only row, is crowned again with its share and
        // raw unchanged.
        QCOMPARE(rows(m_db, "r"), QStringList{s("Rock:600:1:mb:Rock")});
        QCOMPARE(value(m_db, s("SELECT genre FROM albums WHERE dir='r'")).toString(), s("Rock"));
    }

    void unspecifiedWhenNothingIsLeft()
    {
        // A crowned tag row and an uncrowned hint row; both give way to the new call.
        QCOMPARE(run(m_db, s("INSERT INTO album_genre(dir,genre,share,top,source) VALUES('r','Jazz',1000,1,'tag'),('r','Folk',300,0,'hint')")), QString());
        // No ok pointer is passed here; the flag is optional.
        QCOMPARE(writeTagGenres(m_db, s("r"), s("Unspecified"), QString()), s("Unspecified"));
        // With nothing left, the record gets a single Unspecified row with share 1000, source tag
        // and raw Unspecified, and that row is crowned.
        QCOMPARE(rows(m_db, "r"), QStringList{s("Unspecified:1000:1:tag:Unspecified")});
    }

    void tiedVotesShareTheCrown()
    {
        // Two votes tie at 500 and Folk trails at 100; none of the rows is crowned beforehand.
        QCOMPARE(run(m_db, s("INSERT INTO album_genre(dir,genre,share,top,source) VALUES('r','Rock',500,0,'vote'),('r','Jazz',500,0,'vote'),('r','Folk',100,0,'vote')")), QString());
        // Both tied genres are crowned, and the label joins them alphabetically with " · ", as
        // genreCrownExpr does; Folk at 100 stays out.
        QCOMPARE(writeTagGenres(m_db, s("r"), s("Unspecified"), QString()), s("Jazz · Rock"));
        QCOMPARE(value(m_db, s("SELECT genre FROM albums WHERE dir='r'")).toString(), s("Jazz · Rock"));
    }

    void existingGenreIsOnlyCrowned()
    {
        // Jazz is already present from mb with share 700 and raw "jazz".
        QCOMPARE(run(m_db, s("INSERT INTO album_genre(dir,genre,share,top,source,raw) VALUES('r','Jazz',700,0,'mb','jazz')")), QString());
        QCOMPARE(writeTagGenres(m_db, s("r"), s("Jazz"), QString()), s("Jazz"));
        // The matching tag adds no second row and changes neither share, source nor raw; only top
        // goes from 0 to 1.
        QCOMPARE(rows(m_db, "r"), QStringList{s("Jazz:700:1:mb:jazz")});
    }

    void failuresClearTheFlag()
    {
        // This trigger aborts every insert into album_genre, so the write cannot land.
        QCOMPARE(run(m_db, s("CREATE TRIGGER refuse BEFORE INSERT ON album_genre BEGIN SELECT RAISE(ABORT,'no'); END")), QString());
        bool ok = true;
        // The returned label is still the tag's genre even though nothing was written; the failure
        // shows only in the flag, and since init fails the test on any warning, it arrives without
        // a warning.
        QCOMPARE(writeTagGenres(m_db, s("r"), s("Jazz"), QString(), &ok), s("Jazz"));
        QVERIFY(!ok);
        // No partial row is left behind after the refused insert.
        QVERIFY(rows(m_db, "r").isEmpty());
    }

    void crownTriggersReportEachFailure()
    {
        // The climb has already made all three crown triggers, so each create here fails.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(s("^\\[db\\] ag_crown_i failed: trigger ag_crown_i already exists")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(s("^\\[db\\] ag_crown_u failed: ")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(s("^\\[db\\] ag_crown_d failed: ")));
        // One warning per trigger shows that a failed create does not stop the attempts at the
        // other two.
        QVERIFY(!quenlet::schema::createCrownTriggers(m_db));
        // With ag_crown_u gone, the next call can make that one and must still fail on the other
        // two.
        QCOMPARE(run(m_db, s("DROP TRIGGER ag_crown_u")), QString());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(s("^\\[db\\] ag_crown_i failed: ")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(s("^\\[db\\] ag_crown_d failed: ")));
        QVERIFY(!quenlet::schema::createCrownTriggers(m_db));
        // ag_crown_u exists after the second call even though the call returned false, so the
        // trigger made in a failing call is kept.
        QVERIFY(tableExists(m_db, s("ag_crown_u")));
    }

    void wallHidesWhatTheFaceShows()
    {
        // face is the family's face (face=1) and m1 and m2 are plain members of family F.
        QCOMPARE(run(m_db, s("UPDATE albums SET family='F', face=1 WHERE dir='face'")), QString());
        QCOMPARE(run(m_db, s("UPDATE albums SET family='F' WHERE dir IN ('m1','m2')")), QString());
        // face and alone both carry a crowned Jazz; alone is outside any family, so its row is
        // never compared with a face.
        QCOMPARE(run(m_db, s("INSERT INTO album_genre(dir,genre,top) VALUES('face','Jazz',1),('alone','Jazz',1)")), QString());
        // The triggers hide as rows arrive.
        QCOMPARE(run(m_db, s("INSERT INTO album_genre(dir,genre,top) VALUES('m1','Jazz',1),('m1','Blues',0)")), QString());
        QCOMPARE(hidden(m_db, "m1", "Jazz"), s("hidden"));
        // Blues stays shown because the face has no Blues row.
        QCOMPARE(hidden(m_db, "m1", "Blues"), s("shown"));
        QCOMPARE(hidden(m_db, "alone", "Jazz"), s("shown"));
        // The face's own rows are never hidden by themselves.
        QCOMPARE(hidden(m_db, "face", "Jazz"), s("shown"));

        // The face's Jazz leaves its shelf: the member shows it again.
        QCOMPARE(run(m_db, s("UPDATE album_genre SET top=0, share=100 WHERE dir='face'")), QString());
        // share 100 is below 10 × 30 = 300 and top is 0, so the face's Jazz is off the shelf and
        // m1's Jazz shows.
        QCOMPARE(hidden(m_db, "m1", "Jazz"), s("shown"));
        // At least ten times genreMinShare (30%) is on the shelf without being top.
        QCOMPARE(run(m_db, s("UPDATE album_genre SET share=300 WHERE dir='face'")), QString());
        // share 300 meets 10 × 30 = 300, the shelf condition's >= bound, so the face's Jazz is
        // back on the shelf and m1's Jazz is hidden again.
        QCOMPARE(hidden(m_db, "m1", "Jazz"), s("hidden"));
        QCOMPARE(run(m_db, s("DELETE FROM album_genre WHERE dir='face'")), QString());
        // Deleting the face's row unhides the member at once, through the delete trigger.
        QCOMPARE(hidden(m_db, "m1", "Jazz"), s("shown"));

        // A member that becomes the face shows its rows; the old face's rows are hidden.
        QCOMPARE(run(m_db, s("INSERT INTO album_genre(dir,genre,top) VALUES('face','Jazz',1)")), QString());
        QCOMPARE(hidden(m_db, "m1", "Jazz"), s("hidden"));
        // The old face is cleared first, so at no point in the swap do two records of family F
        // carry face=1.
        QCOMPARE(run(m_db, s("UPDATE albums SET face=NULL WHERE dir='face'")), QString());
        QCOMPARE(run(m_db, s("UPDATE albums SET face=1 WHERE dir='m1'")), QString());
        QCOMPARE(hidden(m_db, "m1", "Jazz"), s("shown"));
        // The old face is now a plain member whose Jazz the new face already shows.
        QCOMPARE(hidden(m_db, "face", "Jazz"), s("hidden"));
        // album_wall leaves out hidden rows, so the old face's Jazz is missing here.
        QCOMPARE(column(m_db, s("SELECT dir FROM album_wall WHERE genre='Jazz' ORDER BY dir")), (QStringList{s("alone"), s("m1")}));
        // album_shelf takes no notice of hiding and lists every shelved Jazz row, the hidden one
        // included.
        QCOMPARE(column(m_db, s("SELECT dir FROM album_shelf WHERE genre='Jazz' ORDER BY dir")), (QStringList{s("alone"), s("face"), s("m1")}));
    }

    void hidingFollowsTheShareSetting()
    {
        QCOMPARE(run(m_db, s("UPDATE albums SET family='F', face=1 WHERE dir='face'")), QString());
        QCOMPARE(run(m_db, s("UPDATE albums SET family='F' WHERE dir='m1'")), QString());
        // The face's Jazz is not crowned but its share 400 reaches 10 × 30 = 300, so it is on the
        // shelf.
        QCOMPARE(run(m_db, s("INSERT INTO album_genre(dir,genre,share,top) VALUES('face','Jazz',400,0),('face','Rock',1000,1),('m1','Jazz',1000,1)")), QString());
        // Hidden by the triggers under the starting setting of 30.
        QCOMPARE(hidden(m_db, "m1", "Jazz"), s("hidden"));
        // A stale mark on a record that stands alone goes.
        QCOMPARE(run(m_db, s("INSERT INTO album_genre(dir,genre,top,hidden) VALUES('alone','Pop',1,1)")), QString());

        // Raising genreMinShare to 50 moves the bar to 500, above the face's 400; editing meta
        // directly recomputes nothing.
        QCOMPARE(run(m_db, s("UPDATE meta SET value='50' WHERE key='genreMinShare'")), QString());
        // The two keys now disagree, which is the state hideWallGenres is run to settle.
        QVERIFY(meta(m_db, "wallHiddenShare") != meta(m_db, "genreMinShare"));
        QVERIFY(quenlet::schema::hideWallGenres(m_db));
        // The share the marks were computed with is recorded as wallHiddenShare.
        QCOMPARE(meta(m_db, "wallHiddenShare"), s("50"));
        // 400 < 500, so the face's Jazz is off the shelf and m1's Jazz shows again.
        QCOMPARE(hidden(m_db, "m1", "Jazz"), s("shown"));
        // The recompute also clears a mark on a record that is in no family.
        QCOMPARE(hidden(m_db, "alone", "Pop"), s("shown"));
    }

    void expressions()
    {
        // The crown label takes the dir as a placeholder, leaves out Mixtape and joins the crowned
        // genres alphabetically; with no crowned row, group_concat yields NULL.
        QCOMPARE(quenlet::schema::genreCrownExpr(s("?")),
                 s("(SELECT group_concat(genre,' · ') FROM (SELECT genre FROM album_genre WHERE dir=? AND top=1 AND "
                   "genre<>'Mixtape' ORDER BY genre))"));
        // Shares are counted out of 1000 while genreMinShare is a percentage, hence the factor 10:
        // 30 becomes 300, which is 30% of 1000.
        QCOMPARE(quenlet::schema::shelfCondition(s("sg")),
                 s("(sg.top=1 OR sg.share >= 10*(SELECT CAST(value AS INTEGER) FROM meta WHERE key='genreMinShare'))"));
    }
};

QTEST_GUILESS_MAIN(TestGenreRows)
#include "tst_genrerows.moc"
