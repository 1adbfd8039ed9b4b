// The sleeve counts, the sleeve run, extra faces on demand, artist photos and the "art" provider,
// over a real library file and a local HTTPS server standing in for the metadata service and the
// archive (the whole process reaches it as its proxy, so every thread's manager does).

#include "albumdb/store/currentdb.h"
#include "albumdb/store/recordsfiles.h"
#include "core/settings.h"
#include "library/coveraddress.h"
#include "text/fold.h"
#include "library/library.h"
#include "library/locations/coverpaths.h"
#include "pictures/artistphotos.h"
#include "pictures/artprovider.h"
#include "pictures/extrafaces.h"
#include "pictures/fetch/politefetch.h"
#include "pictures/install.h"
#include "pictures/sleevefetch.h"
#include "picturesources.h"
#include "tests/albumdb/albumdbfixture.h"
#include "tests/albumdb/identify/identfixture.h"
#include "tests/library/storefixture.h"
#include "tests/pictures/picturefixture.h"
#include "tests/scan/scanfixture.h"

#include <QDateTime>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QQuickImageResponse>
#include <QQuickTextureFactory>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTest>

using namespace quenlet;
using quenlet::testing::CannedReply;
using quenlet::testing::SeenRequest;

namespace {

// Turns a UTF-8 literal into a QString for ids, names and SQL text.
QString s(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// Release ids of the fixture: with a front, without art, already cached, the other faces' release.
const QString withFront = s("11111111-1111-4111-8111-111111111111");
const QString noArt = s("22222222-2222-4222-8222-222222222222");
const QString cached = s("33333333-3333-4333-8333-333333333333");
const QString faces = s("44444444-4444-4444-8444-444444444444");
// The server gives this id a listing; boxSleeve uses it as the box release of a family.
const QString boxId = s("55555555-5555-4555-8555-555555555555");
// Two editions of one album in the album database: the first has no art, the second has.
const QString bareEdition = s("00000000-0000-4000-8000-000000900201");
// Of the two editions, only this one is listed by the server, and only it has art set to 1 in the
// album database.
const QString artEdition = s("00000000-0000-4000-8000-000000900202");

// Builds a listing with a front and a back offered at "1200" and two Booklets offered at "large".
// The second Booklet's address is plain http, so in extraFaces p02 never arrives while p01 does.
QByteArray listingWithFront(const QString &mbid)
{
    const QString base = s("https://caa.test/pic/") + mbid;
    QJsonArray images{
        QJsonObject{{s("types"), QJsonArray{s("Front")}},
                    {s("front"), true},
                    {s("thumbnails"), QJsonObject{{s("1200"), QString(base + s("-front.jpg"))}}}},
        QJsonObject{{s("types"), QJsonArray{s("Back")}}, {s("thumbnails"), QJsonObject{{s("1200"), QString(base + s("-back.jpg"))}}}},
        QJsonObject{{s("types"), QJsonArray{s("Booklet")}},
                    {s("thumbnails"), QJsonObject{{s("large"), QString(base + s("-p01.jpg"))}}}},
        QJsonObject{{s("types"), QJsonArray{s("Booklet")}},
                    {s("thumbnails"), QJsonObject{{s("large"), s("http://caa.test/plain.jpg")}}}}};
    return QJsonDocument(QJsonObject{{s("images"), images}}).toJson();
}

QVariant value(const QString &sql, const QVariantList &binds = {})
{
    QSqlQuery q(store::testDb());
    q.prepare(sql);
    for (const QVariant &b : binds)
        q.addBindValue(b);
    if (!q.exec() || !q.next())
        return QVariant(s("<none>"));
    return q.value(0);
}

// Logs the SQL with the driver's error on failure, so a failed QVERIFY has its reason in the
// output.
bool exec(const QString &sql, const QVariantList &binds = {})
{
    QSqlQuery q(store::testDb());
    q.prepare(sql);
    for (const QVariant &b : binds)
        q.addBindValue(b);
    if (!q.exec()) {
        qWarning().noquote() << sql << q.lastError().text();
        return false;
    }
    return true;
}

// Photograph lookups standing in for the album database's.
class FakePhotos final : public art::PhotoMatcher
{
public:
    // Answers artistPhotoByName; names not in the hash give an empty Photo.
    QHash<QString, art::Photo> byName;
    // Answers artistPhotoByGid by raw gid bytes.
    QHash<QByteArray, art::Photo> byGid;
    // Returned by releaseArtistGid whatever mbids it is given; clearing it makes that lookup find
    // nobody.
    QByteArray releaseArtist;
    // Returned by hasPhotos; photoStatusWithLookups sets it false to see the reason change.
    bool photos = true;
    // Records the mbids of the last releaseArtistGid call, so a slot can check which releases were
    // consulted.
    QStringList askedMbids;

    bool isOpen() const override { return true; }
    art::Photo artistPhotoByName(const QString &name) override { return byName.value(name); }
    art::Photo artistPhotoByGid(const QByteArray &gid) override { return byGid.value(gid); }
    art::Photo photoCredit(const QString &) override { return {}; }
    bool hasPhotos() const override { return photos; }
    QByteArray releaseArtistGid(const QStringList &mbids) override
    {
        askedMbids = mbids;
        return releaseArtist;
    }
    QList<art::PhotoCreditRow> credits;
    // Returns the same credits for any release and names.
    QList<art::PhotoCreditRow> releaseCredits(const QString &, const QStringList &) override { return credits; }
};

} // namespace

// Each slot opens its own library in m_home. cleanup drops that library and closes the test
// database. The server and the album database are set up once in initTestCase.
class TestSleeves : public QObject
{
    Q_OBJECT

