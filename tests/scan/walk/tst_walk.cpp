/*
 * Tests the folder walk. It checks how a root list is reduced to its outermost distinct folders,
 * how a folder's leading music suffix is picked and how cover file names are ranked. walkRoot is
 * run over a generated tree, then over an unreadable folder and after a stop, and the wait that
 * yields to music playback is checked. The Library and its Scanner are built once and shared, so
 * each case that changes scanner state (walked count, unopened list, stop flag, listening,
 * low-running probe) resets or restores it itself.
 */
#include "scan/walk/walk.h"

#include "tests/scan/scanfixture.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace quenlet::scan;
using namespace Qt::StringLiterals;

class TestWalk : public QObject
{
    Q_OBJECT

private:
    store::Home m_home;
    std::unique_ptr<Library> m_lib;

    Scanner &scan() { return scanfix::scannerOf(*m_lib); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        m_lib = scanfix::libraryWithScan(m_home.music());
        // The shared library is expected to have its scan work in place before any walk runs.
        QVERIFY(m_lib->scanWork());
    }

    void cleanupTestCase() { m_lib.reset(); }

    // Paths compare case-sensitively; a trailing slash is dropped; blank entries and folders
    // inside another given root go; the first-seen order stays. "/m/Jazzier" only shares a prefix
    // with "/m/Jazz" and is not inside it.
    void outermost_data()
    {
        QTest::addColumn<QStringList>("given");
        QTest::addColumn<QStringList>("walked");
        QTest::addRow("letter case is another folder")
            << QStringList{u"/m/Jazz"_s, u"/m/jazz"_s} << QStringList{u"/m/Jazz"_s, u"/m/jazz"_s};
        QTest::addRow("trailing slash is the same folder")
            << QStringList{u"/m/Jazz/"_s, u"/m/Jazz"_s} << QStringList{u"/m/Jazz"_s};
        QTest::addRow("inside another, blanks")
            << QStringList{u"/m/Jazz/Live"_s, u" "_s, u""_s, u"/m/Jazz"_s} << QStringList{u"/m/Jazz"_s};
        QTest::addRow("order kept") << QStringList{u"/b"_s, u"/a"_s} << QStringList{u"/b"_s, u"/a"_s};
        QTest::addRow("a name that only starts alike")
            << QStringList{u"/m/Jazz"_s, u"/m/Jazzier"_s} << QStringList{u"/m/Jazz"_s, u"/m/Jazzier"_s};
    }
    void outermost()
    {
        QFETCH(QStringList, given);
        QFETCH(QStringList, walked);
        QCOMPARE(outermostRoots(given), walked);
    }

