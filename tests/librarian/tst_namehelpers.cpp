// The small helpers of the naming, spelling, shelf, years and mixtape steps, on a small album
// database and a real library: spellings the album database confirms, an artist's releases and a
// release's titles remembered for a run, titles that repeat the folder, scripts, accepted
// spellings, name tails in any script, the shelf step's notes, settled years, years in folder names
// and the wall following a new shelf threshold while the library is locked.

#include "tests/librarian/genresfixture.h"
#include "albumdb/matcher/matcher.h"
#include "librarian/namehelpers.h"
#include "library/wallhidden.h"

#include <QSignalSpy>
#include <QSqlQuery>
#include <QTest>

using fixture::column;
using fixture::run;
using fixture::value;
using namespace Qt::Literals::StringLiterals;

// Each test gets a new home folder, library and empty small album database. Artists, releases and
// rows are added in the test itself, and the matcher is opened lazily by mbDb.
class TstNameHelpers : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void uniqueArtistSpelling();
    void releasesOfArtistAreReadOncePerRun();
    void releaseTitlesAndLengths();
    void titleIsFolderName_data();
    void titleIsFolderName();
    void inExpectedScript_data();
    void inExpectedScript();
    void acceptSpelling_data();
    void acceptSpelling();
    void endsWithName_data();
    void endsWithName();
    void noteShelfSeen();
    void markYearSettled();
    void yearInFolderName_data();
    void yearInFolderName();
    void wallFollowsTheThreshold();
    void wallLockedPastTheBusyTimeout();

private:
    // Fetches the matcher's connection by name. The false argument keeps Qt from opening it here.
    QSqlDatabase mbDb();
    std::unique_ptr<store::Home> m_home;
    std::unique_ptr<libfix::MiniAlbumDb> m_mb;
    std::unique_ptr<Library> m_lib;
    std::unique_ptr<quenlet::mb::Matcher> m_matcher;
};

void TstNameHelpers::init()
{
    m_home = std::make_unique<store::Home>();
    store::prepareLibrary(m_home->music());
    m_mb = std::make_unique<libfix::MiniAlbumDb>(m_home->path(u"mb.db"_s));
    QVERIFY(m_mb->isValid());
    m_lib = store::openedLibrary();
}

// Closes the matcher and the library before the test database and the album database file, then
// removes the home folder.
void TstNameHelpers::cleanup()
{
    m_matcher.reset();
    m_lib.reset();
    store::closeTestDb();
    m_mb.reset();
    m_home.reset();
}

QSqlDatabase TstNameHelpers::mbDb()
{
    if (!m_matcher)
        m_matcher = std::make_unique<quenlet::mb::Matcher>(m_mb->path());
    return QSqlDatabase::database(m_matcher->connectionName(), false);
}

// The lookup ignores case: "ANNA field" comes back in the album database's spelling. "The Band"
// has two spellings that differ only in case, so no single spelling is returned.
void TstNameHelpers::uniqueArtistSpelling()
{
    QVERIFY(m_mb->artist(1, u"Anna Field"_s, 0));
    QVERIFY(m_mb->artist(2, u"The Band"_s, 0));
    QVERIFY(m_mb->artist(3, u"the band"_s, 0));
    QCOMPARE(quenlet::uniqueArtistSpelling(mbDb(), u"ANNA field"_s), u"Anna Field"_s);
    QCOMPARE(quenlet::uniqueArtistSpelling(mbDb(), u"The Band"_s), QString());
    QCOMPARE(quenlet::uniqueArtistSpelling(mbDb(), u"Nobody"_s), QString());
}

// An artist's releases come back with repeats. Release 10 appears twice because it is tied to
// artist 1 both when it is made and by a later credit.
void TstNameHelpers::releasesOfArtistAreReadOncePerRun()
{
    QVERIFY(m_mb->artist(1, u"Anna Field"_s, 0));
    QVERIFY(m_mb->release(10, u"Anna Field"_s, u"Own"_s, {1}));
    QVERIFY(m_mb->release(11, u"Others"_s, u"Guest"_s));
    QVERIFY(m_mb->credit(11, 1));
    QVERIFY(m_mb->credit(10, 1));
    quenlet::MixtapeLookups run(mbDb());
    using Pairs = QList<QPair<qint64, qint64>>;
    QCOMPARE(run.releasesOfArtist(u"Anna Field"_s), (Pairs{{10, 10}, {11, 11}, {10, 10}}));
    QCOMPARE(run.releasesOfArtist(u"Nobody"_s), Pairs{});
    // A release added after the first lookup is not seen in the same run, because even the empty
    // answer for "Nobody" is kept.
    QVERIFY(m_mb->release(12, u"Nobody"_s, u"Late"_s));
    QCOMPARE(run.releasesOfArtist(u"Nobody"_s), Pairs{});
    // A new MixtapeLookups reads the album database again and finds the late release.
    quenlet::MixtapeLookups next(mbDb());
    QCOMPARE(next.releasesOfArtist(u"Nobody"_s), (Pairs{{12, 12}}));
}

