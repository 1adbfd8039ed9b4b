// The picture cache's folders and file patterns, the addresses that name its files, the walk over
// its buckets, and the free-space guard that writers of pictures ask first.

#include "core/settings.h"
#include "library/coveraddress.h"
#include "library/locations/coverpaths.h"
#include "library/locations/locations.h"
#include "library/pictureroom.h"

#include <QDir>
#include <QFile>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using namespace quenlet;

namespace {

// Exercises the picture cache through the art and cache namespaces: how stored cover text turns
// into a file path, where sharded files are looked for while the covers folder is being moved,
// which file names each picture folder accepts, how a folder walk counts, skips and stops, and the
// free-space and size measurements. initTestCase points the XDG folders at a temporary home and
// stores both cover folders in the settings before anything else runs. Qt runs the slots in
// declaration order, so every later test relies on those two folders. Tests that change shared
// state, the anchors, the moving-from setting or the size provider, put it back before they end.
QString s(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// Creates any missing parent folders, then writes `bytes` copies of 'x', so callers control file
// sizes exactly. A failed open is recorded as a test failure but returns only from this helper.
void touch(const QString &path, qsizetype bytes = 1)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(bytes, 'x'));
}

// Fixed names shaped like the ones the cache patterns accept; hash40 is exactly 40 hex characters,
// and mbid begins with "0a", which becomes its bucket in existingShardedPath.
const QString mbid = s("0a1b2c3d-1111-2222-3333-444455556666");
const QString hash40 = s("0123456789abcdef0123456789abcdef01234567");

} // namespace

// Every test shares one temporary home, so files that one test writes under the cover folders are
// still there for the tests that follow.
class TestPictureCache : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;
    // The current covers folder and the folder the covers are moving away from, both inside m_home
    // and both written to the settings in initTestCase.
    QString m_covers;
    QString m_leaving;

