// Years on a small album database: the album's first date over a reissue's date, an older year in
// the folder's own name, the release date for an album database without first dates, the limits of
// a plausible year, a second run that writes nothing, the folders of the quick pass, and a stop that
// keeps the batches of 500 already written.

#include "tests/librarian/genresfixture.h"
#include "albumdb/matcher/matcher.h"

#include <QSignalSpy>
#include <QSqlDriver>
#include <QTest>

#include <sqlite3.h>

using fixture::value;
using namespace Qt::Literals::StringLiterals;

namespace {

// stop_librarian() in SQL: stops the Library given as the function's user data.
void stopLibrarian(sqlite3_context *context, int, sqlite3_value **)
{
    // The Library pointer comes from the user data given when stop_librarian is registered, here
    // m_lib.get(). The NULL result makes the call inside the trigger's SELECT do nothing but stop
    // the librarian.
    static_cast<Library *>(sqlite3_user_data(context))->stopForNow();
    sqlite3_result_null(context);
}

} // namespace

class TstYears : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void years_data();
    void years();
    void secondRunWritesNothing();
    void olderAlbumDatabaseUsesTheReleaseDate();
    void onlyTheGivenFolders();
    void stoppedWritesNothing();
    void stopKeepsTheBatchesWritten();

private:
    // Runs one years pass over the test database. With an empty list every record is a candidate;
    // otherwise only the listed folders are, as onlyTheGivenFolders checks.
    void step(const QStringList &dirs = {});
    store::Home m_home;
    QString m_albumDb;
    std::unique_ptr<libfix::MiniAlbumDb> m_mb;
    std::unique_ptr<Library> m_lib;
    // Created on the first step() and dropped in cleanup(), so each test's matcher is opened after
    // that test has filled the album database.
    std::unique_ptr<quenlet::mb::Matcher> m_matcher;
};

void TstYears::initTestCase()
{
    m_albumDb = libfix::useAlbumDatabaseIn(m_home.path(u"albumdata"_s));
    QVERIFY(!m_albumDb.isEmpty());
}

void TstYears::init()
{
    store::prepareLibrary(m_home.music());
    m_mb = std::make_unique<libfix::MiniAlbumDb>(m_albumDb);
    QVERIFY(m_mb->isValid());
    m_lib = store::openedLibrary();
    quenlet::librarian::install(*m_lib);
}

void TstYears::cleanup()
{
    // Releases the matcher and library before the test database is closed, and the album database
    // helper last.
    m_matcher.reset();
    m_lib.reset();
    store::closeTestDb();
    m_mb.reset();
}

void TstYears::step(const QStringList &dirs)
{
    if (!m_matcher)
        m_matcher = std::make_unique<quenlet::mb::Matcher>(m_albumDb);
    m_lib->stepYears(store::testDb(), *m_matcher, dirs);
}

// Every row starts from release date 2011-03-04 and a stored year of 1999. A year in the folder
// name wins only if it is at least six years older: 1958 against 2010 wins, 1958 against 1961 does
// not.
void TstYears::years_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("firstDate");
    QTest::addColumn<QString>("yearAndSource");
    QTest::newRow("first date of a reissue's album") << u"Band - Reissue"_s << u"1971-05-01"_s << u"1971|mb"_s;
    QTest::newRow("folder knows the older year") << u"Artist - 1958 - Title (2010 remaster)"_s << u"2010"_s
                                                 << u"1958|folder"_s;
    QTest::newRow("less than six years older") << u"Artist - 1958 - Title (2010 remaster)"_s << u"1961"_s
                                               << u"1961|mb"_s;
    // Folder years before 1930 are ignored. When a name holds several years, only the smallest is
    // tried, so 1925 hides 1958.
    QTest::newRow("before 1930 never") << u"Artist - 1925 - Title"_s << u"2010"_s << u"2010|mb"_s;
    QTest::newRow("only the smallest year counts") << u"Artist - 1925 1958 - Title"_s << u"2010"_s << u"2010|mb"_s;
    // Digits around 1958 mean it is not read as a year.
    QTest::newRow("year glued to digits") << u"Artist - 119581 - Title"_s << u"2010"_s << u"2010|mb"_s;
    // A first date of 1850 is rejected, so the year stays 1999 and the source stays empty, yet
    // year_from is still written.
    QTest::newRow("implausible date keeps the year") << u"Old"_s << u"1850"_s << u"1999|"_s;
}

