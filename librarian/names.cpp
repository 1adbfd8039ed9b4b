// The names and spellings steps: an identified record takes the album database's names where its
// own say nothing (names) or are nearly right (spellings). Both keep the disc's own names in `was`
// of the overrides rows, so the record page can switch between the two.
//
// Records are written 500 to a transaction. The album database is asked for a whole batch before
// its "BEGIN IMMEDIATE", so the library's write lock is held only while the batch is written and
// the window's and the scan's writes get in between batches.

#include "librarian/names.h"

#include "albumdb/identify/folderevidence.h"
#include "albumdb/identify/foldercodes.h"
#include "albumdb/identify/lengthlookups.h"
#include "albumdb/identify/match.h"
#include "albumdb/matcher/lookups.h"
#include "albumdb/matcher/matcher.h"
#include "librarian/genres.h"
#include "librarian/namehelpers.h"
#include "library/db.h"
#include "library/dbtransaction.h"
#include "library/library.h"
#include "library/libraryflags.h"
#include "library/locations/locationkeys.h"
#include "library/namefold.h"
#include "sources/cd/cuesheet.h"
#include "text/organisetext.h"
#include "text/placeholders.h"

#include <QDateTime>
#include <QDebug>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QSqlQuery>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace quenlet::librarian {

namespace {

// A function-local static, created on first use and empty by default, so runStep calls nothing
// between batches unless a hook was set.
std::function<void()> &batchGapHook()
{
    static std::function<void()> hook;
    return hook;
}

// One due record and what the album database says about it (read before the batch's transaction).
struct NameRecord
{
    qint64 id = 0;
    QString dir;
    QString title;
    QString artist;
    QString tracklist;
    QString mbid;
    bool chosen = false;      // names: the listener chose this very release
    QString verdict;          // spellings
    int trackCount = 0;       // spellings
    QString badge;            // spellings
    // Lookups.
    bool looked = false;
    // Filled by lookUpRelease; it stays empty for a record marked seenOnly, since no lookup is
    // made.
    QString releaseTitle;
    QString releaseArtist;
    mb::TrackList release;
    bool partOfSet = false;
    bool folderNamed = false; // names: the title is only the folder's name
    bool seenOnly = false;    // spellings: a re-identification not sure of this release
    bool newVerdict = false;  // spellings: the verdict text to store
};

int tracksOf(const mb::TrackList &list)
{
    // Counts titles when the release has them, otherwise its lengths.
    return int(list.titles.isEmpty() ? list.lengths.size() : list.titles.size());
}

QVariantList trackMaps(const QString &json)
{
    // Invalid JSON or a non-array yields an empty list, and the planners then change no track
    // names.
    return QJsonDocument::fromJson(json.toUtf8()).array().toVariantList();
}

QList<QVariantMap> asMaps(const QVariantList &tracks)
{
    QList<QVariantMap> maps;
    maps.reserve(tracks.size());
    for (const QVariant &t : tracks)
        maps << t.toMap();
    return maps;
}

// The seventh column is 1 when a listener_version row for this folder chose this very MBID. The
// text ends in WHERE so that the caller appends the conditions.
const QString namesPick =
    u"SELECT a.id, a.dir, a.title, a.artist, a.tracklist, e.mbid, EXISTS (SELECT 1 FROM listener_version l "
    u"WHERE l.dir=a.dir AND l.chosen_mbid=e.mbid) FROM albums a JOIN enrich_album e ON e.dir=a.dir WHERE "_s;
const QString namesDue = u"e.mb_status='MB_OK' AND e.mbid IS NOT NULL AND e.names_at IS NULL"_s;

// Requires names_at, so a record reaches spellings only after the names step has marked it.
const QString spellPick =
    u"SELECT a.id, a.dir, a.title, a.artist, a.tracklist, e.mbid, e.mb_why, a.track_count, a.badge FROM albums a "
    u"JOIN enrich_album e ON e.dir=a.dir WHERE e.mb_status='MB_OK' AND e.mbid IS NOT NULL AND e.spell_at IS NULL "
    u"AND e.names_at IS NOT NULL"_s;

// Columns 6 to 8 differ by step and follow namesPick or spellPick.
NameRecord readRecord(const QSqlQuery &q, bool spellings)
{
    NameRecord r;
    r.id = q.value(0).toLongLong();
    r.dir = q.value(1).toString();
    r.title = q.value(2).toString();
    r.artist = q.value(3).toString();
    r.tracklist = q.value(4).toString();
    r.mbid = q.value(5).toString();
    if (spellings) {
        r.verdict = q.value(6).toString();
        r.trackCount = q.value(7).toInt();
        r.badge = q.value(8).toString();
    } else {
        r.chosen = q.value(6).toBool();
    }
    return r;
}

// With no folders given, every due record is read. Otherwise one prepared query is rebound per
// folder; a folder that is not due or whose query fails is skipped, and finish() readies the query
// for the next bind.
QList<NameRecord> pickRecords(const QSqlDatabase &db, const QStringList &dirs, bool spellings, const char *label)
{
    QList<NameRecord> records;
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (dirs.isEmpty()) {
        if (!db::run(q, spellings ? spellPick : QString(namesPick + namesDue), {}, label))
            return records;
        while (q.next())
            records << readRecord(q, spellings);
        return records;
    }
    const QString one =
        spellings ? QString(spellPick + u" AND a.dir=?"_s) : QString(namesPick + u"a.dir=? AND "_s + namesDue);
    if (!q.prepare(one))
        return records;
    for (const QString &dir : dirs) {
        q.addBindValue(dir);
        if (db::execOrLog(q, label) && q.next())
            records << readRecord(q, spellings);
        q.finish();
    }
    return records;
}

// The record as it is now, under the write lock: skipped when it changed since it was picked (its
// identity, its stamp, or its tracks), so what was looked up still belongs to it.
bool stillAsPicked(const QSqlDatabase &db, NameRecord &r, bool spellings, const char *label)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    const QString sql = spellings
                            ? u"SELECT a.title, a.artist, a.tracklist FROM albums a JOIN enrich_album e ON e.dir=a.dir "
                              u"WHERE a.id=? AND a.dir=? AND e.mbid=? AND e.mb_status='MB_OK' AND e.spell_at IS NULL "
                              u"AND e.names_at IS NOT NULL"_s
                            : u"SELECT a.title, a.artist, a.tracklist FROM albums a JOIN enrich_album e ON e.dir=a.dir "
                              u"WHERE a.id=? AND a.dir=? AND e.mbid=? AND e.mb_status='MB_OK' AND e.names_at IS NULL"_s;
    if (!db::run(q, sql, {r.id, r.dir, r.mbid}, label) || !q.next())
        return false;
    const QString tracklist = q.value(2).toString();
    // Only the number of tracks must match. Changed titles or artist texts are taken over, so the
    // plan is made against the record's current text.
    if (trackMaps(tracklist).size() != trackMaps(r.tracklist).size())
        return false;
    r.title = q.value(0).toString();
    r.artist = q.value(1).toString();
    r.tracklist = tracklist;
    return true;
}

