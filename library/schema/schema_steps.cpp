// Ladder steps 13 to 47: the operations that need code (the single statements live in the ladder
// table itself). Each runs inside the runner's transaction and answers whether its work succeeded.

#include "text/genrecatalog.h"
#include "library/db.h"
#include "library/schema/schema_genres.h"
#include "library/schema/schema_internal.h"

#include <QDebug>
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

// One column for addColumn to create: the table, the column name and the column's type text, kept
// as C strings so steps can write whole lists as brace literals.
struct Column {
    const char *table;
    const char *name;
    const char *type;
};

// Wraps each C string in QLatin1String for addColumn and passes back its int. Every caller in this
// file treats a negative result as failure and zero or more as success.
int add(const QSqlDatabase &db, const Column &c)
{
    return addColumn(db, QLatin1String(c.table), QLatin1String(c.name), QLatin1String(c.type));
}

// All tried; false when any addition failed.
bool addAll(const QSqlDatabase &db, std::initializer_list<Column> columns)
{
    // ok starts true and can only be cleared, so an empty list gives true. If the second of three
    // columns fails, the third is still added and the result is false.
    bool ok = true;
    for (const Column &c : columns) {
        if (add(db, c) < 0)
            ok = false;
    }
    return ok;
}

// Stops at the first failed addition.
bool addInOrder(const QSqlDatabase &db, std::initializer_list<Column> columns)
{
    // Unlike addAll, the first negative result returns at once and the remaining columns are not
    // tried. An empty list gives true.
    for (const Column &c : columns) {
        if (add(db, c) < 0)
            return false;
    }
    return true;
}

// The two overloads let steps pass either a QString built with arg() or a plain literal, with the
// same call shape.
bool exec(const QSqlDatabase &db, const QString &sql, const char *label)
{
    return execOn(db, sql, label);
}

bool exec(const QSqlDatabase &db, const char *sql, const char *label)
{
    return execOn(db, sql, label);
}

// Runs each statement while all before it succeeded; the result of the last one reached.
bool chain(const QSqlDatabase &db, std::initializer_list<std::pair<const char *, const char *>> statements)
{
    // Each pair is read as {label, sql} in that order. Stopping at the first failure keeps a later
    // statement from running on an earlier one's missing result. In step25, for example, the new
    // index is created only after the old one was dropped.
    for (const auto &[label, sql] : statements) {
        if (!execOn(db, sql, label))
            return false;
    }
    return true;
}

} // namespace

// Deletes rows from four tables whose dir no longer appears in albums. Each table is cleaned even
// when an earlier one failed.
bool step13(const QSqlDatabase &db, const Progress &)
{
    bool ok = true;
    for (const char *table : {"album_person", "enrich_album", "enrich_proposal", "album_genre"}) {
        const QString label = QStringLiteral("orphans: %1").arg(QLatin1String(table));
        // execOn comes before "&& ok", so short-circuiting never skips a later table once ok is
        // false. Writing "ok && execOn" would stop at the first failure.
        ok = execOn(db, QString(QStringLiteral("DELETE FROM %1 WHERE dir NOT IN (SELECT dir FROM albums)").arg(QLatin1String(table))),
                    label)
             && ok;
    }
    return ok;
}

