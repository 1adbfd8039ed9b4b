/*
 * Runs the background fetch of album sleeves. It repeatedly takes a batch of albums with no cover
 * and an identified release, downloads each release's front in up to four threads, and tries other
 * editions for releases that have no art. It then writes covers and statuses in one transaction
 * per batch. runSleeveFetch owns the loop and the database connection, while runSleeveWorker
 * threads share the batch, a result list indexed like it and an atomic counter that hands out
 * indexes. Albums whose front could not be reached are set aside for the run, and database lock
 * errors are retried with growing waits. After the loop, box-set sleeves are looked up, and the
 * Library gets the totals on its own thread.
 */
#include "pictures/sleevefetch.h"

#include "albumdb/matcher/matcher.h"
#include "albumdb/store/currentdb.h"
#include "core/desktop/crashstack.h"
#include "library/coveraddress.h"
#include "library/covers.h"
#include "library/db.h"
#include "library/library.h"
#include "library/locations/coverpaths.h"
#include "library/locations/locationkeys.h"
#include "library/pictureroom.h"
#include "pictures/fetch/releaselisting.h"
#include "pictures/partwrite.h"
#include "pictures/tagpictures.h"

#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>

#include <memory>
#include <thread>
#include <vector>

namespace quenlet::art {

namespace {

// Rows per batch, and also the number of screen requests taken from the Library each round.
constexpr int batchMost = 20;
// Cap on albums set aside in one run. Beyond it, unreachable albums are no longer excluded and may
// return in the next batch.
constexpr int setAsideMost = 200;
// Rounds in a row that may fail only on lock errors; the waits between them grow as 2, 4, 6, 8 and
// 10 seconds.
constexpr int busyRetriesMost = 5;

// Any art status written later, including "NONE", takes an album out of this waiting set.
const QString waitingWhere = QStringLiteral(
    "(a.cover='' OR a.cover IS NULL) AND e.mb_status='MB_OK' AND e.mbid IS NOT NULL AND e.art_status IS NULL");

QString fileUrl(const QString &path)
{
    return QUrl::fromLocalFile(path).toString();
}

bool stopped(const Library &library)
{
    // Either flag ends the run, whereas otherEditions checks only fetchStopped.
    return library.fetchStopped() || library.librarianStopped();
}

// The progress total: albums handled plus those still waiting, less those set aside.
class Total
{
public:
    Total(Library &library, const QSqlDatabase &db)
        : m_library(library)
        , m_db(db)
    {
    }

