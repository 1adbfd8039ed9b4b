// Birth years of the library's artists on a small album database: the record's own artist found on
// its release, the vote of a key's albums (ties give no year), the name lookup for keys without
// such albums, stops, batches and a new album database.

#include "tests/librarian/librarianfixture.h"
#include "albumdb/matcher/matcher.h"

#include <QSignalSpy>
#include <QTest>

using fixture::column;
using fixture::run;
using fixture::value;
using libfix::mbid;
using namespace Qt::Literals::StringLiterals;

// Tests how stepArtistBorn settles birth years for the library's artist keys against a small album
// database built in init. Each album gets an album_born row when its release credits the record's
// own artist. A key's year is the majority of its albums' years, and a tie gives NULL. Keys with
// no such album fall back to a name lookup tagged with the matcher's stamp. The return value, as
// the tests read it, is 0 when done, 1 when stopped or more batches remain and 2 when the matcher
// is not open. Albums are marked done by setting born_from equal to derived_from, and meta
// born_sig records the matcher stamp.
class TstBirthYears : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void ownArtistGivesTheYear();
    void emptyKeyIsMarkedWithoutARow();
    void keyWithoutAlbumArtistTakesTheNameLookup();
    void tieGivesNoYearUntilAThirdAlbum();
    void artistWithoutBirthDate();
    void newAlbumDatabaseRedoesNameYearsOnly();
    void stopWritesNothing();
    void batchesOfAThousand();
    void unchangedLibrarySkipsTheKeys();
    void closedMatcherIsUnable();

private:
    // Opens the matcher lazily on first use, so a test can add releases and reset m_matcher to
    // make the next step read the updated database.
    int step(int batch = 1000);
    std::unique_ptr<store::Home> m_home;
    std::unique_ptr<libfix::MiniAlbumDb> m_mb;
    std::unique_ptr<Library> m_lib;
    // Kept as a member so repeated steps within a test share one open matcher.
    std::unique_ptr<quenlet::mb::Matcher> m_matcher;
};

void TstBirthYears::init()
{
    m_home = std::make_unique<store::Home>();
    store::prepareLibrary(m_home->music());
    m_mb = std::make_unique<libfix::MiniAlbumDb>(m_home->path(u"mb.db"_s));
    QVERIFY(m_mb->isValid());
    QVERIFY(m_mb->artist(1, u"Anna Field"_s, 1950));
    QVERIFY(m_mb->artist(2, u"The Band"_s, 1970));
    QVERIFY(m_mb->artist(3, u"Band"_s, 1980));
    // A birth year of 0 gives this artist no birth date; the test expects NULL from it.
    QVERIFY(m_mb->artist(4, u"Nobody Born"_s, 0));
    QVERIFY(m_mb->artist(5, u"Solo Person"_s, 1960));
    QVERIFY(m_mb->release(1, u"Anna Field"_s, u"First"_s, {1}));
    QVERIFY(m_mb->release(2, u"The Band"_s, u"Second"_s, {2}));
    QVERIFY(m_mb->release(3, u"The Band"_s, u"Third"_s, {2}));
    QVERIFY(m_mb->release(4, u"Band"_s, u"Fourth"_s, {3}));
    QVERIFY(m_mb->release(5, u"Band"_s, u"Fifth"_s, {3}));
    QVERIFY(m_mb->release(6, u"Nobody Born"_s, u"Sixth"_s, {4}));
    // A release whose artists do not include the record's own.
    QVERIFY(m_mb->release(7, u"Anna Field"_s, u"Seventh"_s, {1}));
    m_lib = store::openedLibrary();
    quenlet::librarian::install(*m_lib);
}

void TstBirthYears::cleanup()
{
    // The reverse of creation order: the matcher closes before the mini database it reads, and the
    // home folder goes last.
    m_matcher.reset();
    m_lib.reset();
    store::closeTestDb();
    m_mb.reset();
    m_home.reset();
}

int TstBirthYears::step(int batch)
{
    if (!m_matcher)
        m_matcher = std::make_unique<quenlet::mb::Matcher>(m_mb->path());
    return m_lib->stepArtistBorn(store::testDb(), *m_matcher, batch);
}

void TstBirthYears::ownArtistGivesTheYear()
{
    const qint64 album = libfix::identified(u"@1/a"_s, u"Anna Field"_s, 1);
    QCOMPARE(step(), 0);
    QSqlDatabase db = store::testDb();
    QCOMPARE(column(db, u"SELECT album||'|'||akey||'|'||artist||'|'||born FROM album_born"_s),
             QStringList{u"%1|anna field|1|1950"_s.arg(album)});
    QCOMPARE(column(db, u"SELECT akey||'|'||born||'|'||src FROM artist_born"_s), QStringList{u"anna field|1950|albums"_s});
    // born_from equal to derived_from marks the album as done, so a later step skips it until its
    // identity changes.
    QCOMPARE(value(db, u"SELECT born_from IS derived_from FROM enrich_album WHERE dir='@1/a'"_s).toInt(), 1);
    QVERIFY(fixture::meta(db, "born_sig").endsWith(m_matcher->stamp()));
}

