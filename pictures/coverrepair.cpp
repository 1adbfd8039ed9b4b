/*
 * Carries out the two sleeve repairs as background jobs. Each first checks that the path is the
 * very file the stored address names and that it fails as a picture. Then, in one transaction on
 * its own connection, it bumps the address's try count in meta and takes the address off the
 * albums rows. startCoverRepair chooses the job on the GUI thread. Each job posts its answer to
 * the Library by a queued call when the Library still exists, changed or not.
 */
#include "pictures/coverrepair.h"

#include "core/desktop/crashstack.h"
#include "core/serialpool.h"
#include "library/coveraddress.h"
#include "library/db.h"
#include "library/dbtransaction.h"
#include "library/library.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QSqlQuery>
#include <QThreadPool>

#include <algorithm>
#include <atomic>

namespace quenlet::art {

namespace {

// readTries gives the tries made so far, so counts 0, 1 and 2 proceed and a count of 3 stops
// further repairs.
constexpr int maxTries = 2; // tries already made that still allow one more

// True only for an existing file whose canonical path equals that of coverFile(stored); a missing
// file has an empty canonical path and gives false.
bool designates(const QString &stored, const QString &path)
{
    const QFileInfo file(path);
    if (!file.isFile())
        return false;
    const QString canonical = file.canonicalFilePath();
    return !canonical.isEmpty() && canonical == QFileInfo(coverFile(stored)).canonicalFilePath();
}

bool decodes(const QString &path)
{
    QImageReader reader(path);
    const QSize size = reader.size();
    // Tests with a decode at most 64 wide, keeping the ratio: 1000x500 is read as 64x32, and the
    // height is never below 1.
    if (size.isValid() && size.width() > 64)
        reader.setScaledSize(QSize(64, std::max(1, size.height() * 64 / size.width())));
    return !reader.read().isNull();
}

int readTries(const QSqlDatabase &db, const QString &key)
{
    QSqlQuery q(db);
    // No row, a failed query or a value that is not a number counts as zero tries.
    if (!db::run(q, QStringLiteral("SELECT value FROM meta WHERE key=?"), {key}, "cover repair: tries") || !q.next())
        return 0;
    return q.value(0).toString().toInt();
}

// One statement bound to the values; rows, when given, gets its changed rows added.
bool step(const QSqlDatabase &db, const QString &statement, const QVariantList &binds, const char *label,
          int *rows = nullptr)
{
    QSqlQuery q(db);
    if (!db::run(q, statement, binds, label))
        return false;
    if (rows)
        *rows += q.numRowsAffected();
    return true;
}

} // namespace

QString coverRepairKey(const QString &stored)
{
    // Stripping a leading cache: lets both forms of an address share one count: cache:ab.jpg and
    // ab.jpg both give cover_repair:ab.jpg.
    const QLatin1String cache("cache:");
    return QStringLiteral("cover_repair:") + (stored.startsWith(cache) ? stored.mid(cache.size()) : stored);
}

void repairCachedCover(QPointer<Library> library, const QString &dbPath, const QString &stored, const QString &path)
{
    reserveCrashStack();
    int tries = 0;
    int rows = 0;
    bool committed = false;
    // Nothing changes while rememberedMovingFrom() is non-empty, when the path is not the stored
    // address's file, or when the picture decodes.
    if (rememberedMovingFrom().isEmpty() && designates(stored, path) && !decodes(path)) {
        db::WorkerConnection connection(QStringLiteral("quenlet_coverfix"), dbPath);
        if (connection.isOpen()) {
            const QSqlDatabase &db = connection.database();
            // tries is the count before this repair, and it is what the answer reports.
            tries = readTries(db, coverRepairKey(stored));
            if (tries <= maxTries) {
                DbTransaction tx(db, "cover repair");
                bool ok = tx.begin();
                ok = ok && step(db, QStringLiteral("INSERT OR REPLACE INTO meta(key,value) VALUES(?,?)"),
                                {coverRepairKey(stored), QString::number(tries + 1)}, "cover repair: count");
                // A picture taken from the tags is taken again; a downloaded one is fetched again.
                const QString mark = stored.contains(QLatin1String("/em-"))
                    ? QStringLiteral("UPDATE enrich_album SET status=NULL WHERE status='EMBEDDED' AND dir IN "
                                     "(SELECT dir FROM albums WHERE cover=?)")
                    : QStringLiteral("UPDATE enrich_album SET art_status=NULL WHERE art_status='OK' AND dir IN "
                                     "(SELECT dir FROM albums WHERE cover=?)");
                // The status reset must run before the cover is cleared. Its subquery finds
                // folders by albums.cover=?, which matches nothing once the next statement has
                // emptied it.
                ok = ok && step(db, mark, {stored}, "cover repair: mark");
                // rows adds up the rows cleared here and by the family statement.
                ok = ok && step(db, QStringLiteral("UPDATE albums SET cover='' WHERE cover=?"), {stored},
                                "cover repair: forget", &rows);
                ok = ok && step(db,
                                QStringLiteral("UPDATE albums SET family_cover=NULL, family_cover_of=NULL "
                                               "WHERE family_cover=?"),
                                {stored}, "cover repair: box", &rows);
                // Any failed step leaves ok false, and the whole transaction rolls back, the count
                // included.
                committed = ok && tx.commit();
                if (!committed)
                    tx.rollback();
            }
        }
        // The file is deleted only after the rows stop naming it, so a failed transaction leaves
        // both the file and the rows as they were.
        if (committed)
            QFile::remove(path);
    }
    if (Library *lib = library.data())
        QMetaObject::invokeMethod(
            lib, [lib, stored, tries, rows, committed] { lib->cachedCoverRepaired(stored, tries, rows, committed); },
            Qt::QueuedConnection);
}

void forgetFolderCover(QPointer<Library> library, const QString &dbPath, const QString &stored, const QString &path)
{
    reserveCrashStack();
    static std::atomic<int> counter{0};
    int tries = 0;
    int rows = 0;
    bool committed = false;
    bool notPicture = false;
    // The folder file is judged by its content alone. A file that cannot be opened is not counted
    // as a non-picture, so nothing changes.
    if (designates(stored, path)) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            QImageReader reader(&file);
            reader.setDecideFormatFromContent(true);
            notPicture = !reader.canRead();
            file.close();
        }
    }
    if (notPicture) {
        // Numbered names keep each call's connection apart.
        db::WorkerConnection connection(QStringLiteral("quenlet_coverforget_%1").arg(counter.fetch_add(1)), dbPath);
        if (connection.isOpen()) {
            const QSqlDatabase &db = connection.database();
            tries = readTries(db, coverRepairKey(stored));
            if (tries <= maxTries) {
                DbTransaction tx(db, "folder cover forget");
                bool ok = tx.begin();
                ok = ok && step(db, QStringLiteral("INSERT OR REPLACE INTO meta(key,value) VALUES(?,?)"),
                                {coverRepairKey(stored), QString::number(tries + 1)}, "folder cover forget: count");
                // Unlike the cached repair, no enrich status is reset and the file stays on disk.
                ok = ok && step(db, QStringLiteral("UPDATE albums SET cover='' WHERE cover=?"), {stored},
                                "folder cover forget: albums", &rows);
                ok = ok && step(db,
                                QStringLiteral("UPDATE albums SET family_cover=NULL, family_cover_of=NULL "
                                               "WHERE family_cover=?"),
                                {stored}, "folder cover forget: box", &rows);
                committed = ok && tx.commit();
                if (!committed)
                    tx.rollback();
            }
        }
    }
    if (Library *lib = library.data())
        QMetaObject::invokeMethod(
            lib,
            [lib, stored, path, tries, rows, committed, notPicture] {
                lib->folderCoverForgotten(stored, path, tries, rows, committed, notPicture);
            },
            Qt::QueuedConnection);
}

void startCoverRepair(Library &library, const QString &stored, const QString &path, bool cached)
{
    QPointer<Library> guarded(&library);
    // The database path is read here on the GUI thread and handed to the job.
    const QString dbPath = libraryDbPath();
    // The QPointer lets the job find out, when it answers, whether the Library still exists.
    serialPool()->start([guarded, dbPath, stored, path, cached] {
        if (cached)
            repairCachedCover(guarded, dbPath, stored, path);
        else
            forgetFolderCover(guarded, dbPath, stored, path);
    });
}

} // namespace quenlet::art
