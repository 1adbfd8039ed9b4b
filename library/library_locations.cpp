// The music folder list's changes: adding and removing folders with their refusals, saving the list
// to the setting and table root, giving a new folder its anchor (or letting the anchor of its drive
// follow it), the per-folder summary and the drives' display names. GUI thread.

#include "library/library.h"

#include "core/desktop/volumes.h"
#include "core/settings.h"
#include "library/db.h"
#include "library/dbtransaction.h"
#include "library/libraryflags.h"
#include "library/locations/locations.h"
#include "library/locations/pathrules.h"
#include "library/storeutil.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>

using namespace quenlet;

namespace {

// The settings key under which saveFolderList stores the plain list of folder paths; folders that
// have anchors also go to the root table.
const QString foldersSetting()
{
    return QStringLiteral("library/folders");
}

// The existence test handed to libint::anchorForPath, so the anchor for a path can be worked out
// from what is really on disk.
bool pathExists(const QString &path)
{
    return QFileInfo::exists(path);
}

} // namespace

// Replaces the whole map at once. Keys are anchor keys, or the bare path for a folder without one.
// A folder absent from the map counts as present, because addFolder and folderInfo read it with a
// default of true.
void Library::setRootPresence(const QHash<QString, bool> &presence)
{
    m_rootPresence = presence;
}

// The new entry enters the list with an empty key. Only after ensureAnchorFor succeeds is it given
// the key of its path. Every refusal after the entry went in goes through undo, so the list
// returns to its earlier entries. A plain duplicate returns silently, with no signal.
void Library::addFolder(const QString &path)
{
    // The file system tells letter cases apart, so no drive letter or case is adjusted here.
    const QString p = QDir::cleanPath(path);
    // An empty path is dropped here with no message. The drive check below refuses with a message
    // instead, because the entries' presence may be changing under it.
    if (p.isEmpty() || refuseWrite())
        return;
    if (m_driveCheckRunning) {
        emit saveFailed(tr("Quenlet is checking your drives. Try again in a moment."));
        return;
    }

    // A folder on a drive that is away, or that the last scan could not reach, is neither a
    // duplicate nor a container of the new one.
    const libint::AnchorIds displaced = libint::displacedAnchors();
    // An entry counts only if its anchor is not displaced and its presence is not false. For
    // example, an entry keyed "@3/Music" is skipped while anchor 3 is displaced, even if its path
    // matches. An entry with no key is looked up by its path.
    const auto live = [this, &displaced](const FolderEntry &e) {
        const QString key = folderKeyOf(e);
        if (!key.isEmpty() && displaced.contains(libint::anchorIdOf(key)))
            return false;
        return m_rootPresence.value(key.isEmpty() ? e.path : key, true);
    };

    {
        std::lock_guard guard(m_folderListLock);
        // An exact match with a live entry means the folder is already listed: return without
        // saving, signalling or scanning.
        for (const FolderEntry &e : m_folders) {
            if (e.path == p && live(e))
                return;
        }
    }
    if (scan::isSystemDriveRoot(p)) {
        qWarning().noquote() << QStringLiteral("[library] η ρίζα του δίσκου δεν γίνεται φάκελος μουσικής");
        emit saveFailed(tr("That is the whole disk. Choose the folder your music is in."));
        return;
    }

    QString container;
    // Entries that lie inside the new folder are taken out of the list, because the wider folder
    // replaces them. They are kept here so undo can put them back.
    QList<FolderEntry> covered; // in the order they were taken out: the last one first
    {
        std::lock_guard guard(m_folderListLock);
        // Only the first live folder that holds the new path is reported. Once one is found,
        // nothing is taken out and nothing is added.
        for (const FolderEntry &e : m_folders) {
            if (live(e) && libint::pathIsInside(e.path, p)) {
                container = e.path;
                qInfo().noquote()
                    << QStringLiteral("[library] %1 is already inside %2 — not adding it twice").arg(p, container);
                break;
            }
        }
        if (container.isEmpty()) {
            // The loop walks backwards so takeAt(i) never shifts entries it has yet to visit. For
            // example, the list [/a, /m/x, /m/y] plus /m gives covered [/m/y, /m/x] and the list
            // [/a, /m].
            for (qsizetype i = m_folders.size() - 1; i >= 0; --i) {
                if (live(m_folders.at(i)) && libint::pathIsInside(p, m_folders.at(i).path))
                    covered.append(m_folders.takeAt(i));
            }
            // The empty key marks this entry as unconfirmed. undo and the key stamping below both
            // find it by an empty key and this path. The anchor rewrite in ensureAnchorFor skips
            // it for the same reason.
            m_folders.append({QString(), p});
        }
    }
    if (!container.isEmpty()) {
        emit saveFailed(tr("That folder is already inside %1.").arg(container));
        return;
    }
    for (const FolderEntry &c : covered)
        qInfo().noquote() << QStringLiteral("[library] %1 now covers %2 — the narrower entry is gone").arg(p, c.path);

    // undo removes the unconfirmed entry and appends the covered entries at the end of the list,
    // in the order they were taken out. It captures p and covered by reference and is only called
    // before this method returns.
    const auto undo = [this, &p, &covered] {
        std::lock_guard guard(m_folderListLock);
        for (qsizetype i = m_folders.size() - 1; i >= 0; --i) {
            if (m_folders.at(i).key.isEmpty() && m_folders.at(i).path == p) {
                m_folders.removeAt(i);
                break;
            }
        }
        m_folders.append(covered);
    };

    // ensureAnchorFor may create an anchor, or move an existing one to its drive's new place. In
    // the second case it also rewrites the paths of keyed entries, under the lock.
    if (!ensureAnchorFor(p)) {
        undo();
        noteNotSaved(tr("the new music folder"));
        return;
    }

    // The key is computed only now, because before ensureAnchorFor there may have been no anchor
    // to express the path against.
    const QString k = libint::keyForPath(p);
    bool same = false;
    {
        std::lock_guard guard(m_folderListLock);
        // Another entry with the same key is the same folder reached through a different path, for
        // example a drive mounted at a second place. The new entry is then withdrawn instead of
        // listed twice.
        for (const FolderEntry &e : m_folders)
            same = same || (!e.key.isEmpty() && e.key == k);
        if (!same) {
            for (qsizetype i = m_folders.size() - 1; i >= 0; --i) {
                if (m_folders.at(i).key.isEmpty() && m_folders.at(i).path == p) {
                    m_folders[i].key = k;
                    break;
                }
            }
        }
    }
    if (same) {
        qInfo().noquote() << QStringLiteral("[library] %1 is the same folder as one already in the list (%2)").arg(p, k);
        undo();
        return;
    }

    // The list is saved before the signals, so views that react to foldersChanged read the saved
    // state. The scan then picks up the added folder and drops the covered ones.
    saveFolderList();
    emit foldersChanged();
    emit settingUpChanged();
    incrementalScan();
}

