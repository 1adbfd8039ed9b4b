// The first-run screen's feed: tallies with their throttle, the sleeve pool, picture likeness by
// difference hash on generated pictures, the first-run seal, and the records the window looked at.

#include "library/fingerprint.h"
#include "tests/library/storefixture.h"

#include "core/settings.h"

#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QUrl>

#include <bit>

namespace {

QString s(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// A picture with a diagonal light-to-dark ramp and a dark disc: enough structure for a hash.
QImage scene(int width, int height, bool mirrored = false)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int xx = mirrored ? width - 1 - x : x;
            const int v = 255 * (xx + y) / (width + height);
            image.setPixel(x, y, qRgb(v, v / 2, 255 - v));
        }
    }
    QPainter painter(&image);
    painter.setBrush(Qt::black);
    painter.drawEllipse(QRect(width / 5, height / 3, width / 3, height / 3));
    return image;
}

QString save(const QImage &image, const QString &path, const char *format = "PNG", int quality = -1)
{
    // The parent folder is created first because image.save does not create directories.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // A failed save only warns; the URL is still returned, so the later fingerprint check is where
    // the failure shows.
    if (!image.save(path, format, quality))
        qWarning("could not save %s", qPrintable(path));
    return QUrl::fromLocalFile(path).toString();
}

} // namespace

class TestFirstRun : public QObject
{
    Q_OBJECT

    std::unique_ptr<store::Home> m_home;
    std::unique_ptr<Library> m_lib;

    // Asks until the fingerprint job has answered.
    int settled(const QString &url, const QStringList &shown)
    {
        int answer = 2;
        if (!QTest::qWaitFor([&] { return (answer = m_lib->coverOnWall(url, shown)) != 2; }, 5000))
            qWarning("no fingerprint for %s", qPrintable(url));
        return answer;
    }

private slots:
    void initTestCase()
    {
        m_home = std::make_unique<store::Home>();
        QVERIFY(m_home->isValid());
        store::prepareLibrary(m_home->music());
        m_lib = store::openedLibrary();
    }

    void cleanupTestCase()
    {
        m_lib.reset();
    }

    void tallies()
    {
        m_lib->resetFound();
        QSignalSpy changed(m_lib.get(), &Library::foundChanged);
        QSignalSpy found(m_lib.get(), &Library::found);
        m_lib->noteFound(s("file:///a.jpg"), s("Ann"), s("One"), 10, s("#000000"), s("#ffffff"));
        // An empty sleeve still counts as an album and an artist but not as a cover; files are 10
        // + 0 + 3 = 13 and artists are Ann and Bo, so 2.
        m_lib->noteFound(QString(), s("Ann"), s("Two"), 0, QString(), QString());
        m_lib->noteFound(s("file:///a.jpg"), s("Bo"), s("Three"), 3, QString(), QString());
        QCOMPARE(m_lib->foundAlbums(), 3);
        QCOMPARE(m_lib->foundFiles(), 13);
        QCOMPARE(m_lib->foundArtists(), 2);
        QCOMPARE(m_lib->foundCoverCount(), 2); // a repeated sleeve counts again
        QCOMPARE(m_lib->someCover(), s("file:///a.jpg"));
        // Each of the three notes is announced on its own, so the throttle holds nothing back yet.
        QCOMPARE(changed.size(), 3);
        // The found payload carries the address, artist, title and both colours, but not the file
        // count.
        QCOMPARE(found[0], (QVariantList{s("file:///a.jpg"), s("Ann"), s("One"), s("#000000"), s("#ffffff")}));

        m_lib->noteIdentified(s("Ann"), s("One"));
        QCOMPARE(m_lib->foundIdentified(), 1);

        // A new scan starts from nothing.
        m_lib->resetFound();
        QCOMPARE(m_lib->foundAlbums(), 0);
        QCOMPARE(m_lib->foundFiles(), 0);
        QCOMPARE(m_lib->foundArtists(), 0);
        QCOMPARE(m_lib->foundIdentified(), 0);
        QCOMPARE(m_lib->foundCoverCount(), 0);
        QCOMPARE(m_lib->someCover(), QString());
    }

    void throttle()
    {
        // flushFound right after resetFound lets out anything held back by earlier tests before
        // the spy starts counting.
        m_lib->resetFound();
        m_lib->flushFound();
        QSignalSpy changed(m_lib.get(), &Library::foundChanged);
        for (int i = 0; i < 200; ++i)
            m_lib->noteFound(QString(), QString(), s("t%1").arg(i), 1, QString(), QString());
        QCOMPARE(changed.size(), 200); // the first 200 are all announced
        m_lib->noteFound(QString(), QString(), s("t200"), 1, QString(), QString());
        QCOMPARE(changed.size(), 200); // within 40 ms of the last one: quiet
        // noteIdentified is held back as well while the throttle is quiet.
        m_lib->noteIdentified(s("a"), s("b"));
        QCOMPARE(changed.size(), 200);
        m_lib->flushFound();
        QCOMPARE(changed.size(), 201);
        // The held-back note was still counted: 200 announced plus the one released by flushFound
        // give 201 albums.
        QCOMPARE(m_lib->foundAlbums(), 201);
    }

