// The launch repairs: values later versions added, records earlier versions read wrongly (marked
// for reading again, each repair once, keyed in meta) and the listener's genres catching up.

#include "library/db.h"
#include "library/schema/repairs.h"
#include "library/schema/schema.h"
#include "tests/library/schemafixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <QTest>

using namespace fixture;

namespace {

// Inserts one record with mtime 5 plus any extra columns given; the column names are spliced into
// the SQL text, while all values are bound.
void addAlbum(const QSqlDatabase &db, const QString &dir, const QVariantMap &cols = {})
{
    QStringList names{s("dir"), s("mtime")};
    // mtime 5 is anything but 0, so a record added here starts unmarked for marked().
    QVariantList vals{dir, 5};
    QStringList marks{s("?"), s("?")};
    for (auto it = cols.begin(); it != cols.end(); ++it) {
        names << it.key();
        vals << it.value();
        marks << s("?");
    }
    const QString err = run(db, QStringLiteral("INSERT INTO albums(%1) VALUES(%2)").arg(names.join(QLatin1Char(',')), marks.join(QLatin1Char(','))), vals);
    // qFatal ends the run at once: a void helper cannot fail the test with QVERIFY, and every
    // later check would be meaningless without the row.
    if (!err.isEmpty())
        qFatal("%s", qPrintable(err));
}

// Builds the compact JSON stored in tracklist, one object per track with title "t" and the given
// artist; {"A","B"} gives two objects whose artists are A and B.
QString tracklist(const QStringList &artists)
{
    QJsonArray a;
    for (const QString &artist : artists)
        a.append(QJsonObject{{QStringLiteral("title"), QStringLiteral("t")}, {QStringLiteral("artist"), artist}});
    return QString::fromUtf8(QJsonDocument(a).toJson(QJsonDocument::Compact));
}

QStringList marked(const QSqlDatabase &db)
{
    // A repair marks a record for reading again by setting its mtime to 0; the list is sorted by
    // dir.
    return column(db, s("SELECT dir FROM albums WHERE mtime=0 ORDER BY dir"));
}

void repair(const QSqlDatabase &db, const std::function<bool()> &closing = {})
{
    // closing is passed on to the repairs, which ask it whether to stop; the default is an empty
    // function.
    quenlet::repairs::runLaunchRepairs(db, closing);
}

} // namespace

class TestRepairs : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    int m_serial = 0;
    QSqlDatabase m_db;

