/*
 * Builds the works views of one record from the album_composition and track_composition tables.
 * albumWorksCompute finds headings over runs of consecutive tracks of one multi-part work.
 * workCompute names the work and movement of a single track. performancesCompute lists the other
 * performances of that track's work, with workCompute's answer as its "head". Each function
 * answers an empty or partial map instead of failing, and asks the matcher only when it is open.
 */
#include "versions/works.h"

#include "albumdb/matcher/matcher.h"
#include "albumdb/people/people.h"
#include "library/library.h"

#include <QSqlDatabase>
#include <QSqlQuery>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <climits>

using namespace Qt::Literals::StringLiterals;

namespace quenlet {

int trackSeconds(const QJsonArray &tracklist, int index)
{
    if (index < 0 || index >= tracklist.size())
        return 0;
    // Example: "1:02:03" gives ((1)*60+2)*60+3 = 3723 seconds; "4:05" gives 245; a bare "245"
    // splits into one piece and gives 0.
    const QStringList pieces = tracklist.at(index).toObject().value(u"time"_s).toString().split(u':');
    if (pieces.size() != 2 && pieces.size() != 3)
        return 0;
    qint64 total = 0;
    for (const QString &piece : pieces)
        total = total * 60 + piece.toInt(); // toInt gives 0 for an unreadable piece
    // The 64-bit sum is clamped, so a negative piece or a very large total yields a value in
    // 0..INT_MAX.
    return int(std::clamp<qint64>(total, 0, INT_MAX));
}

} // namespace quenlet

