// The listener's version choices on a real library file: each body, the stale clear of choices made
// for another release, the which-release choice and the identity writes; then the four invokables
// of a real Library on the serial pool, their signals, a choice that cannot be written, and a choice
// still running while the Library is destroyed.

#include "tests/library/storefixture.h"
#include "core/serialpool.h"
#include "versions/install.h"
#include "versions/versionchoices.h"

#include <QSignalSpy>
#include <QSqlDriver>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <thread>

using fixture::run;
using fixture::value;
using namespace Qt::Literals::StringLiterals;
namespace fam = quenlet::family;

namespace {

// An album-database stamp as the work ids step stores it after the release's MBID and "|".
const QString stamp = u"schema=11 \u00b7 distill=20240315-120000 \u00b7 data_version=7 \u00b7 id_epoch=e1 \u00b7 fold=f1"_s;

} // namespace

class TstVersionChoices : public QObject
{
    Q_OBJECT

    std::unique_ptr<store::Home> m_home;

    QSqlDatabase db() const { return store::testDb(); }

    // A record identified as `mbid` of work `work`, as identification and the work ids step leave it.
    void add(const QString &dir, const QString &mbid, const QString &work = u"rg:1"_s, const QString &status = u"MB_OK"_s)
    {
        QCOMPARE(run(db(), u"INSERT INTO albums(dir,mtime,title,artist,genre,cover,badge,base,accent,track_count,"
                           "tracklist,first_seen,search,artist_search) VALUES(?,5,'Album','Band','g','','FLAC','#000',"
                           "'#fff',2,'[]',1,'','')"_s,
                     {dir}),
                 QString());
        QCOMPARE(run(db(), u"INSERT INTO enrich_album(dir,mbid,mb_status,work_id,mb_artist,derived_from) "
                           "VALUES(?,?,?,?,'Band',?)"_s,
                     {dir, mbid.isEmpty() ? QVariant() : QVariant(mbid), status, work.isEmpty() ? QVariant() : QVariant(work),
                      mbid.isEmpty() ? QVariant() : QVariant(mbid + u"|"_s + stamp)}),
                 QString());
    }

    bool choose(const QString &dir, const fam::ChoiceBody &body) { return fam::dropStaleChoices(db(), dir, body); }

    fam::ChoiceBody star(const QString &dir, const QString &way, bool on)
    {
        return [dir, way, on](const QSqlDatabase &d, const QString &work) { return fam::storeStar(d, dir, work, way, on); };
    }
    fam::ChoiceBody separate(const QString &dir, bool on)
    {
        return [dir, on](const QSqlDatabase &d, const QString &work) { return fam::storeSeparate(d, dir, work, on); };
    }
    fam::ChoiceBody cdsApart(const QString &dir, bool on)
    {
        return [dir, on](const QSqlDatabase &d, const QString &) { return fam::storeCdsApart(d, dir, on); };
    }
    fam::ChoiceBody apart(const QString &dir, bool on)
    {
        return [dir, on](const QSqlDatabase &d, const QString &work) { return fam::storeApart(d, dir, work, on); };
    }

    // "starred way star_of separate separate_of not_this chosen apart apart_of cds_apart sig", "-" for NULL.
    QString row(const QString &dir)
    {
        return value(db(),
                     u"SELECT coalesce(starred,'-')||' '||coalesce(starred_way,'-')||' '||coalesce(star_of,'-')||' '||"
                     "coalesce(separate,'-')||' '||coalesce(separate_of,'-')||' '||coalesce(not_this,'-')||' '||"
                     "coalesce(chosen_mbid,'-')||' '||coalesce(apart,'-')||' '||coalesce(apart_of,'-')||' '||"
                     "coalesce(cds_apart,'-')||' '||coalesce(sig,'-') FROM listener_version WHERE dir=?"_s,
                     {dir})
            .toString();
    }

    int rows() { return value(db(), u"SELECT COUNT(*) FROM listener_version"_s).toInt(); }

private slots:
    void init()
    {
        m_home = std::make_unique<store::Home>();
        QVERIFY(m_home->isValid());
        store::prepareLibrary(m_home->music());
    }
    void cleanup()
    {
        quenlet::serialPool()->waitForDone();
        store::closeTestDb();
        m_home.reset();
    }

