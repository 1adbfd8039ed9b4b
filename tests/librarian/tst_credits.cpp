// The people of the library and the request worker: a person's records and their count, the
// library's artists, related artists, the credits of a record with their faces, the note under a
// sleeve, the organise plan, and the worker's start, stop and end.

#include "tests/librarian/librarianfixture.h"
#include "librarian/credits.h"
#include "library/peoplework.h"

#include <QSignalSpy>
#include <QTest>

using fixture::run;
using fixture::value;
using libfix::MiniAlbumDb;
using libfix::mbid;
using namespace Qt::Literals::StringLiterals;

// Checks Library's people queries and its request worker against a small album database and a
// library of nine identified folders, three of which are linked to artists through album_person.
// Both are rebuilt in init for every test. Direct calls are compared on the spot. The …Later calls
// go through the worker and are watched with QSignalSpy on their ready signals, then flushed with
// processEvents so a late queued answer is still counted. cleanup waits for the worker to go idle
// before dropping the library and closing the database, so no job outlives what it reads.
class TstCredits : public QObject
{
    Q_OBJECT

private slots:
    // Only anna.jpg is written into the faces folder, so Ben's photo row names a file that does
    // not exist; creditEntries relies on that.
    void initTestCase();
    void init();
    void cleanup();
    void personRecords();
    void personCountLeavesTheShownRecordOut();
    void libraryArtistsKeptUntilAScanEnds();
    void severalArtists_data();
    void severalArtists();
    void related();
    void relatedLater();
    void creditEntries();
    void creditsLaterAnswersAndEmptyClears();
    void stoppedWorkerAnswersNothing();
    void newWorkerAfterAnEmptyRound();
    void coverNote_data();
    void coverNote();
    void planCounts();
    void planLaterFoldsRequests();
    void planWithoutLibraryFileEmitsNothing();

private:
    void person(const QString &dir, int artistId);
    store::Home m_home;
    QString m_albumDb;
    // Folder the installed face resolver joins photo file names onto.
    QString m_faces;
    std::unique_ptr<Library> m_lib;
};

void TstCredits::initTestCase()
{
    QVERIFY(m_home.isValid());
    m_albumDb = libfix::useAlbumDatabaseIn(m_home.path(u"albumdata"_s));
    QVERIFY(!m_albumDb.isEmpty());
    m_faces = m_home.path(u"faces"_s);
    QVERIFY(QDir().mkpath(m_faces));
    QFile face(m_faces + u"/anna.jpg"_s);
    QVERIFY(face.open(QIODevice::WriteOnly));
    face.write("jpeg");
}