// A path starting with '@' is matched against each entry's anchor key, and anything else against
// its path. Every matching entry is removed, walking backwards so removeAt keeps the unvisited
// indices valid. If nothing matched, nothing is saved, signalled or scanned.
void Library::removeFolder(const QString &path)
{
    // The list lives in the library as well: it changes there or not at all.
    if (refuseWrite())
        return;
    const bool byKey = path.startsWith(QLatin1Char('@'));
    bool removed = false;
    {
        std::lock_guard guard(m_folderListLock);
        for (qsizetype i = m_folders.size() - 1; i >= 0; --i) {
            const FolderEntry &e = m_folders.at(i);
            if (byKey ? folderKeyOf(e) == path : e.path == path) {
                m_folders.removeAt(i);
                removed = true;
            }
        }
    }
    if (!removed)
        return;
    saveFolderList();
    emit foldersChanged();
    emit settingUpChanged();
    incrementalScan();
}

// The setting gets every path. The root table gets only keyed entries, each with its index in the
// list as pos, so gaps are possible. For example, keys ["@1", "", "@2"] give rows (@1, 0) and (@2,
// 2). The table is rebuilt in one transaction; on any failure it is rolled back while the setting
// stays written.
void Library::saveFolderList()
{
    if (!writeRefusal().isEmpty())
        return;
    const QStringList paths = folders();
    // folders() and folderKeys() are read separately and paired by index below; keys.value(i)
    // gives an empty key if the key list is shorter.
    const QStringList keys = folderKeys();
    Settings().setValue(foldersSetting(), paths);

    QSqlDatabase db = store::mainDb();
    if (!locKeysActive() || !db.isOpen())
        return;
    DbTransaction tx(db, "roots");
    bool ok = tx.begin() && execOn(db, "DELETE FROM root", "roots: clear");
    for (qsizetype i = 0; ok && i < paths.size(); ++i) {
        const QString key = keys.value(i);
        if (key.isEmpty()) {
            qWarning().noquote() << QStringLiteral("[loc] a music folder with no anchor — not noted in the library:")
                                 << paths.at(i);
            continue;
        }
        QSqlQuery q(db);
        // With OR IGNORE, a key that appears twice keeps the first position it was inserted with.
        q.prepare(QStringLiteral("INSERT OR IGNORE INTO root(dir, pos) VALUES(?,?)"));
        q.addBindValue(key);
        q.addBindValue(qint64(i));
        ok = quenlet::db::execOrLog(q, "roots: one");
    }
    ok = ok && tx.commit();
    if (!ok) {
        tx.rollback();
        noteNotSaved(tr("the list of your music folders"));
    }
}

