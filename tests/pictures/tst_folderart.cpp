// The other faces of a record: disc, back and booklet pages out of real folders, the tag pictures
// and downloaded faces in the picture cache, the release's pending kinds; and the window's request
// served by the folder-art worker off the GUI thread.

#include "library/library.h"
#include "library/locations/coverpaths.h"
#include "library/locations/locations.h"
#include "library/picturework.h"
#include "pictures/fetch/releaselisting.h"
#include "pictures/folderart.h"
#include "pictures/install.h"
#include "tests/library/storefixture.h"
#include "tests/pictures/picturefixture.h"

#include <QSemaphore>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTest>
#include <QThread>
#include <QUrl>

using namespace quenlet;

namespace {

QString s(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// Every face comes back as a file URL built from a local path, so expected values go through the
// same conversion; an empty path stays the empty string.
QString url(const QString &path)
{
    return QUrl::fromLocalFile(path).toString();
}

// One release id shared by addRelease and the cache names "mb-<id>-<kind>"; an identified record
// reports it back under "gid".
const QString kMbid = s("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");

// Holds the first request until the test lets it go, then reads as the pictures layer does.
class HeldPictures final : public PictureWork
{
public:
    // Released once the worker is inside the first folderArt call, so the test queues its next
    // requests only after that read has started.
    QSemaphore entered;
    // Starts with no permits, so the first call blocks in acquire until the test releases it.
    QSemaphore gate;

    // Only the first call waits; every call, held or not, returns what art::folderArt reads for
    // the same dir and connection.
    QVariantMap folderArt(const QString &dir, const QSqlDatabase &db) override
    {
        // exchange reads and clears the flag in one atomic step, so exactly one call takes this
        // branch even when calls come from different threads.
        if (m_first.exchange(false)) {
            entered.release();
            gate.acquire();
        }
        return art::folderArt(dir, db);
    }
    // Returns 0 without touching the count; no test here fills covers through this worker.
    int fillCoversFromFolders(const QSqlDatabase &, bool, int *) override { return 0; }

private:
    std::atomic<bool> m_first{true};
};

} // namespace

// Slots run in declaration order and depend on it: initTestCase probes the library before
// pictures::install, and requestsReplaceOneAnother reads the folder left by the faces row "disc
// first".
class TestFolderArt : public QObject
{
    Q_OBJECT

    store::Home m_home;
    std::unique_ptr<Library> m_lib;

    // Absolute path under the test music folder; the tests address the same folder as a record dir
    // "@1/<rel>", as the URL comparisons in faces show.
    QString music(const QString &rel) const { return m_home.music() + QLatin1Char('/') + rel; }

    // INSERT OR REPLACE lets a second call for the same dir change its status; releaseFaces relies
    // on this to switch to MB_UNSURE and back. The result is exec's success, for QVERIFY.
    bool addRelease(const QString &dir, const QString &status = s("MB_OK"))
    {
        QSqlQuery q(store::testDb());
        q.prepare(s("INSERT OR REPLACE INTO enrich_album(dir,mbid,mb_status) VALUES(?,?,?)"));
        q.addBindValue(dir);
        q.addBindValue(kMbid);
        q.addBindValue(status);
        return q.exec();
    }

private slots:
    // Before the pictures layer is installed, the library answers with a warning and empty
    // results; installing it last gives every later slot the real layer.
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        store::prepareLibrary(m_home.music());
        m_lib = store::openedLibrary();

        // Without the pictures layer the library answers the empty form.
        QTest::ignoreMessage(QtWarningMsg, "[art] not available: folder pictures asked before the pictures were installed");
        const QVariantMap bare = m_lib->folderArt(s("@1/Anything"), store::testDb());
        // QVariantMap keeps its keys sorted, hence the order back, booklet, disc; no "pending" or
        // "gid" key appears in this empty form.
        QCOMPARE(bare.keys(), (QStringList{s("back"), s("booklet"), s("disc")}));
        // Starts at 7 so the check below proves the call writes 0 rather than leaving the count
        // untouched.
        int looked = 7;
        // One warning per process is enough.
        QCOMPARE(m_lib->fillCoversFromFolders(store::testDb(), false, &looked), 0);
        QCOMPARE(looked, 0);

