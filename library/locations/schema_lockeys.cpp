// Ladder steps 49 to 54: an older library, whose rows hold full paths, gets its anchors and then
// has every stored path rewritten as a location key, table by table, then its track lists and
// sleeve addresses. Each step runs inside the ladder runner's write transaction on the tidying
// thread (or the GUI thread at the opening) and answers false to have everything it did rolled back.

#include "library/locations/locations.h"

#include "core/settings.h"
#include "library/locations/coverpaths.h"
#include "library/db.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QSqlQuery>
#include <QUrl>
#include <QVariant>

#include <algorithm>

namespace quenlet::libint {

namespace {

QString quoted(const QString &name)
{
    QString inner = name;
    // Doubles each double quote so the name stays one quoted identifier.
    inner.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + inner + QLatin1Char('"');
}

// A plain function, so it can serve both as the count_if predicate and as the exists test passed
// to anchorForPath.
bool fileExists(const QString &path)
{
    return QFileInfo::exists(path);
}

// (table, column) pairs that hold paths besides the dir columns.
struct PathPair
{
    const char *table;
    const char *column;
};

QString text(const char *latin1)
{
    return QString::fromLatin1(latin1);
}

// Marks a finished step by setting the meta key to 1. INSERT OR REPLACE lets a rerun write the
// same mark again.
bool runNote(const QSqlDatabase &db, const char *key, const char *label)
{
    QSqlQuery q(db);
    q.prepare(QStringLiteral("INSERT OR REPLACE INTO meta(key,value) VALUES(?,'1')"));
    q.addBindValue(text(key));
    return quenlet::db::execOrLog(q, label);
}

// A file name's part before its last dot, and the part from that dot on (empty without a dot).
QPair<QString, QString> splitSuffix(const QString &fileName)
{
    // Example: a.b.jpg gives (a.b, .jpg), and a name without a dot gives itself and a null suffix.
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return {fileName, QString()};
    return {fileName.left(dot), fileName.mid(dot)};
}

// The anchors by place, for finding the innermost anchor of many paths (one lookup per folder
// level instead of a walk over every anchor); of two anchors at one place the older wins. Anchors
// appended to the list later join with add().
class Places
{
public:
    explicit Places(const loc::AnchorList &list) { add(list); }

    // Takes in only the entries from m_seen on, which assumes the list grows only at its end;
    // calling it after each append costs just the new anchors. An anchor with a smaller id
    // replaces a later one at the same place.
    void add(const loc::AnchorList &list)
    {
        for (qsizetype i = m_seen; i < list.size(); ++i) {
            const loc::Anchor &a = list.at(i);
            const auto found = m_byPlace.constFind(a.at);
            if (found == m_byPlace.cend() || a.id < found.value())
                m_byPlace.insert(a.at, a.id);
        }
        m_seen = list.size();
    }

