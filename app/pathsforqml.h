#pragma once

// The window's path operations on real paths and location keys ("@N/rest"): readable folder
// lines, short names, the folder above, the local path of a folder-dialog URL, opening a folder in
// the desktop, and the conversions between keys and paths. Published to QML as "paths". Stateless;
// GUI thread (the key conversions take the anchor lock for the moment of the call).

#include <QObject>
#include <QString>
#include <QUrl>

class PathsForQml final : public QObject
{
    Q_OBJECT

public:
    // The one process-wide instance, made on first use.
    static PathsForQml *instance();

    Q_INVOKABLE QString display(const QString &path) const;
    Q_INVOKABLE QString leaf(const QString &path) const;
    Q_INVOKABLE QString tail(const QString &path, int n) const;
    Q_INVOKABLE QString parentOf(const QString &path) const;
    Q_INVOKABLE QString fromUrl(const QUrl &url) const;
    // Opens a local folder in the desktop's file manager; files and missing paths are not opened.
    Q_INVOKABLE void open(const QString &path) const;
    Q_INVOKABLE QString key(const QString &pathOrKey) const;
    Q_INVOKABLE QString full(const QString &pathOrKey) const;
};