void TstBirthYears::emptyKeyIsMarkedWithoutARow()
{
    // An empty artist yields an empty key, which is marked done but gets no album or key row.
    libfix::identified(u"@1/a"_s, u""_s, 1);
    QCOMPARE(step(), 0);
    QSqlDatabase db = store::testDb();
    QCOMPARE(value(db, u"SELECT born_from IS derived_from FROM enrich_album WHERE dir='@1/a'"_s).toInt(), 1);
    QCOMPARE(value(db, u"SELECT COUNT(*) FROM album_born"_s).toInt(), 0);
    QCOMPARE(value(db, u"SELECT COUNT(*) FROM artist_born"_s).toInt(), 0);
}

void TstBirthYears::keyWithoutAlbumArtistTakesTheNameLookup()
{
    // Release 7 credits Anna Field only; the record says Solo Person, whom the database knows by name.
    libfix::identified(u"@1/s"_s, u"Solo Person"_s, 7);
    QCOMPARE(step(), 0);
    QSqlDatabase db = store::testDb();
    QCOMPARE(value(db, u"SELECT COUNT(*) FROM album_born"_s).toInt(), 0);
    // A year found by name is tagged with the matcher's stamp instead of "albums", which lets a
    // new album database redo only these.
    QCOMPARE(column(db, u"SELECT akey||'|'||born||'|'||src FROM artist_born"_s),
             QStringList{u"solo person|1960|"_s + m_matcher->stamp()});
}

// Both names reduce to the key "band". Two albums at 1970 against two at 1980 tie, giving NULL; a
// third album for 1970 makes it win 3 to 2.
void TstBirthYears::tieGivesNoYearUntilAThirdAlbum()
{
    // "The Band" and "Band" share the key "band": two albums behind each give no year.
    libfix::identified(u"@1/b2"_s, u"The Band"_s, 2);
    libfix::identified(u"@1/b3"_s, u"The Band"_s, 3);
    libfix::identified(u"@1/b4"_s, u"Band"_s, 4);
    libfix::identified(u"@1/b5"_s, u"Band"_s, 5);
    QCOMPARE(step(), 0);
    QSqlDatabase db = store::testDb();
    QCOMPARE(column(db, u"SELECT akey||'|'||coalesce(born,'NULL')||'|'||src FROM artist_born"_s),
             QStringList{u"band|NULL|albums"_s});
    // A third album behind "The Band" settles it.
    QVERIFY(m_mb->release(8, u"The Band"_s, u"Eighth"_s, {2}));
    // Resetting the matcher makes the next step reopen the database and see release 8.
    m_matcher.reset();
    libfix::identified(u"@1/b8"_s, u"The Band"_s, 8);
    QCOMPARE(step(), 0);
    QCOMPARE(column(db, u"SELECT akey||'|'||coalesce(born,'NULL')||'|'||src FROM artist_born"_s),
             QStringList{u"band|1970|albums"_s});
}

void TstBirthYears::artistWithoutBirthDate()
{
    libfix::identified(u"@1/n"_s, u"Nobody Born"_s, 6);
    QCOMPARE(step(), 0);
    QSqlDatabase db = store::testDb();
    // An artist without a birth date still gets rows, with a NULL year, so the album counts as
    // settled.
    QCOMPARE(column(db, u"SELECT artist||'|'||coalesce(born,'NULL') FROM album_born"_s), QStringList{u"4|NULL"_s});
    QCOMPARE(column(db, u"SELECT akey||'|'||coalesce(born,'NULL')||'|'||src FROM artist_born"_s),
             QStringList{u"nobody born|NULL|albums"_s});
}

// The vote from albums keeps 1950 although the new database says 1951, while the name-lookup year
// is redone as 1961 with the new stamp, and born_sig changes with it.
void TstBirthYears::newAlbumDatabaseRedoesNameYearsOnly()
{
    libfix::identified(u"@1/a"_s, u"Anna Field"_s, 1);
    libfix::identified(u"@1/s"_s, u"Solo Person"_s, 7);
    QCOMPARE(step(), 0);
    QSqlDatabase db = store::testDb();
    const QString oldSig = fixture::meta(db, "born_sig");

    // The next album database knows other birth dates for both.
    libfix::MiniAlbumDb next(m_home->path(u"mb2.db"_s), u"8"_s);
    QVERIFY(next.artist(1, u"Anna Field"_s, 1951));
    QVERIFY(next.artist(5, u"Solo Person"_s, 1961));
    QVERIFY(next.release(1, u"Anna Field"_s, u"First"_s, {1}));
    QVERIFY(next.release(7, u"Anna Field"_s, u"Seventh"_s, {1}));
    quenlet::mb::Matcher matcher(next.path());
    QVERIFY(matcher.isOpen());
    QVERIFY(matcher.stamp() != m_matcher->stamp());
    QCOMPARE(m_lib->stepArtistBorn(db, matcher, 1000), 0);
    QCOMPARE(column(db, u"SELECT akey||'|'||born||'|'||src FROM artist_born ORDER BY akey"_s),
             QStringList({u"anna field|1950|albums"_s, u"solo person|1961|"_s + matcher.stamp()}));
    QVERIFY(fixture::meta(db, "born_sig") != oldSig);
}

