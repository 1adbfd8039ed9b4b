// The sleeve fill after a scan, over real scans of music folders made with ffmpeg and metaflac:
// sleeves out of the tags, the marks that keep records from being probed again, a full scan that
// probes again; and what the fill does when a sleeve cannot be written or a commit is refused.

#include "library/coveraddress.h"
#include "library/locations/coverpaths.h"
#include "library/locations/locations.h"
#include "pictures/coverfill.h"
#include "pictures/install.h"
#include "tests/pictures/picturefixture.h"
#include "tests/scan/scanfixture.h"

#include <QDirIterator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <QUrl>

using namespace quenlet;

namespace {

QString s(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

QString stemOf(const QString &dir)
{
    return s("em-") + libint::sha1Hex(dir);
}

QString sleeveOf(const QString &dir, const QString &suffix = s(".jpeg"))
{
    return art::shardedPath(stemOf(dir), suffix);
}

} // namespace

class TestCoverFill : public QObject
{
    Q_OBJECT

    store::Home m_home;
    std::unique_ptr<Library> m_lib;
    QStringList m_phases;
    const QByteArray m_red = picfix::picture(Qt::red);
    const QByteArray m_green = picfix::picture(Qt::green);
    const QByteArray m_blue = picfix::picture(Qt::blue);

    QString music(const QString &rel) const { return m_home.music() + QLatin1Char('/') + rel; }

    QVariant value(const QString &sql, const QString &dir)
    {
        QSqlQuery q(store::testDb());
        q.prepare(sql);
        q.addBindValue(dir);
        return q.exec() && q.next() ? q.value(0) : QVariant();
    }
    QString cover(const QString &dir) { return value(s("SELECT cover FROM albums WHERE dir=?"), dir).toString(); }
    QString status(const QString &dir) { return value(s("SELECT status FROM enrich_album WHERE dir=?"), dir).toString(); }

    bool scan(bool full)
    {
        QSignalSpy settled(m_lib.get(), &Library::scanSettled);
        full ? m_lib->rescan() : m_lib->incrementalScan();
        if (!QTest::qWaitFor([&] { return !settled.isEmpty(); }, 60000))
            return false;
        return QTest::qWaitFor([&] { return !m_lib->scanning(); }, 30000) && settled.first().at(0).toBool();
    }

    // A record written directly, with its folder and one FLAC carrying the given pictures.
    void addRecord(const QString &name, const QString &oldCover, const QList<std::pair<int, QByteArray>> &pictures)
    {
        QVERIFY(picfix::makeFlac(music(name + s("/01.flac")), name, s("Band"), s("One"), pictures));
        store::Album album;
        album.dir = s("@1/") + name;
        album.title = name;
        album.artist = s("Band");
        album.cover = oldCover;
        album.tracks = {store::track(s("One"), music(name + s("/01.flac")))};
        QVERIFY(store::addAlbum(album) > 0);
    }

private slots:
    void initTestCase()
    {
        if (!picfix::toolsPresent())
            QSKIP("ffmpeg and metaflac make the music files");
        QVERIFY(m_home.isValid());
        QVERIFY(picfix::makeFlac(music(s("A - Front/01.flac")), s("Front"), s("A"), s("One"),
                                 {{3, m_red}, {4, m_green}}));
        QVERIFY(picfix::makeFlac(music(s("A - Front/02.flac")), s("Front"), s("A"), s("Two")));
        QVERIFY(picfix::makeFlac(music(s("B - Bare/01.flac")), s("Bare"), s("B"), s("One")));
        QVERIFY(picfix::makeFlac(music(s("C - Folder/01.flac")), s("Folder"), s("C"), s("One"), {{3, m_red}}));
        QVERIFY(picfix::writeBytes(music(s("C - Folder/folder.jpg")), m_blue));
        Settings().setValue(s("library/folders"), QStringList{m_home.music()});
        m_lib = scanfix::libraryWithScan(m_home.music());
        pictures::install(*m_lib);
        connect(m_lib.get(), &Library::scanProgressChanged, this, [this] {
            if (m_phases.isEmpty() || m_phases.constLast() != m_lib->scanPhase())
                m_phases.append(m_lib->scanPhase());
        });
    }
    void cleanupTestCase()
    {
        m_lib.reset();
        store::closeTestDb();
    }