    store::Home m_home;
    std::unique_ptr<testing::PictureSources> m_sources;
    std::unique_ptr<Library> m_lib;

    // Adds an album at "@1/<name>" by "Someone", with an optional cover. With a non-empty status
    // it writes the album's identification row. An empty status leaves the album with no such row
    // at all.
    void album(const QString &name, const QString &mbid, const QString &status = s("MB_OK"), const QString &cover = {})
    {
        store::Album a{s("@1/") + name, name, s("Someone"), {}};
        a.cover = cover;
        store::addAlbum(a);
        if (!status.isEmpty()) {
            QVERIFY(exec(s("INSERT OR REPLACE INTO enrich_album(dir,mbid,mb_status) VALUES(?,?,?)"),
                         {a.dir, mbid, status}));
        }
    }

    // The shared handler that most slots rely on; extrasQueue replaces it and restores it at its
    // end.
    void serveReleases()
    {
        m_sources->setHandler([](const SeenRequest &r) {
            const QString path = QString::fromUtf8(r.path);
            if (r.host == "vatd.test" && path.startsWith(s("/v1/release/"))) {
                // "/v1/release/" is twelve characters long, so mid(12) is the id the listing is
                // asked for.
                const QString mbid = path.mid(12);
                if (mbid == withFront || mbid == faces || mbid == boxId || mbid == artEdition)
                    return CannedReply::ok(listingWithFront(mbid)).header("X-Vatd-Answer", "1");
                // Unknown releases, such as noArt and bareEdition, get a 404 carrying the
                // service's header.
                return CannedReply::answer(404).header("X-Vatd-Answer", "1");
            }
            if (r.host == "vatd.test" && path.startsWith(s("/v1/photo/")))
                return CannedReply::ok(picfix::picture(Qt::green, 200)).header("X-Vatd-Answer", "1");
            if (r.host == "caa.test" && path.startsWith(s("/pic/")))
                return CannedReply::ok(picfix::picture(path.contains(s("back")) ? Qt::blue : Qt::red, 120));
            if (r.host == "caa.test" && path == s("/release/") + withFront + s("/front-500"))
                return CannedReply::ok(picfix::picture(Qt::yellow, 100, "PNG"));
            return CannedReply::answer(404);
        });
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        // The covers folder must be set before any cover path is built.
        Settings().setValue(s("storage/coversDir"), m_home.path(s("data/covers")));
        mb::setDataDir(m_home.path(s("data/quenlet")));
        // The album database in use, before anything asks which one it is.
        QVERIFY(QDir().mkpath(mb::recordsDir()));
        const testing::Stamp stamp;
        // The album database is written into the records folder under a name derived from the
        // stamp.
        const QString albumDb = mb::recordsDir() + QLatin1Char('/') + testing::recordsName(stamp);
        testing::AlbumDbOptions options;
        options.releases = 10;
        QString error;
        QVERIFY2(testing::writeAlbumDb(albumDb, options, &error), qPrintable(error));
        // A release template. The first .arg fills %1 with the id; the second fills %2 and %3 with
        // the gid and date; the last fills %4 with art. So 900201 is bareEdition from 2001 with
        // art 0, and 900202 is artEdition from 2003 with art 1.
        const QString release = s("insert into release(id, gid, album, artist, title, ntracks, date, art, status, "
                                  "formats, barcode) values (%1, %2, 900200, 'Band', 'Two', 2, '%3', %4, 1, '', NULL)");
        QVERIFY2(testing::runSql(albumDb,
                                 {s("insert into album(id, gid, title, artist, type, first_year, stypes) values (900200, "
                                    "%1, 'Two', 'Band', 1, 2001, 0)")
                                      .arg(testing::gidLiteral(s("00000000-0000-4000-8000-000000900200"))),
                                  release.arg(900201).arg(testing::gidLiteral(bareEdition), s("2001-05-01")).arg(0),
                                  release.arg(900202).arg(testing::gidLiteral(artEdition), s("2003-05-01")).arg(1)},
                                 &error),
                 qPrintable(error));
        // The mark is written first; the database is then made current, and the next line checks
        // that it is.
        QVERIFY(mb::writeOkMark(albumDb, testing::markOf(stamp)));
        QVERIFY2(mb::setCurrentDatabase(albumDb, &error), qPrintable(error));
        QCOMPARE(mb::currentDatabasePath(), albumDb);
        m_sources = std::make_unique<testing::PictureSources>();
        QVERIFY2(m_sources->start(m_home.path(s("."))), "the test HTTPS server did not start");
        art::setPictureHosts({s("caa.test"), s("commons.wm.test"), s("vatd.test"),
                              {s("caa.test"), s("ia.test"), s("wm.test"), s("vatd.test")}});
        // The application-wide proxy sends every QNetworkAccessManager in the process to the local
        // server, including managers made on worker threads.
        QNetworkProxy::setApplicationProxy(
            QNetworkProxy(QNetworkProxy::HttpProxy, s("127.0.0.1"), m_sources->serverPort()));
        serveReleases();
    }

    void cleanupTestCase()
    {
        // The library goes first, then the database it used; the proxy is reset before the server
        // stops.
        m_lib.reset();
        store::closeTestDb();
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        m_sources.reset();
    }

