/*
 * Resolves the picture cache folder and turns stored cover addresses into displayable URLs or
 * local files. The cache folder and the folder a move is leaving are each read from the settings
 * once and kept behind their own mutex; only the remember functions replace them afterwards.
 * coverUrl looks in the current folder first and falls back to the folder being left while a file
 * there has not been copied yet. coverFile and isCachedCover build on coverUrl and the stored
 * form.
 */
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

namespace {

// An unset value means the setting has not been read yet. An empty string counts as a read value
// and is kept, so an empty result is not looked up again.
struct Remembered {
    std::mutex lock;
    std::optional<QString> value;
};

Remembered &rememberedDir()
{
    static Remembered r;
    return r;
}

Remembered &rememberedLeaving()
{
    static Remembered r;
    return r;
}

} // namespace

QString coversDir()
{
    Remembered &r = rememberedDir();
    std::lock_guard guard(r.lock);
    if (!r.value) {
        QString dir = quenlet::Settings().value(QStringLiteral("storage/coversDir")).toString();
        if (dir.isEmpty()) {
            const QString db = libraryDbPath();
            // With no database path the folder stays empty and is remembered as empty for the
            // process.
            dir = db.isEmpty() ? QString() : QFileInfo(db).absolutePath() + QStringLiteral("/covers");
        }
        r.value = dir;
    }
    return *r.value;
}

QString rememberedMovingFrom()
{
    Remembered &r = rememberedLeaving();
    std::lock_guard guard(r.lock);
    if (!r.value)
        r.value = quenlet::Settings().value(QStringLiteral("storage/coversMovingFrom")).toString();
    return *r.value;
}

void rememberCoversDir(const QString &dir)
{
    Remembered &r = rememberedDir();
    std::lock_guard guard(r.lock);
    r.value = dir;
}

void rememberMovingFrom(const QString &dir)
{
    Remembered &r = rememberedLeaving();
    std::lock_guard guard(r.lock);
    r.value = dir;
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
        // The old folder is used only while a move is under way and the new file is missing.
        // Example: for "cache:ab/c.jpg", cache /n and leaving /o, the URL names /o/ab/c.jpg only
        // when /n/ab/c.jpg is absent and /o/ab/c.jpg exists; otherwise it names /n/ab/c.jpg.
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
    // A relative path and any other scheme give empty here.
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