    void starOnePerWork();
    void separateForTheWholeWork();
    void cdsApartForTheRelease();
    void notAVersion();
    void identifiedAgain();
    void unidentifiedFolder();
    void storedChoiceWithABusyRecompute();
    void identityReadUnderTheLock();
    void whichRelease();
    void forgettingAnIdentity();

    void invokables();
    void choiceThatCannotBeWritten();
    void libraryGoneWhileChoosing();
};

void TstVersionChoices::starOnePerWork()
{
    add(u"@1/a"_s, u"m1"_s);
    add(u"@1/b"_s, u"m2"_s);
    add(u"@1/other"_s, u"m3"_s, u"rg:2"_s);
    QVERIFY(choose(u"@1/other"_s, star(u"@1/other"_s, QString(), true)));
    QVERIFY(choose(u"@1/a"_s, star(u"@1/a"_s, u"sacd/1"_s, true)));
    QCOMPARE(row(u"@1/a"_s), u"0 sacd/1 rg:1 - - - - - - - m1"_s);
    // Starring B leaves only B starred; an empty way key is stored as NULL.
    QVERIFY(choose(u"@1/b"_s, star(u"@1/b"_s, QString(), true)));
    QCOMPARE(row(u"@1/a"_s), u"- - - - - - - - - - m1"_s);
    QCOMPARE(row(u"@1/b"_s), u"0 - rg:1 - - - - - - - m2"_s);
    // Taking the star back from A clears the work's star on B; another work keeps its own.
    QVERIFY(choose(u"@1/a"_s, star(u"@1/a"_s, QString(), false)));
    QCOMPARE(row(u"@1/b"_s), u"- - - - - - - - - - m2"_s);
    QCOMPARE(row(u"@1/other"_s), u"0 - rg:2 - - - - - - - m3"_s);
}

void TstVersionChoices::separateForTheWholeWork()
{
    add(u"@1/a"_s, u"m1"_s);
    add(u"@1/b"_s, u"m2"_s);
    add(u"@1/c"_s, u"m9"_s, u"rg:2"_s);
    QVERIFY(choose(u"@1/a"_s, separate(u"@1/a"_s, true)));
    QCOMPARE(row(u"@1/a"_s), u"- - - 1 rg:1 - - - - - m1"_s);
    // A mark 2 the recompute left on a folder of another work, made for this one.
    QCOMPARE(run(db(), u"INSERT INTO listener_version(dir, separate, separate_of) VALUES('@1/c', 2, 'rg:1')"_s), QString());
    QVERIFY(choose(u"@1/b"_s, separate(u"@1/b"_s, false)));
    QCOMPARE(row(u"@1/a"_s), u"- - - - - - - - - - m1"_s);
    QCOMPARE(row(u"@1/c"_s), u"- - - - - - - - - - -"_s);
}

void TstVersionChoices::cdsApartForTheRelease()
{
    add(u"@1/set/CD1"_s, u"box"_s);
    add(u"@1/set/CD2"_s, u"box"_s);
    add(u"@1/other/CD1"_s, u"box2"_s);
    QVERIFY(choose(u"@1/set/CD1"_s, cdsApart(u"@1/set/CD1"_s, true)));
    QVERIFY(choose(u"@1/other/CD1"_s, cdsApart(u"@1/other/CD1"_s, true)));
    QCOMPARE(row(u"@1/set/CD1"_s), u"- - - - - - - - - 1 box"_s);
    // Taken back from CD2 (which has no row): CD1's mark of the same release goes.
    QVERIFY(choose(u"@1/set/CD2"_s, cdsApart(u"@1/set/CD2"_s, false)));
    QCOMPARE(row(u"@1/set/CD1"_s), u"- - - - - - - - - - box"_s);
    QCOMPARE(row(u"@1/other/CD1"_s), u"- - - - - - - - - 1 box2"_s);
}

void TstVersionChoices::notAVersion()
{
    add(u"@1/a"_s, u"m1"_s);
    add(u"@1/b"_s, u"m2"_s);
    QVERIFY(choose(u"@1/a"_s, apart(u"@1/a"_s, true)));
    QVERIFY(choose(u"@1/b"_s, apart(u"@1/b"_s, true)));
    QCOMPARE(row(u"@1/a"_s), u"- - - - - - - 1 rg:1 - m1"_s);
    QVERIFY(choose(u"@1/a"_s, apart(u"@1/a"_s, false)));
    QCOMPARE(row(u"@1/a"_s), u"- - - - - - - - - - m1"_s);
    QCOMPARE(row(u"@1/b"_s), u"- - - - - - - 1 rg:1 - m2"_s);
}