    void cleanup()
    {
        // Without this, the next slot's prepareLibrary would run while this slot's library is
        // still open.
        m_lib.reset();
        store::closeTestDb();
    }

    // A new library counts at once; ten requests during one count cost one more count.
    void countsOfANewLibrary()
    {
        store::prepareLibrary(m_home.music());
        album(s("A"), withFront);
        album(s("B"), noArt, s("MB_NOMATCH"));
        album(s("C"), QString(), QString());
        // D is the only album with a cover, so three of the four count as missing.
        album(s("D"), cached, s("MB_MAYBE"), s("cache:ab/x.jpg"));
        QVERIFY(exec(s("UPDATE enrich_album SET art_status='NONE' WHERE dir='@1/A'")));
        m_lib = store::openedLibrary();
        QTRY_COMPARE_WITH_TIMEOUT(m_lib->coversMissing(), 3, 20000);
        QCOMPARE(m_lib->coversNoArt(), 1);
        QCOMPARE(m_lib->coversUnknown(), 1);
        QCOMPARE(m_lib->coversPending(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(m_lib->uncertainCount(), 1, 20000);
        QCOMPARE(m_lib->notLookedUpCount(), 1);
        // One album has no identification status and none is held back.
        QVERIFY(!m_lib->countsReady());
        m_lib->setHeldBackCount(1);
        QVERIFY(m_lib->countsReady());

        QSignalSpy pending(m_lib.get(), &Library::coversPendingChanged);
        for (int i = 0; i < 11; ++i)
            m_lib->countCoversLater();
        // E is added after the requests, so it is counted only if one extra count runs.
        album(s("E"), QString(), QString());
        // The extra count sees E: missing and not looked up change, two signals at most per count.
        QTRY_COMPARE_WITH_TIMEOUT(m_lib->coversMissing(), 4, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(m_lib->notLookedUpCount(), 2, 20000);
        QCOMPARE(pending.count(), 2);
        // Unchanged figures emit nothing.
        pending.clear();
        // These figures repeat what the library already holds, so no signal fires.
        m_lib->coverCountsArrived(4, 1, 1, 2, 2, 1);
        QCOMPARE(pending.count(), 0);
        // Three of the six figures differ from the previous call, and the pending spy sees three
        // signals.
        m_lib->coverCountsArrived(5, 1, 1, 2, 3, 2);
        QCOMPARE(pending.count(), 3);
    }

    // A fresh start empties the albums, and the count follows.
    void countsAfterAFreshStart()
    {
        store::prepareLibrary(m_home.music());
        album(s("A"), withFront);
        m_lib = store::openedLibrary();
        QTRY_COMPARE_WITH_TIMEOUT(m_lib->coversMissing(), 1, 20000);
        // Once the albums are emptied, the missing count drops to zero.
        m_lib->freshStart();
        QTRY_COMPARE_WITH_TIMEOUT(m_lib->coversMissing(), 0, 20000);
    }

    // A scan that brings an album without a sleeve starts a count.
    void countsAfterAScan()
    {
        // The scan needs real FLAC files, which these tools create.
        if (!picfix::toolsPresent())
            QSKIP("ffmpeg and metaflac are needed");
        // Emptying the music folder leaves the one new album as the only thing to scan.
        QDir(m_home.music()).removeRecursively();
        QVERIFY(picfix::makeFlac(m_home.music() + s("/Bare/01.flac"), s("Bare"), s("Band"), s("One")));
        m_lib = scanfix::libraryWithScan(m_home.music());
        // The count from opening must settle first, so the later figure comes from the scan.
        QTRY_COMPARE_WITH_TIMEOUT(m_lib->coversPending(), 0, 20000);
        // The spy is made before the scan starts, so scanSettled cannot be missed.
        QSignalSpy settled(m_lib.get(), &Library::scanSettled);
        m_lib->incrementalScan();
        QVERIFY(settled.wait(60000));
        QTRY_COMPARE_WITH_TIMEOUT(m_lib->coversMissing(), 1, 20000);
        QCOMPARE(m_lib->coversPending(), 1);
        // The folder is removed only once scanning has stopped, then recreated empty for later
        // slots.
        QTRY_VERIFY_WITH_TIMEOUT(!m_lib->scanning(), 30000);
        QDir(m_home.music()).removeRecursively();
        QDir().mkpath(m_home.music());
    }

    // Identified albums get their sleeves and statuses, screen albums first.
    void sleeveRun()
    {
        store::prepareLibrary(m_home.music());
        album(s("A"), withFront);
        album(s("B"), noArt);
        album(s("C"), cached);
        // A path posing as a release id; the checks below show it is never requested.
        album(s("D"), s("../../etc/passwd"));
        // Identified as no match, so E is left out of the run.
        album(s("E"), withFront, s("MB_NOMATCH"));
        // C's front is already on disk, so the run must not download it.
        QVERIFY(picfix::writeBytes(art::releaseFrontPath(cached), picfix::picture(Qt::gray)));
        m_lib = store::openedLibrary();
        pictures::install(*m_lib);
        m_sources->forget();
        // Marks C as on screen, which puts it first in the run.
        m_lib->lookingAt(s("@1/C"));

        QSignalSpy arrived(m_lib.get(), &Library::artArrived);
        // These exact log lines are expected from the run: four candidates (A to D), of which C is
        // on screen, and a tally of two found and one that the archive lacks (B).
        QTest::ignoreMessage(QtInfoMsg, "[covers] 1 of these 4 are on the listener's screen right now");
        QTest::ignoreMessage(QtInfoMsg, "[organise] Sleeves: 2 found · 1 the archive does not have");
        const int handled = m_lib->fillCoversFromMusicBrainz(120);
        QCOMPARE(handled, 4);
        QVERIFY(!m_lib->coversFetching());

        QCOMPARE(value(s("SELECT art_status FROM enrich_album WHERE dir='@1/A'")).toString(), s("OK"));
        QCOMPARE(value(s("SELECT art_mbid FROM enrich_album WHERE dir='@1/A'")).toString(), withFront);
        // The stored cover is "cache:" followed by the front's path relative to the covers folder;
        // mid() drops the folder and its slash.
        QCOMPARE(value(s("SELECT cover FROM albums WHERE dir='@1/A'")).toString(),
                 s("cache:") + art::releaseFrontPath(withFront).mid(art::coversDir().size() + 1));
        QCOMPARE(value(s("SELECT art_status FROM enrich_album WHERE dir='@1/B'")).toString(), s("NONE"));
        QVERIFY(value(s("SELECT art_mbid FROM enrich_album WHERE dir='@1/B'")).isNull());
        QCOMPARE(value(s("SELECT art_status FROM enrich_album WHERE dir='@1/C'")).toString(), s("OK"));
        // A release id that is not canonical is never asked for nor written.
        QVERIFY(value(s("SELECT art_status FROM enrich_album WHERE dir='@1/D'")).isNull());
        QVERIFY(value(s("SELECT art_status FROM enrich_album WHERE dir='@1/E'")).isNull());
        // A red pixel shows A's front came from the archive's "-front.jpg" address.
        QVERIFY(QImage(art::releaseFrontPath(withFront)).pixelColor(5, 5).red() > 200);
        // No request carries C's id, since its front was cached, and none carries D's path.
        for (const SeenRequest &r : m_sources->seen()) {
            QVERIFY2(!r.path.contains(cached.toLatin1()), r.path.constData());
            QVERIFY2(!r.path.contains("passwd"), r.path.constData());
        }
        QTRY_COMPARE_WITH_TIMEOUT(arrived.count(), 2, 20000);
        QStringList dirs;
        for (const QList<QVariant> &a : arrived)
            dirs << a.at(0).toString();
        // C came first: it was on screen.
        QCOMPARE(dirs.first(), s("@1/C"));
        // The count follows the run: A, C now have sleeves; B, D, E have none.
        QTRY_COMPARE_WITH_TIMEOUT(m_lib->coversMissing(), 3, 20000);
        QCOMPARE(m_lib->coversNoArt(), 1);

        // A second run finds nothing new to ask for.
        m_sources->forget();
        QTest::ignoreMessage(QtInfoMsg, "[art] τελείωσε χωρίς να φέρει τίποτα");
        // The second run returns 1 with zero service requests.
        QCOMPARE(m_lib->fillCoversFromMusicBrainz(60), 1); // D is handled (and set aside) again
        QCOMPARE(m_sources->count("vatd.test"), 0);
    }

    // A release without a front takes another edition's that the album database knows.
    void otherEdition()
    {
        store::prepareLibrary(m_home.music());
        album(s("Two"), bareEdition);
        m_lib = store::openedLibrary();
        pictures::install(*m_lib);
        // The service has no listing for bareEdition, yet one album is handled and takes
        // artEdition's front.
        QCOMPARE(m_lib->fillCoversFromMusicBrainz(120), 1);
        QCOMPARE(value(s("SELECT art_status FROM enrich_album WHERE dir='@1/Two'")).toString(), s("OK"));
        QCOMPARE(value(s("SELECT art_mbid FROM enrich_album WHERE dir='@1/Two'")).toString(), artEdition);
        QVERIFY(value(s("SELECT cover FROM albums WHERE dir='@1/Two'")).toString().endsWith(artEdition + s(".jpg")));
        QVERIFY(QFile::exists(art::releaseFrontPath(artEdition)));
    }

    // A box set's family takes the box release's front.
    void boxSleeve()
    {
        store::prepareLibrary(m_home.music());
        // The album's own cover is already set, yet the family still gets the box's front.
        album(s("Box/CD1"), withFront, s("MB_NOMATCH"), s("cache:zz/own.jpg"));
        // family_box names the box release whose front the family should take.
        QVERIFY(exec(s("UPDATE albums SET family='f1', face=1, family_box=? WHERE dir='@1/Box/CD1'"), {boxId}));
        m_lib = store::openedLibrary();
        pictures::install(*m_lib);
        m_lib->fillCoversFromMusicBrainz(120);
        // The family records which release its cover came from.
        QCOMPARE(value(s("SELECT family_cover_of FROM albums WHERE dir='@1/Box/CD1'")).toString(), boxId);
        QVERIFY(value(s("SELECT family_cover FROM albums WHERE dir='@1/Box/CD1'")).toString().startsWith(s("cache:")));
    }

    void storedFrontIsWhole()
    {
        // A non-canonical id is refused before anything is written.
        QVERIFY(!art::storeReleaseFront(s("not-an-id"), "x"));
        QVERIFY(art::storeReleaseFront(withFront, "bytes"));
        QCOMPARE(picfix::readBytes(art::releaseFrontPath(withFront)), QByteArray("bytes"));
        // The stored front is left whole, with no ".part" file beside it.
        QVERIFY(!QFile::exists(art::releaseFrontPath(withFront) + s(".part")));
        // The match ignores case, as "LOCKED" shows; an I/O error is not a busy error.
        QVERIFY(art::isBusyError(s("database is LOCKED")));
        QVERIFY(!art::isBusyError(s("disk I/O error")));
    }

    void canonicalIds_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("mbid");
        QTest::addColumn<bool>("artId");
        // A canonical id is lower-case hex in 8-4-4-4-12 groups; upper case, missing hyphens and
        // any prefix are refused.
        QTest::addRow("canonical") << withFront << true << false;
        QTest::addRow("hex letters") << s("abcdef01-2345-4678-89ab-cdef01234567") << true << false;
        QTest::addRow("upper case") << s("ABCDEF01-2345-4678-89AB-CDEF01234567") << false << false;
        QTest::addRow("no hyphens") << s("11111111111141118111111111111111") << false << false;
        QTest::addRow("a path") << s("../11111111-1111-4111-8111-111111111111") << false << false;
        // The provider accepts only a canonical id followed by "/front-500" or "/back-500"; other
        // sizes, a query or a climbing prefix are refused.
        QTest::addRow("front") << withFront + s("/front-500") << false << true;
        QTest::addRow("back") << withFront + s("/back-500") << false << true;
        QTest::addRow("other size") << withFront + s("/front-1200") << false << false;
        QTest::addRow("query") << withFront + s("/front-500?x=1") << false << false;
        QTest::addRow("climbing") << s("../../") + withFront + s("/front-500") << false << false;
    }
    void canonicalIds()
    {
        QFETCH(QString, id);
        QFETCH(bool, mbid);
        QFETCH(bool, artId);
        QCOMPARE(art::isCanonicalMbid(id), mbid);
        QCOMPARE(ArtImageProvider::acceptedId(id), artId);
    }

    void faceNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("ok");
        // Names that pass: back, disc and two-digit pages from p01 to p40.
        for (const char *n : {"back", "disc", "p01", "p09", "p10", "p40"})
            QTest::addRow("%s", n) << s(n) << true;
        // Refused: front, p00, p41, a one-digit page, a path, another case and the empty string.
        for (const char *n : {"front", "p00", "p41", "p1", "../back", "Back", ""})
            QTest::addRow("bad %s", n) << s(n) << false;
    }
    void faceNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, ok);
        QCOMPARE(art::isFaceName(name), ok);
    }

