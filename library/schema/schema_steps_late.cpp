// Ladder steps 55 to 58, and the librarian's notes tables that step 55 makes.

#include "library/db.h"
#include "library/schema/schema_internal.h"

#include <QSqlDatabase>
#include <QSqlQuery>

namespace quenlet {

namespace {

// Runs without logging: the librarian and the scan call these before every use.
bool quietly(const QSqlDatabase &db, const char *sql)
{
    // Builds the query on the connection it is given and reports only whether exec succeeded; the
    // error text is not read or logged.
    QSqlQuery q(db);
    return q.exec(QString::fromUtf8(sql));
}

} // namespace

bool ensureGenreHintTable(const QSqlDatabase &db)
{
    // WITHOUT ROWID stores the rows by their dir key. IF NOT EXISTS makes a second call do
    // nothing, which is why this can run before every use.
    if (!quietly(db, "CREATE TABLE IF NOT EXISTS genre_hint_tried(dir TEXT PRIMARY KEY, sig TEXT NOT NULL) WITHOUT ROWID"))
        return false;
    // When an album row is deleted, its note row with the same dir is deleted too.
    if (!quietly(db, "CREATE TRIGGER IF NOT EXISTS ght_gone AFTER DELETE ON albums BEGIN DELETE FROM genre_hint_tried "
                     "WHERE dir=OLD.dir; END"))
        return false;
    // A change to an album's artist, title or artist_search deletes its note, so that dir has no
    // note until one is written again.
    return quietly(db, "CREATE TRIGGER IF NOT EXISTS ght_named AFTER UPDATE OF artist, title, artist_search ON albums "
                       "BEGIN DELETE FROM genre_hint_tried WHERE dir=NEW.dir; END");
}

bool ensureShelfSeenTable(const QSqlDatabase &db)
{
    if (!quietly(db, "CREATE TABLE IF NOT EXISTS shelf_seen(dir TEXT PRIMARY KEY, sig TEXT NOT NULL, person INTEGER NOT "
                     "NULL, canon TEXT, fromwork INTEGER) WITHOUT ROWID"))
        return false;
    // shelf_seen rows are also looked up by person, so that column gets its own index.
    return quietly(db, "CREATE INDEX IF NOT EXISTS i_shelf_seen_person ON shelf_seen(person)");
}

} // namespace quenlet

namespace quenlet::schema::detail {

bool step55(const QSqlDatabase &db, const Progress &)
{
    // Short-circuits: shelf_seen is made only after the genre-hint table and both of its triggers
    // were made.
    return ensureGenreHintTable(db) && ensureShelfSeenTable(db);
}

bool step57(const QSqlDatabase &db, const Progress &)
{
    // Clears guess_from on every row that has one; the second argument is the label execOn is
    // given.
    return execOn(db, "UPDATE enrich_album SET guess_from=NULL WHERE guess_from IS NOT NULL", "guess_from: again");
}

bool step58(const QSqlDatabase &db, const Progress &)
{
    // Any result of zero or more counts as success; only a negative result fails the step.
    return addColumn(db, QStringLiteral("anchor"), QStringLiteral("label"), QStringLiteral("TEXT")) >= 0;
}

} // namespace quenlet::schema::detail
