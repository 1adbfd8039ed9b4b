// Proposals as the window uses them: the list, accepting one or all (and the ones that no longer
// apply), keeping what is there, a busy library, the count, and the pictures of the proposed
// releases fetched from a local HTTPS server into the sleeve cache (a small volume in a mount
// namespace of the test's own leaves them unwritten).

#include "tests/librarian/askagainfixture.h"
#include "tests/albumdb/ownnamespace.h"
#include "tests/pictures/picturesources.h"

#include "library/locations/coverpaths.h"
#include "albumdb/identify/run.h"
#include "pictures/fetch/politefetch.h"
#include "pictures/install.h"
#include "scan/install.h"

#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include <sys/mount.h>

using fixture::column;
using fixture::run;
using fixture::value;
using libfix::mbid;
using quenlet::testing::CannedReply;
using quenlet::testing::SeenRequest;
using namespace Qt::Literals::StringLiterals;

namespace {

// Set in main before the application object exists; smallVolumeWritesNothing skips unless entering
// the test's own mount namespace succeeded, because that test mounts a tmpfs over a cache bucket.
bool ownNamespace = false;

// Encodes an 8×8 single-colour image as JPEG in memory. These bytes are the body the test server
// returns for picture requests, and cached files are compared against them. initTestCase fails if
// they come back empty.
QByteArray jpeg()
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}

QString cacheFile(const QString &id)
{
    // The cache name is the id with "mb-" in front and ".jpg" behind, placed by shardedPath. This
    // is where a proposed release's picture is expected to land.
    return quenlet::art::shardedPath(u"mb-"_s + id, u".jpg"_s);
}

// An MBID whose cache bucket (characters 3 and 4 of its cache name) is "ff".
QString bucketFfMbid(int n)
{
    // The number fills the last twelve digits, zero-padded. For example, n=1 gives
    // ff000000-0000-4000-8000-000000000001.
    return u"ff000000-0000-4000-8000-%1"_s.arg(n, 12, 10, QLatin1Char('0'));
}

} // namespace

// Each slot is a QTest function. initTestCase sets up the shared album database, HTTPS server and
// proxy once. init gives every function a freshly prepared library with the librarian installed
// and a fresh server handler, and cleanup closes both.
class TstProposals : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void smallVolumeWritesNothing();
    void listNewestFirst();
    void acceptTakesTheProposalsEvidence();
    void acceptSwitchesSuggestedNamesBackFirst();
    void acceptWhatNoLongerApplies_data();
    void acceptWhatNoLongerApplies();
    void acceptAllPassesOverStaleFolders();
    void keepWhatIsThere();
    void busyLibraryKeepsEveryProposal();
    void everyPictureCachedStartsNoThread();
    void picturesWrittenThroughPart();
    void stopEndsBeforeTheNextRelease();
    void scanEndRecountsProposals();
    void appliedChangeFetchesItsSleeve();

private:
    // Stores a proposal row for folder "@1/<name>"; madeAt orders the list, and why is the
    // evidence text.
    void propose(const QString &name, int release, qint64 madeAt, const QString &why = u"disc id abc"_s);
    // Test home holding the music folder and the album data.
    store::Home m_home;
    QString m_albumDb;
    // Local HTTPS server that answers every picture request; it lives for the whole test case.
    std::unique_ptr<quenlet::testing::PictureSources> m_sources;
    // Library for the current test function only; it is rebuilt in init and released in cleanup.
    std::unique_ptr<Library> m_lib;
    // The JPEG made once in initTestCase, reused by handlers and cache comparisons.
    QByteArray m_jpeg;
};