    // Extra faces on demand: the asked ones that are missing, each announced, then the end.
    void extraFaces()
    {
        store::prepareLibrary(m_home.music());
        m_lib = store::openedLibrary();
        pictures::install(*m_lib);
        // Both files are removed, so the request has faces to fetch.
        QFile::remove(art::extraFacePath(faces, s("back")));
        QFile::remove(art::extraFacePath(faces, s("p01")));
        QSignalSpy arrived(m_lib.get(), &Library::oneArtArrived);
        // p02's only address is plain http and "../x" is not a face name, so only back and p01 are
        // announced, followed by an end signal with an empty name.
        m_lib->fetchArtNow(faces, {s("back"), s("p01"), s("p02"), s("../x")});
        // Waits for the end signal: the last announcement with an empty face name.
        QTRY_VERIFY_WITH_TIMEOUT(!arrived.isEmpty() && arrived.last().at(1).toString().isEmpty(), 30000);
        QStringList names;
        for (const QList<QVariant> &a : arrived) {
            QCOMPARE(a.at(0).toString(), faces);
            QVERIFY(a.at(2).toBool());
            names << a.at(1).toString();
        }
        QCOMPARE(names, (QStringList{s("back"), s("p01"), QString()}));
        // A blue pixel shows the back came from the "-back.jpg" address.
        QVERIFY(QImage(art::extraFacePath(faces, s("back"))).pixelColor(5, 5).blue() > 200);
        QVERIFY(QFile::exists(art::extraFacePath(faces, s("p01"))));

        // All in the cache: no request, one end signal.
        arrived.clear();
        m_sources->forget();
        // Every face asked for is already on disk, so only the end signal comes.
        m_lib->fetchArtNow(faces, {s("back")});
        QTRY_COMPARE_WITH_TIMEOUT(arrived.count(), 1, 30000);
        QCOMPARE(arrived.first().at(1).toString(), QString());
        QCOMPARE(m_sources->seen().size(), 0);

        // A release id that is not canonical is refused, and an empty one does nothing.
        arrived.clear();
        // The refused id logs this exact warning.
        QTest::ignoreMessage(QtWarningMsg, "[art] extra faces refused: \"../etc\" is not a release id");
        m_lib->fetchArtNow(s("../etc"));
        // An empty id sends no signal.
        m_lib->fetchArtNow(QString());
        m_lib->fetchArtNow(faces, {s("disc")}); // waits behind, or runs after, the refusal
        QTRY_COMPARE_WITH_TIMEOUT(arrived.count(), 1, 30000);
        // The one request is disc's listing. That listing has no Medium, so only the end signal
        // comes.
        QCOMPARE(m_sources->seen().size(), 1);
    }

