// The end of a pass on the GUI thread, the door list and marks of a saved pass, and the owed-work
// check that leads into the librarian.

#include "scan/scanner.h"

#include "albumdb/matcher/opening.h"
#include "albumdb/store/currentdb.h"
#include "core/desktop/crashstack.h"
#include "library/db.h"
#include "library/dbtransaction.h"
#include "library/genrehints.h"
#include "library/library.h"
#include "library/locations/locationkeys.h"
#include "library/locations/pathrules.h"
#include "library/schema/schema.h"
#include "scan/records.h"
#include "text/genrecatalog.h"

#include <QDateTime>
#include <QDebug>
#include <QFileInfo>
#include <QSet>
#include <QSqlQuery>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace quenlet::scan {

namespace {

bool insideAny(const QStringList &keep, const QString &path)
{
    for (const QString &k : keep) {
        if (libint::pathIsInside(libint::isKey(k) ? libint::resolve(k) : k, path))
            return true;
    }
    return false;
}

} // namespace

void Scanner::doorAndMarks(const QSqlDatabase &db, const ScanStats &stats, const QStringList &keep)
{
    // One transaction covers the whole method. The first failing statement sets ok false, which
    // skips every later statement and the commit, and everything is rolled back.
    DbTransaction tx(db, "scan: door and marks");
    bool ok = tx.begin();
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    for (const ScanStats::Held &h : stats.heldList) {
        if (!ok)
            break;
        QSqlQuery q(db);
        // OR IGNORE keeps the original held_at for a folder already waiting.
        q.prepare(u"INSERT OR IGNORE INTO arriving(dir,held_at,culprit) VALUES(?,?,?)"_s);
        q.addBindValue(libint::keyOrPath(h.dir));
        q.addBindValue(now);
        q.addBindValue(h.culprit);
        ok = db::execOrLog(q, "scan: held at the door");
    }
    for (const QString &dir : stats.cameIn) {
        if (!ok)
            break;
        QSqlQuery q(db);
        q.prepare(u"DELETE FROM arriving WHERE dir=?"_s);
        q.addBindValue(libint::keyOrPath(dir));
        ok = db::execOrLog(q, "scan: through the door");
    }
    {
        // Entries whose folder no longer exists leave the list. Those under a kept folder stay,
        // because a missing path there may only mean an absent drive. Entries whose key resolves
        // to nothing stay too.
        QStringList gone;
        QSqlQuery q(db);
        if (q.exec(u"SELECT dir FROM arriving"_s)) {
            while (q.next()) {
                const QString dir = q.value(0).toString();
                const QString path = libint::resolve(dir);
                if (!path.isEmpty() && !insideAny(keep, path) && !QFileInfo::exists(path))
                    gone.append(dir);
            }
        }
        for (const QString &dir : std::as_const(gone)) {
            if (!ok)
                break;
            QSqlQuery d(db);
            d.prepare(u"DELETE FROM arriving WHERE dir=?"_s);
            d.addBindValue(dir);
            ok = db::execOrLog(d, "scan: gone from the door");
        }
    }
    QSet<QString> whole;
    {
        QSqlQuery q(db);
        // The folders the listener declared whole never receive a mark, however long they have
        // waited.
        if (q.exec(u"SELECT dir FROM overrides WHERE track_index=-1 AND all_here=1"_s)) {
            while (q.next())
                whole.insert(q.value(0).toString());
        }
    }
    for (const ScanStats::Mark &m : stats.notAllHere) {
        if (!ok)
            break;
        const QString key = libint::keyOrPath(m.dir);
        if (whole.contains(key)) {
            qInfo().noquote() << u"[scan] %1: waited long enough and is not all here — but the listener said it is fine"_s.arg(m.dir);
            continue;
        }
        const QFileInfo file(m.file);
        qInfo().noquote() << u"[scan] %1: waited long enough — comes in marked (%2: %3)"_s.arg(m.dir, file.fileName(), m.why);
        QSqlQuery q(db);
        // The upsert replaces only the mark columns, so an existing row keeps its identity and
        // other verdicts.
        q.prepare(u"INSERT INTO enrich_album(dir,not_all_here,nah_file,nah_size,nah_mtime,nah_why) VALUES(?,?,?,?,?,?) "
                  "ON CONFLICT(dir) DO UPDATE SET not_all_here=excluded.not_all_here, nah_file=excluded.nah_file, "
                  "nah_size=excluded.nah_size, nah_mtime=excluded.nah_mtime, nah_why=excluded.nah_why"_s);
        q.addBindValue(key);
        q.addBindValue(now);
        q.addBindValue(libint::keyOrPath(m.file));
        q.addBindValue(file.size());
        q.addBindValue(file.lastModified().toSecsSinceEpoch());
        q.addBindValue(m.why);
        ok = db::execOrLog(q, "scan: mark not all here");
    }
    {
        QStringList marked;
        QSqlQuery q(db);
        if (q.exec(u"SELECT dir FROM enrich_album WHERE not_all_here IS NOT NULL"_s)) {
            while (q.next())
                marked.append(q.value(0).toString());
        }
        // The list is collected and the query finished before recheckNotAllHere runs, since that
        // call uses the same connection.
        q.finish();
        for (const QString &dir : std::as_const(marked)) {
            if (!ok)
                break;
            const QString path = libint::resolve(dir);
            // Every marked record outside keep is rechecked, including those whose key resolves to
            // no path.
            if (path.isEmpty() || !insideAny(keep, path))
                ok = m_lib.recheckNotAllHere(db, dir);
        }
    }
    if (!ok || !tx.commit()) {
        tx.rollback();
        qWarning().noquote() << u"[scan] the door list and the marks were NOT saved — rolled back; the next scan writes them again"_s;
    }
    if (stats.unprobed > 0)
        qInfo().noquote() << u"[scan] %1 new folder(s) came in unasked — the ten seconds for looking inside ran out"_s.arg(stats.unprobed);
}

