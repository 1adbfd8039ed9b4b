// The genres step on a small album database: which records the album database takes over, the rows
// it writes (soundtracks, summed names), the rule version, batches that leave the library to other
// writers, a failed batch, and what the window reads of a record's shelves.

#include "tests/librarian/genresfixture.h"
#include "albumdb/matcher/matcher.h"
#include "library/db.h"

#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <thread>

using fixture::column;
using fixture::run;
using fixture::value;
using genrefix::albumGenre;
using genrefix::rows;
using namespace Qt::Literals::StringLiterals;

class TstGenresStep : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void edgeRows_data();
    void edgeRows();
    void listenerOverrideKeepsItsSource();
    void ruleVersionSelectsAgain();
    void withoutGenreTableNothingHappens();
    void failedBatchKeepsEarlierBatches();
    void otherWritersGetTheGaps();
    void noteAndShelvesChanged();
    void shelvesShown_data();
    void shelvesShown();
    void genreMinShareDefault();

private:
    void step(const QStringList &dirs = {});
    std::unique_ptr<store::Home> m_home;
    std::unique_ptr<libfix::MiniAlbumDb> m_mb;
    std::unique_ptr<Library> m_lib;
    std::unique_ptr<quenlet::mb::Matcher> m_matcher;
};

// Same fresh library, album database and librarian as in the hints test, without the folder check.
void TstGenresStep::init()
{
    m_home = std::make_unique<store::Home>();
    store::prepareLibrary(m_home->music());
    m_mb = std::make_unique<libfix::MiniAlbumDb>(m_home->path(u"mb.db"_s));
    QVERIFY(m_mb->isValid());
    m_lib = store::openedLibrary();
    quenlet::librarian::install(*m_lib);
}

void TstGenresStep::cleanup()
{
    m_matcher.reset();
    m_lib.reset();
    store::closeTestDb();
    m_mb.reset();
    m_home.reset();
}

// The matcher is created once per test and must be open before the step runs on the test database.
// An empty dirs list lets the step select records itself, by genres_at and the stored rule
// version.
void TstGenresStep::step(const QStringList &dirs)
{
    if (!m_matcher)
        m_matcher = std::make_unique<quenlet::mb::Matcher>(m_mb->path());
    QVERIFY(m_matcher->isOpen());
    m_lib->stepGenres(store::testDb(), *m_matcher, dirs);
}

using Genres = QList<QPair<QString, int>>;

