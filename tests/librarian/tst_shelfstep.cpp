// The shelf step on a small album database: a composer's surname filed under the full name, a credit
// two artists share, one person's records in two scripts filed under the script most of them use,
// Latin skeletons of Greek filing names, "[unknown]" never a shelf, a new album database and a second
// pass, and a stop while persons are found.

#include "tests/librarian/genresfixture.h"
#include "albumdb/identify/stamps.h"

#include <QRegularExpression>
#include <QTest>

using fixture::column;
using fixture::run;
using fixture::value;
using namespace Qt::Literals::StringLiterals;

namespace {

// Texts of every message logged through catchMessages; init empties it, so each test counts only
// the lines its own step wrote.
QStringList seen;
QtMessageHandler previousHandler = nullptr;
// Records the text and passes the message on to the handler that was there before, so output still
// appears as usual while the tests can search it.
void catchMessages(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    seen << text;
    previousHandler(type, context, text);
}

} // namespace

class TstShelfStep : public QObject
{
    Q_OBJECT

private slots:
    // Installs the catcher before any test runs, so every message the library logs lands in seen;
    // the album database path it sets up must be non-empty or nothing else can run.
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void composerSurname();
    void sharedCreditGoesBack();
    void mostRecordsChooseTheScript();
    void withoutAliasTheCanonStays();
    void unknownIsNoShelf();
    void secondPassPicksNothingANewDatabaseAll();
    void stopWhileFindingChangesNothing();
    void folderListWritesNoNotes();

private:
    // "shelf_artist|artist_search|name_latin" of the record.
    static QString filed(const QString &dir);
    // Gives an album one classical composition (classical=1) whose composer_name is the given
    // name, which is what lets the step find a person behind a bare surname.
    void composition(qint64 album, const QString &composer);
    store::Home m_home;
    QString m_albumDb;
    // Rebuilt in init for every test, so the artists one test adds are gone by the next.
    std::unique_ptr<libfix::MiniAlbumDb> m_mb;
    std::unique_ptr<Library> m_lib;
};

void TstShelfStep::initTestCase()
{
    previousHandler = qInstallMessageHandler(catchMessages);
    m_albumDb = libfix::useAlbumDatabaseIn(m_home.path(u"albumdata"_s));
    QVERIFY(!m_albumDb.isEmpty());
}

void TstShelfStep::cleanupTestCase()
{
    qInstallMessageHandler(previousHandler);
}

// Order matters: the library folder is prepared, the album database opened, then the library
// opened and the librarian installed on it; the stamp 'S1' is the one
// secondPassPicksNothingANewDatabaseAll later replaces to act as a new album database.
void TstShelfStep::init()
{
    store::prepareLibrary(m_home.music());
    m_mb = std::make_unique<libfix::MiniAlbumDb>(m_albumDb);
    QVERIFY(m_mb->isValid());
    m_lib = store::openedLibrary();
    quenlet::librarian::install(*m_lib);
    run(store::testDb(), u"INSERT OR REPLACE INTO meta(key,value) VALUES('mb_db_stamp','S1')"_s);
    seen.clear();
}

// The library goes before the test database is closed, and the album database last.
void TstShelfStep::cleanup()
{
    m_lib.reset();
    store::closeTestDb();
    m_mb.reset();
}

QString TstShelfStep::filed(const QString &dir)
{
    return value(store::testDb(),
                 u"SELECT coalesce(shelf_artist,'')||'|'||coalesce(artist_search,'')||'|'||coalesce(name_latin,'<null>') "
                 "FROM albums WHERE dir=?"_s,
                 {dir})
        .toString();
}

// run returns an empty string on success, hence the comparison with QString().
void TstShelfStep::composition(qint64 album, const QString &composer)
{
    QCOMPARE(run(store::testDb(),
                 u"INSERT INTO album_composition(album,composition,canon,perf,title,composer,composer_name,nparts_here,"
                 "nparts_all,first_idx,last_idx,own,classical) VALUES(?,1,1,'p','Symphony','c1',?,1,1,0,0,0,1)"_s,
                 {album, composer}),
             QString());
}

