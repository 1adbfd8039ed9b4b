// The genre hints step: a guess from the folder a record sits in, the artist's other records in the
// library and in the album database, or a word in its names; the batch written before a second
// record of one artist counts its kin; records tried without result wait for their signature to
// change; a new genre map withdraws the librarian's guesses but not the listener's.

#include "tests/librarian/genresfixture.h"
#include "albumdb/matcher/matcher.h"
#include "text/genrecatalog.h"

#include <QSignalSpy>
#include <QTest>

using fixture::column;
using fixture::run;
using fixture::value;
using genrefix::albumGenre;
using genrefix::record;
using namespace Qt::Literals::StringLiterals;

class TstGenreHints : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every test. Each test gets a freshly prepared library, an empty album database
    // at mb.db inside its own home, and the librarian installed on the opened library. The folder
    // check stops the test early if the library opened with no music folder.
    void init();
    void cleanup();
    void folderHintFromTheInnermostNamedFolder();
    void kin_data();
    void kin();
    void kinFromTheAlbumDatabase();
    void variousArtistsTakeOnlyFolderOrWord();
    void batchWrittenBeforeTheSameArtistsKin();
    void triedRecordsWaitForTheirSignature();
    void newMapWithdrawsTheLibrariansGuesses();
    void folderListLeavesTheMapStampAlone();

private:
    void step(const QStringList &dirs = {}, bool withMatcher = true);
    static QStringList hintRows(const QString &dir);
    std::unique_ptr<store::Home> m_home;
    std::unique_ptr<libfix::MiniAlbumDb> m_mb;
    std::unique_ptr<Library> m_lib;
    std::unique_ptr<quenlet::mb::Matcher> m_matcher;
};

void TstGenreHints::init()
{
    m_home = std::make_unique<store::Home>();
    store::prepareLibrary(m_home->music());
    m_mb = std::make_unique<libfix::MiniAlbumDb>(m_home->path(u"mb.db"_s));
    QVERIFY(m_mb->isValid());
    m_lib = store::openedLibrary();
    quenlet::librarian::install(*m_lib);
    QVERIFY(!m_lib->folders().isEmpty());
}

// Tears down in the reverse order of init. The matcher is opened on the album database file inside
// the home, so it goes first and the home goes last.
void TstGenreHints::cleanup()
{
    m_matcher.reset();
    m_lib.reset();
    store::closeTestDb();
    m_mb.reset();
    m_home.reset();
}

// The matcher is created at most once per test, so later steps in the same test reuse it. When
// withMatcher is false the step gets a null matcher. An empty dirs list leaves the choice of
// records to the step. A non-empty list is a folder list, which never stamps hint_mapv (see
// folderListLeavesTheMapStampAlone).
void TstGenreHints::step(const QStringList &dirs, bool withMatcher)
{
    if (withMatcher && !m_matcher)
        m_matcher = std::make_unique<quenlet::mb::Matcher>(m_mb->path());
    m_lib->stepGenreHints(store::testDb(), withMatcher ? m_matcher.get() : nullptr, dirs);
}

// Returns only the step's own 'hint' rows for one folder, one string per row as
// genre|share|top|raw. They are sorted by genre so the comparisons do not depend on write order.
// For example, "Jazz|0|1|Jazz" is a hint with share 0, on top, whose raw name was Jazz.
QStringList TstGenreHints::hintRows(const QString &dir)
{
    return column(store::testDb(),
                  u"SELECT genre||'|'||share||'|'||top||'|'||raw FROM album_genre WHERE dir=? AND source='hint' "
                  "ORDER BY genre"_s,
                  {dir});
}

