// Identification through the real scan: a generated album database with fixture releases is the one
// in use, the scan reads music folders under an anchor, and its quick pass identifies them.

#include "identfixture.h"

#include "albumdb/identify/run.h"
#include "albumdb/matcher/matcher.h"
#include "albumdb/store/currentdb.h"
#include "albumdb/store/recordsfiles.h"
#include "tests/albumdb/albumdbfixture.h"
#include "tests/scan/scanfixture.h"
#include "text/organisetext.h"

#include <QDateTime>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

QString gidOf(qint64 id)
{
    return u"00000000-0000-4000-8000-%1"_s.arg(id, 12, 10, QLatin1Char('0'));
}

QStringList release(qint64 id, const QString &artist, const QString &title, int tracks, const QString &barcode = {})
{
    return {u"insert into album(id, gid, title, artist, type, first_year, stypes) values (%1, %2, '%3', '%4', 1, "
           u"2001, 0)"_s.arg(id).arg(quenlet::testing::gidLiteral(gidOf(id + 500000)), title, artist),
           u"insert into release(id, gid, album, artist, title, ntracks, date, art, status, formats, barcode) values "
           u"(%1, %2, %1, '%3', '%4', %5, '2001-05-01', 0, 1, '', %6)"_s.arg(id)
        .arg(quenlet::testing::gidLiteral(gidOf(id)), artist, title)
        .arg(tracks)
        .arg(barcode.isEmpty() ? u"NULL"_s : u"'"_s + barcode + u"'"_s)};
}

const QStringList zephyrTitles{u"Glassy Fjordlight"_s, u"Wandering Pellucid"_s, u"Cobalt Sarabande"_s,
                               u"Thistledown Waltz"_s, u"Orrery of Dusk"_s,     u"Lanternfish Hymn"_s};

// A day back, so the run does not take the folder for one still being written.
bool ageFolder(const QString &folder)
{
    const QDateTime dayAgo = QDateTime::currentDateTime().addDays(-1);
    for (const QFileInfo &info : QDir(folder).entryInfoList(QDir::Files)) {
        QFile f(info.absoluteFilePath());
        if (!f.open(QIODevice::ReadWrite) || !f.setFileTime(dayAgo, QFileDevice::FileModificationTime))
            return false;
    }
    return true;
}

} // namespace

class TestIdentifyRun : public QObject
{
    Q_OBJECT

    store::Home m_home;
    std::unique_ptr<Library> m_lib;
    QString music(const QString &rel) const { return m_home.music() + u"/"_s + rel; }

