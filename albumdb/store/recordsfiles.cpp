/*
 * Owns the album-database folder layout and the low-level file work beneath it. The folder root
 * and the cached database in use live in one StoreState behind its mutex. setDataDir resets the
 * cache, and dataDir ends the process if no root was ever set. Each records file is named from its
 * meta stamp and has a JSON mark beside it, which readOkMark accepts only when the mark agrees
 * with the file name. writeFileAtomically writes a ".new" sibling, fsyncs it and hands it to
 * moveReplacing. That call fsyncs the source, renames it and fsyncs the folders, so the
 * replacement survives a crash.
 */
#include "albumdb/store/recordsfiles.h"

#include "albumdb/store/store_p.h"
#include "core/desktop/threads.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QThread>

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace quenlet::mb {

namespace detail {

StoreState &storeState()
{
    // A function-local static is built on first use, and C++ makes that first initialisation
    // thread-safe.
    static StoreState state;
    return state;
}

void storeCurrentDatabase(const QString &path)
{
    StoreState &s = storeState();
    QMutexLocker lock(&s.mutex);
    // Setting currentComputed makes currentDatabasePath return this path without searching.
    // forgetCurrentDatabase passes "".
    s.currentComputed = true;
    s.currentPath = path;
}

} // namespace detail

namespace {

std::atomic<int> metaSequence{0};

QByteArray nativePath(const QString &path)
{
    return QFile::encodeName(path);
}

// fsync of a file or folder; the errno on failure, 0 on success.
int syncPath(const QString &path, int flags)
{
    // Callers pass O_RDONLY for files about to move, O_RDONLY | O_DIRECTORY for folders and
    // O_WRONLY for written files. There is no O_CREAT, so a missing path fails.
    const int fd = ::open(nativePath(path).constData(), flags | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int error = 0;
    if (::fsync(fd) != 0)
        error = errno;
    ::close(fd);
    return error;
}

QString folderOf(const QString &path)
{
    return QFileInfo(path).absolutePath();
}

// One replacing move: the errno of the step that failed, 0 when the move is on the disk.
// folderFailed tells a failed folder flush, which is never retried.
int moveOnce(const QString &from, const QString &to, bool &folderFailed)
{
    folderFailed = false;
    // The source is flushed before the rename, so the new name never points at data still only in
    // the cache.
    if (const int e = syncPath(from, O_RDONLY))
        return e;
    if (::rename(nativePath(from).constData(), nativePath(to).constData()) != 0)
        return errno;
    const QString toFolder = folderOf(to);
    const QString fromFolder = folderOf(from);
    // Flushing the target's folder makes the new entry durable. The source's folder is flushed too
    // when it differs, as when a download moves in from elsewhere.
    int e = syncPath(toFolder, O_RDONLY | O_DIRECTORY);
    if (e == 0 && fromFolder != toFolder)
        e = syncPath(fromFolder, O_RDONLY | O_DIRECTORY);
    // After a successful rename the source name is gone, so a retry would fail at the first flush.
    // The caller stops instead.
    folderFailed = e != 0;
    return e;
}

} // namespace

void setDataDir(const QString &folder)
{
    auto &s = detail::storeState();
    // The root is made absolute and cleaned, so a relative folder is fixed against the working
    // directory at this moment.
    const QString cleaned = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    QMutexLocker lock(&s.mutex);
    s.dataDir = cleaned;
    // A new root invalidates the cached database in use, and the next currentDatabasePath searches
    // again.
    s.currentComputed = false;
    s.currentPath.clear();
}

QString dataDir()
{
    auto &s = detail::storeState();
    QString dir;
    {
        QMutexLocker lock(&s.mutex);
        dir = s.dataDir;
    }
    // qFatal aborts the process, so no caller ever gets an empty root.
    if (dir.isEmpty())
        qFatal("quenlet::mb::dataDir(): the album database folder was asked for before setDataDir() — refusing "
               "to guess");
    return dir;
}

QString recordsDir()
{
    return dataDir() + QStringLiteral("/records");
}

QString legacyDatabasePath()
{
    return dataDir() + QStringLiteral("/mb/musicbrainz.db");
}

const QRegularExpression &recordsNamePattern()
{
    // Capture 1 is the 12-digit lowercase hex epoch and capture 2 the version. For example,
    // records-0123456789ab-v42.db gives "0123456789ab" and "42".
    static const QRegularExpression pattern(QStringLiteral("^records-([0-9a-f]{12})-v([0-9]{1,5})\\.db$"));
    return pattern;
}

bool isRecordsFileName(const QString &fileName)
{
    return recordsNamePattern().match(fileName).hasMatch();
}

bool isEpochId(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{12}$"));
    return pattern.match(text).hasMatch();
}

bool isDataVersion(qint64 version)
{
    // The top bound, 99999, is the largest version the name pattern's five digits can hold.
    return version >= 1 && version <= 99999;
}

QString recordsFilePath(const QString &epochId, qint64 version)
{
    if (!isEpochId(epochId) || !isDataVersion(version))
        return QString();
    return recordsDir() + QStringLiteral("/records-%1-v%2.db").arg(epochId).arg(version);
}

bool DatabaseStamp::isUsable() const
{
    // id_epoch may be longer than 12 characters; only its first 12 must be hex, because only they
    // enter the file name.
    return ok && schema == currentSchema && idEpoch.size() >= 12 && isEpochId(idEpoch.left(12))
           && isDataVersion(dataVersion);
}

QString DatabaseStamp::fileName() const
{
    // No checks are made here, so callers use this only on a usable stamp.
    return QStringLiteral("records-%1-v%2.db").arg(idEpoch.left(12)).arg(dataVersion);
}

DatabaseStamp readRecordsMeta(const QString &path, bool immutable)
{
    DatabaseStamp stamp;
    // A missing file returns a not-ok stamp without opening a connection.
    if (!QFileInfo::exists(path))
        return stamp;
    const QString name = QStringLiteral("quenlet-records-meta-%1").arg(metaSequence.fetch_add(1));
    {
        QSqlDatabase db;
        if (openAlbumDatabase(db, name, path, immutable ? OpenMode::Immutable : OpenMode::ReadOnly)) {
            QSqlQuery q(db);
            q.setForwardOnly(true);
            bool epochSet = false;
            bool versionParsed = false;
            // Only these five keys are fetched. A file without a meta table fails the query and
            // stays not ok.
            if (q.exec(QStringLiteral("select key, value from meta where key in "
                                      "('schema','distill','data_version','id_epoch','fold')"))) {
                while (q.next()) {
                    const QString key = q.value(0).toString();
                    const QString value = q.value(1).toString();
                    if (key == QLatin1String("schema")) {
                        stamp.schema = value.toInt();
                    } else if (key == QLatin1String("distill")) {
                        stamp.distill = value;
                    } else if (key == QLatin1String("fold")) {
                        stamp.fold = value;
                    } else if (key == QLatin1String("id_epoch")) {
                        stamp.idEpoch = value;
                        // An empty id_epoch counts as absent.
                        epochSet = !value.isEmpty();
                    } else if (key == QLatin1String("data_version")) {
                        stamp.dataVersion = value.toLongLong(&versionParsed);
                        // A non-numeric data_version is stored as 0, and versionParsed stays
                        // false.
                        if (!versionParsed)
                            stamp.dataVersion = 0;
                    }
                }
                // Schema, distill and fold may be missing and keep their defaults; a file with no
                // schema row is ok but has schema 0, so isUsable rejects it.
                stamp.ok = epochSet && versionParsed;
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return stamp;
}

QString markPath(const QString &path)
{
    // For example, records-0123456789ab-v7.db maps to records-0123456789ab-v7.ok, while x.sqlite
    // maps to x.sqlite.ok.
    if (path.endsWith(QLatin1String(".db")))
        return path.chopped(3) + QStringLiteral(".ok");
    return path + QStringLiteral(".ok");
}

bool readOkMark(const QString &path, OkMark *out)
{
    const QRegularExpressionMatch name = recordsNamePattern().match(QFileInfo(path).fileName());
    // The database itself must exist and carry a records name; a mark alone is not enough.
    if (!name.hasMatch() || !QFileInfo::exists(path))
        return false;
    QFile file(markPath(path));
    // Marks over 64 KiB are rejected. Reading one byte more catches a file that grew after the
    // size check.
    if (!file.open(QIODevice::ReadOnly) || file.size() > 65536)
        return false;
    const QByteArray bytes = file.read(65537);
    if (bytes.size() > 65536)
        return false;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    if (!doc.isObject())
        return false;
    const QJsonObject o = doc.object();
    OkMark mark;
    mark.schema = o.value(QLatin1String("schema")).toInt(0);
    mark.distill = o.value(QLatin1String("distill")).toString();
    mark.idEpoch = o.value(QLatin1String("id_epoch")).toString();
    mark.fold = o.value(QLatin1String("fold")).toString();
    mark.plainSha256 = o.value(QLatin1String("plain_sha256")).toString();
    // JSON numbers are doubles, so data_version is truncated to an integer. Missing keys fall back
    // to defaults.
    mark.dataVersion = qint64(o.value(QLatin1String("data_version")).toDouble(0));
    mark.adopted = o.value(QLatin1String("adopted")).toBool(false);
    mark.checked = o.value(QLatin1String("checked")).toBool(false);
    mark.valid = true;
    // For records-0123456789ab-v42.db, the mark needs an id_epoch starting "0123456789ab" and
    // data_version 42; version 43 fails.
    const bool agrees = mark.idEpoch.size() >= 12 && mark.idEpoch.left(12) == name.captured(1)
                        && isDataVersion(mark.dataVersion) && name.captured(2).toLongLong() == mark.dataVersion;
    if (!agrees)
        return false;
    if (out)
        *out = mark;
    return true;
}

bool writeOkMark(const QString &path, const OkMark &mark, QString *error)
{
    QJsonObject o;
    o.insert(QLatin1String("schema"), mark.schema);
    o.insert(QLatin1String("distill"), mark.distill);
    // Stored as a double because JSON numbers are doubles; versions up to 99999 stay exact.
    o.insert(QLatin1String("data_version"), double(mark.dataVersion));
    o.insert(QLatin1String("id_epoch"), mark.idEpoch);
    o.insert(QLatin1String("fold"), mark.fold);
    o.insert(QLatin1String("plain_sha256"), mark.plainSha256);
    // adopted and checked are written only when true, and readOkMark reads their absence as false.
    if (mark.adopted)
        o.insert(QLatin1String("adopted"), true);
    if (mark.checked)
        o.insert(QLatin1String("checked"), true);
    return writeFileAtomically(markPath(path), QJsonDocument(o).toJson(QJsonDocument::Indented), error);
}

bool writeFileAtomically(const QString &path, const QByteArray &bytes, QString *error)
{
    const QString temporary = path + QStringLiteral(".new");
    QFile::remove(temporary);
    {
        QFile file(temporary);
        // A short write or failed flush counts as failure. flush only hands Qt's buffer to the
        // system, hence the fsync that follows.
        const bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate)
                             && file.write(bytes) == bytes.size() && file.flush();
        if (!written) {
            if (error)
                *error = file.errorString();
            file.close();
            QFile::remove(temporary);
            return false;
        }
        file.close();
    }
    // The file must exist already: a flush may not create it.
    if (syncPath(temporary, O_WRONLY) != 0) {
        // Only the file name goes into the message, not the folder.
        if (error)
            *error = QStringLiteral("could not flush %1 to disk").arg(QFileInfo(path).fileName());
        QFile::remove(temporary);
        return false;
    }
    if (!moveReplacing(temporary, path, error)) {
        QFile::remove(temporary);
        return false;
    }
    return true;
}

bool moveReplacing(const QString &from, const QString &to, QString *error)
{
    int e = 0;
    // Up to three attempts, with a one-second wait before the second and third, so at most about
    // two seconds of waiting.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0)
            QThread::msleep(1000);
        bool folderFailed = false;
        e = moveOnce(from, to, folderFailed);
        if (e == 0)
            return true;
        // Sharing and access refusals may pass; anything else, or a folder that will not flush, will not.
        if (folderFailed || (e != EBUSY && e != EACCES && e != EPERM))
            break;
    }
    if (error)
        *error = QStringLiteral("MoveFileEx error %1").arg(e);
    return false;
}

bool flushToDisk(const QString &path)
{
    // Opening write-only needs the file to exist and be writable; either failure returns false.
    return syncPath(path, O_WRONLY) == 0;
}

void removeRecordsFile(const QString &path)
{
    // The companions and the mark go before the database file itself, so the file is removed last.
    for (const char *suffix : {"-wal", "-shm", ".bag-tmp", ".bag-tmp-journal"})
        QFile::remove(path + QLatin1String(suffix));
    QFile::remove(markPath(path));
    QFile::remove(path);
}

void removeRecordsFileIfNamed(const QString &path)
{
    // Only records-named files are removed, so the old single file or any other path is left
    // alone.
    if (isRecordsFileName(QFileInfo(path).fileName()))
        removeRecordsFile(path);
}

void lowerWorkerPriority()
{
    quenlet::desktop::lowerThreadPriority();
}

} // namespace quenlet::mb
