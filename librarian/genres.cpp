// The genres step: the album database's genres of each identified record become its 'mb' genre
// rows, and take over its genre when its own says nothing or disagrees.

#include "librarian/genres.h"

#include "albumdb/identify/genrelookups.h"
#include "albumdb/matcher/matcher.h"
#include "albumdb/refresh/refresh.h"
#include "library/db.h"
#include "library/dbtransaction.h"
#include "library/genreswork.h"
#include "library/library.h"
#include "library/schema/genretags.h"
#include "text/genrecatalog.h"

#include <QDateTime>
#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace quenlet {

// Keeps the first known value of each field in the album override's JSON was column. A field is
// added only when the given value is non-empty and was has no non-empty value for it. Example: was
// {} with genre "Rock" becomes {"genre":"Rock"}; a later call with "Jazz" leaves it as it is. With
// no override row, or on a failed query, nothing is written.
void rememberWas(const QSqlDatabase &db, const QString &dir, const QVariantMap &fields)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.prepare(u"SELECT was FROM overrides WHERE dir=? AND track_index=-1"_s))
        return;
    q.addBindValue(dir);
    if (!q.exec() || !q.next())
        return;
    // Missing or invalid JSON gives an empty object, so the first remembered field starts a new
    // one.
    QJsonObject was = QJsonDocument::fromJson(q.value(0).toString().toUtf8()).object();
    // Frees the read before the update on the same connection.
    q.finish();
    bool added = false;
    for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
        const QString old = it.value().toString();
        if (old.isEmpty() || !was.value(it.key()).toString().isEmpty())
            continue;
        was.insert(it.key(), old);
        added = true;
    }
    if (!added)
        return;
    QSqlQuery u(db);
    if (u.prepare(u"UPDATE overrides SET was=? WHERE dir=? AND track_index=-1"_s)) {
        u.addBindValue(QString::fromUtf8(QJsonDocument(was).toJson(QJsonDocument::Compact)));
        u.addBindValue(dir);
        u.exec();
    }
}