    // The first scan: a front in the tags becomes the sleeve, with the back beside it; a record
    // without pictures is marked; a folder picture is never probed.
    void filledAfterScan()
    {
        m_phases.clear();
        QTest::ignoreMessage(QtInfoMsg, "[covers] out of the files themselves: probed=2 filled=1");
        QVERIFY(scan(false));
        const QString a = s("@1/A - Front");
        const QString sleeve = sleeveOf(a);
        QCOMPARE(cover(a), art::storedCoverForm(QUrl::fromLocalFile(sleeve).toString()));
        QVERIFY(cover(a).startsWith(s("cache:")));
        QVERIFY(cover(a).endsWith(s("/") + stemOf(a) + s(".jpeg")));
        QCOMPARE(picfix::readBytes(sleeve), m_red);
        QCOMPARE(picfix::readBytes(art::shardedPath(stemOf(a) + s("-back"), s(".jpeg"))), m_green);
        QCOMPARE(status(a), s("EMBEDDED"));
        QVERIFY(value(s("SELECT fetched_at FROM enrich_album WHERE dir=?"), a).toLongLong() > 0);

        QCOMPARE(cover(s("@1/B - Bare")), QString());
        QCOMPARE(status(s("@1/B - Bare")), s("EMBEDDED_NONE"));

        QCOMPARE(cover(s("@1/C - Folder")), libint::keyForPath(music(s("C - Folder/folder.jpg"))));
        QCOMPARE(status(s("@1/C - Folder")), QString());
        QVERIFY(m_phases.contains(s("covers")));

        // Nothing half-written is left in the cache.
        QDirIterator it(art::coversDir(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            QVERIFY2(!it.next().contains(s(".part")), qPrintable(it.filePath()));
    }

    // A probed record is not probed again by an incremental scan, whatever its files hold now; a
    // full scan probes every record again.
    void fullScanProbesAgain()
    {
        const QString b = s("@1/B - Bare");
        QVERIFY(picfix::addPicture(music(s("B - Bare/01.flac")), 3, m_blue));
        QVERIFY(scan(false));
        QCOMPARE(cover(b), QString());
        QCOMPARE(status(b), s("EMBEDDED_NONE"));

        QTest::ignoreMessage(QtInfoMsg, "[covers] out of the files themselves: probed=2 filled=2");
        QVERIFY(scan(true));
        QCOMPARE(cover(b), art::storedCoverForm(QUrl::fromLocalFile(sleeveOf(b)).toString()));
        QCOMPARE(picfix::readBytes(sleeveOf(b)), m_blue);
        QCOMPARE(status(b), s("EMBEDDED"));
        QVERIFY(!cover(s("@1/A - Front")).isEmpty());
    }

    // A record whose tags no longer hold a picture loses its tag sleeve, and the file goes.
    void lostPictureRemovesSleeve()
    {
        const QString a = s("@1/A - Front");
        QVERIFY(QFileInfo::exists(sleeveOf(a)));
        QVERIFY(picfix::removePictures(music(s("A - Front/01.flac"))));
        QVERIFY(scan(true));
        QCOMPARE(cover(a), QString());
        QCOMPARE(status(a), s("EMBEDDED_NONE"));
        QVERIFY(!QFileInfo::exists(sleeveOf(a)));
    }

    // A sleeve that cannot be written leaves the record's old sleeve, its file and no mark.
    void unwritableSleeveKeepsTheOld()
    {
        const QString d = s("@1/D - Unwritable");
        const QString old = sleeveOf(d, s(".png"));
        QVERIFY(picfix::writeBytes(old, picfix::picture(Qt::gray, 120, "PNG")));
        addRecord(s("D - Unwritable"), art::storedCoverForm(old), {{3, m_red}});
        // A folder where the new sleeve would go: no write can land there, not even as root.
        QVERIFY(QDir().mkpath(sleeveOf(d)));

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(s("^cover fill: cannot write ")));
        int looked = 0;
        QCOMPARE(m_lib->fillCoversFromFolders(store::testDb(), false, &looked), 0);
        QCOMPARE(looked, 1);
        QCOMPARE(cover(d), art::storedCoverForm(old));
        QVERIFY(QFileInfo::exists(old));
        QCOMPARE(status(d), QString());

        // Once it can be written, the new sleeve replaces the old, whose file then goes.
        QVERIFY(QDir(sleeveOf(d)).removeRecursively());
        QCOMPARE(m_lib->fillCoversFromFolders(store::testDb(), false, &looked), 1);
        QCOMPARE(cover(d), art::storedCoverForm(sleeveOf(d)));
        QCOMPARE(status(d), s("EMBEDDED"));
        QVERIFY(!QFileInfo::exists(old));
    }

    // The old sleeve's file is removed only once the change naming the new one has committed.
    void refusedCommitKeepsTheOldFile()
    {
        const QString e = s("@1/E - Refused");
        const QString old = sleeveOf(e, s(".png"));
        QVERIFY(picfix::writeBytes(old, picfix::picture(Qt::gray, 120, "PNG")));
        addRecord(s("E - Refused"), art::storedCoverForm(old), {{3, m_red}});

        // A deferred foreign key broken by every cover change: the writes succeed, the commit fails.
        QSqlDatabase db = store::testDb();
        QSqlQuery q(db);
        QVERIFY(q.exec(s("PRAGMA foreign_keys=ON")));
        QVERIFY2(q.exec(s("CREATE TABLE IF NOT EXISTS fill_guard(id INTEGER PRIMARY KEY, "
                          "up INTEGER REFERENCES fill_guard(id) DEFERRABLE INITIALLY DEFERRED)")),
                 qPrintable(q.lastError().text()));
        QVERIFY2(q.exec(s("CREATE TEMP TRIGGER refuse_cover AFTER UPDATE OF cover ON albums "
                          "BEGIN INSERT INTO fill_guard(up) VALUES(999); END")),
                 qPrintable(q.lastError().text()));

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(s("^\\[covers\\] commit refused: ")));
        QTest::ignoreMessage(QtWarningMsg,
                             "[covers] stopping: a round of 1 folders wrote 1 marks and the commit failed — the database "
                             "is not taking writes (another Quenlet open?), and going round again would only probe the "
                             "same folders");
        QCOMPARE(m_lib->fillCoversFromFolders(db, false, nullptr), 1);
        QCOMPARE(cover(e), art::storedCoverForm(old));
        QVERIFY(QFileInfo::exists(old));
        QCOMPARE(status(e), QString());

        QVERIFY(q.exec(s("DROP TRIGGER temp.refuse_cover")));
        QVERIFY(q.exec(s("PRAGMA foreign_keys=OFF")));
        QCOMPARE(m_lib->fillCoversFromFolders(db, false, nullptr), 1);
        QCOMPARE(cover(e), art::storedCoverForm(sleeveOf(e)));
        QVERIFY(!QFileInfo::exists(old));
    }

