// What the triggers of version 58 keep consistent, and the steps of the ladder that change data.

#include "library/db.h"
#include "library/schema/schema.h"
#include "tests/library/schemafixture.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <QTest>

using namespace fixture;

namespace {

// Adds a record and its enrich_album row; answers its id.
qint64 addRecord(const QSqlDatabase &db, const QString &dir, const QVariantMap &album = {},
                 const QVariantMap &enrich = {})
{
    // Every record gets dir and an mtime of 1. Each key of album adds one more column, and all
    // values are bound as parameters.
    QStringList cols{s("dir"), s("mtime")};
    QVariantList vals{dir, 1};
    for (auto it = album.begin(); it != album.end(); ++it) {
        cols << it.key();
        vals << it.value();
    }
    QStringList marks;
    // One placeholder per column, so the counts always match.
    for (qsizetype i = 0; i < cols.size(); ++i)
        marks << s("?");
    const QString err = run(db, QStringLiteral("INSERT INTO albums(%1) VALUES(%2)").arg(cols.join(QLatin1Char(',')), marks.join(QLatin1Char(','))), vals);
    // qFatal ends the whole test run, since no later check can hold without the record.
    if (!err.isEmpty())
        qFatal("%s", qPrintable(err));
    // The enrich_album row is added only when enrich has fields, and it is linked to the record by
    // the same dir.
    if (!enrich.isEmpty()) {
        QStringList ecols{s("dir")};
        QVariantList evals{dir};
        QStringList emarks{s("?")};
        for (auto it = enrich.begin(); it != enrich.end(); ++it) {
            ecols << it.key();
            evals << it.value();
            emarks << s("?");
        }
        const QString e = run(db, QStringLiteral("INSERT INTO enrich_album(%1) VALUES(%2)").arg(ecols.join(QLatin1Char(',')), emarks.join(QLatin1Char(','))), evals);
        if (!e.isEmpty())
            qFatal("%s", qPrintable(e));
    }
    // The id is read back by dir, so it is the one the database assigned.
    return value(db, s("SELECT id FROM albums WHERE dir=?"), {dir}).toLongLong();
}

QStringList queued(const QSqlDatabase &db)
{
    // Sorted, so comparisons do not depend on the order in which triggers queued the keys.
    QStringList q = column(db, s("SELECT family FROM family_dirty"));
    q.sort();
    return q;
}

QString label(const QSqlDatabase &db, const char *dir)
{
    const QVariant v = value(db, s("SELECT genre FROM albums WHERE dir=?"), {s(dir)});
    // A null genre is shown as "<null>", so a cleared label can be told apart from any text.
    return v.isNull() ? s("<null>") : v.toString();
}

} // namespace

// init gives every test a library at currentVersion. Tests of a single step open another library
// at the version just before it and climb one rung.
class TestSchemaSteps : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    int m_serial = 0;
    QSqlDatabase m_db;

    // Opens a new file under its own connection name and climbs it to version. A failed climb ends
    // the run.
    QSqlDatabase library(int version)
    {
        const QString name = QStringLiteral("lib%1").arg(++m_serial);
        QSqlDatabase db = openLibrary(m_dir.filePath(name + QStringLiteral(".db")), name);
        if (!climb(db, version))
            qFatal("climb to %d failed", version);
        return db;
    }

