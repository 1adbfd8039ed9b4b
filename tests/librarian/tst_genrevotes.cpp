// The genres the librarian gives and takes on a real library and a small album database: a
// mixtape's tracks voting with their albums' genres (the ways a track is found, the time window, the
// compilation that wins, genres no shelf takes, ties, votes made once, a failed write), lone genres
// (what is one, what falls back, the listener's own names, a failed write) and the shelf threshold with
// the wall following it (or saying it could not while another connection holds the library).

#include "tests/librarian/genresfixture.h"
#include "albumdb/matcher/matcher.h"
#include "library/wallhidden.h"
#include "text/genrecatalog.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

using fixture::column;
using fixture::run;
using fixture::value;
using namespace Qt::Literals::StringLiterals;

namespace {

// Every message text seen during the run, in order. It is cleared at the start of each test and
// then forwarded to the handler that was installed before.
QStringList seen;
QtMessageHandler previousHandler = nullptr;
void catchMessages(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    seen << text;
    previousHandler(type, context, text);
}

// One mixtape entry. time is text such as 4:05 or 0:04:05, or empty for no length.
struct Track
{
    QString artist;
    QString title;
    QString time;
};

} // namespace

class TstGenreVotes : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void trackIsFound_data();
    void trackIsFound();
    void compilationWins();
    void genreNoShelfTakesCastsNoVote();
    void tiedShelvesAreAllOnTop();
    void votesAreMadeOnce();
    void twoAlbumsAreNotEnough();
    void failedVoteLeavesNothing();
    void loneGenreFallsBack();
    void notLone_data();
    void notLone();
    void tagsKeepTheirOtherGenre();
    void failedOverrideKeepsTheLoneGenre();
    void genreMinShare_data();
    void genreMinShare();
    void sameShareSendsNothing();
    void wallFollowsOrWarnsWhenLocked();

private:
    // Release `id` by "Artist" (album `id`) with its titles, each 245 s long.
    void releaseWith(int id, const QString &artist, const QStringList &titles);
    QString mixtape(const QString &dir, const QList<Track> &tracks);
    void votes();
    void lone();
    // The home outlives every test, since the album database is set up in it once in initTestCase.
    // Each test only prepares the library again and reopens that database.
    store::Home m_home;
    QString m_albumDb;
    std::unique_ptr<libfix::MiniAlbumDb> m_mb;
    std::unique_ptr<Library> m_lib;
    std::unique_ptr<quenlet::mb::Matcher> m_matcher;
};

// The message handler is installed before anything else, so seen can catch messages from every
// test.
void TstGenreVotes::initTestCase()
{
    previousHandler = qInstallMessageHandler(catchMessages);
    m_albumDb = libfix::useAlbumDatabaseIn(m_home.path(u"albumdata"_s));
    QVERIFY(!m_albumDb.isEmpty());
}

void TstGenreVotes::cleanupTestCase()
{
    qInstallMessageHandler(previousHandler);
}

void TstGenreVotes::init()
{
    store::prepareLibrary(m_home.music());
    m_mb = std::make_unique<libfix::MiniAlbumDb>(m_albumDb);
    QVERIFY(m_mb->isValid());
    m_lib = store::openedLibrary();
    quenlet::librarian::install(*m_lib);
    seen.clear();
}

// Unlike the other test classes, the home and the album database file are kept between tests.
void TstGenreVotes::cleanup()
{
    m_matcher.reset();
    m_lib.reset();
    store::closeTestDb();
    m_mb.reset();
}

