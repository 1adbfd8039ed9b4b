// Starting the library afresh over a real library: what goes, what stays, the answers when it
// cannot, and shares that lent a cleared record.

#include "tests/library/storefixture.h"

#include <QRegularExpression>
#include <QSignalSpy>

using fixture::meta;
using fixture::run;
using fixture::value;
using store::addAlbum;
using store::testDb;

namespace {

QString s(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// The exact text freshStart must return and log, with the counts of cleared records, kept tag
// corrections and kept backups filled in.
QString cleared(int records, int corrections, int backups)
{
    return s("Cleared %1 albums and everything derived from them. Kept %2 tag corrections and %3 backups — the only "
             "things here that nothing could make again. Playlists and listening history were never in this database "
             "and are untouched; pictures already fetched are still in their folder, and will be found again by "
             "whatever puts them there.")
        .arg(records)
        .arg(corrections)
        .arg(backups);
}

// The share table is made only by the share test, so freshStart meets the library both with and
// without it.
const char *shareAlbumTable = "CREATE TABLE IF NOT EXISTS share_album(share_id TEXT NOT NULL, album_id INTEGER NOT NULL, "
                              "PRIMARY KEY(share_id, album_id))";

} // namespace

class TestFreshStart : public QObject
{
    Q_OBJECT

    std::unique_ptr<store::Home> m_home;

    // Fills a fresh library with `records` records, each with one enrich_album and one
    // album_person row, then adds 3 tag corrections on the first three records and 2 tag backups.
    // The record rows go in between one BEGIN and COMMIT so they are written as one transaction.
    std::unique_ptr<Library> library(int records)
    {
        store::prepareLibrary(m_home->music());
        {
        const QSqlDatabase db = testDb();
        run(db, s("BEGIN"));
        for (int i = 0; i < records; ++i) {
            addAlbum({s("@1/r%1").arg(i), s("T%1").arg(i), s("A"), {}});
            run(db, s("INSERT INTO enrich_album(dir,mbid) VALUES(?,'x')"), {s("@1/r%1").arg(i)});
            run(db, s("INSERT INTO album_person(dir,person) VALUES(?,'p')"), {s("@1/r%1").arg(i)});
        }
        run(db, s("COMMIT"));
        for (int i = 0; i < 3; ++i)
            run(db, s("INSERT INTO overrides(dir,track_index,title,updated_at) VALUES(?,-1,'Fix',1)"), {s("@1/r%1").arg(i)});
        for (int i = 0; i < 2; ++i)
            run(db, s("INSERT INTO tag_backup(path,title,saved_at) VALUES(?,'t',1)"), {s("@1/r%1/01.flac").arg(i)});
        }
        return store::openedLibrary();
    }

private slots:
    void initTestCase()
    {
        m_home = std::make_unique<store::Home>();
        QVERIFY(m_home->isValid());
    }

    void cleanup()
    {
        store::closeTestDb();
    }

    void clearsWhatCanBeMadeAgain()
    {
        auto lib = library(120);
        QCOMPARE(lib->albumCount(), 120);
        // run returns an empty string on success; this search row is there so the clearing of
        // albums_fts is actually checked.
        QCOMPARE(run(testDb(), s("INSERT INTO albums_fts(rowid,search) VALUES(1,'x')")), QString());
        QSignalSpy shelves(lib.get(), &Library::shelvesChanged);
        QTest::ignoreMessage(QtInfoMsg, qPrintable(s("[fresh] ") + cleared(120, 3, 2)));
        QCOMPARE(lib->freshStart(), cleared(120, 3, 2));
        QCOMPARE(lib->albumCount(), 0);
        // shelvesChanged is emitted once for the whole clearing.
        QCOMPARE(shelves.size(), 1);
        const QSqlDatabase db = testDb();
        QCOMPARE(value(db, s("SELECT COUNT(*) FROM albums")), QVariant(0));
        QCOMPARE(value(db, s("SELECT COUNT(*) FROM enrich_album")), QVariant(0));
        QCOMPARE(value(db, s("SELECT COUNT(*) FROM album_person")), QVariant(0));
        QCOMPARE(value(db, s("SELECT COUNT(*) FROM albums_fts")), QVariant(0));
        // The schema version is gone from meta after clearing.
        QCOMPARE(meta(db, "schema_version"), s("<absent>"));
        // What nothing could make again stays, and so do the folders and anchors.
        QCOMPARE(value(db, s("SELECT COUNT(*) FROM overrides")), QVariant(3));
        QCOMPARE(value(db, s("SELECT COUNT(*) FROM tag_backup")), QVariant(2));
        QCOMPARE(value(db, s("SELECT COUNT(*) FROM root")), QVariant(1));
        QCOMPARE(value(db, s("SELECT COUNT(*) FROM anchor")), QVariant(1));
    }