void TstCredits::init()
{
    // Removing and rebuilding the file each time keeps the changes one test makes to it out of the
    // next.
    QFile::remove(m_albumDb);
    {
        MiniAlbumDb mb(m_albumDb);
        QVERIFY(mb.isValid());
        QVERIFY(mb.artist(1, u"Anna Field"_s, 1950));
        QVERIFY(mb.artist(2, u"[unknown]"_s, 0));
        QVERIFY(mb.artist(3, u"Ben Stroud"_s, 1960));
        QVERIFY(mb.artist(10, u"The Fields"_s, 0, {u"Fields"_s}));
        QVERIFY(mb.artist(11, u"Carl Moor"_s, 0));
        QVERIFY(mb.artist(20, u"Echo"_s, 0));
        QVERIFY(mb.artist(21, u"Echo"_s, 0));
        QVERIFY(mb.artist(22, u"Band A"_s, 0));
        QVERIFY(mb.artist(23, u"Band B"_s, 0));
        // A member listed under the band's own name is never one of its members here.
        QVERIFY(mb.artist(13, u"Fields"_s, 0));
        // Anna and Carl belong to The Fields. The two artists called Echo each belong to a
        // different band, so relatedArtists has no single answer for the name.
        QVERIFY(mb.exec(u"INSERT INTO artist_band(artist, band) VALUES (1, 10), (11, 10), (13, 10), (20, 22), (21, 23)"_s));
        QVERIFY(mb.release(1, u"Anna Field"_s, u"First"_s, {1}, 9, true));
        QVERIFY(mb.credit(1, 1) && mb.credit(1, 3, 2));
        // Both credited people have a photo row, but only Anna's file exists on disk.
        QVERIFY(mb.exec(u"INSERT INTO photo(artist, file, author, licence) VALUES (1, 'anna.jpg', 'P. Taker', "
                        "'CC BY 4.0'), (3, 'ben.jpg', 'Q. Snap', 'CC0')"_s));
    }
    store::prepareLibrary(m_home.music());
    // Nine folders identified by artist name; Anna has two, which the person counts and
    // libraryArtists rely on.
    libfix::identified(u"@1/Anna First"_s, u"Anna Field"_s, 1);
    libfix::identified(u"@1/Anna Second"_s, u"Anna Field"_s, 2);
    libfix::identified(u"@1/Ben Own"_s, u"Ben Stroud"_s, 3);
    libfix::identified(u"@1/Unknown Linked"_s, u"[unknown]"_s, 4);
    libfix::identified(u"@1/Unknown Other"_s, u"[unknown]"_s, 5);
    libfix::identified(u"@1/Fields Live"_s, u"The Fields"_s, 6);
    libfix::identified(u"@1/Carl Solo"_s, u"Carl Moor"_s, 7);
    libfix::identified(u"@1/A Record"_s, u"Band A"_s, 8);
    libfix::identified(u"@1/B Record"_s, u"Band B"_s, 9);
    // Only three folders are linked. Anna Second stays unlinked so that the by-key rule in
    // personRecords has something to find.
    person(u"@1/Anna First"_s, 1);
    person(u"@1/Ben Own"_s, 3);
    person(u"@1/Unknown Linked"_s, 2);
    m_lib = store::openedLibrary();
    quenlet::librarian::install(*m_lib);
    // The path is copied so the lambda captures a string, not the test object.
    const QString faces = m_faces;
    quenlet::librarian::installPeople(*m_lib, [faces](const QString &file) -> QString { return faces + u'/' + file; });
}

void TstCredits::cleanup()
{
    // m_lib is null when init failed before opening the library, so there is nothing to wait for.
    if (m_lib)
        QTRY_VERIFY_WITH_TIMEOUT(m_lib->requestsIdleForTest(), 30000);
    m_lib.reset();
    store::closeTestDb();
}

void TstCredits::person(const QString &dir, int artistId)
{
    // Links a folder to an artist by the MBID MiniAlbumDb gives that artist id.
    QCOMPARE(run(store::testDb(), u"INSERT INTO album_person(dir, person) VALUES(?, ?)"_s,
                 {dir, MiniAlbumDb::artistMbid(artistId)}),
             QString());
}

void TstCredits::personRecords()
{
    // Linked, and by key once one record under the key is linked: the unlinked second record counts.
    const QVariantList anna = m_lib->albumsWithPerson(MiniAlbumDb::artistMbid(1), u"Anna Field"_s);
    QCOMPARE(anna.size(), 2);
    const QVariantMap first = anna.first().toMap();
    QCOMPARE(first.value(u"dir"_s).toString(), u"@1/Anna First"_s);
    QCOMPARE(first.value(u"artist"_s).toString(), u"Anna Field"_s);
    QCOMPARE(first.value(u"title"_s).toString(), u"Anna First"_s);
    QVERIFY(first.contains(u"cover"_s));
    QCOMPARE(anna.at(1).toMap().value(u"dir"_s).toString(), u"@1/Anna Second"_s);
    // A special-purpose name is found through links only.
    const QVariantList unknown = m_lib->albumsWithPerson(MiniAlbumDb::artistMbid(2), u"[unknown]"_s);
    QCOMPARE(unknown.size(), 1);
    QCOMPARE(unknown.first().toMap().value(u"dir"_s).toString(), u"@1/Unknown Linked"_s);
    // No record of the key is linked to this MBID: nothing by name alone.
    QVERIFY(m_lib->albumsWithPerson(mbid(9999), u"Anna Field"_s).isEmpty());
    // An empty MBID yields nothing, even together with a name that links would otherwise find.
    QVERIFY(m_lib->albumsWithPerson(QString(), QString()).isEmpty());
    QVERIFY(m_lib->albumsWithPerson(QString(), u"[unknown]"_s).isEmpty());
}

