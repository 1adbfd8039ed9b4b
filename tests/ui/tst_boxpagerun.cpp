// The box page as the running program reaches it: an 18-disc box of different albums in a generated
// album database, four of its CDs (2, 5, 6 and 9) as FFmpeg-made FLAC folders tagged with the box's
// barcode (dated a day back), the library's scan and the organising pass. The four folders stand on
// the wall as one tile; the box page made from it asks the library and reads "4 of 18 CDs"; keeping
// the CDs apart leaves four tiles.

#include "tests/librarian/librarianfixture.h"
#include "tests/scan/scanfixture.h"
#include "tests/versions/partsfixture.h"
#include "albumdb/identify/run.h"
#include "librarian/install.h"
#include "scan/install.h"
#include "versions/install.h"

#include <QProcess>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(QuenletUiPlugin)

using fixture::value;
using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int boxRelease = 900302;
constexpr int boxAlbum = 91000;
const QString barcode = u"4012345678901"_s;

// Disc d's four lengths: every disc its own, so each folder fits one disc only.
QList<int> discLengths(int d)
{
    return {8 + 5 * d, 9 + 5 * d, 10 + 5 * d, 11 + 5 * d};
}

// The page in a window stand-in with the colours and faces it reads.
const char *pageQml = R"(
import QtQuick
import QuenletUi
Item {
    id: root
    width: 1000; height: 800
    property var tile: null
    property color gold: "#e6c478"
    property color parchment: "#ece3d2"
    property color dim: "#cdbf98"
    property string body: "DejaVu Sans"
    property string mono: "DejaVu Sans Mono"
    property var boxPage: tile
    property var remoteObj: null
    property var npAlbum: ({})
    BoxPage { objectName: "page"; window: root; box: root.tile; anchors.fill: parent }
}
)";

} // namespace

class TstBoxPageRun : public QObject
{
    Q_OBJECT

private slots:
    void fourCdsOfABoxOfEighteen();

private:
    store::Home m_home;
};

