// The trigger forms of the library schema. Several steps make the same trigger in a later form, so
// every form lives here once, named by the step that makes it.

#include "library/db.h"
#include "library/schema/schema_genres.h"
#include "library/schema/schema_internal.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QVariant>

#include <sqlite3.h>

namespace quenlet::schema::detail {

namespace {

QString s(const char *text)
{
    return QString::fromUtf8(text);
}

// The changes of enrich_album that can alter how versions group, as "OLD.c IS NOT NEW.c" tests.
QString changed(std::initializer_list<const char *> columns)
{
    // Each column becomes one test, joined with OR. For example, {"mbid", "work_id"} gives
    // "OLD.mbid IS NOT NEW.mbid OR OLD.work_id IS NOT NEW.work_id". IS NOT treats NULL as a value,
    // so a change from NULL to 'x' counts.
    QStringList parts;
    for (const char *c : columns)
        parts.append(QStringLiteral("OLD.%1 IS NOT NEW.%1").arg(QLatin1String(c)));
    return parts.join(QLatin1String(" OR "));
}

// Queue source for any trigger whose row has NEW.dir: the work_id of that dir's enrich_album row.
// When there is no such row, nothing is selected.
const char *const workQueueNew = "SELECT work_id AS x FROM enrich_album WHERE dir=NEW.dir";

QString alFamilyDBody(const char *faceTest, bool withBox)
{
    // Without withBox, the family and the work are queued by two statements. With withBox, one
    // UNION also adds the box album. NULLs are dropped by queueStatement.
    QString body = withBox ? queueStatement(s("SELECT OLD.family AS x UNION SELECT work_id FROM enrich_album WHERE "
                                              "dir=OLD.dir UNION SELECT box_album FROM enrich_album WHERE dir=OLD.dir"))
                           : queueStatement(s("SELECT OLD.family AS x"))
                                 + queueStatement(s("SELECT work_id AS x FROM enrich_album WHERE dir=OLD.dir"));
    // Runs after the delete, so the count no longer includes the deleted row. A family that had
    // two albums counts one and is broken up, whatever faceTest says.
    body += QStringLiteral("UPDATE albums SET family=NULL, face=NULL, family_n=NULL WHERE family=OLD.family AND (%1 "
                           "OR (SELECT COUNT(*) FROM albums WHERE family=OLD.family) < 2);")
                .arg(QLatin1String(faceTest));
    return body;
}

QString alFamilyUTiming(bool withBluray)
{
    // withBluray adds badges that start with Blu to the disc badges for which a tracklist change
    // alone is enough.
    const QString disc = withBluray ? s("NEW.badge LIKE 'DVD%' OR NEW.badge='SACD' OR NEW.badge LIKE 'Blu%'")
                                    : s("NEW.badge LIKE 'DVD%' OR NEW.badge='SACD'");
    // A change of artist, badge or track count always queues. A tracklist change queues only for a
    // disc badge, or when the album's enrich_album row has part_soft=1.
    return QStringLiteral("AFTER UPDATE OF artist, badge, track_count, tracklist ON albums WHEN OLD.artist IS NOT "
                          "NEW.artist OR OLD.badge IS NOT NEW.badge OR OLD.track_count IS NOT NEW.track_count OR "
                          "(OLD.tracklist IS NOT NEW.tracklist AND (%1 OR EXISTS (SELECT 1 FROM enrich_album WHERE "
                          "dir=NEW.dir AND part_soft=1)))")
        .arg(disc);
}

QString perfUpdates(const QString &perf)
{
    // perf is pasted into the SQL as an expression, not bound, and it is written to both
    // composition tables for the album's id.
    return QStringLiteral("UPDATE track_composition SET perf=%1 WHERE album=NEW.id; UPDATE album_composition SET "
                          "perf=%1 WHERE album=NEW.id;")
        .arg(perf);
}

} // namespace

QString queueStatement(const QString &query)
{
    // Wraps any query that yields a column x. NULL values of x are skipped, and so are families
    // already in family_dirty. For example, "SELECT OLD.work_id AS x UNION SELECT NEW.work_id"
    // with equal ids gives one row after the UNION, and no row when that id is already queued.
    return QStringLiteral("INSERT INTO family_dirty SELECT x FROM (%1) WHERE x IS NOT NULL AND NOT EXISTS (SELECT 1 "
                          "FROM family_dirty WHERE family=x);")
        .arg(query);
}

QString performanceExpr(const QString &dir, const QString &family, const QString &id)
{
    // coalesce takes the first non-NULL value: the dir's box album when part_from IS derived_from,
    // then the family, then 'a:' followed by the id. IS also matches when both are NULL. For
    // example, with no box row, a NULL family and id 42, the result is 'a:42'.
    return QStringLiteral("coalesce((SELECT box_album FROM enrich_album WHERE dir=%1 AND part_from IS derived_from), "
                          "%2, 'a:'||%3)")
        .arg(dir, family, id);
}

Trigger eaFamilyU15()
{
    // The WHEN test repeats the column list. An UPDATE OF those columns that writes equal values
    // therefore queues nothing; only a real change queues both the old and the new work.
    return {s("ea_family_u"),
            QStringLiteral("AFTER UPDATE OF mbid, mb_status, work_id, mb_artist, derived_from ON enrich_album WHEN %1")
                .arg(changed({"mbid", "mb_status", "work_id", "mb_artist", "derived_from"})),
            queueStatement(s("SELECT OLD.work_id AS x UNION SELECT NEW.work_id"))};
}

Trigger eaFamilyU16()
{
    // Adds the part columns to the test. A part_from change on its own queues only when the new
    // part_from equals derived_from.
    return {s("ea_family_u"),
            QStringLiteral("AFTER UPDATE OF mbid, mb_status, work_id, mb_artist, derived_from, part_first, part_last, "
                           "part_soft, part_from ON enrich_album WHEN %1 OR (OLD.part_from IS NOT NEW.part_from AND "
                           "NEW.part_from IS NEW.derived_from)")
                .arg(changed({"mbid", "mb_status", "work_id", "mb_artist", "derived_from", "part_first", "part_last",
                              "part_soft"})),
            queueStatement(s("SELECT OLD.work_id AS x UNION SELECT NEW.work_id"))};
}

Trigger eaFamilyUFinal()
{
    // Also queues the old and new box_album. Changes to the edition title or date count only when
    // part_of is above 1.
    return {s("ea_family_u"),
            QStringLiteral("AFTER UPDATE OF mbid, mb_status, work_id, mb_artist, derived_from, part_first, part_last, "
                           "part_soft, part_from, box_album, edition_title, edition_date ON enrich_album WHEN %1 OR "
                           "(NEW.part_of > 1 AND (OLD.edition_title IS NOT NEW.edition_title OR OLD.edition_date IS "
                           "NOT NEW.edition_date)) OR (OLD.part_from IS NOT NEW.part_from AND NEW.part_from IS "
                           "NEW.derived_from)")
                .arg(changed({"mbid", "mb_status", "work_id", "mb_artist", "derived_from", "part_first", "part_last",
                              "part_soft", "box_album"})),
            queueStatement(s("SELECT OLD.work_id AS x UNION SELECT NEW.work_id UNION SELECT OLD.box_album UNION "
                             "SELECT NEW.box_album"))};
}

Trigger eaFamilyI()
{
    // An insert without a work id queues nothing.
    return {s("ea_family_i"), s("AFTER INSERT ON enrich_album WHEN NEW.work_id IS NOT NULL"),
            queueStatement(s("SELECT NEW.work_id AS x"))};
}

Trigger eaFamilyD15()
{
    return {s("ea_family_d"), s("AFTER DELETE ON enrich_album WHEN OLD.work_id IS NOT NULL"),
            queueStatement(s("SELECT OLD.work_id AS x"))};
}

Trigger eaFamilyDFinal()
{
    // Also fires when only box_album is set; in that case the NULL work_id is dropped and only the
    // box album is queued.
    return {s("ea_family_d"), s("AFTER DELETE ON enrich_album WHEN OLD.work_id IS NOT NULL OR OLD.box_album IS NOT NULL"),
            queueStatement(s("SELECT OLD.work_id AS x UNION SELECT OLD.box_album"))};
}

Trigger alFamilyI()
{
    // A new album queues its dir's work, if an enrich_album row already exists for it.
    return {s("al_family_i"), s("AFTER INSERT ON albums"), queueStatement(s(workQueueNew))};
}

Trigger alFamilyD15()
{
    // The step-15 form breaks up the family only when the deleted album had face=1. The step-21
    // form and the final form do so for any non-NULL face.
    return {s("al_family_d"), s("AFTER DELETE ON albums"), alFamilyDBody("OLD.face=1", false)};
}

Trigger alFamilyD21()
{
    return {s("al_family_d"), s("AFTER DELETE ON albums"), alFamilyDBody("OLD.face IS NOT NULL", false)};
}

Trigger alFamilyDFinal()
{
    return {s("al_family_d"), s("AFTER DELETE ON albums"), alFamilyDBody("OLD.face IS NOT NULL", true)};
}

Trigger alFamilyU15()
{
    return {s("al_family_u"),
            s("AFTER UPDATE OF artist, badge, track_count, tracklist ON albums WHEN OLD.artist IS NOT NEW.artist OR "
              "OLD.badge IS NOT NEW.badge OR OLD.track_count IS NOT NEW.track_count OR ((NEW.badge LIKE 'DVD%' OR "
              "NEW.badge='SACD') AND OLD.tracklist IS NOT NEW.tracklist)"),
            queueStatement(s(workQueueNew))};
}

Trigger alFamilyU16()
{
    return {s("al_family_u"), alFamilyUTiming(false), queueStatement(s(workQueueNew))};
}

Trigger alFamilyUFinal()
{
    return {s("al_family_u"), alFamilyUTiming(true), queueStatement(s(workQueueNew))};
}

Trigger lvFamily(char which)
{
    // 'i' and 'u' pick the insert and update forms. Any other character gives the delete form,
    // which reads OLD.dir because a deleted row has no NEW.
    switch (which) {
    case 'i':
        return {s("lv_family_i"), s("AFTER INSERT ON listener_version"), queueStatement(s(workQueueNew))};
    case 'u':
        return {s("lv_family_u"), s("AFTER UPDATE ON listener_version"), queueStatement(s(workQueueNew))};
    default:
        return {s("lv_family_d"), s("AFTER DELETE ON listener_version"),
                queueStatement(s("SELECT work_id AS x FROM enrich_album WHERE dir=OLD.dir"))};
    }
}

Trigger alPartU()
{
    // The WHEN test and the IS NOT NULL filter keep updates that change nothing, and rows already
    // cleared, from writing enrich_album.
    return {s("al_part_u"),
            s("AFTER UPDATE OF tracklist, title ON albums WHEN OLD.tracklist IS NOT NEW.tracklist OR OLD.title IS NOT "
              "NEW.title"),
            s("UPDATE enrich_album SET part_from=NULL WHERE dir=NEW.dir AND part_from IS NOT NULL;")};
}

Trigger alSoundfpU()
{
    // Queues the album's own family directly, not its work. It fires on a new fingerprint, or on a
    // new fingerprint time while a fingerprint is present. Albums with no family are skipped.
    return {s("al_soundfp_u"),
            s("AFTER UPDATE OF sound_fp, sound_fp_at ON albums WHEN NEW.family IS NOT NULL AND (OLD.sound_fp IS NOT "
              "NEW.sound_fp OR (OLD.sound_fp_at IS NOT NEW.sound_fp_at AND NEW.sound_fp IS NOT NULL))"),
            s("INSERT INTO family_dirty SELECT NEW.family WHERE NOT EXISTS (SELECT 1 FROM family_dirty WHERE "
              "family=NEW.family);")};
}

Trigger alSoundfpTl()
{
    // The update touches only sound_fp_at, so this trigger does not fire itself again. With
    // al_soundfp_u present, that change queues the family when a fingerprint is set.
    return {s("al_soundfp_tl"),
            s("AFTER UPDATE OF tracklist ON albums WHEN OLD.tracklist IS NOT NEW.tracklist AND NEW.sound_fp_at IS NOT "
              "NULL"),
            s("UPDATE albums SET sound_fp_at=NULL WHERE dir=NEW.dir;")};
}

Trigger agHidden(char which)
{
    // A delete has only OLD, so 'd' reads OLD and the other forms read NEW. Any character other
    // than 'i' or 'd' gives the top/share update form.
    const char *row = which == 'd' ? "OLD" : "NEW";
    // Selects rows of the same genre that belong to faceless albums sharing a family with the
    // changed album, including the album itself when it has no face.
    const QString where = QStringLiteral("genre=%1.genre AND dir IN (SELECT b.dir FROM albums a JOIN albums b ON "
                                         "b.family=a.family WHERE a.dir=%1.dir AND b.face IS NULL)")
                              .arg(QLatin1String(row));
    const QString body = wallHidingStatement(where) + QLatin1Char(';');
    switch (which) {
    case 'i':
        return {s("ag_hidden_i"), s("AFTER INSERT ON album_genre"), body};
    case 'd':
        return {s("ag_hidden_d"), s("AFTER DELETE ON album_genre"), body};
    default:
        return {s("ag_hidden_s"), s("AFTER UPDATE OF top, share ON album_genre"), body};
    }
}

Trigger alHiddenU()
{
    // First unhides this album's genres when it left every family or gained a face. Then it reruns
    // the wall hiding over the faceless albums of both the new and the old family, so the family
    // it left is covered too.
    return {s("al_hidden_u"),
            s("AFTER UPDATE OF family, face ON albums WHEN OLD.family IS NOT NEW.family OR OLD.face IS NOT NEW.face"),
            s("UPDATE album_genre SET hidden=NULL WHERE dir=NEW.dir AND hidden IS NOT NULL AND (NEW.family IS NULL OR "
              "NEW.face IS NOT NULL);")
                + wallHidingStatement(
                    s("dir IN (SELECT dir FROM albums WHERE family IN (NEW.family, OLD.family) AND face IS NULL)"))
                + QLatin1Char(';')};
}

Trigger aaAlbumGone()
{
    // album_artist rows of a dir are dropped when the album is deleted; an artist change drops
    // them in the same way below.
    return {s("aa_album_gone"), s("AFTER DELETE ON albums"), s("DELETE FROM album_artist WHERE dir=OLD.dir;")};
}

Trigger aaCreditChanged()
{
    return {s("aa_credit_changed"), s("AFTER UPDATE OF artist ON albums WHEN OLD.artist IS NOT NEW.artist"),
            s("DELETE FROM album_artist WHERE dir=NEW.dir;")};
}

Trigger alCompD()
{
    // Composition rows are keyed by the album's numeric id, not by dir.
    return {s("al_comp_d"), s("AFTER DELETE ON albums"),
            s("DELETE FROM track_composition WHERE album=OLD.id; DELETE FROM album_composition WHERE album=OLD.id;")};
}

Trigger alCompI()
{
    // Any enrich_album row for the dir was there before this album row, so its works_from is
    // cleared.
    return {s("al_comp_i"), s("AFTER INSERT ON albums"),
            s("UPDATE enrich_album SET works_from=NULL WHERE dir=NEW.dir AND works_from IS NOT NULL;")};
}

Trigger alCompTl()
{
    return {s("al_comp_tl"), s("AFTER UPDATE OF tracklist ON albums WHEN OLD.tracklist IS NOT NEW.tracklist"),
            s("UPDATE enrich_album SET works_from=NULL WHERE dir=NEW.dir AND works_from IS NOT NULL;")};
}

Trigger alCompPerf34()
{
    // Same three choices as performanceExpr, but in a different order: here the family comes
    // before the box album. The final form below puts the box album first.
    return {s("al_comp_perf"), s("AFTER UPDATE OF family ON albums WHEN OLD.family IS NOT NEW.family"),
            perfUpdates(s("coalesce(NEW.family, (SELECT box_album FROM enrich_album WHERE dir=NEW.dir AND part_from IS "
                          "derived_from), 'a:'||NEW.id)"))};
}

Trigger alCompPerfFinal()
{
    return {s("al_comp_perf"), s("AFTER UPDATE OF family ON albums WHEN OLD.family IS NOT NEW.family"),
            perfUpdates(performanceExpr(s("NEW.dir"), s("NEW.family"), s("NEW.id")))};
}

Trigger alBornD()
{
    // artist_born is keyed by artist_search, so deleting one album drops that artist's entry for
    // every album that shares the key.
    return {s("al_born_d"), s("AFTER DELETE ON albums"),
            s("DELETE FROM album_born WHERE album=OLD.id; DELETE FROM artist_born WHERE akey=OLD.artist_search;")};
}

Trigger alBornI()
{
    return {s("al_born_i"), s("AFTER INSERT ON albums"),
            s("UPDATE enrich_album SET born_from=NULL WHERE dir=NEW.dir AND born_from IS NOT NULL; DELETE FROM "
              "artist_born WHERE akey=NEW.artist_search;")};
}

Trigger alBornK()
{
    // Both keys are dropped, since the album leaves one artist's entry and joins another's.
    return {s("al_born_k"),
            s("AFTER UPDATE OF artist_search ON albums WHEN OLD.artist_search IS NOT NEW.artist_search"),
            s("UPDATE enrich_album SET born_from=NULL WHERE dir=NEW.dir AND born_from IS NOT NULL; DELETE FROM "
              "artist_born WHERE akey IN (OLD.artist_search, NEW.artist_search);")};
}

Trigger alGuessTl()
{
    // Here a new tracklist clears guess_from; in ea_guess_s below, a change of mb_status does.
    return {s("al_guess_tl"), s("AFTER UPDATE OF tracklist ON albums WHEN OLD.tracklist IS NOT NEW.tracklist"),
            s("UPDATE enrich_album SET guess_from=NULL WHERE dir=NEW.dir AND guess_from IS NOT NULL;")};
}

Trigger eaGuessS()
{
    return {s("ea_guess_s"), s("AFTER UPDATE OF mb_status ON enrich_album WHEN OLD.mb_status IS NOT NEW.mb_status"),
            s("UPDATE enrich_album SET guess_from=NULL WHERE dir=NEW.dir AND guess_from IS NOT NULL;")};
}

void replace(const QSqlDatabase &db, bool &ok, const Trigger &t)
{
    // ok is passed through to replaceTrigger together with the trigger's three parts.
    replaceTrigger(db, ok, t.name, t.timing, t.body);
}

bool createIfMissing(const QSqlDatabase &db, const Trigger &t)
{
    // IF NOT EXISTS leaves an existing trigger of the same name untouched, even when its timing or
    // body differ. The trigger's name is the label for execOn.
    return execOn(db, QString(QStringLiteral("CREATE TRIGGER IF NOT EXISTS %1 %2 BEGIN %3 END").arg(t.name, t.timing, t.body)),
                  t.name);
}

QString connectionError(const QSqlDatabase &db)
{
    // Gives SQLite's last error text, or an empty string when the driver is not SQLite, the handle
    // is null, or the last code is OK, ROW or DONE.
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return QString();
    // The QVariant holds a sqlite3* value, so data() points at that pointer and is dereferenced
    // once.
    sqlite3 *h = *static_cast<sqlite3 *const *>(handle.data());
    if (!h)
        return QString();
    const int code = sqlite3_errcode(h);
    if (code == SQLITE_OK || code == SQLITE_ROW || code == SQLITE_DONE)
        return QString();
    return QString::fromUtf8(sqlite3_errmsg(h)).trimmed();
}

} // namespace quenlet::schema::detail