private slots:
    void initTestCase()
    {
        // Turns off info messages of every category for the whole run, so the climbs done in init
        // stay quiet.
        QLoggingCategory::setFilterRules(QStringLiteral("*.info=false"));
    }

    void init()
    {
        // Set before the climb in init, so a warning from the climb itself also fails the test.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        m_db = library(quenlet::schema::currentVersion);
    }

    void cleanup()
    {
        m_db = QSqlDatabase();
        closeAll();
    }

    // Top rows in album_genre set albums.genre: "Old" becomes "Jazz", then "Jazz · Rock". Mixtape
    // counts as a top row but never enters the label. A record whose only top row is Mixtape gets
    // a null label.
    void crownFollowsTopRows()
    {
        addRecord(m_db, s("r"), {{s("genre"), s("Old")}});
        QCOMPARE(run(m_db, s("INSERT INTO album_genre(dir,genre,top) VALUES('r','Jazz',1)")), QString());
        QCOMPARE(label(m_db, "r"), s("Jazz"));
        QCOMPARE(run(m_db, s("INSERT INTO album_genre(dir,genre,top) VALUES('r','Rock',1)")), QString());
        QCOMPARE(label(m_db, "r"), s("Jazz · Rock"));
        QCOMPARE(run(m_db, s("INSERT INTO album_genre(dir,genre,top) VALUES('r','Mixtape',1)")), QString());
        QCOMPARE(label(m_db, "r"), s("Jazz · Rock"));

        addRecord(m_db, s("m"), {{s("genre"), s("Old")}});
        QCOMPARE(run(m_db, s("INSERT INTO album_genre(dir,genre,top) VALUES('m','Mixtape',1)")), QString());
        QCOMPARE(label(m_db, "m"), s("<null>"));

        addRecord(m_db, s("t"));
        QCOMPARE(run(m_db, s("INSERT INTO album_genre(dir,genre,top) VALUES('t','Jazz',1)")), QString());
        // Turning top off, and later deleting the row, leaves the label "Jazz" as it was.
        QCOMPARE(run(m_db, s("UPDATE album_genre SET top=0 WHERE dir='t'")), QString());
        QCOMPARE(label(m_db, "t"), s("Jazz"));
        QCOMPARE(run(m_db, s("UPDATE album_genre SET top=1 WHERE dir='t'")), QString());
        QCOMPARE(run(m_db, s("DELETE FROM album_genre WHERE dir='t'")), QString());
        QCOMPARE(label(m_db, "t"), s("Jazz"));
    }

    // A row inserted without shuffle is given a non-negative number, while the explicit 7 on Rock
    // is kept.
    void shuffleIsGivenOnce()
    {
        addRecord(m_db, s("r"));
        QCOMPARE(run(m_db, s("INSERT INTO album_genre(dir,genre) VALUES('r','Jazz')")), QString());
        QCOMPARE(run(m_db, s("INSERT INTO album_genre(dir,genre,shuffle) VALUES('r','Rock',7)")), QString());
        const QVariant shuffled = value(m_db, s("SELECT shuffle FROM album_genre WHERE genre='Jazz'"));
        QVERIFY(!shuffled.isNull());
        QVERIFY(shuffled.toLongLong() >= 0);
        QCOMPARE(value(m_db, s("SELECT shuffle FROM album_genre WHERE genre='Rock'")).toInt(), 7);
    }

    void firstSeenAndPermanentIds()
    {
        // first_seen is in milliseconds. A record added without it gets the current time, checked
        // to fall within five seconds of this mark.
        const qint64 before = QDateTime::currentSecsSinceEpoch() * 1000;
        const qint64 id = addRecord(m_db, s("r"));
        addRecord(m_db, s("given"), {{s("first_seen"), 5}});
        const qint64 seen = value(m_db, s("SELECT first_seen FROM albums WHERE dir='r'")).toLongLong();
        QVERIFY(seen >= before && seen <= before + 5000);
        QCOMPARE(value(m_db, s("SELECT first_seen FROM albums WHERE dir='given'")).toInt(), 5);
        QCOMPARE(run(m_db, s("DELETE FROM albums WHERE dir='given'")), QString());
        QCOMPARE(run(m_db, s("DELETE FROM albums WHERE dir='r'")), QString());
        // Ids are not reused. After both records are deleted, the new one gets an id above id + 1,
        // so above both old ones.
        QVERIFY(addRecord(m_db, s("r")) > id + 1);
    }

    void deletingARecordCleansUp()
    {
        // The face of family F also carries a work key, a box key and a status. m1 and m2 are the
        // rest of F.
        const qint64 face = addRecord(m_db, s("face"), {{s("family"), s("F")}, {s("face"), 1}, {s("family_n"), 3}, {s("artist_search"), s("akey")}},
                                      {{s("work_id"), s("rg:1")}, {s("box_album"), s("box:1")}, {s("mb_status"), s("MB_OK")}});
        addRecord(m_db, s("m1"), {{s("family"), s("F")}});
        addRecord(m_db, s("m2"), {{s("family"), s("F")}});
        // The inserts above queued keys. The queue is emptied so only what the delete queues is
        // compared.
        QCOMPARE(run(m_db, s("DELETE FROM family_dirty")), QString());
        // One row per dependent table, tied to the face by dir, by its id, or by its artist key
        // akey.
        for (const QString &sql : {
                 QStringLiteral("INSERT INTO album_artist(dir,akey,name) VALUES('face','akey','A')"),
                 QStringLiteral("INSERT INTO track_composition VALUES(%1,0,1,1,1,NULL,'p','file')").arg(face),
                 QStringLiteral("INSERT INTO album_composition(album,composition,canon,perf,title,nparts_here,nparts_all,first_idx,last_idx) VALUES(%1,1,1,'p','t',1,1,0,0)").arg(face),
                 QStringLiteral("INSERT INTO album_born VALUES(%1,'akey',1,1900)").arg(face),
                 QStringLiteral("INSERT INTO artist_born VALUES('akey',1900,'mb')"),
                 QStringLiteral("INSERT INTO genre_hint_tried VALUES('face','sig')"),
             })
            QCOMPARE(run(m_db, sql), QString());

        QCOMPARE(run(m_db, s("DELETE FROM albums WHERE dir='face'")), QString());
        for (const char *table : {"album_artist", "track_composition", "album_composition", "album_born", "artist_born",
                                  "genre_hint_tried"})
            QVERIFY2(value(m_db, QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(table))).toInt() == 0, table);
        // Deleting the face queues its family, its box and its work, and removes every dependent
        // row above, including the artist_born row for its akey.
        QCOMPARE(queued(m_db), (QStringList{s("F"), s("box:1"), s("rg:1")}));
        // The face is gone: the rest of the family stands alone until the family is worked out again.
        QCOMPARE(value(m_db, s("SELECT COUNT(*) FROM albums WHERE family IS NOT NULL")).toInt(), 0);
    }

    // While the face and one member remain, F is kept. Once only the face is left, family is
    // cleared on it too.
    void deletingAMemberKeepsTheFamily()
    {
        addRecord(m_db, s("face"), {{s("family"), s("F")}, {s("face"), 1}});
        addRecord(m_db, s("m1"), {{s("family"), s("F")}});
        addRecord(m_db, s("m2"), {{s("family"), s("F")}});
        QCOMPARE(run(m_db, s("DELETE FROM albums WHERE dir='m2'")), QString());
        QCOMPARE(value(m_db, s("SELECT COUNT(*) FROM albums WHERE family='F'")).toInt(), 2);
        QCOMPARE(run(m_db, s("DELETE FROM albums WHERE dir='m1'")), QString());
        QCOMPARE(value(m_db, s("SELECT COUNT(*) FROM albums WHERE family='F'")).toInt(), 0);
    }

    // A CD or no badge without a soft part does not queue the work when the tracklist changes.
    // SACD, DVD-Audio, Blu-ray or part_soft=1 do.
    void tracklistChanges_data()
    {
        QTest::addColumn<QVariant>("badge");
        QTest::addColumn<int>("soft");
        QTest::addColumn<bool>("queues");
        QTest::addRow("cd") << QVariant(s("CD")) << 0 << false;
        QTest::addRow("no badge") << QVariant() << 0 << false;
        QTest::addRow("sacd") << QVariant(s("SACD")) << 0 << true;
        QTest::addRow("dvd") << QVariant(s("DVD-Audio")) << 0 << true;
        QTest::addRow("blu-ray") << QVariant(s("Blu-ray")) << 0 << true;
        QTest::addRow("soft part") << QVariant(s("CD")) << 1 << true;
    }

    void tracklistChanges()
    {
        QFETCH(QVariant, badge);
        QFETCH(int, soft);
        QFETCH(bool, queues);
        addRecord(m_db, s("r"), {{s("badge"), badge}, {s("tracklist"), s("[]")}, {s("family"), s("F")}, {s("sound_fp"), s("fp")}, {s("sound_fp_at"), 1}},
                  {{s("work_id"), s("rg:9")}, {s("derived_from"), s("d")}, {s("works_from"), s("x")}, {s("guess_from"), s("x")}, {s("part_from"), s("x")}, {s("part_soft"), soft}});
        QCOMPARE(run(m_db, s("DELETE FROM family_dirty")), QString());
        // Any tracklist change clears works_from, guess_from and part_from on the enrich row, and
        // clears sound_fp_at.
        QCOMPARE(run(m_db, s("UPDATE albums SET tracklist='[{}]' WHERE dir='r'")), QString());
        QCOMPARE(column(m_db, s("SELECT coalesce(works_from,'-')||coalesce(guess_from,'-')||coalesce(part_from,'-') FROM enrich_album")),
                 QStringList{s("---")});
        QVERIFY(value(m_db, s("SELECT sound_fp_at FROM albums")).isNull());
        // Clearing sound_fp_at asks for a new fingerprint; the family waits for that, not for the tracklist.
        QCOMPARE(queued(m_db).contains(s("rg:9")), queues);
    }

    // The insert, two mbid changes, a listener_version row and an artist change all touch r, yet
    // rg:1 appears once in the queue.
    void familyQueueHoldsEachKeyOnce()
    {
        addRecord(m_db, s("r"), {}, {{s("work_id"), s("rg:1")}, {s("mbid"), s("a")}});
        QCOMPARE(run(m_db, s("UPDATE enrich_album SET mbid='b'")), QString());
        QCOMPARE(run(m_db, s("UPDATE enrich_album SET mbid='c'")), QString());
        QCOMPARE(run(m_db, s("INSERT INTO listener_version(dir,starred) VALUES('r',1)")), QString());
        QCOMPARE(run(m_db, s("UPDATE albums SET artist='new' WHERE dir='r'")), QString());
        QCOMPARE(queued(m_db), QStringList{s("rg:1")});
    }

    void enrichChangesQueueFamilies_data()
    {
        QTest::addColumn<QString>("update");
        QTest::addColumn<QStringList>("queue");
        // A new box queues both the new box key and the record's work.
        QTest::addRow("box") << s("UPDATE enrich_album SET box_album='box:2'") << QStringList{s("box:2"), s("rg:1")};
        // edition_title queues the work only when part_of marks the record as one of a set. The
        // queue is emptied after setting part_of, so only the edition change is compared.
        QTest::addRow("edition of a set") << s("UPDATE enrich_album SET part_of=2; DELETE FROM family_dirty; UPDATE enrich_album SET edition_title='x'")
                                          << QStringList{s("rg:1")};
        QTest::addRow("edition of one disc") << s("UPDATE enrich_album SET edition_title='x'") << QStringList();
        // Setting part_from queues the work. Clearing it does not, and neither does confidence.
        // Deleting the enrich row does queue the work.
        QTest::addRow("placed") << s("UPDATE enrich_album SET part_from='d'") << QStringList{s("rg:1")};
        QTest::addRow("placement dropped") << s("UPDATE enrich_album SET part_from=NULL") << QStringList();
        QTest::addRow("confidence") << s("UPDATE enrich_album SET confidence=1") << QStringList();
        QTest::addRow("deleted") << s("DELETE FROM enrich_album") << QStringList{s("rg:1")};
    }

    void enrichChangesQueueFamilies()
    {
        QFETCH(QString, update);
        QFETCH(QStringList, queue);
        addRecord(m_db, s("r"), {}, {{s("work_id"), s("rg:1")}, {s("derived_from"), s("d")}, {s("part_from"), s("old")}});
        QCOMPARE(run(m_db, s("DELETE FROM family_dirty")), QString());
        // A row may hold several statements joined by "; ", which are run one at a time.
        for (const QString &sql : update.split(QStringLiteral("; ")))
            QCOMPARE(run(m_db, sql), QString());
        QCOMPARE(queued(m_db), queue);
    }

    // A new artist_search clears born_from and removes the artist_born rows of the old and new
    // keys, keeping "other". It also removes the album_artist rows. MB_NOMATCH then clears
    // guess_from, and a new sound_fp queues the family.
    void resetsOfOwedWork()
    {
        addRecord(m_db, s("r"), {{s("artist_search"), s("old")}, {s("family"), s("F")}, {s("sound_fp"), s("a")}},
                  {{s("born_from"), s("x")}, {s("guess_from"), s("x")}, {s("mb_status"), s("MB_MAYBE")}});
        QCOMPARE(run(m_db, s("INSERT INTO artist_born VALUES('old',1,'mb'),('new',2,'mb'),('other',3,'mb')")), QString());
        QCOMPARE(run(m_db, s("INSERT INTO album_artist VALUES('r','old','Old')")), QString());
        QCOMPARE(run(m_db, s("UPDATE albums SET artist_search='new', artist='New' WHERE dir='r'")), QString());
        QVERIFY(value(m_db, s("SELECT born_from FROM enrich_album")).isNull());
        QCOMPARE(column(m_db, s("SELECT akey FROM artist_born")), QStringList{s("other")});
        QCOMPARE(value(m_db, s("SELECT COUNT(*) FROM album_artist")).toInt(), 0);
        QCOMPARE(run(m_db, s("UPDATE enrich_album SET mb_status='MB_NOMATCH'")), QString());
        QVERIFY(value(m_db, s("SELECT guess_from FROM enrich_album")).isNull());
        QCOMPARE(run(m_db, s("DELETE FROM family_dirty")), QString());
        QCOMPARE(run(m_db, s("UPDATE albums SET sound_fp='b' WHERE dir='r'")), QString());
        QCOMPARE(queued(m_db), QStringList{s("F")});
    }

    // perf in track_composition follows family. The boxed disc takes its box key, the plain one
    // takes the family, and with no family perf becomes "a:" and the id, for example "a:2" for id
    // 2.
    void performanceKeyFollowsTheFamily()
    {
        const qint64 boxed = addRecord(m_db, s("b"), {}, {{s("box_album"), s("box:1")}, {s("part_from"), s("d")}, {s("derived_from"), s("d")}});
        const qint64 plain = addRecord(m_db, s("p"));
        for (qint64 id : {boxed, plain})
            QCOMPARE(run(m_db, QStringLiteral("INSERT INTO track_composition VALUES(%1,0,1,1,1,NULL,'old','file')").arg(id)), QString());
        QCOMPARE(run(m_db, s("UPDATE albums SET family='F'")), QString());
        QCOMPARE(value(m_db, s("SELECT perf FROM track_composition WHERE album=?"), {boxed}).toString(), s("box:1"));
        QCOMPARE(value(m_db, s("SELECT perf FROM track_composition WHERE album=?"), {plain}).toString(), s("F"));
        QCOMPARE(run(m_db, s("UPDATE albums SET family=NULL")), QString());
        QCOMPARE(value(m_db, s("SELECT perf FROM track_composition WHERE album=?"), {plain}).toString(), QStringLiteral("a:%1").arg(plain));
    }

    void orphanRowsGo()
    {
        // At version 12, rows for "gone", which has no record, are added to four tables. Step 13
        // must remove them and keep those of "kept".
        const QSqlDatabase db = library(12);
        addRecord(db, s("kept"));
        for (const char *table : {"album_person", "enrich_album", "enrich_proposal", "album_genre"}) {
            // album_person takes dir and person, enrich_proposal adds made_at to dir and mbid,
            // album_genre takes dir and genre, and enrich_album takes dir and mbid.
            const QString cols = QLatin1String(table) == QLatin1String("album_person") ? s("dir,person")
                                 : QLatin1String(table) == QLatin1String("enrich_proposal") ? s("dir,mbid,made_at")
                                 : QLatin1String(table) == QLatin1String("album_genre") ? s("dir,genre")
                                                                                        : s("dir,mbid");
            // Tables with three columns take 1 as their third value.
            const QString vals = cols.count(QLatin1Char(',')) == 2 ? s("?,'x',1") : s("?,'x'");
            for (const char *dir : {"kept", "gone"})
                QCOMPARE(run(db, QStringLiteral("INSERT INTO %1(%2) VALUES(%3)").arg(QLatin1String(table), cols, vals), {s(dir)}), QString());
        }
        QVERIFY(climb(db, 13));
        for (const char *table : {"album_person", "enrich_album", "enrich_proposal", "album_genre"})
            QCOMPARE(column(db, QStringLiteral("SELECT dir FROM %1").arg(QLatin1String(table))), QStringList{s("kept")});
    }

    void severalNewWithoutTheOldIndex()
    {
        const QSqlDatabase db = library(24);
        // Step 25 must create i_al_several_new even after i_al_several is gone. tableExists is
        // asked for an index name here.
        QCOMPARE(run(db, s("DROP INDEX i_al_several")), QString());
        QVERIFY(climb(db, 25));
        QVERIFY(tableExists(db, s("i_al_several_new")));
    }

    // Step 31 rewrites the labels written at 30: both overrides and a's label come out as single
    // labels. The tag genre of b is split into Pop and Rock rows that keep its share, top and
    // source, with raw set to the name. The Jazz row loses top, and b's label becomes "Pop ·
    // Rock".
    void genreDotRepair()
    {
        const QSqlDatabase db = library(30);
        addRecord(db, s("a"), {{s("genre"), s("RockÂ·Pop")}});
        addRecord(db, s("b"), {{s("genre"), s("Rock Â· Pop")}});
        for (const char *sql : {
                 "INSERT INTO overrides(dir,track_index,genre,updated_at) VALUES('a',-1,'RockÂ·Pop',1)",
                 "INSERT INTO overrides(dir,track_index,genre,updated_at) VALUES('b',-1,'Rock Â· Pop',1)",
                 "INSERT INTO album_genre(dir,genre,share,top,source) VALUES('b','Rock Â· Pop',1000,1,'tag')",
                 "INSERT INTO album_genre(dir,genre,share,top,source) VALUES('b','Jazz',500,1,'mb')",
             })
            QCOMPARE(run(db, s(sql)), QString());
        QVERIFY(climb(db, 31));
        QCOMPARE(value(db, s("SELECT genre FROM overrides WHERE dir='a'")).toString(), s("Rock·Pop"));
        QCOMPARE(value(db, s("SELECT genre FROM overrides WHERE dir='b'")).toString(), s("Rock · Pop"));
        QCOMPARE(column(db, s("SELECT genre||':'||share||':'||top||':'||source||':'||raw FROM album_genre WHERE dir='b' AND source='tag' ORDER BY genre")),
                 (QStringList{s("Pop:1000:1:tag:Pop"), s("Rock:1000:1:tag:Rock")}));
        QCOMPARE(value(db, s("SELECT top FROM album_genre WHERE dir='b' AND genre='Jazz'")).toInt(), 0);
        QCOMPARE(label(db, "b"), s("Pop · Rock"));
        QCOMPARE(label(db, "a"), s("Rock·Pop"));
    }

    // Step 44 leaves hint_mapv absent where none was stored. Step 56 replaces a stored value with
    // rejudge-56 and empties genre_hint_tried.
    void genreHintsJudgedAgain()
    {
        const QSqlDatabase bare = library(43);
        QVERIFY(climb(bare, 44));
        QCOMPARE(meta(bare, "hint_mapv"), s("<absent>"));

        const QSqlDatabase db = library(55);
        QCOMPARE(run(db, s("INSERT INTO meta VALUES('hint_mapv','abc')")), QString());
        QCOMPARE(run(db, s("INSERT INTO genre_hint_tried VALUES('x','sig')")), QString());
        QVERIFY(climb(db, 56));
        QCOMPARE(meta(db, "hint_mapv"), s("rejudge-56"));
        QCOMPARE(value(db, s("SELECT COUNT(*) FROM genre_hint_tried")).toInt(), 0);
    }

    // Before step 39, rg:a has two copies without a family, rg:b already has one copy in a family,
    // rg:c is queued by hand and rg:d has one copy. Afterwards only rg:a and rg:c are queued, and
    // the two i_s39 indexes are gone.
    void copiesWithoutAFamilyAreQueued()
    {
        const QSqlDatabase db = library(38);
        const QVariantMap ok{{s("mb_status"), s("MB_OK")}};
        auto with = [&](const char *work) { QVariantMap m = ok; m.insert(s("work_id"), s(work)); return m; };
        addRecord(db, s("a1"), {}, with("rg:a"));
        addRecord(db, s("a2"), {}, with("rg:a"));
        addRecord(db, s("b1"), {}, with("rg:b"));
        addRecord(db, s("b2"), {{s("family"), s("rg:b")}}, with("rg:b"));
        addRecord(db, s("c1"), {}, with("rg:c"));
        addRecord(db, s("c2"), {}, with("rg:c"));
        addRecord(db, s("d1"), {}, with("rg:d"));
        QCOMPARE(run(db, s("DELETE FROM family_dirty")), QString());
        QCOMPARE(run(db, s("INSERT INTO family_dirty VALUES('rg:c')")), QString());
        QVERIFY(climb(db, 39));
        QCOMPARE(queued(db), (QStringList{s("rg:a"), s("rg:c")}));
        QVERIFY(!tableExists(db, s("i_s39_work")));
        QVERIFY(!tableExists(db, s("i_s39_fam")));
    }

    // Step 40 clears works_from only on x, whose composer_name Dvořák has a letter outside ASCII.
    // y, with Dvorak, keeps w.
    void composerNamesOutsideAscii()
    {
        const QSqlDatabase db = library(39);
        const qint64 accented = addRecord(db, s("x"), {}, {{s("works_from"), s("w")}, {s("guess_from"), s("g")}});
        const qint64 plain = addRecord(db, s("y"), {}, {{s("works_from"), s("w")}, {s("guess_from"), s("g")}});
        QCOMPARE(run(db, QStringLiteral("INSERT INTO album_composition(album,composition,canon,perf,title,composer,composer_name,nparts_here,nparts_all,first_idx,last_idx) VALUES(%1,1,1,'p','t','x','Dvořák',1,1,0,0),(%2,1,1,'p','t','y','Dvorak',1,1,0,0)").arg(accented).arg(plain)),
                 QString());
        QCOMPARE(run(db, s("UPDATE albums SET artist_search=dir")), QString());
        QVERIFY(climb(db, 40));
        QCOMPARE(column(db, s("SELECT dir||':'||coalesce(works_from,'-') FROM enrich_album ORDER BY dir")),
                 (QStringList{s("x:-"), s("y:w")}));
    }

    // Step 47 sets perf to the box key on a disc with box_album, clears edition_of, and queues the
    // box alone.
    void boxDiscsTakeTheBoxAsPerformance()
    {
        const QSqlDatabase db = library(46);
        const qint64 disc = addRecord(db, s("d"), {{s("family"), s("F")}}, {{s("box_album"), s("box:1")}, {s("part_from"), s("s")}, {s("derived_from"), s("s")}, {s("part_of"), 3}, {s("edition_of"), s("e")}});
        QCOMPARE(run(db, QStringLiteral("INSERT INTO track_composition VALUES(%1,0,1,1,1,NULL,'F','file')").arg(disc)), QString());
        QCOMPARE(run(db, s("DELETE FROM family_dirty")), QString());
        QVERIFY(climb(db, 47));
        QCOMPARE(value(db, s("SELECT perf FROM track_composition")).toString(), s("box:1"));
        QVERIFY(value(db, s("SELECT edition_of FROM enrich_album")).isNull());
        QCOMPARE(queued(db), QStringList{s("box:1")});
    }

    // Step 21 hides the Jazz top row of the member "other". It leaves the face's row and the
    // non-top Blues row alone, stores wallHiddenShare as 30, and queues F.
    void wallHidingStepWorksOutTheWholeLibrary()
    {
        const QSqlDatabase db = library(20);
        addRecord(db, s("face"), {{s("family"), s("F")}, {s("face"), 1}});
        addRecord(db, s("other"), {{s("family"), s("F")}});
        QCOMPARE(run(db, s("INSERT INTO album_genre(dir,genre,top) VALUES('face','Jazz',1),('other','Jazz',1),('other','Blues',0)")), QString());
        QVERIFY(climb(db, 21));
        QCOMPARE(column(db, s("SELECT dir||':'||genre||':'||coalesce(hidden,'-') FROM album_genre ORDER BY dir, genre")),
                 (QStringList{s("face:Jazz:-"), s("other:Blues:-"), s("other:Jazz:1")}));
        QCOMPARE(meta(db, "wallHiddenShare"), s("30"));
        QCOMPARE(queued(db), QStringList{s("F")});
    }

    // The stamp is forced to 57 on a library built only to 48, so step 58 runs without the anchor
    // table. Its statement fails, and the climb reports that failure.
    void driveNamesNeedTheAnchorTable()
    {
        const QSqlDatabase db = library(48);
        QCOMPARE(run(db, s("UPDATE meta SET value='57' WHERE key='schema_version'")), QString());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(s("^\\[db\\] label failed: no such table: anchor")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(s("^\\[db\\] schema step 57→58 \\(noting the name of each drive\\) FAILED")));
        QString error;
        QVERIFY(!climb(db, 58, &error));
        QCOMPARE(error, s("step 57→58, noting the name of each drive — no such table: anchor"));
    }
};

QTEST_GUILESS_MAIN(TestSchemaSteps)
#include "tst_schemasteps.moc"