// Positions whose rows are the listener's own (source NULL); -1 is the album row.
bool listenerRows(const QSqlDatabase &db, const QString &dir, QSet<int> &own, const char *label)
{
    // Rows with a source, such as an earlier 'mb' write, are not counted, so the steps may
    // overwrite them.
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!db::run(q, u"SELECT track_index, source FROM overrides WHERE dir=?"_s, {dir}, label))
        return false;
    while (q.next())
        if (q.value(1).isNull())
            own.insert(q.value(0).toInt());
    return true;
}

// An empty string means "unchanged", so a plan can never set a title or artist to empty.
struct Planned
{
    QString title;  // empty: unchanged
    QString artist; // empty: unchanged
    QList<std::pair<int, QString>> tracks; // position, new title
    bool empty() const { return title.isEmpty() && artist.isEmpty() && tracks.isEmpty(); }
};

struct Counts
{
    int records = 0;
    int titles = 0;
    int artists = 0;
    int tracks = 0;
};

// The writes of one record, labelled "<step>: ...". False at the first failed write.
class Writer
{
public:
    // Whether full-text rows are kept up is decided once, when the writer is made.
    Writer(Library &library, const QSqlDatabase &db, const QString &step, bool keepWas, qint64 nowMs, qint64 nowSecs)
        : m_library(library), m_db(db), m_step(step), m_keepWas(keepWas), m_nowMs(nowMs), m_nowSecs(nowSecs),
          m_fts(library.ftsTablesMade() && ftsReady())
    {
    }