    // Artist photos: a name resolved in resolved.json is fetched by the faces thread.
    void artistPhotos()
    {
        store::prepareLibrary(m_home.music());
        m_lib = store::openedLibrary();
        pictures::install(*m_lib);
        QDir().mkpath(art::facesFolder());
        const QString photo = s("Ann Example 2019.JPEG");
        QFile::remove(art::facePath(photo));
        {
            QFile file(art::resolvedFile());
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The file pairs the faces stamp with resolved names: Ann has a photo and Bob has an
            // empty one.
            file.write(QJsonDocument(QJsonObject{{s("db"), art::facesStamp()},
                                                 {s("names"), QJsonObject{{s("Ann"), photo}, {s("Bob"), s("")}}}})
                           .toJson());
        }
        // An empty name, the various-artists name and Bob all have no face.
        QCOMPARE(m_lib->artistFace(QString()), QString());
        QCOMPARE(m_lib->artistFace(s("Various Artists")), QString());
        QCOMPARE(m_lib->artistFace(s("Bob")), QString());
        // Not on disk yet: wanted; no album database, so unknown names wait.
        QCOMPARE(m_lib->artistFace(s("Ann")), QString());
        QCOMPARE(m_lib->artistFace(s("Cleo")), QString());
        QCOMPARE(m_lib->artistFaceCredit(s("Ann")), QVariantMap());

        QSignalSpy ready(m_lib.get(), &Library::facesReady);
        m_lib->fetchArtistFaces();
        QVERIFY(ready.wait(30000));
        // The first facesReady argument is ":artists" for this fetch.
        QCOMPARE(ready.first().at(0).toString(), s(":artists"));
        QCOMPARE(m_lib->artistFace(s("Ann")), QUrl::fromLocalFile(art::facePath(photo)).toString());
        // The stored file's extension is in lower case, although the photo's name ends in ".JPEG".
        QVERIFY(art::facePath(photo).endsWith(s(".jpeg")));
        QVERIFY(!QFile::exists(art::facePath(photo) + s(".part")));
        // The file was asked of the service at width 200.
        bool asked = false;
        for (const SeenRequest &r : m_sources->seen())
            asked = asked || (r.host == "vatd.test" && r.path.startsWith("/v1/photo/") && r.path.contains("200"));
        QVERIFY(asked);
    }

