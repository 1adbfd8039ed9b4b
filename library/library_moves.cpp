// Relocating a music folder that is no longer where the library knows it: either its anchor
// follows at once, or the folder alone is noted to move at the next opening; the listener's
// answer to records held back after a move; and the undo of the last move.

#include "library/library.h"

#include "core/desktop/volumes.h"
#include "library/db.h"
#include "library/locations/locations.h"
#include "library/locations/pathrules.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTimer>

using namespace quenlet;

namespace {

// Looks up the already registered main connection; false keeps the lookup from opening it.
QSqlDatabase mainDb()
{
    return QSqlDatabase::database(QString::fromLatin1(Library::mainConnectionName), false);
}

// A failed query counts as no pending move.
bool pendingNoted(const QSqlDatabase &db)
{
    QSqlQuery q(db);
    return q.exec(QStringLiteral("SELECT 1 FROM meta WHERE key='relocate_pending'")) && q.next();
}

// These messages are translated in the "Library" context, so they share their translations with
// the class's own tr() strings.
QString notFollowed()
{
    return QCoreApplication::translate("Library", "That folder could not be followed.");
}

QString notSavedNothingChanged()
{
    return QCoreApplication::translate("Library", "That could not be saved. Nothing was changed.");
}

QString pendingWaits()
{
    return QCoreApplication::translate("Library", "A folder is waiting to finish moving. Open Quenlet again first.");
}

QString scanRuns()
{
    return QCoreApplication::translate("Library",
                                       "Quenlet is looking through your music right now. Try again when it finishes.");
}

QString notOpen()
{
    return QCoreApplication::translate("Library", "The library is not open.");
}

} // namespace

// Both signals carry the reason: saveFailed for the message, and relocateDone so the caller's wait
// for an outcome ends. It always returns false.
bool Library::refuseRelocation(const QString &root, const QString &why)
{
    emit saveFailed(why);
    emit relocateDone(root, why);
    return false;
}

// Returns an empty string once the background check has started, or the reason for a refusal,
// which has then also been signalled. The final outcome always arrives through relocateDone from
// finishRelocation.
QString Library::relocateFolder(const QString &root, const QString &now, bool anyway)
{
    const auto refuse = [this, &root](const QString &why) {
        refuseRelocation(root, why);
        return why;
    };
    if (m_scanning)
        return refuse(scanRuns());
    if (m_relocationChecking)
        return refuse(tr("Quenlet is still looking in the folder you chose. Try again in a moment."));
    if (m_driveCheckRunning)
        return refuse(tr("Quenlet is checking your drives. Try again in a moment."));
    if (const QString refused = writeRefusal(); !refused.isEmpty())
        return refuse(refused);
    QSqlDatabase db = mainDb();
    if (db.isOpen() && pendingNoted(db))
        return refuse(pendingWaits());

    // root may already be a key ("@4/Music") or a path, which is cleaned and turned into one.
    const QString key = root.startsWith(QLatin1Char('@')) ? root : libint::keyForPath(QDir::cleanPath(root));
    const qint64 id = libint::anchorIdOf(key);
    const QString newPath = now.isEmpty() ? QString() : QDir::cleanPath(now);
    if (id < 1 || newPath.isEmpty())
        return refuse(notFollowed());
    // For key "@4/Music/Jazz", anchorKey is "@4" and rest is "/Music/Jazz". An empty rest means
    // the folder is the anchor's place itself, so the whole anchor follows.
    const QString anchorKey = QLatin1Char('@') + QString::number(id);
    const QString rest = key.mid(anchorKey.size());
    if (!db.isOpen())
        return refuse(notOpen());

    // Paths compare with letter case here, as the file system does.
    bool folderOnly = false;
    // The whole anchor can follow only if the new path ends with the same rest, no other listed
    // folder uses this anchor, and no record under the anchor lies outside this folder. For
    // example, key "@4/Music" with new path "/media/b/Music" can move the anchor, while
    // "/media/b/Songs" moves the folder alone.
    if (!rest.isEmpty()) {
        folderOnly = !newPath.endsWith(rest);
        if (!folderOnly) {
            for (const QString &other : folderKeys()) {
                if (other != key && libint::anchorIdOf(other) == id)
                    folderOnly = true;
            }
        }
        if (!folderOnly) {
            // This asks for any record under the anchor (dir in [@4/, @40)) that is neither the
            // folder itself nor inside it.
            QSqlQuery q(db);
            q.prepare(QStringLiteral("SELECT 1 FROM albums WHERE dir >= ? AND dir < ? AND NOT (dir = ? OR (dir >= ? AND "
                                     "dir < ?)) LIMIT 1"));
            q.addBindValue(QString(anchorKey + QLatin1Char('/')));
            q.addBindValue(QString(anchorKey + QLatin1Char('0')));
            q.addBindValue(key);
            q.addBindValue(QString(key + QLatin1Char('/')));
            q.addBindValue(QString(key + QLatin1Char('0')));
            if (db::execOrLog(q, "relocate: others") && q.next())
                folderOnly = true;
        }
    }

    QString sampleRest;
    QString place;
    if (folderOnly) {
        // Moving a folder alone to a system drive root, or to where it already resolves, is
        // refused.
        if (scan::isSystemDriveRoot(newPath) || newPath == libint::pathForKey(key))
            return refuse(notFollowed());
        sampleRest = rest;
        place = newPath;
        // m_pendingMove holds the key and the new path. finishRelocation sees a two-element list
        // as a folder-only move, and clears it otherwise.
        m_pendingMove = {key, newPath};
    } else {
        // The anchor's new place is the new path with the rest cut off: "/media/b/Music" minus
        // "/Music" gives "/media/b". This is refused if empty, a system drive root, or where the
        // anchor already is.
        place = newPath.left(newPath.size() - rest.size());
        if (place.isEmpty() || scan::isSystemDriveRoot(place) || place == libint::pathForKey(anchorKey))
            return refuse(notFollowed());
        m_pendingMove.clear();
    }

    // The new place may neither lie inside another music folder nor hold one: the scan would read
    // one tree under two folders. Real paths compare, as adding a folder does.
    {
        // The folder being moved and entries without a path are not compared.
        const QStringList paths = folders();
        const QStringList keys = folderKeys();
        for (qsizetype i = 0; i < paths.size(); ++i) {
            const QString &other = paths.at(i);
            if (keys.value(i) == key || other.isEmpty())
                continue;
            if (libint::pathIsInside(other, newPath))
                return refuse(tr("That folder is already inside %1.").arg(other));
            if (libint::pathIsInside(newPath, other))
                return refuse(tr("That folder holds %1, which is already one of your music folders.").arg(other));
        }
    }

    // Up to 50 of the anchor's records are sampled; with a folder-only move, only those under the
    // folder's rest.
    const libint::RecordSample sample = libint::sampleAnchorRecords(db, id, 50, sampleRest);
    // While the flag is set, further relocations are refused. The count runs in m_relocationCheck,
    // and its answer is posted through the application object. If the library is gone by then, the
    // QPointer stops it. A drive recheck wanted meanwhile is scheduled before the outcome is
    // handled.
    m_relocationChecking = true;
    QPointer<Library> self(this);
    m_relocationCheck.start([self, sample, root, now, place, id, anyway] {
        const libint::RecordsPresent r = libint::countSamplePresent(sample, place);
        if (QCoreApplication *app = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(
                app,
                [self, r, root, now, place, id, anyway] {
                    if (!self)
                        return;
                    self->m_relocationChecking = false;
                    if (self->m_recheckWanted)
                        QTimer::singleShot(0, self.data(), &Library::recheckDrives);
                    self->finishRelocation(r.present, r.sampled, root, now, place, id, anyway);
                },
                Qt::QueuedConnection);
        }
    });
    return QString();
}