// Expected rows read genre|share|top|source, where 'mb' rows come from the album database and
// 'tag' rows from the record's own tags. Album database names are mapped to shelves (rock to
// Rock). shown is the genre the record displays afterwards. overrideGenre and was describe the
// album-level override row, if any.
void TstGenresStep::edgeRows_data()
{
    QTest::addColumn<QString>("own");
    QTest::addColumn<QStringList>("ownRows"); // own 'tag' rows "genre|share|top"; empty: as the scan wrote them
    QTest::addColumn<Genres>("genres");
    QTest::addColumn<bool>("soundtrack");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("overrideGenre"); // "-" when no override row
    QTest::addColumn<QString>("was");

    // With no own genre, both album database genres are written. The larger share, Rock at 600, is
    // the only top row and becomes the shown genre and the override's genre.
    QTest::newRow("empty own genre") << u""_s << QStringList{} << Genres{{u"rock"_s, 600}, {u"jazz"_s, 400}} << false
                                     << QStringList{u"Jazz|400|0|mb"_s, u"Rock|600|1|mb"_s} << u"Rock"_s << u"Rock"_s
                                     << u""_s;
    // The own tag rows already name Jazz, so the album database's Jazz adds no row. Rock joins at
    // 600 without becoming top, and no override is written because the shown genre is unchanged.
    QTest::newRow("own genre agrees") << u"Jazz · Live"_s << QStringList{u"Jazz|1000|1"_s, u"Live|1000|1"_s}
                                      << Genres{{u"rock"_s, 600}, {u"jazz"_s, 400}} << false
                                      << QStringList{u"Jazz|1000|1|tag"_s, u"Live|1000|1|tag"_s, u"Rock|600|0|mb"_s}
                                      << u"Jazz · Live"_s << u"-"_s << u""_s;
    // Own Pop disagrees with Rock 1000. The Pop row is replaced, and the override keeps
    // {"genre":"Pop"} in was so it can be restored.
    QTest::newRow("own genre disagrees") << u"Pop"_s << QStringList{} << Genres{{u"rock"_s, 1000}} << false
                                         << QStringList{u"Rock|1000|1|mb"_s} << u"Rock"_s << u"Rock"_s
                                         << u"{\"genre\":\"Pop\"}"_s;
    QTest::newRow("unspecified") << u"Unspecified"_s << QStringList{} << Genres{{u"jazz"_s, 1000}} << false
                                 << QStringList{u"Jazz|1000|1|mb"_s} << u"Jazz"_s << u"Jazz"_s
                                 << u"{\"genre\":\"Unspecified\"}"_s;
    // Classical at 300 is weaker than electronic at 500 and is dropped. Soundtrack is added at
    // 1000 but never on top.
    QTest::newRow("soundtrack drops a weaker classical")
        << u""_s << QStringList{} << Genres{{u"classical"_s, 300}, {u"electronic"_s, 500}} << true
        << QStringList{u"Electronic|500|1|mb"_s, u"Soundtrack|1000|0|mb"_s} << u"Electronic"_s << u"Electronic"_s
        << u""_s;
    // At an equal 500, classical is kept and both are on top, so the shown genre joins them as
    // "Classical · Electronic".
    QTest::newRow("soundtrack keeps an equal classical")
        << u""_s << QStringList{} << Genres{{u"electronic"_s, 500}, {u"classical"_s, 500}} << true
        << QStringList{u"Classical|500|1|mb"_s, u"Electronic|500|1|mb"_s, u"Soundtrack|1000|0|mb"_s}
        << u"Classical · Electronic"_s << u"Classical · Electronic"_s << u""_s;
    // A soundtrack with no album database genres keeps its own Jazz tag row and only gains the
    // Soundtrack row.
    QTest::newRow("soundtrack without genres") << u"Jazz"_s << QStringList{} << Genres{} << true
                                               << QStringList{u"Jazz|1000|1|tag"_s, u"Soundtrack|1000|0|mb"_s}
                                               << u"Jazz"_s << u"-"_s << u""_s;
    // "jazz" and "jazz music" map to the same shelf. 700 + 600 = 1300, which is capped at 1000.
    QTest::newRow("two names of one genre summed and capped")
        << u""_s << QStringList{} << Genres{{u"jazz"_s, 700}, {u"jazz music"_s, 600}} << false
        << QStringList{u"Jazz|1000|1|mb"_s} << u"Jazz"_s << u"Jazz"_s << u""_s;
    QTest::newRow("no genres, not a soundtrack") << u"Jazz"_s << QStringList{} << Genres{} << false
                                                 << QStringList{u"Jazz|1000|1|tag"_s} << u"Jazz"_s << u"-"_s << u""_s;
}

void TstGenresStep::edgeRows()
{
    QFETCH(QString, own);
    QFETCH(QStringList, ownRows);
    QFETCH(Genres, genres);
    QFETCH(bool, soundtrack);
    QFETCH(QStringList, expected);
    QFETCH(QString, shown);
    QFETCH(QString, overrideGenre);
    QFETCH(QString, was);

    QVERIFY(m_mb->release(1, u"Some One"_s, u"Record"_s));
    QVERIFY(genrefix::albumGenres(*m_mb, 1, genres));
    if (soundtrack)
        QVERIFY(genrefix::soundtrack(*m_mb, 1));
    const QString dir = u"@1/Some One/Record"_s;
    // A joined own genre cannot be recorded as one tag. It is recorded as X, and its tag rows are
    // then replaced by ownRows, which albumGenre then reads back as the joined name.
    genrefix::record(dir, u"Some One"_s, own.contains(u'·') ? u"X"_s : own, 1);
    QSqlDatabase db = store::testDb();
    if (!ownRows.isEmpty()) {
        QCOMPARE(run(db, u"DELETE FROM album_genre WHERE dir=?"_s, {dir}), QString());
        for (const QString &r : ownRows) {
            const QStringList f = r.split(u'|');
            QCOMPARE(run(db, u"INSERT INTO album_genre(dir,genre,share,top,source) VALUES(?,?,?,?,'tag')"_s,
                         {dir, f[0], f[1].toInt(), f[2].toInt()}),
                     QString());
        }
    }
    // An override with an empty genre makes the record read as Unspecified.
    if (own == u"Unspecified") // the listener's override row without a genre
        QCOMPARE(run(db, u"INSERT INTO overrides(dir,track_index,title,artist,genre,updated_at) VALUES(?,-1,'','','',1)"_s, {dir}),
                 QString());
    QCOMPARE(albumGenre(dir), own);

    // The final checks confirm the step stamped enrich_album.genres_at and recorded rule version 5
    // once the pass completed.
    step();

    QCOMPARE(rows(dir), expected);
    QCOMPARE(albumGenre(dir), shown);
    const QVariant ov = value(db, u"SELECT genre FROM overrides WHERE dir=? AND track_index=-1"_s, {dir});
    QCOMPARE(ov.isValid() ? ov.toString() : u"-"_s, overrideGenre);
    QCOMPARE(value(db, u"SELECT COALESCE(was,'') FROM overrides WHERE dir=? AND track_index=-1"_s, {dir}).toString(),
             was);
    QVERIFY(!value(db, u"SELECT genres_at FROM enrich_album WHERE dir=?"_s, {dir}).isNull());
    QCOMPARE(fixture::meta(db, "genre_rule"), u"5"_s);
}