private slots:
    // The XDG variables are set before the first Settings object is made, so settings and data
    // that follow XDG rules stay inside the temporary home and not the user's.
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_home.filePath(s("data"))));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.filePath(s("config"))));
        m_covers = m_home.filePath(s("pics/covers"));
        m_leaving = m_home.filePath(s("old/covers"));
        Settings().setValue(s("storage/coversDir"), m_covers);
        Settings().setValue(s("storage/coversMovingFrom"), m_leaving);
        // Reading both values back through art shows that it uses the same two settings keys.
        QCOMPARE(art::coversDir(), m_covers);
        QCOMPARE(art::rememberedMovingFrom(), m_leaving);
    }

    void coverFile_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("want");
        QTest::addRow("empty") << QString() << QString();
        // No copy exists in the old folder, so the cache address resolves under the new covers
        // folder.
        QTest::addRow("cache address") << s("cache:ab/f.jpg") << QString(m_home.filePath(s("pics/covers/ab/f.jpg")));
        // Anchor 7 is set to /music in coverFile, so "@7/A/c.jpg" becomes "/music/A/c.jpg", while
        // "@9" has no anchor and gives an empty result.
        QTest::addRow("key with a live path") << s("@7/A/c.jpg") << s("/music/A/c.jpg");
        QTest::addRow("key whose drive is away") << s("@9/A/c.jpg") << QString();
        QTest::addRow("absolute path") << s("/elsewhere/p.jpg") << s("/elsewhere/p.jpg");
        // The URL is percent-decoded, so "%20" comes back as a space.
        QTest::addRow("file URL") << s("file:///elsewhere/p%20q.jpg") << s("/elsewhere/p q.jpg");
        QTest::addRow("resource") << s("qrc:/x.png") << QString();
        QTest::addRow("provider") << s("image://art/x") << QString();
        QTest::addRow("web") << s("https://example.org/a.jpg") << QString();
        QTest::addRow("relative name") << s("cover.jpg") << QString();
        // Linux: a colon in the second place is no drive letter.
        QTest::addRow("drive-like name") << s("C:/covers/a.jpg") << QString();
    }

    void coverFile()
    {
        QFETCH(QString, stored);
        QFETCH(QString, want);
        // Only anchor 7 exists during the call; clearing the list afterwards keeps the other tests
        // free of anchors.
        libint::setAnchors({{7, QString(), QString(), s("/music")}});
        QCOMPARE(art::coverFile(stored), want);
        libint::setAnchors({});
    }

    // Walks one cache address through a move. With the file only in the old folder, the old path
    // is returned, and storedCoverForm turns that old path back into the same address. Once a copy
    // exists in the new folder, the new path wins. A file in neither folder resolves to the new
    // place, which differs from existingShardedPath, where it resolves to the old place.
    void cacheAddressDuringMove()
    {
        // Not yet copied: the old place is shown; once the copy exists, the new one.
        const QString old = m_leaving + s("/cd/moving.jpg");
        touch(old);
        QCOMPARE(art::coverFile(s("cache:cd/moving.jpg")), old);
        QCOMPARE(art::storedCoverForm(old), s("cache:cd/moving.jpg"));
        touch(m_covers + s("/cd/moving.jpg"));
        QCOMPARE(art::coverFile(s("cache:cd/moving.jpg")), m_covers + s("/cd/moving.jpg"));
        QCOMPARE(art::coverFile(s("cache:cd/nowhere.jpg")), m_covers + s("/cd/nowhere.jpg"));
    }

    // Only "cache:" addresses and file URLs under either cover folder count. A bare path inside
    // the cache does not, and neither does an anchor key.
    void isCachedCover_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("want");
        QTest::addRow("cache address") << s("cache:ab/f.jpg") << true;
        QTest::addRow("file URL in the cache") << QUrl::fromLocalFile(m_covers + s("/ab/f.jpg")).toString() << true;
        QTest::addRow("file URL in the folder left") << QUrl::fromLocalFile(m_leaving + s("/ab/f.jpg")).toString()
                                                     << true;
        QTest::addRow("file URL elsewhere") << s("file:///elsewhere/f.jpg") << false;
        QTest::addRow("path in the cache") << QString(m_covers + s("/ab/f.jpg")) << false;
        QTest::addRow("key") << s("@1/a/cover.jpg") << false;
        QTest::addRow("empty") << QString() << false;
    }

    void isCachedCover()
    {
        QFETCH(QString, text);
        QFETCH(bool, want);
        QCOMPARE(art::isCachedCover(text), want);
    }

    // The bucket is "0a", the first two characters after the "mb-" prefix. Creating the file at
    // shardedPath, the new-folder place, changes the answer from the old folder to the new one.
    void existingShardedPath()
    {
        const QString name = s("mb-") + mbid;
        // Neither place has it: the old folder's place while a move is under way.
        QCOMPARE(art::existingShardedPath(name, s(".png")), m_leaving + s("/0a/") + name + s(".png"));
        touch(art::shardedPath(name, s(".png")));
        QCOMPARE(art::existingShardedPath(name, s(".png")), m_covers + s("/0a/") + name + s(".png"));
        // coversMovingFrom is read afresh: with the move over, the sharded path.
        Settings().setValue(s("storage/coversMovingFrom"), QString());
        QCOMPARE(art::coversMovingFrom(), QString());
        // ".gif" exists nowhere, so this also shows that the fallback is the new folder once no
        // move is recorded.
        QCOMPARE(art::existingShardedPath(name, s(".gif")), m_covers + s("/0a/") + name + s(".gif"));
        // Restores the moving-from setting for the tests that follow.
        Settings().setValue(s("storage/coversMovingFrom"), m_leaving);
        QCOMPARE(art::coversMovingFrom(), m_leaving);
    }

    // Missing parents are created and true is returned. When a path component is a regular file
    // ("blocker"), the folder cannot be made and the answer is false.
    void ensureFolderOf()
    {
        QVERIFY(art::ensureFolderOf(m_home.filePath(s("deep/er/still/file.jpg"))));
        QVERIFY(QFileInfo(m_home.filePath(s("deep/er/still"))).isDir());
        touch(m_home.filePath(s("blocker")));
        QVERIFY(!art::ensureFolderOf(m_home.filePath(s("blocker/inside/file.jpg"))));
    }

    // The order is fixed: covers, then faces, then thumbs. Faces sits next to covers under "pics";
    // thumbs is checked only by its last name because its parent is not set here.
    void pictureFolders()
    {
        const QList<cache::Root> roots = art::pictureFolders();
        QCOMPARE(roots.size(), 3);
        QCOMPARE(roots.at(0).path, m_covers);
        QCOMPARE(roots.at(0).kind, int(cache::Covers));
        QCOMPARE(roots.at(1).path, m_home.filePath(s("pics/faces")));
        QCOMPARE(roots.at(1).kind, int(cache::Faces));
        QVERIFY(roots.at(2).path.endsWith(s("/thumbs")));
        QCOMPARE(roots.at(2).kind, int(cache::Thumbs));
    }

    // Kind 3 accepts "mb-"/"em-" names with a two-digit page or "-back" suffix, kind 0 accepts
    // cassette PNGs, kind 1 accepts face names and kind 2 accepts thumbnails, and kind 9 behaves
    // like 2. A trailing ".part" or ".part-<x>" marks a partial file. Names are rejected for an
    // upper-case suffix, a one-digit page ("-p1"), a short hash, a cassette in ".jpg", a
    // six-letter face suffix and a thumbnail in ".jpeg".
    void cacheFileKind_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("matches");
        QTest::addColumn<bool>("part");
        const QString mb = s("mb-") + mbid;
        const QString em = s("em-") + hash40;
        QTest::addRow("booklet page, partial") << 3 << QString(mb + s("-p12.jpeg.part-1f")) << true << true;
        QTest::addRow("upper-case suffix") << 3 << QString(mb + s("-p12.JPG")) << false << false;
        QTest::addRow("embedded back") << 3 << QString(em + s("-back.png")) << true << false;
        QTest::addRow("plain partial") << 3 << QString(em + s(".jpg.part")) << true << true;
        QTest::addRow("one-digit page") << 3 << QString(mb + s("-p1.jpg")) << false << false;
        QTest::addRow("expect list") << 3 << QString(mb + s(".expect")) << false << false;
        QTest::addRow("short hash") << 3 << s("em-0123.jpg") << false << false;
        QTest::addRow("cassette") << 0 << s("cassette-0123456789abcdef-v12.png") << true << false;
        QTest::addRow("cassette partial") << 0 << s("cassette-0123456789abcdef-v1.png.part") << true << true;
        QTest::addRow("cassette jpg") << 0 << s("cassette-0123456789abcdef-v1.jpg") << false << false;
        QTest::addRow("move marker") << 0 << s(".moving") << false << false;
        QTest::addRow("face webp") << 1 << QString(s("f-") + hash40 + s(".webp")) << true << false;
        QTest::addRow("face long suffix") << 1 << QString(s("f-") + hash40 + s(".abcdef")) << false << false;
        QTest::addRow("thumb jpg") << 2 << QString(hash40 + s(".jpg")) << true << false;
        QTest::addRow("thumb jpeg") << 2 << QString(hash40 + s(".jpeg")) << false << false;
        QTest::addRow("other kind is thumbs") << 9 << QString(hash40 + s(".png.part-0")) << true << true;
    }

    void cacheFileKind()
    {
        QFETCH(int, kind);
        QFETCH(QString, name);
        QFETCH(bool, matches);
        QFETCH(bool, part);
        // isPart starts as the opposite of the expected value, so a matching result proves the
        // function wrote it. The second call shows that the out-parameter may be null.
        bool isPart = !part;
        QCOMPARE(art::cacheFileKind(kind, name, &isPart), matches);
        if (matches)
            QCOMPARE(isPart, part);
        QCOMPARE(art::cacheFileKind(kind, name, nullptr), matches);
    }

    // With the covers kind, top-level files count only if they are cassettes, and bucket files
    // count only if they are sleeves in a lower-case two-hex-character folder. The walk does not
    // recurse and skips hidden files and links. Counted: cassette 10 + 01/sleeve 100 +
    // ab/sleeve.part-9 7 = 117.
    void walkVisitsBucketsOnlyUnderCovers()
    {
        QTemporaryDir dir;
        const QString root = dir.filePath(s("c"));
        const QString sleeve = s("em-") + hash40 + s(".jpg");
        const QString cassette = s("cassette-0123456789abcdef-v1.png");
        touch(root + s("/") + cassette, 10);
        touch(root + s("/") + sleeve, 1000);                 // a sleeve outside a bucket: not counted
        touch(root + s("/01/") + sleeve, 100);
        touch(root + s("/01/") + cassette, 1000);            // a cassette inside a bucket: not counted
        touch(root + s("/01/deeper/") + sleeve, 1000);       // no recursion
        touch(root + s("/AB/") + sleeve, 1000);              // not a bucket name
        touch(root + s("/ab/.") + sleeve, 1000);             // hidden, no match
        touch(root + s("/ab/") + sleeve + s(".part-9"), 7);
        // The link's name matches the sleeve pattern, yet it is missing from the visited list, so
        // links are not followed.
        QVERIFY(QFile::link(root + s("/01/") + sleeve, root + s("/ab/em-") + QString(40, QLatin1Char('b')) + s(".jpg")));

        QStringList seen;
        int parts = 0;
        const cache::Root covers{root, cache::Covers};
        // An empty stop function means the walk never asks whether to stop. The callback receives
        // the path, an unnamed size, the modification time and the partial flag.
        QVERIFY(covers.walk({}, [&](const QString &path, qint64, qint64 modified, bool isPart) {
            seen.append(QDir(root).relativeFilePath(path));
            parts += isPart;
            QVERIFY(modified > 0);
        }));
        seen.sort();
        QCOMPARE(seen, (QStringList{s("01/") + sleeve, s("ab/") + sleeve + s(".part-9"), cassette}));
        QCOMPARE(parts, 1);
        qint64 total = 0;
        QVERIFY(covers.totalBytes({}, total));
        QCOMPARE(total, 117);

        // The same folder as a thumbnail root sees none of these and no buckets.
        touch(root + s("/01/") + hash40 + s(".jpg"));
        total = 0;
        QVERIFY((cache::Root{root, cache::Thumbs}.totalBytes({}, total)));
        QCOMPARE(total, 0);
    }

    // The 600 names are numbers left-padded with zeros to 40 digits, so each one matches the
    // thumbnail pattern.
    void walkStops()
    {
        QTemporaryDir dir;
        const QString root = dir.filePath(s("t"));
        for (int i = 0; i < 600; ++i)
            touch(root + s("/") + QString::number(i).rightJustified(40, QLatin1Char('0')) + s(".png"));
        int asked = 0;
        int files = 0;
        const cache::Root thumbs{root, cache::Thumbs};
        // Asked before the folder, then before the 256th file, which answers stop.
        QVERIFY(!thumbs.walk([&] { return ++asked == 2; }, [&](const QString &, qint64, qint64, bool) { ++files; }));
        QCOMPARE(asked, 2);
        QCOMPARE(files, 255);
        QVERIFY(!thumbs.walk([] { return true; }, [&](const QString &, qint64, qint64, bool) { QFAIL("visited"); }));
        asked = 0;
        files = 0;
        // A stop function that never says stop is asked before the folder, before file 256 and
        // before file 511, which gives 3. All 600 files are visited and the walk returns true.
        QVERIFY(thumbs.walk([&] { return ++asked > 100; }, [&](const QString &, qint64, qint64, bool) { ++files; }));
        QCOMPARE(asked, 3);
        QCOMPARE(files, 600);
    }

    // The target's folders do not exist yet, and the threshold is 524288000 bytes (500 MiB). The
    // question is asked twice, and both answers must match the same volume figure.
    void roomForPictures()
    {
        const QString target = m_home.filePath(s("not/yet/made/pic.jpg"));
        const QStorageInfo volume(m_home.path());
        QVERIFY(volume.isValid());
        // Judged by the nearest folder that exists.
        QCOMPARE(art::roomForPictures(target), volume.bytesAvailable() >= 524288000);
        QCOMPARE(art::roomForPictures(target), volume.bytesAvailable() >= 524288000);
    }

    // cacheBytes stays at -1 until a measurement finishes. The argument to remeasureCache acts as
    // a time in milliseconds: the refused start at 1 and the call at 9000 are less than 10 s
    // apart, while 20000 is far enough.
    void measurementAddsUpThePictureFolders()
    {
        // Without a provider the measurement never runs.
        art::setLowSpaceCallback({});
        art::remeasureCache(1);
        QCOMPARE(art::cacheBytes.load(), qint64(-1));

        QTemporaryDir dir;
        touch(dir.filePath(s("covers/cassette-0123456789abcdef-v1.png")), 300);
        // "em-3f" followed by hash40.mid(2) still has 40 hex characters, and the file sits in its
        // own bucket "3f".
        touch(dir.filePath(s("covers/3f/em-3f") + hash40.mid(2) + s(".jpg")), 20);
        touch(dir.filePath(s("faces/f-") + hash40 + s(".jpg")), 4);
        // "notes.txt" does not match the face pattern, so its 5000 bytes must not be counted.
        touch(dir.filePath(s("faces/notes.txt")), 5000);
        art::setLowSpaceCallback([&dir] {
            return QList<cache::Root>{{dir.filePath(s("covers")), cache::Covers},
                                      {dir.filePath(s("faces")), cache::Faces},
                                      {dir.filePath(s("missing")), cache::Thumbs},
                                      {QString(), cache::Thumbs}};
        });
        // Less than 10 s after the refused start: nothing runs.
        art::remeasureCache(9000);
        // Lets queued work run, so a measurement started by mistake would have changed cacheBytes
        // before the check.
        QTest::qWait(0);
        QCOMPARE(art::cacheBytes.load(), qint64(-1));
        art::remeasureCache(20000);
        // The measurement finishes asynchronously: 300 for the cassette + 20 for the bucketed
        // sleeve + 4 for the face = 324. The missing folder and the empty path add nothing.
        QTRY_COMPARE(art::cacheBytes.load(), qint64(324));
        // Removes the provider so that nothing measures after this test.
        art::setLowSpaceCallback({});
    }
};

QTEST_GUILESS_MAIN(TestPictureCache)
#include "tst_picturecache.moc"
