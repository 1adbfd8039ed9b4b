#include "pictures/coverfill.h"

#include "library/coveraddress.h"
#include "library/library.h"
#include "library/locations/coverpaths.h"
#include "library/locations/locations.h"
#include "library/pictureroom.h"
#include "pictures/partwrite.h"
#include "pictures/tagpictures.h"
#include "scan/reader/readers.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QUrl>

namespace quenlet::art {

namespace {

constexpr int kPageSize = 500;

// Records to fill: no sleeve, or an earlier tag sleeve of the cache (in either stored form), and
// not probed since the marks were last cleared. Its one value is the cache's file-URL prefix.
const char *const kWantedSql =
    "(cover='' OR cover IS NULL OR ((substr(cover,1,6)='cache:' OR instr(cover,?)=1) AND instr(cover,'/em-')>0)) "
    "AND NOT EXISTS (SELECT 1 FROM enrich_album e WHERE e.dir=albums.dir "
    "AND e.status IN ('EMBEDDED','EMBEDDED_NONE'))";

struct Row {
    QString dir;
    QString cover;
    QString artist;
    QString title;
};

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

QString suffixFor(const QString &format)
{
    return QLatin1Char('.') + (format.isEmpty() ? QStringLiteral("jpg") : format);
}

// A sleeve this fill took from the tags earlier: in the cache, under an "em-" name.
bool isTagSleeve(const QString &cover)
{
    return isCachedCover(cover) && cover.contains(QLatin1String("/em-"));
}

// A plain deferred transaction on the fill's connection: the write lock is taken only by the first
// write, so reading a record's tags never holds it.
class Deferred
{
public:
    explicit Deferred(const QSqlDatabase &db)
        : m_db(db)
    {
    }
    void begin()
    {
        QSqlQuery q(m_db);
        m_open = q.exec(QStringLiteral("BEGIN"));
    }
    // False when the commit was refused; the changes are then rolled back.
    bool commit()
    {
        if (!m_open)
            return true;
        m_open = false;
        QSqlQuery q(m_db);
        if (q.exec(QStringLiteral("COMMIT")))
            return true;
        qWarning().noquote() << QStringLiteral("[covers] commit refused: %1").arg(q.lastError().text());
        QSqlQuery(m_db).exec(QStringLiteral("ROLLBACK"));
        return false;
    }

private:
    QSqlDatabase m_db;
    bool m_open = false;
};

} // namespace

int fillEtaSeconds(int reached, int total, qint64 elapsedMs)
{
    if (reached <= 23 || elapsedMs <= 1500 || reached >= total)
        return -1;
    return int(double(elapsedMs) / double(reached) * double(total - reached) / 1000.0);
}

int fillCoversFromTags(Library &library, const QSqlDatabase &db, bool again, int *looked)
{
    if (looked)
        *looked = 0;
    const QString cache = coversDir();
    if (!QDir().mkpath(cache)) {
        qWarning().noquote() << QStringLiteral("cover fill: cannot create") << cache;
        return 0;
    }
    const QString prefix = coversUrlPrefix();

    if (again) {
        QSqlQuery(db).exec(
            QStringLiteral("UPDATE enrich_album SET status=NULL WHERE status IN ('EMBEDDED','EMBEDDED_NONE')"));
        QSqlQuery(db).exec(QStringLiteral("DELETE FROM enrich_album WHERE status IS NULL AND mbid IS NULL AND "
                                          "mb_status IS NULL AND art_status IS NULL AND people_at IS NULL"));
    }

    int total = 0;
    {
        QSqlQuery q(db);
        q.prepare(QStringLiteral("SELECT COUNT(*) FROM albums WHERE ") + QLatin1String(kWantedSql));
        q.addBindValue(prefix);
        if (q.exec() && q.next())
            total = q.value(0).toInt();
    }
    if (total > 0)
        library.progressEta(QStringLiteral("covers"), 0, total, -1);

    const qint64 start = nowMs();
    // Bound as '' rather than NULL: "dir > NULL" matches nothing.
    QString last = QStringLiteral("");
    int reached = 0;
    int filled = 0;
    for (;;) {
        QList<Row> rows;
        {
            QSqlQuery q(db);
            q.setForwardOnly(true);
            q.prepare(QStringLiteral("SELECT dir,cover,artist,title FROM albums WHERE dir > ? AND ") +
                      QLatin1String(kWantedSql) + QStringLiteral(" ORDER BY dir LIMIT %1").arg(kPageSize));
            q.addBindValue(last);
            q.addBindValue(prefix);
            if (!q.exec()) {
                qWarning().noquote() << QStringLiteral("cover fill: query failed:") << q.lastError().text();
                break;
            }
            while (q.next())
                rows.append({q.value(0).toString(), q.value(1).toString(), q.value(2).toString(), q.value(3).toString()});
            q.finish();
        }
        if (rows.isEmpty())
            break;
        last = rows.constLast().dir;
        if (total > 0)
            library.progressEta(QStringLiteral("covers"), reached, total, fillEtaSeconds(reached, total, nowMs() - start));

        Deferred tx(db);
        tx.begin();
        int marks = 0;
        int unwritten = 0;
        bool commitFailed = false;
        bool noRoom = false;
        bool stopped = false;
        QSqlQuery update(db);
        update.prepare(QStringLiteral("UPDATE albums SET cover=? WHERE dir=?"));
        QSqlQuery mark(db);
        mark.prepare(QStringLiteral("INSERT INTO enrich_album(dir,status,fetched_at) VALUES(?,?,?) ON CONFLICT(dir) DO "
                                    "UPDATE SET status=excluded.status,fetched_at=excluded.fetched_at"));
        const qint64 stamp = nowMs();
        // Old tag sleeves whose rows now name another picture: removed only once that change has
        // committed, so a refused commit never leaves a record pointing at a deleted file.
        QStringList replaced;
        const auto commitAndTidy = [&] {
            if (tx.commit()) {
                for (const QString &file : std::as_const(replaced))
                    QFile::remove(file);
            } else {
                commitFailed = true;
            }
            replaced.clear();
        };

        for (const Row &row : std::as_const(rows)) {
            ++reached;
            if (library.librarianStopped()) {
                stopped = true;
                break;
            }
            if (!roomForPictures(cache)) {
                noRoom = true;
                break;
            }
            // Each record's writes are committed before the next one's files are read.
            commitAndTidy();
            library.yieldWhileListening();
            tx.begin();

            QString format;
            QMap<QString, TagPicture> extras;
            const QByteArray bytes = picturesInTags(scan::firstAudioInFolder(row.dir), &format, &extras);
            QString cover;
            QString target;
            if (!bytes.isEmpty()) {
                const QString stem = QStringLiteral("em-") + libint::sha1Hex(row.dir);
                target = shardedPath(stem, suffixFor(format));
                ensureFolderOf(target);
                for (auto it = extras.cbegin(); it != extras.cend(); ++it) {
                    const QString extra = shardedPath(stem + QLatin1Char('-') + it.key(), suffixFor(it->format));
                    if (!QFileInfo::exists(extra))
                        // Each thread writes its own temporary, so a reader (or the folder-art worker writing the
                        // same picture) never meets a part-written file.
                        writeThroughPart(extra, it->bytes, PartName::PerThread);
                }
                QSaveFile save(target);
                if (save.open(QIODevice::WriteOnly) && save.write(bytes) == bytes.size() && save.commit()) {
                    cover = QUrl::fromLocalFile(target).toString();
                    ++filled;
                    library.noteCover(cover, row.artist, row.title);
                } else {
                    qWarning().noquote() << QStringLiteral("cover fill: cannot write") << target << save.errorString();
                    // The record keeps its sleeve and stays unmarked, so a later scan tries again.
                    ++unwritten;
                    continue;
                }
            }

            const QString stored = storedCoverForm(cover);
            if (stored != row.cover) {
                update.addBindValue(stored);
                update.addBindValue(row.dir);
                const bool updated = update.exec();
                update.finish();
                if (updated && isTagSleeve(row.cover)) {
                    // The older file-URL form may name the very file just written.
                    const QString old = coverFile(row.cover);
                    if (!old.isEmpty() && QDir::cleanPath(old) != QDir::cleanPath(target))
                        replaced.append(old);
                }
            }
            mark.addBindValue(row.dir);
            mark.addBindValue(cover.isEmpty() ? QStringLiteral("EMBEDDED_NONE") : QStringLiteral("EMBEDDED"));
            mark.addBindValue(stamp);
            if (mark.exec())
                ++marks;
            mark.finish();
        }
        commitAndTidy();

        if (noRoom) {
            qWarning().noquote() << QStringLiteral("[covers] stopping: less than 500 MB free where the pictures are kept");
            break;
        }
        if (stopped)
            break;
        // A round that could mark nothing (for a reason other than pictures it could not write)
        // would only probe the same records again after the next scan.
        if (commitFailed || (marks == 0 && unwritten == 0)) {
            qWarning().noquote()
                << QStringLiteral("[covers] stopping: a round of %1 folders wrote %2 marks%3 — the database is not taking "
                                  "writes (another Quenlet open?), and going round again would only probe the same "
                                  "folders")
                       .arg(rows.size())
                       .arg(marks)
                       .arg(commitFailed ? QStringLiteral(" and the commit failed") : QString());
            break;
        }
    }
    if (looked)
        *looked = reached;
    return filled;
}

} // namespace quenlet::art
