// Work ids and edition dates on a real library file and a generated album database: what each
// record gets, which rows are skipped, batches and stops, a failing album database or library that
// writes nothing, and that neither step holds the library's write lock while it asks the album database.

#include "tests/albumdb/gen/albumdbgen.h"
#include "tests/library/storefixture.h"
#include "albumdb/identify/stamps.h"
#include "albumdb/matcher/matcher.h"
#include "versions/editiondates.h"
#include "versions/organise.h"
#include "versions/workids.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

using fixture::run;
using fixture::value;
using namespace Qt::Literals::StringLiterals;
namespace fam = quenlet::family;
namespace gen = quenlet::testing;

namespace {

// One release of the generated album database as the tests use it: its MBID as text, the id of its
// album and its artist. releasesOf fills it.
struct Release
{
    QString mbid;
    qint64 album = 0;
    QString artist;
};

} // namespace

class TstWorkIds : public QObject
{
    Q_OBJECT

    std::unique_ptr<store::Home> m_home;
    // The first six releases by id, read again in init for every test. Tests index at most five of
    // them (0 to 4).
    QList<Release> m_releases;

    QSqlDatabase db() const { return store::testDb(); }
    // Album database files live inside the test home, so each test's files go away when m_home is
    // reset in cleanup.
    QString albumDb(const char *name) const { return m_home->path(QString::fromLatin1(name)); }

    void writeAlbumDb(const char *name, const gen::AlbumDbOptions &options)
    {
        QString error;
        QVERIFY2(gen::writeAlbumDb(albumDb(name), options, &error), qPrintable(error));
    }

    // Reads releases through its own connection named "gen". The query and the handle sit in an
    // inner scope so they are gone before removeDatabase, which warns about a connection still in
    // use otherwise. If the file does not open, the result is empty, and init's check for six
    // releases fails.
    QList<Release> releasesOf(const QString &path)
    {
        QList<Release> out;
        {
            QSqlDatabase a = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"gen"_s);
            a.setDatabaseName(path);
            if (!a.open())
                return out;
            QSqlQuery q(a);
            // gid is read as hex and turned back into a blob for uuidFromBlob. ORDER BY id keeps
            // m_releases in the same order in every test.
            q.exec(u"SELECT hex(gid), album, artist FROM release ORDER BY id LIMIT 6"_s);
            while (q.next())
                out.append({quenlet::mb::uuidFromBlob(QByteArray::fromHex(q.value(0).toByteArray())),
                            q.value(1).toLongLong(), q.value(2).toString()});
        }
        QSqlDatabase::removeDatabase(u"gen"_s);
        return out;
    }

    // run returns the error text, so comparing with an empty string asserts that the insert
    // succeeded. The status defaults to MB_OK, the identified state that the steps pick up.
    void identify(const QString &dir, const QVariant &mbid, const QString &status = u"MB_OK"_s)
    {
        QCOMPARE(run(db(), u"INSERT INTO enrich_album(dir,mbid,mb_status) VALUES(?,?,?)"_s, {dir, mbid, status}),
                 QString());
    }

    // Renders work_id, mb_artist and derived_from joined by spaces, with '-' for NULL. "- - -"
    // therefore means nothing was written, while an empty artist shows as two spaces in a row.
    QString row(const QString &dir)
    {
        return value(db(), u"SELECT coalesce(work_id,'-')||' '||coalesce(mb_artist,'-')||' '||"
                           "coalesce(derived_from,'-') FROM enrich_album WHERE dir=?"_s,
                     {dir})
            .toString();
    }

    // Counts the rows logged by the t_upd trigger, one for each updated record whose SET names
    // work_id or derived_from.
    int updates() { return value(db(), u"SELECT COUNT(*) FROM t_updates"_s).toInt(); }

    // True when another connection can take the write lock at once, i.e. nobody holds it.
    static bool lockFree()
    {
        // The "other" connection on the library file is opened once and reused by later calls;
        // cleanup removes it.
        QSqlDatabase other = QSqlDatabase::contains(u"other"_s) ? QSqlDatabase::database(u"other"_s)
                                                                : fixture::openLibrary(libraryDbPath(), u"other"_s);
        bool free = false;
        {
            QSqlQuery q(other);
            // With a zero busy timeout, BEGIN IMMEDIATE fails at once when another connection
            // holds the write lock instead of waiting. The COMMIT gives the lock straight back so
            // the step under test is not held up.
            q.exec(u"PRAGMA busy_timeout=0"_s);
            free = q.exec(u"BEGIN IMMEDIATE"_s);
            if (free)
                q.exec(u"COMMIT"_s);
        }
        return free;
    }

