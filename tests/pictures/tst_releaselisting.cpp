// Release listings read from a local HTTPS server standing in for the metadata service and the
// archive: the extra faces and their ".expect" file, the choice of the front's address, and the
// two flags that tell a final "no picture" from a passing one.

#include "core/settings.h"
#include "library/coveraddress.h"
#include "library/locations/coverpaths.h"
#include "pictures/fetch/politefetch.h"
#include "pictures/fetch/releaselisting.h"
#include "picturesources.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace quenlet;
using namespace quenlet::art;
using quenlet::testing::CannedReply;
using quenlet::testing::SeenRequest;

namespace {

// Turns a UTF-8 literal into a QString, so JSON keys, face names and paths are all built the same
// way.
QString s(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// Builds one entry of a listing's "images" array. "types" is always present, "front" is added only
// when true and "thumbnails" only when not empty, so rows can leave a key out altogether. The row
// "front false is not a front" builds its own object to get an explicit false.
QJsonObject image(const QStringList &types, bool front = false, const QJsonObject &thumbnails = {})
{
    QJsonObject o{{s("types"), QJsonArray::fromStringList(types)}};
    if (front)
        o.insert(s("front"), true);
    if (!thumbnails.isEmpty())
        o.insert(s("thumbnails"), thumbnails);
    return o;
}

// Wraps the images in the top-level object the service answers with, and returns it as JSON bytes.
// The extra "release" key shows that a member other than "images" is tolerated.
QByteArray listing(const QJsonArray &images)
{
    return QJsonDocument(QJsonObject{{s("images"), images}, {s("release"), s("ignored")}}).toJson();
}

// Gives "<missing>" when the file cannot be opened. This lets a row tell an absent .expect file
// from one holding only "\n", as the row "service knows no such release" does.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The release id most slots use. Its first two characters, "0a", are the shard folder checked in
// expectFiles.
const QString mbid = s("0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9");

} // namespace

// Every slot shares one temporary home, one local HTTPS server and one network manager made by
// that server. init clears what the server has seen and removes the .expect file before each slot.
class TestReleaseListing : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // The local server. serve() replaces its handler per slot, seen() and count() report the
    // requests it received, and forget() empties that record.
    std::unique_ptr<testing::PictureSources> m_sources;
    // Taken from the server once it has started; it is released before the server in
    // cleanupTestCase.
    std::unique_ptr<QNetworkAccessManager> m_manager;

    // Where the list of expected extra faces for an id lives: "mb-<id>.expect" under the sharded
    // covers folder, for mbid unless another id is given.
    QString expectFile(const QString &id = mbid) const { return shardedPath(s("mb-") + id, s(".expect")); }