// Rechecks what may have changed during the background count: a scan starting, the anchor no
// longer resolving, the database closing. With no sampled records, the thresholds are skipped.
void Library::finishRelocation(int found, int checked, const QString &root, const QString &now, const QString &place,
                               qint64 anchorId, bool anyway)
{
    if (m_scanning) {
        refuseRelocation(root, scanRuns());
        return;
    }
    if (libint::pathForKey(QLatin1Char('@') + QString::number(anchorId)).isEmpty()) {
        refuseRelocation(root, notFollowed());
        return;
    }
    QSqlDatabase db = mainDb();
    if (!db.isOpen()) {
        refuseRelocation(root, notOpen());
        return;
    }
    if (checked >= 1) {
        if (found == 0) {
            refuseRelocation(root, tr("Your records are not in that folder. Nothing was changed."));
            return;
        }
        // Fewer than 90% found asks the listener, unless anyway is set. The product is taken in 64
        // bits. For 44 of 50, 440 < 450, so it asks; for 45 of 50, 450 is not below 450, so it
        // goes ahead.
        if (qint64(found) * 10 < qint64(checked) * 9 && !anyway) {
            emit relocateAsk(root, now, found, checked);
            emit relocateDone(root, QStringLiteral("ask"));
            return;
        }
    }

    // A folder-only move is not applied now. It is stored as a pending note, which blocks other
    // relocations and undo. m_pendingMove is cleared before the write, so a failed write leaves
    // nothing behind.
    if (m_pendingMove.size() == 2) {
        const QJsonObject note{{QStringLiteral("kind"), QStringLiteral("move")},
                               {QStringLiteral("from"), m_pendingMove.at(0)},
                               {QStringLiteral("to"), m_pendingMove.at(1)}};
        m_pendingMove.clear();
        QSqlQuery q(db);
        q.prepare(QStringLiteral("INSERT OR REPLACE INTO meta(key,value) VALUES('relocate_pending',?)"));
        q.addBindValue(QString::fromUtf8(QJsonDocument(note).toJson(QJsonDocument::Compact)));
        if (!db::execOrLog(q, "relocate: pending")) {
            refuseRelocation(root, notSavedNothingChanged());
            return;
        }
        qInfo().noquote() << QStringLiteral("[loc] folder %1 will move to %2 at the next launch (%3 of %4 known records there)")
                                 .arg(root, now, QString::number(found), QString::number(checked));
        emit relocateDone(root, QStringLiteral("restart"));
        return;
    }

    // The whole anchor follows: the volume that holds the new place gives its identity.
    QString uuid;
    QString inner;
    {
        const desktop::VolumeMounts volumes = desktop::volumeMounts();
        const desktop::VolumeMount *best = nullptr;
        for (const desktop::VolumeMount &v : volumes) {
            if (v.path.isEmpty() || !libint::isUnder(v.path, place))
                continue;
            if (!best || v.path.size() > best->path.size())
                best = &v;
        }
        if (best && !best->uuid.isEmpty()) {
            uuid = best->uuid;
            inner = best->inner + place.mid(best->path.size());
        }
    }
    QSqlQuery u(db);
    u.prepare(QStringLiteral("UPDATE anchor SET at=?, uuid=?, inner=? WHERE id=?"));
    u.addBindValue(place);
    u.addBindValue(uuid.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(uuid));
    u.addBindValue(inner.isEmpty() ? QStringLiteral("") : inner);
    u.addBindValue(anchorId);
    if (!db::execOrLog(u, "loc: folder followed by hand")) {
        refuseRelocation(root, notSavedNothingChanged());
        return;
    }
    qInfo().noquote() << QStringLiteral("[loc] anchor @%1 moved by hand to %2 (%3 of %4 known records there)")
                             .arg(QString::number(anchorId), place, QString::number(found), QString::number(checked));
    // A partial match still moves, but the listener is told how many sampled records were missing.
    if (found < checked) {
        const int missing = checked - found;
        emit saveFailed(missing == 1 ? tr("Moved. 1 of the %1 records checked was not found there.").arg(checked)
                                     : tr("Moved. %1 of the %2 records checked were not found there.").arg(missing).arg(checked));
    }
    // Anchors are reloaded before the setting is rebuilt from the root table, so the folder paths
    // come out at the anchor's new place. An empty reason in relocateDone marks success.
    libint::loadAnchors(db);
    writeFolderSetting(libint::readRoots(db));
    emit foldersChanged();
    emit shelvesChanged();
    incrementalScan();
    emit relocateDone(root, QString());
}