// The album credited only "Mahler" but holding a Mahler composition is shelved under "Gustav
// Mahler"; the album already credited with the full name gets the same search key but no
// shelf_artist, since its credit already names the person.
void TstShelfStep::composerSurname()
{
    QVERIFY(m_mb->artist(1, u"Gustav Mahler"_s, 0));
    const qint64 surname = genrefix::record(u"@1/s"_s, u"Mahler"_s, u"Classical"_s);
    const qint64 full = genrefix::record(u"@1/f"_s, u"Gustav Mahler"_s, u"Classical"_s);
    composition(surname, u"Gustav Mahler"_s);
    composition(full, u"Gustav Mahler"_s);
    m_lib->stepShelf(store::testDb(), {});
    QCOMPARE(filed(u"@1/s"_s), u"Gustav Mahler|gustav mahler|<null>"_s);
    QCOMPARE(filed(u"@1/f"_s), u"|gustav mahler|<null>"_s);
    // Exactly one summary line: one record found, one through the composer and none through the
    // name, then a time in ms.
    const QRegularExpression line(u"^\\[organise\\] Ράφια: 1 δίσκοι βρήκαν το όνομα πίσω από την πίστωση \\(1 από τον "
                                  "συνθέτη, 0 από το όνομα\\) — \\d+ ms$"_s);
    QCOMPARE(seen.filter(line).size(), 1);
    // The note kept for the album: person 1, the canonical name, and fromwork 1 because the
    // composition found it.
    QCOMPARE(value(store::testDb(), u"SELECT person||'|'||canon||'|'||fromwork FROM shelf_seen WHERE dir='@1/s'"_s)
                 .toString(),
             u"1|Gustav Mahler|1"_s);
}

// Artists 2 and 3 share the name "John Smith", so the credit cannot pick one person; the shelf set
// beforehand is cleared and the search key goes back to the credit's own.
void TstShelfStep::sharedCreditGoesBack()
{
    QVERIFY(m_mb->artist(2, u"John Smith"_s, 0));
    QVERIFY(m_mb->artist(3, u"John Smith"_s, 0));
    genrefix::record(u"@1/j"_s, u"John Smith"_s, u"Jazz"_s);
    run(store::testDb(), u"UPDATE albums SET shelf_artist='Johnny Smithers', artist_search='johnny smithers' WHERE "
                         "dir='@1/j'"_s);
    m_lib->stepShelf(store::testDb(), {});
    QCOMPARE(filed(u"@1/j"_s), u"|john smith|<null>"_s);
    // The summary counts no record found and one that went back.
    QVERIFY(seen.filter(u"[organise] Ράφια: 0 δίσκοι"_s).constFirst().contains(u", 1 γύρισαν πίσω — "_s));
}

// Three records credit the Greek name and one the Latin one, so the Greek script wins: the Greek
// records keep no shelf but gain a Latin name, and the Latin record is shelved under the Greek
// name with the same fields, which is why its value is the Greek name followed by the Greek
// records' "|key|latin".
void TstShelfStep::mostRecordsChooseTheScript()
{
    QVERIFY(m_mb->artist(4, u"Mikis Theodorakis"_s, 0,
                         {u"Μίκης Θεοδωράκης"_s, u"Θεοδωράκης"_s, u"Μίκης Θεοδωράκης Ορχήστρα"_s,
                          u"Μίκης & Θεοδωράκης"_s}));
    for (const QString &dir : {u"@1/g1"_s, u"@1/g2"_s, u"@1/g3"_s})
        genrefix::record(dir, u"Μίκης Θεοδωράκης"_s, u"Laïko"_s);
    genrefix::record(u"@1/l"_s, u"Mikis Theodorakis"_s, u"Laïko"_s);
    m_lib->stepShelf(store::testDb(), {});
    const QString key = artistKey(u"Μίκης Θεοδωράκης"_s);
    const QString greek = filed(u"@1/g1"_s);
    QVERIFY2(greek.startsWith(u"|"_s + key + u'|') && !greek.endsWith(u"<null>"_s), qPrintable(greek));
    QCOMPARE(filed(u"@1/g2"_s), greek);
    QCOMPARE(filed(u"@1/g3"_s), greek);
    QCOMPARE(filed(u"@1/l"_s), u"Μίκης Θεοδωράκης"_s + greek);
}

// Without a Greek alias the script of the majority cannot be used, so the three Greek records are
// shelved under the canonical "Mikis Theodorakis" and the Latin record, already matching it, gets
// no shelf.
void TstShelfStep::withoutAliasTheCanonStays()
{
    // Found through the classical release's own artist (the MBID bound as bytes), no Greek alias.
    QVERIFY(m_mb->artist(4, u"Mikis Theodorakis"_s, 0));
    QVERIFY(m_mb->release(1, u"Mikis Theodorakis"_s, u"Canto"_s, {4}));
    QVERIFY(m_mb->exec(u"UPDATE release SET artist_gid=? WHERE id=1"_s,
                       {quenlet::mb::blobFromUuid(libfix::MiniAlbumDb::artistMbid(4))}));
    for (const QString &dir : {u"@1/g1"_s, u"@1/g2"_s, u"@1/g3"_s}) {
        genrefix::record(dir, u"Μίκης Θεοδωράκης"_s, u"Classical"_s, 1);
    }
    genrefix::record(u"@1/l"_s, u"Mikis Theodorakis"_s, u"Classical"_s, 1);
    m_lib->stepShelf(store::testDb(), {});
    QCOMPARE(filed(u"@1/g1"_s), u"Mikis Theodorakis|mikis theodorakis|<null>"_s);
    QCOMPARE(filed(u"@1/l"_s), u"|mikis theodorakis|<null>"_s);
}