void TstCredits::personCountLeavesTheShownRecordOut()
{
    const QSqlDatabase db = store::mainDbForTest();
    // Anna has two records; leaving the shown one out gives 1, and with no shown record the count
    // is 2.
    QCOMPARE(Library::countPersonAlbums(MiniAlbumDb::artistMbid(1), u"@1/Anna First"_s, u"Anna Field"_s, db), 1);
    QCOMPARE(Library::countPersonAlbums(MiniAlbumDb::artistMbid(1), QString(), u"Anna Field"_s, db), 2);
    QCOMPARE(Library::countPersonAlbums(MiniAlbumDb::artistMbid(2), QString(), u"[unknown]"_s, db), 1);
    QCOMPARE(Library::countPersonAlbums(QString(), QString(), QString(), db), 0);
    // An invalid database handle gives 0 rather than failing.
    QCOMPARE(Library::countPersonAlbums(MiniAlbumDb::artistMbid(1), QString(), u"Anna Field"_s, QSqlDatabase()), 0);
}

void TstCredits::libraryArtistsKeptUntilAScanEnds()
{
    // Anna First and Anna Second make 2.
    QCOMPARE(m_lib->libraryArtists().value(u"anna field"_s), 2);
    libfix::identified(u"@1/Anna Third"_s, u"Anna Field"_s, 10);
    QCOMPARE(m_lib->libraryArtists().value(u"anna field"_s), 2); // counted once
    emit m_lib->scanSettled(true, false);
    // Only a settled scan refreshes the cached counts, here raised to 3 by Anna Third.
    QCOMPARE(m_lib->libraryArtists().value(u"anna field"_s), 3);
}

void TstCredits::severalArtists_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("several");
    // Rows that must count as several artists: feat in any letter case, an ampersand even without
    // blanks, a spaced and, a colon, and a spaced en dash.
    QTest::newRow("feat in any case") << u"Anna Field FEAT. Ben"_s << true;
    QTest::newRow("ampersand anywhere") << u"Simon&Garfunkel"_s << true;
    QTest::newRow("spaced and") << u"Anna and Ben"_s << true;
    QTest::newRow("colon and blank") << u"Orchestra: Soloists"_s << true;
    QTest::newRow("spaced en dash") << u"A – B"_s << true;
    // Rows that must not: a hyphen inside a name, "and" inside a word, and an empty name.
    QTest::newRow("hyphen without blanks") << u"Jean-Luc Ponty"_s << false;
    QTest::newRow("and inside a word") << u"Sandman Band"_s << false;
    QTest::newRow("empty") << QString() << false;
}

void TstCredits::severalArtists()
{
    QFETCH(QString, name);
    QFETCH(bool, several);
    QCOMPARE(quenlet::looksLikeSeveralArtists(name), several);
}

void TstCredits::related()
{
    quenlet::mb::Matcher *matcher = m_lib->matcher();
    QVERIFY(matcher);
    const QSqlDatabase db = store::mainDbForTest();
    QCOMPARE(m_lib->relatedArtists(u"Anna Field"_s, db, matcher),
             (QVariantMap{{u"alsoIn"_s, QStringList{u"The Fields"_s}}}));
    QCOMPARE(m_lib->relatedArtists(u"The Fields"_s, db, matcher),
             (QVariantMap{{u"members"_s, QStringList{u"Anna Field"_s, u"Carl Moor"_s}}}));
    // Two artists of the name, each with one band here: a tie tells nothing.
    QCOMPARE(m_lib->relatedArtists(u"Echo"_s, db, matcher), QVariantMap());
    QCOMPARE(m_lib->relatedArtists(u"Nobody"_s, db, matcher), QVariantMap());
    // Without a matcher, or with an empty name, the answer is an empty map.
    QCOMPARE(m_lib->relatedArtists(u"Anna Field"_s, db, nullptr), QVariantMap());
    QCOMPARE(m_lib->relatedArtists(QString(), db, matcher), QVariantMap());
}