    void sleevesFoundLater()
    {
        m_lib->resetFound();
        m_lib->flushFound();
        QSignalSpy found(m_lib.get(), &Library::found);
        m_lib->noteFound(s("file:///p.jpg"), s("A"), s("T"), 1, QString(), QString());
        QCOMPARE(found.size(), 1);
        m_lib->flushFound();
        // A sleeve already in the pool is neither announced again nor counted again.
        m_lib->noteCover(s("file:///p.jpg"), s("A"), s("T")); // already in the pool
        QCOMPARE(found.size(), 1);
        QCOMPARE(m_lib->foundCoverCount(), 1);
        m_lib->noteCover(s("file:///q.jpg"), s("B"), s("U"));
        QCOMPARE(found.size(), 2);
        QCOMPARE(found[1], (QVariantList{s("file:///q.jpg"), s("B"), s("U"), QString(), QString()}));
        // An empty address is ignored, so the count stays 2.
        m_lib->noteCover(QString(), s("B"), s("U"));
        QCOMPARE(m_lib->foundCoverCount(), 2);

        for (int i = 0; i < 450; ++i)
            m_lib->noteCover(s("file:///many/%1.jpg").arg(i), QString(), QString());
        // The pool holds at most 400 sleeves; with 452 notes the oldest go first, p.jpg and q.jpg
        // included, so any sleeve picked now comes from many/.
        QCOMPARE(m_lib->foundCoverCount(), 400);
        QVERIFY(m_lib->someCover().startsWith(s("file:///many/")));
    }

    void fingerprints()
    {
        const QString dir = m_home->path(s("pictures"));
        // All rows falling left to right: every bit set, which is kept apart from "unreadable".
        QImage falling(9, 8, QImage::Format_Grayscale8);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 9; ++x)
                falling.setPixel(x, y, qRgb(240 - 20 * x, 240 - 20 * x, 240 - 20 * x));
        // All 64 bits set would read as -1, the unreadable answer, so the expected fingerprint is
        // -2 instead.
        QCOMPARE(quenlet::art::pictureFingerprint(save(falling, dir + s("/falling.png"))), qint64(-2));
        QCOMPARE(quenlet::art::pictureFingerprint(save(falling.mirrored(true, false), dir + s("/rising.png"))),
                 qint64(0));
        // Only the top row falls: the most significant byte.
        QImage top = falling.mirrored(true, false);
        for (int x = 0; x < 9; ++x)
            top.setPixel(x, 0, qRgb(240 - 20 * x, 240 - 20 * x, 240 - 20 * x));
        // Only the eight comparisons of the first row are set, which gives 0xff in the top byte.
        QCOMPARE(quint64(quenlet::art::pictureFingerprint(save(top, dir + s("/top.png")))), quint64(0xff) << 56);

        // A remote address gets the unreadable answer, -1, here.
        QCOMPARE(quenlet::art::pictureFingerprint(s("https://example.org/x.jpg")), qint64(-1));
        QFile junk(dir + s("/junk.jpg"));
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write("not a picture");
        junk.close();
        QCOMPARE(quenlet::art::pictureFingerprint(QUrl::fromLocalFile(junk.fileName()).toString()), qint64(-1));