void TstProposals::initTestCase()
{
    QVERIFY(m_home.isValid());
    m_albumDb = libfix::useAlbumDatabaseIn(m_home.path(u"albumdata"_s));
    QVERIFY(!m_albumDb.isEmpty());
    // The album database the identification test later matches against is written here, once for
    // all test functions.
    QVERIFY(askfix::writeEditions(m_albumDb, u"none"_s));
    m_jpeg = jpeg();
    QVERIFY(!m_jpeg.isEmpty());
    m_sources = std::make_unique<quenlet::testing::PictureSources>();
    QVERIFY2(m_sources->start(m_home.path(u"."_s)), "the test HTTPS server did not start");
    // Points the picture lookups at .test host names, which only the local server answers.
    quenlet::art::setPictureHosts({u"caa.test"_s, u"commons.wm.test"_s, u"vatd.test"_s,
                                   {u"caa.test"_s, u"ia.test"_s, u"wm.test"_s, u"vatd.test"_s}});
    // Every application request goes through an HTTP proxy on the server's port, so the .test
    // names are carried to the local server.
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, u"127.0.0.1"_s, m_sources->serverPort()));
}

void TstProposals::cleanupTestCase()
{
    // The proxy is dropped before the server is destroyed, so nothing left in the process sends
    // requests to a closed port.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    m_sources.reset();
}

void TstProposals::init()
{
    store::prepareLibrary(m_home.music());
    m_lib = store::openedLibrary();
    quenlet::librarian::install(*m_lib);
    // Clears the requests recorded by earlier functions; several tests check seen() for emptiness
    // or for particular paths.
    m_sources->forget();
    // The listing names a front on the archive; "bad" pictures are not pictures.
    const QByteArray picture = m_jpeg;
    // The id is the last path segment without its query; for example, "/x/abc?y=1" gives "abc".
    // The front's 1200 thumbnail points at img.caa.test/pic/<id>, so the follow-up request is
    // answered by the branches below. A path ending in 000000000009 is the release that
    // picturesWrittenThroughPart's "Bad" folder proposes.
    m_sources->setHandler([picture](const SeenRequest &r) {
        if (r.host == "vatd.test") {
            const QByteArray id = r.path.mid(r.path.lastIndexOf('/') + 1).split('?').first();
            const QJsonObject front{{u"front"_s, true},
                                    {u"types"_s, QJsonArray{u"Front"_s}},
                                    {u"thumbnails"_s,
                                     QJsonObject{{u"1200"_s, QString(u"https://img.caa.test/pic/"_s + QString::fromLatin1(id))}}}};
            return CannedReply::ok(QJsonDocument(QJsonObject{{u"images"_s, QJsonArray{front}}}).toJson())
                .header("X-Vatd-Answer", "1");
        }
        if (r.path.endsWith("000000000009"))
            return CannedReply::ok("not a picture at all");
        return CannedReply::ok(picture);
    });
}

void TstProposals::cleanup()
{
    // The library goes first so it no longer holds the test database when that is closed.
    m_lib.reset();
    store::closeTestDb();
}

void TstProposals::propose(const QString &name, int release, qint64 madeAt, const QString &why)
{
    // A release above 1000 takes bucketFfMbid(release - 1000), so 1001 lands in the "ff" bucket;
    // any other value uses mbid(release). was_mbid is always mbid(1), matching storeRecord(..., 1,
    // ...). Artist, title and date are fixed, and run returns an empty string on success.
    QCOMPARE(run(store::testDb(),
                 u"INSERT OR REPLACE INTO enrich_proposal(dir,mbid,was_mbid,artist,title,date,why,made_at) "
                 "VALUES(?,?,?,'Anna Field','First','2001',?,?)"_s,
                 {QString(u"@1/"_s + name), release > 1000 ? bucketFfMbid(release - 1000) : mbid(release), mbid(1), why, madeAt}),
             QString());
}

