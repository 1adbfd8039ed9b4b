// Not-all-here marks: a record one of whose files is damaged carries a mark until the evidence goes
// away. Marking, clearing and re-checking run on the caller's thread and connection; the tick that
// makes the window read the marks again always reaches the GUI thread queued.

#include "library/library.h"

#include "core/desktop/crashstack.h"
#include "library/db.h"
#include "library/dbtransaction.h"
#include "library/guistall.h"
#include "library/locations/locationkeys.h"
#include "library/locations/pathrules.h"
#include "library/storeutil.h"
#include "sources/checkfile.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QSqlQuery>
#include <QVariant>

#include <chrono>
#include <thread>

using quenlet::store::errorText;
using quenlet::store::lastPart;
using quenlet::store::mainDb;
using quenlet::store::nowSecs;

namespace {

} // namespace

// Queued onto the library's thread, so marking code on worker threads never touches m_markTick or
// emits signals from their own thread. shelves also asks the views to reload the shelves.
void Library::postMarkTick(bool shelves)
{
    QMetaObject::invokeMethod(
        this,
        [this, shelves] {
            ++m_markTick;
            emit markTickChanged();
            if (shelves)
                emit shelvesChanged();
        },
        Qt::QueuedConnection);
}

// The mark records when it was set, plus the file's size and mtime at that moment, which
// recheckNotAllHere compares against later. A file that cannot be resolved or is absent is stored
// with size and mtime 0. The file itself is stored as keyOrPath, the form filePlayedOut compares
// against.
void Library::markNotAllHere(const QSqlDatabase &db, const QString &albumKey, const QString &file, const QString &why)
{
    if (!writeRefusal().isEmpty())
        return;
    const QString real = quenlet::libint::resolve(file);
    const QFileInfo info(real);
    const bool there = !real.isEmpty() && info.exists();
    const qint64 size = there ? info.size() : 0;
    const qint64 mtime = there ? info.lastModified().toSecsSinceEpoch() : 0;

    QSqlQuery q(db);
    q.prepare(QStringLiteral("INSERT INTO enrich_album(dir,not_all_here,nah_file,nah_size,nah_mtime,nah_why) "
                             "VALUES(?,?,?,?,?,?) ON CONFLICT(dir) DO UPDATE SET not_all_here=excluded.not_all_here, "
                             "nah_file=excluded.nah_file, nah_size=excluded.nah_size, nah_mtime=excluded.nah_mtime, "
                             "nah_why=excluded.nah_why"));
    q.addBindValue(albumKey);
    q.addBindValue(nowSecs());
    q.addBindValue(quenlet::libint::keyOrPath(file));
    q.addBindValue(size);
    q.addBindValue(mtime);
    q.addBindValue(why);
    // A failed write is only logged, and no tick is posted, so the window is not asked to reread.
    if (!q.exec()) {
        qWarning().noquote() << QString::fromUtf8("[not-all-here] %1 — το σημάδι δεν γράφτηκε: %2")
                                    .arg(albumKey, errorText(q));
        return;
    }
    qInfo().noquote() << QStringLiteral("[not-all-here] %1 — %2 (%3)").arg(albumKey, why, lastPart(real.isEmpty() ? file : real));
    postMarkTick(false);
}

// The mark columns are nulled first and the file list deleted second. Each failure returns false,
// and a failed second step leaves the first applied unless the caller's transaction rolls it back,
// as setAllHere's does.
bool Library::clearNotAllHere(const QSqlDatabase &db, const QString &albumKey, const QString &why)
{
    if (!writeRefusal().isEmpty())
        return false;
    if (!quenlet::db::run(db,
                   QStringLiteral("UPDATE enrich_album SET not_all_here=NULL, nah_file=NULL, nah_size=NULL, "
                                  "nah_mtime=NULL, nah_why=NULL WHERE dir=?"),
                   {albumKey}, "not-all-here: clear"))
        return false;
    if (!quenlet::db::run(db, QStringLiteral("DELETE FROM nah_track WHERE dir=?"), {albumKey}, "not-all-here: clear list"))
        return false;
    qInfo().noquote() << QStringLiteral("[not-all-here] %1 — clear: %2").arg(albumKey, why);
    postMarkTick(true);
    return true;
}

