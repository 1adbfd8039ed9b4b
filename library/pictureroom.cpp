/*
 * Answers whether a picture may be written under a path, keeping each path's free-space reading
 * for 10 s in a capped table. When the volume cannot report its free space, the answer falls back
 * to the last background size of the picture folders. remeasureCache computes that size on the
 * global pool from the provider installed by setLowSpaceCallback. Two atomics keep at most one
 * measurement running and its starts at least 10 s apart.
 */
#include "library/pictureroom.h"

#include "core/desktop/crashstack.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QStorageInfo>
#include <QThreadPool>

#include <mutex>

namespace quenlet::art {

std::atomic<qint64> cacheBytes{-1};

namespace {

constexpr qint64 kFreshMs = 10000;
constexpr qint64 kEnoughFree = 524288000;   // 500 MiB
constexpr qint64 kFallbackCap = 2147483648; // 2 GiB
constexpr int kMaxRemembered = 256;

struct Reading {
    qint64 whenMs = 0;
    qint64 freeBytes = -1;
};

std::mutex readingsLock;
QHash<QString, Reading> readings;

std::mutex providerLock;
std::function<QList<cache::Root>()> provider;

std::atomic<qint64> lastStart{0};
std::atomic<bool> measuring{false};

bool answer(qint64 freeBytes)
{
    if (freeBytes >= 0)
        return freeBytes >= kEnoughFree;
    // Before any measurement has finished cacheBytes is -1, so an unreadable volume answers yes
    // until the folders are found to hold 2 GiB or more.
    return cacheBytes.load() < kFallbackCap;
}

QString nearestFolder(const QString &path)
{
    QString folder = path;
    // Climbs to the first existing folder: /music/new/a.jpg with only /music present gives /music.
    // The parent == folder test stops the climb at the root.
    while (!folder.isEmpty() && !QFileInfo(folder).isDir()) {
        const QString parent = QFileInfo(folder).absolutePath();
        if (parent == folder)
            break;
        folder = parent;
    }
    return folder.isEmpty() ? QDir::homePath() : folder;
}

} // namespace

bool roomForPictures(const QString &path)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    {
        std::lock_guard guard(readingsLock);
        const auto found = readings.constFind(path);
        if (found != readings.cend() && now - found->whenMs < kFreshMs) {
            const qint64 free = found->freeBytes;
            if (free < 0)
                remeasureCache(now);
            return answer(free);
        }
        // The table is emptied all at once when it passes 256 paths.
        if (readings.size() > kMaxRemembered)
            readings.clear();
    }
    QStorageInfo volume(nearestFolder(path));
    const qint64 free = volume.isValid() && volume.isReady() ? volume.bytesAvailable() : -1;
    {
        std::lock_guard guard(readingsLock);
        readings.insert(path, {now, free});
    }
    if (free < 0)
        remeasureCache(now);
    return answer(free);
}

void setLowSpaceCallback(std::function<QList<cache::Root>()> next)
{
    std::function<QList<cache::Root>()> old;
    {
        std::lock_guard guard(providerLock);
        // The previous provider is moved into old so that its destructor runs after the lock is
        // released.
        old = std::exchange(provider, std::move(next));
    }
}

void remeasureCache(qint64 nowMs)
{
    if (nowMs - lastStart.load() < kFreshMs)
        return;
    bool expected = false;
    if (!measuring.compare_exchange_strong(expected, true))
        return;
    // The start time is recorded even when no provider is installed, so that case is retried at
    // most once per 10 s.
    lastStart.store(nowMs);
    std::function<QList<cache::Root>()> roots;
    {
        std::lock_guard guard(providerLock);
        roots = provider;
    }
    if (!roots) {
        measuring.store(false);
        return;
    }
    // The lambda holds its own copy of the provider, so a later setLowSpaceCallback leaves a
    // running measurement alone. cacheBytes is stored before measuring is cleared.
    QThreadPool::globalInstance()->start([roots = std::move(roots)] {
        reserveCrashStack();
        qint64 total = 0;
        for (const cache::Root &root : roots()) {
            if (!root.path.isEmpty() && QFileInfo(root.path).isDir())
                root.totalBytes({}, total);
        }
        cacheBytes.store(total);
        measuring.store(false);
    });
}

} // namespace quenlet::art