// Runs on the GUI side, in order: counts, presence, clearing of per-pass state, scanning off,
// scanSettled, sweep and sleeves. After that, a queued scan wins over the owed-work check.
void Scanner::settleScan(const Settled &pass)
{
    m_lib.nameDrive(pass.driveNames);
    if (pass.opened) {
        m_lib.countAlbums();
        m_lib.countCoversLater();
        m_lib.refreshProposalCount();
        if (pass.changed) {
            ++m_scanTick;
            emit m_lib.scanTickChanged();
        }
        emit m_lib.shelvesChanged();
    }
    m_lib.setRootPresence(pass.presence);
    if (m_lib.recheckWanted())
        QTimer::singleShot(0, &m_lib, [lib = &m_lib] { lib->recheckDrives(); });
    m_unsettled = false;
    m_slowRoot.clear();
    m_fullScan = false;
    m_lib.progressEta(QString(), 0, 0, -1);
    emit m_lib.scanProgressChanged();
    m_lib.setScanning(false);
    emit m_lib.scanSettled(pass.saved, pass.stopped);
    m_firstSettled = true;
    m_lib.setScanSettledOnce();
    m_lib.maybeSweepCache();
    m_lib.startSleeveFetch();
    if (runQueuedScan())
        return;
    if (m_stop.load())
        return;
    // exchange lets only one owed check be in flight. It is cleared by checkOwedWork, or by
    // threadRefused if the thread cannot start.
    if (m_owedRunning.exchange(true))
        return;
    m_lib.setScanning(true);
    m_lib.postScanPhase(u"owed"_s);
    if (!startThread(int(Library::Worker::OwedPass), [this] { checkOwedWork(); }))
        threadRefused("owed-work");
}