// Returns false only when writing is refused or clearing fails; a kept mark, or no mark, gives
// true. A resolved file that is gone clears the mark. A stored size and mtime of 0 give no
// baseline, so the mark stays. The same size and mtime also keep it, while a change clears it.
bool Library::recheckNotAllHere(const QSqlDatabase &db, const QString &albumKey)
{
    if (!writeRefusal().isEmpty())
        return false;
    QString file;
    qint64 size = 0;
    qint64 mtime = 0;
    {
        QSqlQuery q(db);
        q.prepare(QStringLiteral("SELECT nah_file, nah_size, nah_mtime FROM enrich_album WHERE dir=? AND not_all_here IS "
                                 "NOT NULL"));
        q.addBindValue(albumKey);
        if (!q.exec() || !q.next())
            return true;
        file = q.value(0).toString();
        size = q.value(1).toLongLong();
        mtime = q.value(2).toLongLong();
    }
    const QString real = quenlet::libint::resolve(file);
    if (real.isEmpty())
        return true; // its drive is not at its place: keep the mark
    const QFileInfo info(real);
    if (!info.exists())
        return clearNotAllHere(db, albumKey, QStringLiteral("the file that gave it away is gone"));
    if (size == 0 && mtime == 0)
        return true;
    if (info.size() == size && info.lastModified().toSecsSinceEpoch() == mtime)
        return true;
    // A changed file may now read differently. The record's stored mtime becomes -1, and only a
    // no-match or maybe lookup result is dropped, while a settled match stays. Both updates'
    // results are ignored and the mark is cleared anyway.
    quenlet::db::run(db, QStringLiteral("UPDATE albums SET mtime=-1 WHERE dir=?"), {albumKey}, "not-all-here: re-read");
    quenlet::db::run(db,
              QStringLiteral("UPDATE enrich_album SET mb_status=NULL, mbid=NULL, mb_why=NULL, confidence=NULL WHERE "
                             "dir=? AND mb_status IN ('MB_NOMATCH','MB_MAYBE')"),
              {albumKey}, "not-all-here: ask again");
    return clearNotAllHere(db, albumKey, QStringLiteral("the file that gave it away has changed"));
}

void Library::clearNotAllHereIfWhole(const QSqlDatabase &db, const QString &albumKey)
{
    if (!writeRefusal().isEmpty())
        return;
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT 1 FROM enrich_album WHERE dir=? AND not_all_here IS NOT NULL"));
    q.addBindValue(albumKey);
    if (q.exec() && q.next()) {
        // The select is finished before clearNotAllHere writes on the same connection.
        q.finish();
        clearNotAllHere(db, albumKey, QStringLiteral("it plays through now"));
    }
}

// The whole file list is replaced in one transaction, tried up to 3 times. Waits of 400 ms and
// then 800 ms before the later attempts block the calling thread. An empty reason is stored as
// NULL, and OR IGNORE collapses repeated files.
bool Library::writeNotAllHereTracks(const QSqlDatabase &db, const QString &albumKey, const QStringList &files,
                                    const QHash<QString, QString> &whys)
{
    if (!writeRefusal().isEmpty())
        return false;
    using namespace std::chrono_literals;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt == 1)
            std::this_thread::sleep_for(400ms);
        else if (attempt == 2)
            std::this_thread::sleep_for(800ms);

        quenlet::DbTransaction tx(db, "not-all-here: list");
        if (!tx.begin())
            continue;
        if (!quenlet::db::run(db, QStringLiteral("DELETE FROM nah_track WHERE dir=?"), {albumKey}, "not-all-here: old list"))
            continue; // the guard rolls back
        bool written = true;
        // The file is kept relative to the record's folder, so CD1/01.flac and CD2/01.flac stay apart.
        const QString folder = quenlet::libint::resolve(albumKey);
        for (const QString &file : files) {
            const QString why = whys.value(file);
            const bool inFolder = !folder.isEmpty() && QFileInfo(file).isAbsolute()
                                  && quenlet::libint::pathIsInside(folder, file) && file != folder;
            // For a record at /m/Rec, /m/Rec/CD1/01.flac is stored as "CD1/01.flac". A file
            // outside the folder, or a relative one, keeps only its last part, so /other/x.flac
            // becomes "x.flac".
            const QString stored = inFolder ? QDir(folder).relativeFilePath(file) : lastPart(file);
            if (!quenlet::db::run(db, QStringLiteral("INSERT OR IGNORE INTO nah_track(dir,file,why) VALUES(?,?,?)"),
                           {albumKey, stored, why.isEmpty() ? QVariant() : QVariant(why)},
                           "not-all-here: file")) {
                written = false;
                break;
            }
        }
        if (!written || !tx.commit())
            continue;
        postMarkTick(false);
        return true;
    }
    return false;
}