void TstYears::years()
{
    QFETCH(QString, folder);
    QFETCH(QString, firstDate);
    QFETCH(QString, yearAndSource);
    QVERIFY(m_mb->release(1, u"Band"_s, u"Title"_s));
    QVERIFY(m_mb->exec(u"UPDATE album SET first_date=? WHERE id=1"_s, {firstDate}));
    QVERIFY(m_mb->exec(u"UPDATE release SET date='2011-03-04' WHERE id=1"_s));
    const QString dir = u"@1/"_s + folder;
    QVERIFY(QDir().mkpath(m_home.music() + u'/' + folder));
    libfix::identified(dir, u"Band"_s, 1);
    QSqlDatabase db = store::testDb();
    // Gives a visible year that a rejected date leaves untouched.
    fixture::run(db, u"UPDATE albums SET year=1999 WHERE dir=?"_s, {dir});
    step();
    // The coalesce makes a NULL source compare as an empty string.
    QCOMPARE(value(db, u"SELECT year||'|'||coalesce(year_src,'') FROM albums WHERE dir=?"_s, {dir}).toString(),
             yearAndSource);
    // Settled for this release and album database either way.
    QCOMPARE(value(db, u"SELECT year_from FROM albums WHERE dir=?"_s, {dir}).toString(),
             libfix::mbid(1) + u'|' + m_matcher->stamp());
}

void TstYears::secondRunWritesNothing()
{
    QVERIFY(m_mb->release(1, u"Band"_s, u"Title"_s));
    QVERIFY(m_mb->release(2, u"Band"_s, u"Other"_s));
    QVERIFY(m_mb->exec(u"UPDATE album SET first_date='1971-01-01'"_s));
    libfix::identified(u"@1/a"_s, u"Band"_s, 1);
    libfix::identified(u"@1/b"_s, u"Band"_s, 2);
    // shelvesChanged is expected once, for the pass that really changes years.
    QSignalSpy shelves(m_lib.get(), &Library::shelvesChanged);
    step();
    QCOMPARE(shelves.count(), 1);
    QTRY_VERIFY(m_lib->organiseLog().join(u'\n').contains(u"Years for 2 records from the album database · "_s));

    QSqlDatabase db = store::testDb();
    QCOMPARE(fixture::run(db, u"CREATE TEMP TABLE writes(n)"_s), QString());
    // The trigger counts any UPDATE on albums, even one that changes no value, so the second pass
    // must issue no update at all.
    QCOMPARE(fixture::run(db, u"CREATE TEMP TRIGGER y_w AFTER UPDATE ON main.albums BEGIN INSERT INTO writes "
                              "VALUES(1); END"_s),
             QString());
    step();
    QCOMPARE(shelves.count(), 1);
    QCOMPARE(value(db, u"SELECT COUNT(*) FROM writes"_s).toInt(), 0);

    // Another release of the same year: only marked settled, not counted.
    fixture::run(db, u"UPDATE enrich_album SET mbid=? WHERE dir='@1/a'"_s, {libfix::mbid(2)});
    step();
    QCOMPARE(shelves.count(), 1);
    QCOMPARE(value(db, u"SELECT year_from FROM albums WHERE dir='@1/a'"_s).toString(),
             libfix::mbid(2) + u'|' + m_matcher->stamp());
}

void TstYears::olderAlbumDatabaseUsesTheReleaseDate()
{
    QVERIFY(m_mb->release(1, u"Band"_s, u"Title"_s));
    QVERIFY(m_mb->exec(u"UPDATE release SET date='1984-06-01' WHERE id=1"_s));
    // Without first_date the year comes from the release's own date, 1984.
    QVERIFY(m_mb->exec(u"ALTER TABLE album DROP COLUMN first_date"_s));
    libfix::identified(u"@1/a"_s, u"Band"_s, 1);
    step();
    QCOMPARE(value(store::testDb(), u"SELECT year||'|'||year_src FROM albums WHERE dir='@1/a'"_s).toString(),
             u"1984|mb"_s);
}