// The artist's id is derived from the name's hash, in the range 100 to 1099. INSERT OR IGNORE lets
// a repeated artist reuse it. Each title's length is stored as two bytes, low byte first: 245
// gives 0xF5, 0x00, so three titles give six bytes. Titles are joined by the 0x1f separator.
void TstGenreVotes::releaseWith(int id, const QString &artist, const QStringList &titles)
{
    QVERIFY(m_mb->exec(u"INSERT OR IGNORE INTO artist(id,name) VALUES(?,?)"_s, {int(100 + qHash(artist) % 1000), artist}));
    QVERIFY(m_mb->release(id, artist, u"Album %1"_s.arg(id)));
    QByteArray secs;
    for (qsizetype i = 0; i < titles.size(); ++i)
        secs.append(char(245 & 0xff)).append(char(245 >> 8));
    QVERIFY(m_mb->exec(u"INSERT INTO tracklist(id,secs,titles) VALUES(?,?,?)"_s,
                       {id, secs, titles.join(QChar(0x1f))}));
}

// Builds the tracklist as compact JSON and records the folder as a mixtape by "Various" with genre
// Mixtape. It also gives the folder an enrich_album row with fetched_at 1, and returns the folder
// for chaining.
QString TstGenreVotes::mixtape(const QString &dir, const QList<Track> &tracks)
{
    QJsonArray list;
    for (const Track &t : tracks)
        list.append(QJsonObject{{u"artist"_s, t.artist}, {u"title"_s, t.title}, {u"time"_s, t.time}});
    genrefix::record(dir, u"Various"_s, u"Mixtape"_s);
    QSqlDatabase db = store::testDb();
    run(db, u"UPDATE albums SET mixtape=1, tracklist=? WHERE dir=?"_s,
        {QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact)), dir});
    run(db, u"INSERT INTO enrich_album(dir,fetched_at) VALUES(?,1)"_s, {dir});
    return dir;
}

void TstGenreVotes::votes()
{
    if (!m_matcher)
        m_matcher = std::make_unique<quenlet::mb::Matcher>(m_albumDb);
    m_lib->stepMixtapeVotes(store::testDb(), *m_matcher);
}

void TstGenreVotes::lone()
{
    if (!m_matcher)
        m_matcher = std::make_unique<quenlet::mb::Matcher>(m_albumDb);
    m_lib->stepLoneGenres(store::testDb(), m_matcher.get());
}

// The release lists each song at 245 s (4:05). A time within 10 s either way matches: 3:55 is 235
// and 4:15 is 255. 4:16 is 256, which is 11 s off and misses. 0:04:05 is read as 245, and an empty
// time matches on name alone. With no artist, the artist is taken from the "Artist - " part of the
// title, and a leading "07. " is ignored.
void TstGenreVotes::trackIsFound_data()
{
    QTest::addColumn<QString>("artist");
    QTest::addColumn<QString>("title"); // %1: the song
    QTest::addColumn<QString>("time");
    QTest::addColumn<bool>("found");
    QTest::newRow("artist and title") << u"Artist"_s << u"%1"_s << u"4:05"_s << true;
    QTest::newRow("empty artist, Artist - Song") << QString() << u"Artist - %1"_s << u"4:05"_s << true;
    QTest::newRow("empty artist, A - B - C") << QString() << u"Artist - Live - %1"_s << u"4:05"_s << true;
    QTest::newRow("07. Artist - Song") << u"Artist"_s << u"07. Artist - %1"_s << u"4:05"_s << true;
    QTest::newRow("artist in other case") << u"ARTIST"_s << u"%1"_s << u"4:05"_s << true;
    QTest::newRow("10 s longer") << u"Artist"_s << u"%1"_s << u"4:15"_s << true;
    QTest::newRow("10 s shorter") << u"Artist"_s << u"%1"_s << u"3:55"_s << true;
    QTest::newRow("11 s longer") << u"Artist"_s << u"%1"_s << u"4:16"_s << false;
    QTest::newRow("hours") << u"Artist"_s << u"%1"_s << u"0:04:05"_s << true;
    QTest::newRow("no length") << u"Artist"_s << u"%1"_s << QString() << true;
    QTest::newRow("unknown artist") << u"Nobody"_s << u"%1"_s << u"4:05"_s << false;
}