    bool seen(const QString &dir)
    {
        // The step name picks the column; a stamp there makes the record no longer due for that
        // step.
        return run(m_step == u"stepNames"_s ? u"UPDATE enrich_album SET names_at=? WHERE dir=?"_s
                                            : u"UPDATE enrich_album SET spell_at=? WHERE dir=?"_s,
                   {m_nowMs, dir}, "seen");
    }

    bool why(const QString &dir, const QString &verdict)
    {
        return run(u"UPDATE enrich_album SET mb_why=? WHERE dir=?"_s, {verdict, dir}, "why");
    }

    bool write(const NameRecord &r, const Planned &plan, Counts &counts)
    {
        if (!plan.title.isEmpty() || !plan.artist.isEmpty()) {
            // On conflict, an empty new title or artist keeps the stored one, and a row whose
            // source is NULL keeps NULL.
            if (!run(u"INSERT INTO overrides(dir,track_index,title,artist,genre,updated_at,source) "
                     u"VALUES(?,-1,?,?,'',?,'mb') ON CONFLICT(dir,track_index) DO UPDATE SET "
                     u"title=CASE WHEN excluded.title<>'' THEN excluded.title ELSE overrides.title END,"
                     u"artist=CASE WHEN excluded.artist<>'' THEN excluded.artist ELSE overrides.artist END,"
                     u"updated_at=excluded.updated_at,"
                     u"source=CASE WHEN overrides.source IS NULL THEN NULL ELSE 'mb' END"_s,
                     {r.dir, plan.title, plan.artist, m_nowSecs}, "ovAlbum"))
                return false;
            // Holds the disc's own text only for the fields this plan changes.
            QVariantMap was;
            if (!plan.title.isEmpty())
                was.insert(u"title"_s, r.title);
            if (!plan.artist.isEmpty())
                was.insert(u"artist"_s, r.artist);
            rememberWas(m_db, r.dir, was);
            const QString title = plan.title.isEmpty() ? r.title : plan.title;
            const QString artist = plan.artist.isEmpty() ? r.artist : plan.artist;
            const QString search = m_library.albumSearchText(r.dir, title, artist);
            // artist_search is left alone when the record has a shelf artist.
            if (!run(u"UPDATE albums SET title=?,artist=?,search=?,artist_search=CASE WHEN "
                     u"coalesce(shelf_artist,'')<>'' THEN artist_search ELSE ? END WHERE id=?"_s,
                     {title, artist, search, artistKey(artist), r.id}, "upAlbum"))
                return false;
            // The full-text row is replaced by a delete followed by an insert with the new search
            // text.
            if (m_fts
                && !(run(u"DELETE FROM albums_fts WHERE rowid=?"_s, {r.id}, "d")
                     && run(u"INSERT INTO albums_fts(rowid,search) VALUES(?,?)"_s, {r.id, search}, "i")))
                return false;
            counts.titles += plan.title.isEmpty() ? 0 : 1;
            counts.artists += plan.artist.isEmpty() ? 0 : 1;
        }
        if (!plan.tracks.isEmpty()) {
            QVariantList tracks = trackMaps(r.tracklist);
            // For spellings, COALESCE keeps the earliest was, so after a names write a track still
            // remembers the disc's own title rather than the names step's. For names, each write
            // stores the title it replaces.
            const QString was = m_keepWas ? u"COALESCE(overrides.was, excluded.was)"_s : u"excluded.was"_s;
            for (const auto &[index, title] : plan.tracks) {
                // Indices stay within the list, because both planners add tracks only when the
                // counts match.
                QVariantMap track = tracks.at(index).toMap();
                const QString own = track.value(u"title"_s).toString();
                track.insert(u"title"_s, title);
                tracks[index] = track;
                if (!run(u"INSERT INTO overrides(dir,track_index,title,updated_at,source,was) VALUES(?,?,?,?,'mb',?) "
                         u"ON CONFLICT(dir,track_index) DO UPDATE SET title=excluded.title,"
                         u"updated_at=excluded.updated_at,"
                         u"source=CASE WHEN overrides.source IS NULL THEN NULL ELSE 'mb' END,was="_s
                             + was,
                         {r.dir, index, title, m_nowSecs, own}, "ovTrack"))
                    return false;
            }
            // The tracklist JSON is rewritten with the new titles and its search text recomputed,
            // so the album row agrees with the overrides.
            const QString trackSearch = trackSearchText(tracks);
            const QString json =
                QString::fromUtf8(QJsonDocument(QJsonArray::fromVariantList(tracks)).toJson(QJsonDocument::Compact));
            if (!run(u"UPDATE albums SET tracklist=?,track_search=? WHERE id=?"_s, {json, trackSearch, r.id}, "upTracks"))
                return false;
            if (m_fts
                && !(run(u"DELETE FROM tracks_fts WHERE rowid=?"_s, {r.id}, "d")
                     && run(u"INSERT INTO tracks_fts(rowid,track) VALUES(?,?)"_s, {r.id, trackSearch}, "i")))
                return false;
            counts.tracks += int(plan.tracks.size());
        }
        // Marked seen last, so a record is counted only after all its writes succeed.
        if (!seen(r.dir))
            return false;
        ++counts.records;
        return true;
    }

private:
    bool run(const QString &sql, const QVariantList &binds, const char *what)
    {
        QSqlQuery q(m_db);
        return db::run(q, sql, binds, QString(m_step + u": "_s + QLatin1String(what)));
    }