// Track lengths are packed as little-endian 16-bit values. For example, 185 is stored as the bytes
// 0xB9, 0x00, and 65535 as 0xFF, 0xFF.
void TstNameHelpers::releaseTitlesAndLengths()
{
    QByteArray secs;
    for (quint16 s : {quint16(185), quint16(65535), quint16(3)})
        secs.append(char(s & 0xff)).append(char(s >> 8));
    // A lone trailing byte cannot form a 16-bit length, so exactly three lengths come back.
    secs.append(char(7)); // an odd byte at the end is no length
    QVERIFY(m_mb->exec(u"INSERT INTO tracklist(id,secs,titles) VALUES(5,?,?)"_s,
                       {secs, u"One\u001fTwo\u001fThree"_s}));
    quenlet::MixtapeLookups run(mbDb());
    const auto entry = run.releaseTitlesAndLengths(5);
    QCOMPARE(entry.titles, u"One\u001fTwo\u001fThree"_s);
    QCOMPARE(entry.secs, (QList<quint16>{185, 65535, 3}));
    // A tracklist id with no row gives empty titles and no lengths.
    const auto none = run.releaseTitlesAndLengths(6);
    QVERIFY(none.titles.isEmpty() && none.secs.isEmpty());
}

// The title is matched loosely: case and a doubled space do not matter, and a ".iso" suffix on the
// folder is dropped. An empty title never matches.
void TstNameHelpers::titleIsFolderName_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("same");
    QTest::newRow("the folder's name") << u"Kind of Blue"_s << u"kind of  blue"_s << true;
    QTest::newRow("without its suffix") << u"Kind of Blue.iso"_s << u"Kind of Blue"_s << true;
    QTest::newRow("a title of its own") << u"Kind of Blue"_s << u"So What"_s << false;
    QTest::newRow("empty title") << u"Kind of Blue"_s << u""_s << false;
}

void TstNameHelpers::titleIsFolderName()
{
    QFETCH(QString, folder);
    QFETCH(QString, title);
    QFETCH(bool, same);
    // The folder is made on disk under the library's music folder before its "@1" path is checked.
    QDir().mkpath(m_home->music() + u"/Miles/"_s + folder);
    QCOMPARE(quenlet::titleIsFolderName(u"@1/Miles/"_s + folder, title), same);
}

// Greek text passes with 1 and fails with 2. Digits alone belong to no script, Latin letters pass
// even when nothing is expected, accents keep a word Latin, and Han characters fail.
void TstNameHelpers::inExpectedScript_data()
{
    QTest::addColumn<QList<int>>("expected");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("in");
    QTest::newRow("Greek, only Cyrillic expected") << QList<int>{2} << u"Ρεμπέτικα"_s << false;
    QTest::newRow("Greek, Greek expected") << QList<int>{1} << u"Ρεμπέτικα"_s << true;
    QTest::newRow("digits only") << QList<int>{1, 2} << u"1984 - 2001"_s << false;
    QTest::newRow("Latin, nothing expected") << QList<int>{} << u"Abbey Road"_s << true;
    QTest::newRow("Latin with accents") << QList<int>{2} << u"Élan"_s << true;
    QTest::newRow("letters of another script") << QList<int>{1} << u"東京"_s << false;
}

void TstNameHelpers::inExpectedScript()
{
    QFETCH(QList<int>, expected);
    QFETCH(QString, text);
    QFETCH(bool, in);
    QCOMPARE(quenlet::inExpectedScript(QSet<int>(expected.cbegin(), expected.cend()), text), in);
}