void TstBirthYears::stopWritesNothing()
{
    libfix::identified(u"@1/a"_s, u"Anna Field"_s, 1);
    // After stopForNow, the step returns 1 and writes nothing: no rows, no done mark and no
    // born_sig.
    m_lib->stopForNow();
    QCOMPARE(step(), 1);
    QSqlDatabase db = store::testDb();
    QCOMPARE(value(db, u"SELECT born_from IS NULL FROM enrich_album WHERE dir='@1/a'"_s).toInt(), 1);
    QCOMPARE(value(db, u"SELECT COUNT(*) FROM album_born"_s).toInt(), 0);
    QCOMPARE(value(db, u"SELECT COUNT(*) FROM artist_born"_s).toInt(), 0);
    QCOMPARE(fixture::meta(db, "born_sig"), u"<absent>"_s);
}

void TstBirthYears::batchesOfAThousand()
{
    QSqlDatabase db = store::testDb();
    // One transaction for the 2500 inserts keeps the setup quick.
    QCOMPARE(run(db, u"BEGIN"_s), QString());
    for (int i = 0; i < 2500; ++i) {
        const QString dir = u"@1/r%1"_s.arg(i, 4, 10, QLatin1Char('0'));
        QCOMPARE(run(db, u"INSERT INTO albums(dir,mtime,title,artist,genre,badge,track_count,tracklist,first_seen,"
                         "search,artist_search) VALUES(?,1,?,'Anna Field','Jazz','FLAC',1,'[]',1,'','anna field')"_s,
                     {dir, u"R%1"_s.arg(i)}),
                 QString());
        QCOMPARE(run(db, u"INSERT INTO enrich_album(dir,mbid,mb_status,confidence,derived_from,fetched_at) "
                         "VALUES(?,?,'MB_OK',1.0,?,1)"_s,
                     {dir, mbid(1), QString(mbid(1) + u"|1"_s)}),
                 QString());
    }
    QCOMPARE(run(db, u"COMMIT"_s), QString());
    // With batches of 1000, 2500 albums take three steps. The first two return 1 and no key year
    // is written until the last step returns 0.
    QCOMPARE(step(), 1);
    QCOMPARE(step(), 1);
    QCOMPARE(value(db, u"SELECT COUNT(*) FROM artist_born"_s).toInt(), 0);
    QCOMPARE(step(), 0);
    QCOMPARE(value(db, u"SELECT COUNT(*) FROM album_born"_s).toInt(), 2500);
    QCOMPARE(column(db, u"SELECT akey||'|'||born FROM artist_born"_s), QStringList{u"anna field|1950"_s});
}

void TstBirthYears::unchangedLibrarySkipsTheKeys()
{
    libfix::identified(u"@1/a"_s, u"Anna Field"_s, 1);
    QCOMPARE(step(), 0);
    QSqlDatabase db = store::testDb();
    // A year put there by hand survives a second call: nothing changed, so no key is looked at.
    QCOMPARE(run(db, u"UPDATE artist_born SET born=1900"_s), QString());
    QCOMPARE(step(), 0);
    QCOMPARE(value(db, u"SELECT born FROM artist_born"_s).toInt(), 1900);
    // A new record of the key forgets the key's year and settles it again.
    libfix::identified(u"@1/a7"_s, u"Anna Field"_s, 7);
    QCOMPARE(step(), 0);
    QCOMPARE(value(db, u"SELECT born FROM artist_born"_s).toInt(), 1950);
}

void TstBirthYears::closedMatcherIsUnable()
{
    libfix::identified(u"@1/a"_s, u"Anna Field"_s, 1);
    // No database file exists at this path, so the matcher stays closed, the step returns 2 and
    // born_from stays NULL.
    quenlet::mb::Matcher missing(m_home->path(u"none.db"_s));
    QVERIFY(!missing.isOpen());
    QCOMPARE(m_lib->stepArtistBorn(store::testDb(), missing, 1000), 2);
    QCOMPARE(value(store::testDb(), u"SELECT born_from IS NULL FROM enrich_album"_s).toInt(), 1);
}

QTEST_GUILESS_MAIN(TstBirthYears)
#include "tst_birthyears.moc"
