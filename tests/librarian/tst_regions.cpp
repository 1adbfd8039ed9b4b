// The regions step on a library whose genre rows came from a region's own words: enough records
// open the region and their rows move to its shelves, fewer leave them on the coarse shelf; rows of
// one new shelf merge; rows of an older map are only restamped; a stopped refold stamps nothing;
// an unchanged decision says nothing.

#include "tests/librarian/genresfixture.h"
#include "library/schema/genretags.h"
#include "text/genrecatalog.h"

#include <QSignalSpy>
#include <QTest>

using fixture::column;
using fixture::run;
using fixture::value;
using genrefix::record;
using namespace Qt::Literals::StringLiterals;

namespace {
// The system's own territory and languages must open no region here.
const bool plainLocale = (qputenv("LC_ALL", "C"), qputenv("LANG", "C"), qputenv("LANGUAGE", ""), true);
} // namespace

// Each function gets a new home and a library with the librarian installed. The catalog's open set
// is process-wide and regroupRegions changes it, so init and cleanup both empty it to keep one
// function's regions out of the next.
class TstRegions : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void enoughRecordsOpenARegion_data();
    void enoughRecordsOpenARegion();
    void rowsOfOneShelfMerge();
    void olderMapIsOnlyRestamped();
    void stoppedRefoldStampsNothing();
    void sameSignatureSaysNothing();

private:
    // Fills the library with n records of a coarse rebetiko genre, enough or too few to open GR.
    void greekRecords(int n);
    // The value regroupRegions is expected to store under the "regions" meta key.
    QString signature(const QString &open) const;
    // Rebuilt for every function, so each starts with an empty music folder.
    std::unique_ptr<store::Home> m_home;
    std::unique_ptr<Library> m_lib;
};

void TstRegions::initTestCase()
{
    // plainLocale is computed during static initialisation, so the C locale is set before the
    // catalog first reads the environment.
    QVERIFY(plainLocale);
    // Neither the locale nor anything else may open GR beforehand; the threshold of 10 albums is
    // what the ten/nine rows straddle.
    QVERIFY(!quenlet::genres::catalog().openRegions().contains(u"GR"_s));
    QCOMPARE(quenlet::genres::catalog().regionMinAlbums(), 10);
}

void TstRegions::init()
{
    m_home = std::make_unique<store::Home>();
    store::prepareLibrary(m_home->music());
    m_lib = store::openedLibrary();
    quenlet::librarian::install(*m_lib);
    quenlet::genres::catalog().setOpenSet({});
}

void TstRegions::cleanup()
{
    m_lib.reset();
    store::closeTestDb();
    // The home is removed only after the library and its database are closed.
    m_home.reset();
    quenlet::genres::catalog().setOpenSet({});
}

QString TstRegions::signature(const QString &open) const
{
    // The signature is the open regions, then the current map version, then "c2"; with nothing
    // open it is "|<mapv>|c2".
    return open + u'|' + quenlet::genres::catalog().mapVersion() + u"|c2"_s;
}

// n records whose album-database genre is rebetiko, filed on the coarse shelf while GR is closed;
// the album database gave each its genre.
void TstRegions::greekRecords(int n)
{
    QSqlDatabase db = store::testDb();
    // The coarse shelf name must be non-empty and differ from the Greek shelf name, so that a move
    // is visible.
    const QString coarse = quenlet::genres::normaliseTag(u"rebetiko"_s);
    QVERIFY(!coarse.isEmpty());
    QVERIFY(coarse != u"Ρεμπέτικο"_s);
    for (int i = 0; i < n; ++i) {
        const QString dir = u"@1/Greek/%1"_s.arg(i);
        // Each record i gets folder "@1/Greek/i", one top 'mb' genre row with raw text "rebetiko"
        // at the current map version, an 'mb' override with the coarse genre, and genres_at=1.
        record(dir, u"Someone"_s, u""_s, i + 1);
        QCOMPARE(run(db, u"INSERT INTO album_genre(dir,genre,share,top,source,raw,mapv) VALUES(?,?,1000,1,'mb','rebetiko',?)"_s,
                     {dir, coarse, quenlet::genres::catalog().mapVersion()}),
                 QString());
        QCOMPARE(run(db, u"INSERT INTO overrides(dir,track_index,title,artist,genre,source,updated_at) VALUES(?,-1,'','',?,'mb',1)"_s,
                     {dir, coarse}),
                 QString());
        QCOMPARE(run(db, u"UPDATE enrich_album SET genres_at=1 WHERE dir=?"_s, {dir}), QString());
    }
}

