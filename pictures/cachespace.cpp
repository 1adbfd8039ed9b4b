/*
 * Builds the settings screen's data about the picture cache. It holds a filter deciding which
 * mounted volumes may hold pictures and a list of those volumes, each with a proposed target
 * folder and room figures. It also builds a map describing the current cache folder and its
 * volume's space. Sizes go out both as numbers and as texts from bytesTextDown and bytesTextUp.
 */
#include "pictures/cachespace.h"

#include "library/coveraddress.h"
#include "library/db.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QStorageInfo>

namespace quenlet::art {

bool offerableVolume(const QStorageInfo &volume)
{
    // A total below one byte rules out volumes that report no size.
    if (!volume.isValid() || !volume.isReady() || volume.isReadOnly() || volume.bytesTotal() < 1)
        return false;
    // Built once; a function-local static is safe under concurrent first calls.
    static const QSet<QByteArray> never{"tmpfs",  "devtmpfs", "squashfs", "overlay",  "proc",
                                        "sysfs",  "cgroup",   "cgroup2",  "devpts",   "efivarfs",
                                        "autofs", "fuse.gvfsd-fuse", "fuse.portal", "ramfs"};
    if (never.contains(volume.fileSystemType()))
        return false;
    const QString root = volume.rootPath();
    // A prefix test on the root, so mounts below these folders, such as under "/run", are refused
    // as well as the folders themselves.
    for (const char *prefix : {"/snap", "/run", "/boot", "/sys"}) {
        if (root.startsWith(QLatin1String(prefix)))
            return false;
    }
    return true;
}

QVariantList storageVolumes(qint64 bytes)
{
    const QString currentRoot = QStorageInfo(coversDir()).rootPath();
    QVariantList out;
    for (const QStorageInfo &volume : QStorageInfo::mountedVolumes()) {
        if (!offerableVolume(volume))
            continue;
        const QString root = volume.rootPath();
        QString target;
        // The system root gets a "covers" folder beside the library database; any other volume
        // gets "Quenlet/covers" under its root, with a slash added only when the root lacks one,
        // e.g. "/mnt/d" becomes "/mnt/d/Quenlet/covers".
        if (root == QDir::rootPath())
            target = QFileInfo(libraryDbPath()).absolutePath() + QStringLiteral("/covers");
        else
            target = root + (root.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) +
                     QStringLiteral("Quenlet/covers");
        const qint64 free = volume.bytesAvailable();
        // Negative byte counts clamp to zero before the unsigned conversion. enough requires a
        // twentieth to spare: 2,000,000,000 bytes of pictures fit only with more than
        // 2,100,000,000 free.
        out.append(QVariantMap{{QStringLiteral("name"), volume.displayName()},
                               {QStringLiteral("root"), root},
                               {QStringLiteral("target"), target},
                               {QStringLiteral("free"), qlonglong(free)},
                               {QStringLiteral("freeText"), bytesTextDown(std::uint64_t(std::max<qint64>(free, 0)))},
                               {QStringLiteral("totalText"),
                                bytesTextDown(std::uint64_t(std::max<qint64>(volume.bytesTotal(), 0)))},
                               {QStringLiteral("current"), root == currentRoot},
                               {QStringLiteral("enough"), bytes + bytes / 20 < free}});
    }
    return out;
}

QVariantMap cacheInfo(qint64 files, qint64 bytes)
{
    const QString dir = coversDir();
    const QStorageInfo volume(dir);
    const bool valid = volume.isValid();
    // An invalid volume yields zero free and empty texts instead of figures.
    const qint64 free = valid ? volume.bytesAvailable() : 0;
    return {{QStringLiteral("dir"), dir},
            {QStringLiteral("files"), qlonglong(files)},
            {QStringLiteral("bytes"), qlonglong(bytes)},
            {QStringLiteral("size"), bytesTextUp(bytes)},
            {QStringLiteral("movingFrom"), coversMovingFrom()},
            {QStringLiteral("volume"), volume.displayName()},
            {QStringLiteral("free"), qlonglong(free)},
            {QStringLiteral("freeText"), valid ? bytesTextDown(std::uint64_t(std::max<qint64>(free, 0))) : QString()},
            {QStringLiteral("totalText"),
             valid ? bytesTextDown(std::uint64_t(std::max<qint64>(volume.bytesTotal(), 0))) : QString()}};
}

} // namespace quenlet::art