// The path is walked outward from the record's own folder. Classical is skipped, Trio names
// nothing, and Bebop yields Jazz. The shown genre moves from Unspecified to Jazz. An album
// override with source mb keeps the old genre in was, and no Unspecified row is left behind. A
// whole-library pass stamps hint_mapv with the catalog's map version.
void TstGenreHints::folderHintFromTheInnermostNamedFolder()
{
    // The record's own folder is named after a genre too; it is never looked at.
    const QString dir = u"@1/Bebop/Trio/Classical"_s;
    record(dir, u"Someone"_s, u"Unspecified"_s);
    QCOMPARE(albumGenre(dir), u"Unspecified"_s);
    step();
    QCOMPARE(hintRows(dir), QStringList{u"Jazz|0|1|Jazz"_s});
    QCOMPARE(albumGenre(dir), u"Jazz"_s);
    QSqlDatabase db = store::testDb();
    QCOMPARE(column(db, u"SELECT genre||'|'||source||'|'||was FROM overrides WHERE dir=? AND track_index=-1"_s, {dir}),
             QStringList{u"Jazz|mb|{\"genre\":\"Unspecified\"}"_s});
    QCOMPARE(value(db, u"SELECT COUNT(*) FROM album_genre WHERE dir=? AND genre='Unspecified'"_s, {dir}).toInt(), 0);
    QCOMPARE(fixture::meta(db, "hint_mapv"), quenlet::genres::catalog().mapVersion());
    QTRY_VERIFY_WITH_TIMEOUT(m_lib->organiseLog().join(u'\n').contains(
                                 u"A genre for 1 records that had none: 1 from the folder they sit in, 0 from their "
                                 "maker's other records (0 of those from the album database), 0 from a word in the title"_s),
                             30000);
}

// An empty hint means no guess is expected. Three Rock of five gives Rock. Two against two is a
// tie and gives nothing. Two of two also gives nothing, so agreement alone is not enough at that
// count. A joined name such as "Rock · Pop" counts as one genre and is written whole.
void TstGenreHints::kin_data()
{
    QTest::addColumn<QStringList>("others");
    QTest::addColumn<QString>("hint");
    QTest::newRow("three of five") << QStringList{u"Rock"_s, u"Rock"_s, u"Rock"_s, u"Pop"_s, u"Pop"_s} << u"Rock"_s;
    QTest::newRow("two of four") << QStringList{u"Rock"_s, u"Rock"_s, u"Pop"_s, u"Pop"_s} << QString();
    QTest::newRow("two of two") << QStringList{u"Rock"_s, u"Rock"_s} << QString();
    QTest::newRow("a joined genre stays whole")
        << QStringList{u"Rock · Pop"_s, u"Rock · Pop"_s, u"Rock · Pop"_s} << u"Rock · Pop"_s;
}

// Each other record is created with genre X and then has its albums.genre set directly, so the kin
// vote sees exactly the listed genres. When no hint is expected, the record must stay Unspecified
// and gain one genre_hint_tried row, which keeps it from being tried again until its signature
// changes.
void TstGenreHints::kin()
{
    QFETCH(QStringList, others);
    QFETCH(QString, hint);
    const QString dir = u"@1/Kin/Nothing"_s;
    record(dir, u"Kin Artist"_s, u"Unspecified"_s);
    for (int i = 0; i < others.size(); ++i) {
        const QString other = u"@1/Kin/Other %1"_s.arg(i);
        record(other, u"Kin Artist"_s, u"X"_s);
        QSqlDatabase db = store::testDb();
        QCOMPARE(run(db, u"UPDATE albums SET genre=? WHERE dir=?"_s, {others[i], other}), QString());
    }
    step();
    if (hint.isEmpty()) {
        QCOMPARE(hintRows(dir), QStringList());
        QCOMPARE(albumGenre(dir), u"Unspecified"_s);
        QCOMPARE(value(store::testDb(), u"SELECT COUNT(*) FROM genre_hint_tried WHERE dir=?"_s, {dir}).toInt(), 1);
    } else {
        QCOMPARE(hintRows(dir), QStringList{hint + u"|0|1|"_s + hint});
        QCOMPARE(albumGenre(dir), hint);
    }
}

