// Ladder step 1: the library's base tables, columns, indexes, triggers and first shelf view, and
// the rebuild that makes an older albums table's record ids permanent (AUTOINCREMENT).

#include "library/db.h"
#include "library/schema/genretags.h"
#include "library/schema/schema_genres.h"
#include "library/schema/schema_internal.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QList>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

#include <utility>

namespace quenlet::schema::detail {

namespace {

// One column to add: table, name and SQL type, given as Latin-1 literals that are handed to
// addColumn unchanged.
struct Column {
    const char *table;
    const char *name;
    const char *type;
};

// Adds each column that is missing; false when any addition failed (all are tried).
bool addColumns(const QSqlDatabase &db, std::initializer_list<Column> columns)
{
    bool ok = true;
    for (const Column &c : columns) {
        // addColumn reports failure with a value below zero. The loop carries on, so one bad
        // column does not keep the others from being added; the caller learns of it only through
        // the false result.
        if (addColumn(db, QLatin1String(c.table), QLatin1String(c.name), QLatin1String(c.type)) < 0)
            ok = false;
    }
    return ok;
}

// Runs every statement, each logged under its label; true only when all succeeded.
bool runAll(const QSqlDatabase &db, std::initializer_list<std::pair<const char *, const char *>> statements)
{
    bool ok = true;
    for (const auto &[label, sql] : statements) {
        // There is no early exit. Every statement is attempted and logged, so after a failure the
        // log still shows which of the others went through.
        if (!execOn(db, sql, label))
            ok = false;
    }
    return ok;
}

void warnFailed(const char *stage, const QString &reason)
{
    qWarning().noquote() << QStringLiteral("[library] albums rebuild FAILED at «%1»: %2 — the whole schema step rolls "
                                           "back, the ids are NOT permanent yet; will retry next launch")
                                .arg(QLatin1String(stage), reason);
}

} // namespace

// Returns true without any change when there is no albums table yet (step1 then creates it with
// AUTOINCREMENT) or when its definition already says AUTOINCREMENT. Otherwise it copies the table
// into one with the same definition plus AUTOINCREMENT and swaps it in. It then checks the count,
// the highest id, the full-text rowid joins and the sequence, returning false on any mismatch so
// that the runner's rollback undoes all of it.
bool albumsRebuild(const QSqlDatabase &db)
{
    QString definition;
    {
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("SELECT sql FROM sqlite_master WHERE type='table' AND name='albums'"))) {
            qWarning().noquote() << QStringLiteral("[library] could not read the schema:") << q.lastError().text();
            return false;
        }
        if (!q.next())
            return true;
        definition = q.value(0).toString();
    }
    if (definition.contains(QLatin1String("AUTOINCREMENT"), Qt::CaseInsensitive))
        return true;

    // Matches only the opening words up to the first parenthesis, with the name bare or
    // double-quoted and any case or spacing. That exact prefix can then be swapped for the new
    // table's name.
    static const QRegularExpression head(QStringLiteral("^CREATE\\s+TABLE\\s+(\"albums\"|albums)\\s*\\("),
                                         QRegularExpression::CaseInsensitiveOption);
    const QString idKey = QStringLiteral("id INTEGER PRIMARY KEY");
    const QRegularExpressionMatch m = head.match(definition);
    // The id clause has to appear exactly once. With none there is nothing to extend, and with two
    // the text surgery could pick the wrong one, so the table is left alone and the step fails.
    if (!m.hasMatch() || definition.count(idKey, Qt::CaseInsensitive) != 1) {
        qWarning().noquote() << QStringLiteral("[library] albums: unexpected table definition, leaving it alone:")
                             << definition;
        return false;
    }
    QString fresh = definition;
    const qsizetype idAt = fresh.indexOf(idKey, 0, Qt::CaseInsensitive);
    // The id clause is extended before the head is replaced, because replacing the head first
    // would shift idAt. For example, "CREATE TABLE albums(id INTEGER PRIMARY KEY, dir TEXT ...)"
    // becomes "CREATE TABLE albums_new(id INTEGER PRIMARY KEY AUTOINCREMENT, dir TEXT ...)".
    fresh.replace(idAt, idKey.size(), QStringLiteral("id INTEGER PRIMARY KEY AUTOINCREMENT"));
    fresh.replace(0, m.capturedLength(), QStringLiteral("CREATE TABLE albums_new("));

    QStringList columns;
    {
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("PRAGMA table_info(albums)"))) {
            qWarning().noquote() << QStringLiteral("[library] albums: table_info failed:") << q.lastError().text();
            return false;
        }
        // Field 1 of table_info is the column name. It is double-quoted so that any name, keyword
        // or not, works in the copy's column list.
        while (q.next())
            columns.append(QLatin1Char('"') + q.value(1).toString() + QLatin1Char('"'));
    }
    // Without id in the list, the copy would number the records afresh, so the rebuild refuses.
    if (columns.isEmpty() || !columns.contains(QStringLiteral("\"id\""))) {
        qWarning().noquote() << QStringLiteral("[library] albums: no columns read, leaving it alone");
        return false;
    }
    const QString columnList = columns.join(QLatin1Char(','));

    const bool hadAlbumsFts = tableExists(db, QStringLiteral("albums_fts"));
    const bool hadTracksFts = tableExists(db, QStringLiteral("tracks_fts"));
    const QString albumsFtsJoin = QStringLiteral("SELECT COUNT(*) FROM albums a JOIN albums_fts f ON f.rowid=a.id");
    const QString tracksFtsJoin = QStringLiteral("SELECT COUNT(*) FROM albums a JOIN tracks_fts f ON f.rowid=a.id");
    const QString countAll = QStringLiteral("SELECT COUNT(*) FROM albums");
    const QString highest = QStringLiteral("SELECT COALESCE(MAX(id),0) FROM albums");
    // These are taken before the copy so the checks after the swap have something to compare with.
    // -1 is the failure value; the full-text counts stay -1 when their table is absent, and their
    // checks are then skipped.
    const qint64 records = queryNumber(db, countAll, -1);
    const qint64 maxId = queryNumber(db, highest, -1);
    const qint64 albumsFtsBefore = hadAlbumsFts ? queryNumber(db, albumsFtsJoin, -1) : -1;
    const qint64 tracksFtsBefore = hadTracksFts ? queryNumber(db, tracksFtsJoin, -1) : -1;
    if (records < 0 || maxId < 0) {
        qWarning().noquote() << QStringLiteral("[library] albums: could not count the records, leaving it alone");
        return false;
    }

    QElapsedTimer timer;
    timer.start();
    qInfo().noquote() << QStringLiteral("[library] albums: making record ids permanent — %1 records; this happens once "
                                        "and may take a while on a big library (the window opens when it is done)")
                             .arg(records);

    QSqlQuery q(db);
    // Each statement stage runs on the one query, so a failure's text is the query's own error.
    auto stage = [&](const char *name, const QString &sql) {
        if (q.exec(sql)) {
            q.finish();
            return true;
        }
        warnFailed(name, q.lastError().text().trimmed());
        q.exec(QStringLiteral("PRAGMA legacy_alter_table=OFF"));
        return false;
    };
    // check is stage's counterpart for a computed condition. There is no query error to report, so
    // the warning carries an empty reason.
    auto check = [&](const char *name, bool good) {
        if (good)
            return true;
        warnFailed(name, QString());
        q.exec(QStringLiteral("PRAGMA legacy_alter_table=OFF"));
        return false;
    };

    // The || chain stops at the first failed stage. Dropping the old albums table also drops its
    // indexes and triggers, which the rest of step1 recreates with IF NOT EXISTS. The rename runs
    // with legacy_alter_table on, so SQLite renames the table without rewriting or re-checking the
    // views and triggers that name albums. The sequence check needs sqlite_sequence to be at least
    // maxId: with maxId 812, the next new record gets 813 or more. With no records copied there is
    // no sequence row to read, which is why records == 0 passes.
    if (!stage("drop leftover", QStringLiteral("DROP TABLE IF EXISTS albums_new")) || !stage("create", fresh)
        || !stage("copy", QStringLiteral("INSERT INTO albums_new(%1) SELECT %1 FROM albums").arg(columnList))
        || !check("copy count", queryNumber(db, QStringLiteral("SELECT COUNT(*) FROM albums_new"), -1) == records)
        || !stage("drop old", QStringLiteral("DROP TABLE albums"))
        || !stage("legacy on", QStringLiteral("PRAGMA legacy_alter_table=ON"))
        || !stage("rename", QStringLiteral("ALTER TABLE albums_new RENAME TO albums"))
        || !stage("legacy off", QStringLiteral("PRAGMA legacy_alter_table=OFF"))
        || !check("verify count", queryNumber(db, countAll, -1) == records)
        || !check("verify ids", queryNumber(db, highest, -1) == maxId)
        || !check("verify albums_fts", !hadAlbumsFts || queryNumber(db, albumsFtsJoin, -1) == albumsFtsBefore)
        || !check("verify tracks_fts", !hadTracksFts || queryNumber(db, tracksFtsJoin, -1) == tracksFtsBefore)
        || !check("verify autoincrement",
                  queryNumber(db,
                              QStringLiteral("SELECT 1 FROM sqlite_master WHERE type='table' AND name='albums' AND sql "
                                             "LIKE '%AUTOINCREMENT%'"),
                              -1)
                      == 1)
        || !check("verify sequence",
                  records == 0
                      || queryNumber(db, QStringLiteral("SELECT seq FROM sqlite_sequence WHERE name='albums'"), -1)
                             >= maxId))
        return false;

    qInfo().noquote() << QStringLiteral("[library] albums: record ids are now permanent (AUTOINCREMENT) — %1 records "
                                        "kept their id, search index intact, %2 ms")
                             .arg(records)
                             .arg(timer.elapsed());
    return true;
}

