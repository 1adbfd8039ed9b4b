/*
 * Decides which album database file the process uses, and caches that choice. findCurrentDatabase
 * first trusts the name in the pointer file if that file passes isUsableRecordsFile. Failing that,
 * it scans the records folder for marked files of the current schema and keeps the newest by
 * distill, then data version. Its last resort is the old single file. currentDatabasePath runs
 * that search once and keeps the answer in the shared store state under its mutex.
 * setCurrentDatabase only rewrites the pointer, so a new pointer counts only at the next search,
 * after setDataDir clears the cache.
 */
#include "albumdb/store/currentdb.h"

#include "albumdb/store/recordsfiles.h"
#include "albumdb/store/store_p.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>

namespace quenlet::mb {

namespace {

// Of two usable files, whether the candidate is strictly newer than the best so far.
bool newer(const DatabaseStamp &candidate, const DatabaseStamp &best)
{
    // Distill is compared first, as a string, and data version only breaks a tie. For example,
    // distill "b" at v1 beats "a" at v9, and equal distill at v3 beats v2. Equal stamps return
    // false.
    if (candidate.distill != best.distill)
        return candidate.distill > best.distill;
    return candidate.dataVersion > best.dataVersion;
}

QStringList recordsFiles(QDir::SortFlags sort)
{
    QDir dir(recordsDir());
    // Only names matching the loose wildcard are returned; callers apply the strict records-name
    // pattern themselves.
    return dir.entryList({QStringLiteral("records-*.db")}, QDir::Files | QDir::Hidden, sort);
}

} // namespace

QString currentPointerPath()
{
    return recordsDir() + QStringLiteral("/current");
}

bool setCurrentDatabase(const QString &path, QString *error)
{
    return writeFileAtomically(currentPointerPath(), QFileInfo(path).fileName().toUtf8() + '\n', error);
}

bool isUsableRecordsFile(const QString &path, OkMark *mark)
{
    OkMark read;
    if (!readOkMark(path, &read) || read.schema != currentSchema)
        return false;
    if (!readRecordsMeta(path, false).ok)
        return false;
    if (mark)
        *mark = read;
    return true;
}

QString findCurrentDatabase()
{
    const QString folder = recordsDir();
    QFile pointer(currentPointerPath());
    // A missing, oversized or unreadable pointer is not an error: control falls through to the
    // folder scan. At most 255 bytes are read, and the trailing line feed is trimmed.
    if (pointer.open(QIODevice::ReadOnly) && pointer.size() < 256) {
        const QString name = QString::fromUtf8(pointer.read(255)).trimmed();
        // The strict name pattern has no folder part, so the pointer can only name a file inside
        // the records folder.
        if (isRecordsFileName(name)) {
            const QString candidate = folder + QLatin1Char('/') + name;
            if (isUsableRecordsFile(candidate))
                return candidate;
        }
    }
    pointer.close();

    QString bestPath;
    DatabaseStamp best;
    // Sorted by name, ignoring case, because newer is strict: of two equal stamps, the
    // alphabetically first name stays best.
    for (const QString &name : recordsFiles(QDir::Name | QDir::IgnoreCase)) {
        if (!isRecordsFileName(name))
            continue;
        const QString path = folder + QLatin1Char('/') + name;
        OkMark mark;
        if (!readOkMark(path, &mark) || mark.schema != currentSchema)
            continue;
        const DatabaseStamp stamp = readRecordsMeta(path, false);
        if (!stamp.ok)
            continue;
        if (bestPath.isEmpty() || newer(stamp, best)) {
            bestPath = path;
            best = stamp;
        }
    }
    if (!bestPath.isEmpty())
        return bestPath;

    const QString legacy = legacyDatabasePath();
    // The old file has no mark, so only its meta stamp is judged, and it must be of the current
    // schema.
    if (QFileInfo::exists(legacy) && readRecordsMeta(legacy, false).isUsable())
        return legacy;
    return QString();
}

QString currentDatabasePath()
{
    auto &s = detail::storeState();
    {
        QMutexLocker lock(&s.mutex);
        if (s.currentComputed)
            return s.currentPath;
    }
    // The search runs outside the lock, so two threads may both search. The second to relock sees
    // currentComputed set and returns the first answer, so every caller gets one result. A
    // forgetCurrentDatabase that lands during the search also wins.
    const QString found = findCurrentDatabase();
    QMutexLocker lock(&s.mutex);
    if (!s.currentComputed) {
        s.currentComputed = true;
        s.currentPath = found;
    }
    return s.currentPath;
}

void forgetCurrentDatabase()
{
    // Stores "" as a computed answer, so currentDatabasePath returns "" without searching until
    // setDataDir clears the cache.
    detail::storeCurrentDatabase(QString());
}

bool awaitsCheck(const QString &path)
{
    OkMark mark;
    // True only for a readable, agreeing mark with no plain_sha256 and no checked flag.
    return readOkMark(path, &mark) && mark.plainSha256.isEmpty() && !mark.checked;
}

bool olderDatabasePresent()
{
    const QString legacy = legacyDatabasePath();
    if (QFileInfo::exists(legacy)) {
        const DatabaseStamp stamp = readRecordsMeta(legacy, true);
        // Files of the current schema do not count; only schemas 1 to 10 make this true.
        if (stamp.ok && stamp.schema >= 1 && stamp.schema <= 10)
            return true;
    }
    const QString folder = recordsDir();
    for (const QString &name : recordsFiles(QDir::NoSort)) {
        OkMark mark;
        // Each file is judged by the schema in its mark, not by its meta table.
        if (readOkMark(folder + QLatin1Char('/') + name, &mark) && mark.schema >= 1 && mark.schema <= 10)
            return true;
    }
    return false;
}

} // namespace quenlet::mb