    void photoFiles_data()
    {
        QTest::addColumn<QString>("photo");
        QTest::addColumn<QString>("suffix");
        // Known extensions are kept in lower case; bmp and a name with no dot get ".jpg".
        QTest::addRow("jpeg") << s("A.JPEG") << s(".jpeg");
        QTest::addRow("png") << s("b.c.png") << s(".png");
        QTest::addRow("bmp") << s("A.bmp") << s(".jpg");
        QTest::addRow("no dot") << s("Portrait") << s(".jpg");
        // The path in the name does not move the file out of the faces folder; only its ".svg"
        // extension is kept.
        QTest::addRow("a path is a name") << s("../../x.svg") << s(".svg");
    }
    void photoFiles()
    {
        QFETCH(QString, photo);
        QFETCH(QString, suffix);
        const QString path = art::facePath(photo);
        QVERIFY(path.endsWith(suffix));
        QCOMPARE(QFileInfo(path).absolutePath(), art::facesFolder());
        QVERIFY(QFileInfo(path).fileName().startsWith(s("f-")));
        // The file name is "f-", forty characters, then the suffix.
        QCOMPARE(QFileInfo(path).fileName().size(), 2 + 40 + suffix.size());
        // Different case gives a different path, unless upper-casing leaves the name unchanged.
        QVERIFY(art::facePath(photo.toUpper()) != path || photo.toUpper() == photo);
    }

    // Without an album database every name is "not yet"; a various-artists word has no photo.
    void photoStatusWithoutMatcher()
    {
        const art::PhotoStatus va = art::photoStatus(nullptr, QSqlDatabase(), s("Various Artists"));
        // Status 1 goes with a no-photo reason and 2 with a not-yet reason; without a matcher, any
        // name other than a various-artists one is not yet.
        QCOMPARE(va.status, 1);
        QCOMPARE(va.reason, s("no-photo (συλλογή)"));
        const art::PhotoStatus later = art::photoStatus(nullptr, QSqlDatabase(), s("Ann"));
        QCOMPARE(later.status, 2);
        QCOMPARE(later.reason, s("not-yet (η βάση MusicBrainz δεν είναι εδώ ΑΚΟΜΗ)"));
    }