bool step1(const QSqlDatabase &db, const Progress &)
{
    // The rebuild runs first so that the table creations, indexes and triggers below, all IF NOT
    // EXISTS, land on the rebuilt table. A failed rebuild fails the whole step before anything
    // else runs.
    if (!albumsRebuild(db))
        return false;

    // Every base table is created with IF NOT EXISTS, so on an existing library these statements
    // change nothing. Columns that came later are added one by one below instead.
    if (!runAll(db,
                {
                    {"albums",
                     "CREATE TABLE IF NOT EXISTS albums(id INTEGER PRIMARY KEY AUTOINCREMENT, dir TEXT NOT NULL UNIQUE, "
                     "mtime INTEGER NOT NULL,title TEXT, artist TEXT, genre TEXT, cover TEXT, badge TEXT,track_count "
                     "INTEGER, base TEXT, accent TEXT, tracklist TEXT)"},
                    {"overrides",
                     "CREATE TABLE IF NOT EXISTS overrides(dir TEXT NOT NULL, track_index INTEGER NOT NULL DEFAULT "
                     "-1,title TEXT, artist TEXT, genre TEXT, updated_at INTEGER NOT NULL,PRIMARY KEY(dir, "
                     "track_index))"},
                    {"enrich_album",
                     "CREATE TABLE IF NOT EXISTS enrich_album(dir TEXT PRIMARY KEY, mbid TEXT, status TEXT, confidence "
                     "REAL, fetched_at INTEGER)"},
                    {"album_genre",
                     "CREATE TABLE IF NOT EXISTS album_genre(dir TEXT NOT NULL, genre TEXT NOT NULL, share INTEGER NOT "
                     "NULL DEFAULT 1000, top INTEGER NOT NULL DEFAULT 0, source TEXT, PRIMARY KEY(dir, genre))"},
                    {"nah_track",
                     "CREATE TABLE IF NOT EXISTS nah_track(dir TEXT NOT NULL, file TEXT NOT NULL, PRIMARY "
                     "KEY(dir,file))"},
                    {"arriving",
                     "CREATE TABLE IF NOT EXISTS arriving(dir TEXT PRIMARY KEY, held_at INTEGER NOT NULL, culprit "
                     "TEXT)"},
                    {"health", "CREATE TABLE IF NOT EXISTS health(dir TEXT PRIMARY KEY, checked_at INTEGER NOT NULL, sig TEXT)"},
                    {"album_person",
                     "CREATE TABLE IF NOT EXISTS album_person(dir TEXT NOT NULL, person TEXT NOT NULL, PRIMARY KEY(dir, "
                     "person))"},
                    {"enrich_proposal",
                     "CREATE TABLE IF NOT EXISTS enrich_proposal(dir TEXT PRIMARY KEY, mbid TEXT NOT NULL, was_mbid "
                     "TEXT,artist TEXT, title TEXT, date TEXT, why TEXT, made_at INTEGER NOT NULL)"},
                    {"enrich_refused",
                     "CREATE TABLE IF NOT EXISTS enrich_refused(dir TEXT, mbid TEXT, PRIMARY KEY(dir,mbid))"},
                    {"tag_backup",
                     "CREATE TABLE IF NOT EXISTS tag_backup(path TEXT PRIMARY KEY, title TEXT, artist TEXT, album TEXT, "
                     "genre TEXT,saved_at INTEGER NOT NULL)"},
                }))
        return false;

    // The columns are added before the indexes and triggers that use them, such as name_latin,
    // first_seen, artist_search, shuffle and not_all_here.
    bool columnsOk = addColumns(db, {
                                        {"albums", "search", "TEXT"},
                                        {"albums", "artist_search", "TEXT"},
                                        {"albums", "track_search", "TEXT"},
                                        {"albums", "year", "INTEGER"},
                                        {"albums", "year_src", "TEXT"},
                                        {"albums", "shelf_artist", "TEXT"},
                                        {"albums", "name_latin", "TEXT"},
                                        {"albums", "mixtape", "INTEGER"},
                                        {"albums", "mix_votes", "TEXT"},
                                        {"albums", "first_seen", "INTEGER"},
                                        {"overrides", "source", "TEXT"},
                                        {"overrides", "was", "TEXT"},
                                        {"overrides", "all_here", "INTEGER"},
                                        {"overrides", "mixtape", "INTEGER"},
                                        {"enrich_album", "mb_status", "TEXT"},
                                        {"enrich_album", "names_at", "INTEGER"},
                                        {"enrich_album", "art_mbid", "TEXT"},
                                        {"enrich_album", "mb_why", "TEXT"},
                                        {"enrich_album", "spell_at", "INTEGER"},
                                    });
    // Kept apart from the group because its result matters: 1 means the column was just added,
    // which is the only time the backfill below runs.
    const int genresAt = addColumn(db, QStringLiteral("enrich_album"), QStringLiteral("genres_at"),
                                   QStringLiteral("INTEGER"));
    if (genresAt < 0)
        columnsOk = false;
    // Records that already have album-database genre rows count as done when the column is new.
    if (genresAt == 1) {
        // runAll sits before && so it runs even when an earlier column failed. The empty-genre
        // rows are cleared in the same pass.
        columnsOk = runAll(db, {{"genres_at: empty rows", "DELETE FROM album_genre WHERE genre=''"},
                                {"genres_at: born",
                                 "UPDATE enrich_album SET genres_at=fetched_at WHERE genres_at IS NULL AND dir IN "
                                 "(SELECT DISTINCT dir FROM album_genre WHERE source='mb')"}})
                    && columnsOk;
    }
    // Same pattern: these additions run first and only then is the earlier result folded in, so a
    // failure above never skips them.
    columnsOk = addColumns(db, {
                                   {"enrich_album", "work_id", "TEXT"},
                                   {"enrich_album", "mb_artist", "TEXT"},
                                   {"enrich_album", "derived_from", "TEXT"},
                                   {"enrich_album", "not_all_here", "INTEGER"},
                                   {"enrich_album", "nah_file", "TEXT"},
                                   {"enrich_album", "nah_size", "INTEGER"},
                                   {"enrich_album", "nah_mtime", "INTEGER"},
                                   {"enrich_album", "nah_why", "TEXT"},
                                   {"enrich_album", "mixvote_from", "TEXT"},
                                   {"enrich_album", "art_status", "TEXT"},
                                   {"enrich_album", "people_at", "INTEGER"},
                                   {"album_genre", "raw", "TEXT"},
                                   {"album_genre", "mapv", "TEXT"},
                                   {"album_genre", "shuffle", "INTEGER"},
                                   {"tag_backup", "track_artist", "TEXT"},
                                   {"tag_backup", "album_artist", "TEXT"},
                               })
                && columnsOk;
    if (!columnsOk)
        return false;

    // idx_albums_sort is dropped here because its label marks it as superseded. The partial
    // indexes cover only rows matching their WHERE clause; for example, idx_albums_name_latin
    // holds only albums whose name_latin is set.
    if (!runAll(db,
                {
                    {"idx_albums_artist", "CREATE INDEX IF NOT EXISTS idx_albums_artist ON albums(artist)"},
                    {"idx_albums_artist_ci", "CREATE INDEX IF NOT EXISTS idx_albums_artist_ci ON albums(lower(artist))"},
                    {"idx_albums_artist_search",
                     "CREATE INDEX IF NOT EXISTS idx_albums_artist_search ON albums(artist_search)"},
                    {"idx_albums_sort_ci",
                     "CREATE INDEX IF NOT EXISTS idx_albums_sort_ci ON albums(genre, lower(artist), lower(title), dir)"},
                    {"idx_albums_sort (superseded)", "DROP INDEX IF EXISTS idx_albums_sort"},
                    {"idx_albums_sort_all_ci",
                     "CREATE INDEX IF NOT EXISTS idx_albums_sort_all_ci ON albums(lower(artist), lower(title), dir)"},
                    {"idx_albums_name_latin",
                     "CREATE INDEX IF NOT EXISTS idx_albums_name_latin ON albums(name_latin) WHERE name_latin IS NOT "
                     "NULL"},
                    {"idx_albums_first_seen",
                     "CREATE INDEX IF NOT EXISTS idx_albums_first_seen ON albums(first_seen DESC, mtime DESC, dir DESC)"},
                    {"i_ag_genre", "CREATE INDEX IF NOT EXISTS i_ag_genre ON album_genre(genre, share)"},
                    {"i_ag_shuffle", "CREATE INDEX IF NOT EXISTS i_ag_shuffle ON album_genre(genre, shuffle)"},
                    {"i_ag_cover", "CREATE INDEX IF NOT EXISTS i_ag_cover ON album_genre(genre, top, share)"},
                    {"i_nah", "CREATE INDEX IF NOT EXISTS i_nah ON enrich_album(dir) WHERE not_all_here IS NOT NULL"},
                    {"i_album_person", "CREATE INDEX IF NOT EXISTS i_album_person ON album_person(person)"},
                }))
        return false;

    // ag_shuffle gives each new album_genre row that has no shuffle a random value.
    // albums_first_seen stamps a new album with the current time in milliseconds (strftime's
    // seconds times 1000). Both triggers only fill a NULL, so an insert that supplies its own
    // value keeps it.
    bool triggersOk = runAll(db, {
                                     {"ag_shuffle",
                                      "CREATE TRIGGER IF NOT EXISTS ag_shuffle AFTER INSERT ON album_genre WHEN "
                                      "NEW.shuffle IS NULL BEGIN UPDATE album_genre SET shuffle=abs(random()) WHERE "
                                      "rowid=NEW.rowid; END"},
                                     {"albums_first_seen",
                                      "CREATE TRIGGER IF NOT EXISTS albums_first_seen AFTER INSERT ON albums WHEN "
                                      "NEW.first_seen IS NULL BEGIN UPDATE albums SET "
                                      "first_seen=CAST(strftime('%s','now') AS INTEGER)*1000 WHERE rowid=NEW.rowid; END"},
                                     {"ag_crown_i drop", "DROP TRIGGER IF EXISTS ag_crown_i"},
                                     {"ag_crown_u drop", "DROP TRIGGER IF EXISTS ag_crown_u"},
                                     {"ag_crown_d drop", "DROP TRIGGER IF EXISTS ag_crown_d"},
                                 });
    // The old crown triggers are dropped just above, so createCrownTriggers makes them afresh in
    // the form it holds now. The && order lets it run even after a failed drop.
    triggersOk = createCrownTriggers(db) && triggersOk;
    // INSERT OR IGNORE keeps a genreMinShare that is already set. The view is dropped and remade
    // each time, so it always has this definition. It holds a record's top row plus any row whose
    // share is at least ten times the setting: with 30, shares of 300 and up, against the default
    // share of 1000.
    triggersOk = runAll(db, {
                                {"genreMinShare",
                                 "INSERT OR IGNORE INTO meta(key,value) VALUES('genreMinShare','30')"},
                                {"album_shelf drop", "DROP VIEW IF EXISTS album_shelf"},
                                {"album_shelf",
                                 "CREATE VIEW album_shelf AS SELECT dir, genre, share, top, shuffle FROM album_genre "
                                 "WHERE top=1 OR share >= 10*(SELECT CAST(value AS INTEGER) FROM meta WHERE "
                                 "key='genreMinShare')"},
                            })
                 && triggersOk;
    if (!triggersOk)
        return false;

    bool ok = true;
    // The crown_owner key makes this block run once per library. The heal gives top=1 to the rows
    // holding a folder's highest share when that folder has no top row and the share is above
    // zero. The label step then copies the crowned genre into albums.genre wherever the two
    // differ.
    if (!hasMetaKey(db, QStringLiteral("crown_owner"))) {
        ok = execOn(db,
                    "UPDATE album_genre SET top=1 WHERE top=0 AND share>0 AND NOT EXISTS (SELECT 1 FROM album_genre t "
                    "WHERE t.dir=album_genre.dir AND t.top=1) AND share=(SELECT MAX(share) FROM album_genre m WHERE "
                    "m.dir=album_genre.dir)",
                    "crown: heal")
             && ok;
        const QString crown = genreCrownExpr(QStringLiteral("albums.dir"));
        ok = execOn(db, QString(QStringLiteral("UPDATE albums SET genre=%1 WHERE %1 IS NOT NULL AND coalesce(genre,'') <> %1").arg(crown)),
                    "crown: label")
             && ok;
        // The key is written even when the heal or label failed. In that case step1 returns false
        // and the runner rolls the whole step back, key included.
        ok = execOn(db, "INSERT OR REPLACE INTO meta(key,value) VALUES('crown_owner','1')", "crown_owner") && ok;
    }

    // Runs once per library. Genres set by hand for a whole record (track_index -1, no source) are
    // rewritten in their normalised form, both in overrides and through writeTagGenres. A genre
    // that normalises to empty, or to itself, is left as it is.
    if (!hasMetaKey(db, QStringLiteral("own_genre_read"))) {
        // The rows are gathered first, and the select is closed before any update runs against the
        // table it reads.
        QList<std::pair<QString, QString>> own;
        {
            QSqlQuery q(db);
            if (execLogged(q,
                           "SELECT dir, genre FROM overrides WHERE track_index=-1 AND source IS NULL AND "
                           "coalesce(genre,'')<>''",
                           "own genres")) {
                while (q.next())
                    own.append({q.value(0).toString(), q.value(1).toString()});
            } else {
                ok = false;
            }
        }
        for (const auto &[dir, genre] : std::as_const(own)) {
            const QString cleaned = quenlet::genres::normaliseTag(genre);
            if (cleaned.isEmpty() || cleaned == genre)
                continue;
            QSqlQuery u(db);
            u.prepare(QStringLiteral("UPDATE overrides SET genre=? WHERE dir=? AND track_index=-1"));
            u.addBindValue(cleaned);
            u.addBindValue(dir);
            ok = quenlet::db::execOrLog(u, "own genre: read") && ok;
            writeTagGenres(db, dir, cleaned, genre, &ok);
            qInfo().noquote() << QStringLiteral("[genres] a genre you set reads as «%1», not «%2»").arg(cleaned, genre);
        }
        ok = execOn(db, "INSERT OR REPLACE INTO meta(key,value) VALUES('own_genre_read','1')", "own_genre_read") && ok;
    }

    // The first shelf gives each album that has a genre but no top row a row with share 1000, top
    // 1 and source 'tag'; OR IGNORE skips a folder that already has a row for that genre. MB_NOART
    // becomes MB_OK with art_status NONE. people_at is filled for records that already have
    // people, and art_status for records whose cover path contains /mb-.
    ok = runAll(db, {
                        {"album_genre: first shelf",
                         "INSERT OR IGNORE INTO album_genre(dir,genre,share,top,source) SELECT dir, genre, 1000, 1, "
                         "'tag' FROM albums WHERE genre IS NOT NULL AND genre<>'' AND dir NOT IN (SELECT dir FROM "
                         "album_genre WHERE top=1)"},
                        {"MB_NOART",
                         "UPDATE enrich_album SET mb_status='MB_OK', art_status='NONE' WHERE mb_status='MB_NOART'"},
                        {"people_at: backfill",
                         "UPDATE enrich_album SET people_at=fetched_at WHERE people_at IS NULL AND dir IN (SELECT "
                         "DISTINCT dir FROM album_person)"},
                        {"art_status: backfill",
                         "UPDATE enrich_album SET art_status='OK' WHERE mb_status='MB_OK' AND art_status IS NULL AND "
                         "mbid IS NOT NULL AND dir IN (SELECT dir FROM albums WHERE cover LIKE '%/mb-%')"},
                    })
         && ok;
    return ok;
}

} // namespace quenlet::schema::detail
