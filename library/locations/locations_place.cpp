// Placing anchors on volumes, and the folder-key operations that renames and moves share.

#include "library/locations/locations.h"

#include "core/settings.h"
#include "library/db.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QFileInfo>
#include <QMap>
#include <QSet>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>

namespace quenlet::libint {

namespace {

// A name from the catalogue or the code, quoted for splicing into a statement.
QString quoted(const QString &name)
{
    QString inner = name;
    // Each double quote inside the name is doubled, so the whole name stays one quoted identifier:
    // a"b becomes "a""b".
    inner.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + inner + QLatin1Char('"');
}

} // namespace

loc::Anchor anchorForPath(const Volumes &volumes, const QString &path, const ExistsTest &exists)
{
    // The chosen volume is the longest mount path among those for which prefixLength does not
    // answer negative. The strict comparison keeps the earlier mount on a tie.
    const platform::Mount *best = nullptr;
    for (const platform::Mount &m : volumes) {
        if (prefixLength(m.path, path) < 0)
            continue;
        if (!best || m.path.size() > best->path.size())
            best = &m;
    }
    // With no such mount, the anchor is the path itself with no uuid, which insertAnchor logs as
    // having no lasting identity.
    loc::Anchor candidate;
    candidate.at = path;
    if (!best)
        return candidate;
    // A mount with a non-empty path becomes the anchor place and carries its uuid and inner. The
    // part of the path below the mount is left for the key's tail.
    if (!best->path.isEmpty()) {
        candidate.at = best->path;
        candidate.uuid = best->uuid;
        candidate.inner = best->inner;
        return candidate;
    }
    // The file system's root volume: the anchor stays at the folder, but knows its volume.
    if (exists && exists(path)) {
        // The uuid is attached only when the test reports the folder present; an empty test counts
        // as absent. In that case inner becomes the volume's inner with the whole path appended.
        // Otherwise the anchor stays bare at the folder.
        candidate.uuid = best->uuid;
        candidate.inner = best->inner + path;
    }
    return candidate;
}

// Returns the id of the stored anchor, or 0 when the insert fails or yields no positive id.
// Callers treat any id below 1 as failure.
qint64 insertAnchor(const QSqlDatabase &db, loc::AnchorList &list, const loc::Anchor &candidate)
{
    // A list entry with the same place, uuid and inner is reused, so asking twice for one
    // candidate stores one row.
    for (const loc::Anchor &a : list) {
        if (a.at == candidate.at && a.uuid == candidate.uuid && a.inner == candidate.inner)
            return a.id;
    }
    QSqlQuery q(db);
    q.prepare(QStringLiteral("INSERT INTO anchor(uuid, inner, at) VALUES(?,?,?)"));
    // An empty uuid is stored as SQL NULL. Null inner and at become '', because the anchor table
    // declares both NOT NULL.
    q.addBindValue(candidate.uuid.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(candidate.uuid));
    q.addBindValue(candidate.inner.isNull() ? QString(QLatin1String("")) : candidate.inner);
    q.addBindValue(candidate.at.isNull() ? QString(QLatin1String("")) : candidate.at);
    if (!quenlet::db::execOrLog(q, "loc: anchor"))
        return 0;
    const qint64 id = q.lastInsertId().toLongLong();
    if (id <= 0)
        return 0;
    // The list is kept in step with the table, so later lookups and the reuse check above see this
    // anchor within the same pass.
    list.append(loc::Anchor{id, candidate.uuid, candidate.inner, candidate.at});
    qInfo().noquote() << QStringLiteral("[loc] anchor @%1 = %2%3")
                             .arg(QString::number(id), candidate.at.isEmpty() ? QStringLiteral("/") : candidate.at,
                                  candidate.uuid.isEmpty() ? QStringLiteral(" (no lasting identity)")
                                                           : QStringLiteral(" (volume %1)").arg(candidate.uuid));
    return id;
}

// Succeeds at once when the path already has a key. Otherwise the anchor goes on the parent
// folder: /music/a/b gets a candidate for /music/a. /music (parent /) or a bare name (parent .) is
// anchored at itself. Reusing an existing anchor also counts as success.
bool placeAnchor(const QSqlDatabase &db, loc::AnchorList &list, const Volumes &volumes, const QString &path)
{
    if (!keyForPathIn(list, path, {}).isEmpty())
        return true;
    // A folder right below the file system's root (or a bare name) is its own anchor; here no
    // drive letters make roots of their own.
    const QString parent = QFileInfo(path).path();
    const bool underRoot = parent == QLatin1String("/") || parent == QLatin1String(".");
    const QString folder = underRoot ? path : parent;
    const loc::Anchor candidate =
        anchorForPath(volumes, folder, [](const QString &p) { return QFileInfo::exists(p); });
    return insertAnchor(db, list, candidate) >= 1;
}

// Returns the listed tables that exist in the database, in the fixed order below. When
// leaveListenerTables is set, those marked true are left out. If the table listing fails, nothing
// counts as present and the result is empty.
QStringList pathTables(const QSqlDatabase &db, bool leaveListenerTables)
{
    struct Table
    {
        const char *name;
        bool listener;
    };
    static const Table tables[] = {
        {"overrides", true},      {"listener_version", true}, {"enrich_refused", true}, {"enrich_album", false},
        {"album_genre", false},   {"album_person", false},    {"enrich_proposal", false}, {"nah_track", false},
        {"health", false},        {"album_artist", false},    {"loudness", false},       {"genre_hint_tried", false},
        {"shelf_seen", false},    {"arriving", false},
    };
    QSet<QString> present;
    QSqlQuery q(db);
    if (q.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type='table'"))) {
        while (q.next())
            present.insert(q.value(0).toString());
    }
    QStringList out;
    for (const Table &t : tables) {
        if (leaveListenerTables && t.listener)
            continue;
        const QString name = QString::fromLatin1(t.name);
        if (present.contains(name))
            out.append(name);
    }
    return out;
}

qint64 countUnderFolder(const QSqlDatabase &db, const QString &table, const QString &column, const QString &key)
{
    QSqlQuery q(db);
    const QString c = quoted(column);
    // The range works because '0' is the character right after '/', so every text starting with
    // key/ sorts in [key/, key0). For key @3/music it counts @3/music and @3/music/a, but not
    // @3/music-x (below the range) or @3/musical (above it).
    q.prepare(QStringLiteral("SELECT count(*) FROM %1 WHERE %2 = ? OR (%2 >= ? AND %2 < ?)").arg(quoted(table), c));
    q.addBindValue(key);
    q.addBindValue(QString(key + QLatin1Char('/')));
    q.addBindValue(QString(key + QLatin1Char('0')));
    // Answers -1 when the query fails or returns no row.
    if (!quenlet::db::execOrLog(q, "move: count") || !q.next())
        return -1;
    return q.value(0).toLongLong();
}

// Under case-sensitive comparison no rename can be case-only, so the result is empty. Otherwise
// each list is case-folded, and a folded form met twice in one list is dropped from that list as
// ambiguous. A folded form present in both lists with different spellings gives an (old, new)
// pair, e.g. /m/Abba before and /m/ABBA after. The pairs come back sorted.
QList<QPair<QString, QString>> caseOnlyRenames(const QStringList &before, const QStringList &after,
                                               Qt::CaseSensitivity sensitivity)
{
    QList<QPair<QString, QString>> pairs;
    if (sensitivity == Qt::CaseSensitive)
        return pairs;
    const auto foldMap = [](const QStringList &paths) {
        QHash<QString, QString> map;
        QSet<QString> twice;
        for (const QString &p : paths) {
            const QString folded = p.toCaseFolded();
            if (map.contains(folded))
                twice.insert(folded);
            else
                map.insert(folded, p);
        }
        for (const QString &f : twice)
            map.remove(f);
        return map;
    };
    const QHash<QString, QString> oldMap = foldMap(before);
    const QHash<QString, QString> newMap = foldMap(after);
    for (auto it = oldMap.cbegin(); it != oldMap.cend(); ++it) {
        const auto found = newMap.constFind(it.key());
        if (found != newMap.cend() && found.value() != it.value())
            pairs.append({it.value(), found.value()});
    }
    std::sort(pairs.begin(), pairs.end());
    return pairs;
}

// For each setting under a disc prefix, the 16 characters after the prefix are looked up in
// newNames. On a hit, the value is copied to a key with the new 16 characters and the same tail.
// The old key is kept, and an existing new key is never overwritten.
void carryDiscSettings(const QHash<QString, QString> &newNames)
{
    if (newNames.isEmpty())
        return;
    static const QLatin1String prefixes[] = {QLatin1String("bluray/choice/"), QLatin1String("bluray/record/"),
                                             QLatin1String("dvda/choice/")};
    quenlet::Settings settings;
    int carried = 0;
    const QStringList keys = settings.allKeys();
    for (const QString &key : keys) {
        for (const QLatin1String &prefix : prefixes) {
            if (!key.startsWith(prefix))
                continue;
            // A key too short for 16 characters yields a shorter id, which the size check rejects.
            // break skips the other prefixes, which cannot match a key that already began with
            // this one.
            const QString id = key.mid(prefix.size(), 16);
            const auto found = newNames.constFind(id);
            if (id.size() != 16 || found == newNames.cend())
                break;
            const QString newKey = prefix + found.value() + key.mid(prefix.size() + 16);
            if (!settings.contains(newKey)) {
                settings.setValue(newKey, settings.value(key));
                ++carried;
            }
            break;
        }
    }
    if (carried > 0) {
        qInfo().noquote()
            << QStringLiteral("[loc] %1 choice(s) on Blu-ray / DVD-Audio discs carried to the new names").arg(carried);
    }
}

// Returns the tables, SQLite's own excepted, that have a column named exactly column. The result
// is empty if the tables cannot be listed, and a table whose table_info fails is skipped. In
// table_info rows, value 1 is the column name.
QStringList tablesWithColumn(const QSqlDatabase &db, const QString &column)
{
    QStringList names;
    {
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'")))
            return {};
        while (q.next())
            names.append(q.value(0).toString());
    }
    QStringList out;
    for (const QString &table : names) {
        QSqlQuery info(db);
        if (!info.exec(QStringLiteral("PRAGMA table_info(%1)").arg(quoted(table))))
            continue;
        while (info.next()) {
            if (info.value(1).toString() == column) {
                out.append(table);
                break;
            }
        }
    }
    return out;
}

QString sha1Hex(const QString &text)
{
    // Gives the lowercase hex of the UTF-8 text's SHA-1, always 40 characters long. Callers use
    // prefixes of it, or a 43-character stem after em-.
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toHex());
}

} // namespace quenlet::libint
