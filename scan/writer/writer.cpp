/*
 * Writes one scan's album records into the library database inside a single BEGIN IMMEDIATE
 * transaction, then either commits all of it or rolls all of it back. writeScanResults builds a
 * Writer. Its run converts paths to location keys, then, in order: clears shelf-folder artists,
 * applies the relocation brake, closes a stale relocate undo, and carries moved folders' rows over
 * to their new keys. After that it writes each record with its genre, mixtape and full-text rows,
 * removes albums no longer seen, and fills or rebuilds the search tables. A failing statement only
 * clears m_ok, so the pass keeps going and the commit decision comes at the end. Notices for the
 * listener are queued in m_afterCommit and run only after COMMIT succeeds.
 */
#include "scan/writer/writer.h"

#include "albumdb/foldsim.h"
#include "library/cassette.h"
#include "library/coveraddress.h"
#include "library/db.h"
#include "library/library.h"
#include "library/libraryflags.h"
#include "library/locations/coverpaths.h"
#include "library/locations/locationkeys.h"
#include "library/locations/locations.h"
#include "library/locations/pathrules.h"
#include "library/namefold.h"
#include "library/overrides.h"
#include "library/schema/genretags.h"
#include "scan/reader/readers.h"
#include "text/genrecatalog.h"
#include "text/libtext.h"
#include "text/scantext.h"
#include "text/variousartists.h"

#include <QDebug>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QRegularExpression>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>

#include <optional>

using namespace Qt::StringLiterals;