void Scanner::checkOwedWork()
{
    reserveCrashStack();
    backgroundPriority();
    int owed = 0;
    {
        db::WorkerConnection connection(u"quenlet_owed"_s);
        if (connection.isOpen()) {
            const QSqlDatabase &db = connection.database();
            // The open regions first: the genre rows they refile are owed work of their own.
            m_lib.regroupRegions(db);
            const QString stamp = metaText(db, "mb_db_stamp");
            const QString signature = genres::catalog().mapVersion();
            const bool hintTable = ensureGenreHintTable(db);
            const QString hint = hintTable ? u" AND "_s + genreHintNotTried() : QString();
            // Each term counts records still waiting on one kind of work. The last term adds 1
            // when the stored genre_rule value differs from the one given here.
            const QString sql =
                u"SELECT (SELECT COUNT(*) FROM albums a WHERE NOT EXISTS           (SELECT 1 FROM enrich_album e WHERE e.dir=a.dir            AND e.mb_status IS NOT NULL))      + (SELECT COUNT(*) FROM enrich_album WHERE mb_status='MB_OK'           AND mbid IS NOT NULL AND people_at IS NULL)      + (SELECT COUNT(*) FROM enrich_album WHERE mb_status='MB_OK'           AND mbid IS NOT NULL AND names_at IS NULL)      + (SELECT COUNT(*) FROM enrich_album WHERE mb_status='MB_OK'           AND mbid IS NOT NULL AND genres_at IS NULL)      + (SELECT COUNT(*) FROM albums a WHERE a.genre='Unspecified' AND NOT EXISTS           (SELECT 1 FROM album_genre g WHERE g.dir=a.dir AND g.source='hint')"_s
                + hint
                + u")      + (SELECT COUNT(*) FROM enrich_album WHERE mb_status='MB_OK'           AND mbid IS NOT NULL AND spell_at IS NULL)      + (SELECT COUNT(*) FROM enrich_album WHERE mb_status='MB_OK' AND mbid IS NOT NULL           AND derived_from IS NOT NULL AND works_from IS NOT derived_from           AND part_from IS derived_from AND substr(derived_from, 1, length(mbid) + 1) = mbid || '|')      + (SELECT COUNT(*) FROM enrich_album WHERE mb_status IN ('MB_NOMATCH','MB_MAYBE','MB_MIXTAPE')           AND guess_from IS NULL)      + (SELECT CASE WHEN COALESCE((SELECT value FROM meta WHERE           key='genre_rule'),'') = '"_s
                + u"5"_s + u"' THEN 0 ELSE 1 END)"_s;
            QSqlQuery q(db);
            if (q.prepare(sql)) {
                if (hintTable)
                    bindGenreHintValues(q, signature, stamp);
                if (q.exec() && q.next())
                    owed = q.value(0).toInt();
            }
            q.finish();
            // Even when every count is zero, a changed genre map, a changed lone-genre stamp, an
            // underived identified record, a dirty family, a stale sound fingerprint, an
            // unfinished part link or a pending shared-edition flag makes work owed.
            if (owed == 0) {
                auto exists = [&db](const QString &text) {
                    QSqlQuery e(db);
                    return e.exec(text) && e.next() && e.value(0).toBool();
                };
                if (metaText(db, "hint_mapv") != signature
                    || metaText(db, "lone_genre_at") != signature + u"|"_s + metaText(db, "mb_db_stamp")
                    // A record identified since the last pass has no derivation yet: its work id,
                    // and with it its family, wait for the pass.
                    || exists(u"SELECT EXISTS(SELECT 1 FROM enrich_album WHERE mb_status='MB_OK' AND mbid IS NOT NULL AND (derived_from IS NULL OR substr(derived_from, 1, length(mbid) + 1) <> mbid || '|'))"_s)
                    || exists(u"SELECT EXISTS(SELECT 1 FROM family_dirty)"_s)
                    || exists(u"SELECT EXISTS(SELECT 1 FROM albums INDEXED BY i_al_soundfp WHERE family IS NOT NULL AND sound_fp_at IS NOT mtime)"_s)
                    || exists(u"SELECT EXISTS(SELECT 1 FROM enrich_album WHERE mb_status='MB_OK' AND mbid IS NOT NULL AND derived_from IS NOT NULL AND part_from IS NOT derived_from AND substr(derived_from, 1, length(mbid) + 1) = mbid || '|')"_s)
                    || exists(u"SELECT EXISTS(SELECT 1 FROM meta WHERE key='sharedEditionsOwed')"_s))
                    owed = 1;
            }
            if (owed == 0) {
                const QString current = mb::identStampOfFile(mb::currentDatabasePath());
                // A current album database whose stamp differs from the stored one also makes work
                // owed. An unreadable stamp, which comes back empty, does not.
                if (!current.isEmpty() && current != stamp)
                    owed = 1;
            }
        }
    }
    // The flag is cleared before posting, so the next settle can start another check.
    m_owedRunning = false;
    qInfo().noquote() << u"[scan] work owed at launch: %1"_s.arg(owed);
    post([this, owed] { owedAnswer(owed); });
}

// A queued scan comes first. Then, when work is owed, the librarian runs unless it was stopped.
// Only an empty library, with no scan left unsettled, seals the first run.
void Scanner::owedAnswer(int owed)
{
    m_lib.postScanPhase(QString());
    m_lib.setScanning(false);
    emit m_lib.scanProgressChanged();
    if (runQueuedScan())
        return;
    if (owed > 0 && !m_stop.load()) {
        if (!m_lib.librarianStopped())
            m_lib.organiseLibrary();
        return;
    }
    if (!m_stop.load() && m_lib.albumCount() == 0 && !m_unsettled.load())
        m_lib.sealFirstRun();
}

} // namespace quenlet::scan