bool step15(const QSqlDatabase &db, const Progress &)
{
    // The three columns and the two tables are all attempted; the check below keeps indexes and
    // triggers from being built if any of them failed.
    bool ok = addAll(db, {{"albums", "family", "TEXT"}, {"albums", "face", "INTEGER"}, {"albums", "family_n", "INTEGER"}});
    ok = exec(db,
              "CREATE TABLE IF NOT EXISTS listener_version(dir TEXT PRIMARY KEY, starred INTEGER, separate INTEGER, "
              "separate_of TEXT, chosen_mbid TEXT, not_this INTEGER)",
              "listener_version")
         && ok;
    // With family as the primary key and no rowid, family_dirty holds each family key at most
    // once.
    ok = exec(db, "CREATE TABLE IF NOT EXISTS family_dirty(family TEXT PRIMARY KEY) WITHOUT ROWID", "family_dirty") && ok;
    if (!ok)
        return false;

    // ok is assigned here, not combined, because reaching this line means everything before
    // succeeded; the indexes and triggers start a fresh tally.
    ok = exec(db, "CREATE INDEX IF NOT EXISTS i_ea_work ON enrich_album(work_id) WHERE work_id IS NOT NULL", "i_ea_work");
    ok = exec(db, "CREATE INDEX IF NOT EXISTS i_al_family ON albums(family) WHERE family IS NOT NULL", "i_al_family")
         && ok;
    // ok is passed to every replace call. The seeding below runs only if ok is still true after
    // all nine.
    for (const Trigger &t : {eaFamilyU15(), eaFamilyI(), eaFamilyD15(), alFamilyI(), alFamilyD15(), alFamilyU15(),
                             lvFamily('i'), lvFamily('u'), lvFamily('d')})
        replace(db, ok, t);
    // INSERT OR IGNORE against family_dirty's primary key collapses repeated work_id values. A
    // work shared by five identified albums is queued once.
    if (!ok)
        return false;
    // Every identified family is worked out once.
    return exec(db,
                "INSERT OR IGNORE INTO family_dirty SELECT work_id FROM enrich_album NOT INDEXED WHERE work_id IS NOT "
                "NULL AND mb_status='MB_OK'",
                "family_dirty: first fill");
}

// All six part_ columns must exist before the partial index is built, because its filter reads
// part_from.
bool step16(const QSqlDatabase &db, const Progress &)
{
    if (!addAll(db, {{"enrich_album", "part_first", "INTEGER"},
                     {"enrich_album", "part_last", "INTEGER"},
                     {"enrich_album", "part_of", "INTEGER"},
                     {"enrich_album", "part_soft", "INTEGER"},
                     {"enrich_album", "part_why", "TEXT"},
                     {"enrich_album", "part_from", "TEXT"}}))
        return false;
    // "part_from IS NOT derived_from" treats NULL as a value. A row with part_from NULL and
    // derived_from set is in the index; a row where both hold the same text is not.
    bool ok = exec(db,
                   "CREATE INDEX IF NOT EXISTS i_ea_part ON enrich_album(dir) WHERE mb_status='MB_OK' AND mbid IS NOT "
                   "NULL AND derived_from IS NOT NULL AND part_from IS NOT derived_from",
                   "i_ea_part");
    replace(db, ok, eaFamilyU16());
    replace(db, ok, alPartU());
    replace(db, ok, alFamilyU16());
    return ok;
}

// ok starts true, so the step's result is whatever replace leaves in it for this one trigger.
bool step17(const QSqlDatabase &db, const Progress &)
{
    bool ok = true;
    replace(db, ok, alFamilyUFinal());
    return ok;
}

// The columns must exist before the indexes that filter on them. The first index takes rows with a
// family whose sound_fp_at differs from mtime, including rows where sound_fp_at is still NULL. The
// second takes rows whose sound_fp is the literal '!'.
bool step18(const QSqlDatabase &db, const Progress &)
{
    if (!addAll(db, {{"albums", "sound_fp", "TEXT"}, {"albums", "sound_fp_at", "INTEGER"}}))
        return false;
    bool ok = exec(db,
                   "CREATE INDEX IF NOT EXISTS i_al_soundfp ON albums(dir) WHERE family IS NOT NULL AND sound_fp_at IS "
                   "NOT mtime",
                   "i_al_soundfp");
    ok = exec(db,
              "CREATE INDEX IF NOT EXISTS i_al_soundfp_retry ON albums(dir) WHERE family IS NOT NULL AND sound_fp='!'",
              "i_al_soundfp_retry")
         && ok;
    replace(db, ok, alSoundfpU());
    replace(db, ok, alSoundfpTl());
    return ok;
}

// All three listener_version columns are tried, even after one fails.
bool step19(const QSqlDatabase &db, const Progress &)
{
    return addAll(db, {{"listener_version", "starred_way", "TEXT"},
                       {"listener_version", "star_of", "TEXT"},
                       {"listener_version", "sig", "TEXT"}});
}