// All three songs are on one album tagged hip hop, which maps to the Hip-Hop shelf at full share.
// mixvote_from is stamped with the matcher's stamp whether or not anything matched.
void TstGenreVotes::trackIsFound()
{
    QFETCH(QString, artist);
    QFETCH(QString, title);
    QFETCH(QString, time);
    QFETCH(bool, found);
    const QStringList songs{u"Song One"_s, u"Song Two"_s, u"Song Three"_s};
    releaseWith(1, u"Artist"_s, songs);
    QVERIFY(genrefix::albumGenres(*m_mb, 1, {{u"hip hop"_s, 3}}));
    QList<Track> tracks;
    for (const QString &song : songs)
        tracks.append({artist, title.arg(song), time});
    const QString dir = mixtape(u"@1/mix"_s, tracks);
    votes();
    QCOMPARE(genrefix::rows(dir).filter(u"|vote"_s), found ? QStringList{u"Hip-Hop|1000|1|vote"_s} : QStringList());
    QCOMPARE(value(store::testDb(), u"SELECT mixvote_from FROM enrich_album WHERE dir=?"_s, {dir}).toString(),
             m_matcher->stamp());
}

// The first two tracks exist only on album 2, while Song One is on both albums. The winning vote
// is Pop, from album 2's dream pop, so all three tracks were credited to the compilation.
void TstGenreVotes::compilationWins()
{
    releaseWith(1, u"Artist"_s, {u"Song One"_s});
    releaseWith(2, u"Artist"_s, {u"Comp A"_s, u"Comp B"_s, u"Song One"_s});
    QVERIFY(genrefix::albumGenres(*m_mb, 1, {{u"hip hop"_s, 1}}));
    QVERIFY(genrefix::albumGenres(*m_mb, 2, {{u"dream pop"_s, 1}}));
    const QString dir = mixtape(u"@1/mix"_s, {{u"Artist"_s, u"Comp A"_s, {}},
                                              {u"Artist"_s, u"Comp B"_s, {}},
                                              {u"Artist"_s, u"Song One"_s, {}}});
    votes();
    QCOMPARE(genrefix::rows(dir).filter(u"|vote"_s), QStringList{u"Pop|1000|1|vote"_s});
}

// qwxzv has the larger weight, 3 to 1, but takes no shelf. Hip-Hop therefore gets the whole share
// rather than a quarter.
void TstGenreVotes::genreNoShelfTakesCastsNoVote()
{
    releaseWith(1, u"Artist"_s, {u"Song One"_s, u"Song Two"_s, u"Song Three"_s});
    // A name the normaliser only capitalises takes no shelf.
    QVERIFY(genrefix::albumGenres(*m_mb, 1, {{u"hip hop"_s, 1}, {u"qwxzv"_s, 3}}));
    const QString dir = mixtape(u"@1/mix"_s, {{u"Artist"_s, u"Song One"_s, {}},
                                              {u"Artist"_s, u"Song Two"_s, {}},
                                              {u"Artist"_s, u"Song Three"_s, {}}});
    votes();
    QCOMPARE(genrefix::rows(dir).filter(u"|vote"_s), QStringList{u"Hip-Hop|1000|1|vote"_s});
}