private slots:
    // Each test gets a fresh home, library and 40-release album database, so rows and trigger logs
    // never carry over between tests.
    void init()
    {
        m_home = std::make_unique<store::Home>();
        QVERIFY(m_home->isValid());
        store::prepareLibrary(m_home->music());
        gen::AlbumDbOptions options;
        options.releases = 40;
        writeAlbumDb("mb.db", options);
        m_releases = releasesOf(albumDb("mb.db"));
        QCOMPARE(m_releases.size(), 6);
        // SQLite fires an UPDATE OF trigger whenever those columns are in the SET list, even with
        // equal values. A count that stays the same therefore proves the step issued no update at
        // all.
        QCOMPARE(run(db(), u"CREATE TABLE t_updates(dir TEXT)"_s), QString());
        QCOMPARE(run(db(), u"CREATE TRIGGER t_upd AFTER UPDATE OF work_id, derived_from ON enrich_album BEGIN "
                           "INSERT INTO t_updates VALUES(NEW.dir); END"_s),
                 QString());
    }
    // The "other" connection is closed and removed before the test database is closed and the home
    // directory deleted.
    void cleanup()
    {
        if (QSqlDatabase::contains(u"other"_s)) {
            QSqlDatabase::database(u"other"_s, false).close();
            QSqlDatabase::removeDatabase(u"other"_s);
        }
        store::closeTestDb();
        m_home.reset();
    }

    void closedAlbumDatabase();
    void valuesAndSkips();
    void folderList();
    void newAlbumDatabase();
    void failingLookupsWriteNothing();
    void stopKeepsWhatWasLookedUp();
    void fullBatch();
    void editionDates();
    void editionDatesEdges();
};

// A matcher that failed to open makes stepWorkIds return 2 and leave the record untouched. In
// these tests 0 means nothing is left, 1 means the step stopped or more may remain, and 2 means
// the step failed.
void TstWorkIds::closedAlbumDatabase()
{
    quenlet::mb::Matcher m(albumDb("missing.db"));
    QVERIFY(!m.isOpen());
    identify(u"@1/a"_s, m_releases.at(0).mbid);
    QCOMPARE(fam::stepWorkIds(db(), m, {}, {}, {}), 2);
    QCOMPARE(row(u"@1/a"_s), u"- - -"_s);
}

// A known release gets "rg:" plus its album id and its artist. An MBID the album database lacks
// gets "mb:" plus the MBID and an empty artist. A MB_NOMATCH record without an MBID is skipped.
void TstWorkIds::valuesAndSkips()
{
    quenlet::mb::Matcher m(albumDb("mb.db"));
    QVERIFY(m.isOpen());
    const QString stamp = m.stamp();
    QVERIFY(!stamp.isEmpty());
    identify(u"@1/a"_s, m_releases.at(0).mbid);
    identify(u"@1/b"_s, m_releases.at(1).mbid);
    const QString unknown = u"0f0f0f0f-0000-4000-8000-000000000001"_s;
    identify(u"@1/c"_s, unknown);
    identify(u"@1/d"_s, QVariant(QMetaType::fromType<QString>()), u"MB_NOMATCH"_s);
    // The logged count is 3: records a, b and c, without the unmatched record d.
    QTest::ignoreMessage(QtInfoMsg, "[librarian] έργα και ονόματα: 3 δίσκοι");
    QCOMPARE(fam::stepWorkIds(db(), m, {}, {}, {}), 0);
    const Release &r = m_releases.at(0);
    // derived_from is the MBID and the album database stamp joined by '|'. For example, "rg:12
    // Artist <mbid>|<stamp>" for album 12.
    QCOMPARE(row(u"@1/a"_s), u"rg:%1 %2 %3|%4"_s.arg(r.album).arg(r.artist, r.mbid, stamp));
    QCOMPARE(row(u"@1/c"_s), u"mb:%1  %1|%2"_s.arg(unknown, stamp));
    QCOMPARE(row(u"@1/d"_s), u"- - -"_s);
    // The work ids queued their families.
    QVERIFY(fixture::column(db(), u"SELECT family FROM family_dirty"_s).contains(u"mb:"_s + unknown));
    // Nothing is due any more; nothing is rewritten.
    const int before = updates();
    QCOMPARE(fam::stepWorkIds(db(), m, {}, {}, {}), 0);
    QCOMPARE(updates(), before);
    // A new identity makes the record due again.
    QCOMPARE(run(db(), u"UPDATE enrich_album SET mbid=? WHERE dir='@1/c'"_s, {m_releases.at(2).mbid}), QString());
    QCOMPARE(fam::stepWorkIds(db(), m, {}, {}, {}), 0);
    // section(' ', 0, 0) keeps only work_id, which moves from "mb:" to the album id of the new
    // release.
    QCOMPARE(row(u"@1/c"_s).section(u' ', 0, 0), u"rg:%1"_s.arg(m_releases.at(2).album));
}