    QStringList verdict(const QString &folder)
    {
        QSqlQuery q(store::mainDbForTest());
        q.prepare(u"SELECT mb_status, mb_why, mbid FROM enrich_album WHERE dir = ?"_s);
        q.addBindValue(quenlet::libint::keyOrPath(music(folder)));
        if (!q.exec() || !q.next())
            return {};
        return {q.value(0).toString(), q.value(1).toString(), q.value(2).toString()};
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        // The album database in use: the generator's releases and one fixture release per folder.
        quenlet::mb::setDataDir(m_home.path(u"albumdata"_s));
        QVERIFY(QDir().mkpath(quenlet::mb::recordsDir()));
        const quenlet::testing::Stamp stamp;
        const QString db = quenlet::mb::recordsDir() + u"/"_s + quenlet::testing::recordsName(stamp);
        quenlet::testing::AlbumDbOptions options;
        options.releases = 300;
        QString error;
        QVERIFY2(quenlet::testing::writeAlbumDb(db, options, &error), qPrintable(error));
        QStringList rows;
        rows << release(900101, u"Sable Orchard"_s, u"Undertow Letters"_s, 2, u"0036000291452"_s)
             << release(900102, u"Corvin Ashdale"_s, u"Meridian Quarries"_s, 2)
             << u"insert into catno(release, catno) values (900102, 'ABC12')"_s
             << release(900103, u"Lysander Moth"_s, u"Parchment Tides"_s, 2)
             << u"insert into catno(release, catno) values (900103, 'XY1234')"_s
             << release(900104, u"Quorvath Ensemble"_s, u"Zephyrine Lullabies"_s, 6)
             << u"insert into tracklist(id, secs, discs, titles) values (900104, NULL, '6', '%1')"_s.arg(
                zephyrTitles.join(quenlet::testing::titleSeparator));
        QVERIFY2(quenlet::testing::runSql(db, rows, &error), qPrintable(error));
        QVERIFY(quenlet::mb::writeOkMark(db, quenlet::testing::markOf(stamp)));
        QVERIFY(quenlet::mb::setCurrentDatabase(db, &error));
        QCOMPARE(quenlet::mb::currentDatabasePath(), db);

        auto flac = [&](const QString &path, const QVariantMap &tags) {
            return scanfix::makeAudio(music(path), u"sine=frequency=440:d=1:sample_rate=8000"_s, tags);
        };
        const QVariantMap undertow{{u"album"_s, u"Undertow Letters"_s}, {u"artist"_s, u"Sable Orchard"_s}};
        QVariantMap barcode = undertow;
        barcode.insert(u"BARCODE"_s, u"036000291452"_s);
        QCOMPARE(flac(u"Barcode/01 One.flac"_s, barcode), QString());
        QCOMPARE(flac(u"Barcode/02 Two.flac"_s, barcode), QString());
        const QVariantMap meridian{{u"album"_s, u"Meridian Quarries"_s}, {u"artist"_s, u"Corvin Ashdale"_s},
                                   {u"CATALOGNUMBER"_s, u"abc-12"_s}};
        QCOMPARE(flac(u"Catalogue/01 One.flac"_s, meridian), QString());
        QCOMPARE(flac(u"Catalogue/02 Two.flac"_s, meridian), QString());
        const QVariantMap parchment{{u"album"_s, u"Parchment Tides"_s}, {u"artist"_s, u"Lysander Moth"_s}};
        QCOMPARE(flac(u"Nfo/01 One.flac"_s, parchment), QString());
        QCOMPARE(flac(u"Nfo/02 Two.flac"_s, parchment), QString());
        QVERIFY(scanfix::writeFile(music(u"Nfo/release.nfo"_s), 0));
        {
            QFile nfo(music(u"Nfo/release.nfo"_s));
            QVERIFY(nfo.open(QIODevice::WriteOnly));
            nfo.write("Parchment Tides\r\nCat. No.: XY-1234\r\n");
        }
        const QVariantMap zephyr{{u"album"_s, u"Zephyrine Lullabies"_s}, {u"artist"_s, u"Quorvath Ensemble"_s}};
        for (int i = 0; i < zephyrTitles.size(); ++i)
            QCOMPARE(flac(u"Zephyr/%1 - %2.flac"_s.arg(i + 1, 2, 10, QLatin1Char('0')).arg(zephyrTitles.at(i)), zephyr),
                     QString());
        const QVariantMap unknown{{u"album"_s, u"Ottermarsh Sundry"_s}, {u"artist"_s, u"Blevin Craw"_s}};
        QCOMPARE(flac(u"Unknown/01 One.flac"_s, unknown), QString());
        QCOMPARE(flac(u"Unknown/02 Two.flac"_s, unknown), QString());
        for (const QString &folder : {u"Barcode"_s, u"Catalogue"_s, u"Nfo"_s, u"Zephyr"_s, u"Unknown"_s})
            QVERIFY(ageFolder(music(folder)));
        // Touched right before the scan: still being written as far as the run can tell.
        QCOMPARE(flac(u"Fresh/01 One.flac"_s, unknown), QString());

        quenlet::Settings().setValue(u"library/folders"_s, QStringList{m_home.music()});
        m_lib = scanfix::libraryWithScan(m_home.music());
        quenlet::mb::installIdentify(*m_lib);
    }
    void cleanupTestCase() { m_lib.reset(); }