void TstVersionChoices::identifiedAgain()
{
    add(u"@1/a"_s, u"m1"_s);
    QCOMPARE(run(db(), u"INSERT INTO listener_version(dir, starred, star_of, separate, separate_of, not_this, "
                       "chosen_mbid, apart, apart_of, cds_apart, sig) VALUES('@1/a', 0, 'rg:1', 1, 'rg:1', 1, 'm1', "
                       "1, 'rg:1', 1, 'm1')"_s),
             QString());
    // The folder is now another release: the next choice clears the old marks but the CDs-apart one.
    QCOMPARE(run(db(), u"UPDATE enrich_album SET mbid='m5', derived_from='m5|'||? WHERE dir='@1/a'"_s, {stamp}), QString());
    QVERIFY(choose(u"@1/a"_s, cdsApart(u"@1/a"_s, false)));
    QCOMPARE(row(u"@1/a"_s), u"- - - - - - - - - 1 m1"_s);
    // A choice made now signs the row with the new release.
    QVERIFY(choose(u"@1/a"_s, star(u"@1/a"_s, QString(), true)));
    QCOMPARE(row(u"@1/a"_s), u"0 - rg:1 - - - - - - 1 m5"_s);
    // An unsigned row is not stale.
    QCOMPARE(run(db(), u"UPDATE listener_version SET sig=NULL WHERE dir='@1/a'"_s), QString());
    QVERIFY(choose(u"@1/a"_s, apart(u"@1/a"_s, true)));
    QCOMPARE(row(u"@1/a"_s), u"0 - rg:1 - - - - 1 rg:1 1 m5"_s);
}

void TstVersionChoices::unidentifiedFolder()
{
    add(u"@1/maybe"_s, u"m1"_s, u"rg:1"_s, u"MB_MAYBE"_s);
    add(u"@1/nowork"_s, u"m2"_s, QString());
    add(u"@1/none"_s, QString(), QString(), u"MB_NOMATCH"_s);
    int bodies = 0;
    const fam::ChoiceBody counting = [&bodies](const QSqlDatabase &, const QString &) { return ++bodies > 0; };
    for (const QString &dir : {u"@1/maybe"_s, u"@1/nowork"_s, u"@1/none"_s, u"@1/absent"_s})
        QVERIFY(!choose(dir, counting));
    QCOMPARE(bodies, 0);
    QCOMPARE(rows(), 0);
    // An "on" write that finds no row answers false and keeps nothing of the transaction.
    add(u"@1/a"_s, u"m1"_s);
    QCOMPARE(run(db(), u"INSERT INTO listener_version(dir, starred, star_of, sig) VALUES('@1/b', 0, 'rg:1', 'm1')"_s),
             QString());
    QVERIFY(!choose(u"@1/a"_s, star(u"@1/gone"_s, QString(), true)));
    QCOMPARE(row(u"@1/b"_s), u"0 - rg:1 - - - - - - - m1"_s);
    // A failing body rolls back the stale clear too.
    QCOMPARE(run(db(), u"INSERT INTO listener_version(dir, starred, sig) VALUES('@1/a', 0, 'old')"_s), QString());
    QVERIFY(!choose(u"@1/a"_s, [](const QSqlDatabase &, const QString &) { return false; }));
    QCOMPARE(row(u"@1/a"_s), u"0 - - - - - - - - - old"_s);
}

