/*
 * Gives the picture cache's size texts and the folder a chosen move target stands for. It also
 * moves the release pictures of a flat cache folder into sub-folders named by two characters of
 * each file name. During the move, each picture's stored forms in the albums table are rewritten
 * to the new path. Once the move runs to the end, a ".sharded" marker file stops later runs.
 */
#include "library/cachebuckets.h"

#include "library/coveraddress.h"
#include "library/db.h"
#include "library/locations/coverpaths.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QUrl>

namespace quenlet::art {

namespace {

QString fileUrl(const QString &path)
{
    return QUrl::fromLocalFile(path).toString();
}

} // namespace

QString cacheFolderFor(const QString &target)
{
    // cleanPath drops a trailing slash, so "/music/" becomes "/music/covers". Only the root "/"
    // keeps its slash, giving "/covers".
    const QString clean = QDir::cleanPath(target);
    if (clean.isEmpty() || clean.endsWith(QLatin1String("/covers")) || clean == QLatin1String("covers"))
        return clean;
    return clean + (clean.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + QStringLiteral("covers");
}

// Truncates at each unit, and gives one decimal only for GB and TB. For example, 1,999,999,999
// gives 1 whole and (999,999,999 / 100,000,000) = 9, so "1.9 GB".
QString bytesTextDown(std::uint64_t n)
{
    constexpr std::uint64_t k = 1000, m = 1000000, g = 1000000000, t = 1000000000000;
    if (n < k)
        return QStringLiteral("%1 B").arg(n);
    if (n < m)
        return QStringLiteral("%1 KB").arg(n / k);
    if (n < g)
        return QStringLiteral("%1 MB").arg(n / m);
    if (n < t)
        return QStringLiteral("%1.%2 GB").arg(n / g).arg((n % g) / 100000000);
    return QStringLiteral("%1.%2 TB").arg(n / t).arg((n % t) / 100000000000);
}

// Rounds each unit up, so 1001 gives "2 KB". For 1,050,000,000, t = (1,050,000,000 + 99,999,999) /
// 100,000,000 = 11, which gives "1.1 GB". A negative size reads as "0 B".
QString bytesTextUp(qint64 bytes)
{
    const std::uint64_t n = bytes < 0 ? 0 : std::uint64_t(bytes);
    if (n < 1000)
        return QStringLiteral("%1 B").arg(n);
    if (n < 1000000)
        return QStringLiteral("%1 KB").arg((n + 999) / 1000);
    if (n < 1000000000)
        return QStringLiteral("%1 MB").arg((n + 999999) / 1000000);
    if (n < 1000000000000) {
        const std::uint64_t t = (n + 99999999) / 100000000;
        return QStringLiteral("%1.%2 GB").arg(t / 10).arg(t % 10);
    }
    const std::uint64_t t = (n + 99999999999) / 100000000000;
    return QStringLiteral("%1.%2 TB").arg(t / 10).arg(t % 10);
}

int moveIntoBuckets(const QSqlDatabase &db)
{
    const QString dir = coversDir();
    // Does nothing if the marker is already there, or if the cache folder is empty or not a
    // folder.
    if (dir.isEmpty() || QFileInfo::exists(dir + QStringLiteral("/.sharded")) || !QFileInfo(dir).isDir())
        return 0;
    const QStringList names = QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Unsorted);
    int count = 0;
    bool stopped = false;
    for (const QString &name : names) {
        // Only names starting "mb-" or "em-" move. The bucket is the next two characters in lower
        // case, so "mb-AB12…" goes into "ab".
        if (!name.startsWith(QLatin1String("mb-")) && !name.startsWith(QLatin1String("em-")))
            continue;
        const QString oldPath = dir + QLatin1Char('/') + name;
        const QString bucket = dir + QLatin1Char('/') + name.mid(3, 2).toLower();
        const QString newPath = bucket + QLatin1Char('/') + name;
        // A file whose bucket cannot be made or which cannot be renamed is left where it is, and
        // the loop goes on.
        if (!QDir().mkpath(bucket) || !QFile::rename(oldPath, newPath))
            continue;
        const QString newStored = storedCoverForm(newPath);
        const QString oldStored = storedCoverForm(oldPath);
        // Both the stored form and the file URL form of the address are rewritten, in cover and in
        // family_cover. ok depends on the two file URL updates.
        db::run(db, QStringLiteral("UPDATE albums SET cover=? WHERE cover=?"), {newStored, oldStored}, "cache buckets");
        db::run(db, QStringLiteral("UPDATE albums SET family_cover=? WHERE family_cover=?"), {newStored, oldStored},
                "cache buckets");
        // Older file URLs into the cache follow too; the box sleeves as well as the records'.
        const bool ok =
            db::run(db, QStringLiteral("UPDATE albums SET cover=? WHERE cover=?"), {fileUrl(newPath), fileUrl(oldPath)},
                    "cache buckets") &&
            db::run(db, QStringLiteral("UPDATE albums SET family_cover=? WHERE family_cover=?"),
                    {fileUrl(newPath), fileUrl(oldPath)}, "cache buckets");
        if (!ok) {
            // Moving the file back keeps it at the address the database still holds. Leaving
            // stopped set skips the marker, so the next opening tries again.
            QFile::rename(newPath, oldPath);
            qWarning().noquote()
                << QStringLiteral("[cache] stopping: the database refused the new address of %1 — the picture was put "
                                  "back where it was")
                       .arg(name);
            stopped = true;
            break;
        }
        ++count;
    }
    if (!stopped) {
        QFile marker(dir + QStringLiteral("/.sharded"));
        // Opening for writing creates the empty marker file; its presence alone is what counts.
        if (!marker.open(QIODevice::WriteOnly))
            qWarning().noquote() << QStringLiteral("[cache] could not write the 'moved into buckets' marker") << marker.fileName();
    }
    if (count > 0)
        qInfo().noquote() << QStringLiteral("[cache] moved") << count << QStringLiteral("cached pictures into buckets");
    return count;
}

} // namespace quenlet::art
