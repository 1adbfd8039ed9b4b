// Uncertain albums: the list the window reads, the listener's yes and no (and the answers that come
// too late because the guess changed meanwhile), asking again about the unplaced, and the
// window-side matcher.

#include "tests/librarian/librarianfixture.h"
#include "albumdb/matcher/matcher.h"

#include <QSignalSpy>
#include <QTest>

using fixture::column;
using fixture::run;
using fixture::value;
using libfix::MiniAlbumDb;
using libfix::mbid;
using namespace Qt::Literals::StringLiterals;

// Each test starts from a rebuilt album database and three uncertain guesses, two of them on
// releases still present.
class TstUncertain : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void listsGuessesStillInTheDatabase();
    void emptyWithoutAlbumDatabase();
    void yesStoresTheVerdictAndItsPeople();
    void noForgetsTheRelease();
    void lateAnswerChangesNothing_data();
    void lateAnswerChangesNothing();
    void emptyFolderIsNotSaved();
    void askAgainDuringAScanDoesNothing();
    void matcherIsKept();

private:
    // Adds a two-track album whose tag title is "Tag " plus the folder after "@1/", and an
    // MB_MAYBE guess on the release's MBID at confidence 0.5.
    void guess(const QString &dir, int release, qint64 fetchedAt);
    store::Home m_home;
    QString m_albumDb;
    std::unique_ptr<Library> m_lib;
};

void TstUncertain::initTestCase()
{
    QVERIFY(m_home.isValid());
    m_albumDb = libfix::useAlbumDatabaseIn(m_home.path(u"albumdata"_s));
    QVERIFY(!m_albumDb.isEmpty());
}

// The album database file is removed and rebuilt each time, so a test that deletes it leaves the
// next one unharmed.
void TstUncertain::init()
{
    QFile::remove(m_albumDb);
    {
        MiniAlbumDb mb(m_albumDb);
        QVERIFY(mb.isValid());
        QVERIFY(mb.artist(1, u"Anna Field"_s, 1950));
        QVERIFY(mb.artist(2, u"[unknown]"_s, 0));
        QVERIFY(mb.artist(3, u"Ben Stroud"_s, 1960));
        // A credited artist without an MBID.
        QVERIFY(mb.exec(u"INSERT INTO artist(id,gid,name) VALUES(4,NULL,'No Id')"_s));
        QVERIFY(mb.release(1, u"Anna Field"_s, u"First"_s, {1}, 9, true));
        QVERIFY(mb.release(2, u"Anna Field"_s, u"Second"_s, {1}, 4, false));
        // Release 1 credits the real artists 1 and 3, the "[unknown]" artist 2 and the artist
        // without an MBID.
        QVERIFY(mb.credit(1, 1) && mb.credit(1, 2) && mb.credit(1, 3, 2) && mb.credit(1, 4));
    }
    store::prepareLibrary(m_home.music());
    guess(u"@1/Second Guess"_s, 2, 200);
    // Guessed at 200, 100 and 50; "Gone" points at release 77, which the album database does not
    // have.
    guess(u"@1/First Guess"_s, 1, 100);
    // A guess whose release has left the album database.
    guess(u"@1/Gone"_s, 77, 50);
    m_lib = store::openedLibrary();
    quenlet::librarian::install(*m_lib);
}

void TstUncertain::cleanup()
{
    m_lib.reset();
    store::closeTestDb();
}

void TstUncertain::guess(const QString &dir, int release, qint64 fetchedAt)
{
    store::addAlbum({dir, u"Tag "_s + dir.mid(3), u"Tag Artist"_s,
                     {store::track(u"One"_s, dir + u"/1.flac"_s), store::track(u"Two"_s, dir + u"/2.flac"_s)}});
    QCOMPARE(run(store::testDb(),
                 u"INSERT INTO enrich_album(dir,mbid,mb_status,confidence,mb_why,fetched_at) "
                 "VALUES(?,?,'MB_MAYBE',0.5,'names agree, but',?)"_s,
                 {dir, mbid(release), fetchedAt}),
             QString());
}

