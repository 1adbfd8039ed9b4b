/*
 * Moves the picture cache from one folder to another on a worker thread. It lists the cache's own
 * files at the top level and in two-hex-digit bucket folders, then carries each one across. For
 * each file it rewrites both album columns that may name it by file URL and reports progress to
 * the library. A database refusal puts the file back and ends the move, as does a stop from the
 * library. Only a complete move removes emptied buckets and the old folder and clears the
 * moving-from setting; either way the result is queued to the library's thread.
 */
#include "pictures/cachemove.h"

#include "core/desktop/crashstack.h"
#include "core/settings.h"
#include "library/coveraddress.h"
#include "library/db.h"
#include "library/library.h"

#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QUrl>

namespace quenlet::art {

namespace {

QString fileUrl(const QString &path)
{
    return QUrl::fromLocalFile(path).toString();
}

bool isBucket(const QString &name)
{
    // Exactly two lowercase hex digits: "3f" is a bucket, "3F" and "abc" are not.
    static const QRegularExpression bucket(QStringLiteral("^[0-9a-f]{2}$"));
    return bucket.match(name).hasMatch();
}

// Both addresses a cache picture may be stored under by file URL: a record's and a box's.
bool followInAlbums(const QSqlDatabase &db, const QString &to, const QString &from)
{
    // The second update runs only if the first succeeded; rows naming the picture at any other
    // address are left alone.
    return db::run(db, QStringLiteral("UPDATE albums SET cover=? WHERE cover=?"), {fileUrl(to), fileUrl(from)},
                   "cache move") &&
           db::run(db, QStringLiteral("UPDATE albums SET family_cover=? WHERE family_cover=?"),
                   {fileUrl(to), fileUrl(from)}, "cache move");
}

// Rename, or copy whole and remove the original; false leaves the original in place.
bool carry(const QString &from, const QString &to)
{
    // A rename fails across volumes, which is when the copy path below is taken.
    if (QFile::rename(from, to))
        return true;
    // Clears any leftover at the destination, since QFile::copy does not overwrite an existing
    // file.
    QFile::remove(to);
    // The size check catches a short copy; on any failure the partial copy is removed and the
    // original stays.
    if (!QFile::copy(from, to) || QFileInfo(to).size() != QFileInfo(from).size()) {
        QFile::remove(to);
        return false;
    }
    QFile::remove(from);
    return true;
}

} // namespace

bool isCacheOwnName(const QString &name)
{
    // A ".part" ending with an optional hex suffix: "x.part" and "x.part-1a2b" match, "x.part-zz"
    // does not.
    static const QRegularExpression part(QStringLiteral(R"(\.part(?:-[0-9a-f]+)?$)"));
    return name.startsWith(QLatin1String("mb-")) || name.startsWith(QLatin1String("em-")) ||
           name.startsWith(QLatin1String("cassette-")) || name.endsWith(QLatin1String(".expect")) ||
           name == QLatin1String(".sharded") || part.match(name).hasMatch();
}

QStringList cacheOwnFiles(const QString &folder)
{
    QStringList out;
    const QDir top(folder);
    for (const QString &name : top.entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
        if (isCacheOwnName(name))
            out.append(name);
    }
    // Only one level of bucket folders is read; deeper files and non-bucket folders are not
    // listed, so they stay behind.
    for (const QString &sub : top.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name)) {
        if (!isBucket(sub))
            continue;
        for (const QString &name : QDir(top.filePath(sub)).entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
            if (isCacheOwnName(name))
                out.append(sub + QLatin1Char('/') + name);
        }
    }
    return out;
}

void runCacheMove(Library &library, const QString &from, const QString &to)
{
    reserveCrashStack();
    int moved = 0;
    bool complete = false;
    {
        db::WorkerConnection connection(QStringLiteral("quenlet_move"));
        if (connection.isOpen()) {
            const QSqlDatabase &db = connection.database();
            // Listed once before moving, so files that appear during the move are not carried.
            const QStringList files = cacheOwnFiles(from);
            const int total = int(files.size());
            library.noteMoveProgress(0, total, -1, true);
            QElapsedTimer timer;
            timer.start();
            bool ended = false;
            for (const QString &rel : files) {
                if (library.librarianStopped() || library.isClosing()) {
                    ended = true;
                    break;
                }
                const QString p = from + QLatin1Char('/') + rel;
                const QString dest = to + QLatin1Char('/') + rel;
                QDir().mkpath(QFileInfo(dest).absolutePath());
                // A file that cannot be carried is skipped, which leaves moved below total and
                // makes the move incomplete.
                if (!carry(p, dest))
                    continue;
                if (!followInAlbums(db, dest, p)) {
                    // Carries the picture back so the album rows, which still name the old
                    // address, stay valid.
                    carry(dest, p);
                    qWarning().noquote() << QStringLiteral("[cache] the database refused a new address — the move "
                                                           "stops here, with %1 pictures carried over and the rest "
                                                           "where they were")
                                                .arg(moved);
                    ended = true;
                    break;
                }
                ++moved;
                // Keeps the library's current estimate except on every twentieth file after forty;
                // with total 1000, moved 60 and 30000 ms elapsed, eta = 940 × 500 / 1000 = 470 s.
                int eta = library.cacheMoveEta();
                if (moved % 20 == 0 && moved > 40)
                    eta = int((total - moved) * (double(timer.elapsed()) / moved) / 1000.0);
                library.noteMoveProgress(moved, total, eta, moved % 10 == 0);
            }
            // Complete needs no stop, no refusal and no skipped file; an empty listing also counts
            // as complete.
            complete = !ended && moved == total;
        }
    }
    if (complete) {
        // Only folders the move emptied go; a listener's files keep theirs.
        const QDir old(from);
        // rmdir removes only empty folders, so a bucket still holding any file stays.
        for (const QString &sub : old.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
            if (isBucket(sub))
                old.rmdir(sub);
        }
        // Fails likewise, leaving the old folder in place, if anything remains in it.
        QDir().rmdir(from);
        Settings settings;
        settings.remove(QStringLiteral("storage/coversMovingFrom"));
        settings.sync();
        rememberMovingFrom(QString());
    }
    Library *lib = &library;
    // Queued to the library's thread with from, to and the counts captured by value.
    QMetaObject::invokeMethod(
        lib, [lib, from, to, moved, complete] { lib->cacheMoveEnded(from, to, moved, complete); },
        Qt::QueuedConnection);
}

} // namespace quenlet::art
