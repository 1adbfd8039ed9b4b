// The work page as the running program reaches it: FFmpeg-made FLAC folders (dated a day back), the
// library's scan and the organising pass it starts, against a generated album database that also
// holds Beethoven's fifth symphony with its four movements and the releases of five records: three
// whole performances of different lengths, a compilation holding one movement and an album holding
// two. The composer's works answer gives the symphony's tile; the page made from that tile asks the
// library itself and shows every performance.

#include "tests/librarian/worksfixture.h"
#include "tests/scan/scanfixture.h"
#include "albumdb/identify/run.h"
#include "albumdb/matcher/matcher.h"
#include "librarian/credits.h"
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

using namespace Qt::Literals::StringLiterals;
using namespace worksfix;

namespace {

// A valid EAN-13 from its first twelve digits.
QString ean13(const QString &twelve)
{
    int sum = 0;
    for (int i = 0; i < 12; ++i)
        sum += (twelve.at(i).digitValue()) * (i % 2 ? 3 : 1);
    return twelve + QString::number((10 - sum % 10) % 10);
}

struct Record
{
    int release;
    QString title;
    QStringList tracks;
    QList<qint64> compositions;
    int seconds;
};

// The page in a window stand-in that gives the colours and faces and notes the albums opened.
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
    property var workPage: tile
    property var opened: []
    function openAlbum(a) { opened = opened.concat([a.path]) }
    WorkPage { objectName: "page"; window: root; work: root.tile; anchors.fill: parent }
}
)";

} // namespace

class TstWorkPageRun : public QObject
{
    Q_OBJECT

private slots:
    void everyPerformanceOfTheSymphony();

private:
    store::Home m_home;
};

