#pragma once

#include <QByteArray>
#include <QString>

class QLocalServer;
class QObject;

// True when the platform plugin is exactly "offscreen": no single-instance socket is used then.
bool isOffscreen();

// The single-instance socket: "$XDG_RUNTIME_DIR/quenlet-single-instance" when the runtime folder is
// ours and private, else the same name in "<temp>/quenlet-<uid>", a folder of our own created 0700.
// Empty when that folder is a link or another user's: then no socket is used.
QString singleInstanceSocketName();

// Connects to a running instance and writes command; true when one of this user answered within
// 300 ms (a listener of another user is refused and logged).
bool sendLocalCommand(const QByteArray &command);
bool sendLocalCommandTo(const QString &name, const QByteArray &command);

// A launch refused by the library lock: three lines on standard error, a warning, and "raise" to
// the running instance unless offscreen.
void refuseSecondLaunch(const QString &lockPath);

// The server step: true when a running instance answered and this launch must end with 0.
// Otherwise the server listens (or, when listening failed, the failure is logged).
bool startSingleInstanceServer(QLocalServer &server);

// Serves every pending connection: "quit" quits through appService (or the application when there
// is none yet); anything else brings the window back. Commands from another user are ignored.
void handleLocalCommand(QLocalServer *server, QObject *root, QObject *appService);