// Rows whose edition_of is NULL while mbid is set pass the "IS NOT mbid" filter, as do rows
// holding some other value.
bool step20(const QSqlDatabase &db, const Progress &)
{
    bool ok = addAll(db, {{"enrich_album", "edition_date", "TEXT"}, {"enrich_album", "edition_of", "TEXT"}});
    ok = exec(db,
              "CREATE INDEX IF NOT EXISTS i_ea_edition ON enrich_album(dir) WHERE mb_status='MB_OK' AND mbid IS NOT "
              "NULL AND edition_of IS NOT mbid",
              "i_ea_edition")
         && ok;
    return ok;
}

// The three triggers are created with plain CREATE TRIGGER, which has no IF NOT EXISTS. The drops
// just above are what let this step run again without a name clash.
bool step21(const QSqlDatabase &db, const Progress &)
{
    bool ok = addAll(db, {{"album_genre", "hidden", "INTEGER"}});
    for (const char *name : {"ag_hidden_i", "ag_hidden_d", "ag_hidden_s"})
        ok = exec(db, QString(QStringLiteral("DROP TRIGGER IF EXISTS %1").arg(QLatin1String(name))), name) && ok;
    for (const Trigger &t : {agHidden('i'), agHidden('d'), agHidden('s')}) {
        // Builds "CREATE TRIGGER <name> <timing> BEGIN <body> END" from the Trigger's three
        // fields.
        ok = execOn(db, QString(QStringLiteral("CREATE TRIGGER %1 %2 BEGIN %3 END").arg(t.name, t.timing, t.body)), t.name)
             && ok;
    }
    replace(db, ok, alHiddenU());
    replace(db, ok, alFamilyD21());

    // Both views are dropped and made again so that their WHERE follows the current
    // shelfCondition. album_wall uses the same condition plus "hidden IS NULL", so its rows are a
    // subset of album_shelf's.
    ok = exec(db, "DROP VIEW IF EXISTS album_wall", "album_wall drop") && ok;
    ok = exec(db, "DROP VIEW IF EXISTS album_shelf", "album_shelf drop") && ok;
    const QString shelf = shelfCondition(QStringLiteral("album_genre"));
    ok = exec(db,
              QString(QStringLiteral("CREATE VIEW album_shelf AS SELECT dir, genre, share, top, shuffle, hidden FROM "
                                     "album_genre WHERE %1")
                          .arg(shelf)),
              "album_shelf")
         && ok;
    ok = exec(db,
              QString(QStringLiteral("CREATE VIEW album_wall AS SELECT dir, genre, share, top, shuffle FROM album_genre "
                                     "WHERE hidden IS NULL AND %1")
                          .arg(shelf)),
              "album_wall")
         && ok;

    // After the views exist, every album family is queued. SELECT DISTINCT and OR IGNORE keep each
    // family to one row.
    ok = hideWallGenres(db) && ok;
    ok = exec(db, "INSERT OR IGNORE INTO family_dirty SELECT DISTINCT family FROM albums WHERE family IS NOT NULL",
              "family_dirty: wall")
         && ok;
    // The "hidden IS NULL" filter is the same as album_wall's, so the wall's rows are exactly
    // those this partial index can serve.
    ok = exec(db, "CREATE INDEX IF NOT EXISTS i_ag_wall ON album_genre(genre, top, share, hidden) WHERE hidden IS NULL",
              "i_ag_wall")
         && ok;
    // Covers albums in a family with no face set; i_al_face below covers only face=1 rows, keyed
    // by family_n.
    ok = exec(db, "CREATE INDEX IF NOT EXISTS i_al_hidden ON albums(family, face) WHERE family IS NOT NULL AND face IS NULL",
              "i_al_hidden")
         && ok;
    ok = exec(db, "CREATE INDEX IF NOT EXISTS i_al_face ON albums(family_n) WHERE face=1", "i_al_face") && ok;
    return ok;
}