    // A sleeve stored in the older file-URL form names the very file the fill writes: it is kept.
    // An extra picture already in the cache is not written again.
    void olderFormOfTheSameFile()
    {
        const QString f = s("@1/F - Older form");
        QVERIFY(picfix::writeBytes(sleeveOf(f), "old"));
        const QString back = art::shardedPath(stemOf(f) + s("-back"), s(".jpeg"));
        QVERIFY(picfix::writeBytes(back, "kept"));
        addRecord(s("F - Older form"), QUrl::fromLocalFile(sleeveOf(f)).toString(), {{3, m_red}, {4, m_green}});

        QCOMPARE(m_lib->fillCoversFromFolders(store::testDb(), false, nullptr), 1);
        QCOMPARE(cover(f), art::storedCoverForm(sleeveOf(f)));
        QVERIFY(cover(f).startsWith(s("cache:")));
        QCOMPARE(picfix::readBytes(sleeveOf(f)), m_red);
        QCOMPARE(picfix::readBytes(back), QByteArray("kept"));
    }

    // A full scan's fill clears the marks and drops the rows that held nothing else.
    void againClearsMarks()
    {
        QSqlQuery q(store::testDb());
        QVERIFY(q.exec(s("INSERT INTO enrich_album(dir,status) VALUES('@1/Gone','EMBEDDED_NONE')")));
        QVERIFY(q.exec(s("INSERT INTO enrich_album(dir,status,mbid) VALUES('@1/Known','EMBEDDED','m')")));
        m_lib->fillCoversFromFolders(store::testDb(), true, nullptr);
        QCOMPARE(value(s("SELECT COUNT(*) FROM enrich_album WHERE dir=?"), s("@1/Gone")).toInt(), 0);
        QCOMPARE(value(s("SELECT COUNT(*) FROM enrich_album WHERE dir=? AND status IS NULL"), s("@1/Known")).toInt(), 1);
        // The real records were probed again and marked again.
        QCOMPARE(status(s("@1/F - Older form")), s("EMBEDDED"));
    }