void TstWorkIds::folderList()
{
    quenlet::mb::Matcher m(albumDb("mb.db"));
    for (int i = 0; i < 4; ++i)
        identify(u"@1/f%1"_s.arg(i), m_releases.at(i).mbid);
    identify(u"@1/u"_s, QVariant(QMetaType::fromType<QString>()), u"MB_NOMATCH"_s);
    // Only the listed folders are considered: f1 and f3 are rewritten, the unmatched u is skipped,
    // and f0 and f2 are not touched although they are due.
    QCOMPARE(fam::stepWorkIds(db(), m, {u"@1/f1"_s, u"@1/f3"_s, u"@1/u"_s}, {}, {}), 0);
    QCOMPARE(fixture::column(db(), u"SELECT dir FROM t_updates ORDER BY dir"_s), QStringList({u"@1/f1"_s, u"@1/f3"_s}));
}

void TstWorkIds::newAlbumDatabase()
{
    {
        // The first matcher lives in its own scope so it is destroyed before the later album
        // databases are opened.
        quenlet::mb::Matcher m(albumDb("mb.db"));
        for (int i = 0; i < 3; ++i)
            identify(u"@1/f%1"_s.arg(i), m_releases.at(i).mbid);
        QCOMPARE(fam::stepWorkIds(db(), m, {}, {}, {}), 0);
    }
    const QString old = row(u"@1/f0"_s);
    // A database whose data equal the old one's (its stamp names an older distill): nothing rewritten.
    gen::AlbumDbOptions same;
    same.releases = 40;
    same.distill = u"20230101-000000"_s;
    writeAlbumDb("same.db", same);
    {
        quenlet::mb::Matcher m(albumDb("same.db"));
        // old.section('|', 1) is the stamp part of derived_from. dataChanged reports false here
        // although the distill differs, so no record is due.
        QVERIFY(!quenlet::mb::dataChanged(old.section(u'|', 1), m.stamp()));
        const int before = updates();
        QCOMPARE(fam::stepWorkIds(db(), m, {}, {}, {}), 0);
        QCOMPARE(updates(), before);
        QCOMPARE(row(u"@1/f0"_s), old);
    }
    // New data: every row is derived again under the new stamp.
    gen::AlbumDbOptions newer;
    newer.releases = 40;
    // A different data version counts as changed data, so every record is derived again and ends
    // with the new stamp.
    newer.dataVersion = u"8"_s;
    writeAlbumDb("newer.db", newer);
    quenlet::mb::Matcher m(albumDb("newer.db"));
    QCOMPARE(fam::stepWorkIds(db(), m, {}, {}, {}), 0);
    QVERIFY(row(u"@1/f0"_s).endsWith(u"|"_s + m.stamp()));
}

void TstWorkIds::failingLookupsWriteNothing()
{
    quenlet::mb::Matcher m(albumDb("mb.db"));
    for (int i = 0; i < 3; ++i)
        identify(u"@1/f%1"_s.arg(i), m_releases.at(i).mbid);
    // The album database loses the column the album lookup reads, under the open matcher.
    {
        // The rename goes through a separate connection while m still has the file open. The inner
        // scope ends the query before removeDatabase.
        QSqlDatabase a = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"gen"_s);
        a.setDatabaseName(albumDb("mb.db"));
        QVERIFY(a.open());
        QSqlQuery q(a);
        QVERIFY2(q.exec(u"ALTER TABLE release RENAME COLUMN album TO album_gone"_s), qPrintable(q.lastError().text()));
    }
    QSqlDatabase::removeDatabase(u"gen"_s);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"cannot ask about a release's album"_s));
    QTest::ignoreMessage(QtWarningMsg, "[librarian] η βάση της MusicBrainz δεν απάντησε — σταματώ τα έργα εδώ χωρίς "
                                       "να τα σημαδέψω ως δοκιμασμένα");
    // The failed album lookup stops the whole step with 2 and no trigger row. Records already
    // looked up in this call are not written either.
    QCOMPARE(fam::stepWorkIds(db(), m, {}, {}, {}), 2);
    QCOMPARE(updates(), 0);
    QCOMPARE(row(u"@1/f0"_s), u"- - -"_s);
}