        pictures::install(*m_lib);
    }
    void cleanupTestCase()
    {
        // The library goes before the test database it uses is closed.
        m_lib.reset();
        store::closeTestDb();
    }

    void emptyDir()
    {
        // An empty dir gives exactly the three empty keys, with no "pending" or "gid".
        const QVariantMap art = art::folderArt(QString(), store::testDb());
        QCOMPARE(art.keys(), (QStringList{s("back"), s("booklet"), s("disc")}));
        QCOMPARE(art.value(s("disc")).toString(), QString());
        QCOMPARE(art.value(s("back")).toString(), QString());
        QVERIFY(art.value(s("booklet")).toList().isEmpty());
    }

    // Each row writes its files into a fresh folder "Faces <tag>"; the rows show the choices:
    // "disc.jpg" over "cd.jpg" whatever the order, "vinyl" as a disc, "rear" and "back cover" as
    // backs, front-like names ignored, booklet words sorted by name, and any picture in a
    // "Booklet" subfolder taken.
    void faces_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("disc");
        QTest::addColumn<QString>("back");
        QTest::addColumn<QStringList>("booklet");
        QTest::addRow("disc beats cd") << QStringList{s("cd.jpg"), s("disc.jpg")} << s("disc.jpg") << QString()
                                       << QStringList{};
        QTest::addRow("disc first") << QStringList{s("a disc.jpg"), s("cd.jpg")} << s("a disc.jpg") << QString()
                                    << QStringList{};
        QTest::addRow("rear and vinyl") << QStringList{s("rear.jpg"), s("vinyl.png")} << s("vinyl.png") << s("rear.jpg")
                                        << QStringList{};
        QTest::addRow("back cover is the back") << QStringList{s("back cover.jpg"), s("back.jpg"), s("front.jpg")}
                                                << QString() << s("back cover.jpg") << QStringList{};
        QTest::addRow("front-like passed over") << QStringList{s("folder.jpg"), s("Cover.PNG"), s("front.jpeg")}
                                                << QString() << QString() << QStringList{};
        QTest::addRow("booklet words in the album folder")
            << QStringList{s("inlay.jpg"), s("photo.jpg"), s("scan01.jpg"), s("page 2.png"), s("notes.txt")} << QString()
            << QString() << QStringList{s("inlay.jpg"), s("page 2.png"), s("scan01.jpg")};
        QTest::addRow("any picture in a picture subfolder") << QStringList{s("Booklet/photo.jpg")} << QString()
                                                            << QString() << QStringList{s("Booklet/photo.jpg")};
        QTest::addRow("thumbs and small art skipped")
            << QStringList{s("thumb.jpg"), s("AlbumArtSmall.jpg"), s("Scans/thumbnail.jpg"), s("Scans/leaflet.jpg")}
            << QString() << QString() << QStringList{s("Scans/leaflet.jpg")};
        QTest::addRow("track pictures and hidden files skipped")
            << QStringList{s("01 intro.flac.jpg"), s(".booklet.jpg"), s("booklet.webp")} << QString() << QString()
            << QStringList{};
        // A subfolder holding music is a disc folder and is not searched, so its disc.jpg and
        // page.jpg are ignored.
        QTest::addRow("disc folder with music not read")
            << QStringList{s("CD1/01.flac"), s("CD1/page.jpg"), s("CD1/disc.jpg")} << QString() << QString()
            << QStringList{};
        // Files at one level come sorted before the next level down, and three levels below the
        // album folder is the limit: p4 under Deepest is never listed.
        QTest::addRow("three levels down, depth first")
            << QStringList{s("Scans/More/Deeper/Deepest/p4.jpg"), s("Scans/More/Deeper/p3.jpg"), s("Scans/More/p2.jpg"),
                           s("Scans/p1.jpg"), s("Scans/zz.jpg")}
            << QString() << QString()
            << QStringList{s("Scans/p1.jpg"), s("Scans/zz.jpg"), s("Scans/More/p2.jpg"), s("Scans/More/Deeper/p3.jpg")};
        QTest::addRow("hidden subfolder skipped") << QStringList{s(".scans/page.jpg")} << QString() << QString()
                                                  << QStringList{};
    }
    void faces()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, disc);
        QFETCH(QString, back);
        QFETCH(QStringList, booklet);
        // The data tag names the folder, so rows never see each other's files.
        const QString name = s("Faces %1").arg(QString::fromUtf8(QTest::currentDataTag()));
        const QString folder = music(name);
        for (const QString &file : files)
            QVERIFY(picfix::writeBytes(folder + QLatin1Char('/') + file, picfix::picture(Qt::red)));

        const QVariantMap art = art::folderArt(s("@1/") + name, store::testDb());
        // Maps an expected relative name to the URL folderArt returns; an empty expectation means
        // no face.
        const auto shown = [&folder](const QString &rel) { return rel.isEmpty() ? rel : url(folder + QLatin1Char('/') + rel); };
        QCOMPARE(art.value(s("disc")).toString(), shown(disc));
        QCOMPARE(art.value(s("back")).toString(), shown(back));
        QStringList pages;
        for (const QString &rel : booklet)
            pages.append(shown(rel));
        QCOMPARE(art.value(s("booklet")).toStringList(), pages);
        // These folders have no release row, so nothing is pending and no gid is reported.
        QCOMPARE(art.value(s("pending")).toStringList(), QStringList());
        QVERIFY(!art.contains(s("gid")));
    }

    void bookletCapped()
    {
        const QString folder = music(s("Many Pages"));
        // The arg call pads the number to three digits (001 to 065), so name order matches number
        // order.
        for (int i = 1; i <= 65; ++i)
            QVERIFY(picfix::writeBytes(folder + s("/Booklet/%1.jpg").arg(i, 3, 10, QLatin1Char('0')), "x"));
        const QStringList pages = art::folderArt(s("@1/Many Pages"), store::testDb()).value(s("booklet")).toStringList();
        // The booklet stops at 60 pages, keeping the first 60 in name order, so 060 is the last.
        QCOMPARE(pages.size(), 60);
        QCOMPARE(pages.constLast(), url(folder + s("/Booklet/060.jpg")));
    }

    // A folder whose drive is away (or that does not exist) reads as empty, never as the working folder.
    void missingFolder()
    {
        // "@9" names a location this test never sets up.
        const QVariantMap art = art::folderArt(s("@9/Nowhere"), store::testDb());
        QCOMPARE(art.value(s("disc")).toString(), QString());
        QVERIFY(art.value(s("booklet")).toList().isEmpty());
        QVERIFY(art.value(s("pending")).toList().isEmpty());
    }

    // Pages p01, p02 and p04 taken from the tags give two pages: the missing p03 ends the list.
    void cachedTagPictures()
    {
        const QString dir = s("@1/Cached");
        QVERIFY(QDir().mkpath(music(s("Cached"))));
        // Tag pictures are cached under "em-" plus the SHA-1 hex of the record dir, with "-<kind>"
        // added per face.
        const QString stem = s("em-") + libint::sha1Hex(dir);
        QVERIFY(picfix::writeBytes(art::shardedPath(stem + s("-p01"), s(".jpg")), "1"));
        // p02 is stored as .png and p01 as .jpg, yet both are found, so the lookup does not depend
        // on the suffix.
        QVERIFY(picfix::writeBytes(art::shardedPath(stem + s("-p02"), s(".png")), "2"));
        QVERIFY(picfix::writeBytes(art::shardedPath(stem + s("-p04"), s(".jpg")), "4"));
        QVERIFY(picfix::writeBytes(art::shardedPath(stem + s("-disc"), s(".jpeg")), "d"));
        // The folder's own back wins over the cache's.
        QVERIFY(picfix::writeBytes(art::shardedPath(stem + s("-back"), s(".jpg")), "b"));
        QVERIFY(picfix::writeBytes(music(s("Cached/back.jpg")), "b"));

        const QVariantMap art = art::folderArt(dir, store::testDb());
        // Pages are taken in order from p01 and stop at the first gap: p03 is missing, so p04
        // never shows.
        QCOMPARE(art.value(s("booklet")).toStringList(),
                 (QStringList{url(art::shardedPath(stem + s("-p01"), s(".jpg"))),
                              url(art::shardedPath(stem + s("-p02"), s(".png")))}));
        QCOMPARE(art.value(s("disc")).toString(), url(art::shardedPath(stem + s("-disc"), s(".jpeg"))));
        QCOMPARE(art.value(s("back")).toString(), url(music(s("Cached/back.jpg"))));
        // A kind with no cached file gives an empty URL.
        QCOMPARE(art::cachedTagPictureUrl(stem, s("p03")), QString());
    }

    // An identified record: downloaded faces fill the gaps, and the release's kinds that are neither
    // downloaded nor in the tags are pending.
    void releaseFaces()
    {
        if (!picfix::toolsPresent())
            QSKIP("ffmpeg and metaflac make the music files");
        const QString dir = s("@1/Identified");
        // FLAC picture type 3 is the front cover and 5 a leaflet page; the leaflet is what becomes
        // the cached p01.
        QVERIFY(picfix::makeFlac(music(s("Identified/01.flac")), s("Identified"), s("Band"), s("One"),
                                 {{3, picfix::picture(Qt::red)}, {5, picfix::picture(Qt::yellow)}}));
        QVERIFY(addRelease(dir));
        QVERIFY(picfix::writeBytes(art::shardedPath(s("mb-") + kMbid + s("-back"), s(".jpg")), "b"));
        // The release lists four kinds: back is downloaded and p01 comes from the tags, so disc
        // and p02 are pending.
        art::writeExpectedFaces(kMbid, {s("back"), s("disc"), s("p01"), s("p02")});

        QVariantMap art = art::folderArt(dir, store::testDb());
        QCOMPARE(art.value(s("gid")).toString(), kMbid);
        QCOMPARE(art.value(s("back")).toString(), url(art::shardedPath(s("mb-") + kMbid + s("-back"), s(".jpg"))));
        QCOMPARE(art.value(s("disc")).toString(), QString());
        QCOMPARE(art.value(s("pending")).toStringList(), (QStringList{s("disc"), s("p02")}));
        // The leaflet page was put into the cache by that call; the next one shows it.
        const QString page = art::shardedPath(s("em-") + libint::sha1Hex(dir) + s("-p01"), s(".jpeg"));
        QVERIFY(QFileInfo::exists(page));
        art = art::folderArt(dir, store::testDb());
        QCOMPARE(art.value(s("booklet")).toStringList(), QStringList{url(page)});

        // A downloaded disc label is no longer pending.
        QVERIFY(picfix::writeBytes(art::shardedPath(s("mb-") + kMbid + s("-disc"), s(".jpg")), "d"));
        QCOMPARE(art::folderArt(dir, store::testDb()).value(s("pending")).toStringList(), QStringList{s("p02")});

        // Without a connection, or without an accepted identity, nothing of the release is known.
        art = art::folderArt(dir, QSqlDatabase());
        QVERIFY(!art.contains(s("gid")));
        QCOMPARE(art.value(s("pending")).toStringList(), QStringList());
        QVERIFY(addRelease(dir, s("MB_UNSURE")));
        art = art::folderArt(dir, store::testDb());
        QVERIFY(!art.contains(s("gid")));
        // With MB_UNSURE the release is not accepted, so even the downloaded back is left out.
        QCOMPARE(art.value(s("back")).toString(), QString());
        // Puts the accepted status back.
        QVERIFY(addRelease(dir));
    }

    // The window's request: answered by the worker on its own connection, announced on the GUI thread.
    void answeredLater()
    {
        QVERIFY(QDir().mkpath(music(s("Later"))));
        QVERIFY(picfix::writeBytes(music(s("Later/label.jpg")), "d"));
        QVERIFY(addRelease(s("@1/Later")));
        QSignalSpy ready(m_lib.get(), &Library::folderArtReady);
        bool onGuiThread = false;
        // Records which thread delivers the signal; the lambda captures a local by reference, so
        // it is disconnected before the function returns.
        const auto connection = connect(m_lib.get(), &Library::folderArtReady, this,
                                        [&onGuiThread] { onGuiThread = QThread::currentThread() == qApp->thread(); });
        m_lib->folderArtLater(s("@1/Later"));
        QVERIFY(ready.wait(30000));
        disconnect(connection);
        QCOMPARE(ready.size(), 1);
        QVERIFY(onGuiThread);
        QCOMPARE(ready.first().at(0).toString(), s("@1/Later"));
        const QVariantMap art = ready.first().at(1).toMap();
        // "label.jpg" is taken as the disc face.
        QCOMPARE(art.value(s("disc")).toString(), url(music(s("Later/label.jpg"))));
        QCOMPARE(art.value(s("gid")).toString(), kMbid);

        // The window's direct call reads the same on the main connection.
        QVariantMap direct;
        // The invokable folderArt taking only a dir reads on the main connection and must match
        // the worker's answer.
        QVERIFY(QMetaObject::invokeMethod(m_lib.get(), "folderArt", Q_RETURN_ARG(QVariantMap, direct),
                                          Q_ARG(QString, s("@1/Later"))));
        QCOMPARE(direct, art);
    }

    // Ten quick requests while one folder is read give two answers: the one under way and the last.
    // An empty request drops the one waiting.
    void requestsReplaceOneAnother()
    {
        auto held = std::make_unique<HeldPictures>();
        HeldPictures *gate = held.get();
        // Replaces the pictures layer with the held one, so folderArtLater requests go through
        // HeldPictures.
        m_lib->installPictureWork(std::move(held));
        QSignalSpy ready(m_lib.get(), &Library::folderArtReady);
        m_lib->folderArtLater(s("@1/Faces disc first"));
        // Waiting until the first read has begun ensures the nine requests below queue behind it
        // instead of replacing it.
        QVERIFY(gate->entered.tryAcquire(1, 30000));
        for (int i = 1; i < 10; ++i)
            m_lib->folderArtLater(s("@1/Asked %1").arg(i));
        gate->gate.release();
        // Each new request replaces the one waiting, so only the read under way and "Asked 9" are
        // answered.
        QTRY_COMPARE_WITH_TIMEOUT(ready.size(), 2, 30000);
        // One more request after them is the next answer: nothing else was still queued.
        m_lib->folderArtLater(s("@1/Last"));
        QTRY_COMPARE_WITH_TIMEOUT(ready.size(), 3, 30000);
        QStringList asked;
        for (const QList<QVariant> &answer : std::as_const(ready))
            asked.append(answer.at(0).toString());
        QCOMPARE(asked, (QStringList{s("@1/Faces disc first"), s("@1/Asked 9"), s("@1/Last")}));
        // The held worker still reads through art::folderArt, so the first answer carries the
        // faces row's disc picture.
        QCOMPARE(ready.first().at(1).toMap().value(s("disc")).toString(), url(music(s("Faces disc first/a disc.jpg"))));

        // A fresh HeldPictures, because the previous one has spent its single wait.
        auto again = std::make_unique<HeldPictures>();
        gate = again.get();
        m_lib->installPictureWork(std::move(again));
        ready.clear();
        m_lib->folderArtLater(s("@1/First"));
        QVERIFY(gate->entered.tryAcquire(1, 30000));
        m_lib->folderArtLater(s("@1/Second"));
        // The empty request drops "Second" and is answered by nothing, leaving one answer.
        m_lib->folderArtLater(QString());
        gate->gate.release();
        QTRY_COMPARE_WITH_TIMEOUT(ready.size(), 1, 30000);
        m_lib->folderArtLater(s("@1/Third"));
        QTRY_COMPARE_WITH_TIMEOUT(ready.size(), 2, 30000);
        QCOMPARE(ready.at(0).at(0).toString(), s("@1/First"));
        QCOMPARE(ready.at(1).at(0).toString(), s("@1/Third"));
        // Puts the normal pictures layer back in place of the held one.
        pictures::install(*m_lib);
    }
};

QTEST_GUILESS_MAIN(TestFolderArt)
#include "tst_folderart.moc"