// The override is the listener's: its source is NULL, and its title and was are set. The step
// fills in the genre Rock but keeps the NULL source and the old was, so the override stays the
// listener's and its was is not overwritten.
void TstGenresStep::listenerOverrideKeepsItsSource()
{
    QVERIFY(m_mb->release(1, u"A"_s, u"R"_s));
    QVERIFY(genrefix::albumGenres(*m_mb, 1, {{u"rock"_s, 1000}}));
    const QString dir = u"@1/A/R"_s;
    genrefix::record(dir, u"A"_s, u"Unspecified"_s, 1);
    QSqlDatabase db = store::testDb();
    QCOMPARE(run(db, u"INSERT INTO overrides(dir,track_index,title,artist,genre,was,updated_at) "
                     "VALUES(?,-1,'Mine','','','{\"genre\":\"Blues\"}',1)"_s,
                 {dir}),
             QString());
    step();
    QCOMPARE(column(db, u"SELECT COALESCE(source,'<own>')||'|'||genre||'|'||was FROM overrides WHERE dir=?"_s, {dir}),
             QStringList{u"<own>|Rock|{\"genre\":\"Blues\"}"_s});
}

// With genres_at already set and the stored rule at 5, the record is not selected. Lowering the
// rule to 4 selects every record again, and the completed pass raises it back to 5.
void TstGenresStep::ruleVersionSelectsAgain()
{
    QVERIFY(m_mb->release(1, u"A"_s, u"R"_s));
    QVERIFY(genrefix::albumGenres(*m_mb, 1, {{u"rock"_s, 1000}}));
    const QString dir = u"@1/A/R"_s;
    genrefix::record(dir, u"A"_s, u""_s, 1);
    QSqlDatabase db = store::testDb();
    QCOMPARE(run(db, u"UPDATE enrich_album SET genres_at=1 WHERE dir=?"_s, {dir}), QString());

    QCOMPARE(run(db, u"INSERT OR REPLACE INTO meta(key,value) VALUES('genre_rule','5')"_s), QString());
    step();
    QCOMPARE(rows(dir), QStringList());

    QCOMPARE(run(db, u"UPDATE meta SET value='4' WHERE key='genre_rule'"_s), QString());
    step();
    QCOMPARE(rows(dir), QStringList{u"Rock|1000|1|mb"_s});
    QCOMPARE(fixture::meta(db, "genre_rule"), u"5"_s);

    // A record with a folder list is selected only by its folder.
    QCOMPARE(run(db, u"UPDATE enrich_album SET genres_at=NULL"_s), QString());
    QCOMPARE(run(db, u"DELETE FROM album_genre WHERE dir=?"_s, {dir}), QString());
    // With a folder list, only the listed folders are looked at, even though genres_at is NULL
    // again.
    step({u"@1/Other"_s});
    QCOMPARE(rows(dir), QStringList());
    step({dir});
    QCOMPARE(rows(dir), QStringList{u"Rock|1000|1|mb"_s});
}

// When the album database has no album_genre table, the step changes nothing. No genres_at is
// stamped and no rule version is stored.
void TstGenresStep::withoutGenreTableNothingHappens()
{
    QVERIFY(m_mb->release(1, u"A"_s, u"R"_s));
    QVERIFY(m_mb->exec(u"DROP TABLE album_genre"_s));
    const QString dir = u"@1/A/R"_s;
    genrefix::record(dir, u"A"_s, u"Jazz"_s, 1);
    step();
    QVERIFY(value(store::testDb(), u"SELECT genres_at FROM enrich_album WHERE dir=?"_s, {dir}).isNull());
    QCOMPARE(fixture::meta(store::testDb(), "genre_rule"), u"<absent>"_s);
}

