/*
 * Moves a music folder's stored key to a new place, as one database transaction.
 * runPendingFolderMove reads the 'relocate_pending' note from meta. For a move, it resolves or
 * inserts the anchor of the new folder; for an undo, it takes the key back from the note. It then
 * refuses places that overlap another music folder and calls rewriteMovedPaths. That function
 * counts the rows under the old key in every path column, rewrites their prefix, adjusts track
 * lists, pace notes, search roots and sleeve files, and checks the counts again. On success the
 * pending note is deleted and the move commits; on most failures the transaction is rolled back
 * and the note is dropped so it is not retried.
 */
#include "library/locations/foldermoves.h"

#include "library/locations/pathrules.h"

#include "core/desktop/volumes.h"
#include "library/coveraddress.h"
#include "library/locations/coverpaths.h"
#include "library/db.h"
#include "library/dbtransaction.h"
#include "library/locations/locations.h"
#include "library/locations/pathrules.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QVariant>

#include <algorithm>

namespace quenlet::libint {

namespace {

// One table and column that stores paths or keys. name() ("albums.dir") keys the expected row
// counts.
struct PathColumn
{
    QString table;
    QString column;
    QString name() const { return table + QLatin1Char('.') + column; }
};

// Quotes an SQL identifier by doubling its inner quotes: my"t becomes "my""t".
QString quotedName(const QString &name)
{
    QString inner = name;
    inner.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + inner + QLatin1Char('"');
}

// Always returns false, so callers can return its result directly.
bool failMove(QString *error, const QString &why)
{
    if (error)
        *error = why;
    qWarning().noquote() << QStringLiteral("[loc] folder move: %1").arg(why);
    return false;
}

// The text as it stands inside a JSON string: a folder name holding '"' or '\' is stored escaped.
QString jsonEscaped(const QString &text)
{
    // A one-element compact array serialises as ["…"], and mid(2, size-4) strips the leading ["
    // and trailing "]: a"b becomes a\"b.
    const QByteArray json = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(json.mid(2, json.size() - 4));
}

QString first16(const QString &text)
{
    // The first 16 hex characters of the SHA-1, the form disc settings are named by.
    return sha1Hex(text).left(16);
}

QList<PathColumn> pathColumns(const QSqlDatabase &db)
{
    QList<PathColumn> out;
    // Every table with a dir column comes first, then those fixed extra columns that exist in this
    // database. Missing ones are skipped rather than failing the move.
    for (const QString &table : tablesWithColumn(db, QStringLiteral("dir")))
        out.append({table, QStringLiteral("dir")});
    static const char *const extra[][2] = {{"enrich_album", "nah_file"},
                                           {"tag_backup", "path"},
                                           {"share_root", "path"},
                                           {"albums", "cover"},
                                           {"albums", "family_cover"}};
    for (const auto &pair : extra) {
        const QString table = QString::fromLatin1(pair[0]);
        const QString column = QString::fromLatin1(pair[1]);
        if (hasColumn(db, table, column))
            out.append({table, column});
    }
    return out;
}

bool carrySleeves(const QSqlDatabase &db, const QHash<QString, QString> &pictureNames)
{
    // Covers named from a record's folder hash must be renamed after the move. Each is copied to
    // its new name, the old file is left in place, and the row is pointed at the copy.
    for (const char *col : {"cover", "family_cover"}) {
        const QString column = QString::fromLatin1(col);
        if (!hasColumn(db, QStringLiteral("albums"), column))
            continue;
        QList<QPair<qint64, QString>> updates;
        {
            QSqlQuery q(db);
            if (!execLogged(q,
                            QStringLiteral("SELECT id, %1 FROM albums WHERE instr(coalesce(%1,''), 'em-') > 0").arg(column),
                            "move: em covers"))
                continue;
            while (q.next()) {
                const QString file = art::coverFile(q.value(1).toString());
                if (file.isEmpty())
                    continue;
                const QString name = QFileInfo(file).fileName();
                // 43 characters is "em-" plus the 40 hex digits of a SHA-1, the same length as the
                // keys that step 3 puts in pictureNames.
                if (!name.startsWith(QLatin1String("em-")) || name.size() < 43)
                    continue;
                const auto mapped = pictureNames.constFind(name.left(43));
                if (mapped == pictureNames.cend())
                    continue;
                // Example: for "em-<40 hex>-back.jpg", suffix is ".jpg" and middle is "-back", so
                // the copy is named "<new em- name>-back.jpg" in its bucket. A dot inside the
                // first 43 characters leaves middle running to the end.
                const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
                const QString suffix = dot >= 0 ? name.mid(dot) : QString();
                const qsizetype middleEnd = dot >= 43 ? dot : name.size();
                const QString middle = name.mid(43, std::max<qsizetype>(0, middleEnd - 43));
                const QString newFile = art::shardedPath(mapped.value() + middle, suffix);
                // An existing file at the new name is reused, not overwritten. A failed copy
                // leaves that row's cover unchanged.
                if (!QFileInfo::exists(newFile)) {
                    if (!art::ensureFolderOf(newFile) || !QFile::copy(file, newFile))
                        continue;
                }
                // The new file's URL passes through storedCoverForm, so a copy inside the cache
                // folder is stored as "cache:<bucket>/<name>".
                updates.append({q.value(0).toLongLong(), art::storedCoverForm(QUrl::fromLocalFile(newFile).toString())});
            }
        }
        // Updates are applied only after the reading query has gone out of scope, so albums is not
        // changed while its rows are being stepped through. A failed update fails the whole move.
        for (const auto &update : std::as_const(updates)) {
            QSqlQuery u(db);
            u.prepare(QStringLiteral("UPDATE albums SET %1=? WHERE id=?").arg(column));
            u.addBindValue(update.second);
            u.addBindValue(update.first);
            if (!u.exec()) {
                qWarning().noquote() << QStringLiteral("[db] %1 failed: %2")
                                            .arg(QStringLiteral("move: em cover"), u.lastError().text().trimmed());
                return false;
            }
        }
    }
    return true;
}

} // namespace

// Returns the new path for anything at or inside from, and an empty string for anything else.
// Example: from "@3/Music", to "@5/M", path "@3/Music/A" gives "@5/M/A".
QString movedPath(const QString &path, const QString &from, const QString &to)
{
    if (path == from)
        return to;
    if (isSameOrInside(from, path))
        return to + path.mid(from.size());
    return QString();
}

bool rewriteMovedPaths(const QSqlDatabase &db, const QString &from, const QString &to, QString *error)
{
    // 1-2. The path columns, the new place empty in each, and what each holds under the old one.
    const QList<PathColumn> columns = pathColumns(db);
    QHash<QString, qint64> expected;
    for (const PathColumn &c : columns) {
        // Rows already at the new place would be merged with the moved ones and would upset the
        // counts, so the move stops before anything is written.
        const qint64 atNew = countUnderFolder(db, c.table, c.column, to);
        if (atNew != 0)
            return failMove(error, QStringLiteral("%1.%2 already has %3 rows at %4").arg(c.table, c.column, QString::number(atNew), to));
        expected.insert(c.name(), countUnderFolder(db, c.table, c.column, from));
    }

    // 3. The records under the old place: names made from their folder keys.
    QHash<QString, QString> pictureNames;
    QHash<QString, QString> discNames;
    {
        QSqlQuery q(db);
        // Since '0' is the character right after '/', the range picks out exactly the texts
        // starting with from + "/". For from "@1/A", "@1/A/x" is inside the range and "@1/AB" is
        // not.
        q.prepare(QStringLiteral("SELECT dir, badge, tracklist FROM albums WHERE dir = ? OR (dir >= ? AND dir < ?)"));
        q.addBindValue(from);
        q.addBindValue(QString(from + QLatin1Char('/')));
        q.addBindValue(QString(from + QLatin1Char('0')));
        if (!db::execOrLog(q, "move: albums"))
            return failMove(error, QStringLiteral("the records could not be read"));
        while (q.next()) {
            const QString dir = q.value(0).toString();
            const QString newDir = movedPath(dir, from, to);
            // Each record maps its old 43-character sleeve name to the one made from its new
            // folder. carrySleeves uses the map in step 10.
            pictureNames.insert(QStringLiteral("em-") + sha1Hex(dir), QStringLiteral("em-") + sha1Hex(newDir));
            const QString badge = q.value(1).toString();
            // Only records whose badge starts with "Blu" or "DVD" contribute disc-setting names.
            if (!badge.startsWith(QLatin1String("Blu")) && !badge.startsWith(QLatin1String("DVD")))
                continue;
            discNames.insert(first16(dir), first16(newDir));
            const QJsonArray tracks = QJsonDocument::fromJson(q.value(2).toString().toUtf8()).array();
            for (const QJsonValue &entry : tracks) {
                const QJsonObject o = entry.toObject();
                for (const char *field : {"bdDisc", "iso", "path"}) {
                    QString text = o.value(QLatin1String(field)).toString();
                    if (text.isEmpty())
                        continue;
                    // Relative entries are joined to the record's folder (without a leading "./")
                    // before they are hashed, so the names match the full paths. Entries that are
                    // already keys are used as they are.
                    if (!isKey(text)) {
                        if (text.startsWith(QLatin1String("./")))
                            text = text.mid(2);
                        text = dir + QLatin1Char('/') + text;
                    }
                    const QString moved = movedPath(text, from, to);
                    if (!moved.isEmpty())
                        discNames.insert(first16(text), first16(moved));
                }
            }
        }
    }

    // The music folders as they stand: the stored search roots are made of them.
    QStringList rootsBefore;
    {
        QSqlQuery q(db);
        // A failed read leaves the list empty, so the search roots are then split as stored
        // instead.
        if (q.exec(QStringLiteral("SELECT dir FROM root"))) {
            while (q.next())
                rootsBefore.append(q.value(0).toString());
        }
    }

    // 4. The family queue as it stands: the rewrite's triggers must not add to it.
    if (!execOn(db, QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS move_fd AS SELECT family FROM family_dirty"),
                "move: fd snapshot"))
        return failMove(error, QStringLiteral("could not start"));

    // 5. One update per path column.
    const qsizetype fromLength = from.toUcs4().size();
    for (const PathColumn &c : columns) {
        QSqlQuery u(db);
        const QString col = quotedName(c.column);
        u.prepare(QStringLiteral("UPDATE %1 SET %2 = ? || substr(%2, ?) WHERE %2 = ? OR (%2 >= ? AND %2 < ?)")
                      .arg(quotedName(c.table), col));
        u.addBindValue(to);
        u.addBindValue(qint64(fromLength + 1));
        u.addBindValue(from);
        u.addBindValue(QString(from + QLatin1Char('/')));
        u.addBindValue(QString(from + QLatin1Char('0')));
        if (!db::execOrLog(u, "move: rewrite"))
            return failMove(error, QStringLiteral("%1.%2 could not be rewritten").arg(c.table, c.column));
        const qint64 changed = u.numRowsAffected();
        const qint64 want = expected.value(c.name());
        // Any difference from the count taken in step 2 stops the move; the caller then rolls it
        // back.
        if (changed != want)
            return failMove(error, QStringLiteral("%1.%2: %3 rows changed, %4 expected").arg(c.table, c.column, QString::number(changed), QString::number(want)));
    }

    // 6. Track paths stored as keys of their own, matched as they stand in the JSON text.
    {
        // Only JSON strings that begin with the folder key and a slash match, so relative "./…"
        // entries stay as they are. For from "@1/A" the text matched is "@1/A/ preceded by its
        // opening quote.
        const QString oldText = QLatin1Char('"') + jsonEscaped(from) + QLatin1Char('/');
        const QString newText = QLatin1Char('"') + jsonEscaped(to) + QLatin1Char('/');
        QSqlQuery u(db);
        u.prepare(QStringLiteral("UPDATE albums SET tracklist = replace(tracklist, ?, ?) WHERE instr(tracklist, ?) > 0"));
        u.addBindValue(oldText);
        u.addBindValue(newText);
        u.addBindValue(oldText);
        if (!db::execOrLog(u, "move: tracklists"))
            return failMove(error, QStringLiteral("the track lists could not be rewritten"));
    }

    // 7. The family queue back to what it held.
    if (!execOn(db, QStringLiteral("DELETE FROM family_dirty WHERE family NOT IN (SELECT family FROM temp.move_fd)"),
                "move: fd restore")
        || !execOn(db, QStringLiteral("DROP TABLE temp.move_fd"), "move: fd drop"))
        return failMove(error, QStringLiteral("could not finish"));

    // 8. Pace notes follow; one whose new key is taken stays.
    for (const char *prefix : {"walk_us:", "read_us:"}) {
        QSqlQuery u(db);
        u.prepare(QStringLiteral("UPDATE meta SET key=? WHERE key=?"));
        u.addBindValue(QString(QLatin1String(prefix) + sha1Hex(to)));
        u.addBindValue(QString(QLatin1String(prefix) + sha1Hex(from)));
        // The result is not checked, so a pace note that cannot be renamed stays under its old key
        // without failing the move.
        db::execOrLog(u, "move: pace");
    }

    // 9. The stored search roots.
    {
        QSqlQuery q(db);
        if (q.exec(QStringLiteral("SELECT value FROM meta WHERE key='search_roots'")) && q.next()) {
            const QString stored = q.value(0).toString();
            const auto movedAll = [&from, &to](QStringList parts) {
                for (QString &part : parts) {
                    const QString moved = movedPath(part, from, to);
                    if (!moved.isEmpty())
                        part = moved;
                }
                std::sort(parts.begin(), parts.end());
                return parts.join(QLatin1Char('\n'));
            };
            // A folder name may hold a line feed, so the stored text is not split where it is the
            // folders' own list: those keys move whole. Another (stale) text is split as it stands,
            // unless a line feed in a key would cut it; the opening works the search texts out
            // again for it either way.
            QStringList sortedBefore = rootsBefore;
            std::sort(sortedBefore.begin(), sortedBefore.end());
            const bool keysHoldLineFeeds = std::any_of(rootsBefore.cbegin(), rootsBefore.cend(), [](const QString &k) {
                return k.contains(QLatin1Char('\n'));
            });
            QString updated = stored;
            // Example: roots "@1/B" and "@1/A" stored sorted as "@1/A\n@1/B". Moving "@1/A" to
            // "@2/A" stores "@1/B\n@2/A".
            if (stored == sortedBefore.join(QLatin1Char('\n')))
                updated = movedAll(rootsBefore);
            else if (!keysHoldLineFeeds && !from.contains(QLatin1Char('\n')))
                updated = movedAll(stored.split(QLatin1Char('\n'), Qt::SkipEmptyParts));
            QSqlQuery u(db);
            u.prepare(QStringLiteral("UPDATE meta SET value=? WHERE key='search_roots'"));
            u.addBindValue(updated);
            db::execOrLog(u, "move: search roots");
        }
    }

    // 10. Sleeves cached under a name made from the record's folder key.
    if (!pictureNames.isEmpty() && !carrySleeves(db, pictureNames))
        return failMove(error, QStringLiteral("a sleeve could not be moved"));

    // 11. Everything arrived.
    QStringList items;
    for (const PathColumn &c : columns) {
        // Checking both sides catches rows that something else added or changed during the
        // rewrite.
        const qint64 left = countUnderFolder(db, c.table, c.column, from);
        const qint64 arrived = countUnderFolder(db, c.table, c.column, to);
        const qint64 want = expected.value(c.name());
        if (left != 0 || arrived != want)
            items << QStringLiteral("%1: %2 left, %3 of %4 moved").arg(c.name(), QString::number(left), QString::number(arrived), QString::number(want));
    }
    if (!items.isEmpty())
        return failMove(error, QStringLiteral("not everything moved (%1)").arg(items.join(QStringLiteral("; "))));

    // 12. Per-disc settings, once the database holds the move.
    carryDiscSettings(discNames);
    qInfo().noquote() << QStringLiteral("[loc] folder %1 is now %2: %3 records")
                             .arg(from, to, QString::number(expected.value(QStringLiteral("albums.dir"))));
    return true;
}

namespace {

bool overlaps(const QString &a, const QString &b)
{
    // Compares keys as text: equal, or one lies under the other.
    return a == b || isUnder(a, b) || isUnder(b, a);
}

// A folder (a real path) lies inside another music folder or holds one. Keys alone do not tell:
// a folder under no anchor of the other gets an anchor of its own, and one tree would be listed
// under two keys.
bool overlapsAnotherFolder(const loc::AnchorList &anchors, const QStringList &roots, const QString &path)
{
    if (path.isEmpty())
        return false;
    for (const QString &dir : roots) {
        // A key that no anchor resolves is passed over.
        const QString other = pathForKeyIn(anchors, dir);
        if (!other.isEmpty() && (pathIsInside(other, path) || pathIsInside(path, other)))
            return true;
    }
    return false;
}

void dropNote(const QSqlDatabase &db)
{
    // With the note gone, the move is not tried again on the next opening.
    execOn(db, QStringLiteral("DELETE FROM meta WHERE key='relocate_pending'"), "move: drop");
}

// The music folders other than `except`; false when they cannot be read.
bool otherRoots(const QSqlDatabase &db, const QString &except, QStringList *out)
{
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("SELECT dir FROM root")))
        return false;
    while (q.next()) {
        const QString dir = q.value(0).toString();
        if (dir != except)
            out->append(dir);
    }
    return true;
}

