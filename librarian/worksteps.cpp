// The compositions step: for each record tied to a release, which composition each track is by the
// release's own data, stored as the record's works. A record is done once works_from equals its
// derived_from; a record changed between the pick and the store keeps its old works and waits.

#include "librarian/worksteps.h"

#include "albumdb/identify/folderevidence.h"
#include "albumdb/matcher/lookups.h"
#include "albumdb/matcher/matcher.h"
#include "albumdb/people/people.h"
#include "library/db.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlError>
#include <QSqlQuery>

#include <cstdlib>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace quenlet::librarian {

namespace {

// One record chosen by the pick query. perf is the box album, the family or "a:<id>"; akey is the
// album's artist_search, later compared with composer keys.
struct Picked
{
    qint64 album = 0;
    QString dir;
    QString mbid;
    QString derived;
    QString tracklist;
    int partFirst = -1;
    int partLast = -1;
    QString perf;
    QString akey;
};

// Reads the tracklist as a JSON array of objects. Text that is not a JSON array gives an empty
// list.
QList<QVariantMap> tracksOf(const QString &tracklist)
{
    QList<QVariantMap> tracks;
    const QJsonArray entries = QJsonDocument::fromJson(tracklist.toUtf8()).array();
    for (const QJsonValue &entry : entries)
        tracks.append(entry.toObject().toVariantMap());
    return tracks;
}

// The release tracks the record holds: [first, end) of the whole release, or of its discs when the
// record is a run of discs of a set.
QPair<int, int> releaseRange(const mb::TrackList &release, int count, int partFirst, int partLast)
{
    // discEnds holds cumulative track counts. With {10,22,30}, discs 2 to 3 give [10,30). Parts
    // outside the disc list fall back to the whole release [0,count).
    if (partFirst >= 1 && partLast >= partFirst && partLast <= release.discEnds.size())
        return {partFirst == 1 ? 0 : release.discEnds.at(partFirst - 2), release.discEnds.at(partLast - 1)};
    return {0, count};
}

// One record's tracks tied to the release's compositions, and those compositions described; nothing
// when the release data does not fit the record.
void tiedTracks(mb::Matcher &matcher, const Picked &p, WorksItem &item, QHash<qint64, mb::Composition> &described)
{
    const mb::TrackList release = matcher.trackList(p.mbid);
    const QList<qint64> compositions = matcher.releaseCompositions(p.mbid);
    const QList<QVariantMap> tracks = tracksOf(p.tracklist);
    const int count = int(release.titles.isEmpty() ? release.lengths.size() : release.titles.size());
    // The release needs one composition per track, and the chosen range must hold exactly the
    // record's track count; otherwise nothing is tied.
    if (count < 1 || compositions.size() != count || tracks.isEmpty())
        return;
    const auto [first, end] = releaseRange(release, count, p.partFirst, p.partLast);
    if (first < 0 || end > count || end - first != tracks.size())
        return;

    const int n = int(tracks.size());
    mb::TrackList slice;
    slice.titles = release.titles.mid(first, n);
    slice.lengths = release.lengths.mid(first, n);
    const QList<int> lengths = parseTracklist(p.tracklist);
    // order maps record track i to index j of the slice. A j outside the slice is skipped.
    const QList<int> order = releaseTrackOrder(tracks, lengths, slice);

    QList<qint64> ids;
    for (int i = 0; i < n && i < order.size(); ++i) {
        const int j = order.at(i);
        if (j < 0 || j >= n)
            continue;
        // A track matched to its own position is still dropped when both lengths are known and
        // differ by more than 15 seconds, e.g. 240 against 260. Other matches skip this check.
        if (j == i) {
            const int mine = lengths.value(i);
            const int theirs = slice.lengths.value(j);
            if (mine > 0 && theirs > 0 && std::abs(mine - theirs) > 15)
                continue;
        }
        const qint64 composition = compositions.at(first + j);
        if (composition <= 0)
            continue;
        TrackWork t;
        t.idx = i;
        t.composition = composition;
        item.tracks.append(t);
        ids.append(composition);
    }
    // described is filled only when at least one track was tied.
    if (!item.tracks.isEmpty())
        described = matcher.compositionWithParents(ids);
}

} // namespace

// Returns a callback to run once per handled record. It reports the running count at most every
// 250 ms and never beyond total, even on the first call. Copies of the callback share one counter.
std::function<void()> worksProgress(int total, const std::function<void(int done)> &report)
{
    struct Count
    {
        int handled = 0;
        QElapsedTimer sinceReport;
    };
    auto count = std::make_shared<Count>();
    count->sinceReport.start();
    return [count, total, report] {
        ++count->handled;
        if (count->handled <= total && count->sinceReport.elapsed() >= 250) {
            report(count->handled);
            count->sinceReport.restart();
        }
    };
}

