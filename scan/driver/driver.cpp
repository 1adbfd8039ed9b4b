// The scan pass: the body of the scan thread. It decides which music folders are read at all, walks
// and reads them, keeps every record it could not see properly, saves the batch in one write,
// updates the door list and the marks, and hands its result to the GUI thread.

#include "scan/scanner.h"

#include "core/desktop/crashstack.h"
#include "core/desktop/volumes.h"
#include "library/albumrows.h"
#include "library/db.h"
#include "library/dbtransaction.h"
#include "library/library.h"
#include "library/locations/locationkeys.h"
#include "library/locations/locations.h"
#include "library/locations/pathrules.h"
#include "scan/reader/folder.h"
#include "scan/walk/walk.h"
#include "scan/writer/writer.h"
#include "text/discnames.h"
#include "text/libtext.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlError>
#include <QSqlQuery>
#include <QStorageInfo>

using namespace Qt::StringLiterals;

namespace quenlet::scan {

namespace {

// Tallies of the on-demand reads made through reuse.readUnchanged: rows found, rows no longer in
// the table, and queries that failed, plus the time they took. In the code shown, these values
// feed only the summary log line written at the end of the pass.
struct CardCost
{
    int read = 0;
    int gone = 0;
    int failed = 0;
    qint64 nanoseconds = 0;
};

// The appended slash keeps a sibling from counting as inside. For example, "/m/ab" is not inside
// "/m/a", but "/m/a/b" and "/m/a" itself are.
bool inside(const QString &folder, const QString &path)
{
    return path == folder || path.startsWith(folder + u"/"_s);
}

// A missing mount point and an unreadable folder give the same answer here, so callers treat both
// as "not there".
bool readableFolder(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() && info.isDir() && info.isReadable();
}

// The start-over wipe, when asked for: every verdict of the librarian forgotten in one transaction.
void startOver(Scanner &scan, const QSqlDatabase &db)
{
    // Each pair holds a log label and its statement. The order matters: the UPDATE first strips
    // title, was and source from rows that carry an artist, so the DELETE that follows, which
    // matches source 'mb' or 'mb-off', no longer catches them and the artist survives. Swapping
    // the two steps would delete those rows outright.
    static const char *const steps[][2] = {
        {"start over: verdicts",
         "UPDATE enrich_album SET mb_status=NULL, mbid=NULL, confidence=NULL, mb_why=NULL, names_at=NULL, spell_at=NULL, "
         "genres_at=NULL, people_at=NULL"},
        {"start over: marks",
         "UPDATE enrich_album SET not_all_here=NULL, nah_file=NULL, nah_size=NULL, nah_mtime=NULL, nah_why=NULL"},
        {"start over: nah_track", "DELETE FROM nah_track"},
        {"start over: arriving", "DELETE FROM arriving"},
        {"start over: handed-back names",
         "UPDATE overrides SET title=NULL, was=NULL, source=NULL WHERE track_index>=0 AND source IN ('mb','mb-off') AND "
         "artist IS NOT NULL"},
        {"start over: offered names", "DELETE FROM overrides WHERE source IN ('mb','mb-off')"},
        {"start over: genres", "DELETE FROM album_genre WHERE source IN ('mb','hint')"},
        {"start over: people", "DELETE FROM album_person"},
        {"start over: proposals", "DELETE FROM enrich_proposal"},
    };
    DbTransaction tx(db, "start over");
    // ok carries the outcome from begin() through every step. The first failure skips the
    // remaining statements and the commit.
    bool ok = tx.begin();
    for (const auto &step : steps) {
        if (!ok)
            break;
        QSqlQuery q(db);
        ok = execLogged(q, step[1], step[0]);
    }
    // startOverDone is called only after a committed wipe. On any failure nothing here touches
    // m_startOver, so the next pass that loads it tries the wipe again.
    if (ok && tx.commit()) {
        scan.startOverDone();
        qInfo().noquote() << u"[start over] every verdict of the librarian forgotten — identities, offered names, genres, people; the listener's own edits and the sleeves stay"_s;
        return;
    }
    qWarning().noquote() << u"[start over] NOT applied — the wipe was refused and rolled back; it stays pending and the next scan tries again"_s;
}

} // namespace

// The clearing is posted, so m_leavingRoot changes and the progress signal fires where post
// delivers, not on the scan thread. The signal is skipped when no root was being left.
void Scanner::clearLeavingRoot()
{
    post([this] {
        if (m_leavingRoot.isEmpty())
            return;
        m_leavingRoot.clear();
        emit m_lib.scanProgressChanged();
    });
}

// Called just before the walk begins, after the drive checks and the stamp load, so time spent on
// those does not count toward the read phase.
void Scanner::resetForPass()
{
    m_scanDone = 0;
    m_scanBeat = 0;
    m_readStartMs = 0;
}

// Runs the whole pass on the scan thread. It sorts drives and roots, walks every root, reads them,
// decides what to keep, saves, and always ends by posting a Settled to settleScan, even when the
// connection could not open.
void Scanner::runPass(const PassArgs &args)
{
    reserveCrashStack();
    backgroundPriority();
    QElapsedTimer timer;
    timer.start();
    Settled out;

    // value() returns an empty string when folderKeys is shorter than folders, so both a missing
    // entry and an empty entry fall back to the key derived from the folder's path.
    auto rootKey = [&args](int i) {
        const QString k = args.folderKeys.value(i);
        return k.isEmpty() ? libint::keyForPath(args.folders.value(i)) : k;
    };

    // Drives: anchors whose drive is not theirs, and drives without identity that hold none of
    // their sampled records, are not read.
    const loc::AnchorList anchors = libint::anchors();
    // displaced starts with the anchors whose mounted volume does not match. The block below adds
    // anchors without a uuid that some requested folder uses, when a sample of their known records
    // finds none on disk. For example, sampled 5 and present 0 sets the anchor aside, while
    // sampled 0 leaves it live.
    libint::AnchorIds displaced = libint::displacedAnchorIds(anchors, desktop::volumeMounts());
    QStringList emptyDrives;
    {
        db::WorkerConnection sample(u"quenlet_scan_sample"_s);
        if (sample.isOpen()) {
            for (const loc::Anchor &a : anchors) {
                // An anchor with a uuid is judged by its volume alone, and one already displaced
                // needs no sampling.
                if (!a.uuid.isEmpty() || displaced.contains(a.id))
                    continue;
                bool used = false;
                for (int i = 0; i < args.folders.size() && !used; ++i)
                    used = libint::anchorIdOf(rootKey(i)) == a.id;
                // Anchors that no requested folder lies on are not sampled, which saves a query
                // for each of them.
                if (!used)
                    continue;
                const libint::RecordsPresent present = libint::countRecordsPresent(sample.database(), a.id, a.at, 5);
                // Requiring sampled > 0 lets a drive with no known records, such as a newly added
                // one, be read normally.
                if (present.sampled > 0 && present.present == 0) {
                    displaced.insert(a.id);
                    emptyDrives.append(a.at);
                }
            }
        }
    }
    for (const QString &mount : std::as_const(emptyDrives)) {
        qWarning().noquote() << u"[scan] %1 holds none of the records known there — not read; they stay as they were"_s.arg(mount);
        post([this, mount] {
            emit m_lib.saveFailed(Library::tr("The folder at %1 does not hold your records right now. They are kept as they were.").arg(mount));
        });
    }
    // The set is published before any folder is read, and the same set splits the requested
    // folders into displaced keys and live paths just below.
    libint::setDisplacedAnchors(displaced);

    // displacedRoots holds keys, deduplicated, because the keep list and the presence map compare
    // against keys. liveRoots holds the paths that will actually be walked.
    QStringList displacedRoots;
    QStringList liveRoots;
    for (int i = 0; i < args.folders.size(); ++i) {
        const QString key = rootKey(i);
        if (displaced.contains(libint::anchorIdOf(key))) {
            if (!displacedRoots.contains(key))
                displacedRoots.append(key);
        } else {
            liveRoots.append(args.folders.at(i));
        }
    }
    QStringList roots;
    for (const QString &root : outermostRoots(liveRoots)) {
        // canonicalFilePath resolves symlinks, so a link pointing at the system drive's root is
        // refused as well. The folder is removed from the library and the listener is told, on the
        // side where post delivers.
        if (scan::isSystemDriveRoot(QFileInfo(root).canonicalFilePath())) {
            qWarning().noquote() << u"[scan] ο φάκελος %1 δείχνει στη ρίζα ολόκληρου του δίσκου — δεν σαρώνεται"_s.arg(root);
            post([this, root] {
                m_lib.removeFolder(root);
                emit m_lib.saveFailed(Library::tr("That folder points at the whole disk. Choose the folder your music is in."));
            });
            continue;
        }
        roots.append(root);
    }
    // n counts only the roots that will be walked. walks and finished are indexed in parallel with
    // roots.
    const int n = int(roots.size());

    {
        // Everything inside this block needs the worker connection. If it fails to open,
        // out.opened stays false and only presence and drive names reach settleScan.
        db::WorkerConnection connection(u"quenlet_scan"_s);
        if (!connection.isOpen()) {
            qWarning().noquote() << u"scan db open failed:"_s << connection.database().lastError().text();
        } else {
            out.opened = true;
            const QSqlDatabase &db = connection.database();
            // The wipe runs before the stored rows are loaded, so this pass compares against the
            // cleared state.
            if (m_startOver.load())
                startOver(*this, db);

            Stamps stamps;
            QHash<QString, qint64> ids;
            ReuseIndex reuse;
            {
                QSqlQuery q(db);
                q.setForwardOnly(true);
                // For each stored record, its mtime stamp and id are keyed by live path. Rows
                // whose key resolves to no live path are left out of stamps and ids.
                if (q.exec(u"SELECT dir,track_count,badge,mtime,id FROM albums"_s)) {
                    while (q.next()) {
                        const QString path = libint::livePathForKey(q.value(0).toString());
                        if (path.isEmpty())
                            continue;
                        stamps.insert(path, q.value(3).toLongLong());
                        ids.insert(path, q.value(4).toLongLong());
                        // Only a quick pass gathers reuse hints, namely the track count and
                        // whether the badge starts with "DVD". A full pass reads everything from
                        // disk.
                        if (!args.full)
                            reuse.known.insert(path, {q.value(1).toInt(), q.value(2).toString().startsWith(u"DVD"_s)});
                    }
                }
            }
            CardCost cost;
            QSqlQuery rowQuery(db);
            // The statement is prepared once and re-executed for each path, and it binds the
            // path's key rather than the path itself.
            rowQuery.prepare(u"SELECT %1 FROM albums WHERE dir=?"_s.arg(albumRowColumns(QString(), true, u"albums"_s)));
            QSqlQuery recordQuery(db);
            recordQuery.prepare(u"SELECT tracklist FROM albums WHERE dir=?"_s);
            // Returns the stored row with "path" added, or an empty map when the query fails or
            // the row is gone. The post-increment compared against 0 logs only the first failure
            // of the pass.
            reuse.readUnchanged = [&rowQuery, &cost](const QString &path) {
                QElapsedTimer t;
                t.start();
                QVariantMap row;
                rowQuery.addBindValue(libint::keyForPath(path));
                if (!rowQuery.exec()) {
                    if (cost.failed++ == 0)
                        qWarning().noquote() << u"[scan] reading an unchanged record failed — it is read from disk instead:"_s
                                             << rowQuery.lastError().text();
                } else if (rowQuery.next()) {
                    row = albumRowOf(rowQuery);
                    row.insert(u"path"_s, path);
                    ++cost.read;
                } else {
                    ++cost.gone;
                }
                // finish() releases the active result so the same prepared statement can be bound
                // and executed again on the next call.
                rowQuery.finish();
                cost.nanoseconds += t.nsecsElapsed();
                return row;
            };
            // Returns the "record" of the first tracklist entry. It returns -1 on a failed query,
            // a missing row, an empty list or a missing field. told is static, so the warning
            // appears once per process, not once per pass.
            reuse.blurayRecordOf = [&recordQuery](const QString &path) {
                static std::atomic<bool> told{false};
                int record = -1;
                recordQuery.addBindValue(libint::keyForPath(path));
                if (!recordQuery.exec()) {
                    if (!told.exchange(true))
                        qWarning().noquote() << u"[scan] reading which record a Blu-ray shows failed — it is read from disk:"_s
                                             << recordQuery.lastError().text();
                } else if (recordQuery.next()) {
                    const QJsonArray list = QJsonDocument::fromJson(recordQuery.value(0).toByteArray()).array();
                    if (!list.isEmpty())
                        record = list.first().toObject().value(u"record"_s).toInt(-1);
                }
                recordQuery.finish();
                return record;
            };
            // held contains the folders already waiting on the arriving list, turned back into
            // paths, and is handed to the reader as atDoor.
            QSet<QString> held;
            {
                QSqlQuery q(db);
                if (q.exec(u"SELECT dir FROM arriving"_s)) {
                    while (q.next())
                        held.insert(libint::pathForKey(q.value(0).toString()));
                }
            }

            ScanStats stats;
            timer.restart();
            resetForPass();
            resetWalkedFolders();
            m_lib.resetFound();
            {
                QSqlQuery q(db);
                // The folder count saved after the last quick pass that kept nothing gives the
                // first progress estimate. It is 0 when that count is absent.
                const int estimate = q.exec(u"SELECT value FROM meta WHERE key='scan_album_dirs'"_s) && q.next() ? q.value(0).toInt() : 0;
                m_lib.progressEta(u"reading"_s, 0, estimate, -1);
            }
            resetScanProgress();
            // The returned list is dropped here, so the later call that collects unopened folders
            // sees only what this pass could not open.
            takeUnopened();
            m_fullScan = args.full;

            // Phase one walks every root so that total is known before phase two reads anything,
            // which lets progress have a real denominator.
            QList<Walked> walks(n);
            QList<bool> finished(n, false);
            QStringList leftRoots;
            QVariantList batch;
            Stamps seen;
            int total = 0;
            // Trims batch back to keepBatch entries, drops the stamps recorded under the root, and
            // records the root as left, so none of its records is written or treated as gone. For
            // example, if batch grew from 40 to 55 during the root, it is cut back to 40.
            auto leave = [&](const QString &root, qsizetype keepBatch) {
                while (batch.size() > keepBatch)
                    batch.removeLast();
                for (auto it = seen.begin(); it != seen.end();) {
                    if (it.key().startsWith(root + u"/"_s))
                        it = seen.erase(it);
                    else
                        ++it;
                }
                leftRoots.append(root);
                m_leaveRequest = false;
                clearLeavingRoot();
            };
            for (int i = 0; i < n; ++i) {
                const QString &root = roots.at(i);
                m_lib.postScanRoot(root);
                beginRootPhase(db, root, i, n, false);
                // finished[i] is false when the walk did not complete. Such a root is not read in
                // phase two and adds nothing to total.
                finished[i] = walkRoot(*this, QDir::cleanPath(QDir(root).absolutePath()), walks[i]);
                // A stop ends the whole walk at once, whereas leaving drops only this root and
                // moves on to the next.
                if (stopRequested())
                    break;
                if (leavingThisRoot()) {
                    walks[i] = Walked();
                    finished[i] = false;
                    // Nothing has been read yet in this phase, so passing the current size trims
                    // no records. Only seen and leftRoots change.
                    leave(root, batch.size());
                    continue;
                }
                endRootPhase(db, root);
                if (finished[i])
                    total += int(walks[i].albumFolders.size());
            }
            if (!stopRequested())
                m_lib.progressEta(u"reading"_s, 0, total, -1);
            m_readStartMs = QDateTime::currentMSecsSinceEpoch();
            for (int i = 0; i < n && !stopRequested(); ++i) {
                const QString &root = roots.at(i);
                // A root whose walk did not finish is not read at all. The emptiness check further
                // down then keeps its stored records, because none of them were met.
                if (leftRoots.contains(root) || !finished[i])
                    continue;
                m_lib.postScanRoot(root);
                beginRootPhase(db, root, i, n, true);
                const qsizetype before = batch.size();
                ReadArgs read;
                read.root = root;
                // A full pass gives the reader no reuse index and no stamps, so every folder is
                // read from disk.
                read.reuse = args.full ? nullptr : &reuse;
                read.stamps = args.full ? nullptr : &stamps;
                read.newStamps = &seen;
                read.stats = &stats;
                read.atDoor = &held;
                read.storedRows = &ids;
                read.walked = &walks[i];
                // scanFolder also fills seen, stats and the unopened list through the pointers and
                // the scanner it is given.
                batch += scanFolder(*this, read);
                if (leavingThisRoot())
                    leave(root, before);
                else
                    endRootPhase(db, root);
            }
            // done, the read time and stopped are sampled once, so the logs, the save decision and
            // the estimate all agree.
            const int done = foldersDone();
            const qint64 readMs = timer.elapsed();
            const bool stopped = stopRequested();
            // leftRoots is captured by copy because the lambda runs later, after this frame may
            // have changed it.
            post([this, leftRoots] {
                setLastScanSkipped(leftRoots);
                emit m_lib.scanProgressChanged();
            });

            // Everything the pass could not see properly is kept as it was.
            QStringList keep;
            for (const QString &root : std::as_const(leftRoots)) {
                keep.append(root);
                qInfo().noquote() << u"[scan] %1 was left for now — its albums stay exactly as they were"_s.arg(root);
            }
            // Both the key and its live path go into keep, because the later checks compare
            // against paths and against keys.
            for (const QString &key : std::as_const(displacedRoots)) {
                keep.append(key);
                const QString live = libint::livePathForKey(key);
                if (!live.isEmpty())
                    keep.append(live);
                qWarning().noquote() << u"[scan] %1 — the drive there is not the one your music was on (or it is not there); its records stay as they were"_s.arg(key);
            }
            // An unopened disc subfolder protects its parent record. For example, if
            // "/m/Album/CD2" cannot be opened, "/m/Album" is kept and any entries already read
            // from "/m/Album/CD1" are removed from batch and seen, so the record is not rewritten
            // from half its discs. A folder with no stored record inside is simply skipped.
            for (const QString &folder : takeUnopened()) {
                const QString name = QFileInfo(folder).fileName();
                const QString parent = QFileInfo(folder).absolutePath();
                const bool disc = discFolderNumber(name) > 0 || titledDiscFolderNumber(name) > 0;
                const QString recordFolder = disc && parent != folder ? parent : folder;
                bool known = false;
                for (auto it = stamps.cbegin(); it != stamps.cend() && !known; ++it)
                    known = inside(recordFolder, it.key());
                if (!known || keep.contains(recordFolder))
                    continue;
                keep.append(recordFolder);
                if (recordFolder != folder) {
                    for (qsizetype b = batch.size() - 1; b >= 0; --b) {
                        if (inside(recordFolder, batch.at(b).toMap().value(u"path"_s).toString()))
                            batch.removeAt(b);
                    }
                    for (auto it = seen.begin(); it != seen.end();) {
                        if (inside(recordFolder, it.key()))
                            it = seen.erase(it);
                        else
                            ++it;
                    }
                }
                qWarning().noquote() << u"[scan] %1 could not be opened (permission or a read error) — the records in %2 stay as they were"_s.arg(folder, recordFolder);
            }
            // A root is kept when it is missing, or when it held known records but none were met
            // this pass. For example, known 120 and met 0 keeps the root, while known 0 and met 0
            // has nothing to lose and is not kept.
            for (const QString &root : std::as_const(roots)) {
                if (leftRoots.contains(root) || keep.contains(root))
                    continue;
                const bool missing = !readableFolder(root);
                // The trailing slash stops "/m/a" from counting records under "/m/ab".
                const QString prefix = root.endsWith(u'/') ? root : root + u"/"_s;
                int known = 0;
                int met = 0;
                for (auto it = stamps.cbegin(); it != stamps.cend(); ++it)
                    known += it.key().startsWith(prefix) ? 1 : 0;
                for (auto it = seen.cbegin(); it != seen.cend(); ++it)
                    met += it.key().startsWith(prefix) ? 1 : 0;
                if (!missing && !(known > 0 && met == 0))
                    continue;
                keep.append(root);
                // For a stopped pass, a present root with no records met is reported as stopped
                // rather than as empty.
                if (missing || !stopped)
                    qWarning().noquote() << u"[scan] %1 is %2 — keeping its %3 albums rather than removing them"_s.arg(
                        root, missing ? u"not there"_s : u"present but empty"_s).arg(known);
                else
                    qWarning().noquote() << u"[scan] stopped before %1 was read — keeping its %2 albums rather than removing them"_s.arg(root).arg(known);
            }

            // Nothing is written after a stop, not even the records that were read. A partial seen
            // would make every unread record look gone.
            if (stopped) {
                qInfo().noquote() << u"[scan] stopped after %1 folders — nothing written, so no record is mistaken for one that has gone"_s.arg(done);
                out.stopped = true;
            } else {
                m_lib.postScanPhase(u"saving"_s);
                // Only when the save succeeds do the change check, the estimate, the door list,
                // the covers and the arrivals run.
                out.saved = writeScanResults(m_lib, db, batch, seen, stamps, ids, args.full, keep);
                if (out.saved) {
                    // changed becomes true when any seen stamp is new or differs from the stored
                    // one, or when any stored record outside keep was not seen and is therefore
                    // leaving. It drives the scan tick in settleScan.
                    for (auto it = seen.cbegin(); it != seen.cend() && !out.changed; ++it)
                        out.changed = !stamps.contains(it.key()) || stamps.value(it.key()) != it.value();
                    for (auto it = stamps.cbegin(); it != stamps.cend() && !out.changed; ++it) {
                        if (seen.contains(it.key()))
                            continue;
                        bool isKept = false;
                        for (const QString &k : std::as_const(keep))
                            isKept = isKept || libint::pathIsInside(k, it.key());
                        out.changed = !isKept;
                    }
                    // The count is saved only by a quick pass that kept nothing, so a count from a
                    // partial or full pass never becomes the next estimate.
                    if (keep.isEmpty() && !args.full) {
                        QSqlQuery q(db);
                        q.prepare(u"INSERT OR REPLACE INTO meta(key,value) VALUES('scan_album_dirs',?)"_s);
                        q.addBindValue(done);
                        q.exec();
                    }
                    doorAndMarks(db, stats, keep);
                    const qint64 shelfMs = timer.elapsed();
                    // The shelf refresh is posted before covers and arrivals are handled, so the
                    // count and the wall update while this thread keeps working.
                    post([this, shelfMs] {
                        m_lib.countAlbums();
                        m_lib.countCoversLater();
                        emit m_lib.shelvesChanged();
                        qInfo().noquote() << u"[scan] %1 records are on the shelf after %2 ms — the count and the wall show them now, while the rest of the work goes on"_s
                                                 .arg(m_lib.albumCount())
                                                 .arg(shelfMs);
                    });
                    // Records without a sleeve take the front picture of their tags.
                    int probed = 0;
                    const int filled = m_lib.fillCoversFromFolders(db, args.full, &probed);
                    if (probed > 0)
                        qInfo().noquote() << u"[covers] out of the files themselves: probed=%1 filled=%2"_s.arg(probed).arg(filled);
                    // The folders that are new or changed are identified at once against the album
                    // database, so their records show their names before the next organising pass.
                    QStringList arrivals;
                    // The same new-or-changed test as for changed, but collecting every such
                    // folder instead of stopping at the first.
                    for (auto it = seen.cbegin(); it != seen.cend(); ++it)
                        if (!stamps.contains(it.key()) || stamps.value(it.key()) != it.value())
                            arrivals << it.key();
                    m_lib.identifyArrivals(db, arrivals);
                }
            }
            qInfo().noquote() << u"[scan%1] dirs=%2 reused=%3 re-read=%4 albums=%5 %6ms%7"_s.arg(args.full ? u"-full"_s : QString())
                                     .arg(stats.dirs)
                                     .arg(stats.reused)
                                     .arg(stats.reRead)
                                     .arg(batch.size())
                                     .arg(readMs)
                                     .arg(out.saved ? QString() : out.stopped ? u"  — STOPPED, nothing saved"_s : u"  — NOT SAVED"_s);
            // Only a quick pass uses on-demand reads, so this line appears only when some actually
            // happened.
            if (cost.read + cost.gone + cost.failed > 0)
                qInfo().noquote() << u"[scan] %1 unchanged records read on demand in %2 ms%3%4"_s.arg(cost.read)
                                         .arg(cost.nanoseconds / 1000000)
                                         .arg(cost.gone > 0 ? u", %1 gone (read from disk)"_s.arg(cost.gone) : QString())
                                         .arg(cost.failed > 0 ? u", %1 FAILED (read from disk)"_s.arg(cost.failed) : QString());
            if (stats.dirs > 0)
                publishSkipped(stats);
            // Both statements are finished before the connection goes out of scope, since the
            // reuse lambdas hold references to them.
            rowQuery.finish();
            recordQuery.finish();
        }
    }

    // Presence is reported for every requested folder, keyed by its folder key or by its path when
    // the key is empty, even when the database could not open. A folder counts as absent when its
    // key was displaced or the folder cannot be read.
    for (int i = 0; i < args.folders.size(); ++i) {
        const QString id = args.folderKeys.value(i).isEmpty() ? args.folders.at(i) : args.folderKeys.at(i);
        const bool present = !displacedRoots.contains(id) && readableFolder(args.folders.at(i));
        out.presence.insert(id, present);
        // Only for keys beginning with '@' is the volume's name collected, and only when that name
        // is not empty.
        if (present && id.startsWith(u'@')) {
            const QString name = QStorageInfo(args.folders.at(i)).name().trimmed();
            if (!name.isEmpty())
                out.driveNames.insert(id, name);
        }
    }
    post([this, out] { settleScan(out); });
}

} // namespace quenlet::scan