// Only the two guesses whose releases exist are listed, First Guess before Second Guess, each with
// the folder's tag values next to the release's.
void TstUncertain::listsGuessesStillInTheDatabase()
{
    const QVariantList list = m_lib->uncertainAlbums();
    QCOMPARE(list.size(), 2);
    const QVariantMap first = list.at(0).toMap();
    QCOMPARE(first.value(u"dir"_s).toString(), u"@1/First Guess"_s);
    QCOMPARE(first.value(u"folder"_s).toString(), u"First Guess"_s);
    QCOMPARE(first.value(u"tagTitle"_s).toString(), u"Tag First Guess"_s);
    QCOMPARE(first.value(u"tagArtist"_s).toString(), u"Tag Artist"_s);
    QCOMPARE(first.value(u"tagTracks"_s).toInt(), 2);
    QCOMPARE(first.value(u"mbid"_s).toString(), mbid(1));
    QCOMPARE(first.value(u"title"_s).toString(), u"First"_s);
    QCOMPARE(first.value(u"artist"_s).toString(), u"Anna Field"_s);
    QCOMPARE(first.value(u"date"_s).toString(), u"2001"_s);
    QCOMPARE(first.value(u"tracks"_s).toInt(), 9);
    QCOMPARE(first.value(u"hasArt"_s).toBool(), true);
    const QVariantMap second = list.at(1).toMap();
    QCOMPARE(second.value(u"dir"_s).toString(), u"@1/Second Guess"_s);
    QCOMPARE(second.value(u"hasArt"_s).toBool(), false);
}

// Without the album database file there is no matcher and no list, yet the count still reaches 3,
// all guesses including "Gone"; it is polled because it may arrive later.
void TstUncertain::emptyWithoutAlbumDatabase()
{
    QVERIFY(QFile::remove(m_albumDb));
    QVERIFY(!m_lib->matcher());
    QCOMPARE(m_lib->uncertainAlbums(), QVariantList());
    QTRY_COMPARE_WITH_TIMEOUT(m_lib->uncertainCount(), 3, 30000);
    // A yes still stores the sure verdict, without people.
    QVERIFY(m_lib->answerUncertain(u"@1/First Guess"_s, true));
    QSqlDatabase db = store::testDb();
    QCOMPARE(value(db, u"SELECT mb_status FROM enrich_album WHERE dir='@1/First Guess'"_s).toString(), u"MB_OK"_s);
    QCOMPARE(value(db, u"SELECT COUNT(*) FROM album_person"_s).toInt(), 0);
}

