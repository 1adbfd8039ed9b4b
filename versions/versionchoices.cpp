/*
 * Stores a listener's choices about album versions in listener_version and resets whatever follows
 * from a folder's identification. Each choice row carries sig, the release id it was made under.
 * dropStaleChoices uses it to clear choices made for an earlier identification before the body
 * callback stores a new one, all in one transaction, and then asks for the family to be
 * recomputed. launchChoice runs that sequence on the serial pool. applyChoice changes the chosen
 * release itself, going through setIdentity and forgetIdentity to drop the enrichment built on the
 * old identity.
 */
#include "versions/versionchoices.h"

#include "core/serialpool.h"
#include "library/db.h"
#include "library/dbtransaction.h"
#include "library/library.h"
#include "versions/families.h"

#include <QDateTime>
#include <QPointer>
#include <QSqlQuery>
#include <QThreadPool>

using namespace Qt::Literals::StringLiterals;

namespace quenlet::family {

namespace {

QVariant nullText(const QString &text)
{
    // An empty text is bound as a typed null, so the column stores NULL rather than ''.
    return text.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(text);
}

// An "on" write: true when a row was inserted or changed.
bool wrote(const QSqlDatabase &db, const QString &sql, const QVariantList &binds, const char *label)
{
    // The INSERT … SELECT statements insert nothing when the folder lacks an albums or
    // enrich_album row, which makes this false even though the statement ran.
    QSqlQuery q(db);
    return db::run(q, sql, binds, label) && q.numRowsAffected() > 0;
}

bool ran(const QSqlDatabase &db, const QString &sql, const QVariantList &binds, const char *label)
{
    // Reports only that the statement ran; a change touching no row still counts.
    QSqlQuery q(db);
    return db::run(q, sql, binds, label);
}

bool clearStar(const QSqlDatabase &db, const QString &workId)
{
    // Removes every star on the work, both those stored for it and those on any folder identified
    // as it, which keeps one star per work.
    return ran(db,
               u"UPDATE listener_version SET starred=NULL, starred_way=NULL, star_of=NULL WHERE starred IS NOT NULL "
               u"AND (star_of=? OR dir IN (SELECT dir FROM enrich_album WHERE work_id=?))"_s,
               {workId, workId}, "star: clear");
}

} // namespace

void launchChoice(Library &library, const QString &dir, const ChoiceBody &body)
{
    // The pool task holds only a guarded pointer, so Library::runVersionChoice gets null when the
    // library is gone; the database path is read here, on the caller's thread.
    QPointer<Library> guarded(&library);
    const QString path = libraryDbPath();
    serialPool()->start([guarded, path, dir, body] {
        // The inner lambda refers to the task's own copies of dir and body, which live as long as
        // the task runs.
        Library::runVersionChoice(guarded, path, dir,
                                  [&dir, &body](const QSqlDatabase &db) { return dropStaleChoices(db, dir, body); });
    });
}

bool dropStaleChoices(const QSqlDatabase &db, const QString &dir, const ChoiceBody &body)
{
    DbTransaction transaction(db, "version choice");
    if (!transaction.begin())
        return false;
    // Read under the write lock: a pass that identifies the folder again cannot slip in between.
    QString workId;
    QString mbid;
    QString derived;
    {
        QSqlQuery who(db);
        who.setForwardOnly(true);
        if (!db::run(who,
                     u"SELECT e.work_id, coalesce(e.mbid,''), coalesce(e.derived_from,'') FROM albums a "
                     u"JOIN enrich_album e ON e.dir=a.dir WHERE a.dir=? AND e.mb_status='MB_OK'"_s,
                     {dir}, "choice: who")
            || !who.next())
            return false;
        workId = who.value(0).toString();
        mbid = who.value(1).toString();
        derived = who.value(2).toString();
    }
    // A folder that is not identified as MB_OK, or that has no work yet, takes no choice.
    if (workId.isEmpty())
        return false;
    QString stamp;
    // derived_from holds the mbid, "|" and a stamp; the stamp is used only when this prefix
    // matches the current mbid, so "abc|7" under mbid "abc" gives "7".
    const QString head = mbid + u'|';
    const bool stamped = !mbid.isEmpty() && derived.startsWith(head);
    if (stamped)
        stamp = derived.mid(head.size());

    // Every choice on this folder made under a different release is cleared before the body runs;
    // rows with a NULL sig and the cds_apart flag are left alone. A failure here or in body
    // returns before commit.
    if (!ran(db,
             u"UPDATE listener_version SET starred=NULL, starred_way=NULL, star_of=NULL, separate=NULL, "
             u"separate_of=NULL, not_this=NULL, chosen_mbid=NULL, apart=NULL, apart_of=NULL "
             u"WHERE dir=? AND sig IS NOT NULL AND sig<>?"_s,
             {dir, mbid}, "choice: stale")
        || !body(db, workId))
        return false;
    if (!transaction.commit())
        return false;
    // The choice is stored: the family follows at once when it can; a busy recompute is logged under
    // its own label and leaves the key queued for the pass, which does not make the choice unwritten.
    if (stamped)
        recomputeNow(db, workId, stamp);
    return true;
}

bool storeStar(const QSqlDatabase &db, const QString &dir, const QString &workId, const QString &wayKey, bool on)
{
    // The star is cleared for the whole work first, so turning one on moves it rather than adding
    // a second.
    if (!clearStar(db, workId))
        return false;
    if (!on)
        return true;
    // starred is stored as 0, and an empty wayKey becomes NULL through nullText; sig records the
    // folder's mbid, or '' when it has none.
    return wrote(db,
                 u"INSERT INTO listener_version(dir, starred, starred_way, star_of, sig) SELECT a.dir, 0, ?, ?, "
                 u"coalesce(e.mbid,'') FROM albums a JOIN enrich_album e ON e.dir=a.dir WHERE a.dir=? "
                 u"ON CONFLICT(dir) DO UPDATE SET starred=0, starred_way=excluded.starred_way, "
                 u"star_of=excluded.star_of, sig=excluded.sig"_s,
                 {nullText(wayKey), workId, dir}, "star: set");
}

bool storeSeparate(const QSqlDatabase &db, const QString &dir, const QString &workId, bool on)
{
    // Turning on marks only this folder; turning off clears the mark on every folder of the work
    // and on any row whose separate_of names the work.
    if (on)
        return wrote(db,
                     u"INSERT INTO listener_version(dir, separate, separate_of, sig) SELECT a.dir, 1, ?, "
                     u"coalesce(e.mbid,'') FROM albums a JOIN enrich_album e ON e.dir=a.dir WHERE a.dir=? "
                     u"ON CONFLICT(dir) DO UPDATE SET separate=1, separate_of=excluded.separate_of, sig=excluded.sig"_s,
                     {workId, dir}, "separate: on");
    return ran(db,
               u"UPDATE listener_version SET separate=NULL, separate_of=NULL WHERE separate IS NOT NULL AND "
               u"(dir IN (SELECT dir FROM enrich_album WHERE work_id=?) OR separate_of=?)"_s,
               {workId, workId}, "separate: off");
}

bool storeCdsApart(const QSqlDatabase &db, const QString &dir, bool on)
{
    if (on)
        return wrote(db,
                     u"INSERT INTO listener_version(dir, cds_apart, sig) SELECT a.dir, 1, coalesce(e.mbid,'') "
                     u"FROM albums a JOIN enrich_album e ON e.dir=a.dir WHERE a.dir=? "
                     u"ON CONFLICT(dir) DO UPDATE SET cds_apart=1, sig=excluded.sig"_s,
                     {dir}, "cds apart: on");
    // Off clears the flag only when its sig equals the folder's current mbid; a flag stored under
    // another release stays.
    return ran(db,
               u"UPDATE listener_version SET cds_apart=NULL WHERE cds_apart IS NOT NULL AND "
               u"sig=(SELECT mbid FROM enrich_album WHERE dir=?)"_s,
               {dir}, "cds apart: off");
}

bool storeApart(const QSqlDatabase &db, const QString &dir, const QString &workId, bool on)
{
    if (on)
        return wrote(db,
                     u"INSERT INTO listener_version(dir, apart, apart_of, sig) SELECT a.dir, 1, ?, coalesce(e.mbid,'') "
                     u"FROM albums a JOIN enrich_album e ON e.dir=a.dir WHERE a.dir=? "
                     u"ON CONFLICT(dir) DO UPDATE SET apart=1, apart_of=excluded.apart_of, sig=excluded.sig"_s,
                     {workId, dir}, "apart: on");
    // Apart is cleared by folder alone, whatever its sig.
    return ran(db, u"UPDATE listener_version SET apart=NULL, apart_of=NULL WHERE dir=?"_s, {dir}, "apart: off");
}

bool applyChoice(const QSqlDatabase &db, const QString &dir, const QString &release, const QString &coversPrefix)
{
    DbTransaction transaction(db, "which album");
    if (!transaction.begin())
        return false;
    bool ok = false;
    // An empty release clears the chosen release; "-" stands for none of these and is stored like
    // a release id.
    if (release.isEmpty())
        ok = ran(db, u"UPDATE listener_version SET chosen_mbid=NULL WHERE dir=?"_s, {dir}, "which: choice");
    else
        ok = ran(db,
                 u"INSERT INTO listener_version(dir, chosen_mbid, sig) VALUES(?,?,?) ON CONFLICT(dir) DO UPDATE SET "
                 u"chosen_mbid=excluded.chosen_mbid, not_this=NULL, "
                 u"starred=CASE WHEN sig IS excluded.sig THEN starred END, "
                 u"starred_way=CASE WHEN sig IS excluded.sig THEN starred_way END, "
                 u"star_of=CASE WHEN sig IS excluded.sig THEN star_of END, "
                 u"separate=CASE WHEN sig IS excluded.sig THEN separate END, "
                 u"separate_of=CASE WHEN sig IS excluded.sig THEN separate_of END, "
                 u"apart=CASE WHEN sig IS excluded.sig THEN apart END, "
                 u"apart_of=CASE WHEN sig IS excluded.sig THEN apart_of END, sig=excluded.sig"_s,
                 {dir, release, release}, "which: choice");
    if (!ok)
        return false;
    const QVariant none(QMetaType::fromType<QString>());
    // Empty: identity reset with no status; "-": MB_NOMATCH with a confidence of 0; otherwise the
    // chosen release as MB_OK with a confidence of 1.
    if (release.isEmpty())
        ok = setIdentity(db, dir, none, none, 0.0, QString(), coversPrefix);
    else if (release == u"-"_s)
        ok = setIdentity(db, dir, none, u"MB_NOMATCH"_s, 0.0, u"you said none of these"_s, coversPrefix);
    else
        ok = setIdentity(db, dir, release, u"MB_OK"_s, 1.0, u"chosen by you"_s, coversPrefix);
    // Any failure returns before commit.
    return ok && transaction.commit();
}

bool setIdentity(const QSqlDatabase &db, const QString &dir, const QVariant &mbid, const QVariant &status,
                 double confidence, const QString &verdict, const QString &coversPrefix)
{
    // fetched_at is the current time in milliseconds since the epoch; work_id, mb_artist and
    // derived_from are cleared here as well as by forgetIdentity.
    if (!ran(db,
             u"INSERT INTO enrich_album(dir, mbid, mb_status, confidence, fetched_at, mb_why) VALUES(?,?,?,?,?,?) "
             u"ON CONFLICT(dir) DO UPDATE SET mbid=excluded.mbid, mb_status=excluded.mb_status, "
             u"confidence=excluded.confidence, fetched_at=excluded.fetched_at, mb_why=excluded.mb_why, "
             u"work_id=NULL, mb_artist=NULL, derived_from=NULL"_s,
             {dir, mbid, status, confidence, QDateTime::currentMSecsSinceEpoch(), nullText(verdict)},
             "which: identity"))
        return false;
    return forgetIdentity(db, dir, coversPrefix);
}

bool forgetIdentity(const QSqlDatabase &db, const QString &dir, const QString &coversPrefix)
{
    // Clearing the *_at stamps and the art fields leaves those enrichment steps owed for the
    // folder again.
    if (!ran(db,
             u"UPDATE enrich_album SET work_id=NULL, mb_artist=NULL, derived_from=NULL, names_at=NULL, "
             u"genres_at=NULL, spell_at=NULL, people_at=NULL, art_status=NULL, art_mbid=NULL WHERE dir=?"_s,
             {dir}, "identity: owed"))
        return false;
    // Only a sleeve that comes from the cache or lies under coversPrefix, and has "/mb-" in its
    // path, is reset to ''; any other cover stays.
    if (!ran(db,
             u"UPDATE albums SET cover='' WHERE dir=? AND (substr(coalesce(cover,''),1,6)='cache:' OR "
             u"instr(coalesce(cover,''), ?)=1) AND instr(cover,'/mb-')>0"_s,
             {dir, coversPrefix}, "which: sleeve"))
        return false;
    // Order matters: the first two updates null source on rows that still hold an artist (track
    // rows) or an all_here or mixtape value, so the DELETE that follows removes only the rows with
    // nothing else in them.
    static const char *const derived[] = {
        "UPDATE overrides SET title=NULL, was=NULL, source=NULL WHERE dir=? AND track_index>=0 AND "
        "source IN ('mb','mb-off') AND artist IS NOT NULL",
        "UPDATE overrides SET title=NULL, artist=NULL, genre=NULL, was=NULL, source=NULL WHERE dir=? AND "
        "source IN ('mb','mb-off') AND (all_here IS NOT NULL OR mixtape IS NOT NULL)",
        "DELETE FROM overrides WHERE dir=? AND source IN ('mb','mb-off')",
        "DELETE FROM album_genre WHERE dir=? AND source='mb'",
        "DELETE FROM album_person WHERE dir=?",
        "DELETE FROM enrich_proposal WHERE dir=?",
    };
    for (const char *sql : derived) {
        // Returns false at the first failing statement, leaving the rest unrun.
        if (!ran(db, QString::fromLatin1(sql), {dir}, "which: derived"))
            return false;
    }
    return true;
}

} // namespace quenlet::family