// Handles one batch: it picks records whose works are out of date, ties their tracks to
// compositions, groups them into works and stores them through writeCompositions, which marks each
// record with markWorksSeen. It returns More when records remain or the librarian stopped, Done
// when none remain, and Failed on any database or lookup failure.
Library::WorkIds stepCompositions(Library &library, const QSqlDatabase &db, mb::Matcher &matcher, int batch,
                                  const std::function<void()> &progress)
{
    if (!matcher.isOpen())
        return Library::WorkIds::Failed;

    QList<Picked> picked;
    {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        // The query asks for batch+1 rows so that a leftover row shows whether more remain. A row
        // qualifies only when its derived_from starts with its mbid followed by '|' and part_from
        // matches derived_from.
        if (!db::run(q,
                     u"SELECT a.id, e.dir, e.mbid, e.derived_from, coalesce(a.tracklist,''), coalesce(e.part_first,-1), "
                     "coalesce(e.part_last,-1), coalesce(CASE WHEN e.part_from IS e.derived_from THEN e.box_album END, "
                     "a.family, 'a:'||a.id), coalesce(a.artist_search,'') FROM enrich_album e INDEXED BY i_ea_works "
                     "CROSS JOIN albums a ON a.dir=e.dir WHERE e.mb_status='MB_OK' AND e.mbid IS NOT NULL AND "
                     "e.derived_from IS NOT NULL AND e.works_from IS NOT e.derived_from AND e.part_from IS "
                     "e.derived_from AND substr(e.derived_from, 1, length(e.mbid) + 1) = e.mbid || '|' LIMIT ?"_s,
                     {batch + 1}, "stepCompositions: pick"))
            return Library::WorkIds::Failed;
        while (q.next())
            picked.append({q.value(0).toLongLong(), q.value(1).toString(), q.value(2).toString(),
                           q.value(3).toString(), q.value(4).toString(), q.value(5).toInt(), q.value(6).toInt(),
                           q.value(7).toString(), q.value(8).toString()});
    }
    bool more = picked.size() > batch;
    if (more)
        picked.removeLast();

    // The batch's tracks first, then every composer's name variants asked for at once: the lookup
    // reads the whole names table for the ids it has not seen, so one read serves the batch.
    const int failuresBefore = mb::lookupFailureCount();
    QList<WorksItem> items;
    QList<QHash<qint64, mb::Composition>> described;
    for (const Picked &p : std::as_const(picked)) {
        // A stop keeps the records handled so far and reports More, so the rest are picked again.
        if (library.librarianStopped()) {
            more = true;
            break;
        }
        WorksItem item;
        item.album = p.album;
        item.perf = p.perf;
        QHash<qint64, mb::Composition> works;
        tiedTracks(matcher, p, item, works);
        items.append(item);
        described.append(works);
    }
    QSet<qint64> composers;
    for (const QHash<qint64, mb::Composition> &works : std::as_const(described))
        for (const mb::Composition &c : works)
            if (c.composerId > 0 && !c.composer.isEmpty())
                composers.insert(c.composerId);
    if (!composers.isEmpty())
        matcher.namesOfArtists(composers);

    int withWorks = 0;
    for (qsizetype i = 0; i < items.size(); ++i) {
        WorksItem &item = items[i];
        if (!item.tracks.isEmpty()) {
            // countComposerAlbums runs first so that the spelling it chooses feeds the composer
            // keys groupTrackWorks makes.
            countComposerAlbums(described[i], db, matcher);
            const QSet<qint64> related = matcher.relatedArtistIds(picked.at(i).mbid);
            groupTrackWorks(described.at(i), &related, picked.at(i).akey, item.tracks, item.works);
        }
        // Records with no tied tracks stay in items and go to writeCompositions like the rest.
        if (!item.tracks.isEmpty())
            ++withWorks;
        if (progress)
            progress();
    }
    // Any lookup failure during the batch fails the step before anything is written, so results
    // built on failed lookups are never stored.
    if (mb::lookupFailureCount() != failuresBefore)
        return Library::WorkIds::Failed;
    if (items.isEmpty())
        return more ? Library::WorkIds::More : Library::WorkIds::Done;

    QSqlQuery seen(db);
    // The update applies only while derived_from and the album's id, dir and tracklist are as
    // picked.
    if (!seen.prepare(u"UPDATE enrich_album SET works_from=? WHERE dir=? AND derived_from=? AND EXISTS (SELECT 1 FROM "
                      "albums WHERE id=? AND dir=? AND coalesce(tracklist,'')=?)"_s)) {
        qWarning().noquote() << u"[db] stepCompositions: seen failed: %1"_s.arg(seen.lastError().text().trimmed());
        return Library::WorkIds::Failed;
    }
    // Marks picked record i done; a record changed since the pick changes no row and is not stored.
    const auto markWorksSeen = [&](int i) {
        const Picked &p = picked.at(i);
        for (const QVariant &v : QVariantList{p.derived, p.dir, p.derived, p.album, p.dir, p.tracklist})
            seen.addBindValue(v);
        if (!db::execOrLog(seen, "stepCompositions: seen"))
            return -1;
        // Gives 1 when the record is marked, 0 when it changed since the pick, and -1 when the
        // statement failed.
        return seen.numRowsAffected() == 1 ? 1 : 0;
    };
    if (!Library::writeCompositions(db, items, u"mb"_s, u"stepCompositions"_s, markWorksSeen))
        return Library::WorkIds::Failed;
    qInfo().noquote() << u"[librarian] έργα: %1 δίσκοι κοιτάχτηκαν, %2 με έργα"_s.arg(items.size()).arg(withWorks);
    return more ? Library::WorkIds::More : Library::WorkIds::Done;
}

} // namespace quenlet::librarian
