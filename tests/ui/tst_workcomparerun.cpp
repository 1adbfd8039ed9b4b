// Two performances compared on the work page, end to end: FFmpeg-made FLAC folders of Bach's first
// cello suite (two movements) in two complete performances, scanned and organised against a
// generated album database. A's movements are melodies of the ffmpeg tool's aevalsrc; B is the same
// through atempo=0.9 and volume=-6dB. The page made from the composer's tile is worked with the
// pointer and the keys: both picked in the table, the second movement chosen by its heading, the
// comparison started from the button. It becomes ready and plays to the test sound system's
// "default" device (its capture "shared"); "2" after 20 s switches to B, and the ffmpeg tool's ebur128 on the capture
// gives the same loudness for the seconds before and after at the first level, about 6 LU apart
// at "No level matching". Runs about a minute: tests/ui/harness/worktable-harness.sh
// runs it; with QUENLET_SHOTS set it leaves screenshots of the page there.

#include "analysis/compareprep.h"
#include "analysis/comparesession.h"
#include "audio/audioengine.h"
#include "tests/analysis/loudhelpers.h"
#include "tests/audio/alsatestrig.h"
#include "tests/librarian/worksfixture.h"
#include "tests/scan/scanfixture.h"
#include "tests/ui/harness/workboxsuite.h"
#include "albumdb/identify/run.h"
#include "albumdb/matcher/matcher.h"
#include "librarian/credits.h"
#include "librarian/install.h"
#include "scan/install.h"
#include "versions/install.h"

#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <cmath>

Q_IMPORT_QML_PLUGIN(QuenletUiPlugin)

using namespace Qt::Literals::StringLiterals;
using namespace worksfix;

namespace {

const char *pageQml = R"(
import QtQuick
import QuenletUi
Window {
    id: win
    width: 1200; height: 1000; visible: true
    color: Pal.ink05
    property var tile: null
    property color gold: Pal.paper06
    property color parchment: Pal.paper13
    property color dim: Pal.paper07
    property string body: "DejaVu Sans"
    property string mono: "DejaVu Sans Mono"
    property string screen: "wall"
    property bool lightboxOpen: false
    property var workPage: tile
    function openAlbum(a) {}
    function wheelPx(ev, horiz) { return ev.angleDelta.y }
    WorkPage { objectName: "page"; window: win; work: win.tile; anchors.fill: parent }
}
)";

QList<QQuickItem *> named(QQuickItem *item, const QString &name)
{
    QList<QQuickItem *> out;
    for (QQuickItem *child : item->childItems()) {
        if (child->objectName() == name)
            out << child;
        out << named(child, name);
    }
    return out;
}

} // namespace

class TstWorkCompareRun : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void twoPerformancesOnTheRig();

private:
    void click(QQuickItem *item);
    void shot(const QString &name);
    // ebur128's integrated loudness of the last `seconds` of the capture.
    double tailLoudness(const QByteArray &capture, double seconds);

    AlsaTestRig m_rig;
    store::Home m_home;
    QQuickWindow *m_window = nullptr;
    int m_rate = 0;
    int m_frameBytes = 0;
};

void TstWorkCompareRun::initTestCase()
{
    QVERIFY(m_rig.install());
    QVERIFY(m_home.isValid());
}

void TstWorkCompareRun::click(QQuickItem *item)
{
    QVERIFY(item);
    const QPointF at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(m_window, Qt::LeftButton, {}, at.toPoint());
}

void TstWorkCompareRun::shot(const QString &name)
{
    const QString folder = qEnvironmentVariable("QUENLET_SHOTS");
    if (folder.isEmpty() || !m_window)
        return;
    m_window->grabWindow().save(folder + u"/"_s + name + u".png"_s);
}

double TstWorkCompareRun::tailLoudness(const QByteArray &capture, double seconds)
{
    const qsizetype bytes = qsizetype(seconds * m_rate) * m_frameBytes;
    if (capture.size() < bytes || m_frameBytes <= 0) {
        qWarning("the capture holds %lld bytes, %lld asked", qlonglong(capture.size()), qlonglong(bytes));
        return std::nan("");
    }
    const QString path = m_home.path(u"tail.raw"_s);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return std::nan("");
    file.write(capture.right(bytes));
    file.close();
    const loudtest::Summary s = loudtest::ebur128(
        path, {}, {u"-f"_s, m_frameBytes == 8 ? u"s32le"_s : u"s16le"_s, u"-ar"_s, QString::number(m_rate), u"-ac"_s, u"2"_s});
    return s.ok ? s.i : std::nan("");
}