void TstProposals::smallVolumeWritesNothing()
{
    // First, before anything asks about the room of this bucket (the answer is remembered).
    if (!ownNamespace)
        QSKIP("user and mount namespaces are not available here");
    // This is the directory that will hold the picture of bucketFfMbid(1), the release proposed
    // for "Small" as 1001.
    const QString bucket = QFileInfo(cacheFile(bucketFfMbid(1))).absolutePath();
    QVERIFY(QDir().mkpath(bucket));
    // The tmpfs lives in this process's own mount namespace, so it covers the bucket only for this
    // test.
    QVERIFY(quenlet::testing::mountSmallTmpfs(QFile::encodeName(bucket), "16m"));
    // The fourth argument gives the record an existing cache cover.
    askfix::storeRecord(u"Small"_s, 1, u"same lengths"_s, u"cache:00/x.jpg"_s);
    propose(u"Small"_s, 1001, 10);
    QSignalSpy changed(m_lib.get(), &Library::proposalsChanged);
    m_lib->fetchProposalArt();
    QVERIFY(m_lib->proposalArtRunning());
    // The run must have ended and proposalsChanged must have fired exactly once; the wait allows
    // up to 60 s.
    QTRY_VERIFY_WITH_TIMEOUT(!m_lib->proposalArtRunning() && changed.size() == 1, 60000);
    // The picture was downloaded, and not written (the listing's note of extra faces may be).
    QVERIFY(!m_sources->seen().isEmpty());
    // Hidden files are listed and the pattern is "*.jpg*", so a leftover temporary or ".part" file
    // would also fail the comparison.
    QCOMPARE(QDir(bucket).entryList({u"*.jpg*"_s}, QDir::Files | QDir::Hidden), QStringList());
    // A lazy detach puts the ordinary bucket back for the functions that follow.
    QCOMPARE(::umount2(QFile::encodeName(bucket).constData(), MNT_DETACH), 0);
}

// The proposals are made at 300 (Newer), 200 (Gone) and 100 (Older). "Gone" has no album record,
// so the count is 3 but the list holds 2, newest first.
void TstProposals::listNewestFirst()
{
    askfix::storeRecord(u"Older"_s, 1, u"same lengths"_s);
    askfix::storeRecord(u"Newer"_s, 1, u"same lengths"_s, u"cache:00/mb-old.jpg"_s);
    propose(u"Older"_s, 5, 100, u"disc id old"_s);
    propose(u"Newer"_s, 2, 300, u"catalogue number ABC1234"_s);
    // The folder left the library: counted, not listed.
    propose(u"Gone"_s, 3, 200);
    // Only Older's proposed release, mbid(5), gets a cached picture; Newer's release, mbid(2), has
    // none, so only Older gets a newCover.
    const QString cached = cacheFile(mbid(5));
    QVERIFY(quenlet::art::ensureFolderOf(cached));
    QVERIFY(askfix::writeFile(cached, m_jpeg));

    QSignalSpy changed(m_lib.get(), &Library::proposalsChanged);
    m_lib->refreshProposalCount();
    QCOMPARE(m_lib->proposalCount(), 3);
    QCOMPARE(changed.size(), 1);
    // With the count unchanged at 3, a second refresh emits no further proposalsChanged.
    m_lib->refreshProposalCount();
    QCOMPARE(changed.size(), 1);

    const QVariantList list = m_lib->proposals();
    QCOMPARE(list.size(), 2);
    const QVariantMap newer = list.at(0).toMap();
    QCOMPARE(newer.value(u"dir"_s).toString(), u"@1/Newer"_s);
    QCOMPARE(newer.value(u"artist"_s).toString(), u"Anna Field"_s);
    // "title" comes from the stored record, while newTitle comes from the proposal's own 'First'.
    QCOMPARE(newer.value(u"title"_s).toString(), u"Tag Newer"_s);
    QCOMPARE(newer.value(u"why"_s).toString(), u"catalogue number ABC1234"_s);
    QCOMPARE(newer.value(u"newArtist"_s).toString(), u"Anna Field"_s);
    QCOMPARE(newer.value(u"newTitle"_s).toString(), u"First"_s);
    QCOMPARE(newer.value(u"newDate"_s).toString(), u"2001"_s);
    // Newer's record was stored with the cover "cache:00/mb-old.jpg", which the list gives as a
    // file: URL; Older, stored without a cover, gives an empty string.
    QVERIFY(newer.value(u"cover"_s).toString().startsWith(u"file:"_s));
    QCOMPARE(newer.value(u"newCover"_s).toString(), QString());
    const QVariantMap older = list.at(1).toMap();
    QCOMPARE(older.value(u"dir"_s).toString(), u"@1/Older"_s);
    QCOMPARE(older.value(u"cover"_s).toString(), QString());
    QCOMPARE(older.value(u"newCover"_s).toString(), QUrl::fromLocalFile(cached).toString());
    // The argument caps the list, so one entry comes back out of the two.
    QCOMPARE(m_lib->proposals(1).size(), 1);
    // The cached file is removed so later functions do not find a picture for mbid(5).
    QVERIFY(QFile::remove(cached));
}