    Library &m_library;
    QSqlDatabase m_db;
    QString m_step;
    bool m_keepWas;
    qint64 m_nowMs;
    qint64 m_nowSecs;
    bool m_fts;
};

// The release's names and track list for a record; another release of the same album gives the
// track list when the release's has another number of tracks.
void lookUpRelease(mb::Matcher &matcher, NameRecord &r)
{
    const mb::Match release = matcher.releaseByMbid(r.mbid);
    r.releaseTitle = release.title;
    r.releaseArtist = release.artist;
    r.release = matcher.trackList(r.mbid);
    const int own = int(trackMaps(r.tracklist).size());
    const int theirs = tracksOf(r.release);
    // A record of 12 tracks against a two-disc release of 24 is part of a set. Whenever the counts
    // differ, the track list is taken from another release of the same album with the record's
    // count.
    r.partOfSet = theirs > 0 && r.release.discEnds.size() > 1 && theirs != own;
    if (theirs > 0 && theirs != own)
        r.release = matcher.sameAlbumTrackList(r.mbid, own);
}

Planned planNames(const NameRecord &r, const QSet<int> &own)
{
    Planned plan;
    // An album row of the listener's own blocks both title and artist changes.
    if (!own.contains(-1)) {
        // The title is replaced when it is a placeholder, or when the listener chose this release
        // and the title only repeats the folder's name.
        if (!r.releaseTitle.isEmpty()
            && (names::isPlaceholderTitle(r.title) || (r.chosen && r.folderNamed)))
            plan.title = r.releaseTitle;
        if (!r.releaseArtist.isEmpty() && names::isPlaceholderTitle(r.artist))
            plan.artist = r.releaseArtist;
        // A planned value equal to the current one after trimming counts as no change.
        if (plan.title.trimmed() == r.title.trimmed())
            plan.title.clear();
        if (plan.artist.trimmed() == r.artist.trimmed())
            plan.artist.clear();
    }
    const QVariantList tracks = trackMaps(r.tracklist);
    // Track names are planned only when the release has exactly as many titles as the record has
    // tracks.
    if (tracks.isEmpty() || r.release.titles.size() != tracks.size())
        return plan;
    const QList<int> lengths = parseTracklist(r.tracklist);
    const QList<int> order = releaseTrackOrder(asMaps(tracks), lengths, r.release);
    for (int i = 0; i < tracks.size(); ++i) {
        if (own.contains(i))
            continue;
        // order maps each position to a release track; -1 or an out-of-range index skips the
        // position.
        const int k = order.value(i, -1);
        if (k < 0 || k >= r.release.titles.size())
            continue;
        // When the track keeps its position and both lengths are known, a gap over 15 seconds
        // skips it: 200 against 216 is skipped, 200 against 215 is kept.
        if (k == i && i < lengths.size() && i < r.release.lengths.size() && lengths.at(i) > 0
            && r.release.lengths.at(i) > 0 && std::abs(lengths.at(i) - r.release.lengths.at(i)) > 15)
            continue;
        const QString name = r.release.titles.at(k).trimmed();
        // The names step fills only track titles that are placeholders.
        if (!name.isEmpty() && names::isPlaceholderTitle(tracks.at(i).toMap().value(u"title"_s).toString()))
            plan.tracks.append({i, name});
    }
    return plan;
}