void TstVersionChoices::storedChoiceWithABusyRecompute()
{
    add(u"@1/a"_s, u"m1"_s);
    add(u"@1/b"_s, u"m2"_s);
    // The family cannot be written now; the choice is still stored and reported as stored.
    QCOMPARE(run(db(), u"CREATE TRIGGER t_no BEFORE UPDATE OF face ON albums BEGIN SELECT RAISE(ABORT,'busy'); END"_s),
             QString());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^\\[db\\] family: .* failed: "_s));
    QVERIFY(choose(u"@1/a"_s, star(u"@1/a"_s, QString(), true)));
    QCOMPARE(row(u"@1/a"_s), u"0 - rg:1 - - - - - - - m1"_s);
    QCOMPARE(value(db(), u"SELECT COUNT(*) FROM albums WHERE face IS NOT NULL"_s).toInt(), 0);
    // Once it can, the choice recomputes the family at once.
    QCOMPARE(run(db(), u"DROP TRIGGER t_no"_s), QString());
    QVERIFY(choose(u"@1/b"_s, star(u"@1/b"_s, QString(), true)));
    QCOMPARE(value(db(), u"SELECT COUNT(*) FROM family_dirty WHERE family='rg:1'"_s).toInt(), 0);
    QCOMPARE(value(db(), u"SELECT dir FROM albums WHERE face=1"_s).toString(), u"@1/b"_s);
}