void TstProposals::acceptTakesTheProposalsEvidence()
{
    // Before accepting, the record gets names_at and genres_at of 5 and one album_person row.
    // Accepting must set the proposal's verdict (MB_OK, mbid(5), confidence 1.0, its why), null
    // both stamps, and delete the people, the proposal and the count.
    askfix::storeRecord(u"Record"_s, 1, u"same lengths · 2 tracks"_s);
    QSqlDatabase db = store::testDb();
    QCOMPARE(run(db, u"UPDATE enrich_album SET names_at=5, genres_at=5 WHERE dir='@1/Record'"_s), QString());
    QCOMPARE(run(db, u"INSERT INTO album_person(dir,person) VALUES('@1/Record','someone')"_s), QString());
    propose(u"Record"_s, 5, 10, u"disc id abc"_s);
    m_lib->refreshProposalCount();
    QSignalSpy failed(m_lib.get(), &Library::saveFailed);
    QSignalSpy shelves(m_lib.get(), &Library::shelvesChanged);
    QVERIFY(m_lib->acceptProposal(u"@1/Record"_s));
    QCOMPARE(failed.size(), 0);
    QVERIFY(shelves.size() >= 1);
    QCOMPARE(value(db, u"SELECT mb_status||'|'||mbid||'|'||confidence||'|'||mb_why||'|'||coalesce(names_at,'-')||'|'||"
                       "coalesce(genres_at,'-') FROM enrich_album WHERE dir='@1/Record'"_s)
                 .toString(),
             u"MB_OK|%1|1.0|disc id abc|-|-"_s.arg(mbid(5)));
    QCOMPARE(value(db, u"SELECT COUNT(*) FROM album_person"_s).toInt(), 0);
    QCOMPARE(value(db, u"SELECT COUNT(*) FROM enrich_proposal"_s).toInt(), 0);
    QCOMPARE(m_lib->proposalCount(), 0);
}

void TstProposals::acceptSwitchesSuggestedNamesBackFirst()
{
    askfix::storeRecord(u"Record"_s, 1, u"same lengths"_s);
    QSqlDatabase db = store::testDb();
    // The album shows MusicBrainz names through an override of source 'mb' whose "was" JSON keeps
    // the folder's own title and artist; suggestedNamesState reports this as 1.
    QCOMPARE(run(db, u"UPDATE albums SET title='Mbtitle', artist='Mbartist' WHERE dir='@1/Record'"_s), QString());
    QCOMPARE(run(db, u"INSERT INTO overrides(dir,track_index,title,artist,genre,was,source,updated_at) VALUES "
                     "('@1/Record',-1,'Mbtitle','Mbartist','','{\"title\":\"Own Title\",\"artist\":\"Own Artist\"}',"
                     "'mb',1)"_s),
             QString());
    QCOMPARE(m_lib->suggestedNamesState(u"@1/Record"_s), 1);
    propose(u"Record"_s, 5, 10);
    QVERIFY(m_lib->acceptProposal(u"@1/Record"_s));
    // Accepting first restores the names from "was" and drops every 'mb' and 'mb-off' override,
    // then applies mbid(5).
    QCOMPARE(value(db, u"SELECT title||'|'||artist FROM albums WHERE dir='@1/Record'"_s).toString(),
             u"Own Title|Own Artist"_s);
    QCOMPARE(value(db, u"SELECT COUNT(*) FROM overrides WHERE dir='@1/Record' AND source IN ('mb','mb-off')"_s).toInt(), 0);
    QCOMPARE(value(db, u"SELECT mbid FROM enrich_album WHERE dir='@1/Record'"_s).toString(), mbid(5));
}

