// The picture cache sweep over real folders, and cover repair over a real library: the cache
// picture that does not open, the music-folder file that is no picture, the try counts in meta,
// and the ways the running program reaches them (music stops, stop for now, the thumbnails).

#include "albumdb/store/recordsfiles.h"
#include "core/serialpool.h"
#include "core/settings.h"
#include "library/cachebuckets.h"
#include "pictures/cachemove.h"
#include "library/coveraddress.h"
#include "library/locations/coverpaths.h"
#include "pictures/cachespace.h"
#include "pictures/cachesweep.h"
#include "pictures/coverrepair.h"
#include "pictures/crates.h"
#include "library/crateday.h"
#include "pictures/install.h"
#include "pictures/thumbprovider.h"
#include "tests/library/storefixture.h"
#include "tests/scan/scanfixture.h"
#include "tests/pictures/picturefixture.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QQuickImageResponse>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QSignalSpy>
#include <QThreadPool>
#include <QUrl>
#include <QtTest>

using namespace quenlet;

namespace {

QString s(const char *text)
{
    return QString::fromUtf8(text);
}

constexpr qint64 hourMs = 3600000;
// A fixed "now" well after every file's time.
const qint64 nowMs = QDateTime(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC).toMSecsSinceEpoch();

// A thumbnail name (40 hex digits) of n.
QString thumbName(int n, const char *suffix = ".jpg")
{
    return QString::fromLatin1(QCryptographicHash::hash(QByteArray::number(n), QCryptographicHash::Sha1).toHex()) +
           QString::fromLatin1(suffix);
}

bool makeFile(const QString &path, qint64 size, qint64 modifiedMs)
{
    if (!picfix::writeBytes(path, QByteArray(size, 'x')))
        return false;
    QFile f(path);
    return f.open(QIODevice::ReadWrite) &&
           f.setFileTime(QDateTime::fromMSecsSinceEpoch(modifiedMs, Qt::UTC), QFileDevice::FileModificationTime);
}

const QString releaseA = s("0a1b2c3d-0000-4000-8000-000000000001");

} // namespace

class TestCacheCare : public QObject
{
    Q_OBJECT

    store::Home m_home;
    std::unique_ptr<Library> m_lib;

    QString thumbs() const { return m_home.path(s("data/quenlet/thumbs-test")); }

    bool exec(const QString &sql, const QVariantList &binds = {})
    {
        const QString error = fixture::run(store::testDb(), sql, binds);
        if (!error.isEmpty())
            qWarning().noquote() << error;
        return error.isEmpty();
    }
    QVariant value(const QString &sql, const QVariantList &binds = {})
    {
        return fixture::value(store::testDb(), sql, binds);
    }
    void album(const QString &name, const QString &cover)
    {
        store::Album a{s("@1/") + name, name, s("Someone"), {}};
        a.cover = cover;
        store::addAlbum(a);
        // No release id: the sleeve run that a repair restarts has nothing to ask the network for.
        QVERIFY(exec(s("INSERT OR REPLACE INTO enrich_album(dir,art_status,status) VALUES(?,'OK','EMBEDDED')"),
                     {a.dir}));
    }
    void openLibrary()
    {
        m_lib = store::openedLibrary();
        pictures::install(*m_lib);
    }
    void useCacheFolder(const QString &dir)
    {
        Settings().setValue(s("storage/coversDir"), dir);
        Settings().remove(s("storage/coversMovingFrom"));
        art::rememberCoversDir(dir);
        art::rememberMovingFrom(QString());
    }
    void closeLibrary()
    {
        m_lib.reset();
        store::closeTestDb();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        Settings().setValue(s("storage/coversDir"), m_home.path(s("data/covers")));
        mb::setDataDir(m_home.path(s("data/quenlet")));
    }

    void cleanup() { closeLibrary(); }

    // The ceiling is a fifth of the pictures and the free space; the oldest unused files older
    // than an hour go until the pictures fit; young and used files stay.
    void sweepKeepsTheCeiling()
    {
        QTemporaryDir dir;
        const QString root = dir.filePath(s("thumbs"));
        // Ten files of 1000 bytes, file i is (20 - i) hours old.
        QStringList paths;
        for (int i = 0; i < 10; ++i) {
            paths << QDir::cleanPath(root + QLatin1Char('/') + thumbName(i));
            QVERIFY(makeFile(paths.last(), 1000, nowMs - (20 - i) * hourMs));
        }
        // The youngest is 59 minutes old; the oldest is in use.
        QVERIFY(makeFile(paths[9], 1000, nowMs - 59 * 60000));
        // A listener's file is neither counted nor removed.
        QVERIFY(makeFile(root + s("/notes.txt"), 50000, nowMs - 100 * hourMs));

        const auto inUse = [&paths](const QString &p) { return p == paths[0]; };
        // 10000 bytes of pictures and 5000 free: the ceiling is 3000.
        const auto reports = cache::sweep({{root, cache::Thumbs}}, inUse, {},
                                          [](const QString &) { return qint64(5000); }, nowMs);
        QCOMPARE(reports.size(), 1);
        const cache::SweepReport &r = reports[0];
        QCOMPARE(r.bytes, 10000);
        QCOMPARE(r.files, 10);
        QCOMPARE(r.freeBytes, 5000);
        QCOMPARE(r.ceiling, 3000);
        QCOMPARE(r.removedFiles, 7);
        QCOMPARE(r.removedBytes, 7000);
        QVERIFY(!r.stopped);
        QVERIFY(QFile::exists(paths[0]));
        for (int i = 1; i <= 7; ++i)
            QVERIFY2(!QFile::exists(paths[i]), qPrintable(paths[i]));
        QVERIFY(QFile::exists(paths[8]));
        QVERIFY(QFile::exists(paths[9]));
        QVERIFY(QFile::exists(root + s("/notes.txt")));

        // With plenty of room nothing goes; an unknown free space gets the fixed ceiling.
        const auto roomy = cache::sweep({{root, cache::Thumbs}}, inUse, {},
                                        [](const QString &) { return qint64(1) << 40; }, nowMs);
        QCOMPARE(roomy[0].removedFiles, 0);
        const auto unknown = cache::sweep({{root, cache::Thumbs}}, inUse, {},
                                          [](const QString &) { return qint64(-1); }, nowMs);
        QCOMPARE(unknown[0].ceiling, cache::fixedCeiling);
        QCOMPARE(unknown[0].removedFiles, 0);
        QVERIFY(cache::reportLine(unknown[0], 5).contains(s("ελεύθερα ? MB")));
    }

