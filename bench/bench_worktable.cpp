// The work page's table of parts on a generated library: with the page loaded over the real
// Library, the performances answer names 100 and then 1,000 complete performances of a work of 4
// parts and of one of 120. Prints the time the answer's handler holds the GUI thread, the time
// until the frame that shows the table's last rows, the rows and cells the table made for it (only
// those near the view), the time to the frame after a screen's scroll up and one sideways, and the
// peak RSS.
//
// Usage: bench_worktable [--albums N]   (a generated library of N albums, 2,000 by default; run
// under xvfb-run -a or with QT_QPA_PLATFORM=offscreen)

#include "bench/workpagebench.h"

#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <functional>

Q_IMPORT_QML_PLUGIN(QuenletUiPlugin)

namespace {

// The window and the page as the program's window holds them, with the window's colours and faces;
// the page is scrolled so that its table is in view once it stands.
const char *pageQml = R"(
import QtQuick
import QuenletUi
Window {
    id: win
    width: 1392; height: 900; visible: true
    color: Pal.ink05
    property color gold: Pal.paper06
    property color parchment: Pal.paper13
    property color dim: Pal.paper07
    property string body: "DejaVu Sans"
    property string mono: "DejaVu Sans Mono"
    property string screen: "wall"
    property bool lightboxOpen: false
    property var workPage: ({ title: "Symphony No. 5 in C minor, Op. 67", catno: "Op. 67", canons: [5],
                              composer: "Ludwig van Beethoven" })
    function openAlbum(a) {}
    function wheelPx(ev, horiz) { return ev.angleDelta.y }
    property Item page: thePage
    WorkPage { id: thePage; window: win; work: win.workPage; anchors.fill: parent }
}
)";

int countNamed(QQuickItem *item, const QString &name)
{
    int n = 0;
    for (QQuickItem *child : item->childItems())
        n += (child->objectName() == name ? 1 : 0) + countNamed(child, name);
    return n;
}

} // namespace

int main(int argc, char **argv)
{
    const int albums = workpagebench::albumsArgument(argc, argv);
    QTemporaryDir home;
    workpagebench::useHome(home);
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Quenlet"));
    QQmlEngine engine;
    const workpagebench::Opened opened = workpagebench::openPage(engine, pageQml, "bench_worktable", albums);
    if (!opened.page)
        return 1;
    Library *library = opened.library;
    QObject *root = opened.root;
    QQuickWindow *window = opened.window;
    QQuickItem *page = opened.page;
    auto *table = page->findChild<QQuickItem *>(QStringLiteral("perfTable"));
    if (!table) {
        std::fprintf(stderr, "bench_worktable: the page has no table\n");
        return 1;
    }

    auto *listView = page->findChild<QQuickItem *>(QStringLiteral("workList"));
    auto *block = page->findChild<QQuickItem *>(QStringLiteral("workBlock"));
    if (!listView || !block) {
        std::fprintf(stderr, "bench_worktable: the page has no list or no table block\n");
        return 1;
    }
    const QVariantList canons{5};
    std::printf("work page table on %d generated albums\n", albums);
    std::printf("%6s %6s %12s %14s %8s %8s %9s %11s %10s\n", "rows", "parts", "handler ms", "table frame ms", "rows",
                "cells", "up ms", "sideways ms", "RSS MiB");
    for (const int parts : {4, 120}) {
        for (const int rows : {100, 1000}) {
            QVariantList partList;
            for (int p = 0; p < parts; ++p)
                partList.append(QVariantMap{{QStringLiteral("key"), QStringLiteral("p%1").arg(p)},
                                            {QStringLiteral("title"), QStringLiteral("Movement %1").arg(p + 1)},
                                            {QStringLiteral("of"), QString()}});
            QVariantList list;
            for (int i = 0; i < rows; ++i) {
                QVariantList ps;
                QVariantList pi;
                int secs = 0;
                for (int p = 0; p < parts; ++p) {
                    const int s = 120 + (i * 37 + p * 11) % 400;
                    ps.append(s);
                    pi.append(p % 10);
                    secs += s;
                }
                list.append(QVariantMap{{QStringLiteral("dir"), genlib::albumKey(i % albums)},
                                        {QStringLiteral("complete"), true},
                                        {QStringLiteral("secs"), secs},
                                        {QStringLiteral("works"), 1},
                                        {QStringLiteral("parts"), parts},
                                        {QStringLiteral("ps"), ps},
                                        {QStringLiteral("pi"), pi}});
            }
            const QVariantMap answer{{QStringLiteral("works"), 1}, {QStringLiteral("rows"), list},
                                     {QStringLiteral("parts"), partList}};
            bool swapped = false;
            const auto connection =
                QObject::connect(window, &QQuickWindow::frameSwapped, [&swapped] { swapped = true; });
            QElapsedTimer timer;
            timer.start();
            emit library->worksPerformancesReady(canons, answer);
            const double handler = timer.nsecsElapsed() / 1e6;
            // The list takes the rows in the turn after the answer; then it is scrolled to its end,
            // where the table stands under the last row, until the table's last rows are in view
            // (the room the table keeps grows once its row is made), and the frame that shows them
            // is awaited.
            while (page->property("shown").toList().size() != rows && timer.elapsed() < 300000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QMetaObject::invokeMethod(listView, "positionViewAtEnd");
            const auto tableEndInView = [&] {
                return block->isVisible()
                       && block->mapToItem(listView, QPointF(0, block->height())).y() <= listView->height() + 1;
            };
            while (!tableEndInView() && timer.elapsed() < 300000) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                QMetaObject::invokeMethod(listView, "positionViewAtEnd");
            }
            swapped = false;
            window->update();
            while (!swapped && timer.elapsed() < 300000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            const double frame = timer.nsecsElapsed() / 1e6;
            const int madeRows = countNamed(table, QStringLiteral("tableRow"));
            const int madeCells = countNamed(table, QStringLiteral("tableCell"));
            // A screen up through the table, then a screen sideways: each to the frame that shows it.
            const auto step = [&](const std::function<void()> &move) {
                swapped = false;
                QElapsedTimer stepTimer;
                stepTimer.start();
                move();
                window->update();
                while (!swapped && stepTimer.elapsed() < 60000)
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                return stepTimer.nsecsElapsed() / 1e6;
            };
            const double up = step([&] {
                listView->setProperty("contentY", listView->property("contentY").toReal() - listView->height());
            });
            auto *flick = table->findChild<QQuickItem *>(QStringLiteral("tableParts"));
            const double sideways = step([&] {
                if (!flick)
                    return;
                const qreal most = std::max(0.0, flick->property("contentWidth").toReal() - flick->width());
                const qreal next = flick->property("contentX").toReal() + flick->width();
                flick->setProperty("contentX", next <= most ? next : 0.0);
            });
            QObject::disconnect(connection);
            std::printf("%6d %6d %12.1f %14.1f %8d %8d %9.1f %11.1f %10.1f\n", rows, parts, handler, frame, madeRows,
                        madeCells, up, sideways, workpagebench::peakRssMiB());
            std::fflush(stdout);
        }
    }
    std::printf("peak RSS %.1f MiB\n", workpagebench::peakRssMiB());
    std::fflush(stdout);
    delete root;
    return 0;
}