void TstWorkCompareRun::twoPerformancesOnTheRig()
{
    const QString albumDb = libfix::useAlbumDatabaseIn(m_home.path(u"albumdata"_s));
    QVERIFY(!albumDb.isEmpty());
    quenlet::testing::AlbumDbOptions options;
    options.releases = 40;
    QString error;
    QVERIFY2(quenlet::testing::writeAlbumDb(albumDb, options, &error), qPrintable(error));
    {
        SqlFile file(albumDb);
        QVERIFY(file.isValid());
        QVERIFY(addWorks(file));
        QCOMPARE(suitefix::addReleases(file, 900301), QString());
    }
    QCOMPARE(suitefix::makeFolders(m_home.music(), 900301), QString());
    QProcess touch;
    touch.start(u"bash"_s, {u"-c"_s, u"find \"$0\" -exec touch -d '1 day ago' {} +"_s, m_home.music()});
    QVERIFY(touch.waitForFinished(30000) && touch.exitCode() == 0);

    quenlet::Settings().setValue(u"library/folders"_s, QStringList{m_home.music()});
    auto lib = scanfix::libraryWithScan(m_home.music());
    quenlet::mb::installIdentify(*lib);
    quenlet::versions::install(*lib);
    quenlet::librarian::install(*lib);
    quenlet::librarian::installPeople(*lib, [](const QString &) { return QString(); });
    // As at start-up: the comparison is prepared behind the library.
    quenlet::cmp::install(*lib);
    QSignalSpy settled(lib.get(), &Library::scanSettled);
    lib->incrementalScan();
    QVERIFY(settled.wait(120000) || settled.size() > 0);
    QTRY_VERIFY_WITH_TIMEOUT(!lib->scanning() && !lib->organiseLog().isEmpty()
                                 && lib->organiseLog().constLast().startsWith(u"Done. "_s),
                             180000);

    QSignalSpy works(lib.get(), &Library::composerWorksReady);
    lib->composerWorksLater(u"Johann Sebastian Bach"_s);
    QVERIFY(works.wait(30000));
    QVariantMap tile;
    for (const QVariant &row : works.constFirst().at(1).toMap().value(u"rows"_s).toList()) {
        if (row.toMap().value(u"canons"_s).toList().contains(QVariant(suite)))
            tile = row.toMap();
    }
    QVERIFY2(!tile.isEmpty(), "the suite stands on the composer's wall");
    tile.insert(u"composer"_s, u"Johann Sebastian Bach"_s);

    AudioEngine engine;
    engine.setDevice(u"default"_s);
    CompareSession session(&engine, lib.get());
    QQmlEngine qml;
    qml.addImportPath(u"qrc:/"_s);
    qml.rootContext()->setContextProperty(u"library"_s, lib.get());
    qml.rootContext()->setContextProperty(u"engine"_s, &engine);
    qml.rootContext()->setContextProperty(u"compare"_s, &session);
    QQmlComponent component(&qml);
    component.setData(pageQml, QUrl(u"qrc:/tst_workcomparerun.qml"_s));
    std::unique_ptr<QObject> root(component.createWithInitialProperties({{u"tile"_s, tile}}));
    QVERIFY2(root, qPrintable(component.errorString()));
    m_window = qobject_cast<QQuickWindow *>(root.get());
    QVERIFY(m_window);
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    m_window->requestActivate();
    auto *page = root->findChild<QQuickItem *>(u"page"_s);
    QVERIFY(page);
    QTRY_VERIFY_WITH_TIMEOUT(!page->property("loading").toBool() && page->property("rows").toList().size() == 2, 30000);
    auto *table = page->findChild<QQuickItem *>(u"perfTable"_s);
    QVERIFY(table);
    QTRY_VERIFY(table->isVisible());
    QTRY_COMPARE(named(table, u"pickDot"_s).size(), 2);
    QTest::qWait(50);
    // The slower performance's first movement is red, the other gold.
    const auto cells = named(table, u"tableCell"_s);
    QCOMPARE(cells.size(), 4);
    QStringList looks;
    for (QQuickItem *cell : cells)
        looks << cell->property("text").toString() + (cell->property("fast").toBool() ? u" fast"_s : QString())
                     + (cell->property("slowest").toBool() ? u" slow"_s : QString());
    looks.sort();
    QCOMPARE(looks, (QStringList{u"0:40 fast"_s, u"0:40 fast"_s, u"0:44 slow"_s, u"0:44 slow"_s}));
    shot(u"1-table"_s);

    // Both picked in the table, the second movement chosen by its heading, then started.
    const auto dots = named(table, u"pickDot"_s);
    click(dots.at(0));
    click(dots.at(1));
    QVERIFY(page->property("pickA").isValid() && !page->property("pickA").isNull());
    click(named(table, u"tableHeadLabel"_s).at(1));
    QCOMPARE(page->property("partCol").toInt(), 1);
    auto *block = page->findChild<QQuickItem *>(u"workCompare"_s);
    QVERIFY(block);
    auto *button = block->findChild<QQuickItem *>(u"cmpStart"_s);
    QVERIFY(button && button->isVisible());
    QCOMPARE(button->property("text").toString(), u"Compare \u201cII. Allemande\u201d  \u203a"_s);
    shot(u"2-picked"_s);
    click(button);
    QTRY_VERIFY(session.phase() != u"idle"_s);
    QVERIFY2(session.phase() == u"preparing"_s, qPrintable(session.phase() + u": "_s + session.error()));
    shot(u"3-preparing"_s);
    QTRY_VERIFY_WITH_TIMEOUT(session.phase() != u"preparing"_s, 180000);
    QVERIFY2(session.phase() == u"ready"_s, qPrintable(session.phase() + u" "_s + session.error()));
    QCOMPARE(session.track(), 1);
    QCOMPARE(session.song(), u"II. Allemande"_s);
    m_rate = session.result().value(u"rate"_s).toInt();
    QVERIFY(m_rate > 0);
    QTRY_VERIFY(page->property("cmpReady").toBool());
    QTest::qWait(200);
    shot(u"4-ready"_s);

    // The size of a frame in the capture, from how fast it grows.
    QTRY_VERIFY_WITH_TIMEOUT(engine.position() > 2000, 20000);
    const qint64 before = m_rig.captured(u"shared"_s).size();
    QElapsedTimer grown;
    grown.start();
    QTest::qWait(2000);
    const double perSecond = (m_rig.captured(u"shared"_s).size() - before) * 1000.0 / grown.elapsed();
    m_frameBytes = perSecond / m_rate > 6 ? 8 : 4;
    qInfo("capture: %d Hz, %.0f bytes a second, %d bytes a frame", m_rate, perSecond, m_frameBytes);

    // "2" after 20 s: B, at the first level ("The quiet one untouched").
    QCOMPARE(session.level(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(engine.position() >= 20000, 30000);
    const double a0 = tailLoudness(m_rig.captured(u"shared"_s), 3);
    QTest::keyClick(m_window, Qt::Key_2);
    QCOMPARE(session.selected(), 1);
    const qint64 switched = engine.position();
    QTRY_VERIFY_WITH_TIMEOUT(engine.position() >= switched + 3600, 10000);
    const double b0 = tailLoudness(m_rig.captured(u"shared"_s), 3);
    shot(u"5-playing-b"_s);
    qInfo("level 0: A %.2f LUFS, B %.2f LUFS", a0, b0);
    QVERIFY2(std::abs(a0 - b0) <= 0.5, qPrintable(u"A %1, B %2"_s.arg(a0).arg(b0)));

    // No level matching: B stays 6 dB down.
    QVERIFY(session.setLevel(3));
    const qint64 levelled = engine.position();
    QTRY_VERIFY_WITH_TIMEOUT(engine.position() >= levelled + 3600, 10000);
    const double b3 = tailLoudness(m_rig.captured(u"shared"_s), 3);
    QTest::keyClick(m_window, Qt::Key_1);
    QCOMPARE(session.selected(), 0);
    const qint64 back = engine.position();
    QTRY_VERIFY_WITH_TIMEOUT(engine.position() >= back + 3600, 10000);
    const double a3 = tailLoudness(m_rig.captured(u"shared"_s), 3);
    qInfo("no level matching: A %.2f LUFS, B %.2f LUFS", a3, b3);
    QVERIFY2(std::abs(a3 - b3 - 6) <= 1, qPrintable(u"A %1, B %2"_s.arg(a3).arg(b3)));

    // Closing the page stops its comparison.
    root.reset();
    m_window = nullptr;
    QTRY_COMPARE(session.phase(), u"idle"_s);
    QTRY_VERIFY(!engine.comparing());
    lib.reset();
    store::closeTestDb();
}

QTEST_MAIN(TstWorkCompareRun)
#include "tst_workcomparerun.moc"