bool pathExistsOnDisk(const QString &path)
{
    return QFileInfo::exists(path);
}

// Used where the transaction is rolled back but the pending note is kept, so the move is tried
// again.
const QString &notSaved()
{
    static const QString t = QStringLiteral("Moving the folder could not be saved. It will be tried again next time.");
    return t;
}

} // namespace

// Returns an empty string when there is no note or it is dropped without a word, and otherwise a
// message for the user. On commit, *oldKey and *newKey receive the keys.
QString runPendingFolderMove(const QSqlDatabase &db, QString *oldKey, QString *newKey)
{
    QString noteText;
    {
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("SELECT value FROM meta WHERE key='relocate_pending'")) || !q.next())
            return QString();
        noteText = q.value(0).toString();
    }
    const QJsonObject note = QJsonDocument::fromJson(noteText.toUtf8()).object();
    const QString kind = note.value(QStringLiteral("kind")).toString();
    const QString from = note.value(QStringLiteral("from")).toString();
    // A note whose from is not a key is thrown away silently, before any transaction starts.
    if (!isKey(from)) {
        dropNote(db);
        return QString();
    }

    DbTransaction tx(db, u"folder moved");
    // A failed begin keeps the note for the next opening.
    if (!tx.begin())
        return QStringLiteral("Moving the folder could not start. It will be tried again next time.");

    const bool undo = kind == u"undo";
    QString to;
    QString target;
    qint64 newAnchor = 0;
    if (undo) {
        to = note.value(QStringLiteral("to")).toString();
        if (!isKey(to)) {
            tx.rollback();
            dropNote(db);
            return QString();
        }
        QStringList roots;
        // When the other folders cannot be read, the overlap checks are skipped.
        if (otherRoots(db, from, &roots)) {
            const loc::AnchorList anchorsNow = readAnchorTable(db);
            const QString oldPlace = pathForKeyIn(anchorsNow, to);
            for (const QString &dir : std::as_const(roots)) {
                // On a conflict the undo note is also deleted, since the undo can never succeed.
                if (overlaps(dir, to) || overlapsAnotherFolder(anchorsNow, {dir}, oldPlace)) {
                    tx.rollback();
                    dropNote(db);
                    execOn(db, QStringLiteral("DELETE FROM meta WHERE key='relocate_undo'"), "undo: not possible");
                    return QStringLiteral("The old place is already one of your folders, so the move was not undone.");
                }
            }
        }
    } else {
        {
            QSqlQuery q(db);
            q.prepare(QStringLiteral("SELECT 1 FROM root WHERE dir=?"));
            q.addBindValue(from);
            // Moving a folder that has left the list would rewrite nothing, so the note is
            // dropped.
            if (!db::execOrLog(q, "move: root") || !q.next()) {
                tx.rollback();
                dropNote(db);
                return QStringLiteral("A folder you moved is no longer in your list, so nothing was changed.");
            }
        }
        // The system drive here is the file system root "/".
        const QString given = note.value(QStringLiteral("to")).toString();
        target = given.isEmpty() ? QString() : QDir::cleanPath(given);
        // A missing folder, or the file system root, is refused before any anchor is written.
        if (target.isEmpty() || !QFileInfo(target).isDir() || target == u"/") {
            tx.rollback();
            dropNote(db);
            return QStringLiteral("The folder you pointed at is not there now, so nothing was changed. Try Moved? Find "
                                  "it… again.");
        }
        const loc::Anchor candidate = anchorForPath(desktop::volumeMounts(), target, pathExistsOnDisk);
        const loc::AnchorList table = readAnchorTable(db);
        const loc::Anchor *use = nullptr;
        for (const loc::Anchor &a : table) {
            // The loop does not break, so when several anchors qualify, the last one in the table
            // is used. Example: anchor 4 at "/media/x" and target "/media/x/Music" give
            // "@4/Music".
            if (!candidate.uuid.isEmpty() && a.uuid == candidate.uuid && a.inner == candidate.inner && isUnder(a.at, target))
                use = &a;
        }
        if (use) {
            to = QLatin1Char('@') + QString::number(use->id) + target.mid(use->at.size());
        } else {
            QSqlQuery ins(db);
            ins.prepare(QStringLiteral("INSERT INTO anchor(uuid, inner, at) VALUES(?,?,?)"));
            // An empty uuid is stored as SQL NULL and a null inner as an empty string.
            ins.addBindValue(candidate.uuid.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(candidate.uuid));
            ins.addBindValue(candidate.inner.isNull() ? QStringLiteral("") : candidate.inner);
            ins.addBindValue(candidate.at);
            if (!db::execOrLog(ins, "move: anchor")) {
                tx.rollback();
                return notSaved();
            }
            // The new anchor's id goes into the undo record, so an undo can delete it again.
            newAnchor = ins.lastInsertId().toLongLong();
            to = QLatin1Char('@') + QString::number(newAnchor) + target.mid(candidate.at.size());
        }
        QStringList roots;
        if (otherRoots(db, from, &roots)) {
            const loc::AnchorList anchorsNow = readAnchorTable(db);
            for (const QString &dir : std::as_const(roots)) {
                // The check runs only once the new key exists, on both the key and the real path
                // of the target.
                if (overlaps(dir, to) || overlapsAnotherFolder(anchorsNow, {dir}, target)) {
                    tx.rollback();
                    dropNote(db);
                    return QStringLiteral("That folder is already in your library, so nothing was moved. Remove the "
                                          "other entry first.");
                }
            }
        }
    }

    if (!rewriteMovedPaths(db, from, to)) {
        tx.rollback();
        dropNote(db);
        if (undo)
            execOn(db, QStringLiteral("DELETE FROM meta WHERE key='relocate_undo'"), "undo: failed");
        return QStringLiteral("Moving the folder could not be finished, so nothing was changed.");
    }

    if (undo) {
        // Only the anchor inserted by the original move is recorded (0 when an existing one was
        // reused). It is deleted only when no dir column still refers to it.
        const qint64 anchorId = note.value(QStringLiteral("anchor")).toVariant().toLongLong();
        if (anchorId > 0) {
            const QString anchorKey = QLatin1Char('@') + QString::number(anchorId);
            bool used = false;
            for (const QString &table : tablesWithColumn(db, QStringLiteral("dir"))) {
                if (countUnderFolder(db, table, QStringLiteral("dir"), anchorKey) != 0) {
                    used = true;
                    break;
                }
            }
            if (!used) {
                QSqlQuery del(db);
                del.prepare(QStringLiteral("DELETE FROM anchor WHERE id=?"));
                del.addBindValue(anchorId);
                db::execOrLog(del, "move: anchor gone");
            }
        }
        // Only the two folders of this undo lose their notes; other folders keep theirs.
        QSqlQuery del(db);
        del.prepare(QStringLiteral("DELETE FROM meta WHERE key='relocate_undo' OR key IN (?,?,?,?,?,?)"));
        // The six placeholders take the fresh, held and accept note keys of from and then of to.
        for (const QString &key : {from, to}) {
            del.addBindValue(QString(QStringLiteral("relocate_fresh:") + key));
            del.addBindValue(QString(QStringLiteral("relocate_held:") + key));
            del.addBindValue(QString(QStringLiteral("relocate_accept:") + key));
        }
        db::execOrLog(del, "move: undo done");
    } else {
        const QString was = pathForKeyIn(readAnchorTable(db), from);
        // The record swaps from and to, so a later undo runs this same function on the reverse
        // move. "was" is the real path the old key stood for.
        const QJsonObject record{{QStringLiteral("from"), to},
                                 {QStringLiteral("to"), from},
                                 {QStringLiteral("anchor"), double(newAnchor)},
                                 {QStringLiteral("was"), was}};
        QSqlQuery undoRow(db);
        undoRow.prepare(QStringLiteral("INSERT OR REPLACE INTO meta(key,value) VALUES('relocate_undo',?)"));
        undoRow.addBindValue(QString::fromUtf8(QJsonDocument(record).toJson(QJsonDocument::Compact)));
        QSqlQuery brake(db);
        brake.prepare(QStringLiteral("INSERT OR REPLACE INTO meta(key,value) VALUES(?, '1')"));
        brake.addBindValue(QString(QStringLiteral("relocate_fresh:") + to));
        // Without its brake the next scan could drop the moved records unasked, and without the
        // undo row the move could not be taken back: either failing fails the move.
        if (!db::execOrLog(undoRow, "move: undo row") || !db::execOrLog(brake, "move: brake")) {
            tx.rollback();
            return notSaved();
        }
    }
    // Deleted inside the transaction, so the note survives if the commit fails.
    execOn(db, QStringLiteral("DELETE FROM meta WHERE key='relocate_pending'"), "move: done");

    if (!tx.commit())
        return notSaved();
    // The keys are reported only after a successful commit.
    if (oldKey)
        *oldKey = from;
    if (newKey)
        *newKey = to;
    return undo ? QStringLiteral("The folder is back where it was.")
                : QStringLiteral("Your music folder is now %1. Everything moved with it.").arg(target);
}

} // namespace quenlet::libint