    // Priority by suffix: an ISO image first, then the first DSD file in listing order (dff or
    // dsf), then flac, then wav, else the first other music file. The suffix comes back lower
    // case, so "disc.ISO" gives "iso".
    void leading_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("suffix");
        QTest::addRow("iso wins") << QStringList{u"a.flac"_s, u"disc.ISO"_s, u"b.dsf"_s} << u"iso"_s;
        QTest::addRow("first dsd") << QStringList{u"a.flac"_s, u"b.dff"_s, u"c.dsf"_s} << u"dff"_s;
        QTest::addRow("flac before wav") << QStringList{u"a.wav"_s, u"b.flac"_s} << u"flac"_s;
        QTest::addRow("wav before mp3") << QStringList{u"a.mp3"_s, u"b.wav"_s} << u"wav"_s;
        QTest::addRow("first other") << QStringList{u"a.ogg"_s, u"b.mp3"_s} << u"ogg"_s;
        QTest::addRow("no music") << QStringList{u"cover.jpg"_s, u"notes.txt"_s} << u""_s;
    }
    void leading()
    {
        QFETCH(QStringList, names);
        QFETCH(QString, suffix);
        QFileInfoList files;
        for (const QString &n : names)
            files.append(QFileInfo(QStringLiteral("/x/") + n));
        // The "untouched" marker shows that the out argument is left alone when no music is found.
        QString got = QStringLiteral("untouched");
        const bool music = leadingSuffix(files, got);
        QCOMPARE(music, !suffix.isEmpty());
        QCOMPARE(got, suffix.isEmpty() ? QStringLiteral("untouched") : suffix);
    }

    // The rank depends on both name and size. A size of 1000 or 2000000 ranks 0 while 5000 and
    // 200000 can rank, and back covers and webp files rank 0 whatever their size.
    void coverNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("rank");
        QTest::addRow("Cover.JPG 200 KB") << u"Cover.JPG"_s << 200000 << 5;
        QTest::addRow("album.png") << u"album.png"_s << 5000 << 1;
        QTest::addRow("webp") << u"cover.webp"_s << 200000 << 0;
        QTest::addRow("back") << u"back.jpg"_s << 200000 << 0;
        QTest::addRow("too small") << u"folder.jpg"_s << 1000 << 0;
        QTest::addRow("too large") << u"front.png"_s << 2000000 << 0;
    }
    void coverNames()
    {
        QFETCH(QString, name);
        QFETCH(int, size);
        QFETCH(int, rank);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        QVERIFY(scanfix::writeFile(path, size));
        QCOMPARE(coverNameRank(QFileInfo(path)), rank);
    }

    // One generated tree shows every rule of the walk at once.
    void walkTree()
    {
        QTemporaryDir tmp;
        // Cleaned so that the walked paths and the expected strings match exactly.
        const QString root = QDir::cleanPath(tmp.filePath(QStringLiteral("root")));
        QVERIFY(scanfix::writeFile(root + QStringLiteral("/A/01 One.flac")));
        QVERIFY(scanfix::writeFile(root + QStringLiteral("/A/cover.jpg"), 4096));
        // A hidden file and a hidden folder: neither may appear in the results.
        QVERIFY(scanfix::writeFile(root + QStringLiteral("/A/.hidden.flac")));
        QVERIFY(scanfix::writeFile(root + QStringLiteral("/.secret/x.flac")));
        QVERIFY(scanfix::writeFile(root + QStringLiteral("/Film/BDMV/index.bdmv")));
        QVERIFY(scanfix::writeFile(root + QStringLiteral("/Disc/image.iso")));
        QVERIFY(scanfix::writeFile(root + QStringLiteral("/Disc/image.cue")));
        QVERIFY(QDir().mkpath(root + QStringLiteral("/Empty")));
        QVERIFY(scanfix::writeFile(tmp.filePath(QStringLiteral("elsewhere/song.mp3"))));
        QVERIFY(scanfix::writeFile(tmp.filePath(QStringLiteral("elsewhere/deeper/x.flac"))));
        // A symlink from inside the root to a folder outside it. The expectations list Link itself
        // but not its "deeper" subfolder.
        QVERIFY(QFile::link(tmp.filePath(QStringLiteral("elsewhere")), root + QStringLiteral("/Link")));

        QSignalSpy walking(m_lib.get(), &Library::walking);
        QSignalSpy sleeves(m_lib.get(), &Library::walkSleeve);
        // Cleared so that the count of 7 checked below belongs to this walk alone.
        scan().resetWalkedFolders();
        Walked w;
        QVERIFY(walkRoot(scan(), root, w));

        QStringList expected{root,
                             root + QStringLiteral("/A"),
                             root + QStringLiteral("/Disc"),
                             root + QStringLiteral("/Empty"),
                             root + QStringLiteral("/Film"),
                             root + QStringLiteral("/Film/BDMV"),
                             root + QStringLiteral("/Link")};
        // The expected list is sorted to match the walk's folder order.
        std::sort(expected.begin(), expected.end());
        QCOMPARE(w.folders, expected);
        QCOMPARE(w.albumFolders.value(root + QStringLiteral("/A")), QStringLiteral("flac"));
        QCOMPARE(w.albumFolders.value(root + QStringLiteral("/Disc")), QStringLiteral("iso"));
        QCOMPARE(w.albumFolders.value(root + QStringLiteral("/Link")), QStringLiteral("mp3"));
        // Only A, Disc and Link count as album folders; root, Empty, Film and Film/BDMV do not.
        QCOMPARE(w.albumFolders.size(), 3);
        QVERIFY(w.discFolders.value(root + QStringLiteral("/Film")).hasBdmv);
        QVERIFY(w.discFolders.value(root + QStringLiteral("/Film")).images.isEmpty());
        const DiscFolder disc = w.discFolders.value(root + QStringLiteral("/Disc"));
        QVERIFY(!disc.hasBdmv);
        QCOMPARE(disc.images.size(), 1);
        QCOMPARE(disc.images.first().fileName(), QStringLiteral("image.iso"));
        QCOMPARE(w.files.value(root + QStringLiteral("/A")).size(), 2); // the hidden file is not there
        QCOMPARE(scan().walkedFolders(), 7);
        QVERIFY(!walking.isEmpty());
        // The last walking signal carries the final count and an empty folder path.
        QCOMPARE(walking.last().at(0).toInt(), 7);
        QCOMPARE(walking.last().at(1).toString(), QString());
        // Exactly one sleeve is reported, the 4096-byte cover in A.
        QCOMPARE(sleeves.size(), 1);
        QVERIFY(sleeves.first().at(0).toString().endsWith(QStringLiteral("/A/cover.jpg")));
    }

    void unreadableFolderIsLeftAsItWas()
    {
        if (::geteuid() == 0)
            QSKIP("root lists a mode-000 folder; the probe itself is tested in a child without privileges");
        QTemporaryDir tmp;
        const QString root = tmp.path();
        const QString locked = root + QStringLiteral("/Locked");
        QVERIFY(QDir().mkpath(locked));
        ::chmod(QFile::encodeName(locked).constData(), 0);
        // Emptied first so that the list read after the walk holds only this walk's unopened
        // folders.
        scan().takeUnopened();
        scan().resetWalkedFolders();
        Walked w;
        QVERIFY(walkRoot(scan(), root, w));
        ::chmod(QFile::encodeName(locked).constData(), 0755);
        QCOMPARE(scan().takeUnopened(), QStringList{locked});
        // Only the root counts as walked; the locked folder is reported but not counted.
        QCOMPARE(scan().walkedFolders(), 1);
    }

    void stopLeavesWhatWasFound()
    {
        QTemporaryDir tmp;
        QVERIFY(scanfix::writeFile(tmp.filePath(QStringLiteral("A/a.flac"))));
        // Stopping before the walk makes walkRoot return false, yet the root itself is already in
        // w.folders.
        m_lib->stopForNow();
        Walked w;
        QVERIFY(!walkRoot(scan(), tmp.path(), w));
        QCOMPARE(w.folders, QStringList{tmp.path()});
        // The stop flag is cleared so that later cases can walk.
        scan().clearStop();
    }

    void musicWait()
    {
        m_lib->setListening(false);
        int asked = 0;
        // The probe reports low for its first three calls and counts every call through asked.
        scan().setRunningLowProbe([&asked] { return ++asked < 4; });
        // While nothing is playing, the wait returns 0 at once whatever the probe says.
        QCOMPARE(scan().waitForTheMusic(), 0); // nothing plays
        m_lib->setListening(true);
        asked = 0;
        const qint64 waited = scan().waitForTheMusic();
        // While playing, it waits as long as the probe reports low; the elapsed value must be at
        // least 50 and under 3000.
        QVERIFY2(waited >= 50 && waited < 3000, qPrintable(QString::number(waited)));
        scan().setRunningLowProbe([] { return false; });
        QCOMPARE(scan().waitForTheMusic(), 0); // nothing runs low
        // Listening is set back off so that later cases do not wait.
        m_lib->setListening(false);
    }
};

QTEST_GUILESS_MAIN(TestWalk)
#include "tst_walk.moc"