    // With photograph lookups: by name, then by the releases identified under the name's key.
    void photoStatusWithLookups()
    {
        store::prepareLibrary(m_home.music());
        album(s("X"), withFront);
        // The album's search key is that of "The Twins", and the slot later looks up "Twins" under
        // it.
        QVERIFY(exec(s("UPDATE albums SET artist_search=? WHERE dir='@1/X'"), {artistKey(s("The Twins"))}));
        FakePhotos photos;
        photos.byName.insert(s("Ann"), {s("Ann.jpg"), s("A. Author"), s("CC BY 4.0")});
        photos.byGid.insert("gid-twins", {s("Twins.png"), s("T"), s("CC0")});
        photos.releaseArtist = "gid-twins";
        const QSqlDatabase db = store::testDb();

        const art::PhotoStatus ann = art::photoStatus(&photos, db, s("Ann"));
        QCOMPARE(ann.status, 0);
        QCOMPARE(ann.photo, s("Ann.jpg"));
        QCOMPARE(ann.licence, s("CC BY 4.0"));
        QCOMPARE(ann.reason, s("found"));
        // "Twins" folds to the same key as "The Twins": its identified release leads to the photo.
        const art::PhotoStatus twins = art::photoStatus(&photos, db, s("Twins"));
        QCOMPARE(twins.status, 0);
        QCOMPARE(twins.photo, s("Twins.png"));
        // The release asked about is X's identified id.
        QCOMPARE(photos.askedMbids, QStringList{withFront});
        const art::PhotoStatus nobody = art::photoStatus(&photos, db, s("Nobody"));
        QCOMPARE(nobody.status, 2);
        QCOMPARE(nobody.reason, s("not-yet (το όνομα σώπασε και οι δίσκοι δεν έχουν ταυτιστεί ακόμη)"));
        // With no release artist either, the reason becomes no-photo.
        photos.releaseArtist.clear();
        QCOMPARE(art::photoStatus(&photos, db, s("Twins")).reason, s("no-photo (ούτε όνομα ούτε ταυτότητα)"));
        // When the database has no photos table, the reason becomes not-yet.
        photos.photos = false;
        QCOMPARE(art::photoStatus(&photos, db, s("Twins")).reason,
                 s("not-yet (η βάση δεν έχει ΚΑΘΟΛΟΥ πίνακα φωτογραφιών)"));
        // A hostile name is only a bound value.
        QCOMPARE(art::photoStatus(&photos, db, s("x' OR 1=1 --")).status, 2);
    }

    // The record page's faces: the credited people's photos, one job per folder at a time.
    // The running program's guard answers from the album database in use: a licensed photograph is
    // found, one without a licence is not shown.
    void photosFromTheAlbumDatabase()
    {
        const QString albumDb = mb::currentDatabasePath();
        const QString dora = testing::gidLiteral(s("00000000-0000-4000-8000-000000900300"));
        const QString eli = testing::gidLiteral(s("00000000-0000-4000-8000-000000900301"));
        QString error;
        // Dora has a licensed photo, Eli one with an empty licence, and release 900310 credits
        // only Dora.
        QVERIFY2(testing::runSql(albumDb,
                                 {s("insert into artist(id, gid, name) values (900300, %1, 'Dora Photo'), "
                                    "(900301, %2, 'Eli Unlicensed')")
                                      .arg(dora, eli),
                                  s("insert into artist_name(artist, name) values (900300, 'Dora Photo'), "
                                    "(900301, 'Eli Unlicensed')"),
                                  s("insert into photo(artist, file, author, licence) values (900300, 'Dora.jpg', "
                                    "'D. Author', 'CC BY 4.0'), (900301, 'Eli.jpg', 'E. Author', '')"),
                                  s("insert into release(id, gid, album, artist, title, ntracks) values (900310, %1, "
                                    "0, 'Various', 'Faces', 2)")
                                      .arg(testing::gidLiteral(s("00000000-0000-4000-8000-000000900310"))),
                                  s("insert into credit(release, artist, role) values (900310, 900300, 1)")},
                                 &error),
                 qPrintable(error));
        art::PhotoMatcher *shared = art::sharedPhotoMatcher();
        QVERIFY(shared);
        QVERIFY(shared->isOpen());
        QVERIFY(shared->hasPhotos());
        // Asking again returns the same matcher.
        QCOMPARE(art::sharedPhotoMatcher(), shared);

        store::prepareLibrary(m_home.music());
        const QSqlDatabase db = store::testDb();
        const art::PhotoStatus found = art::photoStatus(shared, db, s("Dora Photo"));
        QCOMPARE(found.status, 0);
        QCOMPARE(found.photo, s("Dora.jpg"));
        QCOMPARE(found.author, s("D. Author"));
        QCOMPARE(found.licence, s("CC BY 4.0"));
        const art::PhotoStatus unlicensed = art::photoStatus(shared, db, s("Eli Unlicensed"));
        // The photo without a licence is not reported as found.
        QVERIFY(unlicensed.status != 0);
        QVERIFY(unlicensed.photo.isEmpty());

        // A matcher of its own, opened on the same file.
        const std::unique_ptr<art::PhotoMatcher> own = art::openPhotoMatcher(albumDb);
        QVERIFY(own);
        QCOMPARE(own->photoCredit(s("Dora.jpg")).author, s("D. Author"));
        QVERIFY(own->photoCredit(s("Eli.jpg")).file.isEmpty());
        // The 32 hex digits after the literal's first two characters become the raw bytes
        // artistPhotoByGid takes.
        QCOMPARE(own->artistPhotoByGid(QByteArray::fromHex(dora.mid(2, 32).toLatin1())).file, s("Dora.jpg"));
        // The credits of a release, and whether the person is an artist of the listener's albums.
        const QString faces = s("00000000-0000-4000-8000-000000900310");
        const QList<art::PhotoCreditRow> credits = own->releaseCredits(faces, {s("Dora Photo"), s("Someone")});
        QCOMPARE(credits.size(), 1);
        QCOMPARE(credits.first().personMbid, s("00000000-0000-4000-8000-000000900300"));
        QCOMPARE(credits.first().name, s("Dora Photo"));
        QCOMPARE(credits.first().photo.file, s("Dora.jpg"));
        // here is true because "Dora Photo" is among the names given; with no names it is false.
        QVERIFY(credits.first().here);
        QVERIFY(!own->releaseCredits(faces, {}).first().here);
        // A missing file and an empty path both give no matcher.
        QVERIFY(!art::openPhotoMatcher(m_home.path(s("no-such.db"))));
        QVERIFY(!art::openPhotoMatcher(QString()));
    }

