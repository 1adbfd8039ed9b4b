// The photograph rows of an album-database file, kept once per process. Without them every credited
// person of a record cost a scan of the whole photo table, on the window's thread.

#include "albumdb/matcher/lookups.h"
#include "albumdb/people/people.h"

#include <QDateTime>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <mutex>

namespace quenlet::mb {

namespace {

// Which file the rows came from: its path, and its size and change time, so that a file replaced under
// the same name is read again.
struct FileMark
{
    QString path;
    qint64 size = -1;
    qint64 changed = -1;

    bool operator==(const FileMark &) const = default;
};

FileMark markOf(const QString &path)
{
    const QFileInfo info(path);
    return FileMark{path, info.size(), info.lastModified().toMSecsSinceEpoch()};
}

struct PhotoCache
{
    std::mutex lock; // held while a file's rows are read, so a second asker waits rather than reads too
    FileMark mark;
    std::shared_ptr<const PhotoRows> rows;
};

PhotoCache &photoCache()
{
    static PhotoCache cache;
    return cache;
}

std::shared_ptr<const PhotoRows> readPhotoRows(const QSqlDatabase &db, const char *label)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!prepareOrWarn(q, QStringLiteral("select artist, rowid from photo where artist is not null"), label)
        || !q.exec())
        return nullptr;
    auto out = std::make_shared<PhotoRows>();
    while (q.next())
        out->rows.emplace_back(q.value(0).toLongLong(), q.value(1).toLongLong());
    if (q.lastError().isValid())
        return nullptr;
    // One pair per artist, its lowest row id: the artist's first photograph.
    std::sort(out->rows.begin(), out->rows.end());
    out->rows.erase(std::unique(out->rows.begin(), out->rows.end(),
                                [](const auto &a, const auto &b) { return a.first == b.first; }),
                    out->rows.end());
    out->rows.shrink_to_fit();
    return out;
}

} // namespace

qint64 PhotoRows::rowOf(qint64 artist) const
{
    const auto at = std::lower_bound(rows.begin(), rows.end(), artist,
                                     [](const std::pair<qint64, qint64> &p, qint64 a) { return p.first < a; });
    return at != rows.end() && at->first == artist ? at->second : 0;
}

std::shared_ptr<const PhotoRows> photoRowsOf(const QSqlDatabase &db, const QString &path, const char *label)
{
    if (!db.isOpen())
        return nullptr;
    const FileMark mark = markOf(path);
    PhotoCache &cache = photoCache();
    std::lock_guard hold(cache.lock);
    if (cache.rows && cache.mark == mark)
        return cache.rows;
    cache.rows.reset();
    std::shared_ptr<const PhotoRows> rows = readPhotoRows(db, label);
    if (rows) {
        cache.rows = rows;
        cache.mark = mark;
    }
    return rows;
}

void dropPhotoRows()
{
    PhotoCache &cache = photoCache();
    std::lock_guard hold(cache.lock);
    cache.rows.reset();
    cache.mark = FileMark{};
}

} // namespace quenlet::mb
