// The work page's answer on a generated library: with the page loaded over the real Library, the
// performances answer is emitted naming 100 and then 1,000 real album folders (and again, a
// second time each). Prints the time the answer's handler holds the GUI thread (one albumByDir
// per row), the time until the next frame with the rows built and shown, and the peak RSS.
//
// Usage: bench_workpage [--albums N]   (a generated library of N albums, 2,000 by default; run
// under xvfb-run -a or with QT_QPA_PLATFORM=offscreen)

#include "bench/workpagebench.h"

#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(QuenletUiPlugin)

namespace {

// The window and the page as the program's window holds them, with the window's colours and faces.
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
    property var workPage: ({ title: "Symphony No. 5 in C minor, Op. 67", catno: "Op. 67", canons: [5],
                              composer: "Ludwig van Beethoven" })
    function openAlbum(a) {}
    property Item page: thePage
    WorkPage { id: thePage; window: win; work: win.workPage; anchors.fill: parent }
}
)";

} // namespace

int main(int argc, char **argv)
{
    const int albums = workpagebench::albumsArgument(argc, argv);
    QTemporaryDir home;
    workpagebench::useHome(home);
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Quenlet"));
    QQmlEngine engine;
    const workpagebench::Opened opened = workpagebench::openPage(engine, pageQml, "bench_workpage", albums);
    if (!opened.page)
        return 1;
    Library *library = opened.library;
    QObject *root = opened.root;
    QQuickWindow *window = opened.window;
    QQuickItem *page = opened.page;

    const QVariantList canons{5};
    std::printf("work page answer on %d generated albums\n", albums);
    std::printf("%8s %12s %14s %10s\n", "rows", "handler ms", "next frame ms", "rows kept");
    for (const int rows : {100, 1000, 100, 1000}) {
        QVariantList list;
        for (int i = 0; i < rows; ++i) {
            QVariantMap row;
            row.insert(QStringLiteral("dir"), genlib::albumKey(i % albums));
            row.insert(QStringLiteral("complete"), i % 3 != 0);
            row.insert(QStringLiteral("secs"), 1800 + (i * 37) % 900);
            row.insert(QStringLiteral("works"), 1);
            row.insert(QStringLiteral("parts"), 4);
            list.append(row);
        }
        const QVariantMap answer{{QStringLiteral("works"), 1}, {QStringLiteral("rows"), list}};
        bool swapped = false;
        const auto connection = QObject::connect(window, &QQuickWindow::frameSwapped, [&swapped] { swapped = true; });
        QElapsedTimer timer;
        timer.start();
        emit library->worksPerformancesReady(canons, answer);
        const double handler = timer.nsecsElapsed() / 1e6;
        window->update();
        while (!swapped && timer.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const double frame = timer.nsecsElapsed() / 1e6;
        QObject::disconnect(connection);
        std::printf("%8d %12.1f %14.1f %10d\n", rows, handler, frame, int(page->property("rows").toList().size()));
    }
    // The lookups alone, as the handler makes them.
    for (const int rows : {100, 1000}) {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < rows; ++i)
            (void)library->albumByDir(genlib::albumKey(i % albums));
        std::printf("%d albumByDir calls alone: %.1f ms\n", rows, timer.nsecsElapsed() / 1e6);
    }
    std::printf("peak RSS %.1f MiB\n", workpagebench::peakRssMiB());
    std::fflush(stdout);
    delete root;
    return 0;
}