// The result of ensureAlbumArtistTable starts ok, and both trigger replacements run with it.
bool step22(const QSqlDatabase &db, const Progress &)
{
    bool ok = ensureAlbumArtistTable(db);
    replace(db, ok, aaAlbumGone());
    replace(db, ok, aaCreditChanged());
    return ok;
}

// The old index is dropped before the new one is created. The new one orders by first_seen, mtime
// and dir, all descending, and holds only rows with face=1 and family_n above 1.
bool step25(const QSqlDatabase &db, const Progress &)
{
    return chain(db, {{"i_al_several drop", "DROP INDEX IF EXISTS i_al_several"},
                      {"i_al_several_new",
                       "CREATE INDEX IF NOT EXISTS i_al_several_new ON albums(first_seen DESC, mtime DESC, dir DESC) "
                       "WHERE face=1 AND family_n>1"}});
}

// Clears part_from for rows whose part_why is one of the four listed values, then queues every
// work_id. The queue runs only if the clearing succeeded.
bool step27(const QSqlDatabase &db, const Progress &)
{
    return chain(db, {{"part_from: loose answers",
                       "UPDATE enrich_album SET part_from=NULL WHERE part_why IN "
                       "('no-fit','name-only','name-beyond','tie')"},
                      {"family_dirty: parts",
                       "INSERT OR IGNORE INTO family_dirty SELECT DISTINCT work_id FROM enrich_album WHERE work_id IS "
                       "NOT NULL"}});
}

// Both listener_version columns are tried, even after one fails.
bool step29(const QSqlDatabase &db, const Progress &)
{
    return addAll(db, {{"listener_version", "apart", "INTEGER"}, {"listener_version", "apart_of", "TEXT"}});
}