// A yes with the shown MBID stores a sure verdict at 1.0, and records the credited people that
// have an MBID and are not "[unknown]", here artists 1 and 3; one fewer uncertain album remains.
void TstUncertain::yesStoresTheVerdictAndItsPeople()
{
    QSignalSpy failed(m_lib.get(), &Library::saveFailed);
    QVERIFY(m_lib->answerUncertain(u"@1/First Guess"_s, true, mbid(1)));
    QSqlDatabase db = store::testDb();
    QCOMPARE(column(db, u"SELECT mb_status||'|'||confidence||'|'||mb_why||'|'||mbid FROM enrich_album WHERE "
                        "dir='@1/First Guess'"_s),
             QStringList{u"MB_OK|1.0|confirmed by you|"_s + mbid(1)});
    // "[unknown]" and the credit without an MBID are left out.
    QCOMPARE(column(db, u"SELECT person FROM album_person WHERE dir='@1/First Guess' ORDER BY person"_s),
             QStringList({MiniAlbumDb::artistMbid(1), MiniAlbumDb::artistMbid(3)}));
    QCOMPARE(failed.size(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(m_lib->uncertainCount(), 2, 30000);
}

// A no drops the MBID, sets confidence 0.0, keeps the earlier reason and stores no people; one
// album is left in the list.
void TstUncertain::noForgetsTheRelease()
{
    QTRY_COMPARE_WITH_TIMEOUT(m_lib->uncertainCount(), 3, 30000);
    QVERIFY(m_lib->answerUncertain(u"@1/Second Guess"_s, false));
    QSqlDatabase db = store::testDb();
    QCOMPARE(column(db, u"SELECT mb_status||'|'||coalesce(mbid,'NULL')||'|'||confidence||'|'||mb_why FROM "
                        "enrich_album WHERE dir='@1/Second Guess'"_s),
             QStringList{u"MB_NOMATCH|NULL|0.0|names agree, but"_s});
    QCOMPARE(value(db, u"SELECT COUNT(*) FROM album_person"_s).toInt(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(m_lib->uncertainCount(), 2, 30000);
    QCOMPARE(m_lib->uncertainAlbums().size(), 1);
}

// Each row changes the guess before the answer ("meanwhile", empty for none) and gives the MBID
// the window had shown; in every case the answer no longer fits the stored guess.
void TstUncertain::lateAnswerChangesNothing_data()
{
    QTest::addColumn<QString>("meanwhile");
    QTest::addColumn<bool>("itIs");
    QTest::addColumn<QString>("shown");
    const QString replaced = u"UPDATE enrich_album SET mbid='%1' WHERE dir='@1/First Guess'"_s.arg(mbid(2));
    const QString cleared = u"UPDATE enrich_album SET mb_status=NULL, mbid=NULL WHERE dir='@1/First Guess'"_s;
    const QString sure = u"UPDATE enrich_album SET mb_status='MB_OK' WHERE dir='@1/First Guess'"_s;
    QTest::addRow("replaced, yes") << replaced << true << mbid(1);
    QTest::addRow("replaced, no") << replaced << false << mbid(1);
    QTest::addRow("cleared, yes") << cleared << true << mbid(1);
    QTest::addRow("cleared, yes, nothing shown") << cleared << true << QString();
    QTest::addRow("cleared, no") << cleared << false << mbid(1);
    QTest::addRow("already sure, no") << sure << false << mbid(1);
    QTest::addRow("shown another, yes") << QString() << true << mbid(2);
}

// The answer is refused without a saveFailed signal and leaves every enrich row and album_person
// as they were.
void TstUncertain::lateAnswerChangesNothing()
{
    QFETCH(QString, meanwhile);
    QFETCH(bool, itIs);
    QFETCH(QString, shown);
    QSqlDatabase db = store::testDb();
    if (!meanwhile.isEmpty())
        QCOMPARE(run(db, meanwhile), QString());
    const QStringList before = column(db, u"SELECT coalesce(mb_status,'')||'|'||coalesce(mbid,'')||'|'||"
                                          "coalesce(confidence,'')||'|'||coalesce(mb_why,'') FROM enrich_album ORDER BY dir"_s);
    QSignalSpy failed(m_lib.get(), &Library::saveFailed);
    QVERIFY(!m_lib->answerUncertain(u"@1/First Guess"_s, itIs, shown));
    // The window reads the list again: no failure notice.
    QCOMPARE(failed.size(), 0);
    QCOMPARE(column(db, u"SELECT coalesce(mb_status,'')||'|'||coalesce(mbid,'')||'|'||coalesce(confidence,'')||'|'||"
                        "coalesce(mb_why,'') FROM enrich_album ORDER BY dir"_s),
             before);
    QCOMPARE(value(db, u"SELECT COUNT(*) FROM album_person"_s).toInt(), 0);
}

// An empty folder is refused and, unlike a late answer, raises one saveFailed whose text names the
// yes answer.
void TstUncertain::emptyFolderIsNotSaved()
{
    QSignalSpy failed(m_lib.get(), &Library::saveFailed);
    QVERIFY(!m_lib->answerUncertain(QString(), true));
    QCOMPARE(failed.size(), 1);
    QVERIFY(failed.at(0).at(0).toString().contains(u"«yes, it is that record»"_s));
}

// While a scan runs, asking again neither leaves a request pending nor adds to the organise log.
void TstUncertain::askAgainDuringAScanDoesNothing()
{
    m_lib->setScanning(true);
    const QStringList log = m_lib->organiseLog();
    m_lib->askAgainUnresolved();
    QVERIFY(!m_lib->askAgainPending());
    QCOMPARE(m_lib->organiseLog(), log);
    m_lib->setScanning(false);
}

// A second call returns the same open matcher, reading the album database file set up in
// initTestCase.
void TstUncertain::matcherIsKept()
{
    quenlet::mb::Matcher *m = m_lib->matcher();
    QVERIFY(m);
    QVERIFY(m->isOpen());
    QCOMPARE(m_lib->matcher(), m);
    QCOMPARE(quenlet::albumDatabaseFile(), m_albumDb);
}

QTEST_GUILESS_MAIN(TstUncertain)
#include "tst_uncertain.moc"