void TstRegions::enoughRecordsOpenARegion_data()
{
    QTest::addColumn<int>("records");
    QTest::addColumn<bool>("opens");
    // Ten is exactly regionMinAlbums; nine is one short.
    QTest::newRow("ten") << 10 << true;
    QTest::newRow("nine") << 9 << false;
}

void TstRegions::enoughRecordsOpenARegion()
{
    QFETCH(int, records);
    QFETCH(bool, opens);
    greekRecords(records);
    const QString coarse = quenlet::genres::normaliseTag(u"rebetiko"_s);
    QSignalSpy shelves(m_lib.get(), &Library::shelvesChanged);
    // GR opens only in the ten-record case. The signature, every album_genre row, and albums.genre
    // all follow that decision.
    m_lib->regroupRegions(store::testDb());
    QSqlDatabase db = store::testDb();
    QCOMPARE(quenlet::genres::catalog().openSet().contains(u"GR"_s), opens);
    QCOMPARE(fixture::meta(db, "regions"), signature(opens ? u"GR"_s : QString()));
    QCOMPARE(column(db, u"SELECT DISTINCT genre FROM album_genre WHERE dir LIKE '@1/Greek/%'"_s),
             QStringList{opens ? u"Ρεμπέτικο"_s : coarse});
    QCOMPARE(value(db, u"SELECT genre FROM albums WHERE dir='@1/Greek/0'"_s).toString(),
             opens ? u"Ρεμπέτικο"_s : coarse);
    // The genres step owes the records whose genre text is the librarian's a new one.
    QCOMPARE(value(db, u"SELECT COUNT(*) FROM enrich_album WHERE genres_at IS NULL"_s).toInt(), records);
    // shelvesChanged fires after the step in both cases; the log note then names the opened region
    // or says none opened.
    QVERIFY(shelves.wait(30000));
    const QString note = opens ? u"Regions with their own shelves: GR"_s
                               : u"No region of its own in this library, so coarse shelves everywhere"_s;
    QTRY_VERIFY_WITH_TIMEOUT(m_lib->organiseLog().contains(note), 30000);
}

void TstRegions::rowsOfOneShelfMerge()
{
    greekRecords(10);
    const QString dir = u"@1/Greek/0"_s;
    QSqlDatabase db = store::testDb();
    // Greek/0 gets its mb row lowered to share 400 and not top, plus a top 'tag' row "Rebetika" at
    // share 1000.
    QCOMPARE(run(db, u"UPDATE album_genre SET share=400, top=0 WHERE dir=?"_s, {dir}), QString());
    QCOMPARE(run(db, u"INSERT INTO album_genre(dir,genre,share,top,source,raw) VALUES(?,'Rebetika',1000,1,'tag','rebetika')"_s,
                 {dir}),
             QString());
    // Once GR opens, both rows fall on the same shelf and merge into one row that keeps share
    // 1000, top, and source 'tag'. Which raw text survives is left open.
    m_lib->regroupRegions(db);
    QCOMPARE(column(db, u"SELECT genre||'|'||share||'|'||top||'|'||source FROM album_genre WHERE dir=?"_s, {dir}),
             QStringList{u"Ρεμπέτικο|1000|1|tag"_s});
    const QString raw = value(db, u"SELECT raw FROM album_genre WHERE dir=?"_s, {dir}).toString();
    QVERIFY2(raw == u"rebetiko" || raw == u"rebetika", qPrintable(raw));
}