    // Nothing wanted: no progress is published.
    void nothingWantedNoProgress()
    {
        QCoreApplication::processEvents();
        m_phases.clear();
        int looked = -1;
        QCOMPARE(m_lib->fillCoversFromFolders(store::testDb(), false, &looked), 0);
        QCOMPARE(looked, 0);
        QCoreApplication::processEvents();
        QVERIFY(!m_phases.contains(s("covers")));
    }

    void eta_data()
    {
        QTest::addColumn<int>("reached");
        QTest::addColumn<int>("total");
        QTest::addColumn<qint64>("elapsed");
        QTest::addColumn<int>("eta");
        QTest::addRow("24 of 124 after 2 s") << 24 << 124 << qint64(2000) << 8;
        QTest::addRow("too few reached") << 23 << 124 << qint64(2000) << -1;
        QTest::addRow("too early") << 24 << 124 << qint64(1500) << -1;
        QTest::addRow("all reached") << 124 << 124 << qint64(9000) << -1;
        QTest::addRow("none reached") << 0 << 124 << qint64(9000) << -1;
    }
    void eta()
    {
        QFETCH(int, reached);
        QFETCH(int, total);
        QFETCH(qint64, elapsed);
        QFETCH(int, eta);
        QCOMPARE(art::fillEtaSeconds(reached, total, elapsed), eta);
    }

    // A library that takes no writes: one round, no marks, and the fill ends instead of going on.
    void refusedWrites()
    {
        addRecord(s("G - Read only"), QString(), {});
        {
            QSqlDatabase ro = QSqlDatabase::addDatabase(s("QSQLITE"), s("read-only"));
            ro.setDatabaseName(libraryDbPath());
            ro.setConnectOptions(s("QSQLITE_OPEN_READONLY"));
            QVERIFY(ro.open());
            QTest::ignoreMessage(QtWarningMsg,
                                 "[covers] stopping: a round of 1 folders wrote 0 marks — the database is not taking "
                                 "writes (another Quenlet open?), and going round again would only probe the same "
                                 "folders");
            int looked = 0;
            QCOMPARE(m_lib->fillCoversFromFolders(ro, false, &looked), 0);
            QCOMPARE(looked, 1);
            ro.close();
        }
        QSqlDatabase::removeDatabase(s("read-only"));
        QCOMPARE(status(s("@1/G - Read only")), QString());
    }

    // A stop request ends the fill before the next record.
    void stopped()
    {
        m_lib->stopForNow();
        int looked = 0;
        QCOMPARE(m_lib->fillCoversFromFolders(store::testDb(), false, &looked), 0);
        QCOMPARE(looked, 1);
        QCOMPARE(status(s("@1/G - Read only")), QString());
    }
};

QTEST_GUILESS_MAIN(TestCoverFill)
#include "tst_coverfill.moc"
