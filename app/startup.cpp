#include "app/startup.h"

#include "app/settings.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>

int runQuenlet(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Quenlet"));
    app.setApplicationVersion(versionText());
    QQmlApplicationEngine engine;
    engine.load(QUrl(QStringLiteral("qrc:/QuenletUi/main.qml")));
    if (engine.rootObjects().isEmpty())
        return -1;
    return app.exec();
}