namespace {

// Creates n releases by artist A, each with rock at share 1000, and a matching library record per
// release. Folder numbers are zero-padded to five digits (i = 701 gives @1/A/R00701), which is the
// folder the failing trigger names. Each database takes all inserts inside one transaction.
void manyRecords(libfix::MiniAlbumDb &mb, int n)
{
    QVERIFY(mb.exec(u"INSERT INTO genre(id,name) VALUES(1,'rock')"_s));
    QSqlDatabase db = store::testDb();
    QVERIFY(run(db, u"BEGIN"_s).isEmpty());
    QVERIFY(mb.exec(u"BEGIN"_s));
    for (int i = 1; i <= n; ++i) {
        QVERIFY(mb.release(i, u"A"_s, u"R%1"_s.arg(i)));
        QVERIFY(mb.exec(u"INSERT INTO album_genre(album,genre,share) VALUES(?,1,1000)"_s, {i}));
        genrefix::record(u"@1/A/R%1"_s.arg(i, 5, 10, QLatin1Char('0')), u"A"_s, u""_s, i);
    }
    QVERIFY(mb.exec(u"COMMIT"_s));
    QVERIFY(run(db, u"COMMIT"_s).isEmpty());
}

} // namespace

// 1100 records are processed in batches. Only 500 records end up stamped, so the first batch of
// 500 committed. The batch holding the 701st record was rolled back whole, and no rule version is
// stored because the pass did not finish.
void TstGenresStep::failedBatchKeepsEarlierBatches()
{
    manyRecords(*m_mb, 1100);
    QSqlDatabase db = store::testDb();
    // The 701st record (second batch) cannot be written.
    QCOMPARE(run(db, u"CREATE TRIGGER t_fail BEFORE INSERT ON album_genre WHEN NEW.dir='@1/A/R00701' "
                     "BEGIN SELECT RAISE(ABORT,'refused'); END"_s),
             QString());
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(u"stepGenres: shelf failed"_s));
    QTest::ignoreMessage(QtWarningMsg, "[stepGenres] the last batch was NOT saved — rolled back; asked again next pass");
    step();
    QCOMPARE(value(db, u"SELECT COUNT(*) FROM enrich_album WHERE genres_at IS NOT NULL"_s).toInt(), 500);
    QCOMPARE(value(db, u"SELECT COUNT(DISTINCT dir) FROM album_genre WHERE source='mb'"_s).toInt(), 500);
    QCOMPARE(fixture::meta(db, "genre_rule"), u"<absent>"_s);

    // The next pass carries on with the records not yet written.
    QCOMPARE(run(db, u"DROP TRIGGER t_fail"_s), QString());
    // With the trigger gone, the next pass picks up the 600 unstamped records. All 1100 end up
    // stamped and rule 5 is stored.
    step();
    QCOMPARE(value(db, u"SELECT COUNT(*) FROM enrich_album WHERE genres_at IS NOT NULL"_s).toInt(), 1100);
    QCOMPARE(fixture::meta(db, "genre_rule"), u"5"_s);
}

// A worker thread runs the step over 2000 records on its own connection and matcher. Meanwhile
// this thread keeps rewriting the tags of one unrelated record. The loop writes at least once (i
// == 0) and stops at the first error or when the worker ends. Every write must succeed, and the
// last title written must be the one stored.
void TstGenresStep::otherWritersGetTheGaps()
{
    manyRecords(*m_mb, 2000);
    const QString mine = u"@1/Mine/Own"_s;
    genrefix::record(mine, u"Mine"_s, u"Jazz"_s);
    const QString mbPath = m_mb->path();
    std::atomic<bool> done{false};
    Library *lib = m_lib.get();
    std::thread worker([&] {
        {
            quenlet::db::WorkerConnection connection(u"quenlet_organise"_s);
            quenlet::mb::Matcher matcher(mbPath);
            if (connection.isOpen() && matcher.isOpen())
                lib->stepGenres(connection.database(), matcher, {});
        }
        done = true;
    });
    int i = 0;
    QString error;
    while (error.isEmpty() && (!done.load() || i == 0))
        error = m_lib->setAlbumTags(mine, u"Own %1"_s.arg(++i), u"Mine"_s, u"Jazz"_s);
    worker.join();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(value(store::testDb(), u"SELECT COUNT(*) FROM enrich_album WHERE genres_at IS NOT NULL"_s).toInt(), 2000);
    QCOMPARE(value(store::testDb(), u"SELECT title FROM albums WHERE dir=?"_s, {mine}).toString(), u"Own %1"_s.arg(i));
}