// Records are looked up by the key of the file's folder and of that folder's parent, and the
// longer dir wins. /m/Rec/CD2/03.flac finds a record at /m/Rec/CD2, or else at /m/Rec. A file two
// levels deeper finds neither.
QString Library::albumOfFile(const QString &file) const
{
    const QSqlDatabase db = mainDb();
    if (file.isEmpty() || !db.isOpen())
        return QString();
    const QString folder = QFileInfo(file).absolutePath();
    const QString key = quenlet::libint::keyForPath(QDir::cleanPath(folder));
    if (key.isEmpty())
        return QString();
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT dir FROM albums WHERE dir=? OR dir=? ORDER BY length(dir) DESC LIMIT 1"));
    q.addBindValue(key);
    q.addBindValue(quenlet::libint::parentOf(key));
    if (!q.exec() || !q.next())
        return QString();
    return q.value(0).toString();
}

// A listener override with all_here = 1 silences complaints about this record.
void Library::fileBlamed(const QString &file, const QString &why)
{
    // A complaint only ever leads to a mark: nothing to check when no mark may be written.
    if (!writeRefusal().isEmpty())
        return;
    const QString albumKey = albumOfFile(file);
    if (albumKey.isEmpty())
        return;
    {
        QSqlQuery q(mainDb());
        q.prepare(QStringLiteral("SELECT coalesce(all_here,0) FROM overrides WHERE dir=? AND track_index=-1"));
        q.addBindValue(albumKey);
        if (q.exec() && q.next() && q.value(0).toInt() == 1)
            return; // the listener said the record is fine
    }
    // exchange returns the flag's previous value, so only one check runs at a time across threads.
    if (m_blameRunning.exchange(true))
        return; // a check runs; the file is complained about again next time it fails
    // The file is checked off the GUI thread with its own database connection. That connection is
    // destroyed at the end of the inner block, before shelvesChanged is posted back.
    startWorker(Worker::Blame, [this, albumKey, file, why] {
        reserveCrashStack();
        backgroundPriority();
        const quenlet::audio::FileCheck check = quenlet::audio::checkFile(file);
        // Only damage marks: a file that is missing or out of reach says nothing about the record.
        if (check.broken) {
            const QString reason = check.why.isEmpty() ? why : check.why;
            {
                quenlet::db::WorkerConnection connection(QStringLiteral("quenlet_blame"));
                if (connection.isOpen())
                    markNotAllHere(connection.database(), albumKey, file, reason);
            }
            QMetaObject::invokeMethod(this, [this] { emit shelvesChanged(); }, Qt::QueuedConnection);
        }
        m_blameRunning = false;
    });
}

// Only a file played to its end clears a mark, and only if it is the very file the mark names,
// compared in the same keyOrPath form markNotAllHere stored.
void Library::filePlayedOut(const QString &file, double heardSecs, double declaredSecs)
{
    if (!quenlet::audio::playedToTheEnd(heardSecs, declaredSecs) || !writeRefusal().isEmpty())
        return;
    const QString albumKey = albumOfFile(file);
    if (albumKey.isEmpty())
        return;
    const QSqlDatabase db = mainDb();
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT nah_file FROM enrich_album WHERE dir=? AND not_all_here IS NOT NULL"));
    q.addBindValue(albumKey);
    if (!q.exec() || !q.next())
        return;
    const QString stored = q.value(0).toString();
    // The select is finished before clearNotAllHere writes on the same connection.
    q.finish();
    if (stored == quenlet::libint::keyOrPath(file))
        clearNotAllHere(db, albumKey, QStringLiteral("it played to the end"));
}