void TstWorkIds::stopKeepsWhatWasLookedUp()
{
    quenlet::mb::Matcher m(albumDb("mb.db"));
    for (int i = 0; i < 5; ++i)
        identify(u"@1/f%1"_s.arg(i), m_releases.at(i).mbid);
    // The stop is read before each lookup; the write lock is free meanwhile.
    int asked = 0;
    int free = 0;
    // Called before each lookup. The third call returns true, so two records are written and the
    // step returns 1. free equals asked only if the write lock was free at every call.
    auto stop = [&] {
        free += lockFree() ? 1 : 0;
        return ++asked > 2;
    };
    QCOMPARE(fam::stepWorkIds(db(), m, {}, stop, {}), 1);
    QCOMPARE(free, asked);
    QCOMPARE(updates(), 2);
    // The remaining three records are written by the next call, bringing the total to 5.
    QCOMPARE(fam::stepWorkIds(db(), m, {}, {}, {}), 0);
    QCOMPARE(updates(), 5);
    // Stopped before the first lookup: 1 and nothing written.
    QCOMPARE(run(db(), u"UPDATE enrich_album SET derived_from=NULL"_s), QString());
    QCOMPARE(run(db(), u"DELETE FROM t_updates"_s), QString());
    QCOMPARE(fam::stepWorkIds(db(), m, {}, [] { return true; }, {}), 1);
    QCOMPARE(updates(), 0);
}

void TstWorkIds::fullBatch()
{
    quenlet::mb::Matcher m(albumDb("mb.db"));
    // The recursive CTE yields i from 0 to 4999. printf builds dirs such as '@1/r00007' and MBIDs
    // padded to twelve digits, for example i=7 gives ...-000000000007.
    QCOMPARE(run(db(), u"WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i+1<5000) "
                       "INSERT INTO enrich_album(dir,mbid,mb_status) SELECT printf('@1/r%05d',i), "
                       "printf('00000000-0000-4000-8000-%012d',i), 'MB_OK' FROM n"_s),
             QString());
    // All 5000 rows are written by this one call, which still returns 1. The next call finds
    // nothing due, returns 0 and writes nothing.
    QCOMPARE(fam::stepWorkIds(db(), m, {}, {}, {}), 1);
    QCOMPARE(updates(), 5000);
    QCOMPARE(fam::stepWorkIds(db(), m, {}, {}, {}), 0);
    QCOMPARE(updates(), 5000);
    QCOMPARE(value(db(), u"SELECT work_id FROM enrich_album WHERE dir='@1/r00007'"_s).toString(),
             u"mb:00000000-0000-4000-8000-000000000007"_s);
}

void TstWorkIds::editionDates()
{
    // Records of a single-medium and a two-medium release, one the album database does not know.
    identify(u"@1/one"_s, u"m1"_s);
    identify(u"@1/two"_s, u"m2"_s);
    identify(u"@1/lost"_s, u"m3"_s);
    identify(u"@1/no"_s, QVariant(QMetaType::fromType<QString>()), u"MB_NOMATCH"_s);
    // part_of=2 marks the two-medium records. In the expected result only these get an
    // edition_title.
    QCOMPARE(run(db(), u"UPDATE enrich_album SET part_of=2 WHERE dir IN ('@1/two','@1/lost')"_s), QString());
    const QHash<QString, QString> dates{{u"m1"_s, u"1999-04"_s}, {u"m2"_s, u"2003"_s}};
    int asked = 0;
    int free = 0;
    // Counts every date lookup and checks the write lock each time, so free == asked shows
    // editionDates never holds the lock while asking.
    const fam::ReleaseText date = [&](const QString &mbid) {
        ++asked;
        free += lockFree() ? 1 : 0;
        return dates.value(mbid);
    };
    const fam::ReleaseText title = [](const QString &mbid) -> QString { return u"Title of "_s + mbid; };
    int count = -1;
    // With a limit of 2000, the three identified records are handled and count reports 3. The
    // unmatched one is not counted.
    QCOMPARE(fam::editionDates(db(), date, 2000, count, title), 0);
    QCOMPARE(count, 3);
    QCOMPARE(free, asked);
    const QString facts = u"SELECT group_concat(dir||'='||coalesce(edition_date,'-')||'/'||coalesce(edition_title,'-')"
                          "||'/'||coalesce(edition_of,'-'), ' ') FROM (SELECT * FROM enrich_album ORDER BY dir)"_s;
    // For lost, the date lookup returns an empty string, so its date is empty rather than '-', yet
    // edition_of is set to m3 and it is not asked again. For no, all three fields stay NULL.
    QCOMPARE(value(db(), facts).toString(), u"@1/lost=/Title of m3/m3 @1/no=-/-/- @1/one=1999-04/-/m1 "
                                            "@1/two=2003/Title of m2/m2"_s);
    QCOMPARE(fam::editionDates(db(), date, 2000, count, title), 0);
    QCOMPARE(count, 0);
    // Without a title lookup the title stays empty.
    QCOMPARE(run(db(), u"UPDATE enrich_album SET mbid='m1' WHERE dir='@1/two'"_s), QString());
    QCOMPARE(fam::editionDates(db(), date, 2000, count, {}), 0);
    QCOMPARE(value(db(), u"SELECT coalesce(edition_title,'-')||edition_date FROM enrich_album WHERE dir='@1/two'"_s)
                 .toString(),
             u"-1999-04"_s);
}