        // A large picture and a small re-encoded copy hash nearly alike; its mirror image does not.
        const qint64 big = quenlet::art::pictureFingerprint(save(scene(1200, 1200), dir + s("/big.png")));
        const qint64 small = quenlet::art::pictureFingerprint(save(scene(300, 300), dir + s("/small.jpg"), "JPEG", 70));
        const qint64 mirror = quenlet::art::pictureFingerprint(save(scene(1200, 1200, true), dir + s("/mirror.png")));
        // The re-encoded 300 px JPEG may differ from the 1200 px PNG in at most 6 of 64 bits,
        // while the mirrored ramp must differ in more.
        QVERIFY(std::popcount(quint64(big) ^ quint64(small)) <= 6);
        QVERIFY(std::popcount(quint64(big) ^ quint64(mirror)) > 6);
    }

    void coverOnWall()
    {
        const QString dir = m_home->path(s("wall"));
        const QString shownUrl = save(scene(800, 800), dir + s("/shown.png"));
        const QString copyUrl = save(scene(500, 500), dir + s("/copy.jpg"), "JPEG", 80);
        const QString otherUrl = save(scene(800, 800, true), dir + s("/other.png"));

        // An empty address is never on the wall, whatever is shown.
        QCOMPARE(m_lib->coverOnWall(QString(), {shownUrl}), 0);
        QCOMPARE(m_lib->coverOnWall(shownUrl, {shownUrl}), 1); // the same address, at once
        QCOMPARE(m_lib->coverOnWall(copyUrl, {shownUrl}), 2);  // not fingerprinted yet
        // With nothing shown, this call only gets the shown picture fingerprinted, so the next
        // comparisons have both hashes.
        QCOMPARE(settled(shownUrl, {}), 0);                     // fingerprints the shown one
        // The smaller JPEG copy matches the shown PNG by likeness of hash, not by address.
        QCOMPARE(settled(copyUrl, {shownUrl}), 1);
        QCOMPARE(settled(otherUrl, {shownUrl}), 0);
        // A shown address with no fingerprint is passed over rather than making the answer 2.
        QCOMPARE(m_lib->coverOnWall(otherUrl, {s("file:///never/seen.png")}), 0); // unknown ones are skipped
        QCOMPARE(m_lib->coverOnWall(s("https://example.org/sleeve.jpg"), {shownUrl}), 2);
        // The remote sleeve is also answered once its job has run, and it is not taken for the
        // shown one.
        QCOMPARE(settled(s("https://example.org/sleeve.jpg"), {shownUrl}), 0);
    }

    void boxOfSixteenDiscs()
    {
        QStringList copies;
        // The sixteen pictures are identical but sit at sixteen different paths, one folder per
        // disc.
        for (int disc = 1; disc <= 16; ++disc)
            copies.append(save(scene(600, 600), m_home->path(s("box/CD%1/folder.png").arg(disc))));
        for (const QString &copy : copies)
            settled(copy, {});
        for (int i = 1; i < copies.size(); ++i)
            QCOMPARE(m_lib->coverOnWall(copies[i], {copies[0]}), 1);
        // The match holds in both directions: the first disc counts as on the wall when only the
        // last is shown.
        QCOMPARE(m_lib->coverOnWall(copies[0], {copies[15]}), 1);
    }

    void sealFirstRun()
    {
        QSignalSpy setting(m_lib.get(), &Library::settingUpChanged);
        quenlet::Settings().remove(s("first/done"));
        const QStringList keep = m_lib->folders();
        QVERIFY(!keep.isEmpty());
        // settingUp holds while music folders exist and first/done is not yet stored.
        QVERIFY(m_lib->settingUp());

        QTest::ignoreMessage(QtInfoMsg, "[first] Quenlet is set up — the library opens now");
        m_lib->sealFirstRun();
        QCOMPARE(setting.size(), 1);
        QVERIFY(quenlet::Settings().value(s("first/done")).toBool());
        QVERIFY(!m_lib->settingUp());
        // Sealing twice emits settingUpChanged only once.
        m_lib->sealFirstRun();
        QCOMPARE(setting.size(), 1);

        // Without music folders nothing is sealed.
        quenlet::Settings().remove(s("first/done"));
        quenlet::Settings().setValue(s("library/folders"), QStringList());
        m_lib->loadFolders();
        // With the folder list emptied and reloaded, settingUp is already false, so there is
        // nothing to seal.
        QVERIFY(!m_lib->settingUp());
        QTest::ignoreMessage(QtInfoMsg, "[first] κανένας φάκελος ακόμα — η πρώτη φορά δεν σφραγίζεται πριν αρχίσει");
        m_lib->sealFirstRun();
        QCOMPARE(setting.size(), 1);
        QVERIFY(!quenlet::Settings().contains(s("first/done")));
        // Restores the @1 folder setting for the test that follows.
        m_lib->writeFolderSetting({s("@1")});
    }

    void lookedAtAndAskedFor()
    {
        for (int i = 0; i < 30; ++i)
            m_lib->lookingAt(s("@1/r%1").arg(i));
        // An empty key is ignored rather than remembered.
        m_lib->lookingAt(QString());
        m_lib->lookingAt(s("@1/r0")); // looked at again: the newest now
        QStringList expected{s("@1/r0")};
        for (int i = 29; i >= 11; --i)
            expected.append(s("@1/r%1").arg(i));
        // Newest first and at most 20 are asked: r0, then r29 down to r11, which is 1 + 19 = 20.
        QCOMPARE(m_lib->queueCoverRequests(20), expected);
        // The ten oldest stay; one of the answered ones looked at again soon waits its turn.
        m_lib->lookingAt(s("@1/r29"));
        QTest::ignoreMessage(QtInfoMsg, "[covers] 1 δίσκοι ζητήθηκαν πρόσφατα από την οθόνη — περιμένουν τη σειρά τους");
        QStringList rest;
        for (int i = 10; i >= 1; --i)
            rest.append(s("@1/r%1").arg(i));
        // Only the ten not yet asked come out; r29 is held back and the log counts it as 1
        // waiting.
        QCOMPARE(m_lib->queueCoverRequests(20), rest);
        // Everything remembered has been asked, so a third request is empty.
        QCOMPARE(m_lib->queueCoverRequests(20), QStringList());

        // At most 240 are remembered: the oldest goes.
        for (int i = 0; i < 241; ++i)
            m_lib->lookingAt(s("@1/many%1").arg(i));
        // The limit of 1000 is above the cap, so the size shows the cap itself: of 241 keys the
        // oldest, many0, has gone.
        const QStringList asked = m_lib->queueCoverRequests(1000);
        QCOMPARE(asked.size(), 240);
        QCOMPARE(asked.first(), s("@1/many240"));
        QCOMPARE(asked.last(), s("@1/many1"));
    }
};

// Runs the test slots without a GUI application object.
QTEST_GUILESS_MAIN(TestFirstRun)
#include "tst_firstrun.moc"