void TstProposals::acceptWhatNoLongerApplies_data()
{
    // "meanwhile" is SQL run between proposing and accepting. "verdictAfter" is the expected
    // status|mbid|why, with NULL shown as empty.
    QTest::addColumn<QString>("meanwhile");
    QTest::addColumn<QString>("verdictAfter");
    // This is the verdict storeRecord(..., 1, "same lengths") leaves, expected unchanged where the
    // change does not touch it.
    const QString was = u"MB_OK|%1|same lengths"_s.arg(mbid(1));
    QTest::addRow("proposal already removed") << u"DELETE FROM enrich_proposal"_s << was;
    // Nulling the whole verdict is expected to stay blank, "||", rather than receive the proposal.
    QTest::addRow("music changed, the scan dropped the verdict")
        << u"UPDATE enrich_album SET mb_status=NULL, mbid=NULL, mb_why=NULL"_s << u"||"_s;
    QTest::addRow("identified as another release since")
        << u"UPDATE enrich_album SET mbid='%1'"_s.arg(mbid(2)) << u"MB_OK|%1|same lengths"_s.arg(mbid(2));
    QTest::addRow("the listener chose an edition")
        << u"INSERT INTO listener_version(dir, chosen_mbid) VALUES('@1/Record', '%1')"_s.arg(mbid(1)) << was;
}

// Whatever happened meanwhile, accepting returns false without saveFailed, leaves the verdict as
// the row says, and still removes the proposal and recounts to zero.
void TstProposals::acceptWhatNoLongerApplies()
{
    QFETCH(QString, meanwhile);
    QFETCH(QString, verdictAfter);
    askfix::storeRecord(u"Record"_s, 1, u"same lengths"_s);
    propose(u"Record"_s, 5, 10);
    m_lib->refreshProposalCount();
    QCOMPARE(m_lib->proposalCount(), 1);
    QSqlDatabase db = store::testDb();
    QCOMPARE(run(db, meanwhile), QString());
    QSignalSpy failed(m_lib.get(), &Library::saveFailed);
    QVERIFY(!m_lib->acceptProposal(u"@1/Record"_s));
    QCOMPARE(failed.size(), 0);
    QCOMPARE(value(db, u"SELECT coalesce(mb_status,'')||'|'||coalesce(mbid,'')||'|'||coalesce(mb_why,'') FROM "
                       "enrich_album WHERE dir='@1/Record'"_s)
                 .toString(),
             verdictAfter);
    QCOMPARE(value(db, u"SELECT COUNT(*) FROM enrich_proposal"_s).toInt(), 0);
    QCOMPARE(m_lib->proposalCount(), 0);
}

void TstProposals::acceptAllPassesOverStaleFolders()
{
    askfix::storeRecord(u"Changes"_s, 1, u"same lengths"_s);
    askfix::storeRecord(u"Dropped"_s, 1, u"same lengths"_s);
    propose(u"Changes"_s, 5, 10, u"disc id one"_s);
    propose(u"Dropped"_s, 2, 20);
    QSqlDatabase db = store::testDb();
    // Only the status and mbid of "Dropped" are nulled; mb_why keeps "same lengths", which the
    // expected row below shows.
    QCOMPARE(run(db, u"UPDATE enrich_album SET mb_status=NULL, mbid=NULL WHERE dir='@1/Dropped'"_s), QString());
    QSignalSpy failed(m_lib.get(), &Library::saveFailed);
    // Accepting all still returns true. "Changes" receives mbid(5) and "disc id one", "Dropped" is
    // passed over unchanged, and both proposal rows are deleted.
    QVERIFY(m_lib->acceptAllProposals());
    QCOMPARE(failed.size(), 0);
    QCOMPARE(column(db, u"SELECT dir||'|'||coalesce(mbid,'')||'|'||coalesce(mb_why,'') FROM enrich_album ORDER BY dir"_s),
             QStringList({u"@1/Changes|%1|disc id one"_s.arg(mbid(5)), u"@1/Dropped||same lengths"_s}));
    QCOMPARE(value(db, u"SELECT COUNT(*) FROM enrich_proposal"_s).toInt(), 0);
    QCOMPARE(m_lib->proposalCount(), 0);
}