// Weights 2, 2 and 1 out of 5 give shares 400, 400 and 200 out of 1000. The two 400s are tied and
// both on top. R&B lands on the "Soul / R&B" shelf. The summary message must also be among the
// captured ones.
void TstGenreVotes::tiedShelvesAreAllOnTop()
{
    releaseWith(1, u"Artist"_s, {u"Song One"_s, u"Song Two"_s, u"Song Three"_s});
    QVERIFY(genrefix::albumGenres(*m_mb, 1, {{u"hip hop"_s, 2}, {u"dream pop"_s, 2}, {u"R&B"_s, 1}}));
    const QString dir = mixtape(u"@1/mix"_s, {{u"Artist"_s, u"Song One"_s, {}},
                                              {u"Artist"_s, u"Song Two"_s, {}},
                                              {u"Artist"_s, u"Song Three"_s, {}}});
    votes();
    QCOMPARE(genrefix::rows(dir).filter(u"|vote"_s),
             (QStringList{u"Hip-Hop|400|1|vote"_s, u"Pop|400|1|vote"_s, u"Soul / R&B|200|0|vote"_s}));
    QVERIFY(seen.contains(u"[librarian] είδη κασετών από τη MusicBrainz: 1 σακιά"_s));
}

// The record already holds a Jazz vote, and its stamp names an older album database. The step
// looks again, keeps the vote as it is, and only refreshes mixvote_from.
void TstGenreVotes::votesAreMadeOnce()
{
    releaseWith(1, u"Artist"_s, {u"Song One"_s, u"Song Two"_s, u"Song Three"_s});
    QVERIFY(genrefix::albumGenres(*m_mb, 1, {{u"hip hop"_s, 1}}));
    const QString dir = mixtape(u"@1/mix"_s, {{u"Artist"_s, u"Song One"_s, {}},
                                              {u"Artist"_s, u"Song Two"_s, {}},
                                              {u"Artist"_s, u"Song Three"_s, {}}});
    QSqlDatabase db = store::testDb();
    run(db, u"INSERT INTO album_genre(dir,genre,share,top,source,raw) VALUES(?,'Jazz',1000,1,'vote','Jazz')"_s, {dir});
    // A new album database: looked at again, but its votes stay.
    run(db, u"UPDATE enrich_album SET mixvote_from='older' WHERE dir=?"_s, {dir});
    votes();
    QCOMPARE(genrefix::rows(dir).filter(u"|vote"_s), QStringList{u"Jazz|1000|1|vote"_s});
    QCOMPARE(value(db, u"SELECT mixvote_from FROM enrich_album WHERE dir=?"_s, {dir}).toString(), m_matcher->stamp());
}

// Only two of the three tracks are found, and nothing is voted. The stamp is still written, so the
// record is not looked at again against this album database.
void TstGenreVotes::twoAlbumsAreNotEnough()
{
    releaseWith(1, u"Artist"_s, {u"Song One"_s, u"Song Two"_s});
    QVERIFY(genrefix::albumGenres(*m_mb, 1, {{u"hip hop"_s, 1}}));
    const QString dir = mixtape(u"@1/mix"_s, {{u"Artist"_s, u"Song One"_s, {}},
                                              {u"Artist"_s, u"Song Two"_s, {}},
                                              {u"Artist"_s, u"Song Nine"_s, {}}});
    votes();
    QCOMPARE(genrefix::rows(dir).filter(u"|vote"_s), QStringList());
    QCOMPARE(value(store::testDb(), u"SELECT mixvote_from FROM enrich_album WHERE dir=?"_s, {dir}).toString(),
             m_matcher->stamp());
}

// The trigger logs every vote insert into vote_seen and aborts on the second one. Two genres mean
// two vote rows, so the write fails midway. Neither row remains, and mixvote_from stays NULL so
// the record is tried again.
void TstGenreVotes::failedVoteLeavesNothing()
{
    releaseWith(1, u"Artist"_s, {u"Song One"_s, u"Song Two"_s, u"Song Three"_s});
    QVERIFY(genrefix::albumGenres(*m_mb, 1, {{u"hip hop"_s, 1}, {u"dream pop"_s, 1}}));
    const QString dir = mixtape(u"@1/mix"_s, {{u"Artist"_s, u"Song One"_s, {}},
                                              {u"Artist"_s, u"Song Two"_s, {}},
                                              {u"Artist"_s, u"Song Three"_s, {}}});
    QSqlDatabase db = store::testDb();
    // The second vote row fails.
    QCOMPARE(run(db, u"CREATE TABLE vote_seen(n)"_s), QString());
    QCOMPARE(run(db, u"CREATE TRIGGER vote_second BEFORE INSERT ON album_genre WHEN NEW.source='vote' BEGIN "
                     "INSERT INTO vote_seen VALUES(1); SELECT RAISE(ABORT,'refused') WHERE (SELECT COUNT(*) FROM "
                     "vote_seen)>=2; END"_s),
             QString());
    votes();
    QCOMPARE(genrefix::rows(dir).filter(u"|vote"_s), QStringList());
    QVERIFY(value(db, u"SELECT mixvote_from FROM enrich_album WHERE dir=?"_s, {dir}).isNull());
    QCOMPARE(run(db, u"DROP TRIGGER vote_second"_s), QString());
}