namespace {

// Busy handler of the choosing connection: notes that the choice waits for the lock, then keeps
// trying every millisecond for up to 30 s.
int noteBlocked(void *flag, int count)
{
    static_cast<std::atomic<bool> *>(flag)->store(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return count < 30000 ? 1 : 0;
}

} // namespace

void TstVersionChoices::identityReadUnderTheLock()
{
    add(u"@1/a"_s, u"m1"_s);
    QCOMPARE(run(db(), u"INSERT INTO listener_version(dir, apart, apart_of, sig) VALUES('@1/a', 1, 'rg:1', 'm1')"_s),
             QString());
    // A pass identifies the folder anew and holds the write lock while the choice is made.
    QSqlDatabase pass = fixture::openLibrary(libraryDbPath(), u"pass"_s);
    QSqlQuery q(pass);
    QVERIFY(q.exec(u"BEGIN IMMEDIATE"_s));
    QVERIFY(q.exec(u"UPDATE enrich_album SET mbid='m5', derived_from='m5|'||'"_s + stamp + u"' WHERE dir='@1/a'"_s));
    std::atomic<bool> blocked{false};
    std::atomic<bool> answer{false};
    std::thread chooser([&blocked, &answer] {
        {
            QSqlDatabase own = fixture::openLibrary(libraryDbPath(), u"chooser"_s);
            const QVariant handle = own.driver()->handle();
            sqlite3 *raw = *static_cast<sqlite3 *const *>(handle.constData());
            sqlite3_busy_handler(raw, noteBlocked, &blocked);
            answer = fam::dropStaleChoices(own, u"@1/a"_s, [](const QSqlDatabase &d, const QString &work) {
                return fam::storeStar(d, u"@1/a"_s, work, QString(), true);
            });
            own.close();
        }
        QSqlDatabase::removeDatabase(u"chooser"_s);
    });
    QTRY_VERIFY_WITH_TIMEOUT(blocked.load(), 30000);
    QVERIFY(q.exec(u"COMMIT"_s));
    chooser.join();
    QVERIFY(answer.load());
    // The choice saw the new release: the mark made for m1 is stale, the star is signed m5.
    QCOMPARE(row(u"@1/a"_s), u"0 - rg:1 - - - - - - - m5"_s);
    q.finish();
    pass.close();
    pass = QSqlDatabase();
    QSqlDatabase::removeDatabase(u"pass"_s);
}

void TstVersionChoices::whichRelease()
{
    const QString prefix = u"file:///home/u/covers/"_s;
    add(u"@1/a"_s, u"R"_s);
    QVERIFY(choose(u"@1/a"_s, star(u"@1/a"_s, QString(), true)));
    QVERIFY(choose(u"@1/a"_s, cdsApart(u"@1/a"_s, true)));
    // R again: the star made for R stays.
    QVERIFY(fam::applyChoice(db(), u"@1/a"_s, u"R"_s, prefix));
    QCOMPARE(row(u"@1/a"_s), u"0 - rg:1 - - - R - - 1 R"_s);
    QCOMPARE(value(db(), u"SELECT mbid||' '||mb_status||' '||confidence||' '||mb_why||' '||coalesce(work_id,'-') "
                         "FROM enrich_album WHERE dir='@1/a'"_s)
                 .toString(),
             u"R MB_OK 1.0 chosen by you -"_s);
    // S: the star goes, the row is signed S, the CDs-apart mark stays.
    QVERIFY(fam::applyChoice(db(), u"@1/a"_s, u"S"_s, prefix));
    QCOMPARE(row(u"@1/a"_s), u"- - - - - - S - - 1 S"_s);
    // None of these.
    QVERIFY(fam::applyChoice(db(), u"@1/a"_s, u"-"_s, prefix));
    QCOMPARE(value(db(), u"SELECT coalesce(mbid,'-')||' '||mb_status||' '||mb_why FROM enrich_album WHERE dir='@1/a'"_s)
                 .toString(),
             u"- MB_NOMATCH you said none of these"_s);
    QCOMPARE(row(u"@1/a"_s), u"- - - - - - - - - 1 -"_s);
    // Taken back: no status, no mbid, no verdict, no chosen release.
    QVERIFY(fam::applyChoice(db(), u"@1/a"_s, QString(), prefix));
    QCOMPARE(value(db(), u"SELECT coalesce(mbid,'-')||' '||coalesce(mb_status,'-')||' '||coalesce(mb_why,'-')||' '||"
                         "confidence FROM enrich_album WHERE dir='@1/a'"_s)
                 .toString(),
             u"- - - 0.0"_s);
    QCOMPARE(row(u"@1/a"_s), u"- - - - - - - - - 1 -"_s);
    // A failing write keeps nothing.
    QCOMPARE(run(db(), u"CREATE TRIGGER t_no BEFORE UPDATE OF mbid ON enrich_album BEGIN SELECT RAISE(ABORT,'no'); END"_s),
             QString());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^\\[db\\] which: identity failed: "_s));
    QVERIFY(!fam::applyChoice(db(), u"@1/a"_s, u"T"_s, prefix));
    QCOMPARE(row(u"@1/a"_s), u"- - - - - - - - - 1 -"_s);
}

void TstVersionChoices::forgettingAnIdentity()
{
    const QString prefix = u"file:///home/u/covers/"_s;
    const QStringList covers{u"cache:ab/mb-123.jpg"_s, prefix + u"ab/mb-9.jpg"_s, u"@1/c/folder.jpg"_s,
                             u"cache:ab/own.jpg"_s, u"@1/d/mb-1.jpg"_s};
    for (int i = 0; i < covers.size(); ++i) {
        const QString dir = u"@1/r%1"_s.arg(i);
        add(dir, u"m1"_s);
        QCOMPARE(run(db(), u"UPDATE albums SET cover=? WHERE dir=?"_s, {covers.at(i), dir}), QString());
        QCOMPARE(run(db(), u"UPDATE enrich_album SET names_at=1, genres_at=1, spell_at=1, people_at=1, art_status=1, "
                           "art_mbid='m1' WHERE dir=?"_s,
                     {dir}),
                 QString());
    }
    const QString dir = u"@1/r0"_s;
    QCOMPARE(run(db(), u"INSERT INTO overrides(dir,track_index,title,artist,source,was,updated_at) VALUES "
                       "(?,-1,'T','A','mb','{}',1),(?,0,'t','a','mb-off','x',1),(?,1,'own',NULL,NULL,NULL,1)"_s,
                 {dir, dir, dir}),
             QString());
    QCOMPARE(run(db(), u"INSERT INTO album_genre(dir,genre,share,top,source) VALUES(?,'Rock',1000,1,'mb'),"
                       "(?,'Jazz',500,0,'tag')"_s,
                 {dir, dir}),
             QString());
    QCOMPARE(run(db(), u"INSERT INTO enrich_proposal(dir, mbid, made_at) VALUES(?, 'm9', 1)"_s, {dir}), QString());
    for (int i = 0; i < covers.size(); ++i)
        QVERIFY(fam::forgetIdentity(db(), u"@1/r%1"_s.arg(i), prefix));
    QCOMPARE(fixture::column(db(), u"SELECT cover FROM albums ORDER BY dir"_s),
             (QStringList{QString(), QString(), covers.at(2), covers.at(3), covers.at(4)}));
    QCOMPARE(value(db(), u"SELECT coalesce(work_id,'-')||coalesce(mb_artist,'-')||coalesce(derived_from,'-')||"
                         "coalesce(names_at,'-')||coalesce(art_mbid,'-')||mbid FROM enrich_album WHERE dir=?"_s,
                     {dir})
                 .toString(),
             u"-----m1"_s);
    // A track row that also holds the listener's own artist stays, without the suggested title.
    QCOMPARE(fixture::column(db(), u"SELECT track_index||' '||coalesce(title,'-')||' '||coalesce(source,'-') FROM "
                                   "overrides WHERE dir=? ORDER BY track_index"_s,
                             {dir}),
             (QStringList{u"0 - -"_s, u"1 own -"_s}));
    QCOMPARE(fixture::column(db(), u"SELECT genre FROM album_genre WHERE dir=?"_s, {dir}), QStringList{u"Jazz"_s});
    QCOMPARE(value(db(), u"SELECT COUNT(*) FROM enrich_proposal"_s).toInt(), 0);
}

void TstVersionChoices::invokables()
{
    add(u"@1/a"_s, u"m1"_s);
    add(u"@1/b"_s, u"m2"_s);
    auto library = store::openedLibrary();
    quenlet::versions::install(*library);
    QSignalSpy changed(library.get(), &Library::versionsChanged);
    QSignalSpy ticks(library.get(), &Library::markTickChanged);
    QSignalSpy shelves(library.get(), &Library::shelvesChanged);
    const int tick = library->markTick();
    library->setVersionStar(u"@1/a"_s, u"sacd/0"_s, true);
    library->setShowSeparately(u"@1/a"_s, true);
    library->setCdsApart(u"@1/b"_s, true);
    library->setNotAVersion(u"@1/b"_s, true);
    QTRY_COMPARE_WITH_TIMEOUT(changed.size(), 4, 30000);
    QCOMPARE(changed.at(0).at(0).toString(), u"@1/a"_s);
    QCOMPARE(changed.at(3).at(0).toString(), u"@1/b"_s);
    QCOMPARE(ticks.size(), 4);
    QVERIFY(shelves.size() >= 4);
    QCOMPARE(library->markTick(), tick + 4);
    QCOMPARE(row(u"@1/a"_s), u"0 sacd/0 rg:1 1 rg:1 - - - - - m1"_s);
    // The recompute that followed marked the work's other version separate too.
    QCOMPARE(row(u"@1/b"_s), u"- - - 2 rg:1 - - 1 rg:1 1 m2"_s);
}

void TstVersionChoices::choiceThatCannotBeWritten()
{
    add(u"@1/maybe"_s, u"m1"_s, u"rg:1"_s, u"MB_MAYBE"_s);
    auto library = store::openedLibrary();
    quenlet::versions::install(*library);
    QSignalSpy changed(library.get(), &Library::versionsChanged);
    QSignalSpy ticks(library.get(), &Library::markTickChanged);
    QTest::ignoreMessage(QtWarningMsg, "[versions] η επιλογή δεν γράφτηκε: @1/maybe");
    library->setVersionStar(u"@1/maybe"_s, QString(), true);
    QVERIFY(changed.wait(30000));
    QCOMPARE(changed.at(0).at(0).toString(), u"@1/maybe"_s);
    QCOMPARE(ticks.size(), 0);
    QCOMPARE(rows(), 0);
}

void TstVersionChoices::libraryGoneWhileChoosing()
{
    add(u"@1/a"_s, u"m1"_s);
    auto library = store::openedLibrary();
    quenlet::versions::install(*library);
    Library *raw = library.get();
    std::atomic<bool> ran{false};
    // The choice goes on until the library has begun to close; the destructor waits for it.
    const fam::ChoiceBody body = [raw, &ran](const QSqlDatabase &d, const QString &work) {
        QDeadlineTimer limit(30000);
        while (!raw->isClosing() && !limit.hasExpired())
            QThread::yieldCurrentThread();
        ran = true;
        return fam::storeStar(d, u"@1/a"_s, work, QString(), true);
    };
    int heard = 0;
    QObject::connect(raw, &Library::versionsChanged, qApp, [&heard] { ++heard; });
    fam::launchChoice(*library, u"@1/a"_s, body);
    library.reset();
    QVERIFY(ran.load());
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QCOMPARE(heard, 0);
    // The choice itself was stored.
    QCOMPARE(row(u"@1/a"_s), u"0 - rg:1 - - - - - - - m1"_s);
}

QTEST_GUILESS_MAIN(TstVersionChoices)
#include "tst_versionchoices.moc"