void TstCredits::relatedLater()
{
    QSignalSpy ready(m_lib.get(), &Library::relatedReady);
    // The clearing call must emit nothing, since exactly one answer is expected below.
    m_lib->relatedLater(QString()); // clears only
    m_lib->relatedLater(u"The Fields"_s);
    QVERIFY(ready.wait(30000));
    // Waiting for idle and then processing events lets any second, late answer arrive before the
    // count is checked.
    QTRY_VERIFY_WITH_TIMEOUT(m_lib->requestsIdleForTest(), 30000);
    QCoreApplication::processEvents();
    QCOMPARE(ready.size(), 1);
    QCOMPARE(ready.first().at(0).toString(), u"The Fields"_s);
    QCOMPARE(ready.first().at(1).toMap().value(u"members"_s).toStringList(),
             (QStringList{u"Anna Field"_s, u"Carl Moor"_s}));
}

void TstCredits::creditEntries()
{
    const QVariantList people = m_lib->creditsFor(u"@1/Anna First"_s);
    QCOMPARE(people.size(), 2);
    QVariantMap anna;
    QVariantMap ben;
    for (const QVariant &p : people) {
        const QVariantMap m = p.toMap();
        (m.value(u"name"_s) == u"Anna Field"_s ? anna : ben) = m;
    }
    QCOMPARE(anna.value(u"gid"_s).toString(), MiniAlbumDb::artistMbid(1));
    QCOMPARE(anna.value(u"role"_s).toString(), u"performer"_s);
    // alsoHere counts the person's other records besides the one shown: Anna Second for Anna, Ben
    // Own for Ben.
    QCOMPARE(anna.value(u"alsoHere"_s).toInt(), 1);
    // The face is a file URL built from the resolver's path inside the faces folder.
    QCOMPARE(anna.value(u"face"_s).toString(), QUrl::fromLocalFile(m_faces + u"/anna.jpg"_s).toString());
    QCOMPARE(anna.value(u"hasPhoto"_s).toBool(), true);
    QCOMPARE(anna.value(u"photoAuthor"_s).toString(), u"P. Taker"_s);
    QCOMPARE(anna.value(u"photoLicence"_s).toString(), u"CC BY 4.0"_s);
    QCOMPARE(anna.value(u"photoFile"_s).toString(), u"anna.jpg"_s);
    // The photo file is missing: no face, yet the entry still names a photo.
    QCOMPARE(ben.value(u"name"_s).toString(), u"Ben Stroud"_s);
    QCOMPARE(ben.value(u"face"_s).toString(), QString());
    QCOMPARE(ben.value(u"hasPhoto"_s).toBool(), true);
    QCOMPARE(ben.value(u"alsoHere"_s).toInt(), 1);
    // Not identified for sure, unknown, or no folder: nothing.
    QCOMPARE(run(store::testDb(), u"UPDATE enrich_album SET mb_status='MB_MAYBE' WHERE dir='@1/Ben Own'"_s), QString());
    QVERIFY(m_lib->creditsFor(u"@1/Ben Own"_s).isEmpty());
    QVERIFY(m_lib->creditsFor(u"@1/Nowhere"_s).isEmpty());
    QVERIFY(m_lib->creditsFor(QString()).isEmpty());
}