// wrongDot is the two characters U+00C2 U+00B7 and dot is U+00B7 alone. Every genre text found
// holding the pair is given the single dot instead.
bool step31(const QSqlDatabase &db, const Progress &)
{
    const QString wrongDot = QStringLiteral("\u00C2\u00B7");
    const QString dot = QStringLiteral("\u00B7");

    // The three drops run in order, and the crown triggers are created only if all of them
    // succeeded.
    bool crownsOk = chain(db, {{"ag_crown_i drop", "DROP TRIGGER IF EXISTS ag_crown_i"},
                               {"ag_crown_u drop", "DROP TRIGGER IF EXISTS ag_crown_u"},
                               {"ag_crown_d drop", "DROP TRIGGER IF EXISTS ag_crown_d"}});
    crownsOk = crownsOk && createCrownTriggers(db);

    // Matches are read into a list inside their own scope, so the reading query is finished before
    // the per-folder updates start. Only folder-level overrides (track_index=-1) are read.
    QList<std::pair<QString, QString>> repairs;
    {
        QSqlQuery q(db);
        if (q.exec(QStringLiteral("SELECT dir, genre FROM overrides WHERE track_index=-1 AND genre LIKE '%%1%'").arg(wrongDot))) {
            while (q.next())
                repairs.append({q.value(0).toString(), q.value(1).toString().replace(wrongDot, dot)});
        }
    }

    // Logs the label and the trimmed SQL error text under a "[db]" prefix; it decides nothing
    // about the result.
    auto logFailure = [](const char *label, const QSqlQuery &q) {
        qWarning().noquote() << QStringLiteral("[db] %1 failed: %2").arg(QLatin1String(label), q.lastError().text().trimmed());
    };
    // Read once; every shelf row written below gets the same mapv.
    const QString mapv = quenlet::genres::catalog().mapVersion();
    bool foldersOk = true;
    for (const auto &[dir, genre] : std::as_const(repairs)) {
        QSqlQuery q(db);
        q.prepare(QStringLiteral("UPDATE overrides SET genre=? WHERE dir=? AND track_index=-1"));
        q.addBindValue(genre);
        q.addBindValue(dir);
        // A failed override update does not stop this folder. It reaches foldersOk through the
        // else branch below, so either failure marks the folder once.
        const bool overrideOk = q.exec();
        if (!overrideOk)
            logFailure("crown dot: override", q);

        // Removes the folder's tag-sourced shelf rows and any genre row still holding the pair
        // before the repaired parts are inserted.
        q.prepare(QStringLiteral("DELETE FROM album_genre WHERE dir=? AND (source='tag' OR genre LIKE '%%1%')").arg(wrongDot));
        q.addBindValue(dir);
        if (!q.exec()) {
            logFailure("crown dot: ghost shelf", q);
            foldersOk = false;
        } else if (!overrideOk) {
            foldersOk = false;
        }

        // Clears top on all of the folder's rows, so only the parts inserted next carry top=1.
        q.prepare(QStringLiteral("UPDATE album_genre SET top=0 WHERE dir=?"));
        q.addBindValue(dir);
        if (!q.exec()) {
            logFailure("crown dot: untop", q);
            foldersOk = false;
        }

        // Splits on space, dot, space and trims each piece. For example, "Rock" then dot then two
        // spaces then "Pop" gives "Rock" and " Pop", which trims to "Pop". SkipEmptyParts drops
        // empty pieces.
        const QStringList parts = genre.split(QStringLiteral(" \u00B7 "), Qt::SkipEmptyParts);
        for (const QString &rawPart : parts) {
            const QString part = rawPart.trimmed();
            // A new (dir, genre) row and an existing one end with the same share, top and source.
            // raw and mapv come from the values being inserted. Binding order is dir, genre, raw,
            // mapv, so the part is bound twice.
            q.prepare(QStringLiteral("INSERT INTO album_genre(dir,genre,share,top,source,raw,mapv) "
                                     "VALUES(?,?,1000,1,'tag',?,?) ON CONFLICT(dir,genre) DO UPDATE SET share=1000, "
                                     "top=1, source='tag', raw=excluded.raw, mapv=excluded.mapv"));
            q.addBindValue(dir);
            q.addBindValue(part);
            q.addBindValue(part);
            q.addBindValue(mapv);
            if (!q.exec()) {
                logFailure("crown dot: shelf", q);
                foldersOk = false;
            }
        }
    }

    // COALESCE keeps the old genre where the crown expression gives NULL. The following plain
    // REPLACE then swaps the pair for the dot in any row that still holds it, which covers those
    // kept rows.
    const bool labelOk = exec(db,
                              QString(QStringLiteral("UPDATE albums SET genre=COALESCE(%1, genre) WHERE genre LIKE '%%2%'")
                                          .arg(genreCrownExpr(QStringLiteral("albums.dir")), wrongDot)),
                              "crown: the dot");
    const bool restOk = exec(db,
                             QString(QStringLiteral("UPDATE albums SET genre=REPLACE(genre,'%1','%2') WHERE genre LIKE '%%1%'")
                                         .arg(wrongDot, dot)),
                             "crown: the dot, rest");
    // Each of the four parts ran regardless of the others; the step succeeds only if all did.
    return crownsOk && foldersOk && labelOk && restOk;
}

// Once the column exists, part_from is cleared for rows with part_of above 1, part_first above 0
// and a part_from.
bool step32(const QSqlDatabase &db, const Progress &)
{
    if (add(db, {"enrich_album", "box_album", "TEXT"}) < 0)
        return false;
    return exec(db,
                "UPDATE enrich_album SET part_from=NULL WHERE part_of > 1 AND part_first > 0 AND part_from IS NOT NULL",
                "box_album requeue");
}

// Queues each box_album and the work_id of every row that has a box. UNION removes repeats within
// the select, and OR IGNORE skips keys already queued.
bool step33(const QSqlDatabase &db, const Progress &)
{
    return chain(db, {{"i_ea_box", "CREATE INDEX IF NOT EXISTS i_ea_box ON enrich_album(box_album) WHERE box_album IS NOT NULL"},
                      {"family_dirty: boxes",
                       "INSERT OR IGNORE INTO family_dirty SELECT box_album FROM enrich_album WHERE box_album IS NOT "
                       "NULL UNION SELECT work_id FROM enrich_album WHERE box_album IS NOT NULL AND work_id IS NOT NULL"}});
}