    void partialFilesByAge_data()
    {
        QTest::addColumn<qint64>("ageMs");
        QTest::addColumn<bool>("removed");
        QTest::addRow("121 s") << qint64(121000) << true;
        QTest::addRow("120 s") << qint64(120000) << false;
    }

    void partialFilesByAge()
    {
        QFETCH(qint64, ageMs);
        QFETCH(bool, removed);
        QTemporaryDir dir;
        const QString part = dir.filePath(thumbName(1, ".jpg.part"));
        QVERIFY(makeFile(part, 300, nowMs - ageMs));
        const auto reports = cache::sweep({{dir.path(), cache::Thumbs}}, [](const QString &) { return false; }, {},
                                          [](const QString &) { return qint64(1) << 30; }, nowMs);
        QCOMPARE(reports.size(), 1);
        QCOMPARE(reports[0].partsRemoved, removed ? 1 : 0);
        QCOMPARE(reports[0].files, removed ? 0 : 1);
        QCOMPARE(QFile::exists(part), !removed);
    }

    // Same times go in the order of their paths; two folders of one volume share one ceiling.
    void sameTimeByPathAndOneVolume()
    {
        QTemporaryDir dir;
        const QString thumbsRoot = dir.filePath(s("thumbs"));
        const QString facesRoot = dir.filePath(s("faces"));
        QStringList names;
        for (int i = 0; i < 4; ++i)
            names << thumbName(i);
        std::sort(names.begin(), names.end());
        for (const QString &name : names)
            QVERIFY(makeFile(thumbsRoot + QLatin1Char('/') + name, 1000, nowMs - 5 * hourMs));
        const QString face = facesRoot + s("/f-") + thumbName(9);
        QVERIFY(makeFile(face, 1000, nowMs - 2 * hourMs));
        // 5000 bytes and 0 free: the ceiling is 1000, so the four older files go, the face stays.
        const auto reports = cache::sweep({{thumbsRoot, cache::Thumbs}, {facesRoot, cache::Faces}},
                                          [](const QString &) { return false; }, {},
                                          [](const QString &) { return qint64(0); }, nowMs);
        QCOMPARE(reports.size(), 1);
        QCOMPARE(reports[0].files, 5);
        QCOMPARE(reports[0].removedFiles, 4);
        QVERIFY(QFile::exists(face));

        // Two of the same time: only one must go, and it is the smaller path. 2000 bytes and
        // 5500 free make a ceiling of 1500.
        for (int i = 0; i < 2; ++i)
            QVERIFY(makeFile(thumbsRoot + QLatin1Char('/') + names[i], 1000, nowMs - 5 * hourMs));
        const auto second = cache::sweep({{thumbsRoot, cache::Thumbs}}, [](const QString &) { return false; }, {},
                                         [](const QString &) { return qint64(5500); }, nowMs);
        QCOMPARE(second[0].removedFiles, 1);
        QVERIFY(!QFile::exists(thumbsRoot + QLatin1Char('/') + names[0]));
        QVERIFY(QFile::exists(thumbsRoot + QLatin1Char('/') + names[1]));
    }

    void stopEndsTheSweep()
    {
        QTemporaryDir dir;
        QVERIFY(makeFile(dir.filePath(thumbName(1)), 1000, nowMs - 5 * hourMs));
        const auto reports = cache::sweep({{dir.path(), cache::Thumbs}, {s("/no/such/folder"), cache::Thumbs}},
                                          [](const QString &) { return false; }, [] { return true; },
                                          [](const QString &) { return qint64(0); }, nowMs);
        QCOMPARE(reports.size(), 1);
        QVERIFY(reports[0].stopped);
        QVERIFY(QFile::exists(dir.filePath(thumbName(1))));
        QVERIFY(cache::reportLine(reports[0], 1).endsWith(s(" · ΚΟΠΗΚΕ · 1 ms")));
    }