void TstCredits::creditsLaterAnswersAndEmptyClears()
{
    QSignalSpy ready(m_lib.get(), &Library::creditsReady);
    m_lib->creditsLater(QString());
    // An empty folder path starts no worker at all, so the library is idle straight away.
    QVERIFY(m_lib->requestsIdleForTest()); // nothing started
    m_lib->creditsLater(u"@1/Anna First"_s);
    QVERIFY(ready.wait(30000));
    QCOMPARE(ready.first().at(0).toString(), u"@1/Anna First"_s);
    QCOMPARE(ready.first().at(1).toList().size(), 2);
}

void TstCredits::stoppedWorkerAnswersNothing()
{
    QSignalSpy credits(m_lib.get(), &Library::creditsReady);
    QSignalSpy related(m_lib.get(), &Library::relatedReady);
    // Stopped: the request below is dropped, and the worker still goes idle.
    m_lib->stopForNow();
    m_lib->creditsLater(u"@1/Anna First"_s);
    QTRY_VERIFY_WITH_TIMEOUT(m_lib->requestsIdleForTest(), 30000);
    // Carrying on clears the stop; the dropped request stays unanswered.
    m_lib->organiseLibrary();
    m_lib->relatedLater(u"Anna Field"_s);
    QVERIFY(related.wait(30000));
    // Any queued creditsReady would be delivered here, so a count of zero means it was never sent.
    QCoreApplication::processEvents();
    QCOMPARE(credits.size(), 0);
}

void TstCredits::newWorkerAfterAnEmptyRound()
{
    QSignalSpy ready(m_lib.get(), &Library::creditsReady);
    m_lib->creditsLater(u"@1/Anna First"_s);
    QVERIFY(ready.wait(30000));
    // The first worker has ended; the second request has to start a new one and still be answered.
    QTRY_VERIFY_WITH_TIMEOUT(m_lib->requestsIdleForTest(), 30000);
    m_lib->creditsLater(u"@1/Ben Own"_s);
    QTRY_COMPARE_WITH_TIMEOUT(ready.size(), 2, 30000);
    QCOMPARE(ready.at(1).at(0).toString(), u"@1/Ben Own"_s);
}

void TstCredits::coverNote_data()
{
    QTest::addColumn<QVariant>("artMbid");
    QTest::addColumn<QString>("note");
    // art_mbid equal to the record's own MBID gives no note, another MBID gives "another edition",
    // and NULL gives none.
    QTest::newRow("same edition") << QVariant(mbid(1)) << QString();
    QTest::newRow("another edition") << QVariant(mbid(77)) << u"another edition"_s;
    QTest::newRow("no sleeve edition") << QVariant() << QString();
}

void TstCredits::coverNote()
{
    QFETCH(QVariant, artMbid);
    QFETCH(QString, note);
    QCOMPARE(run(store::testDb(), u"UPDATE enrich_album SET art_mbid=? WHERE dir='@1/Anna First'"_s, {artMbid}),
             QString());
    QCOMPARE(m_lib->coverNote(u"@1/Anna First"_s), note);
    // An unknown folder always gives an empty note.
    QCOMPARE(m_lib->coverNote(u"@1/Nowhere"_s), QString());
}