void TstYears::onlyTheGivenFolders()
{
    QVERIFY(m_mb->release(1, u"Band"_s, u"Title"_s));
    QVERIFY(m_mb->exec(u"UPDATE album SET first_date='1971'"_s));
    libfix::identified(u"@1/a"_s, u"Band"_s, 1);
    libfix::identified(u"@1/b"_s, u"Band"_s, 1);
    step({u"@1/b"_s});
    QSqlDatabase db = store::testDb();
    QCOMPARE(value(db, u"SELECT year FROM albums WHERE dir='@1/b'"_s).toInt(), 1971);
    // The folder outside the given list is never marked settled.
    QVERIFY(value(db, u"SELECT year_from FROM albums WHERE dir='@1/a'"_s).isNull());
}

void TstYears::stoppedWritesNothing()
{
    QVERIFY(m_mb->release(1, u"Band"_s, u"Title"_s));
    libfix::identified(u"@1/a"_s, u"Band"_s, 1);
    // A stop set before the pass means not even year_from is written.
    m_lib->stopForNow();
    step();
    QVERIFY(value(store::testDb(), u"SELECT year_from FROM albums WHERE dir='@1/a'"_s).isNull());
}

void TstYears::stopKeepsTheBatchesWritten()
{
    QVERIFY(m_mb->release(1, u"Band"_s, u"Title"_s));
    QVERIFY(m_mb->exec(u"UPDATE album SET first_date='1971-01-01'"_s));
    QSqlDatabase db = store::testDb();
    // Makes 600 folders, @1/r0001 to @1/r0600. They are tied to release 1 below, like records
    // matched for sure.
    QCOMPARE(fixture::run(db, u"INSERT INTO albums(dir,mtime) WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 "
                              "FROM n WHERE i<600) SELECT printf('@1/r%04d',i), 1 FROM n"_s),
             QString());
    QCOMPARE(fixture::run(db, u"INSERT INTO enrich_album(dir,mbid,mb_status,confidence,fetched_at) SELECT dir,?,"
                              "'MB_OK',1.0,1 FROM albums WHERE dir LIKE '@1/r%'"_s,
                          {libfix::mbid(1)}),
             QString());
    // The 500th year written stops the librarian, inside the first batch.
    sqlite3 *handle = *static_cast<sqlite3 *const *>(db.driver()->handle().constData());
    QCOMPARE(sqlite3_create_function_v2(handle, "stop_librarian", 0, SQLITE_UTF8, m_lib.get(), &stopLibrarian,
                                        nullptr, nullptr, nullptr),
             SQLITE_OK);
    QCOMPARE(fixture::run(db, u"CREATE TEMP TABLE writes(n)"_s), QString());
    // Fires on each year update and calls stop_librarian at the 500th, so the stop lands inside
    // the first batch.
    QCOMPARE(fixture::run(db, u"CREATE TEMP TRIGGER y_stop AFTER UPDATE OF year ON main.albums BEGIN INSERT INTO "
                              "writes VALUES(1); SELECT stop_librarian() WHERE (SELECT COUNT(*) FROM writes)=500; END"_s),
             QString());
    QTest::ignoreMessage(QtInfoMsg, "[librarian] stopped until the next launch");
    step();
    QVERIFY(m_lib->librarianStopped());
    // All 500 rows of the first batch are kept despite the stop mid-batch, and the second batch of
    // 100 never starts.
    QCOMPARE(value(db, u"SELECT COUNT(*) FROM albums WHERE year=1971 AND year_src='mb' AND year_from=?"_s,
                   {QString(libfix::mbid(1) + u'|' + m_matcher->stamp())})
                 .toInt(),
             500);
    QCOMPARE(value(db, u"SELECT COUNT(*) FROM albums WHERE dir LIKE '@1/r%' AND year_from IS NULL"_s).toInt(), 100);
    // Removes the trigger so its call into the Library, whose pointer cleanup frees, no longer
    // fires on this connection.
    QCOMPARE(fixture::run(db, u"DROP TRIGGER temp.y_stop"_s), QString());
}

QTEST_GUILESS_MAIN(TstYears)
#include "tst_years.moc"