// Returns true when the path needs no new anchor or has one now, and false when refused or when
// writing failed. With location keys off there is nothing to do. With the database closed, the
// answer is only whether the path already resolves to a key.
bool Library::ensureAnchorFor(const QString &path)
{
    if (!locKeysActive())
        return true;
    if (!writeRefusal().isEmpty())
        return false;
    const QString key = libint::keyForPath(path);
    QSqlDatabase db = store::mainDb();
    if (!db.isOpen())
        return !key.isEmpty();

    // The candidate describes the path as the current mounts see it: the volume's uuid, the part
    // inside the volume, and the place where it is mounted.
    const loc::Anchor candidate = libint::anchorForPath(desktop::volumeMounts(), path, pathExists);
    const loc::AnchorList list = libint::anchors();

    // An existing key is kept, except in one case. The anchor is displaced, a drive with a
    // different uuid is now mounted exactly at the anchor's old place, and the path is that
    // drive's root. In that case the path belongs to the other drive and gets an anchor of its
    // own.
    if (!key.isEmpty()) {
        const qint64 id = libint::anchorIdOf(key);
        const auto a = std::find_if(list.cbegin(), list.cend(), [id](const loc::Anchor &x) { return x.id == id; });
        if (a == list.cend() || candidate.uuid.isEmpty() || candidate.uuid == a->uuid)
            return true;
        if (!(libint::displacedAnchors().contains(a->id) && candidate.inner.isEmpty() && candidate.at == a->at))
            return true;
        qInfo().noquote() << QStringLiteral("[loc] %1: the drive there is not @%2's (it is not connected) — a new anchor")
                                 .arg(path, QString::number(a->id));
    }

    // An anchor with the same volume uuid and inner part is the same drive mounted elsewhere, so
    // its place follows the drive. This is refused during a scan, and refused unless a sample of
    // up to 5 of its records is found at the new place.
    if (!candidate.uuid.isEmpty()) {
        const auto b = std::find_if(list.cbegin(), list.cend(), [&candidate](const loc::Anchor &x) {
            return x.uuid == candidate.uuid && x.inner == candidate.inner;
        });
        if (b != list.cend()) {
            if (m_scanning)
                return false;
            if (!libint::holdsRecords(libint::countRecordsPresent(db, b->id, candidate.at, 5)))
                return false;
            // Keys are read before the update: they do not change, only the paths they resolve to.
            // Entries are matched by index and bounded by both lists' sizes, and unkeyed entries
            // (like the one addFolder just appended) are left alone.
            const QStringList noted = folderKeys();
            QSqlQuery q(db);
            q.prepare(QStringLiteral("UPDATE anchor SET at=? WHERE id=?"));
            q.addBindValue(candidate.at);
            q.addBindValue(b->id);
            if (!quenlet::db::execOrLog(q, "loc: anchor follows its drive"))
                return false;
            qInfo().noquote() << QStringLiteral("[loc] anchor @%1 follows its drive to %2")
                                     .arg(QString::number(b->id), candidate.at);
            libint::loadAnchors(db);
            std::lock_guard guard(m_folderListLock);
            for (qsizetype i = 0; i < noted.size() && i < m_folders.size(); ++i) {
                if (noted.at(i).isEmpty())
                    continue;
                const QString resolved = libint::pathForKey(noted.at(i));
                if (!resolved.isEmpty())
                    m_folders[i] = {noted.at(i), resolved};
            }
            return true;
        }
    }

    // No anchor fits, so a new one is made. A missing uuid is stored as a typed NULL, while a null
    // inner part is stored as an empty string.
    QSqlQuery q(db);
    q.prepare(QStringLiteral("INSERT INTO anchor(uuid, inner, at) VALUES(?,?,?)"));
    q.addBindValue(candidate.uuid.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(candidate.uuid));
    q.addBindValue(candidate.inner.isNull() ? QStringLiteral("") : candidate.inner);
    q.addBindValue(candidate.at);
    if (!quenlet::db::execOrLog(q, "loc: new anchor"))
        return false;
    qInfo().noquote() << QStringLiteral("[loc] anchor @%1 = %2%3")
                             .arg(q.lastInsertId().toString(), candidate.at,
                                  candidate.uuid.isEmpty() ? QStringLiteral(" (no lasting identity)")
                                                           : QStringLiteral(" (volume %1)").arg(candidate.uuid));
    libint::loadAnchors(db);
    // This checks only that some anchor exists after the reload, not that the new one is among
    // them.
    return !libint::anchors().isEmpty();
}

