/*
 * Holds the start-hidden flag and the relaunch arguments, and carries out the window's quit and
 * minimise requests.
 */
#include "app/appservice.h"

#include <QCoreApplication>
#include <QDebug>
#include <QWindow>

AppService::AppService(bool startHidden, QObject *parent)
    : QObject(parent)
    , m_startHidden(startHidden)
{
}

AppService::~AppService() = default;

void AppService::setRelaunchArguments(const QStringList &arguments)
{
    m_arguments = arguments;
}

void AppService::quit()
{
    qInfo().noquote() << QStringLiteral("[quit] ζητήθηκε έξοδος από το κουμπί");
    // quitting is emitted before exit, so its receivers run while the event loop still exists.
    emit quitting();
    QCoreApplication::exit(0);
}

void AppService::minimize(QObject *window)
{
    auto *w = qobject_cast<QWindow *>(window);
    if (!w)
        return;
    w->setWindowStates(w->windowStates() | Qt::WindowMinimized);
}