namespace quenlet::scan {

namespace {

// None means the FTS tables do not exist. PerRow keeps them in step row by row. Rebuild refills
// them wholesale at the end of the pass.
enum class FtsMode { None, PerRow, Rebuild };

// '' and NULL differ in the columns the window reads: an empty name is stored as ''.
QString notNull(const QString &text)
{
    return text.isNull() ? u""_s : text;
}

QString lastPart(const QString &path)
{
    // With no slash, lastIndexOf gives -1, so the whole string is returned.
    return path.mid(path.lastIndexOf(u'/') + 1);
}

QString compact(const QJsonObject &o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// The signatures that recognise a moved album folder.
QString nameSignature(const QString &key, int count, const QString &times)
{
    // Lower-cased folder name, track count and track times. For example, a key ending "/Kind Of
    // Blue" with 5 tracks starts "kind of blue|5|".
    return lastPart(key).toLower() + u"|"_s + QString::number(count) + u"|"_s + times;
}

QString musicSignature(int count, const TrackTimes &t)
{
    // Only folders with at least two tracks, all with known times, get a music signature. An empty
    // result is never matched.
    if (count < 2 || t.count < 2 || !t.allKnown)
        return {};
    return QString::number(count) + u"|"_s + t.times;
}

// One write pass.
class Writer
{
public:
    Writer(Library &lib, const QSqlDatabase &db)
        : m_lib(lib)
        , m_db(db)
    {
    }

    bool run(const QVariantList &records, const Stamps &seen, const Stamps &known, const QHash<QString, qint64> &ids,
             bool full, const QStringList &keep);

private:
    bool exec(QSqlQuery &q, const char *label)
    {
        // Any failed statement marks the whole pass as failed, so run rolls it back instead of
        // committing.
        const bool ok = db::execOrLog(q, label);
        if (!ok)
            m_ok = false;
        return ok;
    }
    // Statements are prepared once per write and re-bound for every record.
    QSqlQuery &prepared(const QString &text)
    {
        // Statements are cached by SQL text. finish() releases the previous result, so a cached
        // query can be re-bound and run again, including one still being read by a caller.
        auto it = m_statements.find(text);
        if (it == m_statements.end()) {
            it = m_statements.insert(text, QSqlQuery(m_db));
            it->prepare(text);
        }
        it->finish();
        return it.value();
    }
    bool kept(const QString &key) const
    {
        for (const QString &k : m_keep) {
            // A key is kept when it lies inside any root in m_keep. Such keys are neither removed
            // nor matched as moved.
            if (libint::pathIsInside(k, key))
                return true;
        }
        return false;
    }
    void shelfFolderArtists();
    void brake(std::optional<QJsonObject> &undo);
    void closeUndo(const QJsonObject &undo);
    void movedFolders();
    void writeRecord(QVariantMap record);
    void genreRows(const QString &key, const QVariantMap &record);
    void mixtapeRows(const QString &key, const QVariantMap &record);
    void setTitleArtist(const QString &key, const QString &title, const QString &artist);
    void ftsRows(const QString &key, const QString &search, const QString &trackSearch);
    void removeGone();
    void fillTrackSearch();
    void rebuildFts();

    Library &m_lib;
    QSqlDatabase m_db;
    // Cleared by the first failed statement. run commits only while it is still true.
    bool m_ok = true;
    bool m_full = false;
    FtsMode m_mode = FtsMode::None;
    bool m_trackFillDue = false;
    QList<QVariantMap> m_records;
    // Keys and stamps of the folders found by this scan.
    Stamps m_seen;
    // Keys and stamps stored before this scan. A moved folder gets stamp -1 here.
    Stamps m_known;
    QHash<QString, qint64> m_ids;
    // Roots whose missing records must not be deleted. brake adds held roots to this list.
    QStringList m_keep;
    // Keys whose artist merely repeats their shelf folder's name, filled by shelfFolderArtists.
    QSet<QString> m_clear;
    QHash<QString, OverrideEntry> m_overrides;
    // Album ids already looked up by ftsRows, so each key is queried at most once.
    QHash<QString, qint64> m_ftsIds;
    QHash<QString, QSqlQuery> m_statements;
    // Steps run only after a successful COMMIT.
    QList<std::function<void()>> m_afterCommit;
    // Records whose no-match or uncertain verdict was reset by a name change.
    int m_nameChanges = 0;
    int m_musicChanges = 0;
};

void Writer::shelfFolderArtists()
{
    QHash<QString, QList<QPair<QString, QString>>> groups; // parent folder -> (key, artist)
    for (const QVariantMap &r : std::as_const(m_records)) {
        const QString key = r.value(u"path"_s).toString();
        const QString path = libint::pathForKey(key);
        // Records are grouped by the folder that holds the album folder.
        groups[QFileInfo(path).absolutePath()].append({key, r.value(u"artist"_s).toString()});
    }
    for (auto it = groups.cbegin(); it != groups.cend(); ++it) {
        const auto &members = it.value();
        // Fewer than three albums under one folder never counts as a shelf.
        if (members.size() < 3)
            continue;
        const QString name = names::cleanFolderName(lastPart(it.key())).toLower();
        if (name.isEmpty())
            continue;
        QSet<QString> distinct;
        QStringList exact;
        int near = 0;
        for (const auto &[key, artist] : members) {
            const QString a = artist.trimmed().toLower();
            if (a.isEmpty())
                continue;
            distinct.insert(a);
            if (a == name)
                exact.append(key);
            else if (mb::foldedSimilarity(mb::foldSkeleton(a), mb::foldSkeleton(name)).first >= 0.75)
                ++near;
        }
        // Example: folder "Jazz" holds 6 albums whose artists include "Jazz" twice and three other
        // names. That gives 2 exact, 0 near and 4 distinct artists. Since 2·2 = 4 < 6, both "Jazz"
        // artists are cleared.
        if (!exact.isEmpty() && distinct.size() >= 3 && 2 * (exact.size() + near) < members.size()) {
            for (const QString &k : std::as_const(exact))
                m_clear.insert(k);
        }
    }
    if (!m_clear.isEmpty())
        qInfo().noquote() << u"[scan] %1 album(s) had borrowed a shelf folder's name as their artist — cleared"_s.arg(
            m_clear.size());
}

void Writer::brake(std::optional<QJsonObject> &undo)
{
    QSqlQuery q(m_db);
    // If the meta query fails, the brake does nothing for this pass.
    if (!q.exec(u"SELECT key, value FROM meta WHERE key LIKE 'relocate_fresh:%' OR key='relocate_undo'"_s))
        return;
    QStringList roots;
    while (q.next()) {
        const QString key = q.value(0).toString();
        if (key == u"relocate_undo")
            undo = QJsonDocument::fromJson(q.value(1).toString().toUtf8()).object();
        else
            roots.append(key.mid(15));
    }
    q.finish();
    const QStringList folderKeys = m_lib.folderKeys();
    auto deleteKeys = [this](const QString &root, const char *label) {
        QSqlQuery &d = prepared(u"DELETE FROM meta WHERE key IN (?,?,?)"_s);
        d.addBindValue(QString(u"relocate_fresh:"_s + root));
        d.addBindValue(QString(u"relocate_held:"_s + root));
        d.addBindValue(QString(u"relocate_accept:"_s + root));
        db::execOrLog(d, label);
    };
    for (const QString &root : std::as_const(roots)) {
        if (!folderKeys.contains(root)) {
            // A root that is no longer a library folder loses all three of its markers.
            deleteKeys(root, "brake: folder removed");
            continue;
        }
        // A root already kept, or a pass with nothing known, leaves the markers for a later pass.
        if (m_keep.contains(root) || m_known.isEmpty())
            continue;
        int knownCount = 0;
        int missing = 0;
        for (auto it = m_known.cbegin(); it != m_known.cend(); ++it) {
            if (!isSameOrBelow(it.key(), root))
                continue;
            ++knownCount;
            if (!m_seen.contains(it.key()))
                ++missing;
        }
        if (knownCount == 0)
            continue;
        QSqlQuery &accept = prepared(u"SELECT 1 FROM meta WHERE key=?"_s);
        accept.addBindValue(QString(u"relocate_accept:"_s + root));
        const bool accepted = db::execOrLog(accept, "brake: accept") && accept.next();
        accept.finish();
        // Up to one in ten may be missing. With 100 known, 10 missing ends the brake while 11
        // holds the root. A listener's accept marker also ends it.
        if (missing * 10 <= knownCount || accepted) {
            deleteKeys(root, "brake: done");
            continue;
        }
        // Holding the root puts it in m_keep, so removeGone and movedFolders leave its missing
        // records in place. The held marker records "missing/known".
        m_keep.append(root);
        QSqlQuery &held = prepared(u"INSERT OR REPLACE INTO meta(key,value) VALUES(?,?)"_s);
        held.addBindValue(QString(u"relocate_held:"_s + root));
        held.addBindValue(u"%1/%2"_s.arg(missing).arg(knownCount));
        db::execOrLog(held, "brake: held");
        qWarning().noquote()
            << u"[scan] %1: %2 of %3 records were not found after the move — kept, the listener is asked before removing them"_s
                   .arg(root)
                   .arg(missing)
                   .arg(knownCount);
        const QString folder = lastPart(libint::resolveLoose(root));
        Library *lib = &m_lib;
        // Posted only once the write is committed: a rolled-back pass tells the listener nothing.
        m_afterCommit.append([lib, missing, knownCount, folder] {
            // Queued, so the signal is emitted from the thread the Library object lives in, not
            // from the writer's thread.
            QMetaObject::invokeMethod(
                lib,
                [lib, missing, knownCount, folder] {
                    emit lib->saveFailed(
                        Library::tr("%1 of the %2 records in %3 were not found in the new place. Quenlet kept them; see Settings.")
                            .arg(missing)
                            .arg(knownCount)
                            .arg(folder));
                },
                Qt::QueuedConnection);
        });
    }
}

void Writer::closeUndo(const QJsonObject &undo)
{
    // An undo without a source folder is left as it is.
    const QString from = undo.value(u"from"_s).toString();
    if (from.isEmpty())
        return;
    bool close = false;
    for (auto it = m_seen.cbegin(); it != m_seen.cend() && !close; ++it)
        close = isSameOrBelow(it.key(), from) && it.value() != m_known.value(it.key(), -1);
    // Known records that have vanished count as well, unless the source folder is kept.
    if (!close && !m_keep.contains(from)) {
        for (auto it = m_known.cbegin(); it != m_known.cend() && !close; ++it)
            close = isSameOrBelow(it.key(), from) && !m_seen.contains(it.key());
    }
    if (close)
        execOn(m_db, "DELETE FROM meta WHERE key='relocate_undo'", "undo: closed");
}

void Writer::movedFolders()
{
    struct Side
    {
        QHash<QString, QString> byName;  // signature -> key
        QHash<QString, QString> byMusic;
        QSet<QString> ambiguousName;
        QSet<QString> ambiguousMusic;
        // A signature seen twice on one side is marked ambiguous and is never used to pair. Which
        // key it points to then no longer matters.
        void add(const QString &key, const QString &name, const QString &music)
        {
            if (byName.contains(name))
                ambiguousName.insert(name);
            byName.insert(name, key);
            if (!music.isEmpty()) {
                if (byMusic.contains(music))
                    ambiguousMusic.insert(music);
                byMusic.insert(music, key);
            }
        }
    };
    Side fresh;
    Side gone;
    QStringList freshOrder;
    QHash<QString, QPair<QString, QString>> freshSigs;
    for (const QVariantMap &r : std::as_const(m_records)) {
        const QString key = r.value(u"path"_s).toString();
        // Only records not already in the database are candidates for the new place of a moved
        // folder.
        if (m_known.contains(key))
            continue;
        const QVariantList tl = r.value(u"tracklist"_s).toList();
        const TrackTimes t = trackTimes(tl);
        const int count = r.value(u"tracks"_s).toInt();
        const QString n = nameSignature(key, count, t.times);
        const QString m = musicSignature(count, t);
        fresh.add(key, n, m);
        freshOrder.append(key);
        freshSigs.insert(key, {n, m});
    }
    QSqlQuery &row = prepared(u"SELECT track_count, tracklist FROM albums WHERE dir=?"_s);
    for (auto it = m_known.cbegin(); it != m_known.cend(); ++it) {
        // The old side is every known record this scan did not see, excluding kept roots.
        if (m_seen.contains(it.key()) || kept(it.key()))
            continue;
        row.addBindValue(it.key());
        if (!row.exec() || !row.next())
            continue;
        const int count = row.value(0).toInt();
        const TrackTimes t = trackTimesOfJson(row.value(1).toString());
        row.finish();
        gone.add(it.key(), nameSignature(it.key(), count, t.times), musicSignature(count, t));
    }
    QList<QPair<QString, QString>> pairs;
    QSet<QString> used;
    int byMusicOnly = 0;
    // Pairs by name signature first. The second loop then tries the music signature for whatever
    // is still unpaired. used stops either side of a pair from being reused.
    for (const QString &key : std::as_const(freshOrder)) {
        const QString n = freshSigs.value(key).first;
        if (fresh.ambiguousName.contains(n) || gone.ambiguousName.contains(n) || !gone.byName.contains(n))
            continue;
        const QString old = gone.byName.value(n);
        if (used.contains(old) || used.contains(key))
            continue;
        pairs.append({old, key});
        used.insert(old);
        used.insert(key);
    }
    for (const QString &key : std::as_const(freshOrder)) {
        const QString m = freshSigs.value(key).second;
        if (m.isEmpty() || fresh.ambiguousMusic.contains(m) || gone.ambiguousMusic.contains(m) || !gone.byMusic.contains(m))
            continue;
        const QString old = gone.byMusic.value(m);
        if (used.contains(old) || used.contains(key))
            continue;
        pairs.append({old, key});
        used.insert(old);
        used.insert(key);
        ++byMusicOnly;
    }
    if (pairs.isEmpty())
        return;
    // Every table listed by pathTables has its dir rows carried over. When listener_version is
    // among them, it is handled first below.
    const QStringList tables = libint::pathTables(m_db, false);
    int moved = 0;
    for (const auto &[old, now] : std::as_const(pairs)) {
        QSqlQuery &up = prepared(u"UPDATE albums SET dir=? WHERE dir=?"_s);
        up.addBindValue(now);
        up.addBindValue(old);
        if (!up.exec())
            continue;
        // Only when the old folder has a listener_version row is the destination's row deleted
        // first, so the old row wins the move.
        QSqlQuery &lv = prepared(u"DELETE FROM listener_version WHERE dir=? AND EXISTS (SELECT 1 FROM listener_version WHERE dir=?)"_s);
        lv.addBindValue(now);
        lv.addBindValue(old);
        if (tables.contains(u"listener_version"_s))
            exec(lv, "scan: listener_version dest");
        for (const QString &table : tables) {
            // OR IGNORE leaves old rows that would collide with a destination row. The DELETE loop
            // then drops them, so the destination's rows win in every other table.
            QSqlQuery &u = prepared(u"UPDATE OR IGNORE %1 SET dir=? WHERE dir=?"_s.arg(table));
            u.addBindValue(now);
            u.addBindValue(old);
            exec(u, "scan: u");
        }
        for (const QString &table : tables) {
            QSqlQuery &d = prepared(u"DELETE FROM %1 WHERE dir=?"_s.arg(table));
            d.addBindValue(old);
            exec(d, "scan: d");
        }
        // The trailing slash keeps "…/Foo" from matching "…/Foobar". A backup of "…/Foo/01.flac"
        // becomes the new folder plus "/01.flac".
        const QString oldSlash = old + u"/"_s;
        QSqlQuery &tb = prepared(
            u"UPDATE OR IGNORE tag_backup SET path = ? || substr(path, length(?) + 1) WHERE substr(path, 1, length(?)) = ?"_s);
        tb.addBindValue(QString(now + u"/"_s));
        tb.addBindValue(oldSlash);
        tb.addBindValue(oldSlash);
        tb.addBindValue(oldSlash);
        exec(tb, "scan: tb");
        QSqlQuery &tbd = prepared(u"DELETE FROM tag_backup WHERE substr(path,1,length(?))=?"_s);
        tbd.addBindValue(oldSlash);
        tbd.addBindValue(oldSlash);
        exec(tbd, "scan: tbd");
        // The id moves to the new key. Stamp -1 never equals a scanned stamp, so writeRecord
        // writes the moved record in full. Removing the old key stops removeGone from deleting the
        // moved rows.
        m_ids.insert(now, m_ids.value(old, 0));
        m_known.insert(now, -1);
        m_ids.remove(old);
        m_known.remove(old);
        ++moved;
    }
    if (moved > 0) {
        // byMusicOnly counts pairs, including any whose update failed, so it is capped by the
        // number actually moved.
        const int musicOnly = std::min(byMusicOnly, moved);
        qInfo().noquote() << u"[scan] %1 album folder(s) moved or renamed — kept what was known about them%2"_s.arg(moved).arg(
            musicOnly > 0 ? u" (%1 recognised by their music alone, the name having changed)"_s.arg(musicOnly) : QString());
    }
}

void Writer::setTitleArtist(const QString &key, const QString &title, const QString &artist)
{
    QSqlQuery &q = prepared(u"UPDATE albums SET title=?, artist=?, search=? WHERE dir=?"_s);
    q.addBindValue(notNull(title));
    q.addBindValue(notNull(artist));
    q.addBindValue(m_lib.albumSearchText(key, title, artist));
    q.addBindValue(key);
    exec(q, "scan: up");
}

void Writer::ftsRows(const QString &key, const QString &search, const QString &trackSearch)
{
    // An album inserted earlier in this pass has no id in m_ids, so its id is looked up from the
    // albums row.
    qint64 id = m_ftsIds.value(key, m_ids.value(key, 0));
    if (id == 0) {
        QSqlQuery &q = prepared(u"SELECT id FROM albums WHERE dir=?"_s);
        q.addBindValue(key);
        if (q.exec() && q.next())
            id = q.value(0).toLongLong();
    }
    m_ftsIds.insert(key, id);
    // FTS rows are replaced by delete-then-insert on the album id.
    QSqlQuery &del = prepared(u"DELETE FROM albums_fts WHERE rowid=?"_s);
    del.addBindValue(id);
    exec(del, "scan: ftsDel");
    QSqlQuery &ins = prepared(u"INSERT INTO albums_fts(rowid,search) VALUES(?,?)"_s);
    ins.addBindValue(id);
    ins.addBindValue(search);
    exec(ins, "scan: ftsIns");
    // An empty track text comes from a names-only update, which leaves tracks_fts as it is.
    if (trackSearch.isEmpty())
        return;
    QSqlQuery &tdel = prepared(u"DELETE FROM tracks_fts WHERE rowid=?"_s);
    tdel.addBindValue(id);
    exec(tdel, "scan: trkDel");
    QSqlQuery &tins = prepared(u"INSERT INTO tracks_fts(rowid,track) VALUES(?,?)"_s);
    tins.addBindValue(id);
    tins.addBindValue(trackSearch);
    exec(tins, "scan: trkIns");
}

void Writer::genreRows(const QString &key, const QVariantMap &record)
{
    // Tag rows are dropped every time, so genres removed from the tags disappear. An empty genre
    // then leaves no tag rows.
    QSqlQuery &tg = prepared(u"DELETE FROM album_genre WHERE dir=? AND source='tag'"_s);
    tg.addBindValue(key);
    exec(tg, "scan: tg");
    const QString genre = record.value(u"genre"_s).toString();
    if (genre.isEmpty())
        return;
    const QString mapv = genres::catalog().mapVersion();
    const bool ours = record.value(u"genreOurs"_s).toBool();
    // Genres from the tags take the top flag from every other row. Genres from genreOurs are added
    // as 'hint' rows with share 0 and leave other rows alone.
    if (!ours) {
        QSqlQuery &tt = prepared(u"UPDATE album_genre SET top=0 WHERE dir=?"_s);
        tt.addBindValue(key);
        exec(tt, "scan: tt");
    }
    // Genres are joined by " · ", e.g. "Jazz · Bebop" gives two rows.
    for (const QString &raw : genre.split(u" · "_s, Qt::SkipEmptyParts)) {
        const QString part = raw.trimmed();
        if (part.isEmpty())
            continue;
        QSqlQuery &ins = prepared(
            ours ? u"INSERT INTO album_genre(dir,genre,share,top,source,raw,mapv) VALUES(?,?,0,1,'hint',?,?) "
                   "ON CONFLICT(dir,genre) DO UPDATE SET top=1"_s
                 : u"INSERT INTO album_genre(dir,genre,share,top,source,raw,mapv) VALUES(?,?,1000,1,'tag',?,?) "
                   "ON CONFLICT(dir,genre) DO UPDATE SET share=1000, top=1, source='tag', raw=excluded.raw, mapv=excluded.mapv"_s);
        ins.addBindValue(key);
        ins.addBindValue(part);
        ins.addBindValue(part);
        ins.addBindValue(mapv);
        exec(ins, ours ? "scan: th" : "scan: ti");
    }
}

void Writer::mixtapeRows(const QString &key, const QVariantMap &record)
{
    const bool mark = record.value(u"mixtape"_s).toBool();
    bool decision = mark;
    {
        QSqlQuery &q = prepared(u"SELECT mixtape FROM overrides WHERE dir=? AND track_index=-1"_s);
        q.addBindValue(key);
        // The album-level override at track_index -1 decides when its mixtape value is not NULL. 1
        // means mixtape, anything else means not.
        if (q.exec() && q.next() && !q.value(0).isNull())
            decision = q.value(0).toInt() == 1;
    }
    // A mixtape is called after its folder, and its cassette carries that name.
    const QString name = text::repairMojibake(lastPart(libint::resolveLoose(key)), text::Script::None);
    auto run = [this, &key](const QString &text, const char *label, const QVariantList &more = {}) {
        QSqlQuery &q = prepared(text);
        q.addBindValue(key);
        for (const QVariant &v : more)
            q.addBindValue(v);
        exec(q, label);
    };
    if (decision) {
        // Made a mixtape only by the override, the album takes its folder name as title and has no
        // artist.
        if (!mark)
            setTitleArtist(key, name, QString());
        run(u"UPDATE albums SET mixtape=1 WHERE dir=?"_s, "scan: m1");
        run(u"DELETE FROM album_genre WHERE dir=? AND source IN ('tag','hint','mb')"_s, "scan: dg");
        run(u"INSERT INTO album_genre(dir,genre,share,top,source,raw,mapv) VALUES(?,?,1000,1,'mixtape',?,'') "
            "ON CONFLICT(dir,genre) DO UPDATE SET top=1, share=1000, source='mixtape'"_s,
            "scan: ig", {u"Mixtape"_s, u"Mixtape"_s});
        const QVariantMap mixGenres = record.value(u"mixGenres"_s).toMap();
        // Stored as {"g": genre counts, "a": the mixArtists value}.
        QJsonObject votesJson{{u"g"_s, QJsonObject::fromVariantMap(mixGenres)},
                              {u"a"_s, record.value(u"mixArtists"_s).toInt()}};
        QSqlQuery &sv = prepared(u"UPDATE albums SET mix_votes=? WHERE dir=?"_s);
        sv.addBindValue(compact(votesJson));
        sv.addBindValue(key);
        exec(sv, "scan: sv");
        int largest = 0;
        int total = 0;
        int sum = 0;
        QHash<QString, int> shelves;
        for (auto it = mixGenres.cbegin(); it != mixGenres.cend(); ++it) {
            const int count = it.value().toInt();
            largest = std::max(largest, count);
            total += count;
            QString shelf = genres::catalog().knownShelfFor(it.key());
            if (shelf.isEmpty()) {
                // A genre without a known shelf uses its normalised form, but only when
                // normalising changed more than letter case.
                const QString n = genres::normaliseTag(it.key());
                if (n.compare(it.key(), Qt::CaseInsensitive) != 0)
                    shelf = n;
            }
            if (!shelf.isEmpty() && !genres::isEmptyGenre(shelf)) {
                shelves[shelf] += count;
                sum += count;
            }
        }
        // A single genre is assumed when there are at least three artists and the largest genre
        // holds nine tenths of the votes. For example, 9 of 10 gives 90 ≥ 90, and no vote rows are
        // written.
        const bool oneGenre = record.value(u"mixArtists"_s).toInt() >= 3 && total >= 1 && largest * 10 >= total * 9;
        run(u"DELETE FROM album_genre WHERE dir=? AND source='vote'"_s, "scan: dv");
        if (!oneGenre && sum > 0) {
            int highest = 0;
            for (const int v : std::as_const(shelves))
                highest = std::max(highest, v);
            for (auto it = shelves.cbegin(); it != shelves.cend(); ++it) {
                // Shares are per mille of the shelved votes: {Jazz 6, Soul 2} gives 750 and 250,
                // with Jazz as top. Integer division can leave the total a little under 1000, and
                // equal highest counts all get top.
                run(u"INSERT INTO album_genre(dir,genre,share,top,source,raw,mapv) VALUES(?,?,?,?,'vote',?,?) "
                    "ON CONFLICT(dir,genre) DO UPDATE SET share=excluded.share, top=excluded.top, source='vote', "
                    "mapv=excluded.mapv"_s,
                    "scan: iv",
                    {it.key(), it.value() * 1000 / sum, it.value() == highest ? 1 : 0, it.key(),
                     genres::catalog().mapVersion()});
            }
        }
        run(u"UPDATE enrich_album SET mixvote_from=NULL WHERE dir=?"_s, "scan: mv");
        // The album is marked as a mixtape for enrichment, and any earlier identification is
        // cleared.
        run(u"INSERT INTO enrich_album(dir, mb_status) VALUES(?, 'MB_MIXTAPE') ON CONFLICT(dir) DO UPDATE SET "
            "mb_status='MB_MIXTAPE', mbid=NULL, confidence=NULL, work_id=NULL, mb_artist=NULL, derived_from=NULL"_s,
            "scan: en");
        // Only a cached or locally stored cover is removed. A painted cassette replaces it when
        // paintCassette returns a path.
        run(u"UPDATE albums SET cover='' WHERE dir=? AND (substr(coalesce(cover,''),1,6)='cache:' OR "
            "instr(coalesce(cover,''), ?)=1)"_s,
            "scan: dc", {art::coversUrlPrefix()});
        const QString cassette =
            art::paintCassette(name, QDir::cleanPath(QUrl(art::coversUrlPrefix()).toLocalFile()));
        if (!cassette.isEmpty()) {
            QSqlQuery &uc = prepared(u"UPDATE albums SET cover=? WHERE dir=?"_s);
            uc.addBindValue(art::storedCoverForm(cassette));
            uc.addBindValue(key);
            exec(uc, "scan: uc");
        }
        return;
    }
    const QString maj = record.value(u"majTitle"_s).toString();
    // A marked record overridden back to a normal album takes the record's majTitle and artist,
    // when there is one.
    if (mark && !maj.isEmpty())
        setTitleArtist(key, maj, record.value(u"artist"_s).toString());
    run(u"UPDATE albums SET mixtape=NULL WHERE dir=? AND mixtape IS NOT NULL"_s, "scan: m0");
    // A former mixtape does not keep its painted cassette as its sleeve.
    run(u"UPDATE albums SET cover='' WHERE dir=? AND substr(coalesce(cover,''),1,15)='cache:cassette-'"_s, "scan: dc");
    run(u"DELETE FROM album_genre WHERE dir=? AND source IN ('mixtape','vote')"_s, "scan: dg");
    run(u"UPDATE albums SET mix_votes=NULL WHERE dir=?"_s, "scan: cv");
    run(u"UPDATE enrich_album SET mb_status=NULL WHERE dir=? AND mb_status='MB_MIXTAPE'"_s, "scan: en");
}

void Writer::writeRecord(QVariantMap record)
{
    static const QRegularExpression discArtist(u"^(cd|disc|disk|dvd)\\s*\\d{1,2}$"_s,
                                               QRegularExpression::CaseInsensitiveOption);
    const QString key = record.value(u"path"_s).toString();
    QString artist = record.value(u"artist"_s).toString();
    bool corrected = false;
    // A shelf folder name taken as artist is cleared. Counting that as a correction forces the
    // record to be written.
    if (m_clear.contains(key) && !artist.isEmpty()) {
        artist.clear();
        corrected = true;
    }
    // Any spelling of various artists is stored as variousArtistsName. An artist like "CD 2" or
    // "disc 1" is cleared.
    if (names::isVariousArtists(artist) && artist != variousArtistsName) {
        artist = variousArtistsName;
        corrected = true;
    } else if (discArtist.match(artist.trimmed()).hasMatch()) {
        artist.clear();
        corrected = true;
    }
    record.insert(u"artist"_s, artist);
    const qint64 stamp = m_seen.value(key, 0);
    // An unchanged record is skipped unless this is a full pass or its artist was corrected. A key
    // that was never known compares 0 against -1, so it is always written.
    if (!m_full && !corrected && stamp == m_known.value(key, -1))
        return;
    const bool hasTracklist = record.contains(u"tracklist"_s);
    QVariantList tracklist = record.value(u"tracklist"_s).toList();

    // A reused record brought no tracklist: only its names change, and only the name-change rule runs.
    if (hasTracklist && !record.value(u"mixtape"_s).toBool() && tracklist.size() > 4 && !artist.isEmpty()
        && !names::isVariousArtists(artist)) {
        QStringList trackArtists;
        for (const QVariant &t : std::as_const(tracklist))
            trackArtists.append(t.toMap().value(u"artist"_s).toString());
        // A compilation is not relabelled once enrich_album holds MB_OK for the folder.
        if (names::looksLikeCompilation(trackArtists, artist)) {
            QSqlQuery &q = prepared(u"SELECT 1 FROM enrich_album WHERE dir=? AND mb_status='MB_OK'"_s);
            q.addBindValue(key);
            if (!(q.exec() && q.next()))
                record.insert(u"artist"_s, variousArtistsName);
        }
    }
    if (hasTracklist && m_overrides.contains(key)) {
        const OverrideEntry &entry = m_overrides[key];
        // Before the 'mb' and 'mb-off' overrides replace scanned values, the scanned values are
        // stored in the override's was column, once.
        QSqlQuery &q = prepared(u"SELECT track_index, title, artist, genre, was FROM overrides WHERE dir=? AND source IN ('mb','mb-off')"_s);
        q.addBindValue(key);
        if (q.exec()) {
            QList<std::tuple<int, QString>> updates;
            while (q.next()) {
                const int index = q.value(0).toInt();
                const QString was = q.value(4).toString();
                if (index < 0) {
                    QJsonObject o = QJsonDocument::fromJson(was.toUtf8()).object();
                    bool stored = false;
                    const char *cols[] = {"title", "artist", "genre"};
                    for (int c = 0; c < 3; ++c) {
                        const QString col = QString::fromLatin1(cols[c]);
                        const QString own = q.value(1 + c).toString();
                        const QString mine = record.value(col).toString();
                        // For the album row, was gets each scanned title, artist or genre the
                        // override also sets and that was does not yet hold.
                        if (!own.isEmpty() && !mine.isEmpty() && o.value(col).toString().isEmpty()) {
                            o.insert(col, mine);
                            stored = true;
                        }
                    }
                    if (stored)
                        updates.append({-1, compact(o)});
                } else if (was.isEmpty() && index < tracklist.size()) {
                    const QString t = tracklist.at(index).toMap().value(u"title"_s).toString();
                    if (!t.isEmpty())
                        updates.append({index, t});
                }
            }
            q.finish();
            for (const auto &[index, text] : std::as_const(updates)) {
                QSqlQuery &w = prepared(u"UPDATE overrides SET was=? WHERE dir=? AND track_index=?"_s);
                w.addBindValue(text);
                w.addBindValue(key);
                w.addBindValue(index);
                exec(w, "scan: w");
            }
        }
        applyOverrides(record, entry);
        tracklist = record.value(u"tracklist"_s).toList();
    } else if (!hasTracklist && m_overrides.contains(key)) {
        const OverrideEntry &entry = m_overrides[key];
        if (!entry.title.isEmpty())
            record.insert(u"title"_s, entry.title);
        if (!entry.artist.isEmpty())
            record.insert(u"artist"_s, entry.artist);
    }
    const QString title = record.value(u"title"_s).toString();
    artist = record.value(u"artist"_s).toString();

    // Verdicts that no longer fit.
    {
        QSqlQuery &prev = prepared(u"SELECT title, artist, tracklist FROM albums WHERE dir=?"_s);
        prev.addBindValue(key);
        if (prev.exec() && prev.next()) {
            const QString oldTitle = prev.value(0).toString();
            const QString oldArtist = prev.value(1).toString();
            const QString oldTracks = prev.value(2).toString();
            prev.finish();
            // A change of title or artist resets only no-match and uncertain verdicts.
            if (oldTitle != title || oldArtist != artist) {
                QSqlQuery &d = prepared(u"UPDATE enrich_album SET mb_status=NULL, mbid=NULL, mb_why=NULL, confidence=NULL "
                                       "WHERE dir=? AND mb_status IN ('MB_NOMATCH','MB_MAYBE')"_s);
                d.addBindValue(key);
                if (d.exec() && d.numRowsAffected() > 0)
                    ++m_nameChanges;
            }
            if (hasTracklist) {
                const TrackTimes before = trackTimesOfJson(oldTracks);
                const TrackTimes now = trackTimes(tracklist);
                // A different track count, or different times with every time now known, resets
                // every verdict. Albums with no stored track times are skipped.
                if (before.count > 0 && (before.count != now.count || (before.times != now.times && now.allKnown))) {
                    QSqlQuery &d = prepared(u"UPDATE enrich_album SET mb_status=NULL, mbid=NULL, mb_why=NULL, confidence=NULL, "
                                           "names_at=NULL, spell_at=NULL, genres_at=NULL WHERE dir=?"_s);
                    d.addBindValue(key);
                    if (d.exec() && d.numRowsAffected() > 0)
                        ++m_musicChanges;
                }
            }
        }
    }

    const QString search = m_lib.albumSearchText(key, title, artist);
    if (!hasTracklist) {
        // A names-only update also keeps artist_search when a shelf_artist is set.
        QSqlQuery &up = prepared(u"UPDATE albums SET title=?, artist=?, search=?, artist_search=CASE WHEN "
                                "coalesce(shelf_artist,'')<>'' THEN artist_search ELSE ? END WHERE dir=?"_s);
        up.addBindValue(notNull(title));
        up.addBindValue(notNull(artist));
        up.addBindValue(search);
        up.addBindValue(artistKey(artist));
        up.addBindValue(key);
        exec(up, "scan: up");
        if (m_mode == FtsMode::PerRow)
            ftsRows(key, search, QString());
        return;
    }
    const QString trackSearch = trackSearchText(tracklist);
    // The upsert keeps the stored cover when the new cover is empty and the old one is cached or
    // local. It keeps the stored tracklist and track_search when the new tracklist is empty or
    // "[]", and keeps artist_search when shelf_artist is set.
    QSqlQuery &up = prepared(
        u"INSERT INTO albums(dir,mtime,title,artist,genre,cover,badge,track_count,base,accent,tracklist,search,track_search,"
        "artist_search) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?) ON CONFLICT(dir) DO UPDATE SET mtime=excluded.mtime,"
        "title=excluded.title,artist=excluded.artist,genre=excluded.genre,cover=CASE WHEN coalesce(excluded.cover,'')='' "
        "AND (substr(coalesce(albums.cover,''),1,6)='cache:' OR instr(coalesce(albums.cover,''),?)=1) THEN albums.cover "
        "ELSE excluded.cover END,badge=excluded.badge,track_count=excluded.track_count,base=excluded.base,"
        "accent=excluded.accent,tracklist=CASE WHEN coalesce(excluded.tracklist,'') IN ('','[]') THEN albums.tracklist "
        "ELSE excluded.tracklist END,search=excluded.search,track_search=CASE WHEN coalesce(excluded.tracklist,'') IN "
        "('','[]') THEN albums.track_search ELSE excluded.track_search END,artist_search=CASE WHEN "
        "coalesce(albums.shelf_artist,'')<>'' THEN albums.artist_search ELSE excluded.artist_search END"_s);
    up.addBindValue(key);
    up.addBindValue(stamp);
    up.addBindValue(notNull(title));
    up.addBindValue(notNull(artist));
    up.addBindValue(notNull(record.value(u"genre"_s).toString()));
    const QString cover = record.value(u"cover"_s).toString();
    // An empty cover is bound as NULL.
    up.addBindValue(cover.isEmpty() ? QVariant() : QVariant(cover));
    up.addBindValue(notNull(record.value(u"badge"_s).toString()));
    up.addBindValue(int(tracklist.size()));
    up.addBindValue(notNull(record.value(u"base"_s).toString()));
    up.addBindValue(notNull(record.value(u"accent"_s).toString()));
    up.addBindValue(QString::fromUtf8(tracklistJson(tracklist)));
    up.addBindValue(search);
    up.addBindValue(trackSearch);
    up.addBindValue(artistKey(artist));
    // The fifteenth placeholder is the instr test in the cover CASE.
    up.addBindValue(art::coversUrlPrefix());
    exec(up, "scan: up");
    // Genre rows come before mixtape rows, because a mixtape drops the tag rows just written.
    genreRows(key, record);
    mixtapeRows(key, record);
    if (m_mode == FtsMode::PerRow)
        ftsRows(key, search, trackSearch);
}

void Writer::removeGone()
{
    const QStringList tables = libint::pathTables(m_db, true);
    for (auto it = m_known.cbegin(); it != m_known.cend(); ++it) {
        const QString &key = it.key();
        if (m_seen.contains(key) || kept(key))
            continue;
        // In Rebuild mode, the FTS tables are refilled from albums anyway. With no entry in m_ids,
        // the FTS deletes target rowid 0.
        if (m_mode == FtsMode::PerRow) {
            const qint64 id = m_ids.value(key, 0);
            QSqlQuery &a = prepared(u"DELETE FROM albums_fts WHERE rowid=?"_s);
            a.addBindValue(id);
            exec(a, "scan: ftsDel");
            QSqlQuery &t = prepared(u"DELETE FROM tracks_fts WHERE rowid=?"_s);
            t.addBindValue(id);
            exec(t, "scan: trkDel");
        }
        QSqlQuery &del = prepared(u"DELETE FROM albums WHERE dir=?"_s);
        del.addBindValue(key);
        exec(del, "scan: del");
        for (const QString &table : tables) {
            QSqlQuery &p = prepared(u"DELETE FROM %1 WHERE dir=?"_s.arg(table));
            p.addBindValue(key);
            exec(p, "scan: prune");
        }
    }
}

void Writer::fillTrackSearch()
{
    // A full pass wrote track_search for every record, so only partial passes refill. Either all
    // rows or only the NULL ones are refilled, depending on trackSearchOwed.
    if (!m_full) {
        QSqlQuery rows(m_db);
        rows.setForwardOnly(true);
        const bool ok = rows.exec(m_lib.trackSearchOwed() ? u"SELECT id,tracklist FROM albums"_s
                                                          : u"SELECT id,tracklist FROM albums WHERE track_search IS NULL"_s);
        QList<QPair<qint64, QString>> fills;
        // All rows are read before any update, so the SELECT is finished before the table is
        // written.
        while (ok && rows.next())
            fills.append({rows.value(0).toLongLong(), trackSearchText(tracklistFromJson(rows.value(1).toByteArray()))});
        rows.finish();
        for (const auto &[id, text] : std::as_const(fills)) {
            QSqlQuery &u = prepared(u"UPDATE albums SET track_search=? WHERE id=?"_s);
            u.addBindValue(text);
            u.addBindValue(id);
            exec(u, "scan: tu");
        }
    }
    QSqlQuery &v = prepared(u"INSERT OR REPLACE INTO meta(key,value) VALUES('track_version',?)"_s);
    v.addBindValue(4);
    exec(v, "scan: track_version");
}

void Writer::rebuildFts()
{
    QSqlQuery q(m_db);
    // Every step runs even after an earlier one fails, because the statement is evaluated before
    // m_ok. Any failure still clears m_ok.
    m_ok = execLogged(q, "DELETE FROM albums_fts", "scan: fts clear") && m_ok;
    m_ok = execLogged(q, "INSERT INTO albums_fts(rowid,search) SELECT id,search FROM albums", "scan: fts rebuild") && m_ok;
    m_ok = execLogged(q, "DELETE FROM tracks_fts", "scan: tracks fts clear") && m_ok;
    m_ok = execLogged(q, "INSERT INTO tracks_fts(rowid,track) SELECT id,track_search FROM albums", "scan: tracks fts rebuild")
           && m_ok;
    m_ok = execLogged(q, "INSERT OR REPLACE INTO meta(key,value) VALUES('fts_version','2')", "scan: fts_version") && m_ok;
}

bool Writer::run(const QVariantList &records, const Stamps &seen, const Stamps &known, const QHash<QString, qint64> &ids,
                 bool full, const QStringList &keep)
{
    m_full = full;
    bool toldNoAnchor = false;
    for (const QVariant &v : records) {
        QVariantMap r = v.toMap();
        const QString path = r.value(u"path"_s).toString();
        const QString key = libint::keyForPath(path);
        // A path outside every location has no key. It is skipped, with a single warning per pass.
        if (key.isEmpty()) {
            if (!toldNoAnchor)
                qWarning().noquote() << u"[loc] a record under no anchor is not written:"_s << path;
            toldNoAnchor = true;
            continue;
        }
        r.insert(u"path"_s, key);
        if (!r.value(u"cover"_s).toString().isEmpty())
            r.insert(u"cover"_s, art::storedCoverForm(r.value(u"cover"_s).toString()));
        if (r.contains(u"tracklist"_s))
            r.insert(u"tracklist"_s, libint::storeTracklist(key, r.value(u"tracklist"_s).toList()));
        m_records.append(r);
    }
    auto keyed = [](const auto &from, auto &to) {
        for (auto it = from.cbegin(); it != from.cend(); ++it) {
            const QString k = libint::keyForPath(it.key());
            // Stamps and ids for paths without a key are dropped.
            if (!k.isEmpty())
                to.insert(k, it.value());
        }
    };
    keyed(seen, m_seen);
    keyed(known, m_known);
    keyed(ids, m_ids);
    for (const QString &k : keep) {
        // keep may hold keys or paths.
        const QString key = libint::isKey(k) ? k : libint::keyForPath(k);
        if (!key.isEmpty())
            m_keep.append(key);
    }
    m_mode = !m_lib.ftsTablesMade() ? FtsMode::None : (!full && ftsReady() ? FtsMode::PerRow : FtsMode::Rebuild);
    // The ready flags at the start are kept, so a rollback can restore them.
    const bool ftsAtStart = ftsReady();
    const bool trackFtsAtStart = trackFtsReady();
    m_trackFillDue = full || !trackFtsAtStart;

    QSqlQuery begin(m_db);
    // IMMEDIATE takes the write lock up front, so a competing writer fails here before any work is
    // done.
    if (!begin.exec(u"BEGIN IMMEDIATE"_s)) {
        qWarning().noquote() << u"[scan] NOTHING WAS SAVED — could not start the write (%1). The commonest cause is a second Quenlet open on the same library."_s
                                    .arg(begin.lastError().text().trimmed());
        return false;
    }
    // Order matters. m_clear must be filled before writeRecord. Held roots must be in m_keep
    // before movedFolders and removeGone. Moved keys must be renamed before their records are
    // written.
    shelfFolderArtists();
    std::optional<QJsonObject> undo;
    brake(undo);
    if (undo)
        closeUndo(*undo);
    bool anyNew = false;
    for (const QVariantMap &r : std::as_const(m_records))
        anyNew = anyNew || !m_known.contains(r.value(u"path"_s).toString());
    // Moves are looked for only when some record is new to the database.
    if (anyNew)
        movedFolders();
    m_overrides = Library::readOverrides(m_db);
    for (const QVariantMap &r : std::as_const(m_records))
        writeRecord(r);
    if (m_nameChanges > 0)
        qInfo().noquote() << u"[scan] %1 record(s) changed their name — their 'not found' / 'uncertain' is dropped, to be asked again with the new words"_s
                                 .arg(m_nameChanges);
    if (m_musicChanges > 0)
        qInfo().noquote() << u"[scan] %1 record(s) hold different music than when they were last identified — their verdict is dropped, sure or not"_s
                                 .arg(m_musicChanges);
    removeGone();
    if (m_trackFillDue)
        fillTrackSearch();
    if (m_mode == FtsMode::Rebuild)
        rebuildFts();

    QSqlQuery end(m_db);
    if (m_ok) {
        if (end.exec(u"COMMIT"_s)) {
            // The ready flags and the owed flag change only after a successful commit.
            if (m_mode == FtsMode::Rebuild)
                setFtsReady(true);
            if (m_trackFillDue) {
                setTrackFtsReady(true);
                m_lib.setTrackSearchOwed(false);
            }
            for (const auto &step : std::as_const(m_afterCommit))
                step();
            return true;
        }
        qWarning().noquote() << u"[scan] NOTHING WAS SAVED — the writes went through but the commit was refused (%1). The commonest cause is a second Quenlet open on the same library."_s
                                    .arg(end.lastError().text().trimmed());
        QSqlQuery(m_db).exec(u"ROLLBACK"_s);
        return false;
    }
    const QString error = m_db.lastError().text().trimmed();
    qWarning().noquote() << u"[scan] NOTHING WAS SAVED — a write was refused and everything is rolled back (the refused statement and its reason are in the [db] line above). %1A second Quenlet open on the same library, a full disk, or a drive that went away are the usual causes."_s
                                .arg(error.isEmpty() ? QString() : u"(%1) "_s.arg(error));
    QSqlQuery(m_db).exec(u"ROLLBACK"_s);
    // After a rollback, fts_version is forgotten if the tables were not ready at the start, since
    // a rebuild's rows were undone with everything else.
    if (!ftsAtStart) {
        execOn(m_db, "DELETE FROM meta WHERE key='fts_version'", "scan: forget fts_version");
        setFtsReady(false);
    }
    setTrackFtsReady(trackFtsAtStart);
    return false;
}

} // namespace

bool writeScanResults(Library &library, const QSqlDatabase &db, const QVariantList &records, const Stamps &seen,
                      const Stamps &known, const QHash<QString, qint64> &ids, bool full, const QStringList &keep)
{
    // A fresh Writer per call, so no statement or state carries over between passes.
    Writer writer(library, db);
    return writer.run(records, seen, known, ids, full, keep);
}

} // namespace quenlet::scan