// Wobblecore is on one record and named neither by the catalog nor by the album database, whose
// only genre is zydecorex. The record falls back to Unspecified, and its extra Jazz hint row goes
// too. An mb override keeps the old genre in was, while Rock on the other record is untouched.
// lone_genre_at joins the map version and the album database stamp, for example <map>|S1.
void TstGenreVotes::loneGenreFallsBack()
{
    QVERIFY(genrefix::albumGenres(*m_mb, 1, {{u"zydecorex"_s, 1}}));
    run(store::testDb(), u"INSERT OR REPLACE INTO meta(key,value) VALUES('mb_db_stamp','S1')"_s);
    genrefix::record(u"@1/w"_s, u"Anna"_s, u"Wobblecore"_s);
    genrefix::record(u"@1/r"_s, u"Bob"_s, u"Rock"_s);
    QSqlDatabase db = store::testDb();
    run(db, u"INSERT INTO album_genre(dir,genre,share,top,source) VALUES('@1/w','Jazz',300,0,'hint')"_s);
    lone();
    QCOMPARE(genrefix::rows(u"@1/w"_s), QStringList{u"Unspecified|1000|1|tag"_s});
    QCOMPARE(genrefix::albumGenre(u"@1/w"_s), u"Unspecified"_s);
    QCOMPARE(value(db, u"SELECT genre||'|'||source||'|'||was FROM overrides WHERE dir='@1/w' AND track_index=-1"_s)
                 .toString(),
             u"Unspecified|mb|{\"genre\":\"Wobblecore\"}"_s);
    QCOMPARE(genrefix::rows(u"@1/r"_s), QStringList{u"Rock|1000|1|tag"_s});
    QVERIFY(seen.contains(u"[genres] «Wobblecore» is nobody's genre — one record carried it, now Unspecified"_s));
    QTRY_VERIFY(m_lib->organiseLog().contains(
        u"1 shelf that held one record and named nothing. The record is asked again"_s));
    QCOMPARE(fixture::meta(db, "lone_genre_at"), quenlet::genres::catalog().mapVersion() + u"|S1"_s);

    // Nothing lone left: only the stamp is written again.
    run(db, u"INSERT OR REPLACE INTO meta(key,value) VALUES('mb_db_stamp','S2')"_s);
    lone();
    QCOMPARE(fixture::meta(db, "lone_genre_at"), quenlet::genres::catalog().mapVersion() + u"|S2"_s);
}

// Each row gives one reason a genre is not lone. Examples are a second record carrying it, a
// case-insensitive match with the catalog or the album database, a listener override naming it, or
// it not being the record's top genre.
void TstGenreVotes::notLone_data()
{
    QTest::addColumn<QString>("genre");
    QTest::addColumn<bool>("twice");
    QTest::addColumn<bool>("listenersOwn");
    QTest::addColumn<bool>("top");
    QTest::newRow("on two records") << u"Wobblecore"_s << true << false << true;
    QTest::newRow("a catalog word in other case") << u"ROCK"_s << false << false << true;
    QTest::newRow("an album-database genre in other case") << u"ZYDECOREX"_s << false << false << true;
    QTest::newRow("the listener named it") << u"Wobblecore"_s << false << true << true;
    QTest::newRow("not the top genre") << u"Wobblecore"_s << false << false << false;
}