// With remove, the answer is stored as an accept row, the held row is deleted and a scan follows.
// Without remove, only the held row goes. A failure to delete the held row after an accept is only
// logged.
void Library::answerMoved(const QString &rootKey, bool remove)
{
    QSqlDatabase db = mainDb();
    if (!db.isOpen() || !rootKey.startsWith(QLatin1Char('@')) || refuseWrite())
        return;
    QSqlQuery q(db);
    if (remove) {
        q.prepare(QStringLiteral("INSERT OR REPLACE INTO meta(key,value) VALUES(?, '1')"));
        q.addBindValue(QString(QStringLiteral("relocate_accept:") + rootKey));
    } else {
        q.prepare(QStringLiteral("DELETE FROM meta WHERE key=?"));
        q.addBindValue(QString(QStringLiteral("relocate_held:") + rootKey));
    }
    if (!db::execOrLog(q, "brake: answer")) {
        noteNotSaved(tr("your answer"));
        return;
    }
    if (remove) {
        QSqlQuery held(db);
        held.prepare(QStringLiteral("DELETE FROM meta WHERE key=?"));
        held.addBindValue(QString(QStringLiteral("relocate_held:") + rootKey));
        db::execOrLog(held, "brake: held off");
        incrementalScan();
    }
    emit foldersChanged();
}

// Only the move recorded in the undo note can be undone, and only for the key it came from. The
// write refusal is checked only once the note matches. The undo becomes a pending note of kind
// "undo", carried out at the next launch like a folder-only move.
void Library::undoMove(const QString &rootKey)
{
    QSqlDatabase db = mainDb();
    if (!db.isOpen())
        return;
    QJsonObject record;
    {
        QSqlQuery q(db);
        if (q.exec(QStringLiteral("SELECT value FROM meta WHERE key='relocate_undo'")) && q.next())
            record = QJsonDocument::fromJson(q.value(0).toString().toUtf8()).object();
    }
    if (record.isEmpty() || record.value(QStringLiteral("from")).toString() != rootKey || refuseWrite())
        return;
    if (pendingNoted(db)) {
        emit saveFailed(pendingWaits());
        return;
    }
    record.insert(QStringLiteral("kind"), QStringLiteral("undo"));
    QSqlQuery q(db);
    q.prepare(QStringLiteral("INSERT OR REPLACE INTO meta(key,value) VALUES('relocate_pending',?)"));
    q.addBindValue(QString::fromUtf8(QJsonDocument(record).toJson(QJsonDocument::Compact)));
    if (!db::execOrLog(q, "undo: pending")) {
        noteNotSaved(tr("the undo"));
        return;
    }
    emit relocateDone(rootKey, QStringLiteral("restart-undo"));
}