// The tables are created before their indexes in chain order. Then the triggers are created, and
// the step stops at the first failure. i_ea_works keeps rows whose works_from differs from
// derived_from, with NULL counted as a value.
bool step34(const QSqlDatabase &db, const Progress &)
{
    if (add(db, {"enrich_album", "works_from", "TEXT"}) < 0)
        return false;
    if (!chain(db, {{"track_composition",
                     "CREATE TABLE IF NOT EXISTS track_composition(album INTEGER NOT NULL, idx INTEGER NOT NULL, "
                     "composition INTEGER NOT NULL, canon INTEGER NOT NULL, grp INTEGER NOT NULL, composer TEXT, perf "
                     "TEXT NOT NULL, source TEXT NOT NULL, PRIMARY KEY(album, idx)) WITHOUT ROWID"},
                    {"i_tc_canon", "CREATE INDEX IF NOT EXISTS i_tc_canon ON track_composition(canon)"},
                    {"i_tc_composer",
                     "CREATE INDEX IF NOT EXISTS i_tc_composer ON track_composition(composer) WHERE composer IS NOT "
                     "NULL"},
                    {"album_composition",
                     "CREATE TABLE IF NOT EXISTS album_composition(album INTEGER NOT NULL, composition INTEGER NOT "
                     "NULL, canon INTEGER NOT NULL, perf TEXT NOT NULL, title TEXT NOT NULL, catno TEXT, composer TEXT, "
                     "composer_name TEXT, nparts_here INTEGER NOT NULL, nparts_all INTEGER NOT NULL, first_idx INTEGER "
                     "NOT NULL, last_idx INTEGER NOT NULL, PRIMARY KEY(album, composition)) WITHOUT ROWID"},
                    {"i_ac_canon", "CREATE INDEX IF NOT EXISTS i_ac_canon ON album_composition(canon)"},
                    {"i_ac_composer",
                     "CREATE INDEX IF NOT EXISTS i_ac_composer ON album_composition(composer) WHERE composer IS NOT "
                     "NULL"},
                    {"i_ea_works",
                     "CREATE INDEX IF NOT EXISTS i_ea_works ON enrich_album(dir) WHERE mb_status='MB_OK' AND mbid IS "
                     "NOT NULL AND derived_from IS NOT NULL AND works_from IS NOT derived_from"}}))
        return false;
    for (const Trigger &t : {alCompD(), alCompI(), alCompTl(), alCompPerf34()}) {
        if (!createIfMissing(db, t))
            return false;
    }
    return true;
}

// own is added before classical. The chain then creates composer and its index, and finally clears
// works_from on every row that had one.
bool step35(const QSqlDatabase &db, const Progress &)
{
    if (!addInOrder(db, {{"album_composition", "own", "INTEGER NOT NULL DEFAULT 0"},
                         {"album_composition", "classical", "INTEGER NOT NULL DEFAULT 0"}}))
        return false;
    return chain(db, {{"composer",
                       "CREATE TABLE IF NOT EXISTS composer(akey TEXT PRIMARY KEY, name TEXT NOT NULL, perfs INTEGER "
                       "NOT NULL, classical INTEGER NOT NULL, shown INTEGER NOT NULL) WITHOUT ROWID"},
                      {"i_composer_shown", "CREATE INDEX IF NOT EXISTS i_composer_shown ON composer(akey) WHERE shown=1"},
                      {"works_from: again", "UPDATE enrich_album SET works_from=NULL WHERE works_from IS NOT NULL"}});
}

// Clears works_from again after the new column is added, but only if that addition succeeded.
bool step36(const QSqlDatabase &db, const Progress &)
{
    if (add(db, {"composer", "shelf", "INTEGER NOT NULL DEFAULT 0"}) < 0)
        return false;
    return exec(db, "UPDATE enrich_album SET works_from=NULL WHERE works_from IS NOT NULL", "works_from: again");
}