namespace quenlet::works {

namespace sql {
// Counts the distinct other performance keys of the same canonical work; the asked performance
// itself is excluded.
const char16_t *const othersOfWork = u"SELECT count(DISTINCT perf) FROM track_composition WHERE canon=? AND perf<>?";
// The first branch yields the asked track's own row, so it is present even when the second branch,
// capped at 400 rows inside its subquery, would have left it out.
const char16_t *const performanceCandidates =
    u"SELECT a.dir, tc.idx, tc.perf, coalesce(a.face,0), coalesce(a.tracklist,'') FROM albums a "
    "JOIN track_composition tc ON tc.album=a.id AND tc.idx=? WHERE a.dir=? "
    "UNION ALL SELECT * FROM (SELECT a.dir, tc.idx, tc.perf, coalesce(a.face,0), "
    "coalesce(a.tracklist,'') FROM track_composition tc JOIN albums a ON a.id=tc.album "
    "WHERE tc.canon=? LIMIT 400)";
} // namespace sql

namespace {

// False covers both a failed prepare and a failed exec; binds are added positionally in list
// order.
bool prepared(QSqlQuery &q, const QString &sql, const QVariantList &binds)
{
    q.setForwardOnly(true);
    if (!q.prepare(sql))
        return false;
    for (const QVariant &v : binds)
        q.addBindValue(v);
    return q.exec();
}

// The number is worth showing only when the title does not already carry it.
bool catnoWorthShowing(const QString &catno, const QString &title)
{
    return !catno.isEmpty() && !title.contains(catno, Qt::CaseInsensitive);
}

bool matcherOpen(mb::Matcher *matcher)
{
    return matcher && matcher->isOpen();
}

} // namespace

// Example: "Symphony No. 5: I. Allegro" under work "Symphony No. 5" leaves ": I. Allegro", then
// "I. Allegro". Only leading separators are stripped.
QString movementName(const QString &compositionTitle, const QString &workTitle)
{
    if (compositionTitle.isEmpty() || workTitle.isEmpty() || compositionTitle.size() <= workTitle.size()
        || !compositionTitle.startsWith(workTitle))
        return {};
    QStringView rest = QStringView(compositionTitle).mid(workTitle.size());
    while (!rest.isEmpty() && (rest.front() == u':' || rest.front() == u',' || rest.front().isSpace()))
        rest = rest.mid(1);
    return rest.toString();
}

QVariantMap albumWorksCompute(const QString &dir, const QSqlDatabase &db, mb::Matcher *matcher)
{
    QVariantMap answer;
    if (dir.isEmpty() || !db.isOpen())
        return answer;

    {
        QSqlQuery q(db);
        // Composers are ranked by how many parts they have on this record, with the name as a
        // tie-break, 12 at most; a failed query only leaves out "composers".
        if (prepared(q,
                     u"SELECT ac.composer_name FROM album_composition ac JOIN albums a ON a.id=ac.album "
                     "WHERE a.dir=? AND coalesce(ac.composer_name,'')<>'' GROUP BY ac.composer_name "
                     "ORDER BY sum(ac.nparts_here) DESC, ac.composer_name LIMIT 12"_s,
                     {dir})) {
            QStringList composers;
            while (q.next())
                composers.append(q.value(0).toString());
            if (!composers.isEmpty())
                answer.insert(u"composers"_s, composers);
        }
    }

    struct Work
    {
        QString title, catno, composer;
        int all = 1;
    };
    QHash<qint64, Work> works;
    {
        QSqlQuery q(db);
        // Only compositions with more than one part on this record can head a run; tracks reach
        // them through their grp column, and nparts_all becomes "all".
        if (!prepared(q,
                      u"SELECT ac.composition, ac.title, coalesce(ac.catno,''), coalesce(ac.composer_name,''), "
                      "ac.nparts_all FROM album_composition ac JOIN albums a ON a.id=ac.album "
                      "WHERE a.dir=? AND ac.nparts_here>1"_s,
                      {dir}))
            return answer;
        while (q.next())
            works.insert(q.value(0).toLongLong(),
                         {q.value(1).toString(), q.value(2).toString(), q.value(3).toString(), q.value(4).toInt()});
    }
    if (works.isEmpty())
        return answer;

    struct Track
    {
        int idx;
        qint64 composition, grp;
    };
    QList<Track> tracks;
    {
        QSqlQuery q(db);
        // The idx order is what the run grouping below depends on.
        if (!prepared(q,
                      u"SELECT tc.idx, tc.composition, tc.grp FROM track_composition tc JOIN albums a ON "
                      "a.id=tc.album WHERE a.dir=? ORDER BY tc.idx"_s,
                      {dir}))
            return answer;
        while (q.next())
            tracks.append({q.value(0).toInt(), q.value(1).toLongLong(), q.value(2).toLongLong()});
    }
    QString albumTitle, artistText;
    {
        QSqlQuery q(db);
        // The folded title, and the artist joined with the shelf artist, serve only to detect a
        // record that is the work itself.
        if (prepared(q, u"SELECT coalesce(title,''), coalesce(artist,''), coalesce(shelf_artist,'') FROM albums "
                        "WHERE dir=?"_s,
                     {dir})
            && q.next()) {
            albumTitle = Library::fold(q.value(0).toString());
            artistText = Library::fold(q.value(1).toString() + u' ' + q.value(2).toString());
        }
    }

    // heads is keyed by a run's first track index as text; headTracks holds positions in tracks,
    // not track indices.
    QVariantMap heads;
    QList<int> headTracks; // in track order
    QString prevKey;
    QString prevHead;
    // Starting at -2 keeps the first run from ever looking adjacent to an earlier one when indices
    // start at 0.
    int prevLast = -2;
    for (qsizetype start = 0; start < tracks.size();) {
        qsizetype end = start + 1;
        // A run grows while grp stays the same and idx rises by one. Example: grp 7 at idx 3, 4, 5
        // and again at 8 gives runs 3..5 and 8..8.
        while (end < tracks.size() && tracks[end].grp == tracks[start].grp && tracks[end].idx == tracks[end - 1].idx + 1)
            ++end;
        const int first = tracks[start].idx;
        const int last = tracks[end - 1].idx;
        const int length = int(end - start);
        const auto work = works.constFind(tracks[start].grp);
        const qsizetype runStart = start;
        start = end;
        // start has already moved past the run, so skipping here needs no cleanup; single-track
        // runs and works with one part here get no heading.
        if (work == works.cend() || length < 2)
            continue;
        const QString foldedTitle = Library::fold(work->title);
        if (!albumTitle.isEmpty() && albumTitle == foldedTitle) {
            // The record is the work itself: a heading would only repeat the record's own title.
            const QString composer = Library::fold(work->composer).trimmed();
            // The heading is kept only when a known composer is absent from the record's artist
            // text.
            if (composer.isEmpty() || artistText.contains(composer))
                continue;
        }
        const QString key = foldedTitle + u'|' + Library::fold(work->composer);
        // A run of the same folded work and composer right after the previous heading's last track
        // joins that heading. Example: runs 1..3 and 4..5 give heading "1" with parts 5.
        if (!prevHead.isEmpty() && key == prevKey && first == prevLast + 1) {
            QVariantMap head = heads.value(prevHead).toMap();
            head.insert(u"parts"_s, head.value(u"parts"_s).toInt() + length);
            heads.insert(prevHead, head);
        } else {
            QVariantMap head{{u"title"_s, work->title},
                             {u"composer"_s, work->composer},
                             {u"parts"_s, length},
                             {u"all"_s, work->all}};
            if (catnoWorthShowing(work->catno, work->title))
                head.insert(u"catno"_s, work->catno);
            prevHead = QString::number(first);
            heads.insert(prevHead, head);
            prevKey = key;
        }
        for (qsizetype i = runStart; i < end; ++i)
            headTracks.append(int(i));
        // Set after a merge too, so a chain of adjacent runs keeps merging into the first heading.
        prevLast = last;
    }
    if (heads.isEmpty())
        return answer;
    answer.insert(u"heads"_s, heads);

    if (!matcherOpen(matcher))
        return answer;
    QList<qint64> ids;
    for (int i : std::as_const(headTracks))
        ids.append(tracks[i].composition);
    // One batched lookup for every track under a heading; tracks whose title does not extend the
    // work's title get no movement.
    const QHash<qint64, mb::Composition> found = matcher->compositionWithParents(ids);
    QVariantMap movements;
    for (int i : std::as_const(headTracks)) {
        const Track &t = tracks[i];
        const QString name = movementName(found.value(t.composition).title, works.value(t.grp).title);
        if (!name.isEmpty())
            movements.insert(QString::number(t.idx), name);
    }
    answer.insert(u"movements"_s, movements);
    return answer;
}

QVariantMap workCompute(const QString &dir, int index, const QSqlDatabase &db, mb::Matcher *matcher)
{
    QVariantMap answer;
    if (dir.isEmpty() || index < 0 || !db.isOpen())
        return answer;
    QSqlQuery q(db);
    if (!prepared(q,
                  u"SELECT tc.composition, tc.canon, tc.grp, tc.perf, coalesce(tc.composer,''), "
                  "coalesce(ac.title,''), coalesce(ac.catno,''), coalesce(ac.composer_name,''), "
                  "coalesce(a.artist_search,'') FROM albums a JOIN track_composition tc ON tc.album=a.id AND tc.idx=? "
                  "LEFT JOIN album_composition ac ON ac.album=a.id AND ac.composition=tc.grp WHERE a.dir=?"_s,
                  {index, dir})
        || !q.next())
        return answer;
    const qint64 composition = q.value(0).toLongLong();
    const qint64 canon = q.value(1).toLongLong();
    const qint64 grp = q.value(2).toLongLong();
    const QString perf = q.value(3).toString();
    const QString composerKey = q.value(4).toString();
    const QString title = q.value(5).toString();
    const QString catno = q.value(6).toString();
    const QString composerName = q.value(7).toString();
    const QString artistSearch = q.value(8).toString();
    q.finish();

    // The composer is left out when the record is filed under that composer's own key.
    const bool filedUnderComposer = !composerKey.isEmpty() && composerKey == artistSearch;
    if (!composerName.isEmpty() && !filedUnderComposer) {
        answer.insert(u"composer"_s, composerName);
        answer.insert(u"composerKey"_s, composerKey);
    }

    QSqlQuery others(db);
    if (prepared(others, QString::fromUtf16(sql::othersOfWork), {canon, perf})
        && others.next())
        answer.insert(u"others"_s, others.value(0).toInt());

    // A track whose composition is its group holds the whole work, so it has no movement to name.
    if (composition == grp || !matcherOpen(matcher))
        return answer;
    const QHash<qint64, mb::Composition> found = matcher->compositionWithParents({composition, grp});
    const QString movement = movementName(found.value(composition).title, title);
    if (movement.isEmpty())
        return answer;
    answer.insert(u"classical"_s, true);
    answer.insert(u"work"_s, title);
    answer.insert(u"movement"_s, movement);
    if (catnoWorthShowing(catno, title))
        answer.insert(u"catno"_s, catno);
    // The smallest larger work that holds this one: a cycle rather than the collection it sits in.
    QList<mb::ParentWork> parents = found.value(grp).parents;
    // Sorting parents by id makes the choice stable when two parents have the same part count.
    std::stable_sort(parents.begin(), parents.end(),
                     [](const mb::ParentWork &a, const mb::ParentWork &b) { return a.id < b.id; });
    const mb::ParentWork *top = nullptr;
    for (const mb::ParentWork &p : std::as_const(parents)) {
        // Example: parents of 32 and 4 parts give the 4-part cycle; parents of 1 part or none are
        // ignored.
        if (p.parts > 1 && (!top || p.parts < top->parts))
            top = &p;
    }
    if (top)
        answer.insert(u"top"_s, top->title);
    return answer;
}

QVariantMap performancesCompute(const QString &dir, int index, const QSqlDatabase &db, mb::Matcher *matcher)
{
    QVariantMap answer;
    if (dir.isEmpty() || index < 0 || !db.isOpen())
        return answer;
    qint64 canon = 0;
    QString perf;
    {
        QSqlQuery q(db);
        if (!prepared(q,
                      u"SELECT tc.canon, tc.perf FROM albums a JOIN track_composition tc ON tc.album=a.id AND "
                      "tc.idx=? WHERE a.dir=?"_s,
                      {index, dir})
            || !q.next())
            return answer;
        canon = q.value(0).toLongLong();
        perf = q.value(1).toString();
    }
    // The head is computed again from dir and index, so it costs a second read of the same track
    // row.
    answer.insert(u"head"_s, workCompute(dir, index, db, matcher));

    struct Candidate
    {
        QString dir;
        int index = 0;
        int rank = 0;
        QString tracklist;
    };
    QHash<QString, Candidate> kept;
    QStringList keys;
    QSqlQuery q(db);
    if (!prepared(q, QString::fromUtf16(sql::performanceCandidates), {index, dir, canon}))
        return answer;
    while (q.next()) {
        Candidate c{q.value(0).toString(), q.value(1).toInt(), 1, q.value(4).toString()};
        // Rank 3 is this record, 2 a record with face set to 1, 1 any other; each performance key
        // keeps its highest-ranked row, and the first-seen order of keys is kept.
        c.rank = c.dir == dir ? 3 : (q.value(3).toInt() == 1 ? 2 : 1);
        const QString key = q.value(2).toString();
        const auto it = kept.find(key);
        if (it == kept.end()) {
            kept.insert(key, c);
            keys.append(key);
        } else if (c.rank > it->rank) {
            *it = c;
        }
    }
    QVariantList rows;
    for (const QString &key : std::as_const(keys)) {
        const Candidate &c = kept[key];
        // An empty or unreadable tracklist parses to an empty array, so that row's secs is 0.
        const QJsonArray tracks = QJsonDocument::fromJson(c.tracklist.toUtf8()).array();
        const int secs = trackSeconds(tracks, c.index);
        rows.append(QVariantMap{{u"dir"_s, c.dir}, {u"index"_s, c.index}, {u"secs"_s, secs}, {u"here"_s, key == perf}});
    }
    answer.insert(u"rows"_s, rows);
    return answer;
}

} // namespace quenlet::works