void TstProposals::keepWhatIsThere()
{
    for (const QString &name : {u"One"_s, u"Two"_s, u"Three"_s}) {
        askfix::storeRecord(name, 1, u"same lengths"_s);
        propose(name, 5, 10);
    }
    QSqlDatabase db = store::testDb();
    // A pair refused before stays as it is.
    QCOMPARE(run(db, u"INSERT INTO enrich_refused(dir,mbid) VALUES('@1/Three',?)"_s, {mbid(5)}), QString());
    m_lib->refreshProposalCount();
    // Dismissing one proposal deletes its row, records the pair in enrich_refused, and drops the
    // count from 3 to 2.
    QVERIFY(m_lib->dismissProposal(u"@1/One"_s));
    QCOMPARE(m_lib->proposalCount(), 2);
    QCOMPARE(column(db, u"SELECT dir FROM enrich_proposal ORDER BY dir"_s), QStringList({u"@1/Three"_s, u"@1/Two"_s}));
    QVERIFY(m_lib->dismissAllProposals());
    QCOMPARE(m_lib->proposalCount(), 0);
    QCOMPARE(column(db, u"SELECT dir||'|'||mbid FROM enrich_refused ORDER BY dir"_s),
             QStringList({u"@1/One|"_s + mbid(5), u"@1/Three|"_s + mbid(5), u"@1/Two|"_s + mbid(5)}));
    // Dismissing leaves every record on its previous release, mbid(1).
    QCOMPARE(column(db, u"SELECT DISTINCT mbid FROM enrich_album"_s), QStringList{mbid(1)});
}

void TstProposals::busyLibraryKeepsEveryProposal()
{
    for (const QString &name : {u"One"_s, u"Two"_s}) {
        askfix::storeRecord(name, 1, u"same lengths"_s);
        propose(name, 5, 10);
    }
    QSqlDatabase db = store::testDb();
    // The test connection takes the write lock, so the library's write of "keep what is there"
    // fails.
    QCOMPARE(run(db, u"BEGIN IMMEDIATE"_s), QString());
    QSignalSpy failed(m_lib.get(), &Library::saveFailed);
    // ignoreMessage has to be armed before the call that logs the two warnings.
    QTest::ignoreMessage(QtWarningMsg,
                         "[db] NOT SAVED: «keep what is there», for all — the library was busy or refused the write");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^\\[db\\] dismissAllProposals failed"_s));
    QVERIFY(!m_lib->dismissAllProposals());
    // The lock is released before the counts are read. Both proposals remain and nothing reached
    // enrich_refused, so the failed save left no partial change.
    QCOMPARE(run(db, u"ROLLBACK"_s), QString());
    QCOMPARE(failed.size(), 1);
    // saveFailed carries the text shown to the listener as its first argument.
    QCOMPARE(failed.at(0).at(0).toString(),
             u"Not saved: «keep what is there», for all. The library was busy. Please try again in a moment."_s);
    QCOMPARE(value(db, u"SELECT COUNT(*) FROM enrich_proposal"_s).toInt(), 2);
    QCOMPARE(value(db, u"SELECT COUNT(*) FROM enrich_refused"_s).toInt(), 0);
}

