/*
 * Implements the path helpers published to QML. Each one first resolves a location key to its
 * path, turns separators into '/', and works on the non-empty components. There is no state; the
 * single instance is a function-local static.
 */
#include "app/pathsforqml.h"

#include "library/locations/locationkeys.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>

namespace {

QString resolved(const QString &text)
{
    return quenlet::libint::isKey(text) ? quenlet::libint::pathForKey(text) : text;
}

QStringList components(const QString &text)
{
    return QDir::fromNativeSeparators(resolved(text)).split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

QString bracketed(const QStringList &parts, int k)
{
    // bracketed(["media","ann","USB","Music","Rock"], 2) gives "[USB]  Music / Rock".
    return QLatin1Char('[') + parts.at(k) + QStringLiteral("]  ") + parts.mid(k + 1).join(QStringLiteral(" / "));
}

} // namespace

PathsForQml *PathsForQml::instance()
{
    static PathsForQml paths;
    return &paths;
}

QString PathsForQml::display(const QString &path) const
{
    if (path.isEmpty())
        return {};
    const QStringList parts = components(path);
    const qsizetype n = parts.size();
    // Mount roots put the drive name in brackets: /media/<user>/<drive>,
    // /run/media/<user>/<drive>, /Volumes/<drive>, or a drive letter such as "C:". Any other path
    // is joined with " / ", and its leading slash is lost.
    if (n >= 3 && parts.at(0) == QLatin1String("media"))
        return bracketed(parts, 2);
    if (n >= 4 && parts.at(0) == QLatin1String("run") && parts.at(1) == QLatin1String("media"))
        return bracketed(parts, 3);
    if (n >= 2 && parts.at(0) == QLatin1String("Volumes"))
        return bracketed(parts, 1);
    if (n >= 1 && parts.at(0).size() == 2 && parts.at(0).at(1) == QLatin1Char(':'))
        return bracketed(parts, 0);
    return parts.join(QStringLiteral(" / "));
}

QString PathsForQml::leaf(const QString &path) const
{
    const QStringList parts = components(path);
    return parts.isEmpty() ? QString() : parts.constLast();
}

QString PathsForQml::tail(const QString &path, int n) const
{
    const QStringList parts = components(path);
    const qsizetype count = parts.size();
    qsizetype start = count - n;
    // tail("/a/b/c/d", 2) gives start 2 and "…/c/d". tail("/a/b", 3) gives start -1, clamped to 0,
    // so "/a/b".
    if (start < 1)
        start = 0;
    const QString joined = parts.mid(start).join(QLatin1Char('/'));
    return (count > n ? QStringLiteral("\u2026/") : QStringLiteral("/")) + joined;
}

QString PathsForQml::parentOf(const QString &path) const
{
    QString text = QDir::fromNativeSeparators(resolved(path));
    // Trailing slashes go, but a lone "/" stays. "/music/" becomes "/music", whose slash at 0
    // gives "/". "music" has no slash and gives an empty string.
    while (text.size() > 1 && text.endsWith(QLatin1Char('/')))
        text.chop(1);
    const qsizetype slash = text.lastIndexOf(QLatin1Char('/'));
    if (slash > 0)
        return text.left(slash);
    if (slash == 0)
        return QStringLiteral("/");
    return {};
}

QString PathsForQml::fromUrl(const QUrl &url) const
{
    return url.isLocalFile() ? url.toLocalFile() : QString();
}

void PathsForQml::open(const QString &path) const
{
    if (path.isEmpty())
        return;
    const QString target = resolved(path);
    // Only folders: a file would be run by whatever the desktop associates with it.
    if (target.isEmpty() || !QFileInfo(target).isDir())
        return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(target));
}

QString PathsForQml::key(const QString &pathOrKey) const
{
    if (pathOrKey.isEmpty() || quenlet::libint::isKey(pathOrKey))
        return pathOrKey;
    const QString k = quenlet::libint::keyForPath(pathOrKey);
    // A path that matches no key comes back unchanged.
    return k.isEmpty() ? pathOrKey : k;
}

QString PathsForQml::full(const QString &pathOrKey) const
{
    return resolved(pathOrKey);
}