    void scanIdentifiesArrivals()
    {
        QSignalSpy settled(m_lib.get(), &Library::scanSettled);
        m_lib->requestScan(false);
        QVERIFY(QTest::qWaitFor([&] { return settled.size() >= 1; }, 120000));
        QVERIFY(QTest::qWaitFor([&] { return !m_lib->scanning(); }, 60000));
        // The records are stored under their location keys, and the run found them by those.
        QVERIFY(quenlet::libint::keyOrPath(music(u"Barcode"_s)).startsWith(u'@'));

        QCOMPARE(verdict(u"Barcode"_s).value(0), u"MB_OK"_s);
        QVERIFY2(verdict(u"Barcode"_s).value(1).startsWith(u"barcode 0"_s), qPrintable(verdict(u"Barcode"_s).value(1)));
        QCOMPARE(verdict(u"Barcode"_s).value(2), gidOf(900101));
        QCOMPARE(verdict(u"Catalogue"_s).mid(0, 2), (QStringList{u"MB_OK"_s, u"catalogue number ABC12"_s}));
        QCOMPARE(verdict(u"Nfo"_s).mid(0, 2), (QStringList{u"MB_OK"_s, u"catalogue number XY1234"_s}));
        QCOMPARE(verdict(u"Zephyr"_s).mid(0, 2), (QStringList{u"MB_OK"_s, u"same tracks 100%"_s}));
        QCOMPARE(verdict(u"Unknown"_s).value(0), u"MB_NOMATCH"_s);
        QCOMPARE(verdict(u"Fresh"_s), QStringList());
        QTRY_COMPARE_WITH_TIMEOUT(m_lib->heldBackCount(), 1, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(
            m_lib->organiseLog().contains(
                u"1 records are still being written to. Left for later, so they are not recognised from half a file"_s),
            30000);
        QTRY_VERIFY_WITH_TIMEOUT(m_lib->organiseLog().contains(
                                     u"Working out which records these are: 5 of them, against the copy on this "
                                     "machine. Nothing leaves it."_s),
                                 30000);
    }

    // Once settled, the held-back folder is taken by the next run; the listener said it is none of
    // the editions, so it is not looked up at all.
    void listenerSaidNone()
    {
        QVERIFY(ageFolder(music(u"Fresh"_s)));
        const QString key = quenlet::libint::keyOrPath(music(u"Fresh"_s));
        QSqlQuery q(store::mainDbForTest());
        QVERIFY(q.exec(u"INSERT INTO listener_version(dir, chosen_mbid) VALUES('%1', '-')"_s.arg(key)));
        quenlet::mb::Matcher matcher(quenlet::mb::currentDatabasePath());
        QVERIFY(matcher.isOpen());
        QCOMPARE(m_lib->identifyAlbums(store::mainDbForTest(), matcher, {key}), 0);
        QCOMPARE(verdict(u"Fresh"_s), (QStringList{u"MB_NOMATCH"_s, u"you said none of these"_s, QString()}));
        QTRY_COMPARE_WITH_TIMEOUT(m_lib->heldBackCount(), 0, 30000);
        // A second run finds nothing without a verdict: no line, nothing written.
        const qsizetype lines = m_lib->organiseLog().size();
        QCOMPARE(m_lib->identifyAlbums(store::mainDbForTest(), matcher, {key}), 0);
        QCoreApplication::processEvents();
        QCOMPARE(m_lib->organiseLog().size(), lines);
    }

    // Every index is there now: nothing to build, nothing said, identification may run.
    void indexesAlreadyReady()
    {
        quenlet::mb::Matcher matcher(quenlet::mb::currentDatabasePath());
        QVERIFY(matcher.isOpen());
        QCoreApplication::processEvents();
        const QStringList before = m_lib->organiseLog();
        bool mayIdentify = false;
        QVERIFY(m_lib->ensureMatcherIndexes(store::mainDbForTest(), matcher, &mayIdentify));
        QVERIFY(mayIdentify);
        QCoreApplication::processEvents();
        QCOMPARE(m_lib->organiseLog(), before);
        QCOMPARE(m_lib->prepProblem(), QString());
        QCOMPARE(m_lib->buildDone(), 0);
        QCOMPARE(m_lib->buildTotal(), 0);
    }
};

QTEST_MAIN(TestIdentifyRun)
#include "tst_identifyrun.moc"