private slots:
    void init()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        // Info is off only during the climb, whose steps log at info level.
        QLoggingCategory::setFilterRules(QStringLiteral("*.info=false"));
        const QString name = QStringLiteral("lib%1").arg(++m_serial);
        m_db = openLibrary(m_dir.filePath(name + QStringLiteral(".db")), name);
        QVERIFY(climb(m_db, quenlet::schema::currentVersion));
        // The filter is cleared again so that the repairs' info lines are emitted;
        // QTest::ignoreMessage fails a test whose announced message never appears, so those lines
        // must get through.
        QLoggingCategory::setFilterRules(QString());
    }

    void cleanup()
    {
        m_db = QSqlDatabase();
        closeAll();
    }

    void everyLaunchFillsValues()
    {
        // An empty cover, together with the 'OK' art status added below, is the state whose art
        // status the repair is seen to clear.
        addAlbum(m_db, s("a"), {{s("cover"), s("")}});
        // first_seen is cleared and mtime set to 77, so the repair has a gap to fill and a known
        // value to fill it from.
        QCOMPARE(run(m_db, s("UPDATE albums SET first_seen=NULL, mtime=77")), QString());
        QCOMPARE(run(m_db, s("INSERT INTO album_genre(dir,genre,top) VALUES('a','Jazz',1)")), QString());
        // shuffle is cleared so the repair has a gap to fill there too.
        QCOMPARE(run(m_db, s("UPDATE album_genre SET shuffle=NULL")), QString());
        QCOMPARE(run(m_db, s("INSERT INTO enrich_album(dir,art_status) VALUES('a','OK')")), QString());
        repair(m_db);
        // raw is taken from the genre when it is missing.
        QCOMPARE(value(m_db, s("SELECT raw FROM album_genre")).toString(), s("Jazz"));
        QVERIFY(!value(m_db, s("SELECT shuffle FROM album_genre")).isNull());
        QCOMPARE(value(m_db, s("SELECT first_seen FROM albums")).toInt(), 77);
        QVERIFY(value(m_db, s("SELECT art_status FROM enrich_album")).isNull());
        // The once-only repairs set their keys even when there is nothing to mark.
        for (const char *key : {"nothing_genre_v2", "box_disc_cover_v1", "compilation_artist_v1"})
            QCOMPARE(meta(m_db, key), s("1"));
    }

    void tagsThatAreNoGenre()
    {
        addAlbum(m_db, s("unknown"), {{s("artist"), s("Someone")}});
        addAlbum(m_db, s("self"), {{s("artist"), s("The Band")}});
        addAlbum(m_db, s("fine"), {{s("artist"), s("Someone")}});
        addAlbum(m_db, s("hint"), {{s("artist"), s("Someone")}});
        // Four rows: a tag named Unknown, a vote equal to the record's own artist (raw in another
        // case), a real genre, and a hint row named Other.
        QCOMPARE(run(m_db, s("INSERT INTO album_genre(dir,genre,top,source,raw) VALUES('unknown','Unknown',1,'tag','Unknown'),"
                             "('self','The Band',1,'vote','the band'),('fine','Jazz',1,'tag','Jazz'),('hint','Other',1,'hint','Other')")),
                 QString());
        // The count of 2 covers unknown and self; the hint row named Other is not counted.
        QTest::ignoreMessage(QtInfoMsg, "[genres] 2 record(s) sat on a shelf named after a tag that is no genre — they will be read again");
        repair(m_db);
        // Only the records whose shelf came from a tag or vote that is no genre are marked.
        QCOMPARE(marked(m_db), (QStringList{s("self"), s("unknown")}));
        QCOMPARE(meta(m_db, "nothing_genre_v2"), s("1"));

        // Once only.
        QCOMPARE(run(m_db, s("UPDATE albums SET mtime=5")), QString());
        // The key nothing_genre_v2 is set now, so the same rows, still present, are not marked a
        // second time.
        repair(m_db);
        QVERIFY(marked(m_db).isEmpty());
    }

    void failedReadsKeepTheRepairOwed()
    {
        // SQLite refuses to drop a column that an index uses, so i_ag_no_raw must go before raw.
        QCOMPARE(run(m_db, s("DROP INDEX i_ag_no_raw")), QString());
        QCOMPARE(run(m_db, s("ALTER TABLE album_genre DROP COLUMN raw")), QString());
        // Without raw and mixtape, the genre and compilation repairs cannot read; the box disc
        // cover repair reads neither column.
        QCOMPARE(run(m_db, s("ALTER TABLE albums DROP COLUMN mixtape")), QString());
        addAlbum(m_db, s("a"), {{s("artist"), s("A")}});
        // Each failing read gives its own warning, and the repairs after it still run.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(s("^\\[db\\] album_genre: raw failed: no such column: raw")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(s("^\\[db\\] junk genres: read failed: no such column: g.raw")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(s("^\\[db\\] compilation artist: read failed: no such column: a.mixtape")));
        repair(m_db);
        // A repair whose read failed writes no key, so the next launch tries it again.
        QCOMPARE(meta(m_db, "nothing_genre_v2"), s("<absent>"));
        QCOMPARE(meta(m_db, "compilation_artist_v1"), s("<absent>"));
        // The box disc cover repair completes and is keyed despite the failures around it.
        QCOMPARE(meta(m_db, "box_disc_cover_v1"), s("1"));
    }

    void boxDiscCovers()
    {
        // Only this record is marked: its sleeve lies in a sibling CD folder and the file name
        // carries that disc's number.
        addAlbum(m_db, s("@1/Box/CD1"), {{s("cover"), s("@1/Box/CD2/cd2 front.jpg")}});
        // The sleeve lies in the record's own folder, whatever its file name.
        addAlbum(m_db, s("@1/Box/CD3"), {{s("cover"), s("@1/Box/CD3/cd1.jpg")}});
        // The sleeve is in a sibling CD folder, but its file name carries no disc number.
        addAlbum(m_db, s("@1/Box2/CD1"), {{s("cover"), s("@1/Box2/CD2/front.jpg")}});
        // The folder is not a CD of a box.
        addAlbum(m_db, s("@1/Other"), {{s("cover"), s("@1/Box/CD2/cd2.jpg")}});
        // The cover is the parent key rather than a file under a CD folder.
        addAlbum(m_db, s("@1/Disc 2"), {{s("cover"), s("@1")}});
        // A plain path, not an @ location key.
        addAlbum(m_db, s("/old/CD1"), {{s("cover"), s("/old/CD2/cd2.jpg")}});
        QTest::ignoreMessage(QtInfoMsg, "[covers] 1 CD(s) of a box showed another CD's sleeve — they will be read again");
        repair(m_db);
        QCOMPARE(marked(m_db), QStringList{s("@1/Box/CD1")});
        QCOMPARE(meta(m_db, "box_disc_cover_v1"), s("1"));
    }

    void boxDiscCoversKeepNothingOnAFailedMark()
    {
        addAlbum(m_db, s("@1/Box/CD1"), {{s("cover"), s("@1/Box/CD2/cd2.jpg")}});
        addAlbum(m_db, s("@1/Box/CD2"), {{s("cover"), s("@1/Box/CD1/cd1.jpg")}});
        // The trigger refuses only CD2's mark, while CD1's mark would go through.
        QCOMPARE(run(m_db, s("CREATE TRIGGER refuse BEFORE UPDATE OF mtime ON albums WHEN NEW.dir='@1/Box/CD2' BEGIN SELECT RAISE(ABORT,'refused'); END")),
                 QString());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(s("^\\[db\\] box disc covers: mark failed: refused")));
        // The count of 2 is logged before marking, so it appears even though the marking then
        // fails.
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(s("^\\[covers\\] 2 CD\\(s\\)")));
        repair(m_db);
        // CD1 is not marked either: the marks land together or not at all.
        QVERIFY(marked(m_db).isEmpty());
        // Without the key the repair is owed again on the next launch.
        QCOMPARE(meta(m_db, "box_disc_cover_v1"), s("<absent>"));

        QCOMPARE(run(m_db, s("DROP TRIGGER refuse")), QString());
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(s("^\\[covers\\] 2 CD\\(s\\)")));
        repair(m_db);
        // With the trigger gone, both CDs, each showing the other's sleeve, are marked.
        QCOMPARE(marked(m_db), (QStringList{s("@1/Box/CD1"), s("@1/Box/CD2")}));
        QCOMPARE(meta(m_db, "box_disc_cover_v1"), s("1"));
    }

    void compilationsUnderTheFirstTracksArtist()
    {
        const QStringList six{s("A"), s("B"), s("C"), s("D"), s("E"), s("F")};
        // Filed under A, the first track's artist, with six different track artists: the case that
        // gets marked.
        addAlbum(m_db, s("comp"), {{s("artist"), s("A")}, {s("track_count"), 6}, {s("tracklist"), tracklist(six)}});
        // Filed under Various Artists, so nothing to repair.
        addAlbum(m_db, s("va"), {{s("artist"), s("Various Artists")}, {s("track_count"), 6}, {s("tracklist"), tracklist(six)}});
        // Left alone because its enrichment row is MB_OK.
        addAlbum(m_db, s("known"), {{s("artist"), s("A")}, {s("track_count"), 6}, {s("tracklist"), tracklist(six)}});
        // Left alone because it is flagged as a mixtape.
        addAlbum(m_db, s("mix"), {{s("artist"), s("A")}, {s("track_count"), 6}, {s("tracklist"), tracklist(six)}, {s("mixtape"), 1}});
        // Five of six tracks by A, which reads as the artist's own record.
        addAlbum(m_db, s("band"), {{s("artist"), s("A")}, {s("track_count"), 6}, {s("tracklist"), tracklist({s("A"), s("A"), s("A"), s("A"), s("A"), s("B")})}});
        // Unreadable JSON is skipped, and without a warning, since any warning fails the test.
        addAlbum(m_db, s("broken"), {{s("artist"), s("A")}, {s("track_count"), 6}, {s("tracklist"), s("{not json")}});
        QCOMPARE(run(m_db, s("INSERT INTO enrich_album(dir,mb_status) VALUES('known','MB_OK')")), QString());
        QTest::ignoreMessage(QtInfoMsg, "[artists] 1 compilation(s) were filed under the artist of their first track — they will be read again");
        repair(m_db);
        QCOMPARE(marked(m_db), QStringList{s("comp")});
        QCOMPARE(meta(m_db, "compilation_artist_v1"), s("1"));
    }

    void closingDuringTheCompilationRead()
    {
        const QStringList six{s("A"), s("B"), s("C"), s("D"), s("E"), s("F")};
        addAlbum(m_db, s("comp"), {{s("artist"), s("A")}, {s("track_count"), 6}, {s("tracklist"), tracklist(six)}});
        // An album-level listener genre that the catch-up would otherwise turn into an album_genre
        // row.
        QCOMPARE(run(m_db, s("INSERT INTO overrides(dir,track_index,genre,updated_at) VALUES('comp',-1,'Soul',1)")), QString());
        // Closing is noticed inside the read: once before it, once for its first row.
        int afterBoxes = 0;
        // The callback answers false until box_disc_cover_v1 is set, then counts its calls and
        // answers true on the second, which the compilation read receives for its first row.
        repair(m_db, [&] { return hasMetaKey(m_db, s("box_disc_cover_v1")) && ++afterBoxes >= 2; });
        QVERIFY(marked(m_db).isEmpty());
        // The interrupted repair writes no key and stays owed.
        QCOMPARE(meta(m_db, "compilation_artist_v1"), s("<absent>"));
        // No album_genre row appears, so the listener catch-up after the compilation read did not
        // run either.
        QCOMPARE(value(m_db, s("SELECT COUNT(*) FROM album_genre")).toInt(), 0);
    }

    void closingBeforeAnythingRunsNothing()
    {
        addAlbum(m_db, s("a"));
        QCOMPARE(run(m_db, s("UPDATE albums SET first_seen=NULL")), QString());
        // A callback that always answers true stops the repairs before the first one.
        repair(m_db, [] { return true; });
        // Even the every-launch fills are skipped, so first_seen stays NULL.
        QVERIFY(value(m_db, s("SELECT first_seen FROM albums")).isNull());
        QCOMPARE(meta(m_db, "nothing_genre_v2"), s("<absent>"));
    }

    void listenerGenresCatchUp()
    {
        addAlbum(m_db, s("r"));
        addAlbum(m_db, s("done"));
        QCOMPARE(run(m_db, s("INSERT INTO album_genre(dir,genre,share,top,source,raw) VALUES('r','Jazz',1000,1,'mb','Jazz'),"
                             "('done','Soul',800,1,'mb','Soul')")),
                 QString());
        // Album-level (track_index -1) listener genres for r and done, plus a track-level Pop for
        // r's first track.
        QCOMPARE(run(m_db, s("INSERT INTO overrides(dir,track_index,genre,updated_at) VALUES('r',-1,'Soul',1),('done',-1,'Soul',1),"
                             "('r',0,'Pop',1)")),
                 QString());
        // An override from source mb for a folder that has no record.
        QCOMPARE(run(m_db, s("INSERT INTO overrides(dir,track_index,genre,updated_at,source) VALUES('other',-1,'Funk',1,'mb')")),
                 QString());
        // Soul is named once, although two records carry it.
        QTest::ignoreMessage(QtInfoMsg, "[genres] the shelf catches up with «Soul», which you set");
        repair(m_db);
        QCOMPARE(column(m_db, s("SELECT genre||':'||top||':'||source FROM album_genre WHERE dir='r' ORDER BY genre")),
                 (QStringList{s("Jazz:0:mb"), s("Soul:1:tag")}));
        QCOMPARE(value(m_db, s("SELECT genre FROM albums WHERE dir='r'")).toString(), s("Soul"));
        // done already had Soul from mb, so its row keeps share 800 and source mb rather than
        // being rewritten as a tag.
        QCOMPARE(column(m_db, s("SELECT genre||':'||share||':'||source FROM album_genre WHERE dir='done'")), QStringList{s("Soul:800:mb")});
    }
};

QTEST_GUILESS_MAIN(TestRepairs)
#include "tst_repairs.moc"