    // The service answers the listing; pictures come from the archive's hosts as "PIC <path>".
    void serve(const QByteArray &listingBytes)
    {
        // The listing bytes are captured by value so the handler can answer after serve() returns.
        // Only vatd.test receives the listing. A null QByteArray becomes a 404 carrying
        // X-Vatd-Answer, and the rows show that this case sets noArt rather than unreachable.
        m_sources->setHandler([listingBytes](const SeenRequest &r) {
            if (r.host == "vatd.test")
                return listingBytes.isNull() ? CannedReply::answer(404).header("X-Vatd-Answer", "1")
                                             : CannedReply::ok(listingBytes);
            // Serves the row "the download fails": its front at /missing.jpg answers 404, and both
            // flags stay false.
            if (r.path.startsWith("/missing"))
                return CannedReply::answer(404);
            // Any other address answers with its own host and path. The returned bytes therefore
            // name which address was chosen, e.g. "PIC img.caa.test/1200.jpg".
            return CannedReply::ok("PIC " + r.host + r.path);
        });
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The XDG variables are set before the first Settings() is built, so settings and data
        // land inside the temporary folder.
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.filePath(s("data"))));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath(s("config"))));
        // The covers folder is taken from the settings; the next line confirms coversDir() reads
        // it back.
        Settings().setValue(s("storage/coversDir"), m_dir.filePath(s("covers")));
        QCOMPARE(coversDir(), m_dir.filePath(s("covers")));
        m_sources = std::make_unique<testing::PictureSources>();
        QVERIFY2(m_sources->start(m_dir.path()), "the test HTTPS server did not start");
        // outside.test is in none of these lists, and the row "front outside the sources, then a
        // good one" expects it never to be requested.
        setPictureHosts({s("caa.test"), s("commons.wm.test"), s("vatd.test"),
                         {s("caa.test"), s("ia.test"), s("wm.test"), s("vatd.test")}});
        m_manager = m_sources->manager();
    }

    void cleanupTestCase()
    {
        // The manager the server handed out is dropped before the server itself.
        m_manager.reset();
        m_sources.reset();
    }

    void init()
    {
        // Clearing the seen requests keeps count() and seen().value(0) about this slot only.
        m_sources->forget();
        // Removing the file ensures readAll sees only what this row wrote, or "<missing>".
        QFile::remove(expectFile());
    }

    void faceNames_data()
    {
        QTest::addColumn<QJsonArray>("images");
        QTest::addColumn<QStringList>("faces");
        // Faces follow the input order. Two Booklets become p01 and p02, Medium becomes "disc",
        // and the second Back adds no second "back".
        QTest::addRow("back, disc, two pages, a second back")
            << QJsonArray{image({s("Back")}), image({s("Medium")}), image({s("Booklet")}), image({s("Booklet")}),
                          image({s("Back")})}
            << QStringList{s("back"), s("disc"), s("p01"), s("p02")};
        // An image typed both Back and Medium yields only "back".
        QTest::addRow("back and medium is the back")
            << QJsonArray{image({s("Back"), s("Medium")})} << QStringList{s("back")};
        // Any image with front true is left out even when typed Back, so only the Medium remains
        // and becomes "disc".
        QTest::addRow("fronts are never extra faces")
            << QJsonArray{image({s("Back")}, true), image({s("Front")}, true), image({s("Medium")})}
            << QStringList{s("disc")};
        // "back" and "medium" in lower case are not recognised, so each becomes a page.
        QTest::addRow("types are case-sensitive")
            << QJsonArray{image({s("back")}), image({s("medium")})} << QStringList{s("p01"), s("p02")};
        // An empty object, unknown types and a non-object value (3) each take the next page
        // number.
        QTest::addRow("untyped and unknown are pages")
            << QJsonArray{QJsonObject{}, image({s("Tray"), s("Obi")}), QJsonValue(3)}
            << QStringList{s("p01"), s("p02"), s("p03")};
        // An explicit front false does not exclude the image, so its Back still yields "back".
        QTest::addRow("front false is not a front")
            << QJsonArray{QJsonObject{{s("front"), false}, {s("types"), QJsonArray{s("Back")}}}}
            << QStringList{s("back")};
        QJsonArray booklet;
        QStringList pages;
        // The loop adds 45 Booklets but expects only p01 to p40. The Back after them still
        // appears, so the cap of forty applies to pages alone.
        for (int i = 1; i <= 45; ++i) {
            booklet.append(image({s("Booklet")}));
            if (i <= 40)
                pages << QStringLiteral("p%1").arg(i, 2, 10, QLatin1Char('0'));
        }
        booklet.append(image({s("Back")}));
        // operator<< appends "back" to pages and yields the list as the expected column.
        QTest::addRow("forty pages at most") << booklet << (pages << s("back"));
        QTest::addRow("none") << QJsonArray{} << QStringList{};
    }
    void faceNames()
    {
        QFETCH(QJsonArray, images);
        QFETCH(QStringList, faces);
        QCOMPARE(extraFaceNames(images), faces);
    }

    void expectFiles_data()
    {
        QTest::addColumn<QStringList>("faces");
        QTest::addColumn<QByteArray>("content");
        // Even an empty list writes a file holding a single newline.
        QTest::addRow("none") << QStringList{} << QByteArray("\n");
        QTest::addRow("one") << QStringList{s("back")} << QByteArray("back\n");
        QTest::addRow("several") << QStringList{s("back"), s("disc"), s("p01")} << QByteArray("back\ndisc\np01\n");
    }
    void expectFiles()
    {
        QFETCH(QStringList, faces);
        QFETCH(QByteArray, content);
        // An older, different list is written first, so the comparison proves the second write
        // replaces the file rather than adding to it.
        writeExpectedFaces(mbid, {s("p09"), s("old")});
        writeExpectedFaces(mbid, faces);
        QCOMPARE(readAll(expectFile()), content);
        // The shard folder comes from the id's first two characters: "0a" for mbid.
        QVERIFY(expectFile().contains(s("/covers/0a/mb-") + mbid + s(".expect")));
        // After the write, no ".part" file is left beside the list.
        QVERIFY(!QFile::exists(expectFile() + s(".part")));
        QCOMPARE(expectedFaces(mbid), faces);
    }

    void noExpectFile()
    {
        // An id with no .expect file reads as an empty list.
        QCOMPARE(expectedFaces(s("ffffffff-0000-0000-0000-000000000000")), QStringList());
    }

    // An identifier that is not one cannot reach outside the cache folder.
    void strangeIdentifiers_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addRow("parent folders") << s("../../escape");
        QTest::addRow("slash") << s("ab/cd");
        QTest::addRow("empty") << QString();
        QTest::addRow("query") << s("abc?x=1");
    }
    void strangeIdentifiers()
    {
        QFETCH(QString, id);
        // A snapshot of the temporary folder's top-level entries; the comparison after the write
        // shows that nothing new appeared there.
        const QStringList before = QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        writeExpectedFaces(id, {s("back")});
        // The odd id is neither stored nor read back.
        QCOMPARE(expectedFaces(id), QStringList());
        QCOMPARE(QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
        // The service would offer a valid front, so an empty result here comes from the id alone.
        serve(listing({image({s("Front")}, true, {{s("large"), s("https://img.caa.test/f.jpg")}})}));
        // Both flags start true, so seeing them false proves releasePictures wrote them.
        bool noArt = true, unreachable = true;
        QVERIFY(releasePictures(*m_manager, id, true, nullptr, &noArt, &unreachable).isEmpty());
        QVERIFY(!noArt);
        QVERIFY(!unreachable);
        // No request at all is made for such an id.
        QVERIFY(m_sources->seen().isEmpty());
    }

    // While a cache move is unfinished, a list still in the folder being left is read there.
    void expectFileDuringAMove()
    {
        const QString leaving = m_dir.filePath(s("oldcovers"));
        const QString id = s("11223344-0000-0000-0000-000000000000");
        QVERIFY(QDir().mkpath(leaving + s("/11")));
        QFile f(leaving + s("/11/mb-") + id + s(".expect"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("disc\np01\n");
        f.close();
        // Before the move setting exists, the list in the old folder is not found.
        QCOMPARE(expectedFaces(id), QStringList());
        Settings().setValue(s("storage/coversMovingFrom"), leaving);
        // With storage/coversMovingFrom set, the list is read from the old folder's "11" shard.
        QCOMPARE(expectedFaces(id), (QStringList{s("disc"), s("p01")}));
        // The setting is removed so later slots read only the current covers folder.
        Settings().remove(s("storage/coversMovingFrom"));
    }

    void front_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("large");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("noArt");
        QTest::addColumn<bool>("unreachable");
        QTest::addColumn<QByteArray>("expect");
        // Holds both the named sizes and the numeric ones, so a row can show which kind wins.
        const QJsonObject both{{s("large"), s("https://img.caa.test/large.jpg")},
                               {s("1200"), s("https://img.caa.test/1200.jpg")},
                               {s("small"), s("https://img.caa.test/small.jpg")},
                               {s("500"), s("https://img.caa.test/500.jpg")}};
        const QJsonObject named{{s("large"), s("https://img.caa.test/large.jpg")},
                                {s("small"), s("https://img.caa.test/small.jpg")}};
        // When "large" is asked for and no "1200" exists, the "large" address is used.
        QTest::addRow("large without 1200") << listing({image({s("Front")}, true, named)}) << true
                                            << QByteArray("PIC img.caa.test/large.jpg") << false << false
                                            << QByteArray("\n");
        // With large false, the small side is used: "small" when there is no "500".
        QTest::addRow("small without 500") << listing({image({s("Front")}, true, named)}) << false
                                           << QByteArray("PIC img.caa.test/small.jpg") << false << false
                                           << QByteArray("\n");
        // When both exist, the numeric size wins: large takes 1200, small takes 500.
        QTest::addRow("large takes 1200") << listing({image({s("Front")}, true, both)}) << true
                                          << QByteArray("PIC img.caa.test/1200.jpg") << false << false
                                          << QByteArray("\n");
        // The extra Back still lands in the .expect file alongside the fetched front.
        QTest::addRow("small takes 500") << listing({image({s("Front")}, true, both), image({s("Back")})}) << false
                                         << QByteArray("PIC img.caa.test/500.jpg") << false << false
                                         << QByteArray("back\n");
        // A front with nothing to download reports unreachable, not noArt.
        QTest::addRow("front without thumbnails") << listing({image({s("Front")}, true)}) << true << QByteArray()
                                                  << false << true << QByteArray("\n");
        // Without any front, noArt is set and the other faces are still listed.
        QTest::addRow("no front") << listing({image({s("Back")}), image({s("Booklet")})}) << true << QByteArray()
                                  << true << false << QByteArray("back\np01\n");
        // The first front's host is not among the sources, so it is skipped without a request. The
        // second front is fetched, and the Medium becomes "disc".
        QTest::addRow("front outside the sources, then a good one")
            << listing({image({s("Front")}, true, {{s("large"), s("https://outside.test/f.jpg")}}), image({s("Medium")}),
                        image({s("Front")}, true, {{s("large"), s("https://files.ia.test/f.jpg")}})})
            << true << QByteArray("PIC files.ia.test/f.jpg") << false << false << QByteArray("disc\n");
        // A null "1200" is still picked over "large", so no front is fetched and unreachable is
        // set.
        QTest::addRow("a present 1200 is used even when it is no address")
            << listing({image({s("Front")}, true,
                              {{s("1200"), QJsonValue()}, {s("large"), s("https://img.caa.test/large.jpg")}})})
            << true << QByteArray() << false << true << QByteArray("\n");
        // An http address is not fetched and counts as unreachable.
        QTest::addRow("plain http front") << listing({image({s("Front")}, true, {{s("large"), s("http://img.caa.test/f.jpg")}})})
                                          << true << QByteArray() << false << true << QByteArray("\n");
        // A 404 on the picture leaves both flags false and still writes the .expect file.
        QTest::addRow("the download fails") << listing({image({s("Front")}, true, {{s("large"), s("https://img.caa.test/missing.jpg")}})})
                                            << true << QByteArray() << false << false << QByteArray("\n");
        // A null answer makes the service reply 404. noArt is set and no .expect file is written.
        QTest::addRow("service knows no such release") << QByteArray() << true << QByteArray() << true << false
                                                       << QByteArray("<missing>");
    }
    void front()
    {
        QFETCH(QByteArray, answer);
        QFETCH(bool, large);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, noArt);
        QFETCH(bool, unreachable);
        QFETCH(QByteArray, expect);
        serve(answer);
        // Each flag starts as the opposite of its expected value, so a matching result proves the
        // call wrote it.
        bool gotNoArt = !noArt;
        bool gotUnreachable = !unreachable;
        QCOMPARE(releasePictures(*m_manager, mbid, large, nullptr, &gotNoArt, &gotUnreachable), bytes);
        QCOMPARE(gotNoArt, noArt);
        QCOMPARE(gotUnreachable, unreachable);
        QCOMPARE(readAll(expectFile()), expect);
        // The service's listing is enough: the archive's own listing is never asked.
        QCOMPARE(m_sources->count("caa.test"), 0);
        QCOMPARE(m_sources->count("outside.test"), 0);
        // The first request of every row is the release listing at the service.
        QCOMPARE(m_sources->seen().value(0).path, QByteArray("/v1/release/") + mbid.toLatin1());
    }

    void upperCaseIdentifier()
    {
        const QString upper = mbid.toUpper();
        serve(listing({image({s("Front")}, true, {{s("500"), s("https://img.caa.test/500.jpg")}})}));
        // An upper-case id still fetches the front.
        QCOMPARE(releasePictures(*m_manager, upper, false), QByteArray("PIC img.caa.test/500.jpg"));
        // The listing request uses the lower-case id.
        QCOMPARE(m_sources->seen().value(0).path, QByteArray("/v1/release/") + mbid.toLatin1());
        // expectedFaces gives nothing for the upper-case id, although the next line finds a file
        // at the path built from it.
        QCOMPARE(expectedFaces(upper), QStringList());
        QVERIFY(QFile::exists(shardedPath(s("mb-") + upper, s(".expect"))));
    }

    void stopped()
    {
        serve(listing({image({s("Front")}, true, {{s("large"), s("https://img.caa.test/f.jpg")}})}));
        // A stop already raised before the call makes it return empty, with both flags false and
        // no request made.
        std::atomic<bool> stop{true};
        bool noArt = true, unreachable = true;
        QVERIFY(releasePictures(*m_manager, mbid, true, &stop, &noArt, &unreachable).isEmpty());
        QVERIFY(!noArt);
        QVERIFY(!unreachable);
        QVERIFY(m_sources->seen().isEmpty());
    }
};

// Runs the slots with a non-GUI application object.
QTEST_GUILESS_MAIN(TestReleaseListing)
#include "tst_releaselisting.moc"