void TstWorkIds::editionDatesEdges()
{
    for (int i = 0; i < 3; ++i)
        identify(u"@1/f%1"_s.arg(i), u"m%1"_s.arg(i));
    const fam::ReleaseText date = [](const QString &) { return u"2001"_s; };
    int count = -1;
    // Exactly the limit: 1, then 0.
    QCOMPARE(fam::editionDates(db(), date, 3, count, {}), 1);
    QCOMPARE(count, 3);
    QCOMPARE(fam::editionDates(db(), date, 3, count, {}), 0);
    QCOMPARE(count, 0);

    // A record whose MBID changes between the pick and the write stays due.
    QCOMPARE(run(db(), u"UPDATE enrich_album SET edition_of=NULL"_s), QString());
    // Changes f1's MBID while its old MBID is being looked up. The check below shows f1 is still
    // due afterwards, so no edition for m1 is written over m9.
    const fam::ReleaseText moving = [this](const QString &mbid) {
        if (mbid == u"m1"_s)
            run(db(), u"UPDATE enrich_album SET mbid='m9' WHERE dir='@1/f1'"_s);
        return u"2001"_s;
    };
    QCOMPARE(fam::editionDates(db(), moving, 10, count, {}), 0);
    // The query repeats the due condition through the same partial index, so it finds exactly the
    // records editionDates would pick next.
    QCOMPARE(fixture::column(db(), u"SELECT dir FROM enrich_album INDEXED BY i_ea_edition WHERE mb_status='MB_OK' AND "
                                   "mbid IS NOT NULL AND edition_of IS NOT mbid"_s),
             QStringList{u"@1/f1"_s});

    // A failing write keeps nothing of the batch.
    QCOMPARE(run(db(), u"UPDATE enrich_album SET edition_of=NULL, edition_date=NULL"_s), QString());
    // The trigger aborts only the update of f2. The check below shows f0 and f1, written in the
    // same batch, are rolled back with it, and count is 0.
    QCOMPARE(run(db(), u"CREATE TRIGGER t_refuse BEFORE UPDATE OF edition_of ON enrich_album WHEN NEW.dir='@1/f2' "
                       "BEGIN SELECT RAISE(ABORT,'refused'); END"_s),
             QString());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^\\[db\\] edition dates: write failed: refused"_s));
    QCOMPARE(fam::editionDates(db(), date, 10, count, {}), 2);
    QCOMPARE(count, 0);
    QCOMPARE(value(db(), u"SELECT COUNT(*) FROM enrich_album WHERE edition_of IS NOT NULL"_s).toInt(), 0);
    QCOMPARE(run(db(), u"DROP TRIGGER t_refuse"_s), QString());

    // The pick names the partial index; without it the step fails and writes nothing.
    QCOMPARE(run(db(), u"DROP INDEX i_ea_edition"_s), QString());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^\\[db\\] edition dates: queue failed: "_s));
    QCOMPARE(fam::editionDates(db(), date, 10, count, {}), 2);
    QCOMPARE(value(db(), u"SELECT COUNT(*) FROM enrich_album WHERE edition_of IS NOT NULL"_s).toInt(), 0);
}

QTEST_GUILESS_MAIN(TstWorkIds)
#include "tst_workids.moc"