// Keys of the returned map are albums, connected, disk, held and movedFrom. albums stays -1 when
// it could not be counted. The argument may be an anchor key or a path, and trailing slashes are
// trimmed, except on a lone "/".
QVariantMap Library::folderInfo(const QString &path) const
{
    QVariantMap info;
    info.insert(QStringLiteral("albums"), -1);
    const bool isKey = path.startsWith(QLatin1Char('@'));
    QString real = isKey ? libint::pathForKey(path) : path;
    while (real.size() > 1 && real.endsWith(QLatin1Char('/')))
        real.chop(1);
    const QString key = isKey ? path : libint::keyForPath(real);
    // A folder with no entry in the presence map reads as connected.
    info.insert(QStringLiteral("connected"), m_rootPresence.value(key.isEmpty() ? real : key, true));

    QSqlDatabase db = store::mainDb();
    if (!db.isOpen())
        return info;
    QString v = real;
    // With location keys active, records are stored under keys, so a path without a key has
    // nothing to count and albums stays -1.
    if (locKeysActive()) {
        if (key.isEmpty())
            return info;
        v = key;
        {
            QSqlQuery q(db);
            q.prepare(QStringLiteral("SELECT label FROM anchor WHERE id=?"));
            q.addBindValue(libint::anchorIdOf(key));
            // A NULL label is handed on as an empty string; no label row leaves "disk" out.
            if (quenlet::db::execOrLog(q, "folderInfo: drive name") && q.next())
                info.insert(QStringLiteral("disk"), q.value(0).isNull() ? QString() : q.value(0).toString());
        }
        {
            QSqlQuery q(db);
            // One query reads both this folder's held row and the single undo note for the last
            // move. The note's "was" is reported only when its "from" is this key.
            q.prepare(QStringLiteral("SELECT key, value FROM meta WHERE key=? OR key='relocate_undo'"));
            q.addBindValue(QString(QStringLiteral("relocate_held:") + key));
            if (quenlet::db::execOrLog(q, "folderInfo: moved")) {
                while (q.next()) {
                    const QString metaKey = q.value(0).toString();
                    if (metaKey != QLatin1String("relocate_undo")) {
                        info.insert(QStringLiteral("held"), q.value(1).toString());
                        continue;
                    }
                    const QJsonObject undo = QJsonDocument::fromJson(q.value(1).toString().toUtf8()).object();
                    if (undo.value(QStringLiteral("from")).toString() == key)
                        info.insert(QStringLiteral("movedFrom"), undo.value(QStringLiteral("was")).toString());
                }
            }
        }
    }
    QSqlQuery q(db);
    // The range [v/, v0) holds every dir that starts with v followed by '/', because '0' follows
    // '/' in character order. For v = "@2/Music" it counts "@2/Music" and "@2/Music/A", but not
    // "@2/Music2" or "@2/Music-live".
    q.prepare(QStringLiteral("SELECT COUNT(*) FROM albums WHERE dir=? OR (dir>=? AND dir<?)"));
    q.addBindValue(v);
    // For the root, v + "/" would be "//", so the range ["/", "0") is used, which covers every
    // absolute path.
    if (v == QLatin1String("/")) {
        q.addBindValue(QStringLiteral("/"));
        q.addBindValue(QStringLiteral("0"));
    } else {
        q.addBindValue(QString(v + QLatin1Char('/')));
        q.addBindValue(QString(v + QLatin1Char('0')));
    }
    if (quenlet::db::execOrLog(q, "folderInfo") && q.next())
        info.insert(QStringLiteral("albums"), q.value(0).toInt());
    return info;
}

// Keys are anchor keys, and ids of 0 or below are skipped. Each label is written on its own, and a
// failure is logged while the other labels are still tried. No signal follows.
void Library::nameDrive(const QHash<QString, QString> &names)
{
    QSqlDatabase db = store::mainDb();
    if (names.isEmpty() || !db.isOpen() || !writeRefusal().isEmpty())
        return;
    for (auto it = names.cbegin(); it != names.cend(); ++it) {
        const qint64 id = libint::anchorIdOf(it.key());
        if (id <= 0)
            continue;
        QSqlQuery q(db);
        // The extra condition skips rows whose label is already the same, so an unchanged name
        // writes nothing.
        q.prepare(QStringLiteral("UPDATE anchor SET label=? WHERE id=? AND (label IS NULL OR label<>?)"));
        q.addBindValue(it.value());
        q.addBindValue(id);
        q.addBindValue(it.value());
        quenlet::db::execOrLog(q, "loc: drive name");
    }
}