    // Without force, the count is recomputed at most every two seconds. The count also includes
    // albums with no match yet (mb_status NULL or no enrich row), which no batch can take.
    void refresh(bool force, int setAside)
    {
        if (!force && m_clock.isValid() && m_clock.elapsed() < 2000)
            return;
        m_clock.start();
        int waiting = 0;
        QSqlQuery q(m_db);
        if (q.exec(QStringLiteral("SELECT COUNT(*) FROM albums a LEFT JOIN enrich_album e ON e.dir=a.dir WHERE "
                                  "(a.cover='' OR a.cover IS NULL) AND (e.art_status IS NULL) AND (e.mb_status IS "
                                  "NULL OR e.mb_status='MB_OK')")) &&
            q.next())
            waiting = q.value(0).toInt();
        // Example: 30 done, 100 waiting and 5 set aside give a total of 125.
        m_library.setCoverFetchTotal(m_library.coverFetchDone() + waiting - setAside);
    }

private:
    Library &m_library;
    QSqlDatabase m_db;
    QElapsedTimer m_clock;
};

// Waits ms in 200 ms slices that end early once a stop flag is up.
void waitUnlessStopped(const Library &library, int ms)
{
    QElapsedTimer clock;
    clock.start();
    // Sleeping in slices lets a stop take effect within about 200 ms, and the wait can overrun ms
    // by up to one slice.
    while (clock.elapsed() < ms && !stopped(library))
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

QString trimmedError(const QSqlQuery &q)
{
    return q.lastError().text().trimmed();
}

// The batch: screen albums first, then the rest by folder. False when the second query failed.
bool takeBatch(Library &library, const QSqlDatabase &db, const QSet<QString> &setAside, QList<SleeveRow> &batch,
               int &onScreen)
{
    QSet<QString> inBatch;
    // Albums the listener is looking at go first, filtered by the same waiting conditions with one
    // bound parameter per dir.
    const QStringList screen = library.queueCoverRequests(batchMost);
    if (!screen.isEmpty()) {
        QStringList marks;
        for (int i = 0; i < screen.size(); ++i)
            marks << QStringLiteral("?");
        QSqlQuery q(db);
        q.prepare(QStringLiteral("SELECT a.dir, e.mbid, a.track_count FROM albums a JOIN enrich_album e ON "
                                 "e.dir=a.dir WHERE a.dir IN (%1) AND %2")
                      .arg(marks.join(QLatin1Char(',')), waitingWhere));
        for (const QString &dir : screen)
            q.addBindValue(dir);
        // A failed screen query is ignored, and the batch is then filled from the second query
        // alone.
        if (q.exec()) {
            while (batch.size() < batchMost && q.next()) {
                const QString dir = q.value(0).toString();
                if (setAside.contains(dir) || inBatch.contains(dir))
                    continue;
                inBatch.insert(dir);
                batch.append({dir, q.value(1).toString(), q.value(2).toInt()});
            }
        }
    }
    // Counts only the screen albums actually taken.
    onScreen = int(batch.size());
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT a.dir, e.mbid, a.track_count FROM albums a CROSS JOIN enrich_album e ON "
                             "e.dir=a.dir WHERE %1 ORDER BY a.dir LIMIT ?")
                  .arg(waitingWhere));
    // Asking for the set-aside count plus batchMost rows means set-aside dirs among the first rows
    // cannot crowd out a full batch.
    q.addBindValue(int(setAside.size()) + batchMost);
    if (!q.exec())
        return false;
    while (batch.size() < batchMost && q.next()) {
        const QString dir = q.value(0).toString();
        if (setAside.contains(dir) || inBatch.contains(dir))
            continue;
        inBatch.insert(dir);
        batch.append({dir, q.value(1).toString(), q.value(2).toInt()});
    }
    return true;
}

// Other editions for the rows whose release has no front in the archive.
void otherEditions(Library &library, QNetworkAccessManager &manager, const QList<SleeveRow> &batch,
                   QList<SleeveResult> &results)
{
    // The edition database is opened only when some row came back with noArt.
    bool wanted = false;
    for (const SleeveResult &r : std::as_const(results))
        wanted = wanted || r.noArt;
    const QString path = mb::currentDatabasePath();
    if (!wanted || path.isEmpty() || !QFileInfo::exists(path))
        return;
    mb::Matcher matcher(path);
    for (int i = 0; i < batch.size(); ++i) {
        if (library.fetchStopped())
            break;
        SleeveResult &result = results[i];
        // Only noArt rows are tried, and none at all if the matcher could not open.
        if (!result.noArt || !matcher.isOpen())
            continue;
        const QString other = matcher.otherEditionWithArt(batch[i].mbid, batch[i].trackCount).toLower();
        // The other edition must have the canonical lower-case form before it names a request or a
        // cache file.
        if (other.isEmpty() || !isCanonicalMbid(other))
            continue;
        auto useOther = [&] {
            result.status = QStringLiteral("OK");
            result.cover = fileUrl(releaseFrontPath(other));
            result.artMbid = other;
            result.noArt = false;
        };
        // An edition front already in the cache is used without a request.
        if (QFileInfo::exists(releaseFrontPath(other))) {
            useOther();
            continue;
        }
        bool otherNoArt = false;
        // Only noArt is asked for, so an unreachable front of the other edition does not set the
        // album aside.
        const QByteArray bytes = releasePictures(manager, other, true, library.fetchStopFlag(), &otherNoArt);
        if (!bytes.isEmpty() && isDecodablePicture(bytes)) {
            if (storeReleaseFront(other, bytes))
                useOther();
            else
                result.status.clear(); // a local write failure says nothing of the archive
        } else if (!(bytes.isEmpty() && otherNoArt)) {
            // Any outcome other than the other edition also having no art clears the status, so
            // the row is not written and stays waiting; a confirmed absence keeps the first
            // release's "NONE".
            result.status.clear();
        }
    }
}

// The sleeves of box sets, for families that belong to one.
int boxSleeves(Library &library, QNetworkAccessManager &manager, const QSqlDatabase &db)
{
    // Only album faces with a box release are taken, at most 200 per call.
    struct Box {
        QString dir;
        QString box;
        bool shared = false;
    };
    QList<Box> boxes;
    {
        QSqlQuery q(db);
        // Rows whose family_cover_of already equals the box are left out, which keeps handled rows
        // from coming back.
        if (!q.exec(QStringLiteral("SELECT dir, family_box FROM albums WHERE face=1 AND family_box IS NOT NULL AND "
                                   "family_cover_of IS NOT family_box LIMIT 200")))
            return 0;
        while (q.next())
            boxes.append({q.value(0).toString(), q.value(1).toString()});
    }
    for (Box &b : boxes) {
        QSqlQuery q(db);
        q.prepare(QStringLiteral("SELECT dir FROM albums WHERE family=(SELECT family FROM albums WHERE dir=?)"));
        q.addBindValue(b.dir);
        if (!q.exec())
            continue;
        const QString parent = libint::parentOf(b.dir);
        int same = 0;
        while (q.next())
            same += libint::parentOf(q.value(0).toString()) == parent ? 1 : 0;
        // shared means at least two albums of the family sit in the same parent folder, for
        // example "Box/CD1" and "Box/CD2". The best picture in that parent then becomes the
        // sleeve.
        b.shared = same >= 2;
    }
    int found = 0;
    QSqlQuery update(db);
    update.prepare(QStringLiteral("UPDATE albums SET family_cover=?, family_cover_of=? WHERE dir=? AND family_box=?"));
    for (const Box &b : std::as_const(boxes)) {
        if (stopped(library))
            break;
        QString sleeve;
        bool noArt = false;
        if (b.shared) {
            const QString path = libint::resolve(b.dir);
            if (!path.isEmpty()) {
                const QString picture = bestPictureIn(QFileInfo(path).absolutePath(), -1);
                if (!picture.isEmpty())
                    sleeve = fileUrl(picture);
            }
        }
        // Otherwise the box release's front is downloaded into the cache when it is missing, and
        // used if the file then exists.
        if (sleeve.isEmpty() && isCanonicalMbid(b.box)) {
            if (!QFileInfo::exists(releaseFrontPath(b.box))) {
                const QByteArray bytes = releasePictures(manager, b.box, true, library.fetchStopFlag(), &noArt);
                if (!bytes.isEmpty() && isDecodablePicture(bytes))
                    storeReleaseFront(b.box, bytes);
            }
            if (QFileInfo::exists(releaseFrontPath(b.box)))
                sleeve = fileUrl(releaseFrontPath(b.box));
        }
        // A box with no sleeve is written only when the archive reported no art, leaving
        // family_cover NULL while family_cover_of marks the row as handled. Any other failure
        // leaves the row for a later run.
        if (sleeve.isEmpty() && !noArt)
            continue;
        update.addBindValue(sleeve.isEmpty() ? QString() : storedCoverForm(sleeve));
        update.addBindValue(b.box);
        update.addBindValue(b.dir);
        update.addBindValue(b.box);
        // found counts only real sleeves, not recorded absences.
        if (update.exec() && !sleeve.isEmpty())
            ++found;
    }
    return found;
}

} // namespace