void TstRegions::olderMapIsOnlyRestamped()
{
    const QString dir = u"@1/Jazz/Record"_s;
    record(dir, u"Someone"_s, u"Jazz"_s, 1);
    QSqlDatabase db = store::testDb();
    // The stored signature already matches with nothing open, and only this row carries an old map
    // version with no raw text.
    QCOMPARE(run(db, u"UPDATE album_genre SET mapv='old', raw=NULL WHERE dir=?"_s, {dir}), QString());
    QCOMPARE(run(db, u"INSERT OR REPLACE INTO meta(key,value) VALUES('regions',?)"_s, {signature(QString())}),
             QString());
    QCOMPARE(run(db, u"UPDATE enrich_album SET genres_at=1"_s), QString());
    // The row is only restamped: mapv becomes current, raw is filled from the genre "Jazz", and
    // genres_at stays set.
    m_lib->regroupRegions(db);
    QCOMPARE(column(db, u"SELECT genre||'|'||raw||'|'||mapv||'|'||top FROM album_genre WHERE dir=?"_s, {dir}),
             QStringList{u"Jazz|Jazz|%1|1"_s.arg(quenlet::genres::catalog().mapVersion())});
    QVERIFY(!value(db, u"SELECT genres_at FROM enrich_album WHERE dir=?"_s, {dir}).isNull());
}

void TstRegions::stoppedRefoldStampsNothing()
{
    greekRecords(10);
    QSqlDatabase db = store::testDb();
    QCOMPARE(run(db, u"INSERT OR REPLACE INTO meta(key,value) VALUES('regions','old')"_s), QString());
    // The stop comes before the step starts, so the refold ends early.
    m_lib->stopForNow();
    QTest::ignoreMessage(QtInfoMsg,
                         "[genres] the re-shelving did not finish — nothing stamped, it starts again at the next launch");
    m_lib->regroupRegions(db);
    // Neither the meta key nor any genres_at stamp is changed, and refoldGenres(db, true) also
    // reports false after the stop.
    QCOMPARE(fixture::meta(db, "regions"), u"old"_s);
    QCOMPARE(value(db, u"SELECT COUNT(*) FROM enrich_album WHERE genres_at IS NULL"_s).toInt(), 0);
    QVERIFY(!m_lib->refoldGenres(db, true));
}

void TstRegions::sameSignatureSaysNothing()
{
    const QString dir = u"@1/Jazz/Record"_s;
    record(dir, u"Someone"_s, u"Jazz"_s, 1);
    QSqlDatabase db = store::testDb();
    // A row filed under an older map whose text now gives another shelf.
    QCOMPARE(run(db, u"INSERT INTO album_genre(dir,genre,share,top,source,raw,mapv) VALUES(?,'Old Name',500,0,'mb','rock','old')"_s,
                 {dir}),
             QString());
    QCOMPARE(run(db, u"INSERT OR REPLACE INTO meta(key,value) VALUES('regions',?)"_s, {signature(QString())}),
             QString());
    QCOMPARE(run(db, u"UPDATE enrich_album SET genres_at=1"_s), QString());
    QSignalSpy shelves(m_lib.get(), &Library::shelvesChanged);
    // The old-map row is refiled as Rock at the current map version. The regions decision is
    // unchanged, so genres_at stays set, no shelvesChanged fires even after processing events, and
    // no "Region" line is logged.
    m_lib->regroupRegions(db);
    QCOMPARE(column(db, u"SELECT genre||'|'||mapv FROM album_genre WHERE dir=? AND source='mb'"_s, {dir}),
             QStringList{u"Rock|%1"_s.arg(quenlet::genres::catalog().mapVersion())});
    QVERIFY(!value(db, u"SELECT genres_at FROM enrich_album WHERE dir=?"_s, {dir}).isNull());
    QCoreApplication::processEvents();
    QCOMPARE(shelves.count(), 0);
    QVERIFY(m_lib->organiseLog().filter(u"Region"_s).isEmpty());
}

QTEST_MAIN(TstRegions)
#include "tst_regions.moc"