// Same shape as step34: the column, then the tables and indexes in order, then the triggers. Each
// stage stops the step on failure.
bool step37(const QSqlDatabase &db, const Progress &)
{
    if (add(db, {"enrich_album", "born_from", "TEXT"}) < 0)
        return false;
    if (!chain(db, {{"album_born",
                     "CREATE TABLE IF NOT EXISTS album_born(album INTEGER PRIMARY KEY, akey TEXT NOT NULL, artist "
                     "INTEGER NOT NULL, born INTEGER)"},
                    {"i_ab_akey", "CREATE INDEX IF NOT EXISTS i_ab_akey ON album_born(akey)"},
                    {"artist_born",
                     "CREATE TABLE IF NOT EXISTS artist_born(akey TEXT PRIMARY KEY, born INTEGER, src TEXT NOT NULL) "
                     "WITHOUT ROWID"},
                    {"i_ea_born",
                     "CREATE INDEX IF NOT EXISTS i_ea_born ON enrich_album(dir) WHERE mb_status='MB_OK' AND mbid IS NOT "
                     "NULL AND derived_from IS NOT NULL AND born_from IS NOT derived_from"}}))
        return false;
    for (const Trigger &t : {alBornD(), alBornI(), alBornK()}) {
        if (!createIfMissing(db, t))
            return false;
    }
    return true;
}

// With &&, eaGuessS is not created when alGuessTl fails.
bool step38(const QSqlDatabase &db, const Progress &)
{
    if (add(db, {"enrich_album", "guess_from", "TEXT"}) < 0)
        return false;
    if (!exec(db,
              "CREATE INDEX IF NOT EXISTS i_ea_guess ON enrich_album(guess_from) WHERE mb_status IN "
              "('MB_NOMATCH','MB_MAYBE','MB_MIXTAPE')",
              "i_ea_guess"))
        return false;
    return createIfMissing(db, alGuessTl()) && createIfMissing(db, eaGuessS());
}

// The two i_s39 indexes exist only for the queue below and are dropped after it succeeds. The
// queue takes work_ids with at least two MB_OK rows, none of whose albums has a family yet, and
// that are not already queued. A work with three such albums and no family is queued; one album
// with a family skips it.
bool step39(const QSqlDatabase &db, const Progress &)
{
    if (!chain(db, {{"i_s39_work",
                     "CREATE INDEX IF NOT EXISTS i_s39_work ON enrich_album(work_id, dir) WHERE work_id IS NOT NULL AND "
                     "mb_status='MB_OK'"},
                    {"i_s39_fam", "CREATE INDEX IF NOT EXISTS i_s39_fam ON albums(dir, family) WHERE family IS NOT NULL"}}))
        return false;

    const QString queue = QStringLiteral(
        "INSERT INTO family_dirty SELECT x FROM (SELECT work_id AS x FROM enrich_album INDEXED BY i_s39_work WHERE "
        "work_id IS NOT NULL AND mb_status='MB_OK' GROUP BY work_id HAVING count(*) >= 2) WHERE NOT EXISTS (SELECT 1 "
        "FROM enrich_album e INDEXED BY i_s39_work WHERE e.work_id=x AND e.mb_status='MB_OK' AND EXISTS (SELECT 1 FROM "
        "albums a INDEXED BY i_s39_fam WHERE a.dir=e.dir AND a.family IS NOT NULL)) AND NOT EXISTS (SELECT 1 FROM "
        "family_dirty WHERE family=x)");
    // GROUP BY gives each work once, and the NOT EXISTS on family_dirty stands in for OR IGNORE.
    // That is why a plain INSERT does not clash with the primary key.
    bool queued = false;
    {
        QSqlQuery q(db);
        if (q.prepare(queue)) {
            queued = quenlet::db::execOrLog(q, "s39 queue");
        } else {
            // A planner that cannot use the named indexes still gets the queue, without them.
            static const QRegularExpression named(QStringLiteral(" INDEXED BY i_s39_\\w+"));
            // The pattern removes each " INDEXED BY i_s39_..." clause from a copy of the
            // statement. "enrich_album e INDEXED BY i_s39_work" becomes "enrich_album e".
            queued = execOn(db, QString(queue).remove(named), "s39 queue (planner's choice)");
        }
    }
    // The temporary indexes are dropped only after the queue succeeded.
    if (!queued)
        return false;
    return chain(db, {{"i_s39_work drop", "DROP INDEX IF EXISTS i_s39_work"},
                      {"i_s39_fam drop", "DROP INDEX IF EXISTS i_s39_fam"}});
}