    void sharesLetGoOfClearedRecords()
    {
        auto lib = library(4);
        QCOMPARE(run(testDb(), QString::fromLatin1(shareAlbumTable)), QString());
        QCOMPARE(run(testDb(), s("INSERT INTO share_album(share_id,album_id) SELECT 'guest', id FROM albums LIMIT 2")),
                 QString());
        // 9999 matches no album, so it must survive as a row that no cleared record lent.
        QCOMPARE(run(testDb(), s("INSERT INTO share_album(share_id,album_id) VALUES('guest', 9999)")), QString());
        // Two of the shares pointed at cleared records, so the answer gains its extra sentence.
        QCOMPARE(lib->freshStart(), cleared(4, 3, 2) + s(" Albums lent to guests were taken out of their shares."));
        QCOMPARE(fixture::column(testDb(), s("SELECT album_id FROM share_album")), QStringList{s("9999")});

        // A share table with nothing of the cleared records in it: the plain answer.
        lib.reset();
        lib = library(2);
        QCOMPARE(run(testDb(), QString::fromLatin1(shareAlbumTable)), QString());
        // A share table without any cleared record in it leaves the answer unchanged.
        QCOMPARE(lib->freshStart(), cleared(2, 3, 2));
    }

    void busyLibraryKeepsEverything()
    {
        auto lib = library(5);
        // The main connection waits only 100 ms for the lock, so freshStart's begin fails quickly.
        QVERIFY(QSqlQuery(store::mainDbForTest()).exec(s("PRAGMA busy_timeout=100")));
        QSqlQuery hold(testDb());
        // BEGIN IMMEDIATE on the test connection takes the write lock and keeps it until the
        // ROLLBACK below.
        QVERIFY(hold.exec(s("BEGIN IMMEDIATE")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(s("^\\[db\\] freshStart failed")));
        QCOMPARE(lib->freshStart(), s("could not start clearing (the library is busy)"));
        QVERIFY(hold.exec(s("ROLLBACK")));
        QCOMPARE(value(testDb(), s("SELECT COUNT(*) FROM albums")), QVariant(5));
        // The refused clearing deleted nothing, and the library's own count still says 5.
        QCOMPARE(lib->albumCount(), 5);
    }

    void missingTableRollsBack()
    {
        auto lib = library(5);
        QCOMPARE(run(testDb(), s("DROP TABLE album_person")), QString());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(s("^\\[db\\] DELETE FROM album_person failed: ")));
        // The failing delete comes after others have already run, so the unchanged counts below
        // show those were rolled back too.
        QCOMPARE(lib->freshStart(), s("could not clear the derived tables"));
        QCOMPARE(value(testDb(), s("SELECT COUNT(*) FROM albums")), QVariant(5));
        QCOMPARE(value(testDb(), s("SELECT COUNT(*) FROM enrich_album")), QVariant(5));
        // The schema version stays current because the clearing rolled back.
        QCOMPARE(meta(testDb(), "schema_version"), QString::number(quenlet::schema::currentVersion));
    }

    void closedLibrary()
    {
        store::closeTestDb();
        const QString file = m_home->path(s("a-file"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        const QByteArray saved = qgetenv("XDG_DATA_HOME");
        // XDG_DATA_HOME points at a plain file, so the library's database cannot be opened under
        // it.
        qputenv("XDG_DATA_HOME", QFile::encodeName(file));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(s("^\\[db\\] could not open quenlet")));
        {
            // The Library lives in its own scope so it is gone before XDG_DATA_HOME is put back.
            Library lib;
            QCOMPARE(lib.freshStart(), s("the library database is not open"));
        }
        qputenv("XDG_DATA_HOME", saved);
    }
};

// Runs the test slots without a GUI application object.
QTEST_GUILESS_MAIN(TestFreshStart)
#include "tst_freshstart.moc"