// Every judge below expects scripts 1 and 2. A weak verdict accepts only a change of case, and a
// strong one accepts a new name. Both a part of a set and a much longer candidate are refused at
// album level but accepted for a track.
void TstNameHelpers::acceptSpelling_data()
{
    QTest::addColumn<bool>("partOfSet");
    QTest::addColumn<bool>("strong");
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("candidate");
    QTest::addColumn<bool>("albumLevel");
    QTest::addColumn<bool>("accepted");
    // The candidate equals the current value once trimmed, so there is nothing to change.
    QTest::newRow("equal after trimming") << false << true << u"Abbey Road"_s << u" Abbey Road "_s << true << false;
    QTest::newRow("empty candidate") << false << true << u"Abbey Road"_s << u"  "_s << true << false;
    // With "Track 5" as the current title, the candidate is refused at track level even under a
    // strong verdict.
    QTest::newRow("placeholder") << false << true << u"Track 5"_s << u"Something"_s << false << false;
    QTest::newRow("unexpected script") << false << true << u"Shalom"_s << u"שלום"_s << false << false;
    QTest::newRow("weak verdict, same name") << false << false << u"abbey road"_s << u"Abbey Road"_s << true << true;
    QTest::newRow("weak verdict, other name") << false << false << u"Abbey Road"_s << u"Let It Be"_s << true << false;
    QTest::newRow("strong verdict, other name") << false << true << u"Abbey Road"_s << u"Let It Be"_s << true << true;
    QTest::newRow("part of a set, album level") << true << true << u"Abbey Road"_s << u"Let It Be"_s << true << false;
    QTest::newRow("part of a set, a track") << true << true << u"Abbey Road"_s << u"Let It Be"_s << false << true;
    QTest::newRow("much longer, album level")
        << false << true << u"Hi"_s << u"A Much Longer Title Here"_s << true << false;
    QTest::newRow("much longer, a track") << false << true << u"Hi"_s << u"A Much Longer Title Here"_s << false << true;
}

void TstNameHelpers::acceptSpelling()
{
    QFETCH(bool, partOfSet);
    QFETCH(bool, strong);
    QFETCH(QString, current);
    QFETCH(QString, candidate);
    QFETCH(bool, albumLevel);
    QFETCH(bool, accepted);
    const quenlet::SpellingJudge judge({1, 2}, partOfSet, strong);
    QCOMPARE(judge.acceptSpelling(current, candidate, albumLevel), accepted);
}

// A surname matches as the tail of a full name in Latin, Greek or Cyrillic. A three-letter short
// name, an equal word count, a head instead of a tail and an empty name do not match. A hyphen
// counts as a break between words.
void TstNameHelpers::endsWithName_data()
{
    QTest::addColumn<QString>("shortName");
    QTest::addColumn<QString>("longName");
    QTest::addColumn<bool>("tail");
    QTest::newRow("surname") << u"Bach"_s << u"Johann Sebastian Bach"_s << true;
    QTest::newRow("Greek surname") << u"Θεοδωράκης"_s << u"Μίκης Θεοδωράκης"_s << true;
    QTest::newRow("Cyrillic surname") << u"Шостакович"_s << u"Дмитрий Дмитриевич Шостакович"_s << true;
    QTest::newRow("three letters") << u"Suk"_s << u"Josef Suk"_s << false;
    QTest::newRow("same number of words") << u"Johann Bach"_s << u"Sebastian Bach"_s << false;
    QTest::newRow("not the tail") << u"Johann"_s << u"Johann Sebastian Bach"_s << false;
    QTest::newRow("signs between words") << u"von Weber"_s << u"Carl Maria von-Weber"_s << true;
    QTest::newRow("empty") << u""_s << u"Johann Sebastian Bach"_s << false;
}

void TstNameHelpers::endsWithName()
{
    QFETCH(QString, shortName);
    QFETCH(QString, longName);
    QFETCH(bool, tail);
    QCOMPARE(quenlet::endsWithName(shortName, longName), tail);
}

// The whole-run lambda is read at each call, so flipping whole changes what the same notes object
// does.
void TstNameHelpers::noteShelfSeen()
{
    QSqlDatabase db = store::testDb();
    QSqlQuery insert(db);
    QVERIFY(insert.prepare(u"INSERT OR REPLACE INTO shelf_seen(dir, sig, person, canon, fromwork) VALUES(?,?,?,?,?)"_s));
    bool whole = false;
    quenlet::ShelfSeenNotes notes(insert, u"stamp"_s, [&whole] { return whole; });
    quenlet::ShelfRow row;
    row.id = 7;
    row.dir = u"@1/A/R"_s;
    row.artist = u"Bach"_s;
    row.genre = u"Classical"_s;
    row.mbid = libfix::mbid(1);
    row.worksFrom = u"x|"_s;
    notes.noteShelfSeen(row, u"Johann Sebastian Bach"_s, u""_s, u"bach"_s);
    // While whole is false, nothing is written.
    QCOMPARE(value(db, u"SELECT COUNT(*) FROM shelf_seen"_s).toInt(), 0);

    whole = true;
    notes.foundThen.insert(row.dir, {42, u"Old"_s, false});
    notes.foundNow.insert(row.dir, {7, u"Johann Sebastian Bach"_s, true});
    notes.noteShelfSeen(row, u"Johann Sebastian Bach"_s, u""_s, u"bach"_s);
    // The expected signature is the row's id, artist, genre, mbid and worksFrom, then the stamp
    // and the three strings passed in, joined by character 31.
    const QString sig = QStringList{u"7"_s, u"Bach"_s, u"Classical"_s, libfix::mbid(1), u"x|"_s, u"stamp"_s,
                                    u"Johann Sebastian Bach"_s, u""_s, u"bach"_s}
                            .join(QChar(31));
    // foundNow supplies the person (7), the canon name and fromwork, where true is stored as 1.
    QCOMPARE(column(db, u"SELECT dir||'/'||person||'/'||canon||'/'||fromwork FROM shelf_seen"_s),
             QStringList{u"@1/A/R/7/Johann Sebastian Bach/1"_s});
    QCOMPARE(value(db, u"SELECT sig FROM shelf_seen"_s).toString(), sig);

    // Nothing found this run: the person read back stays.
    notes.foundNow.clear();
    notes.noteShelfSeen(row, u"Johann Sebastian Bach"_s, u""_s, u"bach"_s);
    // With foundNow empty, foundThen's values are written, and the table still holds a single row.
    QCOMPARE(column(db, u"SELECT person||'/'||canon||'/'||fromwork FROM shelf_seen"_s), QStringList{u"42/Old/0"_s});
}