// Release 1 is the record's own album, and releases 2 to 4 are the same artist's other albums in
// the album database. No other record of the artist exists in the library, so Rock can only come
// from those albums. The log line confirms that the one kin guess is counted as coming from the
// album database.
void TstGenreHints::kinFromTheAlbumDatabase()
{
    QVERIFY(m_mb->release(1, u"Db Artist"_s, u"This"_s));
    QVERIFY(m_mb->release(2, u"Db Artist"_s, u"Two"_s));
    QVERIFY(m_mb->release(3, u"Db Artist"_s, u"Three"_s));
    QVERIFY(m_mb->release(4, u"Db Artist"_s, u"Four"_s));
    QVERIFY(genrefix::albumGenres(*m_mb, 2, {{u"rock"_s, 500}}));
    QVERIFY(genrefix::albumGenres(*m_mb, 3, {{u"rock"_s, 400}, {u"jazz"_s, 400}}));
    // Three tied tags: this album does not vote.
    QVERIFY(genrefix::albumGenres(*m_mb, 4, {{u"rock"_s, 300}, {u"jazz"_s, 300}, {u"blues"_s, 300}}));
    const QString dir = u"@1/Db/This"_s;
    record(dir, u"Db Artist"_s, u"Unspecified"_s, 1);

    // Passing the folder list makes this a targeted pass over the one record.
    step({dir});
    QCOMPARE(hintRows(dir), QStringList{u"Rock|0|1|Rock"_s});
    QTRY_VERIFY_WITH_TIMEOUT(m_lib->organiseLog().join(u'\n').contains(u"1 from their maker's other records (1 of "
                                                                        "those from the album database)"_s),
                             30000);
}

// The three other Various Artists records are all Rock, which would outvote in a kin count. Yet
// the hint is Jazz, taken from "Bebop" in the title, so kin is not counted for this artist name.
// The record's own folder shares the title but is never looked at.
void TstGenreHints::variousArtistsTakeOnlyFolderOrWord()
{
    const QString dir = u"@1/Comps/Late Night Bebop"_s;
    record(dir, u"Various Artists"_s, u"Unspecified"_s, 0, u"Late Night Bebop"_s);
    for (int i = 0; i < 3; ++i)
        record(u"@1/Comps/Other %1"_s.arg(i), u"Various Artists"_s, u"Rock"_s);
    step();
    QCOMPARE(hintRows(dir), QStringList{u"Jazz|0|1|Jazz"_s});
}

// Without the first record's hint already written, the second would see only Old One and Old Two.
// As kin shows, two of two gives nothing. With First written as Rock it counts three Rock records.
void TstGenreHints::batchWrittenBeforeTheSameArtistsKin()
{
    // The first record takes Rock from its folder; the second then counts three Rock records.
    record(u"@1/Grunge/Pair/First"_s, u"Pair"_s, u"Unspecified"_s);
    record(u"@1/Pair/Second"_s, u"Pair"_s, u"Unspecified"_s);
    record(u"@1/Pair/Old One"_s, u"Pair"_s, u"Rock"_s);
    record(u"@1/Pair/Old Two"_s, u"Pair"_s, u"Rock"_s);
    step();
    QCOMPARE(hintRows(u"@1/Grunge/Pair/First"_s), QStringList{u"Rock|0|1|Rock"_s});
    QCOMPARE(hintRows(u"@1/Pair/Second"_s), QStringList{u"Rock|0|1|Rock"_s});
}

// The tried signature joins the map version, the album database stamp, the record's album id and a
// final 0 with '|'. For example: mapVersion|it's 1|<mbid of 1>|0.
void TstGenreHints::triedRecordsWaitForTheirSignature()
{
    QVERIFY(m_mb->release(1, u"Db Artist"_s, u"This"_s));
    for (int r = 2; r <= 4; ++r)
        QVERIFY(m_mb->release(r, u"Db Artist"_s, u"R%1"_s.arg(r)));
    const QString dir = u"@1/Db/This"_s;
    record(dir, u"Db Artist"_s, u"Unspecified"_s, 1);
    QSqlDatabase db = store::testDb();
    // A stamp with a quote in it: the values are bound, never spliced.
    QCOMPARE(run(db, u"INSERT OR REPLACE INTO meta(key,value) VALUES('mb_db_stamp','it''s 1')"_s), QString());
    step();
    // The stamp keeps its quote intact here, which shows it went through as a bound value.
    const QString sig = value(db, u"SELECT sig FROM genre_hint_tried WHERE dir=?"_s, {dir}).toString();
    QCOMPARE(sig, quenlet::genres::catalog().mapVersion() + u"|it's 1|"_s + libfix::mbid(1) + u"|0"_s);

    // The album database now knows genres, but the signature is the same: not tried again.
    for (int r = 2; r <= 4; ++r)
        QVERIFY(genrefix::albumGenres(*m_mb, r, {{u"rock"_s, 1000}}));
    step();
    QCOMPARE(hintRows(dir), QStringList());

    // Another album database: tried again.
    QCOMPARE(run(db, u"UPDATE meta SET value='it''s 2' WHERE key='mb_db_stamp'"_s), QString());
    // Once the stamp differs, the signature no longer matches. The record is tried again and finds
    // Rock on all three other albums. Its genre_hint_tried row is removed once a hint is written.
    step();
    QCOMPARE(hintRows(dir), QStringList{u"Rock|0|1|Rock"_s});
    QCOMPARE(value(db, u"SELECT COUNT(*) FROM genre_hint_tried WHERE dir=?"_s, {dir}).toInt(), 0);
}