namespace librarian {

namespace {

const QString unspecified = u"Unspecified"_s;
const QString soundtrackTag = u"Soundtrack"_s;
const QString classicalTag = u"Classical"_s;

// Filled in two stages: readRecord from the select, then genres and soundtrack by stepGenres from
// the matcher.
struct GenreRecord
{
    qint64 id = 0;
    QString dir;
    QString genre;
    QString mbid;
    bool librarianOverride = false; // the album-level override is the librarian's and has a genre
    bool ownGenre = false;          // the listener set a genre of their own
    // Album-database answers, read before the batch's transaction.
    QList<mb::ReleaseGenre> genres;
    bool soundtrack = false;
};

// Identified records (MB_OK with an mbid) that were never processed (genres_at NULL), or every one
// of them when the genre_rule stored in meta differs from the bound rule. A new genreRuleVersion
// therefore makes every identified record wait again.
const QString selectSql =
    u"SELECT a.id, a.dir, a.genre, e.mbid, "
    "(o.source='mb' AND COALESCE(o.genre,'')<>''), "
    "(o.dir IS NOT NULL AND o.source IS NULL AND COALESCE(o.genre,'')<>'') "
    "FROM albums a JOIN enrich_album e ON e.dir=a.dir "
    "LEFT JOIN overrides o ON o.dir=a.dir AND o.track_index=-1 "
    "WHERE e.mb_status='MB_OK' AND e.mbid IS NOT NULL "
    "AND (e.genres_at IS NULL OR COALESCE((SELECT value FROM meta WHERE key='genre_rule'),'')<>?)"_s;

GenreRecord readRecord(const QSqlQuery &q)
{
    GenreRecord r;
    r.id = q.value(0).toLongLong();
    r.dir = q.value(1).toString();
    r.genre = q.value(2).toString();
    r.mbid = q.value(3).toString();
    r.librarianOverride = q.value(4).toInt() != 0;
    r.ownGenre = q.value(5).toInt() != 0;
    return r;
}

// Every record that waits, or only the given folders; false when the whole-library select failed.
bool selectRecords(const QSqlDatabase &db, const QStringList &dirs, QList<GenreRecord> &out)
{
    const QString rule = QString::fromLatin1(genreRuleVersion);
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // The whole-library select reports failure; the per-folder branch below appends a dir
    // condition and runs once per folder, binding the rule and folder each time.
    if (dirs.isEmpty()) {
        if (!q.prepare(selectSql)) {
            qWarning().noquote() << "[genres] select failed:" << q.lastError().text();
            return false;
        }
        q.addBindValue(rule);
        if (!q.exec()) {
            qWarning().noquote() << "[genres] select failed:" << q.lastError().text();
            return false;
        }
        while (q.next())
            out << readRecord(q);
        return true;
    }
    if (!q.prepare(selectSql + u" AND a.dir=?"_s))
        return true;
    for (const QString &dir : dirs) {
        q.addBindValue(rule);
        q.addBindValue(dir);
        if (q.exec())
            while (q.next())
                out << readRecord(q);
        q.finish();
    }
    return true;
}

// What one record's rows come to; worked out from its answers alone.
struct GenrePlan
{
    QStringList tags;
    QHash<QString, int> shares;
    QHash<QString, QString> raws;
    QStringList tops;
    bool takeOver = false;
};

// takeOver is set for the librarian's own override or an empty or Unspecified genre. Otherwise,
// unless the listener set a genre, the record is taken over when none of its " · " parts
// normalises to a tag in the set or to Soundtrack. Example for a soundtrack with Rock 40 and
// Classical 10: Classical is dropped, Soundtrack is added at 1000, and tops is [Rock].
GenrePlan planFor(const GenreRecord &r)
{
    GenrePlan plan;
    const mb::GenreTags set = mb::genreTagSet(r.genres);
    plan.tags = set.tags;
    plan.shares = set.shares;
    plan.raws = set.raws;

    plan.takeOver = r.librarianOverride || r.genre.isEmpty() || r.genre == unspecified
                    || genres::isEmptyGenre(r.genre);

    if (r.soundtrack) {
        int best = 0;
        for (const QString &tag : std::as_const(plan.tags))
            if (tag != classicalTag && tag != soundtrackTag)
                best = std::max(best, plan.shares.value(tag));
        if (plan.tags.contains(classicalTag) && plan.shares.value(classicalTag) < best) {
            plan.tags.removeAll(classicalTag);
            plan.shares.remove(classicalTag);
            plan.raws.remove(classicalTag);
        }
        if (!plan.tags.contains(soundtrackTag)) {
            plan.tags << soundtrackTag;
            plan.raws.insert(soundtrackTag, u"soundtrack"_s);
        }
        // 1000 is the highest share insertShelf stores.
        plan.shares.insert(soundtrackTag, 1000);
    }

    if (!plan.takeOver && !r.ownGenre) {
        bool agrees = false;
        for (const QString &part : r.genre.split(u'·', Qt::SkipEmptyParts)) {
            const QString tag = genres::normaliseTag(part.trimmed());
            if (!tag.isEmpty() && (plan.tags.contains(tag) || tag == soundtrackTag))
                agrees = true;
        }
        plan.takeOver = !agrees;
    }

    // Soundtrack is left out of tops only when other tags exist; a record with Soundtrack alone
    // gets tops [Soundtrack]. best starts at -1, so with no tags tops stays empty.
    const bool skipSoundtrack = r.soundtrack && plan.tags.size() > 1;
    int best = -1;
    for (const QString &tag : std::as_const(plan.tags))
        if (!(skipSoundtrack && tag == soundtrackTag))
            best = std::max(best, plan.shares.value(tag));
    for (const QString &tag : std::as_const(plan.tags))
        if (!(skipSoundtrack && tag == soundtrackTag) && plan.shares.value(tag) == best)
            plan.tops << tag;
    // Sorted, so the override text joined from tops is the same on every run.
    std::sort(plan.tops.begin(), plan.tops.end());
    return plan;
}

// Prepared once per batch transaction and reused for every record, with fresh positional binds on
// each execution.
struct GenreStatements
{
    explicit GenreStatements(const QSqlDatabase &db)
        : seen(db), stale(db), oldTaken(db), oldOwn(db), shelf(db), override(db)
    {
        seen.prepare(u"UPDATE enrich_album SET genres_at=? WHERE dir=?"_s);
        stale.prepare(u"DELETE FROM album_genre WHERE dir=? AND source='mb' AND top=0"_s);
        // On a takeover the tag and hint rows go too, so the new 'mb' rows alone shape the genre;
        // otherwise only earlier 'mb' rows are replaced.
        oldTaken.prepare(u"DELETE FROM album_genre WHERE dir=? AND source IN ('mb','tag','hint')"_s);
        oldOwn.prepare(u"DELETE FROM album_genre WHERE dir=? AND source='mb'"_s);
        // On conflict the larger share and top are kept, along with the first non-null raw.
        if (!shelf.prepare(u"INSERT INTO album_genre(dir,genre,share,top,source,raw,mapv) VALUES(?,?,?,?,'mb',?,?) "
                           "ON CONFLICT(dir,genre) DO UPDATE SET share=MAX(share,excluded.share), "
                           "top=MAX(top,excluded.top), raw=COALESCE(album_genre.raw, excluded.raw), "
                           "mapv=excluded.mapv"_s))
            qWarning().noquote() << "[genres] prepare failed:" << shelf.lastError().text();
        override.prepare(u"INSERT INTO overrides(dir,track_index,title,artist,genre,updated_at,source) "
                         "VALUES(?,-1,'','',?,?,'mb') ON CONFLICT(dir,track_index) DO UPDATE SET "
                         "genre=excluded.genre,updated_at=excluded.updated_at,"
                         "source=CASE WHEN overrides.source IS NULL THEN NULL ELSE 'mb' END"_s);
    }
    QSqlQuery seen, stale, oldTaken, oldOwn, shelf, override;
};

// Shares are capped at 1000. An empty raw is bound as a null string, so the column is NULL and a
// later COALESCE upsert can fill it.
bool insertShelf(QSqlQuery &q, const QString &dir, const QString &genre, int share, int top, const QString &raw,
                 const QString &mapv, const char *label)
{
    q.addBindValue(dir);
    q.addBindValue(genre);
    q.addBindValue(std::min(share, 1000));
    q.addBindValue(top);
    q.addBindValue(raw.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(raw));
    q.addBindValue(mapv);
    return db::execOrLog(q, label);
}

struct RunCounts
{
    int records = 0;
    int takenOver = 0;
};

// One record's writes inside the batch's transaction; false when a statement failed.
bool writeRecord(const QSqlDatabase &db, GenreStatements &s, const GenreRecord &r, qint64 nowMs, qint64 nowSecs,
                 const QString &mapv, RunCounts &counts)
{
    s.seen.addBindValue(nowMs);
    s.seen.addBindValue(r.dir);
    if (!db::execOrLog(s.seen, "stepGenres: seen"))
        return false;

    if (mb::genreTagSet(r.genres).tags.isEmpty()) {
        s.stale.addBindValue(r.dir);
        if (!db::execOrLog(s.stale, "stepGenres: stale"))
            return false;
        if (r.soundtrack) {
            if (!insertShelf(s.shelf, r.dir, soundtrackTag, 1000, 0, u"soundtrack"_s, mapv, "stepGenres: soundtrack"))
                return false;
            ++counts.records;
        }
        return true;
    }

    const GenrePlan plan = planFor(r);
    QSqlQuery &old = plan.takeOver ? s.oldTaken : s.oldOwn;
    old.addBindValue(r.dir);
    if (!db::execOrLog(old, "stepGenres: old"))
        return false;
    for (const QString &tag : plan.tags) {
        // Top is set only on a takeover; without one the rows go in with top 0, and the MAX upsert
        // keeps any top a row already had.
        const int top = plan.takeOver && plan.tops.contains(tag) ? 1 : 0;
        if (!insertShelf(s.shelf, r.dir, tag, plan.shares.value(tag), top, plan.raws.value(tag), mapv,
                         "stepGenres: shelf"))
            return false;
    }
    if (plan.takeOver) {
        s.override.addBindValue(r.dir);
        // Example: tops [Jazz, Rock] give the override genre "Jazz · Rock".
        s.override.addBindValue(plan.tops.join(u" · "_s));
        s.override.addBindValue(nowSecs);
        if (!db::execOrLog(s.override, "stepGenres: ovAlbum"))
            return false;
        // Runs after the override upsert, so the row it updates exists.
        rememberWas(db, r.dir, {{u"genre"_s, r.genre}});
        ++counts.takenOver;
    }
    ++counts.records;
    return true;
}

} // namespace

void stepGenres(Library &library, const QSqlDatabase &db, mb::Matcher &matcher, const QStringList &dirs)
{
    // Nothing to do when the album database has no album genres.
    if (!matcher.hasAlbumGenres())
        return;
    QList<GenreRecord> records;
    if (!selectRecords(db, dirs, records) || records.isEmpty())
        return;

    // genres_at is stored in milliseconds, the override's updated_at in seconds.
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    const qint64 nowSecs = nowMs / 1000;
    const QString mapv = genres::catalog().mapVersion();
    const bool hasTypes = matcher.hasAlbumTypes();
    const bool several = records.size() > 1;
    RunCounts counts;
    bool ok = true;
    bool stopped = false;

    // Batches: the album database is asked for a batch before its transaction begins, so the write
    // lock is held only while the batch is written and other writers get the gaps between batches.
    for (qsizetype start = 0; start < records.size() && ok && !stopped; start += genreBatchSize) {
        const qsizetype end = std::min<qsizetype>(start + genreBatchSize, records.size());
        qsizetype looked = start;
        for (; looked < end; ++looked) {
            if (library.librarianStopped()) {
                stopped = true;
                break;
            }
            if (several)
                QThread::yieldCurrentThread();
            GenreRecord &r = records[looked];
            r.genres = matcher.releaseGenres(r.mbid);
            r.soundtrack = hasTypes && matcher.isSoundtrack(r.mbid);
        }
        // looked equals start only when a stop came before the first lookup of this batch.
        if (looked == start)
            break;

        DbTransaction transaction(db, "stepGenres");
        ok = transaction.begin();
        RunCounts batch;
        if (ok) {
            GenreStatements statements(db);
            for (qsizetype i = start; i < looked && ok; ++i)
                ok = writeRecord(db, statements, records.at(i), nowMs, nowSecs, mapv, batch);
        }
        ok = ok && transaction.commit();
        // A failed batch is rolled back and the pass ends; its records keep genres_at unset, so
        // they are selected again.
        if (!ok) {
            transaction.rollback();
            qWarning().noquote() << "[stepGenres] the last batch was NOT saved — rolled back; asked again next pass";
            break;
        }
        counts.records += batch.records;
        counts.takenOver += batch.takenOver;
    }

    // genre_rule is written only after a pass in which every batch was saved and no stop came.
    if (ok && !stopped && !library.librarianStopped()) {
        DbTransaction transaction(db, "stepGenres");
        QSqlQuery q(db);
        if (!(transaction.begin()
              && db::run(q, u"INSERT OR REPLACE INTO meta(key,value) VALUES('genre_rule',?)"_s,
                         {QString::fromLatin1(genreRuleVersion)}, "stepGenres: m")
              && transaction.commit()))
            qWarning().noquote() << "[stepGenres] the last batch was NOT saved — rolled back; asked again next pass";
    }

    if (counts.records > 0) {
        library.noteOrganise(Library::tr("Genres for %1 records from the album database · %2 of them had none of "
                                         "their own")
                                 .arg(counts.records)
                                 .arg(counts.takenOver));
        QMetaObject::invokeMethod(&library, [&library] { emit library.shelvesChanged(); }, Qt::QueuedConnection);
    }
}

namespace {

// Forwards each GenresWork call to the librarian function of the same name.
class GenresWorkImpl final : public GenresWork
{
public:
    void stepGenres(Library &library, const QSqlDatabase &db, mb::Matcher &matcher, const QStringList &dirs) override
    {
        librarian::stepGenres(library, db, matcher, dirs);
    }
    void stepGenreHints(Library &library, const QSqlDatabase &db, mb::Matcher *matcher,
                        const QStringList &dirs) override
    {
        librarian::stepGenreHints(library, db, matcher, dirs);
    }
    void regroupRegions(Library &library, const QSqlDatabase &db) override
    {
        librarian::regroupRegions(library, db);
    }
    bool refoldGenres(Library &library, const QSqlDatabase &db, bool staleOnly) override
    {
        return librarian::refoldGenres(library, db, staleOnly);
    }
};

} // namespace

// Gives the library ownership of a new GenresWorkImpl.
void installGenres(Library &library)
{
    library.installGenresWork(std::make_unique<GenresWorkImpl>());
}

} // namespace librarian
} // namespace quenlet