// When top is false, the record shows Jazz and Wobblecore is added as a 200-share tag row that is
// not on top. In every case the record's rows must be unchanged after the pass.
void TstGenreVotes::notLone()
{
    QFETCH(QString, genre);
    QFETCH(bool, twice);
    QFETCH(bool, listenersOwn);
    QFETCH(bool, top);
    QVERIFY(genrefix::albumGenres(*m_mb, 1, {{u"zydecorex"_s, 1}}));
    QSqlDatabase db = store::testDb();
    genrefix::record(u"@1/w"_s, u"Anna"_s, top ? genre : u"Jazz"_s);
    if (!top)
        run(db, u"INSERT INTO album_genre(dir,genre,share,top,source) VALUES('@1/w',?,200,0,'tag')"_s, {genre});
    if (twice)
        genrefix::record(u"@1/w2"_s, u"Bob"_s, genre);
    if (listenersOwn)
        run(db, u"INSERT INTO overrides(dir,track_index,title,artist,genre,updated_at,source) "
                "VALUES('@1/w',-1,'','',?,1,NULL)"_s,
            {genre});
    const QStringList before = genrefix::rows(u"@1/w"_s);
    lone();
    QCOMPARE(genrefix::rows(u"@1/w"_s), before);
}

// Weird is lone, but Rock sits beside it on top at 500. Only the Weird row is removed; Rock keeps
// its share and is not replaced by Unspecified.
void TstGenreVotes::tagsKeepTheirOtherGenre()
{
    QVERIFY(genrefix::albumGenres(*m_mb, 1, {{u"zydecorex"_s, 1}}));
    genrefix::record(u"@1/w"_s, u"Anna"_s, u"Rock"_s);
    QSqlDatabase db = store::testDb();
    run(db, u"UPDATE album_genre SET share=500 WHERE dir='@1/w'"_s);
    run(db, u"INSERT INTO album_genre(dir,genre,share,top,source) VALUES('@1/w','Weird',500,1,'tag')"_s);
    QCOMPARE(genrefix::albumGenre(u"@1/w"_s), u"Rock · Weird"_s);
    lone();
    QCOMPARE(genrefix::rows(u"@1/w"_s), QStringList{u"Rock|500|1|tag"_s});
    QCOMPARE(genrefix::albumGenre(u"@1/w"_s), u"Rock"_s);
}

// The temporary trigger makes every override insert fail. The lone genre's row stays, and
// lone_genre_at keeps its earlier value instead of taking S9, so the pass is repeated later.
void TstGenreVotes::failedOverrideKeepsTheLoneGenre()
{
    QVERIFY(genrefix::albumGenres(*m_mb, 1, {{u"zydecorex"_s, 1}}));
    genrefix::record(u"@1/w"_s, u"Anna"_s, u"Wobblecore"_s);
    QSqlDatabase db = store::testDb();
    QCOMPARE(run(db, u"CREATE TEMP TRIGGER ov_fail BEFORE INSERT ON main.overrides BEGIN SELECT RAISE(ABORT,'refused'); "
                     "END"_s),
             QString());
    run(db, u"INSERT OR REPLACE INTO meta(key,value) VALUES('mb_db_stamp','S9')"_s);
    const QString stampBefore = fixture::meta(db, "lone_genre_at");
    QVERIFY(!stampBefore.endsWith(u"|S9"_s));
    lone();
    QCOMPARE(genrefix::rows(u"@1/w"_s), QStringList{u"Wobblecore|1000|1|tag"_s});
    QCOMPARE(fixture::meta(db, "lone_genre_at"), stampBefore);
}