void TstProposals::everyPictureCachedStartsNoThread()
{
    askfix::storeRecord(u"Record"_s, 1, u"same lengths"_s);
    propose(u"Record"_s, 5, 10);
    // The only proposed release already has its picture in the cache.
    const QString cached = cacheFile(mbid(5));
    QVERIFY(quenlet::art::ensureFolderOf(cached));
    QVERIFY(askfix::writeFile(cached, m_jpeg));
    QSignalSpy changed(m_lib.get(), &Library::proposalsChanged);
    // With nothing to fetch, the run ends at once. The flag is already off on return and
    // proposalsChanged fires synchronously, once; after processing events it is still once, and no
    // request reached the server.
    m_lib->fetchProposalArt();
    QVERIFY(!m_lib->proposalArtRunning());
    QCOMPARE(changed.size(), 1);
    QCoreApplication::processEvents();
    QCOMPARE(changed.size(), 1);
    QVERIFY(m_sources->seen().isEmpty());
    QVERIFY(QFile::remove(cached));
}

void TstProposals::picturesWrittenThroughPart()
{
    askfix::storeRecord(u"Good"_s, 1, u"same lengths"_s);
    askfix::storeRecord(u"Bad"_s, 1, u"same lengths"_s);
    // "Good" (mbid(6), made at 20) lists before "Bad" (mbid(9), made at 10); the handler answers
    // Bad's picture with text.
    propose(u"Good"_s, 6, 20);
    propose(u"Bad"_s, 9, 10);
    QSignalSpy changed(m_lib.get(), &Library::proposalsChanged);
    m_lib->fetchProposalArt();
    QVERIFY(m_lib->proposalArtRunning());
    // A second ask while it runs starts nothing more.
    m_lib->fetchProposalArt();
    // A single proposalsChanged shows the second fetchProposalArt call did not start a second run.
    QTRY_VERIFY_WITH_TIMEOUT(!m_lib->proposalArtRunning() && changed.size() == 1, 60000);
    QFile good(cacheFile(mbid(6)));
    QVERIFY(good.open(QIODevice::ReadOnly));
    QCOMPARE(good.readAll(), m_jpeg);
    QVERIFY(!QFile::exists(cacheFile(mbid(6)) + u".part"_s));
    // Bytes that are no picture are passed over.
    QVERIFY(!QFile::exists(cacheFile(mbid(9))));
    QVERIFY(!QFile::exists(cacheFile(mbid(9)) + u".part"_s));
    const QVariantList list = m_lib->proposals();
    // newCover follows the cache: the picture that was written gets a file URL, and the one that
    // was passed over gets an empty string.
    QCOMPARE(list.at(0).toMap().value(u"newCover"_s).toString(), QUrl::fromLocalFile(cacheFile(mbid(6))).toString());
    QCOMPARE(list.at(1).toMap().value(u"newCover"_s).toString(), QString());
    QVERIFY(QFile::remove(cacheFile(mbid(6))));
}

void TstProposals::stopEndsBeforeTheNextRelease()
{
    for (int n : {11, 12, 13}) {
        const QString name = u"R%1"_s.arg(n);
        askfix::storeRecord(name, 1, u"same lengths"_s);
        // Made at 89, 88 and 87 respectively, so the newest-first list is 11, 12, 13.
        propose(name, n, 100 - n); // fetched in the order 11, 12, 13
    }
    // "Stop for now" comes while the second release's picture is served.
    const QByteArray picture = m_jpeg;
    Library *lib = m_lib.get();
    // This handler is the same as init's, except that a picture path ending in 000000000012 first
    // runs stopForNow in lib's thread. BlockingQueuedConnection holds the handler until the stop
    // has been applied, and only then is 12's picture served.
    m_sources->setHandler([picture, lib](const SeenRequest &r) {
        if (r.host == "vatd.test") {
            const QByteArray id = r.path.mid(r.path.lastIndexOf('/') + 1).split('?').first();
            const QJsonObject front{{u"front"_s, true},
                                    {u"types"_s, QJsonArray{u"Front"_s}},
                                    {u"thumbnails"_s,
                                     QJsonObject{{u"1200"_s, QString(u"https://img.caa.test/pic/"_s + QString::fromLatin1(id))}}}};
            return CannedReply::ok(QJsonDocument(QJsonObject{{u"images"_s, QJsonArray{front}}}).toJson())
                .header("X-Vatd-Answer", "1");
        }
        if (r.path.endsWith("000000000012"))
            QMetaObject::invokeMethod(lib, [lib] { lib->stopForNow(); }, Qt::BlockingQueuedConnection);
        return CannedReply::ok(picture);
    });
    m_lib->fetchProposalArt();
    QTRY_VERIFY_WITH_TIMEOUT(!m_lib->proposalArtRunning(), 60000);
    // The release finished before the stop keeps its picture, and no request of any kind mentions
    // release 13.
    QVERIFY(QFile::exists(cacheFile(mbid(11))));
    for (const SeenRequest &r : m_sources->seen())
        QVERIFY2(!r.path.contains("000000000013"), r.path.constData());
    QVERIFY(QFile::remove(cacheFile(mbid(11))));
    // Whether 12's picture was written is not checked, so its removal is not verified.
    QFile::remove(cacheFile(mbid(12)));
}