void TstCredits::planCounts()
{
    // A library of its own: 1000 records to identify and 400 to link.
    QTemporaryDir dir;
    // A named connection of its own keeps this database apart from the library's.
    QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"plan-test"_s);
    db.setDatabaseName(dir.filePath(u"plan.db"_s));
    QVERIFY(db.open());
    for (const QString &sql :
         {u"CREATE TABLE albums(dir TEXT PRIMARY KEY, cover TEXT)"_s,
          u"CREATE TABLE enrich_album(dir TEXT PRIMARY KEY, mbid TEXT, mb_status TEXT, art_status TEXT)"_s,
          u"CREATE TABLE album_person(dir TEXT, person TEXT)"_s})
        QCOMPARE(run(db, sql), QString());
    QVariantMap plan = Library::planCounts(db);
    // With empty tables every key is 0 except seconds, which is 1.
    for (const QString &key : plan.keys())
        QCOMPARE(plan.value(key).toLongLong(), key == u"seconds"_s ? 1 : 0);
    QCOMPARE(plan.size(), 9);
    // Folders d1 to d1400; odd numbers get a cover file, even ones an empty cover.
    QCOMPARE(run(db, u"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<1400) "
                     "INSERT INTO albums SELECT 'd'||i, CASE WHEN i%2=0 THEN '' ELSE 'c.jpg' END FROM n"_s),
             QString());
    // substr(dir,2) drops the leading d. Folders above 1000, 400 in all, become MB_OK, and none of
    // them has an album_person row.
    QCOMPARE(run(db, u"INSERT INTO enrich_album SELECT dir, 'm', 'MB_OK', NULL FROM albums WHERE "
                     "CAST(substr(dir,2) AS INT) > 1000"_s),
             QString());
    plan = Library::planCounts(db);
    QCOMPARE(plan.value(u"albums"_s).toInt(), 1400);
    QCOMPARE(plan.value(u"toIdentify"_s).toInt(), 1000);
    // All 1000 unidentified folders are counted both as to identify and as will identify.
    QCOMPARE(plan.value(u"willIdentify"_s).toInt(), 1000);
    QCOMPARE(plan.value(u"toLink"_s).toInt(), 400);
    // Of the 400 identified folders, the 200 even ones have no cover.
    QCOMPARE(plan.value(u"toCover"_s).toInt(), 200);
    QCOMPARE(plan.value(u"sleevesLater"_s).toInt(), 425); // 0.45 × 500 + 200
    QCOMPARE(plan.value(u"seconds"_s).toInt(), 84);
    db.close();
    // The handle is dropped before removeDatabase so the connection is no longer in use when it is
    // removed.
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(u"plan-test"_s);
    // An invalid handle gives an empty map, not one of zeros.
    QVERIFY(Library::planCounts(QSqlDatabase()).isEmpty());
}

void TstCredits::planLaterFoldsRequests()
{
    QSignalSpy ready(m_lib.get(), &Library::organisePlanReady);
    m_lib->organisePlanLater();
    m_lib->organisePlanLater();
    m_lib->organisePlanLater();
    QTRY_VERIFY_WITH_TIMEOUT(ready.size() >= 1 && m_lib->requestsIdleForTest(), 30000);
    QCoreApplication::processEvents();
    // Three quick requests produce at most two answers, and the last one reports the nine folders.
    QVERIFY(ready.size() <= 2);
    QCOMPARE(ready.last().first().toMap().value(u"albums"_s).toInt(), 9);
    const qsizetype before = ready.size();
    m_lib->organisePlanLater();
    // Once idle, a new request gives exactly one more answer.
    QTRY_COMPARE_WITH_TIMEOUT(ready.size(), before + 1, 30000);
}

void TstCredits::planWithoutLibraryFileEmitsNothing()
{
    QSignalSpy ready(m_lib.get(), &Library::organisePlanReady);
    const QString path = libraryDbPath();
    // Closing the test connection leaves only the library's main connection holding the file.
    store::closeTestDb();
    // The main connection keeps the moved file open; a folder stands where the file was.
    QVERIFY(QFile::rename(path, path + u".away"_s));
    QVERIFY(QDir().mkdir(path));
    m_lib->organisePlanLater();
    QTRY_VERIFY_WITH_TIMEOUT(m_lib->requestsIdleForTest(), 30000);
    QCoreApplication::processEvents();
    QCOMPARE(ready.size(), 0);
    // With the file back in place, a fresh request is answered again.
    QVERIFY(QDir().rmdir(path));
    QVERIFY(QFile::rename(path + u".away"_s, path));
    m_lib->organisePlanLater();
    QVERIFY(ready.wait(30000));
}

QTEST_GUILESS_MAIN(TstCredits)
#include "tst_credits.moc"