// Two records receive Rock, and only R had no genre of its own. The step emits shelvesChanged, and
// the log counts 2 records with 1 of them previously empty.
void TstGenresStep::noteAndShelvesChanged()
{
    QVERIFY(m_mb->release(1, u"A"_s, u"R"_s));
    QVERIFY(m_mb->release(2, u"A"_s, u"S"_s));
    QVERIFY(genrefix::albumGenres(*m_mb, 1, {{u"rock"_s, 1000}}));
    QVERIFY(genrefix::albumGenres(*m_mb, 2, {{u"rock"_s, 1000}}));
    genrefix::record(u"@1/A/R"_s, u"A"_s, u""_s, 1);
    genrefix::record(u"@1/A/S"_s, u"A"_s, u"Rock"_s, 2);
    QSignalSpy shelves(m_lib.get(), &Library::shelvesChanged);
    step();
    QVERIFY(shelves.wait(30000));
    QTRY_VERIFY_WITH_TIMEOUT(
        m_lib->organiseLog().contains(u"Genres for 2 records from the album database · 1 of them had none of their own"_s),
        30000);
}

// genresOf lists rows with top rows first, then by share, descending. With the default threshold
// of 30 on shares out of 1000, Blues at 400 stays and Pop at 200 is left out. The fallback is
// trimmed and compared without case. An Unspecified fallback shows nothing, Rock replaces a lone
// Unspecified, and Unspecified beside a real shelf is dropped.
void TstGenresStep::shelvesShown_data()
{
    QTest::addColumn<QStringList>("genreRows"); // "genre|share|top"
    QTest::addColumn<QString>("fallback");
    QTest::addColumn<QStringList>("genresOf");
    QTest::addColumn<QStringList>("shown");

    QTest::newRow("top first, then share, below the threshold left out")
        << QStringList{u"Jazz|1000|1"_s, u"Blues|400|0"_s, u"Rock|700|0"_s, u"Pop|200|0"_s} << u""_s
        << QStringList{u"Jazz"_s, u"Rock"_s, u"Blues"_s} << QStringList{u"Jazz"_s, u"Rock"_s, u"Blues"_s};
    QTest::newRow("only unspecified, fallback unspecified") << QStringList{u"Unspecified|1000|1"_s}
                                                            << u"  unspecified "_s << QStringList{u"Unspecified"_s}
                                                            << QStringList{};
    QTest::newRow("only unspecified, fallback rock") << QStringList{u"Unspecified|1000|1"_s} << u"  Rock "_s
                                                     << QStringList{u"Unspecified"_s} << QStringList{u"Rock"_s};
    QTest::newRow("unspecified beside a shelf") << QStringList{u"Unspecified|1000|1"_s, u"Soul|500|0"_s} << u"Rock"_s
                                                << QStringList{u"Unspecified"_s, u"Soul"_s} << QStringList{u"Soul"_s};
}

// The rows are written directly as 'mb' rows, so the result depends only on what genresOf and
// shelvesShown read. An empty folder name yields no genres.
void TstGenresStep::shelvesShown()
{
    QFETCH(QStringList, genreRows);
    QFETCH(QString, fallback);
    QFETCH(QStringList, genresOf);
    QFETCH(QStringList, shown);
    const QString dir = u"@1/A/R"_s;
    genrefix::record(dir, u"A"_s, u""_s);
    for (const QString &r : genreRows) {
        const QStringList f = r.split(u'|');
        QCOMPARE(run(store::testDb(), u"INSERT INTO album_genre(dir,genre,share,top,source) VALUES(?,?,?,?,'mb')"_s,
                     {dir, f[0], f[1].toInt(), f[2].toInt()}),
                 QString());
    }
    QCOMPARE(m_lib->genresOf(dir), genresOf);
    QCOMPARE(m_lib->shelvesShown(dir, fallback), shown);
    QCOMPARE(m_lib->genresOf(QString()), QStringList());
}

// With no genreMinShare key the value is 30, through both the getter and the property. A value
// written to meta afterwards is read at once.
void TstGenresStep::genreMinShareDefault()
{
    QSqlDatabase db = store::testDb();
    QCOMPARE(run(db, u"DELETE FROM meta WHERE key='genreMinShare'"_s), QString());
    QCOMPARE(m_lib->genreMinShare(), 30);
    QCOMPARE(m_lib->property("genreMinShare").toInt(), 30);
    QCOMPARE(run(db, u"INSERT INTO meta(key,value) VALUES('genreMinShare','45')"_s), QString());
    QCOMPARE(m_lib->genreMinShare(), 45);
}

QTEST_MAIN(TstGenresStep)
#include "tst_genresstep.moc"