// Steps 44 and 56: the genre hints are judged again under a mark no map version matches.
static bool rejudgeHints(const QSqlDatabase &db, const char *mark)
{
    // The mark is pasted between quotes with arg(), so it comes only from the fixed literals that
    // steps 44 and 56 pass.
    const QString update = QStringLiteral("UPDATE meta SET value='%1' WHERE key='hint_mapv'").arg(QLatin1String(mark));
    if (!execOn(db, update, "hint_mapv rejudge"))
        return false;
    // When genre_hint_tried does not exist there is nothing to clear, and that counts as success.
    if (!tableExists(db, QStringLiteral("genre_hint_tried")))
        return true;
    return execOn(db, "DELETE FROM genre_hint_tried", "genre_hint_tried clear");
}

bool step44(const QSqlDatabase &db, const Progress &)
{
    return rejudgeHints(db, "rejudge-44");
}

bool step56(const QSqlDatabase &db, const Progress &)
{
    return rejudgeHints(db, "rejudge-56");
}

bool step45(const QSqlDatabase &db, const Progress &)
{
    return addAll(db, {{"albums", "year_from", "TEXT"}});
}

bool step46(const QSqlDatabase &db, const Progress &)
{
    return addAll(db, {{"nah_track", "why", "TEXT"}});
}

bool step47(const QSqlDatabase &db, const Progress &)
{
    if (!addInOrder(db, {{"listener_version", "cds_apart", "INTEGER"},
                         {"enrich_album", "edition_title", "TEXT"},
                         {"albums", "family_title", "TEXT"},
                         {"albums", "family_year", "INTEGER"},
                         {"albums", "family_box", "TEXT"},
                         {"albums", "family_cover", "TEXT"},
                         {"albums", "family_cover_of", "TEXT"}}))
        return false;

    // Each trigger gets a fresh ok, so the first failed replacement ends the step and the later
    // ones are not tried.
    for (const Trigger &t : {eaFamilyUFinal(), eaFamilyDFinal(), alFamilyDFinal(), alCompPerfFinal()}) {
        bool ok = true;
        replace(db, ok, t);
        if (!ok)
            return false;
    }

    // Existing works rows of box discs take the box as their performance.
    const QString perf = performanceExpr(QStringLiteral("(SELECT dir FROM albums WHERE id=album)"),
                                         QStringLiteral("(SELECT family FROM albums WHERE id=album)"),
                                         QStringLiteral("album"));
    // "part_from IS derived_from" also matches rows where both are NULL, since IS compares NULL as
    // a value.
    const QString boxDiscs = QStringLiteral("SELECT a.id FROM albums a JOIN enrich_album e ON e.dir=a.dir WHERE "
                                            "e.box_album IS NOT NULL AND e.part_from IS e.derived_from");
    // The same UPDATE runs on both tables. In the perf expression's subselects, "album" is read
    // from the row being updated.
    for (const char *table : {"track_composition", "album_composition"}) {
        if (!execOn(db, QString(QStringLiteral("UPDATE %1 SET perf=%2 WHERE album IN (%3)").arg(QLatin1String(table), perf, boxDiscs)),
                    "box perf"))
            return false;
    }

    // Clears edition_of for multi-part sets, then queues every MB_OK work_id and every box_album.
    // The queue runs only if the clearing succeeded.
    return chain(db, {{"edition_of: sets", "UPDATE enrich_album SET edition_of=NULL WHERE part_of > 1 AND edition_of IS NOT NULL"},
                      {"family_dirty: boxes",
                       "INSERT OR IGNORE INTO family_dirty SELECT work_id FROM enrich_album NOT INDEXED WHERE work_id "
                       "IS NOT NULL AND mb_status='MB_OK' UNION SELECT box_album FROM enrich_album WHERE box_album IS "
                       "NOT NULL"}});
}

} // namespace quenlet::schema::detail
