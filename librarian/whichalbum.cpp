// "Which album is this?": the candidate albums of the album database for one folder, each with its
// editions and how well their track lengths fit the folder, and the library's own copy of it.

#include "librarian/names.h"

#include "albumdb/identify/editions.h"
#include "albumdb/identify/folderevidence.h"
#include "albumdb/identify/foldercodes.h"
#include "albumdb/matcher/matcher.h"
#include "library/db.h"
#include "text/organisetext.h"
#include "versions/tracklists.h"

#include <QSqlDatabase>
#include <QSqlQuery>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace quenlet {

// Gives the largest per-track difference in seconds between two lists of the same length, e.g.
// {200,310} against {203,300} gives max(3,10)=10. It returns -1 when the first list is empty, when
// the sizes differ or when any length is below 1, so -1 always means the lists cannot be compared
// and never means a fit.
int maxLengthGap(const QList<int> &a, const QList<int> &b)
{
    if (a.isEmpty() || a.size() != b.size())
        return -1;
    int worst = 0;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a.at(i) < 1 || b.at(i) < 1)
            return -1;
        worst = std::max(worst, std::abs(a.at(i) - b.at(i)));
    }
    return worst;
}

namespace librarian {

namespace {

// Caps on the results of the lengths search and of the text search, on the albums kept in the
// answer, and on the editions examined for each album.
constexpr int mostByLengths = 8;
constexpr int mostByText = 10;
constexpr int mostAlbums = 12;
constexpr int mostEditions = 400;

// Turns the medium number from mediumOfBadge into the word that is shown and passed to
// titleMentionsMedium. Any other number gives an empty word.
QString mediumWord(int medium)
{
    switch (medium) {
    case 6:
        return u"Blu-ray"_s;
    case 5:
        return u"DVD-Audio"_s;
    case 4:
        return u"SACD"_s;
    case 2:
        return u"CD"_s;
    default:
        return {};
    }
}

// -1 sorts after every gap.
int gapKey(int gap)
{
    return gap < 0 ? std::numeric_limits<int>::max() : gap;
}

// One release of an album during sorting. map is what gets returned; same, worst, current and year
// are copies kept only as sort keys.
struct Edition
{
    QVariantMap map;
    bool same = false;
    int worst = -1;
    bool current = false;
    QString year;
};

// The gap of an edition listing its tracks once per layer: the best run of the folder's count.
int layeredGap(const QList<int> &folder, const QList<int> &release, bool *fitted)
{
    // Steps through the release in whole blocks of the folder's track count. For example, with 10
    // folder tracks and a 20-track release, it compares [0,10) and [10,20) and keeps the smaller
    // gap. The caller reaches this only with a non-empty folder list, because an empty one would
    // never advance start.
    const qsizetype n = folder.size();
    int best = -1;
    for (qsizetype start = 0; start + n <= release.size(); start += n) {
        const int gap = maxLengthGap(folder, release.mid(start, n));
        if (gap >= 0 && (best < 0 || gap < best))
            best = gap;
    }
    *fitted = best >= 0;
    return best;
}

} // namespace

// Builds the answer for one folder. It reads the folder's own row, gathers candidate albums from a
// lengths search, a text search and the current guess, and then for each candidate lists its
// editions with their fit and the closest copy already in the library. It returns an empty map
// when the folder, the database or the matcher is unavailable, or when the folder has no albums
// row.
QVariantMap whichAlbumCompute(const QString &dir, const QString &text, const QSqlDatabase &db, mb::Matcher *matcher)
{
    if (dir.isEmpty() || !db.isOpen() || !matcher || !matcher->isOpen())
        return {};
    QString badge;
    QString title;
    QString artist;
    QString tracklist;
    QString mbid;
    QString status;
    QString why;
    {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        if (!db::run(q,
                     u"SELECT coalesce(a.badge,''), coalesce(a.title,''), coalesce(a.artist,''), "
                     u"coalesce(a.tracklist,''), coalesce(e.mbid,''), coalesce(e.mb_status,''), "
                     u"coalesce(e.mb_why,'') FROM albums a LEFT JOIN enrich_album e ON e.dir=a.dir WHERE a.dir=?"_s,
                     {dir}, "which: folder")
            || !q.next())
            return {};
        badge = q.value(0).toString();
        title = q.value(1).toString();
        artist = q.value(2).toString();
        tracklist = q.value(3).toString();
        mbid = q.value(4).toString();
        status = q.value(5).toString();
        why = q.value(6).toString();
    }
    // n is the folder's track count, taken from its stored tracklist. Every fit below is measured
    // against these lengths.
    const QList<int> lengths = family::tracklistSeconds(tracklist);
    const int n = int(lengths.size());
    const QString word = mediumWord(mediumOfBadge(badge));
    // An empty search text falls back to the folder's artist and title, e.g. "Bach" plus an empty
    // title trims to "Bach". With both empty, the query stays empty and the text search is
    // skipped.
    QString query = text.trimmed();
    if (query.isEmpty())
        query = QString(artist + u' ' + title).trimmed();

    QVariantMap answer;
    answer.insert(u"dir"_s, dir);
    answer.insert(u"tracks"_s, n);
    answer.insert(u"medium"_s, word);
    answer.insert(u"query"_s, query);

    // Candidates: by lengths, by text, then the current guess.
    QList<qint64> candidates;
    QSet<qint64> byText;
    // The lengths search runs only with at least two tracks, every length known and a complete
    // lengths index. Otherwise candidates start empty.
    if (n >= 2 && std::all_of(lengths.cbegin(), lengths.cend(), [](int s) { return s >= 1; })
        && matcher->lengthsIndexState() == mb::IndexState::Complete)
        candidates = matcher->releasesByLengths(lengths, 30, mostByLengths);
    if (!query.isEmpty()) {
        // byText remembers the text hits so they are accepted later even when nothing fits. The
        // list keeps the lengths hits first, then text hits not already present, in matcher order.
        for (qint64 album : matcher->albumsByText(query, mostByText)) {
            byText.insert(album);
            if (!candidates.contains(album))
                candidates << album;
        }
    }
    qint64 guessAlbum = 0;
    // The current guess is added as a candidate and is also described on its own under "guess",
    // with its gap measured against its full track list. Its name comes from the edition's album
    // when the facts are found, else from guessAlbum.
    if (!mbid.isEmpty()) {
        guessAlbum = matcher->albumIdByMbid(mbid);
        if (guessAlbum > 0 && !candidates.contains(guessAlbum))
            candidates << guessAlbum;
        const mb::EditionFacts facts = matcher->editionFacts(mbid);
        const QPair<QString, QString> name = matcher->albumName(facts.found ? facts.albumId : guessAlbum);
        const mb::TrackList release = matcher->trackList(mbid);
        QVariantMap guess;
        guess.insert(u"gid"_s, mbid);
        guess.insert(u"status"_s, status);
        guess.insert(u"why"_s, why);
        guess.insert(u"title"_s, name.first);
        guess.insert(u"artist"_s, name.second);
        guess.insert(u"year"_s, facts.found ? facts.date.left(4) : QString());
        guess.insert(u"tracks"_s, facts.found ? facts.trackCount : 0);
        guess.insert(u"worst"_s, maxLengthGap(lengths, release.lengths));
        answer.insert(u"guess"_s, guess);
    }

    struct Album
    {
        QVariantMap map;
        int best = -1;
        int libraryWorst = -1;
    };
    QList<Album> accepted;
    QSqlQuery copies(db);
    copies.setForwardOnly(true);
    // One prepared query is reused for every candidate: confirmed library folders under work id
    // "rg:<album>", excluding this folder, at most 20. If prepare fails, every album simply shows
    // no library copy.
    const bool copiesReady =
        copies.prepare(u"SELECT a.dir, coalesce(a.badge,''), coalesce(a.tracklist,'') FROM enrich_album e JOIN albums a "
                       u"ON a.dir=e.dir WHERE e.work_id=? AND e.mb_status='MB_OK' AND a.dir<>? LIMIT 20"_s);
    for (qint64 album : std::as_const(candidates)) {
        // The cap counts accepted albums, so rejected candidates do not use it up.
        if (accepted.size() >= mostAlbums)
            break;
        Album a;
        const QPair<QString, QString> name = matcher->albumName(album);
        a.map.insert(u"album"_s, album);
        a.map.insert(u"title"_s, name.first);
        a.map.insert(u"artist"_s, name.second);
        a.map.insert(u"guess"_s, guessAlbum > 0 && album == guessAlbum);

        QString libraryDir;
        QString libraryBadge;
        if (copiesReady) {
            copies.addBindValue(u"rg:%1"_s.arg(album));
            copies.addBindValue(dir);
            if (db::execOrLog(copies, "which: library")) {
                // Keeps the copy with the smallest gap. Until some copy fits, the first row
                // returned stands in so that a copy is still named, while libraryWorst stays -1.
                bool first = true;
                while (copies.next()) {
                    const int gap = maxLengthGap(lengths, family::tracklistSeconds(copies.value(2).toString()));
                    if (gap >= 0 && (a.libraryWorst < 0 || gap < a.libraryWorst)) {
                        a.libraryWorst = gap;
                        libraryDir = copies.value(0).toString();
                        libraryBadge = copies.value(1).toString();
                    } else if (first && a.libraryWorst < 0) {
                        libraryDir = copies.value(0).toString();
                        libraryBadge = copies.value(1).toString();
                    }
                    first = false;
                }
            }
            // finish releases the result so the same query can be bound and run again for the next
            // candidate.
            copies.finish();
        }
        a.map.insert(u"libraryDir"_s, libraryDir);
        a.map.insert(u"libraryBadge"_s, libraryBadge);
        a.map.insert(u"libraryWorst"_s, a.libraryWorst);

        QList<Edition> editions;
        for (const QString &gid : matcher->editionsOfAlbum(album)) {
            if (editions.size() >= mostEditions)
                break;
            const mb::EditionFacts facts = matcher->editionFacts(gid);
            if (!facts.found)
                continue;
            Edition e;
            const int t = facts.trackCount;
            int tracks = t;
            // Equal track counts are compared directly. A count that is two or three times the
            // folder's (e.g. 24 for 12 tracks) is tried as repeated layers. Any other count gets
            // -1.
            if (t == n && n > 0) {
                e.worst = maxLengthGap(lengths, matcher->trackList(gid).lengths);
            } else if (n == 0 || t < n || t % n != 0 || t > 3 * n) {
                e.worst = -1;
            } else {
                const QList<int> release = matcher->trackList(gid).lengths;
                if (release.size() == t) {
                    bool fitted = false;
                    e.worst = layeredGap(lengths, release, &fitted);
                    // When a layer fits, the edition shows the folder's count rather than the
                    // layered total.
                    if (fitted)
                        tracks = n;
                }
            }
            QStringList formats;
            for (const QString &f : facts.formats) {
                // Format text is cut at " (" and deduplicated, e.g. "CD (Enhanced)" shows as "CD".
                // same is set from the uncut text.
                const qsizetype cut = f.indexOf(u" ("_s);
                const QString shown = (cut >= 0 ? f.left(cut) : f).trimmed();
                if (!shown.isEmpty() && !formats.contains(shown))
                    formats << shown;
                if (titleMentionsMedium(f, word))
                    e.same = true;
            }
            e.year = facts.date.left(4);
            // The edition is marked current by a case-insensitive match of its gid with the
            // folder's mbid.
            e.current = !mbid.isEmpty() && gid.compare(mbid, Qt::CaseInsensitive) == 0;
            e.map.insert(u"gid"_s, gid);
            e.map.insert(u"year"_s, e.year);
            e.map.insert(u"format"_s, formats.join(u" + "_s));
            e.map.insert(u"country"_s, facts.country);
            e.map.insert(u"tracks"_s, tracks);
            e.map.insert(u"worst"_s, e.worst);
            e.map.insert(u"same"_s, e.same);
            if (!facts.labels.isEmpty()) {
                e.map.insert(u"label"_s, facts.labels.first().first);
                e.map.insert(u"catno"_s, facts.labels.first().second);
            }
            e.map.insert(u"current"_s, e.current);
            editions << e;
        }
        // Editions on the folder's medium come first, then smaller gaps (unknown last), then the
        // current guess, then the earlier year compared as text. The sort is stable, so ties keep
        // matcher order.
        std::stable_sort(editions.begin(), editions.end(), [](const Edition &x, const Edition &y) {
            if (x.same != y.same)
                return x.same;
            if (gapKey(x.worst) != gapKey(y.worst))
                return gapKey(x.worst) < gapKey(y.worst);
            if (x.current != y.current)
                return x.current;
            return x.year < y.year;
        });
        QVariantList list;
        for (const Edition &e : std::as_const(editions)) {
            list << e.map;
            // best is the smallest known gap over all of the album's editions, or -1 when none
            // fits.
            if (e.worst >= 0 && (a.best < 0 || e.worst < a.best))
                a.best = e.worst;
        }
        a.map.insert(u"editions"_s, list);
        a.map.insert(u"best"_s, a.best);

        // An album is kept when an edition fits within 30 seconds, a library copy within 3
        // seconds, it came from the text search, or it is the current guess. Lengths hits that fit
        // nothing are dropped.
        const bool fits = a.best >= 0 && a.best <= 30;
        const bool held = a.libraryWorst >= 0 && a.libraryWorst <= 3;
        if (fits || held || byText.contains(album) || (guessAlbum > 0 && album == guessAlbum))
            accepted << a;
    }
    // Albums with a close library copy come first, then albums ordered by their best edition gap.
    // The sort is stable, so equal albums keep candidate order.
    std::stable_sort(accepted.begin(), accepted.end(), [](const Album &x, const Album &y) {
        const bool xHeld = x.libraryWorst >= 0 && x.libraryWorst <= 3;
        const bool yHeld = y.libraryWorst >= 0 && y.libraryWorst <= 3;
        if (xHeld != yHeld)
            return xHeld;
        return gapKey(x.best) < gapKey(y.best);
    });
    QVariantList albums;
    for (const Album &a : std::as_const(accepted))
        albums << a.map;
    answer.insert(u"albums"_s, albums);
    return answer;
}

} // namespace librarian
} // namespace quenlet