void TstProposals::scanEndRecountsProposals()
{
    quenlet::scan::install(*m_lib);
    // "Elsewhere" has no album record and the count has not been refreshed, so it is still 0.
    propose(u"Elsewhere"_s, 3, 10);
    QCOMPARE(m_lib->proposalCount(), 0);
    QSignalSpy settled(m_lib.get(), &Library::scanSettled);
    QSignalSpy changed(m_lib.get(), &Library::proposalsChanged);
    m_lib->incrementalScan();
    // The wait may return false if scanSettled fired before it began; the size check covers that
    // case.
    QVERIFY(settled.wait(60000) || settled.size() > 0);
    // The scan keeps the proposal row and recounts to 1, emitting proposalsChanged exactly once.
    QCOMPARE(value(store::testDb(), u"SELECT COUNT(*) FROM enrich_proposal"_s).toInt(), 1);
    QCOMPARE(m_lib->proposalCount(), 1);
    QCOMPARE(changed.size(), 1);
}

void TstProposals::appliedChangeFetchesItsSleeve()
{
    quenlet::mb::installIdentify(*m_lib);
    quenlet::pictures::install(*m_lib);
    // Barcode is the code the identification step later matches to mbid(6) in the album database
    // written by initTestCase.
    QVERIFY(askfix::makeFolder(m_home.music(), u"Plain"_s, askfix::Code::Barcode));
    askfix::storeRecord(u"Plain"_s, 1, u"same lengths"_s);
    QSignalSpy arrived(m_lib.get(), &Library::artArrived);
    // Re-identifying runs as a scan, so scanning() is already true on return and is polled until
    // it ends.
    m_lib->reIdentify();
    QVERIFY(m_lib->scanning());
    QTRY_VERIFY_WITH_TIMEOUT(!m_lib->scanning(), 60000);
    QCOMPARE(value(store::testDb(), u"SELECT mbid FROM enrich_album WHERE dir='@1/Plain'"_s).toString(), mbid(6));
    // Asking again ends by fetching the sleeves of what it applied: the new release's front.
    QTRY_VERIFY_WITH_TIMEOUT(!arrived.isEmpty(), 60000);
    // The first argument of artArrived is the folder whose sleeve arrived.
    QCOMPARE(arrived.first().first().toString(), u"@1/Plain"_s);
    QTRY_VERIFY_WITH_TIMEOUT(!m_lib->coversFetching(), 60000);
    QVERIFY(QFile::exists(cacheFile(mbid(6))));
    // The picture fetch also rewrites the album's cover to a "cache:" reference.
    QVERIFY(value(store::testDb(), u"SELECT cover FROM albums WHERE dir='@1/Plain'"_s).toString().startsWith(u"cache:"_s));
    QFile::remove(cacheFile(mbid(6)));
}

int main(int argc, char **argv)
{
    // This runs before the QCoreApplication is constructed; its result decides whether
    // smallVolumeWritesNothing runs or skips.
    ownNamespace = quenlet::testing::enterOwnMountNamespace();
    QCoreApplication app(argc, argv);
    TstProposals test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_proposals.moc"