// Even with an alias matching the credit, an artist named "[unknown]" gives no shelf.
void TstShelfStep::unknownIsNoShelf()
{
    QVERIFY(m_mb->artist(9, u"[unknown]"_s, 0, {u"Anon Person"_s}));
    genrefix::record(u"@1/u"_s, u"Anon Person"_s, u"Jazz"_s);
    m_lib->stepShelf(store::testDb(), {});
    QCOMPARE(filed(u"@1/u"_s), u"|anon person|<null>"_s);
}

// First pass: three notes (the composer find and both plain credits). A TEMP trigger then logs
// every insert into main.shelf_seen, so the second pass under the same stamp must write none;
// after the stamp changes to 'S2' all three are written again while the shelf stays the same.
void TstShelfStep::secondPassPicksNothingANewDatabaseAll()
{
    QVERIFY(m_mb->artist(1, u"Gustav Mahler"_s, 0));
    composition(genrefix::record(u"@1/s"_s, u"Mahler"_s, u"Classical"_s), u"Gustav Mahler"_s);
    genrefix::record(u"@1/a"_s, u"Anna Field"_s, u"Jazz"_s);
    genrefix::record(u"@1/b"_s, u"Μάνος Χατζιδάκις"_s, u"Jazz"_s);
    QSqlDatabase db = store::testDb();
    m_lib->stepShelf(db, {});
    QCOMPARE(value(db, u"SELECT COUNT(*) FROM shelf_seen"_s).toInt(), 3);
    QCOMPARE(run(db, u"CREATE TEMP TABLE writes(dir)"_s), QString());
    QCOMPARE(run(db, u"CREATE TEMP TRIGGER ss_w AFTER INSERT ON main.shelf_seen BEGIN INSERT INTO writes "
                     "VALUES(NEW.dir); END"_s),
             QString());
    m_lib->stepShelf(db, {});
    QCOMPARE(value(db, u"SELECT COUNT(*) FROM writes"_s).toInt(), 0);
    QCOMPARE(filed(u"@1/s"_s), u"Gustav Mahler|gustav mahler|<null>"_s);

    run(db, u"INSERT OR REPLACE INTO meta(key,value) VALUES('mb_db_stamp','S2')"_s);
    m_lib->stepShelf(db, {});
    QCOMPARE(column(db, u"SELECT dir FROM writes ORDER BY dir"_s), (QStringList{u"@1/a"_s, u"@1/b"_s, u"@1/s"_s}));
    QCOMPARE(filed(u"@1/s"_s), u"Gustav Mahler|gustav mahler|<null>"_s);
}

// With stopForNow called before the step, nothing is written: no shelf, the search keys stay those
// of the credits, and no note.
void TstShelfStep::stopWhileFindingChangesNothing()
{
    QVERIFY(m_mb->artist(1, u"Gustav Mahler"_s, 0));
    composition(genrefix::record(u"@1/s"_s, u"Mahler"_s, u"Classical"_s), u"Gustav Mahler"_s);
    genrefix::record(u"@1/b"_s, u"Μάνος Χατζιδάκις"_s, u"Jazz"_s);
    m_lib->stopForNow();
    m_lib->stepShelf(store::testDb(), {});
    QCOMPARE(filed(u"@1/s"_s), u"|mahler|<null>"_s);
    QCOMPARE(filed(u"@1/b"_s), u"|"_s + artistKey(u"Μάνος Χατζιδάκις"_s) + u"|<null>"_s);
    QCOMPARE(value(store::testDb(), u"SELECT COUNT(*) FROM shelf_seen"_s).toInt(), 0);
}

// A folder list limits the step to those folders: '@1/t' is shelved, '@1/s' with the same
// composition is left alone, and no note is written even for the handled folder.
void TstShelfStep::folderListWritesNoNotes()
{
    QVERIFY(m_mb->artist(1, u"Gustav Mahler"_s, 0));
    composition(genrefix::record(u"@1/s"_s, u"Mahler"_s, u"Classical"_s), u"Gustav Mahler"_s);
    composition(genrefix::record(u"@1/t"_s, u"Mahler"_s, u"Classical"_s), u"Gustav Mahler"_s);
    m_lib->stepShelf(store::testDb(), {u"@1/t"_s});
    QCOMPARE(filed(u"@1/t"_s), u"Gustav Mahler|gustav mahler|<null>"_s);
    QCOMPARE(filed(u"@1/s"_s), u"|mahler|<null>"_s);
    QCOMPARE(value(store::testDb(), u"SELECT COUNT(*) FROM shelf_seen"_s).toInt(), 0);
}

QTEST_GUILESS_MAIN(TstShelfStep)
#include "tst_shelfstep.moc"