    // The path's key, or empty when no anchor holds it.
    QString keyFor(const QString &path) const
    {
        // Tries the whole path first, then drops the last /-segment each round. With anchor @3 at
        // /media/x, /media/x/Album/cd1 misses twice and then gives @3/Album/cd1, while /media/x
        // itself gives @3. Once /music is cut at index 0, the empty place is tried, so an anchor
        // stored at an empty place catches any absolute path.
        QString place = path;
        for (;;) {
            const auto found = m_byPlace.constFind(place);
            if (found != m_byPlace.cend())
                return QLatin1Char('@') + QString::number(found.value()) + QStringView(path).mid(place.size());
            const qsizetype slash = place.lastIndexOf(QLatin1Char('/'));
            if (slash < 0)
                return QString();
            place.truncate(slash);
        }
    }

private:
    // Maps each anchor place to the smallest id seen there.
    QHash<QString, qint64> m_byPlace;
    // Counts the list entries that add has already taken in.
    qsizetype m_seen = 0;
};

} // namespace

// Returns the music folders from the settings in their stored order, cleaned, with blank entries
// dropped. That order later becomes each root's pos.
QStringList foldersFromSettings()
{
    QStringList out;
    const QStringList stored = quenlet::Settings().value(QStringLiteral("library/folders")).toStringList();
    for (const QString &folder : stored) {
        if (folder.trimmed().isEmpty())
            continue;
        out.append(QDir::cleanPath(folder));
    }
    return out;
}

// Checks that the folder's drive really holds its records. The album dirs below it (still full
// paths here) are sampled at up to five spread positions in id order, and the test passes when at
// least min(samples, 3) of them exist. With 10 dirs, indices 0, 2, 4, 6, 8 are sampled and 3 must
// exist; with 2 dirs, both are sampled and both must exist. No dirs, or a failed query, count as
// holding.
bool driveHoldsRecords(const QSqlDatabase &db, const QString &folder)
{
    QStringList dirs;
    QSqlQuery q(db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT dir FROM albums WHERE dir >= ? AND dir < ? ORDER BY id"));
    // Selects the rows whose dir starts with folder/, relying on '0' sorting right after '/'.
    q.addBindValue(QString(folder + QLatin1Char('/')));
    q.addBindValue(QString(folder + QLatin1Char('0')));
    if (q.exec()) {
        while (q.next())
            dirs.append(q.value(0).toString());
    }
    const qsizetype n = dirs.size();
    if (n == 0)
        return true;
    QStringList samples;
    for (qsizetype i = 0; i < 5; ++i) {
        const QString &dir = dirs.at(std::min(n - 1, i * n / 5));
        if (!samples.contains(dir))
            samples.append(dir);
    }
    const qsizetype present = std::count_if(samples.cbegin(), samples.cend(), fileExists);
    return present >= std::min<qsizetype>(samples.size(), 3);
}

// Answers -1 on failure, which stepLocRest's check counts as paths left over.
qint64 countPathsNotKeys(const QSqlDatabase &db, const QString &table, const QString &column)
{
    QSqlQuery q(db);
    const QString c = quoted(column);
    if (!q.exec(QStringLiteral("SELECT count(*) FROM %1 WHERE coalesce(%2,'') <> '' AND substr(%2,1,1) <> '@'")
                    .arg(quoted(table), c))
        || !q.next())
        return -1;
    return q.value(0).toLongLong();
}

// Disc settings are named by the first 16 hex characters of a path's SHA-1. For records whose
// badge begins with Blu or DVD, this maps the dir and each track's bdDisc, iso and path fields to
// the same prefix of their key's SHA-1, then carries the settings. It reads albums.dir as full
// paths, so it must run before that column is rewritten. A failed query carries nothing and still
// answers true.
bool carryDiscChoices(const QSqlDatabase &db, const loc::AnchorList &list)
{
    QHash<QString, QString> names;
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT dir, tracklist FROM albums WHERE badge LIKE 'Blu%' OR badge LIKE 'DVD%'")))
        return true;
    static const QString fields[] = {QStringLiteral("bdDisc"), QStringLiteral("iso"), QStringLiteral("path")};
    while (q.next()) {
        QStringList paths{q.value(0).toString()};
        // JSON that does not parse yields an empty array, so such a record contributes only its
        // dir.
        const QJsonArray tracks = QJsonDocument::fromJson(q.value(1).toString().toUtf8()).array();
        for (const QJsonValue &entry : tracks) {
            const QJsonObject object = entry.toObject();
            for (const QString &field : fields) {
                const QString value = object.value(field).toString();
                if (!value.isEmpty() && !paths.contains(value))
                    paths.append(value);
            }
        }
        for (const QString &path : paths) {
            const QString key = keyForPathIn(list, path, {});
            if (!key.isEmpty())
                names.insert(sha1Hex(path).left(16), sha1Hex(key).left(16));
        }
    }
    carryDiscSettings(names);
    return true;
}

// Cached pictures taken from the records' own files are named em- plus the SHA-1 of the album's
// dir. Each one is copied to a name built from the dir's key, keeping the rest of the name and the
// suffix, and covers using old names are pointed at the new files. The old files stay. Answers
// false only when a query or cover update fails; a failed copy just goes uncounted.
bool carryEmbeddedPictures(const QSqlDatabase &db, const loc::AnchorList &list)
{
    QHash<QString, QString> names;
    {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        if (!q.exec(QStringLiteral("SELECT dir FROM albums")))
            return false;
        while (q.next()) {
            const QString dir = q.value(0).toString();
            const QString key = keyForPathIn(list, dir, {});
            if (!key.isEmpty())
                names.insert(QStringLiteral("em-") + sha1Hex(dir), QStringLiteral("em-") + sha1Hex(key));
        }
    }

    int copied = 0;
    if (!names.isEmpty()) {
        // shardedPath gives a file inside a bucket folder, so two parent steps reach the folder
        // that holds every bucket.
        const QString cache = QFileInfo(QFileInfo(art::shardedPath(QStringLiteral("em-00"), QString())).path()).path();
        const QStringList buckets = QDir(cache).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        for (const QString &bucket : buckets) {
            const QDir folder(cache + QLatin1Char('/') + bucket);
            const QStringList files = folder.entryList({QStringLiteral("em-*")}, QDir::Files, QDir::Name);
            for (const QString &file : files) {
                // em- and the 40 hex characters form a 43-character stem; whatever follows it in
                // the base name is kept on the new name.
                const auto found = names.constFind(file.left(43));
                if (found == names.cend())
                    continue;
                const auto [base, suffix] = splitSuffix(file);
                const QString target = art::shardedPath(found.value() + base.mid(43), suffix);
                // An existing target is left as it is, so a rerun copies nothing twice.
                if (QFileInfo::exists(target))
                    continue;
                if (QDir().mkpath(QFileInfo(target).absolutePath()) && QFile::copy(folder.filePath(file), target))
                    ++copied;
            }
        }
    }

    QList<QPair<qint64, QString>> covers;
    {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        if (!q.exec(QStringLiteral("SELECT id, cover FROM albums WHERE instr(coalesce(cover,''), '/em-') > 0")))
            return false;
        while (q.next()) {
            const QString cover = q.value(1).toString();
            // The file name starts at the em- after the last slash that precedes it.
            const QString fileName = cover.mid(cover.lastIndexOf(QLatin1String("/em-")) + 1);
            const auto found = names.constFind(fileName.left(43));
            if (found == names.cend())
                continue;
            const auto [base, suffix] = splitSuffix(fileName);
            const QString target = art::shardedPath(found.value() + base.mid(43), suffix);
            // Updates are queued and run after the SELECT finishes, not while it still reads
            // albums.
            covers.append({q.value(0).toLongLong(), QUrl::fromLocalFile(target).toString()});
        }
    }
    for (const auto &[id, cover] : covers) {
        QSqlQuery u(db);
        u.prepare(QStringLiteral("UPDATE albums SET cover=? WHERE id=?"));
        u.addBindValue(cover);
        u.addBindValue(id);
        if (!quenlet::db::execOrLog(u, "loc: em cover"))
            return false;
    }
    if (copied > 0 || !covers.isEmpty()) {
        qInfo().noquote() << QStringLiteral("[loc] pictures taken from the records' own files: %1 renamed to the new "
                                            "names, %2 sleeves follow")
                                 .arg(copied)
                                 .arg(covers.size());
    }
    return true;
}

// Rewrites each path in table.column that some anchor holds into its key, using one UPDATE over a
// temporary map. Values already starting with @, empty values and paths no anchor holds stay as
// they are. Answers true without doing anything when there are no anchors, and false on any failed
// statement.
bool rewriteColumnToKeys(const QSqlDatabase &db, const QString &table, const QString &column,
                         const loc::AnchorList &list)
{
    if (list.isEmpty())
        return true;

    const Places places(list);
    const QString t = quoted(table);
    const QString c = quoted(column);
    // Every stored path and its key, so that one statement rewrites the whole column.
    if (!execOn(db, "CREATE TEMP TABLE IF NOT EXISTS loc_map(old TEXT PRIMARY KEY, new TEXT NOT NULL) WITHOUT ROWID",
                "loc: map")
        || !execOn(db, "DELETE FROM temp.loc_map", "loc: map"))
        return false;
    {
        QStringList paths;
        {
            QSqlQuery q(db);
            q.setForwardOnly(true);
            if (!execLogged(q,
                            QStringLiteral("SELECT DISTINCT %1 FROM %2 WHERE coalesce(%1,'') <> '' AND "
                                           "substr(%1,1,1) <> '@'")
                                .arg(c, t),
                            "loc: paths"))
                return false;
            while (q.next())
                paths.append(q.value(0).toString());
        }
        QSqlQuery insert(db);
        insert.prepare(QStringLiteral("INSERT INTO temp.loc_map(old, new) VALUES(?,?)"));
        // old is the map's primary key; the DISTINCT above keeps these inserts from colliding.
        for (const QString &path : std::as_const(paths)) {
            const QString key = places.keyFor(path);
            if (key.isEmpty())
                continue;
            insert.bindValue(0, path);
            insert.bindValue(1, key);
            if (!quenlet::db::execOrLog(insert, "loc: map"))
                return false;
        }
    }

    struct Index
    {
        QString name;
        QString sql;
    };
    QList<Index> aside;
    {
        QSqlQuery q(db);
        // Indexes with NULL sql are the ones SQLite makes itself for constraints; they cannot be
        // dropped and are left alone.
        q.prepare(QStringLiteral(
            "SELECT name, sql FROM sqlite_master WHERE type='index' AND tbl_name=? AND sql IS NOT NULL"));
        q.addBindValue(table);
        if (!quenlet::db::execOrLog(q, "loc: indexes"))
            return false;
        // Matches the column name only as a whole word, so a column named dir does not pick up an
        // index that only mentions dirty.
        const QRegularExpression word(QStringLiteral("(?<![A-Za-z0-9_])%1(?![A-Za-z0-9_])")
                                          .arg(QRegularExpression::escape(column)));
        while (q.next()) {
            const QString sql = q.value(1).toString();
            if (word.match(sql).hasMatch())
                aside.append({q.value(0).toString(), sql});
        }
    }
    // The indexes over the column are made again once, after the rewrite, rather than kept in step row by row.
    for (const Index &index : aside) {
        if (!execOn(db, QStringLiteral("DROP INDEX %1").arg(quoted(index.name)), "loc: drop index"))
            return false;
    }
    // A row whose value is not in the map finds no m.old and keeps its value.
    if (!execOn(db,
                QStringLiteral("UPDATE %1 SET %2 = m.new FROM temp.loc_map AS m WHERE m.old = %1.%2").arg(t, c),
                "loc: rewrite")
        || !execOn(db, "DELETE FROM temp.loc_map", "loc: map"))
        return false;
    // Each index is recreated from its own stored statement, so its name and definition stay the
    // same.
    for (const Index &index : aside) {
        if (!execOn(db, index.sql, "loc: rebuild index"))
            return false;
    }
    return true;
}

// Step 49 creates the anchor and root tables and gives each music folder an anchor, then anchors
// every other folder a stored path lies in. It then rebuilds root, renames the pace notes and
// carries disc choices and embedded pictures. albums.dir is rewritten only after that, because the
// carrying reads the column as full paths.
bool stepLocAnchors(const QSqlDatabase &db, const schema::Progress &)
{
    if (!execOn(db,
                "CREATE TABLE IF NOT EXISTS anchor(id INTEGER PRIMARY KEY, uuid TEXT, inner TEXT NOT NULL DEFAULT '', "
                "at TEXT NOT NULL)",
                "loc: anchor table")
        || !execOn(db, "CREATE TABLE IF NOT EXISTS root(dir TEXT PRIMARY KEY, pos INTEGER NOT NULL)", "loc: root table"))
        return false;

    loc::AnchorList list = readAnchorTable(db);
    const Volumes volumes = desktop::volumeMounts();
    const QStringList folders = foldersFromSettings();

    // Each music folder gets the anchor of the volume that holds it, unless that drive does not
    // hold its records (another drive took its place): then an anchor of its own, without a drive.
    for (const QString &folder : folders) {
        if (!keyForPathIn(list, folder, {}).isEmpty())
            continue;
        loc::Anchor candidate = anchorForPath(volumes, folder, fileExists);
        // Only an anchor tied to a drive is tested; one without a uuid has no drive to doubt.
        if (!candidate.uuid.isEmpty() && !driveHoldsRecords(db, folder)) {
            qWarning().noquote() << QStringLiteral("[loc] the drive at %1 does not hold the records of %2 — the folder "
                                                   "is noted without a drive, until the right one shows up")
                                        .arg(candidate.at, folder);
            candidate = loc::Anchor{0, QString(), QString(), folder};
        }
        if (insertAnchor(db, list, candidate) < 1)
            return false;
    }

    // Anchors for every other folder a stored path lies in.
    Places places(list);
    // places is fed each new anchor through add, so a later value under the same parent folder is
    // found covered.
    for (const QString &table : tablesWithColumn(db, QStringLiteral("dir"))) {
        QStringList values;
        {
            QSqlQuery q(db);
            if (!q.exec(QStringLiteral("SELECT DISTINCT dir FROM %1 WHERE substr(dir,1,1) <> '@'").arg(quoted(table))))
                return false;
            while (q.next()) {
                const QString value = q.value(0).toString();
                if (!value.isEmpty() && places.keyFor(value).isEmpty())
                    values.append(value);
            }
        }
        for (const QString &value : values) {
            // An anchor placed for an earlier value of this table may hold this one already.
            if (!places.keyFor(value).isEmpty())
                continue;
            if (!placeAnchor(db, list, volumes, value))
                return false;
            places.add(list);
        }
    }
    static const PathPair pairs[] = {{"tag_backup", "path"}, {"share_root", "path"}, {"enrich_album", "nah_file"}};
    for (const PathPair &pair : pairs) {
        const QString table = text(pair.table);
        const QString column = text(pair.column);
        if (!hasColumn(db, table, column))
            continue;
        QStringList values;
        {
            QSqlQuery q(db);
            const QString c = quoted(column);
            if (!q.exec(QStringLiteral("SELECT DISTINCT %2 FROM %1 WHERE coalesce(%2,'')<>'' AND substr(%2,1,1)<>'@'")
                            .arg(quoted(table), c)))
                return false;
            while (q.next())
                values.append(q.value(0).toString());
        }
        // share_root holds folders, which are anchored as given. The other columns hold files, so
        // the folder holding the file is passed on.
        const bool valuesAreFolders = table == QLatin1String("share_root");
        for (const QString &value : values) {
            if (!keyForPathIn(list, value, {}).isEmpty())
                continue;
            if (!placeAnchor(db, list, volumes, valuesAreFolders ? value : QFileInfo(value).path()))
                return false;
        }
    }

    // root is rebuilt from scratch to mirror the settings' folders. INSERT OR IGNORE keeps the
    // first position when two folders share a key.
    if (!execOn(db, "DELETE FROM root", "loc: roots clear"))
        return false;
    for (qsizetype i = 0; i < folders.size(); ++i) {
        QSqlQuery q(db);
        q.prepare(QStringLiteral("INSERT OR IGNORE INTO root(dir, pos) VALUES(?,?)"));
        q.addBindValue(keyForPathIn(list, folders.at(i), {}));
        q.addBindValue(qint64(i));
        if (!quenlet::db::execOrLog(q, "loc: root"))
            return false;
    }

    // The scan's pace notes are named after the folder's text, which is now its key.
    for (const QString &folder : folders) {
        const QString key = keyForPathIn(list, folder, {});
        for (const char *prefix : {"walk_us:", "read_us:"}) {
            QSqlQuery q(db);
            // UPDATE OR REPLACE removes any row already under the new name. A folder without a
            // note changes nothing.
            q.prepare(QStringLiteral("UPDATE OR REPLACE meta SET key=? WHERE key=?"));
            q.addBindValue(QString(text(prefix) + sha1Hex(key)));
            q.addBindValue(QString(text(prefix) + sha1Hex(folder)));
            if (!quenlet::db::execOrLog(q, "loc: pace"))
                return false;
        }
    }

    // It always answers true, so its result is not checked.
    carryDiscChoices(db, list);
    if (!carryEmbeddedPictures(db, list))
        return false;
    // Only albums.dir is rewritten here; the other tables follow in the next steps.
    return rewriteColumnToKeys(db, QStringLiteral("albums"), QStringLiteral("dir"), list);
}

bool stepLocPeople(const QSqlDatabase &db, const schema::Progress &)
{
    // Step 50 works on the anchors that step 49 stored.
    return rewriteColumnToKeys(db, QStringLiteral("album_person"), QStringLiteral("dir"), readAnchorTable(db));
}

bool stepLocCorrections(const QSqlDatabase &db, const schema::Progress &)
{
    const loc::AnchorList list = readAnchorTable(db);
    // && stops at the first failure; the step then answers false and the runner rolls both back.
    return rewriteColumnToKeys(db, QStringLiteral("overrides"), QStringLiteral("dir"), list)
        && rewriteColumnToKeys(db, QStringLiteral("album_genre"), QStringLiteral("dir"), list);
}

// Step 52 rewrites the dir column of every table and the three other path pairs, restores the
// family queue the rewrites disturbed, then checks that no path is left. Rewriting a table handled
// in an earlier step again touches only what is still not a key. Any leftover, or a count that
// fails, undoes the whole step. Only a clean run writes the loc_keys mark.
bool stepLocRest(const QSqlDatabase &db, const schema::Progress &)
{
    const loc::AnchorList list = readAnchorTable(db);
    // Snapshots the queue as it stands before any rewrite, for the restore below.
    if (!execOn(db, "CREATE TEMP TABLE loc_fd AS SELECT family FROM family_dirty", "loc: fd snapshot"))
        return false;

    const QStringList tables = tablesWithColumn(db, QStringLiteral("dir"));
    for (const QString &table : tables) {
        if (!rewriteColumnToKeys(db, table, QStringLiteral("dir"), list))
            return false;
    }
    static const PathPair pairs[] = {{"enrich_album", "nah_file"}, {"tag_backup", "path"}, {"share_root", "path"}};
    // Only the pairs whose column exists are checked afterwards.
    QList<PathPair> present;
    for (const PathPair &pair : pairs) {
        if (!hasColumn(db, text(pair.table), text(pair.column)))
            continue;
        present.append(pair);
        if (!rewriteColumnToKeys(db, text(pair.table), text(pair.column), list))
            return false;
    }

    // The triggers of the rewritten tables queued families; the queue goes back to what it held.
    if (!execOn(db, "DELETE FROM family_dirty WHERE family NOT IN (SELECT family FROM temp.loc_fd)", "loc: fd restore")
        || !execOn(db, "DROP TABLE temp.loc_fd", "loc: fd drop"))
        return false;

    QStringList left;
    for (const QString &table : tables) {
        const qint64 n = countPathsNotKeys(db, table, QStringLiteral("dir"));
        // n is -1 when counting fails, so a failed count also counts as left over.
        if (n != 0)
            left.append(QStringLiteral("%1.dir: %2").arg(table, QString::number(n)));
    }
    for (const PathPair &pair : present) {
        const qint64 n = countPathsNotKeys(db, text(pair.table), text(pair.column));
        if (n != 0)
            left.append(QStringLiteral("%1.%2: %3").arg(text(pair.table), text(pair.column), QString::number(n)));
    }
    if (!left.isEmpty()) {
        qWarning().noquote() << QStringLiteral("[loc] paths that did not become keys — the step is undone: %1")
                                    .arg(left.join(QStringLiteral(", ")));
        return false;
    }
    return runNote(db, "loc_keys", "loc: done");
}

// Step 53 hands the anchors to setAnchors, then converts each record's track list with
// storeTracklist against its dir. Triggers on albums whose SQL mentions tracklist are dropped
// during the writes and recreated from their saved statements afterwards, so the updates do not
// fire them. Lists that come back equal are left untouched.
bool stepLocTracks(const QSqlDatabase &db, const schema::Progress &)
{
    const loc::AnchorList list = readAnchorTable(db);
    setAnchors(list);

    struct Trigger
    {
        QString name;
        QString sql;
    };
    QList<Trigger> quiet;
    {
        QSqlQuery q(db);
        // LIKE ignores ASCII case in SQLite, so any mention of tracklist in a trigger's text
        // selects it.
        if (!q.exec(QStringLiteral("SELECT name, sql FROM sqlite_master WHERE type='trigger' AND tbl_name='albums' AND "
                                   "sql LIKE '%tracklist%'")))
            return false;
        while (q.next())
            quiet.append({q.value(0).toString(), q.value(1).toString()});
    }
    for (const Trigger &t : quiet) {
        if (!execOn(db, QStringLiteral("DROP TRIGGER %1").arg(quoted(t.name)), "loc: quiet trigger"))
            return false;
    }

    QList<QPair<qint64, QString>> rewritten;
    qint64 outside = 0;
    {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        // Empty lists, whether null, '' or [], are skipped.
        if (!q.exec(QStringLiteral("SELECT id, dir, tracklist FROM albums WHERE coalesce(tracklist,'') NOT IN ('','[]')")))
            return false;
        static const QString fields[] = {QStringLiteral("path"), QStringLiteral("iso"), QStringLiteral("bdDisc")};
        while (q.next()) {
            const QVariantList tracks = QJsonDocument::fromJson(q.value(2).toString().toUtf8()).array().toVariantList();
            const QVariantList stored = storeTracklist(q.value(1).toString(), tracks);
            if (stored == tracks)
                continue;
            for (const QVariant &entry : stored) {
                const QVariantMap map = entry.toMap();
                for (const QString &field : fields) {
                    // In changed lists only, counts each of the three fields that isRelative
                    // rejects; the count feeds only the log.
                    if (!isRelative(map.value(field).toString()))
                        ++outside;
                }
            }
            rewritten.append({q.value(0).toLongLong(), QString::fromUtf8(QJsonDocument(QJsonArray::fromVariantList(stored))
                                                                             .toJson(QJsonDocument::Compact))});
        }
    }
    // Writes happen after the SELECT is done, as in carryEmbeddedPictures.
    for (const auto &[id, tracklist] : rewritten) {
        QSqlQuery u(db);
        u.prepare(QStringLiteral("UPDATE albums SET tracklist=? WHERE id=?"));
        u.addBindValue(tracklist);
        u.addBindValue(id);
        if (!quenlet::db::execOrLog(u, "loc: tracklist"))
            return false;
    }
    for (const Trigger &t : quiet) {
        if (!execOn(db, t.sql, "loc: trigger back"))
            return false;
    }
    if (!runNote(db, "loc_tracks", "loc: tracks done"))
        return false;
    qInfo().noquote() << QStringLiteral("[loc] the track lists of %1 records no longer carry the drive's address%2")
                             .arg(QString::number(rewritten.size()),
                                  outside > 0 ? QStringLiteral(" (%1 file(s) outside every known drive stay as they were)")
                                                    .arg(outside)
                                              : QString());
    return true;
}

// Step 54 calls setAnchors, then rewrites cover and family_cover values that start with file: into
// storedCoverForm. A value that comes back the same is counted as staying outside every known
// place. Each column's changes are queued and written after its SELECT ends, and then loc_covers
// is marked.
bool stepLocCovers(const QSqlDatabase &db, const schema::Progress &)
{
    setAnchors(readAnchorTable(db));
    qint64 changed = 0;
    qint64 unchanged = 0;
    for (const char *column : {"cover", "family_cover"}) {
        const QString c = text(column);
        QList<QPair<qint64, QString>> queued;
        {
            QSqlQuery q(db);
            q.setForwardOnly(true);
            if (!q.exec(QStringLiteral("SELECT id, %1 FROM albums WHERE substr(coalesce(%1,''),1,5)='file:'").arg(c)))
                return false;
            while (q.next()) {
                const QString value = q.value(1).toString();
                const QString stored = art::storedCoverForm(value);
                if (stored == value)
                    ++unchanged;
                else
                    queued.append({q.value(0).toLongLong(), stored});
            }
        }
        for (const auto &[id, stored] : queued) {
            QSqlQuery u(db);
            u.prepare(QStringLiteral("UPDATE albums SET %1=? WHERE id=?").arg(c));
            u.addBindValue(stored);
            u.addBindValue(id);
            if (!quenlet::db::execOrLog(u, "loc: cover"))
                return false;
        }
        changed += queued.size();
    }
    qInfo().noquote() << QStringLiteral("[loc] %1 sleeves no longer carry a drive's or the cache's address%2")
                             .arg(QString::number(changed),
                                  unchanged > 0 ? QStringLiteral(" (%1 outside every known place stay as they were)")
                                                      .arg(unchanged)
                                                : QString());
    return runNote(db, "loc_covers", "loc: covers done");
}

// The steps run in this order: 49 stores the anchors that steps 50 to 54 read back with
// readAnchorTable. The array is static, so the returned span stays valid after the call.
std::span<const schema::Step> locationSteps()
{
    static constexpr schema::Step steps[] = {
        {49, "noting where each drive of yours is", stepLocAnchors, nullptr},
        {50, "giving each record's people its new address", stepLocPeople, nullptr},
        {51, "giving your corrections and shelves their new address", stepLocCorrections, nullptr},
        {52, "giving everything else its new address", stepLocRest, nullptr},
        {53, "noting each record's tracks without the drive's address", stepLocTracks, nullptr},
        {54, "noting each sleeve without the drive's address", stepLocCovers, nullptr},
    };
    return steps;
}

} // namespace quenlet::libint