// The prepared update binds the settled value first and the album id second. With false, year_from
// stays NULL; with true, it becomes "mbid|stamp".
void TstNameHelpers::markYearSettled()
{
    const qint64 id = genrefix::record(u"@1/A/R"_s, u"A"_s, u"Jazz"_s, 1);
    QSqlDatabase db = store::testDb();
    QSqlQuery update(db);
    QVERIFY(update.prepare(u"UPDATE albums SET year_from=? WHERE id=?"_s));
    quenlet::markYearSettled(false, update, u"s1"_s, id, libfix::mbid(1));
    QVERIFY(value(db, u"SELECT year_from FROM albums WHERE id=?"_s, {id}).isNull());
    quenlet::markYearSettled(true, update, u"s1"_s, id, libfix::mbid(1));
    QCOMPARE(value(db, u"SELECT year_from FROM albums WHERE id=?"_s, {id}).toString(), libfix::mbid(1) + u"|s1"_s);
}

// With 2005 as the current year: a year must be 1930 or later and at least six years back, so 1999
// passes and 2001 does not. The smallest four-digit year in the last part of the path decides, so
// "1925-1969" gives nothing.
void TstNameHelpers::yearInFolderName_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<int>("year");
    QTest::newRow("two years, the smallest") << u"Live 1999 (rec. 1969)"_s << 1969;
    QTest::newRow("less than six years back") << u"2001 Tour"_s << 0;
    QTest::newRow("before 1930") << u"1925 Recordings"_s << 0;
    QTest::newRow("the smallest decides") << u"1925-1969"_s << 0;
    QTest::newRow("five digits") << u"Catalogue 19690"_s << 0;
    QTest::newRow("six years back") << u"Album 1999"_s << 1999;
    QTest::newRow("only the last part counts") << u"1969/Album"_s << 0;
}

void TstNameHelpers::yearInFolderName()
{
    QFETCH(QString, folder);
    QFETCH(int, year);
    // The "@1" form and the absolute path under the music folder give the same year.
    QCOMPARE(quenlet::yearInFolderName(u"@1/Artist/"_s + folder, 2005), year);
    QCOMPARE(quenlet::yearInFolderName(m_home->music() + u"/Artist/"_s + folder, 2005), year);
}

// QSignalSpy::wait counts only emissions during the wait, so passing shows shelvesChanged arrives
// after refreshWallHidden returns.
void TstNameHelpers::wallFollowsTheThreshold()
{
    QSignalSpy shelves(m_lib.get(), &Library::shelvesChanged);
    quenlet::refreshWallHidden(m_lib.get());
    QVERIFY(shelves.wait(30000));
}

// BEGIN IMMEDIATE holds the test database's write lock, so the refresh fails and logs both
// warnings, yet shelvesChanged is still emitted. The longer wait leaves room for the busy timeout
// to run out, and the rollback then frees the lock.
void TstNameHelpers::wallLockedPastTheBusyTimeout()
{
    QSqlDatabase db = store::testDb();
    QCOMPARE(run(db, u"BEGIN IMMEDIATE"_s), QString());
    QSignalSpy shelves(m_lib.get(), &Library::shelvesChanged);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"wall: refresh hidden failed"_s));
    QTest::ignoreMessage(QtWarningMsg,
                         "[wall] the shelf threshold changed but the wall could not follow — a few albums may be "
                         "missing from, or doubled on, a shelf until it is changed again");
    quenlet::refreshWallHidden(m_lib.get());
    QVERIFY(shelves.wait(60000));
    QCOMPARE(run(db, u"ROLLBACK"_s), QString());
}

QTEST_MAIN(TstNameHelpers)
#include "tst_namehelpers.moc"