// Requires the exact lower-case 8-4-4-4-12 form, stricter than plainMbid, which accepts upper case
// and dashes anywhere.
bool isCanonicalMbid(const QString &text)
{
    static const QRegularExpression form(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    return form.match(text).hasMatch();
}

QString releaseFrontPath(const QString &mbid)
{
    return shardedPath(QStringLiteral("mb-") + mbid, QStringLiteral(".jpg"));
}

// Returns false without writing when roomForPictures refuses coversDir; otherwise returns whether
// the file now holds the bytes.
bool storeReleaseFront(const QString &mbid, const QByteArray &bytes)
{
    if (!isCanonicalMbid(mbid) || !roomForPictures(coversDir()))
        return false;
    const QString path = releaseFrontPath(mbid);
    if (!ensureFolderOf(path))
        return false;
    return writeThroughPart(path, bytes);
}

// Matched by substring, so any error text mentioning "locked" or "busy" in any case counts.
bool isBusyError(const QString &text)
{
    const QString lower = text.toLower();
    return lower.contains(QLatin1String("locked")) || lower.contains(QLatin1String("busy"));
}

void runSleeveWorker(Library &library, const QList<SleeveRow> &rows, QList<SleeveResult> &results,
                     std::atomic<int> &next)
{
    reserveCrashStack();
    // Created on first need, so a worker whose rows are all cached or malformed makes no manager.
    // Each thread gets its own because a QNetworkAccessManager belongs to the thread that created
    // it.
    std::unique_ptr<QNetworkAccessManager> manager;
    for (;;) {
        // The increment is atomic, so each index goes to exactly one worker, and an index past the
        // end stops the worker.
        const int i = next++;
        if (i >= rows.size() || stopped(library))
            break;
        const SleeveRow &row = rows[i];
        SleeveResult &result = results[i];
        const QString path = releaseFrontPath(row.mbid);
        if (!isCanonicalMbid(row.mbid)) {
            // Never a request or a cache name: the album is set aside for this run.
            result.frontUnreachable = true;
        } else if (QFileInfo::exists(path)) {
            // The result holds the status, the cover URL and the mbid that gave the art.
            result = {QStringLiteral("OK"), fileUrl(path), row.mbid};
        } else {
            if (!manager)
                manager = std::make_unique<QNetworkAccessManager>();
            bool noArt = false;
            bool unreachable = false;
            const QByteArray bytes =
                releasePictures(*manager, row.mbid, true, library.fetchStopFlag(), &noArt, &unreachable);
            if (!bytes.isEmpty() && isDecodablePicture(bytes))
                storeReleaseFront(row.mbid, bytes);
            // Success is judged by the file on disk, so bytes that fail to decode or to store give
            // no "OK".
            if (QFileInfo::exists(path)) {
                result = {QStringLiteral("OK"), fileUrl(path), row.mbid};
            } else if (bytes.isEmpty() &&
                       (noArt ||
                        QFileInfo::exists(existingShardedPath(QStringLiteral("mb-") + row.mbid, QStringLiteral(".extras"))))) {
                // "NONE" needs an empty download and either a noArt report or an ".extras" file
                // for the release. The noArt mark then sends the row to otherEditions.
                result.status = QStringLiteral("NONE");
                result.noArt = true;
            }
            // A row left without a status but with an unreachable front is set aside later. A row
            // with neither is simply not written and stays waiting.
            if (bytes.isEmpty() && unreachable && result.status.isEmpty())
                result.frontUnreachable = true;
        }
        // Counted for every row handled, whatever its outcome.
        library.addCoverFetchDone();
    }
}

void runSleeveFetch(Library &library)
{
    reserveCrashStack();
    backgroundPriority();
    qInfo().noquote() << QString::fromUtf8("[art] ξεκινά· ησυχία=%1 φεύγουμε=%2")
                             .arg(library.librarianStopped() ? 1 : 0)
                             .arg(library.fetchStopped() ? 1 : 0);
    int found = 0, none = 0;
    // Stays zero and is only passed on to finishSleeveFetch.
    const int extras = 0; // the run fetches no extra faces; they come on demand
    {
        // The connection lives in this block, so it is closed before the Library is notified at
        // the end.
        db::WorkerConnection connection(QStringLiteral("quenlet_sleeves"));
        if (connection.isOpen()) {
            const QSqlDatabase &db = connection.database();
            QDir().mkpath(coversDir());
            // Used on this thread by otherEditions and boxSleeves; the workers make their own.
            QNetworkAccessManager manager;
            QSet<QString> setAside;
            int busyRetries = 0;
            Total total(library, db);
            total.refresh(true, 0);
            while (!stopped(library)) {
                // Checked before each batch; lack of room ends the run.
                if (!roomForPictures(coversDir())) {
                    qWarning().noquote()
                        << QString::fromUtf8("[art] σταματά: κάτω από 500 MB ελεύθερα εκεί που κρατιούνται οι εικόνες");
                    break;
                }
                QList<SleeveRow> batch;
                int onScreen = 0;
                // A failed main batch query ends the run.
                if (!takeBatch(library, db, setAside, batch, onScreen))
                    break;
                if (batch.isEmpty()) {
                    qInfo().noquote() << QString::fromUtf8("[art] η ουρά άδειασε — δεν μένει δίσκος να ντυθεί");
                    break;
                }
                // The total is refreshed, at most every two seconds, only in rounds that have
                // screen albums.
                if (onScreen > 0) {
                    qInfo().noquote() << QStringLiteral("[covers] %1 of these %2 are on the listener's screen right now")
                                             .arg(onScreen)
                                             .arg(batch.size());
                    total.refresh(false, int(setAside.size()));
                }

                QList<SleeveResult> results(batch.size());
                std::atomic<int> next{0};
                std::vector<std::thread> workers;
                // Up to four threads, fewer for a short batch. All are joined before results are
                // read, so results needs no lock.
                const int count = std::min<int>(int(batch.size()), 4);
                for (int w = 0; w < count; ++w)
                    workers.emplace_back([&] { runSleeveWorker(library, batch, results, next); });
                for (std::thread &t : workers)
                    t.join();

                otherEditions(library, manager, batch, results);

                // Writes, in one transaction.
                int written = 0, busy = 0, other = 0, asideNow = 0;
                QList<QPair<QString, QString>> arrived;
                // If BEGIN fails, the updates still run one by one, but committed stays false, so
                // found, none and artArrived are not reported for that round.
                const bool began = QSqlQuery(db).exec(QStringLiteral("BEGIN"));
                QSqlQuery coverUpdate(db);
                coverUpdate.prepare(QStringLiteral("UPDATE albums SET cover=? WHERE dir=?"));
                QSqlQuery statusUpdate(db);
                statusUpdate.prepare(QStringLiteral("UPDATE enrich_album SET art_status=?, art_mbid=? WHERE dir=?"));
                int foundNow = 0, noneNow = 0;
                for (int i = 0; i < batch.size(); ++i) {
                    const SleeveResult &r = results[i];
                    // Rows with no status write nothing, so those albums stay in the waiting set.
                    if (r.status.isEmpty())
                        continue;
                    // A status with no cover ("NONE") counts toward none.
                    if (r.cover.isEmpty()) {
                        ++noneNow;
                    } else {
                        coverUpdate.addBindValue(storedCoverForm(r.cover));
                        coverUpdate.addBindValue(batch[i].dir);
                        if (coverUpdate.exec()) {
                            ++foundNow;
                            arrived.append({batch[i].dir, r.cover});
                        } else {
                            qWarning().noquote()
                                << QStringLiteral("[art] the sleeve arrived but could not be written down: %1")
                                       .arg(trimmedError(coverUpdate));
                        }
                    }
                    statusUpdate.addBindValue(r.status);
                    // A null string when there is no art mbid, so art_mbid is stored as NULL
                    // rather than "".
                    statusUpdate.addBindValue(r.artMbid.isEmpty() ? QVariant(QMetaType(QMetaType::QString))
                                                                  : QVariant(r.artMbid));
                    statusUpdate.addBindValue(batch[i].dir);
                    // A failed status write counts as busy when its error text mentions a lock,
                    // else as other; the two lead to a retry or a stop below.
                    if (statusUpdate.exec()) {
                        ++written;
                    } else {
                        (isBusyError(statusUpdate.lastError().text()) ? busy : other) += 1;
                        qWarning().noquote() << QStringLiteral("[art] %1: the answer could not be written down — %2")
                                                    .arg(batch[i].dir, trimmedError(statusUpdate));
                    }
                }
                for (int i = 0; i < batch.size(); ++i) {
                    // The set is local to this run, and takeBatch skips its dirs until the run
                    // ends.
                    if (!results[i].frontUnreachable || setAside.size() >= setAsideMost)
                        continue;
                    setAside.insert(batch[i].dir);
                    ++asideNow;
                    qWarning().noquote()
                        << QString::fromUtf8("[art] %1: το αρχείο απάντησε αλλά η εικόνα δεν ήρθε ολόκληρη — "
                                             "παραμερίζεται ως το επόμενο πάτημα")
                               .arg(batch[i].dir);
                }
                // Both statements are finished before COMMIT, so no query is left active on the
                // connection.
                coverUpdate.finish();
                statusUpdate.finish();
                bool committed = began;
                if (began) {
                    QSqlQuery commit(db);
                    committed = commit.exec(QStringLiteral("COMMIT"));
                    if (!committed) {
                        (isBusyError(commit.lastError().text()) ? busy : other) += 1;
                        // On a failed commit, the round's writes are rolled back and its results
                        // dropped, so those albums come back in a later batch.
                        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
                    }
                }
                if (committed) {
                    found += foundNow;
                    none += noneNow;
                    if (!arrived.isEmpty()) {
                        // Queued so artArrived is emitted on the Library's thread and only after a
                        // commit; arrived is copied into the lambda.
                        QMetaObject::invokeMethod(
                            &library,
                            [lib = &library, arrived] {
                                for (const auto &[dir, cover] : arrived)
                                    emit lib->artArrived(dir, cover);
                            },
                            Qt::QueuedConnection);
                    }
                }

                // Progress, meaning a written status or a newly set-aside album, resets the retry
                // count and moves on to the next batch.
                if ((committed && written > 0) || asideNow > 0) {
                    busyRetries = 0;
                    continue;
                }
                qInfo().noquote()
                    << QString::fromUtf8("[art] γύρος χωρίς αποτέλεσμα: %1 άγραφες από κλείδωμα, %2 από άλλο σφάλμα, "
                                         "%3 παραμερισμένοι")
                           .arg(busy)
                           .arg(other)
                           .arg(asideNow);
                // Failures other than locks stop the run at once, without waiting.
                if (other > 0) {
                    qWarning().noquote()
                        << QString::fromUtf8("[art] %1 απαντήσεις δεν γράφτηκαν για λόγο που ΔΕΝ περνάει με την "
                                             "αναμονή (γεμάτος δίσκος; χαλασμένη βάση;) — σταματώ")
                               .arg(other);
                    break;
                }
                // A round with no progress and no lock errors also ends the run, for example when
                // every row came back with an empty status; otherwise the same rows would be taken
                // again each round.
                if (busy == 0 || busyRetries >= busyRetriesMost)
                    break;
                ++busyRetries;
                qWarning().noquote()
                    << QString::fromUtf8("[art] η βάση ήταν πιασμένη — %1 απαντήσεις δεν γράφτηκαν· ξαναδοκιμή σε %2 s")
                           .arg(busy)
                           .arg(2 * busyRetries);
                // The first retry waits 2 s and the fifth 10 s.
                waitUnlessStopped(library, 2000 * busyRetries);
            }
            // Box sleeves are looked up whenever the run was not stopped, including after a break
            // for errors.
            if (!stopped(library))
                found += boxSleeves(library, manager, db);
        }
    }
    // found includes the box sleeves, and the totals reach finishSleeveFetch on the Library's
    // thread.
    QMetaObject::invokeMethod(
        &library, [lib = &library, found, none, extras] { lib->finishSleeveFetch(found, none, extras); },
        Qt::QueuedConnection);
}

} // namespace quenlet::art