// Written values are clamped to 0..100 before being stored. For example, 103 is stored as 100 and
// -5 as 0.
void TstGenreVotes::genreMinShare_data()
{
    QTest::addColumn<int>("written");
    QTest::addColumn<int>("stored");
    QTest::newRow("above 100") << 103 << 100;
    QTest::newRow("negative") << -5 << 0;
    QTest::newRow("zero") << 0 << 0;
    QTest::newRow("in range") << 45 << 45;
}

// One write through the property emits genreMinShareChanged once and stores the clamped value in
// meta. Two shelvesChanged signals are expected in total.
void TstGenreVotes::genreMinShare()
{
    QFETCH(int, written);
    QFETCH(int, stored);
    QSignalSpy changed(m_lib.get(), &Library::genreMinShareChanged);
    QSignalSpy shelves(m_lib.get(), &Library::shelvesChanged);
    // As the window writes it.
    QVERIFY(m_lib->setProperty("genreMinShare", written));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(m_lib->genreMinShare(), stored);
    QCOMPARE(fixture::meta(store::testDb(), "genreMinShare"), QString::number(stored));
    // The wall's refresh follows on its own.
    QTRY_COMPARE(shelves.count(), 2);
}

// Writing the value already held emits no change signal.
void TstGenreVotes::sameShareSendsNothing()
{
    QVERIFY(m_lib->setProperty("genreMinShare", 40));
    QSignalSpy changed(m_lib.get(), &Library::genreMinShareChanged);
    QVERIFY(m_lib->setProperty("genreMinShare", 40));
    QCOMPARE(changed.count(), 0);
}

// While another connection holds BEGIN IMMEDIATE, the wall refresh gives up after its busy wait
// and logs the warning. It still emits shelvesChanged once and leaves wallHiddenShare at its old
// value.
void TstGenreVotes::wallFollowsOrWarnsWhenLocked()
{
    QSqlDatabase db = store::testDb();
    QCOMPARE(run(db, u"UPDATE meta SET value='45' WHERE key='genreMinShare'"_s), QString());
    const QString before = fixture::meta(db, "wallHiddenShare");
    QVERIFY(before != u"45"_s);
    const QString warning = u"[wall] the shelf threshold changed but the wall could not follow — a few albums may be "
                            "missing from, or doubled on, a shelf until it is changed again"_s;
    QSignalSpy shelves(m_lib.get(), &Library::shelvesChanged);
    {
        // Another connection keeps the write lock past the job's busy wait.
        QSqlDatabase blocker = fixture::openLibrary(libraryDbPath(), u"wall-blocker"_s);
        QCOMPARE(run(blocker, u"BEGIN IMMEDIATE"_s), QString());
        quenlet::refreshWallHidden(QPointer<Library>(m_lib.get()));
        QTRY_VERIFY_WITH_TIMEOUT(seen.contains(warning), 60000);
        QTRY_COMPARE(shelves.count(), 1);
        QCOMPARE(run(blocker, u"ROLLBACK"_s), QString());
        blocker.close();
    }
    // The connection is removed by name only after its QSqlDatabase object has gone out of scope,
    // since Qt warns when a connection still in use is removed.
    QSqlDatabase::removeDatabase(u"wall-blocker"_s);
    QCOMPARE(fixture::meta(db, "wallHiddenShare"), before);

    // Free again: the wall follows, with no warning.
    seen.clear();
    // With the lock released, a second refresh stores 45 as wallHiddenShare and emits the second
    // shelvesChanged without the warning.
    quenlet::refreshWallHidden(QPointer<Library>(m_lib.get()));
    QTRY_COMPARE(shelves.count(), 2);
    QCOMPARE(fixture::meta(db, "wallHiddenShare"), u"45"_s);
    QVERIFY(!seen.contains(warning));
}

QTEST_GUILESS_MAIN(TstGenreVotes)
#include "tst_genrevotes.moc"
