// What the work page's benchmarks share: a generated library under a temporary home, the real
// Library over it, and the page in a window made from the given QML, its own first answer awaited.
#pragma once

#include "library/db.h"
#include "library/library.h"
#include "tests/models/genlibrary.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>

namespace workpagebench {

// VmHWM of this process in MiB, from /proc/self/status.
inline double peakRssMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

// --albums N, 2,000 by default.
inline int albumsArgument(int argc, char **argv)
{
    int albums = 2000;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--albums") == 0)
            albums = std::atoi(argv[i + 1]);
    }
    return albums;
}

// Before the application: the library and the settings go under `home`, never the user's.
inline void useHome(const QTemporaryDir &home)
{
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
}

struct Opened
{
    Library *library = nullptr;
    QObject *root = nullptr; // the window, the caller's to delete
    QQuickWindow *window = nullptr;
    QQuickItem *page = nullptr; // the window's `page`; null when opening failed
};

// The page once the window is shown and the page's own request is answered; on failure the page is
// null and stderr says why. `name` heads the messages and names the QML's address.
inline Opened openPage(QQmlEngine &engine, const char *qml, const char *name, int albums)
{
    genlib::Options options;
    options.albums = albums;
    options.tracksPerAlbum = 10;
    const QString error = genlib::generate(libraryDbPath(), options);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "%s: the library could not be made: %s\n", name, qPrintable(error));
        return {};
    }
    // Left to the end of the process, as the window's tests leave theirs: a generated library's
    // store does not take a teardown at this point.
    auto *library = new Library;
    while (library->tidyingThreadRunning())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.rootContext()->setContextProperty(QStringLiteral("library"), library);
    QQmlComponent component(&engine);
    component.setData(qml, QUrl(QStringLiteral("qrc:/%1.qml").arg(QLatin1String(name))));
    QObject *root = component.create();
    auto *window = qobject_cast<QQuickWindow *>(root);
    if (!window) {
        std::fprintf(stderr, "%s: %s\n", name, qPrintable(component.errorString()));
        return {};
    }
    auto *page = root->property("page").value<QQuickItem *>();
    QElapsedTimer clock;
    clock.start();
    while (!window->isExposed() && clock.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // The page's own request is answered first (no performances of the made-up work here).
    while (page->property("loading").toBool() && clock.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return {library, root, window, page};
}

} // namespace workpagebench