    void albumFaces()
    {
        store::prepareLibrary(m_home.music());
        album(s("Y"), withFront);
        album(s("Z"), faces, s("MB_MAYBE"));
        m_lib = store::openedLibrary();
        FakePhotos photos;
        // The current time in the name keeps the photo from being on disk already.
        const QString photo = s("Player %1.jpg").arg(QDateTime::currentMSecsSinceEpoch());
        // Two credits share one photo and one has none, so a single file is fetched.
        photos.credits = {{s("p1"), s("Player"), {photo, s("A"), s("CC0")}, true},
                          {s("p2"), s("Again"), {photo, s("A"), s("CC0")}, false},
                          {s("p3"), s("Nobody"), {}, false}};
        art::ArtistFaces people(*m_lib);
        people.setMatcherForTest(&photos);
        QSignalSpy ready(m_lib.get(), &Library::facesReady);
        // Only Y is fetched: the repeat comes while Y's job is in flight, and Z is identified only
        // as MB_MAYBE.
        people.fetchFaces(s("@1/Y"), 8);
        people.fetchFaces(s("@1/Y"), 8); // in flight: nothing more
        people.fetchFaces(s("@1/Z"), 8); // not identified for sure: nothing
        QVERIFY(ready.wait(30000));
        QCOMPARE(ready.size(), 1);
        QCOMPARE(ready.first().at(0).toString(), s("@1/Y"));
        QVERIFY(QFile::exists(art::facePath(photo)));
        // Everything is on disk now: no job, no signal.
        ready.clear();
        // With the photo on disk, neither call starts a job, and processing events brings no
        // signal.
        people.fetchFaces(s("@1/Y"), 8);
        people.fetchArtistFaces();
        QCoreApplication::processEvents();
        QCOMPARE(ready.size(), 0);
    }

    // The "art" provider shows the server's picture; anything else is a null image.
    void artProvider()
    {
        ArtImageProvider provider;
        // Waits unless the response has already finished. The caller deletes both the texture
        // factory and the response, and the lambda does so here.
        auto ask = [&provider](const QString &id, QSize size = QSize(100, 100)) {
            QQuickImageResponse *response = provider.requestImageResponse(id, size);
            QSignalSpy done(response, &QQuickImageResponse::finished);
            if (done.isEmpty() && !done.wait(30000))
                qWarning("no answer");
            QQuickTextureFactory *factory = response->textureFactory();
            const QImage image = factory ? factory->image() : QImage();
            delete factory;
            const QString error = response->errorString();
            delete response;
            return std::make_pair(image, error);
        };
        m_sources->forget();
        // The 100-pixel PNG comes back at 100 by 100.
        auto [front, error] = ask(withFront + s("/front-500"));
        QCOMPARE(front.size(), QSize(100, 100));
        QCOMPARE(error, QString());
        // Asking for 2000 by 2000 still gives 100 by 100; the picture is not enlarged.
        QCOMPARE(ask(withFront + s("/front-500"), QSize(2000, 2000)).first.size(), QSize(100, 100));
        // back-500 meets the server's 404 and yields a null image.
        QVERIFY(ask(withFront + s("/back-500")).first.isNull());
        const int before = int(m_sources->seen().size());
        // The three asks so far each made one request.
        QCOMPARE(before, 3);
        // A climbing id yields a null image and makes no request.
        QVERIFY(ask(s("../../secret/front-500")).first.isNull());
        QCOMPARE(int(m_sources->seen().size()), before);

        // After closeForQuit, asks return null images with no request.
        ArtImageProvider::closeForQuit();
        QVERIFY(ask(withFront + s("/front-500")).first.isNull());
        QCOMPARE(int(m_sources->seen().size()), before);
    }

    // Requests made while one works wait, one per release, at most eight, oldest first.
    void extrasQueue()
    {
        store::prepareLibrary(m_home.music());
        m_lib = store::openedLibrary();
        pictures::install(*m_lib);
        // A request that hangs at the server keeps the worker busy until the stop.
        m_sources->setHandler([](const SeenRequest &) {
            CannedReply r;
            r.hang = true;
            return r;
        });
        QSignalSpy arrived(m_lib.get(), &Library::oneArtArrived);
        m_lib->fetchArtNow(noArt, {s("back")});
        // Three identical requests for one release wait as a single entry.
        for (int i = 0; i < 3; ++i)
            m_lib->fetchArtNow(faces, {s("disc")});
        QCOMPARE(m_lib->waitingArtNow().size(), 1);
        // The ids run from 66666660 to 66666668.
        for (int i = 0; i < 9; ++i)
            m_lib->fetchArtNow(s("6666666%1-6666-4666-8666-666666666666").arg(i));
        const QList<Library::ArtNowRequest> waiting = m_lib->waitingArtNow();
        // Ten requests are waiting against a cap of eight. The two oldest, faces and 66666660, are
        // dropped, leaving 66666661 to 66666668 in order.
        QCOMPARE(waiting.size(), 8);
        QCOMPARE(waiting.first().gid, s("66666661-6666-4666-8666-666666666666"));
        QCOMPARE(waiting.last().gid, s("66666668-6666-4666-8666-666666666666"));
        // Ends the hanging request; the server's usual handler is then restored for later slots.
        m_lib->stopForNow();
        m_lib.reset();
        serveReleases();
    }
};

// Runs the slots under a full application object.
QTEST_MAIN(TestSleeves)
#include "tst_sleeves.moc"
