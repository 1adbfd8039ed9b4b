/*
 * Keeps one running instance per user. A later launch connects to a local socket in a private
 * folder, sends "raise" (an installer sends "quit") and ends; the first launch listens and serves
 * those commands. Each connection, in both directions, is checked against the peer's uid through
 * the Linux SO_PEERCRED option, so another user's socket neither turns a launch away nor steers
 * the window. When no socket can be used, the library lock remains the guard.
 */
#include "app/singleinstance.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMetaObject>
#include <QQuickWindow>
#include <QTextStream>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

constexpr int kWaitMs = 300;

// The uid of the process at the other end of a local socket, or -1 when unknown.
long peerUid(const QLocalSocket *socket)
{
    // The descriptor is negative when the socket is not connected, and the uid is then unknown.
    const qintptr fd = socket->socketDescriptor();
    if (fd < 0)
        return -1;
    struct ucred cred = {};
    socklen_t size = sizeof cred;
    if (::getsockopt(int(fd), SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0)
        return -1;
    return long(cred.uid);
}

} // namespace

bool isOffscreen()
{
    return QGuiApplication::platformName() == QLatin1String("offscreen");
}

QString singleInstanceSocketName()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty()) {
        struct stat st = {};
        // Only a runtime folder that is ours and closed to others keeps the socket private.
        if (::stat(runtime.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid()
            && (st.st_mode & 077) == 0) {
            return QFile::decodeName(runtime) + QStringLiteral("/quenlet-single-instance");
        }
    }
    // Otherwise a folder of our own in the temporary folder: created closed to others, and refused
    // when it is a link or belongs to someone else (who could then answer for us).
    const QString own = QDir::tempPath() + QStringLiteral("/quenlet-%1").arg(::getuid());
    const QByteArray ownPath = QFile::encodeName(own);
    // EEXIST is accepted so that the folder from an earlier run is reused; the lstat below then
    // refuses a link or a folder owned by another user.
    if (::mkdir(ownPath.constData(), 0700) != 0 && errno != EEXIST)
        return {};
    struct stat st = {};
    if (::lstat(ownPath.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return {};
    // Our own folder with group or other bits is tightened to 0700; if chmod fails, no socket is
    // used.
    if ((st.st_mode & 077) != 0 && ::chmod(ownPath.constData(), 0700) != 0)
        return {};
    return own + QStringLiteral("/quenlet-single-instance");
}

bool sendLocalCommand(const QByteArray &command)
{
    return sendLocalCommandTo(singleInstanceSocketName(), command);
}

bool sendLocalCommandTo(const QString &name, const QByteArray &command)
{
    if (name.isEmpty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(name, QIODevice::ReadWrite);
    // No listener within 300 ms means no running instance, and the caller goes on to serve.
    if (!socket.waitForConnected(kWaitMs))
        return false;
    // Only an instance of this user counts: another user's listener must not turn a launch away.
    if (peerUid(&socket) != long(::getuid())) {
        qWarning().noquote() << QStringLiteral("[ui] a local socket of another user answered (%1) - not ours")
                                    .arg(peerUid(&socket));
        socket.abort();
        return false;
    }
    socket.write(command);
    // Waits for the command to be written before disconnecting, so it reaches the peer.
    socket.waitForBytesWritten(kWaitMs);
    socket.disconnectFromServer();
    return true;
}

void refuseSecondLaunch(const QString &lockPath)
{
    {
        QTextStream err(stderr);
        err << "Quenlet is already open on this library.\n"
            << "Two at once cannot share it: each undoes the other's work without saying so.\n"
            << "Use the window that is already there, or close it first.\n";
    }
    qWarning().noquote() << QStringLiteral(
        "[lock] another Quenlet holds %1 — refusing to start a second on the same library").arg(lockPath);
    if (!isOffscreen())
        sendLocalCommand(QByteArrayLiteral("raise"));
}

bool startSingleInstanceServer(QLocalServer &server)
{
    // Offscreen runs use no socket at all.
    if (isOffscreen())
        return false;
    const QString name = singleInstanceSocketName();
    if (name.isEmpty()) {
        qWarning().noquote() << QStringLiteral(
            "[lock] no private place for the single-instance socket — going on; the library lock stays the guard");
        return false;
    }
    auto handOver = [] {
        if (!sendLocalCommand(QByteArrayLiteral("raise")))
            return false;
        qInfo().noquote() << QStringLiteral("Quenlet is already running — bringing its window forward.");
        return true;
    };
    // Another instance of this user answered "raise", so this launch ends.
    if (handOver())
        return true;
    // Nothing of ours answered, so a socket file left behind is removed to let listen succeed.
    QLocalServer::removeServer(name);
    server.setSocketOptions(QLocalServer::UserAccessOption);
    // Listening succeeded, so this launch goes on as the running instance.
    if (server.listen(name))
        return false;
    // A failed listen may mean another launch began listening between the two steps; a second
    // hand-over covers that case.
    if (handOver())
        return true;
    qWarning().noquote() << QStringLiteral(
        "[lock] δεν μπόρεσα να πιάσω το «%1» (%2) — συνεχίζω, το κλείδωμα της βιβλιοθήκης παραμένει ο φρουρός")
                                .arg(name, server.errorString());
    return false;
}

void handleLocalCommand(QLocalServer *server, QObject *root, QObject *appService)
{
    while (QLocalSocket *socket = server->nextPendingConnection()) {
        // Waits up to 300 ms for the command. A client that sends nothing gives empty text, which
        // is treated as a request to show the window.
        socket->waitForReadyRead(kWaitMs);
        const QByteArray text = socket->readAll().trimmed();
        const long uid = peerUid(socket);
        socket->deleteLater();
        if (uid != long(::getuid())) {
            qWarning().noquote() << QStringLiteral("[ui] ignored a local command from another user (%1)").arg(uid);
            continue;
        }
        if (text == "quit") {
            qInfo().noquote() << QStringLiteral("[ui] asked to close (the installer is about to update Quenlet)");
            // Queued, so quit runs after this handler returns. Before appService exists, the
            // application's own quit is used.
            QMetaObject::invokeMethod(appService ? appService : QCoreApplication::instance(), "quit",
                                      Qt::QueuedConnection);
            continue;
        }
        // bringBack on the root is tried first. When root is null or has no such method, a
        // QQuickWindow root is shown, raised and activated directly.
        const bool invoked = root && QMetaObject::invokeMethod(root, "bringBack", Qt::AutoConnection);
        if (invoked) {
            qInfo().noquote() << QStringLiteral("[ui] a second launch asked this window to show itself");
            continue;
        }
        qInfo().noquote() << QStringLiteral(
            "[ui] a second launch asked this window to show itself (bringBack missing - plain show)");
        if (auto *window = qobject_cast<QQuickWindow *>(root)) {
            window->show();
            window->raise();
            window->requestActivate();
        }
    }
}