// Both records carry an old 'hint' row for Blues under map version 'old'. They differ only in who
// wrote their override: NULL source for the listener, 'mb' for the librarian. Setting hint_mapv to
// 'old' makes the step see a changed map, and the message counts only the librarian's one record.
void TstGenreHints::newMapWithdrawsTheLibrariansGuesses()
{
    const QString mine = u"@1/A/Mine"_s;
    const QString theirs = u"@1/A/Theirs"_s;
    for (const QString &dir : {mine, theirs}) {
        record(dir, u"A"_s, u"Unspecified"_s);
        QSqlDatabase db = store::testDb();
        QCOMPARE(run(db, u"DELETE FROM album_genre WHERE dir=?"_s, {dir}), QString());
        QCOMPARE(run(db, u"INSERT INTO album_genre(dir,genre,share,top,source,raw,mapv) "
                         "VALUES(?,'Blues',0,1,'hint','Blues','old')"_s,
                     {dir}),
                 QString());
        QCOMPARE(albumGenre(dir), u"Blues"_s);
    }
    QSqlDatabase db = store::testDb();
    QCOMPARE(run(db, u"INSERT INTO overrides(dir,track_index,title,artist,genre,source,updated_at) VALUES(?,-1,'','','Blues',NULL,1)"_s,
                 {mine}),
             QString());
    QCOMPARE(run(db, u"INSERT INTO overrides(dir,track_index,title,artist,genre,source,updated_at) VALUES(?,-1,'','','Blues','mb',1)"_s,
                 {theirs}),
             QString());
    QCOMPARE(run(db, u"INSERT OR REPLACE INTO meta(key,value) VALUES('hint_mapv','old')"_s), QString());
    QTest::ignoreMessage(QtInfoMsg, "[genres] 1 guessed homes to be guessed again — the map changed");
    step();
    // The listener's record keeps its Blues hint and shown genre. The librarian's record loses its
    // hint row, goes back to Unspecified, and has its override's genre emptied. It gains no new
    // guess, since nothing else points it to a genre.
    QCOMPARE(hintRows(mine), QStringList{u"Blues|0|1|Blues"_s});
    QCOMPARE(albumGenre(mine), u"Blues"_s);
    QCOMPARE(hintRows(theirs), QStringList());
    QCOMPARE(albumGenre(theirs), u"Unspecified"_s);
    QCOMPARE(value(db, u"SELECT genre FROM overrides WHERE dir=?"_s, {theirs}).toString(), QString());
    QCOMPARE(fixture::meta(db, "hint_mapv"), quenlet::genres::catalog().mapVersion());
}

// A targeted pass writes the hint from the Bebop folder as usual, but leaves hint_mapv unset.
// fixture::meta reports a missing key as "<absent>".
void TstGenreHints::folderListLeavesTheMapStampAlone()
{
    const QString dir = u"@1/Bebop/Someone/Record"_s;
    record(dir, u"Someone"_s, u"Unspecified"_s);
    step({dir});
    QCOMPARE(hintRows(dir), QStringList{u"Jazz|0|1|Jazz"_s});
    QCOMPARE(fixture::meta(store::testDb(), "hint_mapv"), u"<absent>"_s);
}

QTEST_MAIN(TstGenreHints)
#include "tst_genrehints.moc"