void TstWorkPageRun::everyPerformanceOfTheSymphony()
{
    QVERIFY(m_home.isValid());
    const QString albumDb = libfix::useAlbumDatabaseIn(m_home.path(u"albumdata"_s));
    QVERIFY(!albumDb.isEmpty());
    quenlet::testing::AlbumDbOptions options;
    options.releases = 40;
    QString error;
    QVERIFY2(quenlet::testing::writeAlbumDb(albumDb, options, &error), qPrintable(error));
    const QStringList movements{u"I. Allegro con brio"_s, u"II. Andante con moto"_s, u"III. Scherzo. Allegro"_s,
                                u"IV. Allegro"_s};
    const QList<Record> records{
        {900201, u"Fifth One"_s, movements, {allegro, andante, scherzo, finale}, 1},
        {900202, u"Fifth Two"_s, movements, {allegro, andante, scherzo, finale}, 2},
        {900203, u"Fifth Three"_s, movements, {allegro, andante, scherzo, finale}, 3},
        {900204, u"Slow Movements"_s, {u"Air"_s, u"II. Andante con moto"_s, u"Nocturne"_s}, {0, andante, 0}, 2},
        {900205, u"Scherzo and Finale"_s, {u"III. Scherzo. Allegro"_s, u"IV. Allegro"_s}, {scherzo, finale}, 1}};
    {
        SqlFile file(albumDb);
        QVERIFY(file.isValid());
        QVERIFY(addWorks(file));
        for (const Record &r : records) {
            const int n = int(r.tracks.size());
            QVERIFY(file.exec(u"INSERT INTO album(id,gid,title,artist,type,first_year) VALUES(?,?,?,'Orchestra Vale',1,"
                              "?)"_s,
                              {r.release, quenlet::mb::blobFromUuid(libfix::mbid(r.release + 50)), r.title,
                               1950 + r.release % 100}));
            QVERIFY(file.exec(u"INSERT INTO release(id,gid,album,artist,title,ntracks,date,art,status,formats,barcode) "
                              "VALUES(?,?,?,'Orchestra Vale',?,?,'2001-05-01',0,1,'',?)"_s,
                              {r.release, quenlet::mb::blobFromUuid(libfix::mbid(r.release)), r.release, r.title, n,
                               ean13(u"400000%1"_s.arg(r.release))}));
            QList<int> secs;
            for (int i = 0; i < n; ++i)
                secs << r.seconds;
            QVERIFY(file.exec(u"INSERT INTO tracklist(id,secs,discs,titles,compositions) VALUES(?,?,?,?,?)"_s,
                              {r.release, secsBlob(secs), QString::number(n), r.tracks.join(QChar(0x1f)),
                               compositionsBlob(r.compositions)}));
        }
    }
    for (const Record &r : records) {
        for (int i = 0; i < r.tracks.size(); ++i) {
            const QVariantMap tags{{u"album"_s, r.title}, {u"artist"_s, u"Orchestra Vale"_s},
                                   {u"title"_s, r.tracks.at(i)}, {u"BARCODE"_s, ean13(u"400000%1"_s.arg(r.release))}};
            QCOMPARE(scanfix::makeAudio(m_home.music() + u"/%1/0%2.flac"_s.arg(r.title).arg(i + 1),
                                        u"sine=frequency=%1:d=%2:sample_rate=8000"_s.arg(300 + 40 * i).arg(r.seconds),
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
    // As at start-up: the request worker reads the album database through it.
    quenlet::librarian::installPeople(*lib, [](const QString &) { return QString(); });

    QSignalSpy settled(lib.get(), &Library::scanSettled);
    lib->incrementalScan();
    QVERIFY(settled.wait(120000) || settled.size() > 0);
    QTRY_VERIFY_WITH_TIMEOUT(!lib->scanning() && !lib->organiseLog().isEmpty()
                                 && lib->organiseLog().constLast().startsWith(u"Done. "_s),
                             180000);
    QSqlDatabase db = store::testDb();
    QCOMPARE(fixture::value(db, u"SELECT count(DISTINCT album) FROM album_composition WHERE canon=?"_s, {symphony})
                 .toInt(),
             5);

    // The composer's wall: the symphony's tile.
    QSignalSpy works(lib.get(), &Library::composerWorksReady);
    lib->composerWorksLater(u"Ludwig van Beethoven"_s);
    QVERIFY(works.wait(30000));
    QVariantMap tile;
    for (const QVariant &row : works.constFirst().at(1).toMap().value(u"rows"_s).toList()) {
        if (row.toMap().value(u"canons"_s).toList().contains(QVariant(symphony)))
            tile = row.toMap();
    }
    QVERIFY2(!tile.isEmpty(), "the symphony stands on the composer's wall");
    QCOMPARE(tile.value(u"perfs"_s).toInt(), 5);
    tile.insert(u"composer"_s, u"Ludwig van Beethoven"_s);

    // The page asks for itself and shows what the library answers.
    QQmlEngine engine;
    engine.addImportPath(u"qrc:/"_s);
    engine.rootContext()->setContextProperty(u"library"_s, lib.get());
    QQmlComponent component(&engine);
    component.setData(pageQml, QUrl(u"qrc:/tst_workpagerun.qml"_s));
    QSignalSpy answered(lib.get(), &Library::worksPerformancesReady);
    std::unique_ptr<QObject> root(component.createWithInitialProperties({{u"tile"_s, tile}}));
    QVERIFY2(root, qPrintable(component.errorString()));
    auto *page = root->findChild<QQuickItem *>(u"page"_s);
    QVERIFY(page);
    QVERIFY(answered.wait(30000));
    QTRY_VERIFY(!page->property("loading").toBool());
    QCOMPARE(page->findChild<QQuickItem *>(u"workCount"_s)->property("text").toString(),
             u"5 performances  ·  3 complete"_s);
    QCOMPARE(page->findChild<QQuickItem *>(u"workComposer"_s)->property("text").toString(),
             u"Ludwig van Beethoven"_s);
    QStringList ends;
    QStringList albums;
    // The list makes the rows in sight: all five here, complete ones first.
    auto *list = page->findChild<QQuickItem *>(u"workList"_s);
    QVERIFY(list);
    QTRY_COMPARE(list->property("count").toInt(), 5);
    QMetaObject::invokeMethod(list, "forceLayout");
    for (int i = 0; i < 5; ++i) {
        QQuickItem *slot = nullptr;
        QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, slot), Q_ARG(int, i));
        QVERIFY(slot);
        auto *row = slot->findChild<QQuickItem *>(u"perfRow"_s);
        QVERIFY(row);
        ends << row->findChild<QQuickItem *>(u"rowEnd"_s)->property("text").toString();
        albums << row->findChild<QQuickItem *>(u"perfAlbum"_s)->property("text").toString().section(u"  ·  "_s, 0, 0);
    }
    // The albums carry no year: the complete ones come in any order, each with its own length.
    QStringList whole;
    for (int i = 0; i < 3; ++i)
        whole << albums.at(i) + u" "_s + ends.at(i);
    whole.sort();
    QCOMPARE(whole, (QStringList{u"Fifth One 0:04"_s, u"Fifth Three 0:12"_s, u"Fifth Two 0:08"_s}));
    QStringList partial = ends.mid(3);
    partial.sort();
    QCOMPARE(partial, (QStringList{u"II. Andante con moto"_s, u"III. Scherzo. Allegro, IV. Allegro"_s}));

    root.reset();
    lib.reset();
    store::closeTestDb();
}

QTEST_MAIN(TstWorkPageRun)
#include "tst_workpagerun.moc"
