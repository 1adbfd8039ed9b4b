#include "library/coveraddress.h"

#include "core/settings.h"
#include "library/db.h"
#include "library/locations/coverpaths.h"
#include "library/locations/locationkeys.h"

#include <QFileInfo>
#include <QUrl>

#include <mutex>
#include <optional>

namespace quenlet::art {

namespace {

QString fileUrl(const QString &path)
{
    return QUrl::fromLocalFile(path).toString();
}

} // namespace

QString coversDir()
{
    static std::mutex lock;
    static std::optional<QString> remembered;
    std::lock_guard guard(lock);
    if (!remembered) {
        QString dir = quenlet::Settings().value(QStringLiteral("storage/coversDir")).toString();
        if (dir.isEmpty()) {
            const QString db = libraryDbPath();
            dir = db.isEmpty() ? QString() : QFileInfo(db).absolutePath() + QStringLiteral("/covers");
        }
        remembered = dir;
    }
    return *remembered;
}

QString rememberedMovingFrom()
{
    static std::mutex lock;
    static std::optional<QString> remembered;
    std::lock_guard guard(lock);
    if (!remembered)
        remembered = quenlet::Settings().value(QStringLiteral("storage/coversMovingFrom")).toString();
    return *remembered;
}

QString coversMovingFrom()
{
    return quenlet::Settings().value(QStringLiteral("storage/coversMovingFrom")).toString();
}

QString coversUrlPrefix()
{
    return fileUrl(coversDir()) + QLatin1Char('/');
}

QString coverUrl(const QString &stored)
{
    static const QLatin1String cachePrefix("cache:");
    if (stored.startsWith(cachePrefix)) {
        const QString rel = stored.mid(cachePrefix.size());
        QString path = coversDir() + QLatin1Char('/') + rel;
        const QString leaving = rememberedMovingFrom();
        if (!leaving.isEmpty() && !QFileInfo::exists(path)) {
            const QString old = leaving + QLatin1Char('/') + rel;
            if (QFileInfo::exists(old))
                path = old;
        }
        return fileUrl(path);
    }
    if (libint::isKey(stored)) {
        const QString live = libint::livePathForKey(stored);
        return live.isEmpty() ? QString() : fileUrl(live);
    }
    return stored;
}

QString coverFile(const QString &stored)
{
    const QString url = coverUrl(stored);
    if (url.startsWith(QLatin1String("file:")))
        return QUrl(url).toLocalFile();
    // Linux: only a leading "/" makes a text an absolute path.
    if (url.startsWith(QLatin1Char('/')))
        return url;
    return QString();
}

bool isCachedCover(const QString &text)
{
    if (text.startsWith(QLatin1String("cache:")))
        return true;
    if (text.startsWith(QLatin1String("file:")))
        return storedCoverForm(text).startsWith(QLatin1String("cache:"));
    return false;
}

} // namespace quenlet::art