// The override sits on the record's row with track_index -1, where fileBlamed reads it. With fine,
// the mark is cleared inside the same transaction, so the override and the clearing are saved
// together or not at all. Every failure returns what noteNotSaved returns.
bool Library::setAllHere(const QString &dir, bool fine)
{
    if (refuseWrite())
        return false;
    const QString what = fine ? tr("«This record is fine»") : tr("the mark on this record");
    const QSqlDatabase db = mainDb();
    if (!db.isOpen())
        return noteNotSaved(what);
    quenlet::DbTransaction tx(db, "setAllHere");
    if (!tx.begin())
        return noteNotSaved(what);
    if (!quenlet::db::run(db,
                   QStringLiteral("INSERT INTO overrides(dir,track_index,all_here,updated_at) VALUES(?,-1,?,?) ON "
                                  "CONFLICT(dir,track_index) DO UPDATE SET all_here=excluded.all_here, "
                                  "updated_at=excluded.updated_at"),
                   {dir, fine ? 1 : 0, nowSecs()}, "setAllHere: overrides")) {
        tx.rollback();
        return noteNotSaved(what);
    }
    if (fine && !clearNotAllHere(db, dir, QStringLiteral("the listener says it is fine"))) {
        tx.rollback();
        return noteNotSaved(what);
    }
    if (!tx.commit())
        return noteNotSaved(what);
    // Without fine, clearNotAllHere is not called, so no tick has been posted, and the window is
    // told directly here.
    if (!fine) {
        ++m_markTick;
        emit markTickChanged();
        emit shelvesChanged();
    }
    return true;
}

// A closed database or a failed query reads as no mark.
bool Library::notAllHere(const QString &dir) const
{
    const GuiStallTimer stall("notAllHere");
    const QSqlDatabase db = mainDb();
    if (!db.isOpen())
        return false;
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT 1 FROM enrich_album WHERE dir=? AND not_all_here IS NOT NULL"));
    q.addBindValue(dir);
    return q.exec() && q.next();
}

// Only the bare name of the marked file is given. resolveLoose turns a stored key back into a path
// first, and an empty stored file gives an empty string.
QString Library::notAllHereFile(const QString &dir) const
{
    const QSqlDatabase db = mainDb();
    if (!db.isOpen())
        return QString();
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT nah_file FROM enrich_album WHERE dir=? AND not_all_here IS NOT NULL"));
    q.addBindValue(dir);
    if (!q.exec() || !q.next())
        return QString();
    const QString file = q.value(0).toString();
    return file.isEmpty() ? QString() : lastPart(quenlet::libint::resolveLoose(file));
}

// The names in the record's file list, plus the marked file's name if it is not already among
// them.
QStringList Library::notAllHereFiles(const QString &dir) const
{
    const GuiStallTimer stall("notAllHereFiles");
    QStringList out;
    const QSqlDatabase db = mainDb();
    if (dir.isEmpty() || !db.isOpen())
        return out;
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT file FROM nah_track WHERE dir=?"));
    q.addBindValue(dir);
    if (q.exec()) {
        // Rows hold paths relative to the record's folder; the window is given bare names.
        while (q.next())
            out.append(lastPart(q.value(0).toString()));
    }
    const QString own = notAllHereFile(dir);
    if (!own.isEmpty() && !out.contains(own))
        out.append(own);
    return out;
}

// Keys are bare names, so two files with the same name in different subfolders, such as
// CD1/01.flac and CD2/01.flac, share one entry, and the later row wins.
QVariantMap Library::notAllHereWhys(const QString &dir) const
{
    const GuiStallTimer stall("notAllHereWhys");
    QVariantMap out;
    const QSqlDatabase db = mainDb();
    if (dir.isEmpty() || !db.isOpen())
        return out;
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT file, why FROM nah_track WHERE dir=? AND why IS NOT NULL"));
    q.addBindValue(dir);
    if (q.exec()) {
        while (q.next())
            out.insert(lastPart(q.value(0).toString()), q.value(1).toString());
    }
    return out;
}