const QStringList trustedVerdicts{u"disc id"_s, u"barcode"_s, u"catalogue number"_s, u"same lengths"_s,
                                  u"confirmed by you"_s};

Planned planSpellings(const NameRecord &r, const QSet<int> &own, const QSet<int> &scripts)
{
    Planned plan;
    const QList<int> lengths = parseTracklist(r.tracklist);
    // A "same lengths" verdict over lengths that are alike is not strong, since such lengths fit
    // many releases.
    const bool alike = r.verdict.startsWith(u"same lengths"_s) && mb::lengthsAlike(lengths);
    const bool trusted = std::any_of(trustedVerdicts.cbegin(), trustedVerdicts.cend(),
                                     [&r](const QString &word) { return r.verdict.startsWith(word); });
    const bool strong = trusted && !alike
                        && !mb::weakLengthsContradicted(r.verdict, r.artist, r.title, r.releaseArtist, r.releaseTitle);
    // One judge per record carries its scripts, set flag and verdict strength into every call
    // below.
    const SpellingJudge judge(scripts, r.partOfSet, strong);
    if (!own.contains(-1)) {
        if (judge.acceptSpelling(r.title, r.releaseTitle, true))
            plan.title = r.releaseTitle;
        if (judge.acceptSpelling(r.artist, r.releaseArtist, true))
            plan.artist = r.releaseArtist;
    }
    const QVariantList tracks = trackMaps(r.tracklist);
    if (tracks.isEmpty() || r.release.titles.size() != tracks.size())
        return plan;
    const QList<int> order = releaseTrackOrder(asMaps(tracks), lengths, r.release);
    for (int i = 0; i < tracks.size(); ++i) {
        if (own.contains(i))
            continue;
        const int k = order.value(i, -1);
        if (k < 0 || k >= r.release.titles.size())
            continue;
        if (k == i && i < lengths.size() && i < r.release.lengths.size() && lengths.at(i) > 0
            && r.release.lengths.at(i) > 0 && std::abs(lengths.at(i) - r.release.lengths.at(i)) > 15)
            continue;
        const QString name = r.release.titles.at(k).trimmed();
        // Track calls pass false, so neither the length limit nor the part-of-set refusal applies
        // to track names.
        if (judge.acceptSpelling(tracks.at(i).toMap().value(u"title"_s).toString(), name, false))
            plan.tracks.append({i, name});
    }
    return plan;
}

// Asks the album database again about a record without a verdict text.
void reidentify(mb::Matcher &matcher, NameRecord &r)
{
    const QString path = libint::resolve(r.dir);
    const mb::Match answer =
        matcher.identify(path, r.title, r.artist, r.trackCount, folderBarcode(r.dir), catalogNumberOf(path),
                         cue::discIdForFolder(r.dir), parseTracklist(r.tracklist), mediumOfBadge(r.badge));
    // An answer of any kind other than 2, or one naming another MBID (compared ignoring case),
    // leaves the record seenOnly: it is only marked seen later.
    if (answer.kind != 2 || answer.mbid.compare(r.mbid, Qt::CaseInsensitive) != 0) {
        r.seenOnly = true;
        return;
    }
    r.verdict = answer.verdict;
    r.newVerdict = true;
}

