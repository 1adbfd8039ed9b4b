// Versions of one album as the running program reaches them: FFmpeg-made FLAC folders (dated a day
// back), the library's scan, the generator's album database with the album's releases added, and the
// organising pass (identification by barcode, edition dates, work ids, parts of sets and shared
// editions, the family drains). Then the listener's star, and the folder identified again as another
// release after its music changed.

#include "familyfixture.h"

#include "tests/librarian/librarianfixture.h"
#include "tests/scan/scanfixture.h"
#include "albumdb/identify/run.h"
#include "albumdb/matcher/matcher.h"
#include "librarian/install.h"
#include "scan/install.h"
#include "versions/defaultversion.h"
#include "versions/install.h"
#include "versions/versionviews.h"

#include <QSignalSpy>
#include <QTest>

using fixture::value;
using namespace Qt::Literals::StringLiterals;
namespace fam = quenlet::family;
using parts::gidOf;

using family::barcodeOf;
using family::box;
using family::makeFolder;
using family::other;
using family::otherAgain;
using family::performance;
using family::remaster;
using family::touch;
using family::X;

class TstVersionsRun : public QObject
{
    Q_OBJECT

private slots:
    void familyDefaultAndStar();
};

void TstVersionsRun::familyDefaultAndStar()
{
    store::Home home;
    QVERIFY(home.isValid());
    const QString albumDb = libfix::useAlbumDatabaseIn(home.path(u"albumdata"_s));
    QVERIFY(!albumDb.isEmpty());
    {
        quenlet::testing::AlbumDbOptions options;
        options.releases = 40;
        QString error;
        QVERIFY2(quenlet::testing::writeAlbumDb(albumDb, options, &error), qPrintable(error));
        const QStringList rows = family::albumRows();
        QVERIFY2(quenlet::testing::runSql(albumDb, rows, &error), qPrintable(error));
    }

    // The box disc and the other performance first; the remaster arrives with a later scan.
    const QString boxDisc = home.music() + u"/The Box CD2"_s;
    const QString performed = home.music() + u"/Album X live"_s;
    const QString remastered = home.music() + u"/Album X remaster"_s;
    QCOMPARE(makeFolder(boxDisc, X, box, 44100, 300), QString());
    QCOMPARE(makeFolder(performed, performance, other, 44100, 500), QString());
    QVERIFY(touch(home.music(), u"1 day ago"_s));

    quenlet::Settings().setValue(u"library/folders"_s, QStringList{home.music()});
    auto lib = scanfix::libraryWithScan(home.music());
    quenlet::mb::installIdentify(*lib);
    quenlet::versions::install(*lib);
    quenlet::librarian::install(*lib);
    QSqlDatabase db = store::testDb();
    const auto keyOf = [&db](const QString &path) {
        return value(db, u"SELECT dir FROM albums WHERE dir LIKE ?"_s, {QString(u"%/"_s + QFileInfo(path).fileName())})
            .toString();
    };
    const auto mbidOf = [&db](const QString &dir) {
        return value(db, u"SELECT coalesce(mbid,'')||' '||coalesce(mb_status,'') FROM enrich_album WHERE dir=?"_s, {dir})
            .toString();
    };

    // A scan, then an organising pass; false when either did not end in time.
    const auto scanAndOrganise = [&lib] {
        QSignalSpy settled(lib.get(), &Library::scanSettled);
        lib->incrementalScan();
        if (!settled.wait(120000) && settled.isEmpty())
            return false;
        if (!QTest::qWaitFor([&lib] { return !lib->scanning(); }, 180000))
            return false;
        lib->organiseLibrary();
        return QTest::qWaitFor(
            [&lib] {
                return !lib->scanning() && !lib->organiseLog().isEmpty()
                    && lib->organiseLog().constLast().startsWith(u"Done. "_s);
            },
            180000);
    };
    const bool firstDone = scanAndOrganise();
    QVERIFY(firstDone);
    QCOMPARE(mbidOf(keyOf(boxDisc)), gidOf(box) + u" MB_OK"_s);
    QCOMPARE(mbidOf(keyOf(performed)), gidOf(other) + u" MB_OK"_s);

    QVERIFY(QDir().mkpath(remastered));
    QCOMPARE(makeFolder(remastered, X, remaster, 96000, 700), QString());
    QVERIFY(touch(remastered, u"1 day ago"_s));
    QVERIFY(scanAndOrganise());
    const QString rm = keyOf(remastered);
    QVERIFY(!rm.isEmpty());
    const QString bx = keyOf(boxDisc);
    const QString dp = keyOf(performed);
    const QString face = u"SELECT dir||' '||family_n FROM albums WHERE face=1 AND family='rg:90000'"_s;
    QCOMPARE(value(db, face).toString(), rm + u" 3"_s);

    // The box disc sits on its box as disc 2 and belongs to album X's family only as a box extra.
    QCOMPARE(parts::placement(bx), u"2 2 3 - part rg:90000"_s);
    QCOMPARE(value(db, u"SELECT COUNT(*) FROM albums WHERE family='rg:90010'"_s).toInt(), 0);
    QCOMPARE(value(db, u"SELECT first_seen > (SELECT max(first_seen) FROM albums WHERE dir<>?) FROM albums "
                       "WHERE dir=?"_s,
                   {rm, rm})
                 .toBool(),
             true);
    fam::DefaultVersion d = fam::defaultVersion(db, u"rg:90000"_s, {});
    QCOMPARE(d.dir, rm);
    QCOMPARE(d.why, 7);

    // The remaster's versions as its record page is answered: three versions, the other performance
    // a different cut, the box disc named by its box, the remaster the default.
    quenlet::mb::Matcher matcher(albumDb);
    QVERIFY(matcher.isOpen());
    const auto rowOf = [&](const QVariantMap &answer, const QString &dir) {
        for (const QVariant &g : answer.value(u"groups"_s).toList())
            for (const QVariant &r : g.toMap().value(u"rows"_s).toList())
                if (r.toMap().value(u"dir"_s).toString() == dir)
                    return r.toMap();
        return QVariantMap();
    };
    QVariantMap versions = fam::versionsCompute(rm, db, &matcher, false, nullptr);
    QCOMPARE(versions.value(u"badgeKind"_s).toString(), u"versions"_s);
    QCOMPARE(versions.value(u"badgeN"_s).toInt(), 3);
    QCOMPARE(rowOf(versions, rm).value(u"byDefault"_s).toBool(), true);
    QCOMPARE(rowOf(versions, rm).value(u"here"_s).toBool(), true);
    QCOMPARE(rowOf(versions, dp).value(u"rel"_s).toMap().value(u"label"_s).toString(), u"A different cut"_s);
    QCOMPARE(rowOf(versions, dp).value(u"byDefault"_s).toBool(), false);
    QCOMPARE(rowOf(versions, bx).value(u"boxPart"_s).toString(), u"CD 2 of The Box"_s);
    // The box disc's own page lists the same three versions; alone in the library, its box shows no
    // contents.
    const QVariantMap ofBox = fam::versionsCompute(bx, db, &matcher, false, nullptr);
    QCOMPARE(ofBox.value(u"badgeKind"_s).toString(), u"versions"_s);
    QCOMPARE(ofBox.value(u"badgeN"_s).toInt(), 3);
    QCOMPARE(rowOf(ofBox, bx).value(u"here"_s).toBool(), true);
    QCOMPARE(rowOf(ofBox, bx).value(u"boxPart"_s).toString(), u"CD 2 of The Box"_s);
    QCOMPARE(rowOf(ofBox, rm).value(u"byDefault"_s).toBool(), true);
    QVERIFY(!ofBox.contains(u"box"_s));

    // The star moves face and default to the other performance.
    QSignalSpy changed(lib.get(), &Library::versionsChanged);
    QSignalSpy ticks(lib.get(), &Library::markTickChanged);
    lib->setVersionStar(dp, QString(), true);
    QVERIFY(changed.wait(30000));
    QCOMPARE(ticks.size(), 1);
    QCOMPARE(value(db, face).toString(), dp + u" 3"_s);
    d = fam::defaultVersion(db, u"rg:90000"_s, {});
    QCOMPARE(d.dir, dp);
    QCOMPARE(d.why, 1);
    versions = fam::versionsCompute(rm, db, &matcher, false, nullptr);
    QCOMPARE(rowOf(versions, dp).value(u"byDefault"_s).toBool(), true);
    QCOMPARE(rowOf(versions, dp).value(u"starred"_s).toBool(), true);
    QCOMPARE(rowOf(versions, rm).value(u"byDefault"_s).toBool(), false);

    // The folder becomes another release of X: its files carry that release's barcode and one
    // track a second longer. The scan drops its verdict, the pass settles it by barcode, and the star
    // lapses by its signature while its row is still stored.
    QDir(performed).removeRecursively();
    QCOMPARE(makeFolder(performed, parts::shifted(performance, 0, 1), otherAgain, 44100, 500), QString());
    QVERIFY(touch(performed, u"1 hour ago"_s));
    QVERIFY(scanAndOrganise());
    QCOMPARE(mbidOf(dp), gidOf(otherAgain) + u" MB_OK"_s);
    QCOMPARE(value(db, face).toString(), rm + u" 3"_s);
    d = fam::defaultVersion(db, u"rg:90000"_s, {});
    QCOMPARE(d.dir, rm);
    QCOMPARE(d.why, 7);
    QCOMPARE(value(db, u"SELECT starred IS NOT NULL AND sig=? FROM listener_version WHERE dir=?"_s, {gidOf(other), dp})
                 .toBool(),
             true);
    // The next choice on that folder clears the lapsed star.
    changed.clear();
    lib->setNotAVersion(dp, false);
    QVERIFY(changed.wait(30000));
    QCOMPARE(value(db, u"SELECT coalesce(starred,'-')||' '||sig FROM listener_version WHERE dir=?"_s, {dp}).toString(),
             u"- "_s + gidOf(other));

    lib.reset();
    db = QSqlDatabase();
    store::closeTestDb();
}

QTEST_GUILESS_MAIN(TstVersionsRun)
#include "tst_versionsrun.moc"