    void sizeTexts_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("down");
        QTest::addColumn<QString>("up");
        QTest::addRow("0") << qint64(0) << s("0 B") << s("0 B");
        QTest::addRow("999") << qint64(999) << s("999 B") << s("999 B");
        QTest::addRow("1000") << qint64(1000) << s("1 KB") << s("1 KB");
        QTest::addRow("999999") << qint64(999999) << s("999 KB") << s("1000 KB");
        QTest::addRow("1500000") << qint64(1500000) << s("1 MB") << s("2 MB");
        QTest::addRow("1234567890") << qint64(1234567890) << s("1.2 GB") << s("1.3 GB");
        QTest::addRow("1000000000") << qint64(1000000000) << s("1.0 GB") << s("1.0 GB");
        QTest::addRow("1049999999") << qint64(1049999999) << s("1.0 GB") << s("1.1 GB");
        QTest::addRow("2.5 TB") << qint64(2500000000001) << s("2.5 TB") << s("2.6 TB");
    }

    void sizeTexts()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, down);
        QFETCH(QString, up);
        QCOMPARE(art::bytesTextDown(std::uint64_t(bytes)), down);
        QCOMPARE(art::bytesTextUp(bytes), up);
    }

    // Pseudo and in-memory file systems and system areas are never offered; every entry follows
    // the target and room rules.
    void storageVolumesOffered()
    {
        QVERIFY(!art::offerableVolume(QStorageInfo(s("/proc"))));
        QVERIFY(!art::offerableVolume(QStorageInfo(s("/sys"))));
        QVERIFY(!art::offerableVolume(QStorageInfo()));
        if (QFileInfo(s("/dev/shm")).isDir())
            QVERIFY(!art::offerableVolume(QStorageInfo(s("/dev/shm"))));
        const qint64 bytes = 1000000000;
        const QVariantList volumes = art::storageVolumes(bytes);
        for (const QVariant &v : volumes) {
            const QVariantMap e = v.toMap();
            const QString root = e.value(s("root")).toString();
            const QStorageInfo volume(root);
            QVERIFY2(art::offerableVolume(volume), qPrintable(root));
            QVERIFY(!root.startsWith(s("/run")) && !root.startsWith(s("/snap")) && !root.startsWith(s("/boot")));
            QVERIFY(volume.fileSystemType() != "tmpfs");
            const QString target = e.value(s("target")).toString();
            if (root == QDir::rootPath())
                QCOMPARE(target, QFileInfo(libraryDbPath()).absolutePath() + s("/covers"));
            else
                QCOMPARE(target, root + s("/Quenlet/covers"));
            const qint64 free = e.value(s("free")).toLongLong();
            QCOMPARE(e.value(s("enough")).toBool(), bytes + bytes / 20 < free);
            QCOMPARE(e.value(s("freeText")).toString(), art::bytesTextDown(std::uint64_t(free)));
            QCOMPARE(e.value(s("current")).toBool(), root == QStorageInfo(art::coversDir()).rootPath());
        }
    }

    // The measurement counts both folders; asked three times at once it runs at most twice; one
    // cut short by a stop clears its mark, so a later ask measures again.
    void measurement()
    {
        Settings().setValue(s("library/folders"), QStringList{m_home.music()});
        QDir(art::coversDir()).removeRecursively();
        QVERIFY(makeFile(art::coversDir() + s("/ab/mb-x.jpg"), 1000, nowMs));
        QVERIFY(makeFile(art::coversDir() + s("/notes.txt"), 500, nowMs));
        m_lib = scanfix::libraryWithScan(m_home.music());
        pictures::install(*m_lib);
        QSignalSpy changed(m_lib.get(), &Library::cacheChanged);
        m_lib->measureCache();
        m_lib->measureCache();
        m_lib->measureCache();
        QVERIFY(changed.wait(30000));
        QTRY_COMPARE_WITH_TIMEOUT(changed.size(), 2, 30000);
        QTest::qWait(100);
        QCOMPARE(changed.size(), 2);
        // The opening's empty ".sharded" marker counts as a file.
        QCOMPARE(m_lib->cacheFileCount(), 3);
        QCOMPARE(m_lib->cacheByteCount(), 1500);
        const QVariantMap info = m_lib->cacheInfo();
        QCOMPARE(info.value(s("dir")).toString(), art::coversDir());
        QCOMPARE(info.value(s("size")).toString(), s("2 KB"));
        QCOMPARE(info.value(s("files")).toLongLong(), 3);

        // Stopped: the measurement ends without a report.
        m_lib->stopForNow();
        changed.clear();
        QVERIFY(makeFile(art::coversDir() + s("/cd/mb-y.jpg"), 1000, nowMs));
        m_lib->measureCache();
        QTest::qWait(200);
        QCOMPARE(m_lib->cacheFileCount(), 3);
        // A new look lifts the stop, and the next measurement runs.
        QSignalSpy settled(m_lib.get(), &Library::scanSettled);
        m_lib->incrementalScan();
        QVERIFY(settled.wait(60000));
        changed.clear();
        m_lib->measureCache();
        QTRY_COMPARE_WITH_TIMEOUT(m_lib->cacheFileCount(), 4, 30000);
    }

    // Music stopping asks for the sweep once a scan has settled; a stopped library starts none;
    // a sweep that ran to its end is not repeated.
    void sweepStartsWhenMusicStops()
    {
        Settings().setValue(s("library/folders"), QStringList{m_home.music()});
        const QString thumbsRoot = QFileInfo(libraryDbPath()).absolutePath() + s("/thumbs");
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        const QString part = thumbsRoot + QLatin1Char('/') + thumbName(7, ".jpg.part");
        QVERIFY(makeFile(part, 100, now - 10 * 60000));
        m_lib = scanfix::libraryWithScan(m_home.music());
        pictures::install(*m_lib);

        m_lib->setListening(false);
        QVERIFY(!m_lib->sweepRunning()); // no scan has settled yet
        m_lib->setScanSettledOnce();
        m_lib->stopForNow();
        m_lib->setListening(false);
        QVERIFY(!m_lib->sweepRunning());
        QVERIFY(QFile::exists(part));

        QSignalSpy settled(m_lib.get(), &Library::scanSettled);
        m_lib->incrementalScan(); // a new look lifts the stop
        QVERIFY(settled.wait(60000));
        QTRY_VERIFY_WITH_TIMEOUT(m_lib->sweepRunning(), 30000); // the settling asked for it
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(part), 30000);

        // Finished: it stays done for the run.
        QVERIFY(makeFile(part, 100, now - 10 * 60000));
        m_lib->setListening(true);
        m_lib->setListening(false);
        QTest::qWait(200);
        QVERIFY(QFile::exists(part));
    }

    // A broken cache picture used by three albums and a box: one repair however often it is
    // reported; the records are cleared and marked, the file goes, the count is kept.
    void brokenCachePicture()
    {
        store::prepareLibrary(m_home.music());
        const QString file = art::shardedPath(s("mb-") + releaseA, s(".jpg"));
        QVERIFY(picfix::writeBytes(file, QByteArray("this is not a jpeg at all")));
        const QString stored = art::storedCoverForm(file);
        QVERIFY(stored.startsWith(s("cache:")));
        album(s("A"), stored);
        album(s("B"), stored);
        album(s("C"), stored);
        album(s("D"), s("cache:other.jpg"));
        QVERIFY(exec(s("UPDATE albums SET family_cover=?, family_cover_of='x' WHERE dir='@1/D'"), {stored}));
        openLibrary();

        QSignalSpy marked(m_lib.get(), &Library::markTickChanged);
        const int tickBefore = m_lib->markTick();
        QTest::ignoreMessage(QtInfoMsg, qPrintable(s("[cover] %1 did not open: removed, and it will be fetched or "
                                                     "taken from the music files again (try 1 of 3, 4 records)")
                                                       .arg(stored)));
        for (int i = 0; i < 10; ++i)
            m_lib->coverUnreadable(QUrl::fromLocalFile(file).toString());
        QVERIFY(marked.wait(30000));
        serialPool()->waitForDone();
        QCoreApplication::processEvents();
        QCOMPARE(m_lib->markTick(), tickBefore + 1);
        QVERIFY(!QFile::exists(file));
        QCOMPARE(value(s("SELECT count(*) FROM albums WHERE cover=? OR family_cover=?"), {stored, stored}).toInt(), 0);
        QCOMPARE(value(s("SELECT count(*) FROM enrich_album WHERE art_status IS NULL")).toInt(), 3);
        QCOMPARE(value(s("SELECT value FROM meta WHERE key=?"), {art::coverRepairKey(stored)}).toString(), s("1"));
        QVERIFY(value(s("SELECT family_cover_of FROM albums WHERE dir='@1/D'")).isNull());

        // Reported again with no record using it: removed with its own line.
        QVERIFY(picfix::writeBytes(file, QByteArray("still broken")));
        QTest::ignoreMessage(QtInfoMsg, qPrintable(s("[cover] %1 did not open and no record used it: removed").arg(stored)));
        m_lib->coverUnreadable(file);
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(file), 30000);
        QCOMPARE(value(s("SELECT value FROM meta WHERE key=?"), {art::coverRepairKey(stored)}).toString(), s("2"));
    }

    // A picture that decodes is never touched; image: and qrc: addresses are ignored.
    void goodPictureAndProviderAddresses()
    {
        store::prepareLibrary(m_home.music());
        const QString file = art::shardedPath(s("mb-") + releaseA, s(".jpg"));
        QVERIFY(picfix::writeBytes(file, picfix::picture(Qt::red, 200)));
        const QString stored = art::storedCoverForm(file);
        album(s("A"), stored);
        openLibrary();
        m_lib->coverUnreadable(file);
        m_lib->coverUnreadable(s("image://thumb/") + stored);
        m_lib->coverUnreadable(s("qrc:/x.png"));
        QTest::qWait(50);
        serialPool()->waitForDone();
        QCoreApplication::processEvents();
        QVERIFY(QFile::exists(file));
        QCOMPARE(value(s("SELECT cover FROM albums WHERE dir='@1/A'")).toString(), stored);
        QVERIFY(value(s("SELECT value FROM meta WHERE key=?"), {art::coverRepairKey(stored)}).isNull());
    }

    // After three repairs the address is given up for the run.
    void givenUpAfterThreeTries()
    {
        store::prepareLibrary(m_home.music());
        const QString file = art::shardedPath(s("em-") + thumbName(3, ""), s(".jpg"));
        QVERIFY(picfix::writeBytes(file, QByteArray("broken")));
        const QString stored = art::storedCoverForm(file);
        album(s("A"), stored);
        QVERIFY(exec(s("INSERT OR REPLACE INTO meta(key,value) VALUES(?,'3')"), {art::coverRepairKey(stored)}));
        openLibrary();
        QTest::ignoreMessage(QtWarningMsg,
                             qPrintable(s("[cover] %1 still does not open after 3 tries — left as it is").arg(stored)));
        m_lib->coverUnreadable(file);
        QTest::qWait(50);
        serialPool()->waitForDone();
        QCoreApplication::processEvents();
        QVERIFY(QFile::exists(file));
        QCOMPARE(value(s("SELECT cover FROM albums WHERE dir='@1/A'")).toString(), stored);
        // Given up: a later report starts no job and logs nothing.
        m_lib->coverUnreadable(file);
        serialPool()->waitForDone();
        QCoreApplication::processEvents();
    }

    // A music-folder file that is no picture loses its records, never its bytes; a truncated
    // JPEG is left alone; each is warned about once.
    void musicFolderPictures()
    {
        store::prepareLibrary(m_home.music());
        const QString text = m_home.music() + s("/T/folder.jpg");
        const QByteArray textBytes("I am a shopping list, not a sleeve");
        QVERIFY(picfix::writeBytes(text, textBytes));
        const QString truncated = m_home.music() + s("/J/folder.jpg");
        const QByteArray jpeg = picfix::picture(Qt::blue, 300);
        QVERIFY(picfix::writeBytes(truncated, jpeg.left(jpeg.size() / 3)));
        const QString textStored = art::storedCoverForm(text);
        const QString jpegStored = art::storedCoverForm(truncated);
        QVERIFY(textStored.startsWith(s("@1/")));
        album(s("T"), textStored);
        album(s("J"), jpegStored);
        openLibrary();

        QSignalSpy marked(m_lib.get(), &Library::markTickChanged);
        QTest::ignoreMessage(QtWarningMsg, qPrintable(s("[cover] a picture in your music folder does not open: %1 (the "
                                                        "file is never touched)")
                                                          .arg(text)));
        QTest::ignoreMessage(QtInfoMsg,
                             qPrintable(s("[cover] %1 is not a picture: the record no longer uses it, and its sleeve "
                                          "will come from the music files or the archive (the file itself is left as "
                                          "it is; 1 records)")
                                            .arg(text)));
        m_lib->coverUnreadable(QUrl::fromLocalFile(text).toString());
        m_lib->coverUnreadable(text);
        QVERIFY(marked.wait(30000));
        QCOMPARE(value(s("SELECT cover FROM albums WHERE dir='@1/T'")).toString(), QString());
        QCOMPARE(picfix::readBytes(text), textBytes);

        QTest::ignoreMessage(QtWarningMsg, qPrintable(s("[cover] a picture in your music folder does not open: %1 (the "
                                                        "file is never touched)")
                                                          .arg(truncated)));
        m_lib->coverUnreadable(truncated);
        m_lib->coverUnreadable(truncated);
        QTest::qWait(50);
        serialPool()->waitForDone();
        QCoreApplication::processEvents();
        QCOMPARE(value(s("SELECT cover FROM albums WHERE dir='@1/J'")).toString(), jpegStored);
        QCOMPARE(picfix::readBytes(truncated), jpeg.left(jpeg.size() / 3));
    }

    // The thumbnail provider's hook reaches the repair, as start-up installs it.
    void thumbnailThatDoesNotDecode()
    {
        store::prepareLibrary(m_home.music());
        const QString file = art::shardedPath(s("mb-") + releaseA, s(".png"));
        QVERIFY(picfix::writeBytes(file, QByteArray("\x89PNG broken")));
        const QString stored = art::storedCoverForm(file);
        album(s("A"), stored);
        openLibrary();
        Library *lib = m_lib.get();
        ThumbProvider::setOnUnreadable([lib](const QString &path) { lib->coverUnreadable(path); });
        ThumbProvider provider(thumbs());
        QSignalSpy marked(m_lib.get(), &Library::markTickChanged);
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(s("^\\[cover\\] .* did not open: removed")));
        std::unique_ptr<QQuickImageResponse> response(provider.requestImageResponse(
            QString::fromLatin1(QUrl::toPercentEncoding(art::coverUrl(stored))), QSize(64, 64)));
        QVERIFY(marked.wait(30000));
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(file), 30000);
        QCOMPARE(value(s("SELECT cover FROM albums WHERE dir='@1/A'")).toString(), QString());
        ThumbProvider::setOnUnreadable({});
    }

    // A flat cache's release pictures go into buckets at the opening, their addresses follow, and
    // the marker makes the next opening a no-op.
    void bucketsOnceAtOpening()
    {
        const QString flat = m_home.path(s("data/flatcovers"));
        useCacheFolder(flat);
        store::prepareLibrary(m_home.music());
        const QString a = s("mb-") + releaseA + s(".jpg");
        const QString e = s("em-") + thumbName(5, ".png");
        const QString cassette = s("cassette-0123456789abcdef-v1.png");
        for (const QString &name : {a, e, cassette})
            QVERIFY(picfix::writeBytes(flat + QLatin1Char('/') + name, picfix::picture(Qt::red)));
        album(s("A"), s("cache:") + a);
        album(s("E"), QUrl::fromLocalFile(flat + QLatin1Char('/') + e).toString());
        QVERIFY(exec(s("UPDATE albums SET family_cover=? WHERE dir='@1/E'"), {QVariant(s("cache:") + a)}));
        QTest::ignoreMessage(QtInfoMsg, "[cache] moved 2 cached pictures into buckets");
        openLibrary();
        const QString aBucket = a.mid(3, 2).toLower() + QLatin1Char('/') + a;
        QVERIFY(QFile::exists(flat + QLatin1Char('/') + aBucket));
        QVERIFY(QFile::exists(flat + QLatin1Char('/') + e.mid(3, 2) + QLatin1Char('/') + e));
        QVERIFY(QFile::exists(flat + QLatin1Char('/') + cassette));
        QVERIFY(QFile::exists(flat + s("/.sharded")));
        QCOMPARE(value(s("SELECT cover FROM albums WHERE dir='@1/A'")).toString(), s("cache:") + aBucket);
        QCOMPARE(value(s("SELECT family_cover FROM albums WHERE dir='@1/E'")).toString(), s("cache:") + aBucket);
        const QString eCover = value(s("SELECT cover FROM albums WHERE dir='@1/E'")).toString();
        QVERIFY2(eCover.endsWith(e.mid(3, 2) + QLatin1Char('/') + e), qPrintable(eCover));
        closeLibrary();

        // A later flat file stays where it is: the migration ran once.
        QVERIFY(picfix::writeBytes(flat + s("/mb-") + thumbName(6, ".jpg"), picfix::picture(Qt::blue)));
        openLibrary();
        QVERIFY(QFile::exists(flat + s("/mb-") + thumbName(6, ".jpg")));
    }

    void moveRefusals_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("refusal");
        const QString cache = m_home.path(s("data/ref/covers"));
        QTest::addRow("empty") << QString() << s("No folder chosen.");
        QTest::addRow("same with a slash") << cache + s("/") << s("The pictures are already there.");
        QTest::addRow("its parent stands for it") << m_home.path(s("data/ref")) << s("The pictures are already there.");
        QTest::addRow("inside") << cache + s("/new") << s("Choose a folder outside the current one.");
        QTest::addRow("a file in the way") << m_home.path(s("data/afile")) << s("Quenlet cannot create that folder. "
                                                                              "Check the disk is connected and writable.");
    }

    void moveRefusals()
    {
        QFETCH(QString, target);
        QFETCH(QString, refusal);
        useCacheFolder(m_home.path(s("data/ref/covers")));
        // A plain file where the folder would go.
        if (!QFileInfo::exists(m_home.path(s("data/afile"))))
            QVERIFY(picfix::writeBytes(m_home.path(s("data/afile")), "x"));
        store::prepareLibrary(m_home.music());
        openLibrary();
        QCOMPARE(m_lib->moveCache(target), refusal);
        QVERIFY(!m_lib->cacheMoving());
        QCOMPARE(art::coversMovingFrom(), QString());
    }

    // Two moves: the chosen folders' own files stay, only the cache's names travel, addresses
    // stored as file URLs follow, and the old folder goes only when the move emptied it.
    void twoMovesKeepTheListenersFiles()
    {
        const QString first = m_home.path(s("data/mvcovers"));
        useCacheFolder(first);
        store::prepareLibrary(m_home.music());
        const QString name = s("mb-") + releaseA + s(".jpg");
        const QString rel = name.mid(3, 2) + QLatin1Char('/') + name;
        QVERIFY(picfix::writeBytes(first + QLatin1Char('/') + rel, picfix::picture(Qt::red)));
        QVERIFY(picfix::writeBytes(first + s("/x.expect"), "back\n"));
        QVERIFY(picfix::writeBytes(first + s("/.sharded"), ""));
        album(s("A"), QUrl::fromLocalFile(first + QLatin1Char('/') + rel).toString());
        album(s("B"), s("cache:") + rel);
        const QString chosen = m_home.path(s("chosen"));
        QVERIFY(picfix::writeBytes(chosen + s("/mine.txt"), "my own words"));
        QVERIFY(picfix::writeBytes(chosen + s("/mb-mine.jpg"), "my own picture"));
        openLibrary();

        QSignalSpy organise(m_lib.get(), &Library::organiseLogChanged);
        QCOMPARE(m_lib->moveCache(chosen), QString());
        QCOMPARE(art::coversDir(), chosen + s("/covers"));
        QTRY_VERIFY_WITH_TIMEOUT(!m_lib->cacheMoving(), 30000);
        QVERIFY(QFile::exists(chosen + s("/covers/") + rel));
        QVERIFY(QFile::exists(chosen + s("/covers/x.expect")));
        QVERIFY(!QFileInfo::exists(first)); // emptied, so removed
        QCOMPARE(art::coversMovingFrom(), QString());
        QCOMPARE(m_lib->cacheMoveDone(), 3);
        QCOMPARE(value(s("SELECT cover FROM albums WHERE dir='@1/A'")).toString(),
                 QUrl::fromLocalFile(chosen + s("/covers/") + rel).toString());
        QCOMPARE(value(s("SELECT cover FROM albums WHERE dir='@1/B'")).toString(), s("cache:") + rel);
        QVERIFY(m_lib->organiseLog().join(QLatin1Char('\n')).contains(s("Moved 3 pictures to their new home")));

        // The second move leaves from the chosen folder: its own files stay, with the folder.
        QVERIFY(picfix::writeBytes(chosen + s("/covers/notes.txt"), "also mine"));
        const QString second = m_home.path(s("second/covers"));
        QCOMPARE(m_lib->moveCache(second), QString());
        QTRY_VERIFY_WITH_TIMEOUT(!m_lib->cacheMoving(), 30000);
        QVERIFY(QFile::exists(second + QLatin1Char('/') + rel));
        QCOMPARE(picfix::readBytes(chosen + s("/mine.txt")), QByteArray("my own words"));
        QCOMPARE(picfix::readBytes(chosen + s("/mb-mine.jpg")), QByteArray("my own picture"));
        QCOMPARE(picfix::readBytes(chosen + s("/covers/notes.txt")), QByteArray("also mine"));
        QVERIFY(!QFileInfo::exists(chosen + s("/covers/") + rel.left(2)));
    }

    // A move to another file system cut short (the program ended halfway) resumes from what is
    // left in the old folder.
    void moveAcrossFileSystemsResumes()
    {
        QTemporaryDir other(s("/dev/shm/quenlet-test-XXXXXX"));
        if (!other.isValid() || QStorageInfo(other.path()).rootPath() == QStorageInfo(m_home.path(s("."))).rootPath())
            QSKIP("no second file system to move to");
        const QString from = m_home.path(s("data/resume"));
        const QString to = other.filePath(s("covers"));
        QStringList rels;
        for (int i = 0; i < 5; ++i) {
            const QString name = s("em-") + thumbName(i, ".jpg");
            rels << name.mid(3, 2) + QLatin1Char('/') + name;
        }
        // Two already carried over before the program ended; three still in the old place.
        for (int i = 0; i < 5; ++i)
            QVERIFY(picfix::writeBytes((i < 2 ? to : from) + QLatin1Char('/') + rels[i], picfix::picture(Qt::green)));
        {
            Settings settings;
            settings.setValue(s("storage/coversDir"), to);
            settings.setValue(s("storage/coversMovingFrom"), from);
        }
        art::rememberCoversDir(to);
        art::rememberMovingFrom(from);
        store::prepareLibrary(m_home.music());
        album(s("C"), QUrl::fromLocalFile(from + QLatin1Char('/') + rels[3]).toString());
        openLibrary();
        QCOMPARE(m_lib->moveCache(m_home.path(s("elsewhere"))), s("A move was left unfinished. Finish that one first."));
        // A picture still in the old place is shown from there meanwhile.
        QCOMPARE(art::coverUrl(s("cache:") + rels[4]), QUrl::fromLocalFile(from + QLatin1Char('/') + rels[4]).toString());
        m_lib->continueMove();
        QTRY_VERIFY_WITH_TIMEOUT(!m_lib->cacheMoving(), 30000);
        QCOMPARE(m_lib->cacheMoveTotal(), 3);
        for (const QString &rel : rels)
            QVERIFY2(QFile::exists(to + QLatin1Char('/') + rel), qPrintable(rel));
        QVERIFY(!QFileInfo::exists(from));
        QCOMPARE(art::coversMovingFrom(), QString());
        QCOMPARE(value(s("SELECT cover FROM albums WHERE dir='@1/C'")).toString(),
                 QUrl::fromLocalFile(to + QLatin1Char('/') + rels[3]).toString());
        closeLibrary();
        useCacheFolder(m_home.path(s("data/covers")));
    }

    // Crates: no album, title-and-artist or family twice across crates; a genre whose albums are
    // all taken still shows its first candidate; a genre without sleeves has an empty crate; the
    // same day gives the same crates.
    void cratesHoldNoRepeats()
    {
        store::prepareLibrary(m_home.music());
        for (int i = 0; i < 4; ++i) {
            store::Album a{s("@1/J%1").arg(i), s("Title %1").arg(i), s("Someone"), {}};
            a.cover = s("cache:j%1.jpg").arg(i);
            store::addAlbum(a);
        }
        // The same title and artist in another folder, and an album sharing a family.
        store::Album twin{s("@1/Twin"), s("title 0"), s("someone"), {}};
        twin.cover = s("cache:twin.jpg");
        store::addAlbum(twin);
        store::Album bare{s("@1/Bare"), s("Bare"), s("Nobody"), {}, s("Silence")};
        store::addAlbum(bare);
        openLibrary();
        QSqlDatabase db = store::testDb();
        const qint64 day = art::crateDay();
        const auto fronts = art::computeCrateFronts(db, 4, day);
        QVERIFY(fronts.has_value());
        const QVariantList fresh = fronts->value(QString());
        QCOMPARE(fresh.size(), 4);
        QSet<QString> titles;
        for (const QVariant &e : fresh)
            titles.insert(e.toMap().value(s("title")).toString().toLower());
        QCOMPARE(titles.size(), 4); // the twin never joins its double
        // Every Jazz album is in the new arrivals: the genre shows its first candidate.
        QCOMPARE(fronts->value(s("Jazz")).size(), 1);
        // Silence has no sleeve at all.
        QVERIFY(fronts->contains(s("Silence")));
        QVERIFY(fronts->value(s("Silence")).isEmpty());
        // The same day gives the same choice.
        QCOMPARE(*art::computeCrateFronts(db, 4, day), *fronts);
        QVERIFY(!art::computeCrateFronts(db, 0, day).has_value());
        QVERIFY(art::crateSeed(day) >= 0);
    }

    // The window's crateFront answers from memory, starts a job when stale, and a shelves change
    // soon after brings a fresh choice through the retry.
    void crateFrontFollowsShelves()
    {
        store::prepareLibrary(m_home.music());
        store::Album a{s("@1/A"), s("A"), s("Someone"), {}};
        a.cover = s("cache:a.jpg");
        store::addAlbum(a);
        openLibrary();
        QSignalSpy changed(m_lib.get(), &Library::cratesChanged);
        const int before = art::shelvesGeneration.load();
        emit m_lib->shelvesChanged();
        QCOMPARE(art::shelvesGeneration.load(), before + 1);
        QTRY_VERIFY_WITH_TIMEOUT(!m_lib->crateFront(QString()).isEmpty(), 30000);
        const QVariantList first = m_lib->crateFront(QString());
        QCOMPARE(first.size(), 1);
        QCOMPARE(first[0].toMap().keys(), (QStringList{s("cover"), s("path")}));
        QCOMPARE(first[0].toMap().value(s("path")).toString(), s("@1/A"));
        const int tick = m_lib->cratesTick();

        store::Album b{s("@1/B"), s("B"), s("Someone"), {}};
        b.cover = s("cache:b.jpg");
        store::addAlbum(b);
        emit m_lib->shelvesChanged();
        m_lib->crateFront(QString());
        QTRY_COMPARE_WITH_TIMEOUT(m_lib->crateFront(QString()).size(), 2, 30000);
        QCOMPARE(m_lib->cratesTick(), tick + 1);
    }

    // A compilation's fan: nothing for an ordinary artist; up to five albums with sleeves, no
    // family or title twice, the same all day; the front list is middle-first.
    void compilationFans()
    {
        store::prepareLibrary(m_home.music());
        const QString va = s("Various Artists");
        for (int i = 0; i < 8; ++i) {
            store::Album a{s("@1/V%1").arg(i), s("Hits %1").arg(i), va, {}};
            a.cover = s("cache:v%1.jpg").arg(i);
            store::addAlbum(a);
        }
        store::Album same{s("@1/Vsame"), s("HITS 0"), va, {}};
        same.cover = s("cache:vs.jpg");
        store::addAlbum(same);
        QVERIFY(exec(s("UPDATE albums SET family=7 WHERE dir IN ('@1/V1','@1/V2','@1/V3','@1/V4','@1/V5')")));
        openLibrary();
        QSignalSpy faces(m_lib.get(), &Library::facesReady);
        QVERIFY(m_lib->artistCrate(s("Someone")).isEmpty());
        QVERIFY(m_lib->artistCrate(va).isEmpty());
        QVERIFY(faces.wait(30000));
        QCOMPARE(faces.first().at(0).toString(), s(":artists"));
        const QStringList covers = m_lib->artistCrate(va);
        QVERIFY(!covers.isEmpty() && covers.size() <= 5);

        const QVariantList rows = art::dailyCrate(store::testDb(), va, 5, art::crateDay());
        QCOMPARE(rows.size(), covers.size());
        QSet<QString> titles;
        int family = 0;
        for (const QVariant &r : rows) {
            const QString dir = r.toMap().value(s("path")).toString();
            titles.insert(r.toMap().value(s("title")).toString().toLower());
            if (QStringList{s("@1/V1"), s("@1/V2"), s("@1/V3"), s("@1/V4"), s("@1/V5")}.contains(dir))
                ++family;
        }
        QCOMPARE(titles.size(), rows.size());
        QVERIFY(family <= 1);
        // Eight albums, one family of five counting once, one title twice: four different ones.
        QCOMPARE(rows.size(), 4);
        QCOMPARE(art::dailyCrate(store::testDb(), va, 5, art::crateDay()), rows);
        QVERIFY(art::dailyCrate(store::testDb(), s("Someone"), 5, art::crateDay()).isEmpty());
        QCOMPARE(m_lib->artistCrateFront(va).size(), rows.size());
    }

    void fanFrontMiddleFirst_data()
    {
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QStringList>("front");
        QTest::addRow("five") << QStringList{s("0"), s("1"), s("2"), s("3"), s("4")}
                              << QStringList{s("2"), s("1"), s("3"), s("0"), s("4")};
        QTest::addRow("four") << QStringList{s("0"), s("1"), s("2"), s("3")}
                              << QStringList{s("1"), s("2"), s("0"), s("3")};
        QTest::addRow("three") << QStringList{s("0"), s("1"), s("2")} << QStringList{s("1"), s("0"), s("2")};
        QTest::addRow("two") << QStringList{s("0"), s("1")} << QStringList{s("0"), s("1")};
        QTest::addRow("one") << QStringList{s("0")} << QStringList{s("0")};
    }

    void fanFrontMiddleFirst()
    {
        QFETCH(QStringList, folders);
        QFETCH(QStringList, front);
        store::prepareLibrary(m_home.music());
        openLibrary();
        const QString va = s("Various Artists");
        m_lib->artistCrate(va); // sets today's fan day and asks once
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        QVERIFY(m_lib->artistCrate(va).isEmpty()); // no albums: not asked again today
        m_lib->artistCrateArrived(va, art::crateDay(), folders, folders);
        QCOMPARE(m_lib->artistCrateFront(va), front);
        QCOMPARE(m_lib->artistCrate(va), folders);
    }
};

QTEST_MAIN(TestCacheCare)
#include "tst_cachecare.moc"