void runStep(Library &library, const QSqlDatabase &db, mb::Matcher &matcher, const QStringList &dirs, bool spellings)
{
    const QString step = spellings ? u"stepSpellings"_s : u"stepNames"_s;
    const QByteArray stepLatin = step.toLatin1();
    QList<NameRecord> records = pickRecords(db, dirs, spellings, stepLatin.constData());
    if (records.isEmpty())
        return;

    const QSet<int> scripts = matcher.scripts();
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    const qint64 nowSecs = nowMs / 1000;
    QElapsedTimer clock;
    clock.start();
    // With a single record, lookups do not yield to playback.
    const bool several = records.size() > 1;
    const QString label = step + u": read"_s;
    const QByteArray labelLatin = label.toLatin1();
    Counts counts;
    bool stopped = false;

    for (qsizetype start = 0; start < records.size() && !stopped; start += namesBatchSize) {
        const qsizetype end = std::min<qsizetype>(start + namesBatchSize, records.size());
        // The album database first, outside the write lock.
        const int failuresBefore = mb::lookupFailureCount();
        // looked marks how far this batch's lookups got; after a stop, only records up to it are
        // written.
        qsizetype looked = start;
        for (; looked < end; ++looked) {
            if (library.librarianStopped()) {
                stopped = true;
                break;
            }
            if (several)
                library.yieldWhileListening();
            NameRecord &r = records[looked];
            if (spellings && r.verdict.isEmpty())
                reidentify(matcher, r);
            if (!r.seenOnly)
                lookUpRelease(matcher, r);
            if (!spellings && r.chosen)
                r.folderNamed = titleIsFolderName(r.dir, r.title);
            r.looked = true;
        }
        // Stopped before any lookup in this batch, so nothing is left to write.
        if (looked == start)
            break;
        // Any lookup failure during the batch ends the run before the transaction begins.
        if (mb::lookupFailureCount() != failuresBefore) {
            // A half-readable album database never writes names: the records stay due.
            qWarning().noquote() << u"[%1] the album database could not be read — nothing written; asked again "
                                    u"next pass"_s.arg(step);
            break;
        }

        // The transaction begins only after every lookup in the batch is done.
        DbTransaction transaction(db, step);
        bool ok = transaction.begin();
        Counts batch;
        if (ok) {
            Writer writer(library, db, step, spellings, nowMs, nowSecs);
            for (qsizetype i = start; i < looked && ok; ++i) {
                // A copy, so that stillAsPicked's refresh leaves the picked list unchanged.
                NameRecord r = records.at(i);
                // A changed record is skipped without being marked seen, so it stays due.
                if (!stillAsPicked(db, r, spellings, labelLatin.constData()))
                    continue;
                if (r.seenOnly) {
                    ok = writer.seen(r.dir);
                    continue;
                }
                if (r.newVerdict && !(ok = writer.why(r.dir, r.verdict)))
                    break;
                QSet<int> own;
                if (!(ok = listenerRows(db, r.dir, own, labelLatin.constData())))
                    break;
                // Rows the listener owns are passed in so that neither planner touches them.
                const Planned plan = spellings ? planSpellings(r, own, scripts) : planNames(r, own);
                if (plan.empty())
                    ok = writer.seen(r.dir);
                else
                    ok = writer.write(r, plan, batch);
            }
        }
        // Any failure rolls back the whole batch and ends the run; batches committed before it
        // stay saved.
        ok = ok && transaction.commit();
        if (!ok) {
            transaction.rollback();
            qWarning().noquote() << u"[%1] the last batch was NOT saved — rolled back; asked again next pass"_s.arg(step);
            break;
        }
        counts.records += batch.records;
        counts.titles += batch.titles;
        counts.artists += batch.artists;
        counts.tracks += batch.tracks;
        // The hook runs only between batches: more records remain and no stop was asked.
        if (looked < records.size() && !stopped && batchGapHook())
            batchGapHook()();
    }

    if (counts.records > 0) {
        const QString text = spellings
                                 ? Library::tr("Spelled %1 records as the album database does: %2 titles, %3 artists, "
                                               "%4 track names · %5")
                                 : Library::tr("Named %1 records that said nothing: %2 titles, %3 artists, %4 track "
                                               "names · %5");
        library.noteOrganise(text.arg(counts.records)
                                 .arg(counts.titles)
                                 .arg(counts.artists)
                                 .arg(counts.tracks)
                                 .arg(elapsedText(clock.elapsed())));
        // Queued, so the signal is emitted later from the library's event loop rather than inside
        // this step.
        QMetaObject::invokeMethod(&library, [&library] { emit library.shelvesChanged(); }, Qt::QueuedConnection);
    }
}

} // namespace

void stepNames(Library &library, const QSqlDatabase &db, mb::Matcher &matcher, const QStringList &dirs)
{
    runStep(library, db, matcher, dirs, false);
}

// Spellings picks only records on which the names step has set names_at.
void stepSpellings(Library &library, const QSqlDatabase &db, mb::Matcher &matcher, const QStringList &dirs)
{
    runStep(library, db, matcher, dirs, true);
}

// Replaces the hook for every later run, until it is set again.
void setNamesBatchGapForTest(std::function<void()> hook)
{
    batchGapHook() = std::move(hook);
}

} // namespace quenlet::librarian
