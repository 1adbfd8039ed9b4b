// The music health check: record by record, files that do not play through are found and the
// records marked; unchanged records are skipped by their files' signature.

#include "scan/scanner.h"

#include "core/desktop/crashstack.h"
#include "library/db.h"
#include "library/library.h"
#include "library/locations/locationkeys.h"
#include "scan/health/health.h"
#include "scan/records.h"
#include "sources/checkfile.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QSqlError>
#include <QSqlQuery>
#include <QStorageInfo>
#include <QThread>

using namespace Qt::StringLiterals;

namespace quenlet::scan {

namespace {

// Where a stored nah_track file name lies in the tracklist: by the path relative to the record's
// folder, then (rows written before relative names) by the bare file name.
QString trackFileFor(const QVariantList &tracks, const QString &folder, const QString &stored)
{
    // The first pass matches the path relative to the record's folder, and the first track that
    // matches wins.
    for (const QVariant &v : tracks) {
        const QString path = v.toMap().value(u"path"_s).toString();
        if (!path.isEmpty() && QDir(folder).relativeFilePath(path) == stored)
            return path;
    }
    for (const QVariant &v : tracks) {
        const QString path = v.toMap().value(u"path"_s).toString();
        if (!path.isEmpty() && QFileInfo(path).fileName() == stored)
            return path;
    }
    return {};
}

} // namespace

bool Scanner::startHealthCheck()
{
    // A second start while one is running reports success without starting another thread.
    if (m_healthRunning.load())
        return true;
    m_healthRunning = true;
    // The counters are reset and announced before the thread starts, so the view reads zeros
    // rather than the last run's numbers.
    m_healthStop = false;
    m_healthDone = 0;
    m_healthTotal = 0;
    m_healthFound = 0;
    emit m_lib.healthChanged();
    if (!startThread(int(Library::Worker::Health), [this] { runMusicHealth(); })) {
        qWarning().noquote() << u"[not-all-here] the health check's thread could not start"_s;
        // If the thread cannot start, the running flag is dropped again and the change is
        // announced.
        m_healthRunning = false;
        emit m_lib.healthChanged();
        return false;
    }
    return true;
}

void Scanner::stopMusicHealth()
{
    // This only sets the flag. The worker reads it between records and between files, so the
    // current step finishes first.
    m_healthStop = true;
}

bool Scanner::musicIsLocal() const
{
    for (const QString &folder : m_lib.folders()) {
        const QString type = QString::fromUtf8(QStorageInfo(folder).fileSystemType()).toLower();
        // Folders are judged by their file system type, lower-cased: any FUSE, NFS, CIFS or SMB
        // mount makes the music count as not local.
        if (type.startsWith(u"fuse"_s) || type.contains(u"nfs"_s) || type.contains(u"cifs"_s) || type.contains(u"smb"_s))
            return false;
    }
    return true;
}

void Scanner::runMusicHealth()
{
    reserveCrashStack();
    backgroundPriority();
    QString failure;
    bool crawled = false;
    int marked = 0;
    // The signal is handed to post rather than emitted from this worker thread.
    auto tell = [this] { post([this] { emit m_lib.healthChanged(); }); };
    // Either the health check's own stop or the scanner's stop ends the run.
    auto stopped = [this] { return m_healthStop.load() || stopRequested(); };
    {
        // The connection lives in this block, so it is closed before the closing note is posted.
        db::WorkerConnection connection(u"quenlet_health"_s);
        if (!connection.isOpen()) {
            failure = connection.database().lastError().text().trimmed();
            if (failure.isEmpty())
                failure = u"no reason given"_s;
        } else {
            const QSqlDatabase &db = connection.database();
            QStringList dirs;
            {
                QSqlQuery q(db);
                // Records whose record-wide override row (track_index -1) sets all_here to 1 are
                // left out. Ordering by dir keeps every run's visiting order the same, which, with
                // the signature skip, lets a stopped check carry on.
                if (q.exec(u"SELECT a.dir FROM albums a LEFT JOIN overrides o ON o.dir=a.dir AND o.track_index=-1 WHERE "
                           "coalesce(o.all_here,0)<>1 ORDER BY a.dir"_s)) {
                    while (q.next())
                        dirs.append(q.value(0).toString());
                }
            }
            m_healthTotal = int(dirs.size());
            tell();
            // These are lists of broken files whose write failed during the loop; each is tried
            // once more after it.
            struct Pending
            {
                QString dir;
                QStringList files;
                QHash<QString, QString> whys;
            };
            QList<Pending> retry;
            // baselineSum, probed and baseline measure the first 20 probes. slowInARow counts
            // later probes that are far slower than that baseline.
            qint64 baselineSum = 0;
            int probed = 0;
            qint64 baseline = 0;
            int slowInARow = 0;
            for (const QString &dir : std::as_const(dirs)) {
                if (stopped())
                    break;
                // While the library is playing, the thread yields between records.
                if (dirs.size() > 1 && m_lib.isListening())
                    QThread::yieldCurrentThread();
                auto done = [this] { m_healthDone.fetch_add(1); };
                QSqlQuery tq(db);
                tq.prepare(u"SELECT tracklist FROM albums WHERE dir=?"_s);
                tq.addBindValue(dir);
                // A record whose row cannot be read still counts as done.
                if (!tq.exec() || !tq.next()) {
                    done();
                    continue;
                }
                const QVariantList tracks = libint::resolveTracklist(dir, tracklistFromJson(tq.value(0).toByteArray()));
                tq.finish();
                const QString folder = libint::resolve(dir);
                const QString sig = health::tracklistSignature(tracks);
                QString stored;
                {
                    QSqlQuery s(db);
                    s.prepare(u"SELECT sig FROM health WHERE dir=?"_s);
                    s.addBindValue(dir);
                    if (s.exec() && s.next())
                        stored = s.value(0).toString();
                }
                // When the files are unchanged, only nah_track rows still without a reason are
                // checked again. An empty signature never matches, so records with no existing
                // file are always probed.
                if (!sig.isEmpty() && sig == stored) {
                    QStringList open;
                    {
                        QSqlQuery s(db);
                        s.prepare(u"SELECT file FROM nah_track WHERE dir=? AND why IS NULL"_s);
                        s.addBindValue(dir);
                        if (s.exec()) {
                            while (s.next())
                                open.append(s.value(0).toString());
                        }
                    }
                    QStringList playing;
                    for (const QString &name : std::as_const(open)) {
                        if (stopped())
                            break;
                        const QString file = trackFileFor(tracks, folder, name);
                        if (file.isEmpty())
                            continue;
                        const audio::FileCheck check = audio::checkFile(file);
                        // A file that cannot be reached keeps its open row for a later run.
                        if (check.unreachable)
                            continue;
                        QSqlQuery w(db);
                        // A broken file gets its reason written. One that plays has its row
                        // deleted and its name kept for the mark check below.
                        if (check.broken) {
                            w.prepare(u"UPDATE nah_track SET why=? WHERE dir=? AND file=?"_s);
                            w.addBindValue(check.why);
                        } else {
                            w.prepare(u"DELETE FROM nah_track WHERE dir=? AND file=?"_s);
                            playing.append(QFileInfo(file).fileName());
                        }
                        w.addBindValue(dir);
                        // The stored name, not the resolved path, identifies the row.
                        w.addBindValue(name);
                        db::execOrLog(w, "health: track phrase");
                    }
                    // If the file the album's mark names now plays, the mark moves to the first
                    // remaining nah_track row by file name. When no row remains, the mark is
                    // cleared.
                    if (!playing.isEmpty()) {
                        QSqlQuery m(db);
                        m.prepare(u"SELECT nah_file FROM enrich_album WHERE dir=? AND not_all_here IS NOT NULL"_s);
                        m.addBindValue(dir);
                        // The comparison uses the bare file name, since playing holds file names.
                        if (m.exec() && m.next() && playing.contains(QFileInfo(m.value(0).toString()).fileName())) {
                            m.finish();
                            QSqlQuery left(db);
                            left.prepare(u"SELECT file, COALESCE(why,'') FROM nah_track WHERE dir=? ORDER BY file LIMIT 1"_s);
                            left.addBindValue(dir);
                            if (left.exec() && left.next()) {
                                const QString file = trackFileFor(tracks, folder, left.value(0).toString());
                                const QString why = left.value(1).toString();
                                left.finish();
                                m_lib.markNotAllHere(db, dir, file, why);
                            } else {
                                m_lib.clearNotAllHere(db, dir, u"every marked file plays through now"_s);
                            }
                        }
                    }
                    // Marks are reported changed whenever open rows were looked at, even if none
                    // of them changed.
                    if (!open.isEmpty())
                        m_lib.noteMarksChanged();
                    // The signature is already stored and nothing was probed, so neither the write
                    // below nor the slowness count applies.
                    done();
                    continue;
                }
                QElapsedTimer probe;
                // Only the two searches are timed; the full checks below are not part of the
                // slowness measure.
                probe.start();
                QString suspect = audio::findHollowFile(tracks);
                // Hollow files are looked for first, and a starved file only when none is hollow.
                if (suspect.isEmpty())
                    suspect = health::findStarvedFile(tracks);
                const qint64 probeMs = probe.elapsed();
                if (suspect.isEmpty()) {
                    m_lib.clearNotAllHereIfWhole(db, dir);
                } else {
                    const audio::FileCheck first = audio::checkFile(suspect);
                    // A suspect that plays through counts as whole, and clearNotAllHereIfWhole
                    // decides about any earlier mark.
                    if (!first.broken) {
                        m_lib.clearNotAllHereIfWhole(db, dir);
                    } else {
                        m_lib.markNotAllHere(db, dir, suspect, first.why);
                        m_healthFound.fetch_add(1);
                        tell();
                        // The list starts with the suspect. It then gains every other distinct
                        // path of the tracklist that checkFile finds broken.
                        Pending list{dir, {suspect}, {{suspect, first.why}}};
                        QSet<QString> distinct{suspect};
                        for (const QVariant &v : tracks) {
                            if (stopped())
                                break;
                            const QString path = v.toMap().value(u"path"_s).toString();
                            if (path.isEmpty() || distinct.contains(path))
                                continue;
                            distinct.insert(path);
                            const audio::FileCheck c = audio::checkFile(path);
                            if (c.broken) {
                                list.files.append(path);
                                list.whys.insert(path, c.why);
                            }
                        }
                        // A failed write is kept for one retry after the loop.
                        if (!m_lib.writeNotAllHereTracks(db, dir, list.files, list.whys))
                            retry.append(list);
                        if (list.files.size() > 1)
                            qInfo().noquote() << u"[not-all-here] %1 — %2 από %3 αρχεία"_s.arg(dir).arg(list.files.size()).arg(distinct.size());
                    }
                }
                // The signature is stored only when some file exists, so a record with none is
                // probed on every run.
                if (!sig.isEmpty()) {
                    QSqlQuery r(db);
                    r.prepare(u"INSERT INTO health(dir,checked_at,sig) VALUES(?,?,?) ON CONFLICT(dir) DO UPDATE SET "
                              "checked_at=excluded.checked_at, sig=excluded.sig"_s);
                    r.addBindValue(dir);
                    r.addBindValue(QDateTime::currentSecsSinceEpoch());
                    r.addBindValue(sig);
                    db::execOrLog(r, "health: remember");
                }
                // fetch_add returns the old count, so the view is told after the 8th, 16th, 24th
                // record and so on.
                if (m_healthDone.fetch_add(1) % 8 == 7)
                    tell();
                ++probed;
                // The first 20 probes set the baseline: their mean, but at least 20 ms, so a sum
                // of 600 ms gives 30. After that, a probe counts as slow only above both ten times
                // the baseline and 2 s. Ten slow probes in a row stop the run as a crawl, and any
                // other probe resets the streak.
                if (probed <= 20) {
                    baselineSum += probeMs;
                    if (probed == 20)
                        baseline = std::max<qint64>(20, baselineSum / 20);
                } else if (probeMs > 10 * baseline && probeMs > 2000) {
                    if (++slowInARow >= 10) {
                        crawled = true;
                        break;
                    }
                } else {
                    slowInARow = 0;
                }
            }
            // Each retry is tried once; a second failure is only logged.
            for (const Pending &p : std::as_const(retry)) {
                if (!m_lib.writeNotAllHereTracks(db, p.dir, p.files, p.whys))
                    qWarning().noquote() << u"[not-all-here] %1 — η λίστα των %2 αρχείων δεν γράφτηκε (η βάση ήταν κλειδωμένη)"_s.arg(p.dir).arg(p.files.size());
            }
            QSqlQuery c(db);
            // This counts marked records across the whole library, not only the ones marked in
            // this run.
            if (c.exec(u"SELECT count(*) FROM enrich_album WHERE not_all_here IS NOT NULL"_s) && c.next())
                marked = c.value(0).toInt();
        }
    }
    QString note;
    const int done = m_healthDone.load();
    if (!failure.isEmpty())
        note = Library::tr("Could not open the library: %1").arg(failure);
    else if (crawled)
        note = Library::tr("This slowed to a crawl. Stopped after %1 records, so a library that lives somewhere else is not fetched over the network. Press again to carry on.").arg(done);
    else if (m_healthStop.load())
        note = Library::tr("Stopped after %1 records. Press again to carry on from here.").arg(done);
    else {
        // The larger of this run's finds and all marked records is reported, so marks from earlier
        // runs count too.
        const int n = std::max(m_healthFound.load(), marked);
        note = n == 0   ? Library::tr("Every record played through. Nothing is missing.")
               : n == 1 ? Library::tr("1 record is not all here. It is marked, and named in this list.")
                        : Library::tr("%1 records are not all here. They are marked, and named in this list.").arg(n);
    }
    // The note and the end of the run reach the Library together through post. shelvesChanged lets
    // the shelves pick up the marks.
    post([this, note] {
        m_healthNote = note;
        m_healthRunning = false;
        emit m_lib.healthChanged();
        emit m_lib.shelvesChanged();
    });
}

} // namespace quenlet::scan