void TstBoxPageRun::fourCdsOfABoxOfEighteen()
{
    QVERIFY(m_home.isValid());
    const QString albumDb = libfix::useAlbumDatabaseIn(m_home.path(u"albumdata"_s));
    QVERIFY(!albumDb.isEmpty());
    {
        quenlet::testing::AlbumDbOptions options;
        options.releases = 40;
        QString error;
        QVERIFY2(quenlet::testing::writeAlbumDb(albumDb, options, &error), qPrintable(error));
        parts::Release box{boxRelease, boxAlbum, {}, {}, u"Great Box"_s, barcode, {}};
        for (int d = 1; d <= 18; ++d) {
            box.media.append(discLengths(d));
            box.formats.append(u"CD"_s);
        }
        QStringList rows = parts::releaseRows({box});
        rows << u"insert into album(id, gid, title, artist, type, first_year) values (%1, x'1b', 'Great Box', "
                u"'Band', 1, 2020)"_s.arg(boxAlbum);
        // Each disc is an album of its own.
        for (int d = 1; d <= 18; ++d) {
            rows << u"insert into album(id, gid, title, artist, type, first_year) values (%1, x'%2', 'Record %3', "
                    u"'Band', 1, %4)"_s.arg(boxAlbum + d).arg(0x40 + d, 2, 16, QLatin1Char('0')).arg(d).arg(1960 + d)
                 << u"insert into boxmedium(release, album, pos, format, ntracks, medium) values (%1, %2, %3, 901, 4, "
                    u"%3)"_s.arg(boxRelease).arg(boxAlbum + d).arg(d);
        }
        QVERIFY2(quenlet::testing::runSql(albumDb, rows, &error), qPrintable(error));
    }
    // Folders of unrelated names: siblings named alike would be joined into one record of four discs.
    const QList<int> here{2, 5, 6, 9};
    const QStringList names{u"crimson"_s, u"amber"_s, u"indigo"_s, u"olive"_s};
    for (int n = 0; n < here.size(); ++n) {
        const int d = here.at(n);
        const QList<int> lengths = discLengths(d);
        for (int i = 0; i < lengths.size(); ++i) {
            const QVariantMap tags{{u"album"_s, u"Great Box"_s}, {u"artist"_s, u"Band"_s},
                                   {u"title"_s, u"Song %1"_s.arg(i + 1)}, {u"BARCODE"_s, barcode},
                                   {u"tracknumber"_s, i + 1}};
            QCOMPARE(scanfix::makeAudio(m_home.music() + u"/%1/0%2.flac"_s.arg(names.at(n)).arg(i + 1),
                                        u"sine=frequency=%1:d=%2:sample_rate=8000"_s.arg(200 + 30 * d + 7 * i)
                                            .arg(lengths.at(i)),
                                        tags),
                     QString());
        }
    }
    QProcess touch;
    touch.start(u"bash"_s, {u"-c"_s, u"find \"$0\" -exec touch -d '1 day ago' {} +"_s, m_home.music()});
    QVERIFY(touch.waitForFinished(30000) && touch.exitCode() == 0);

    quenlet::Settings().setValue(u"library/folders"_s, QStringList{m_home.music()});
    auto lib = scanfix::libraryWithScan(m_home.music());
    quenlet::mb::installIdentify(*lib);
    quenlet::versions::install(*lib);
    quenlet::librarian::install(*lib);

    QSignalSpy settled(lib.get(), &Library::scanSettled);
    lib->incrementalScan();
    QVERIFY(settled.wait(120000) || settled.size() > 0);
    QTRY_VERIFY_WITH_TIMEOUT(!lib->scanning(), 180000);
    lib->organiseLibrary();
    QTRY_VERIFY_WITH_TIMEOUT(!lib->scanning() && !lib->organiseLog().isEmpty()
                                 && lib->organiseLog().constLast().startsWith(u"Done. "_s),
                             180000);
    QSqlDatabase db = store::testDb();
    QCOMPARE(value(db, u"SELECT count(*) FROM enrich_album WHERE mb_status='MB_OK' AND mbid=?"_s,
                   {parts::gidOf(boxRelease)})
                 .toInt(),
             4);

    // What the wall shows of the four folders (the library's only ones): folders of no family and
    // the faces of families.
    QCOMPARE(value(db, u"SELECT count(*) FROM albums"_s).toInt(), 4);
    const QString shown = u"SELECT count(*) FROM albums WHERE family IS NULL OR face IS NOT NULL"_s;
    QCOMPARE(value(db, shown).toInt(), 1);
    const QString face = value(db, u"SELECT dir FROM albums WHERE face IS NOT NULL"_s)
                             .toString();
    QVERIFY(!face.isEmpty());

    // The box page asks for itself.
    QQmlEngine engine;
    engine.addImportPath(u"qrc:/"_s);
    engine.rootContext()->setContextProperty(u"library"_s, lib.get());
    QQmlComponent component(&engine);
    component.setData(pageQml, QUrl(u"qrc:/tst_boxpagerun.qml"_s));
    const QVariantMap tile{{u"path"_s, face}, {u"title"_s, u"Great Box"_s}, {u"year"_s, 2020}, {u"box"_s, true}};
    std::unique_ptr<QObject> root(component.createWithInitialProperties({{u"tile"_s, tile}}));
    QVERIFY2(root, qPrintable(component.errorString()));
    auto *page = root->findChild<QQuickItem *>(u"page"_s);
    QVERIFY(page);
    QTRY_VERIFY_WITH_TIMEOUT(!page->property("loading").toBool(), 30000);
    QCOMPARE(page->findChild<QQuickItem *>(u"boxCounts"_s)->property("text").toString(), u"2020  ·  4 of 18 CDs"_s);
    QCOMPARE(page->property("discs").toInt(), 18);

    // The listener keeps the CDs apart: four tiles.
    lib->setCdsApart(face, true);
    QTRY_COMPARE_WITH_TIMEOUT(value(db, shown).toInt(), 4, 120000);

    root.reset();
    lib.reset();
    store::closeTestDb();
}

QTEST_MAIN(TstBoxPageRun)
#include "tst_boxpagerun.moc"
