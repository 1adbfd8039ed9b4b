/*
 * Places each identified folder on the media of its release. fitRecord compares the folder's track
 * lengths in this order: the whole release, each single medium, each run of consecutive media,
 * then the total length, then the disc number in the folder name; fitByTitles can instead place it
 * by shared title keys. fitParts picks a batch of records whose placement stamp differs from their
 * identity stamp and does every matcher lookup first, trying the album's other editions when the
 * own release gives no clear verdict. It then writes all placements in one transaction that skips
 * rows changed since the pick. stepParts runs one batch, logs it and hands the newly placed
 * multi-media folders to sharedEditions.
 */
#include "versions/parts.h"

#include "albumdb/identify/editions.h"
#include "albumdb/identify/folderevidence.h"
#include "albumdb/matcher/lookups.h"
#include "albumdb/matcher/matcher.h"
#include "library/db.h"
#include "library/dbtransaction.h"
#include "versions/tracklists.h"

#include <QRegularExpression>
#include <QSet>
#include <QDebug>
#include <QSqlQuery>

#include <cstdlib>

using namespace Qt::Literals::StringLiterals;

namespace quenlet::family {

namespace {

// Layout entries are cumulative track ends, so medium m starts where medium m-1 ends: with layout
// {10, 22, 30}, medium 2 starts at track index 10 and medium 1 at 0.
int mediumStart(const QList<int> &layout, int medium)
{
    return medium <= 1 ? 0 : layout.at(medium - 2);
}

// Track count of one medium, with medium in 1..layout.size(): with layout {10, 22, 30}, medium 2
// holds 22 - 10 = 12 tracks.
int mediumCount(const QList<int> &layout, int medium)
{
    return layout.at(medium - 1) - mediumStart(layout, medium);
}

bool allKnown(const QList<int> &lengths, int start, int count)
{
    for (int i = start; i < start + count; ++i) {
        if (lengths.at(i) <= 0)
            return false;
    }
    return true;
}

// soft marks placements that rest on the folder's disc number alone; they are written but are
// neither counted as parts nor given a box lookup.
PartFit placed(int first, int last, int media, const QString &why, bool soft = false)
{
    return {first, last, media, soft, why};
}

// The verdicts after which the other editions of the album are tried.
bool worthSiblings(const QString &why)
{
    return why == u"no-fit"_s || why == u"name-only"_s || why == u"name-beyond"_s || why == u"tie"_s;
}

// One record picked for placement. stamp is its derived_from identity stamp, which goes into
// part_from once the record is placed; fit and box are filled in by the lookup loop.
struct Due
{
    QString dir;
    QString mbid;
    QString stamp;
    QString tracklist;
    QString title;
    PartFit fit;
    QString box;
};

// Values below `below` are stored as NULL. An unplaced first or last (-1) or a media count of 0
// becomes NULL, while 0 is kept for first and last, where it marks a whole-release fit.
QVariant nullable(int value, int below)
{
    return value < below ? QVariant(QMetaType::fromType<int>()) : QVariant(value);
}

} // namespace

bool lengthsMatch(const QList<int> &lengths, const QList<int> &release, int start, int count, int maxDiff,
                  double maxMean)
{
    if (count == 0 || lengths.size() != count || start < 0 || start + count > release.size())
        return false;
    qint64 sum = 0;
    for (int i = 0; i < count; ++i) {
        const int r = release.at(start + i);
        if (r <= 0)
            return false;
        // Example: folder {200, 180} against release {205, 178} gives diffs of 5 and 2 and a mean
        // of 3.5. That passes at 15/5.0, but at 2/2.0 the 5 exceeds maxDiff.
        const int diff = std::abs(lengths.at(i) - r);
        if (diff > maxDiff)
            return false;
        sum += diff;
    }
    return double(sum) / count <= maxMean;
}

PartFit fitRecord(const QList<int> &lengths, const QList<int> &release, const QList<int> &layout,
                  const QStringList &formats, int namedDisc)
{
    const int c = int(layout.size());
    const int n = int(lengths.size());
    if (c == 0)
        return placed(-1, -1, 0, u"no-release"_s);
    // A one-medium release cannot hold a part. A folder that names a disc gets a soft placement on
    // that disc with media 0; any other folder is the whole release.
    if (c == 1) {
        if (namedDisc > 0)
            return placed(namedDisc, namedDisc, 0, u"single-medium"_s, true);
        return placed(0, 0, 1, u"single-medium"_s);
    }
    // When the layout and the lengths disagree on the release's track count, no medium-based
    // verdict is attempted.
    if (layout.last() != release.size())
        return placed(-1, -1, c, u"db-shape"_s);
    // The whole release is tested with the loose tolerance (15 s per track, 5 s mean).
    if (lengthsMatch(lengths, release, 0, int(release.size()), 15, 5.0))
        return placed(0, 0, c, u"whole"_s);

    // This checks for several media that each hold the whole folder. A medium counts when it alone
    // matches loosely, and the verdict needs at least two such media, every one with a format
    // naming a layer, side or channel.
    static const QRegularExpression layerWords(u"layer|side|channel"_s, QRegularExpression::CaseInsensitiveOption);
    int layersMatched = 0;
    bool allLayers = true;
    for (int m = 1; m <= c; ++m) {
        if (!lengthsMatch(lengths, release, mediumStart(layout, m), mediumCount(layout, m), 15, 5.0))
            continue;
        ++layersMatched;
        const QString format = m - 1 < formats.size() ? formats.at(m - 1) : QString();
        if (format.isEmpty() || !layerWords.match(format).hasMatch())
            allLayers = false;
    }
    if (layersMatched >= 2 && allLayers)
        return placed(0, 0, c, u"whole-layers"_s);

    // Single media use the tight tolerance (2 s per track, 2 s mean). When more than one medium
    // matches, only the named disc can settle it; otherwise the result is a tie.
    QList<int> candidates;
    for (int m = 1; m <= c; ++m) {
        if (lengthsMatch(lengths, release, mediumStart(layout, m), mediumCount(layout, m), 2, 2.0))
            candidates.append(m);
    }
    if (candidates.size() == 1)
        return placed(candidates.first(), candidates.first(), c, u"part"_s);
    if (candidates.size() > 1) {
        if (namedDisc > 0 && candidates.contains(namedDisc))
            return placed(namedDisc, namedDisc, c, u"part-by-name"_s);
        return placed(-1, -1, c, u"tie"_s);
    }

    // Runs of two or more consecutive media j..k are tried in order of j, then k, and the first
    // run that matches tightly wins. Example: with layout {10, 22, 30}, a 22-track folder matching
    // tracks 0..21 gives multi-part 1..2.
    for (int j = 1; j <= c; ++j) {
        for (int k = j + 1; k <= c; ++k) {
            const int start = mediumStart(layout, j);
            const int count = layout.at(k - 1) - start;
            if (n == count && allKnown(release, start, count)
                && lengthsMatch(lengths, release, start, count, 2, 2.0))
                return placed(j, k, c, u"multi-part"_s);
        }
    }

    // The last length test needs the same track count as the release and a total within 5%, as
    // total >= 20 x |total - own|. Example: total 3000 s and own 2900 s give 20 x 100 = 2000 <=
    // 3000, so the fit is whole-by-count.
    if (n == release.size() && n > 0 && allKnown(release, 0, n)) {
        qint64 total = 0;
        qint64 own = 0;
        for (int i = 0; i < n; ++i) {
            total += release.at(i);
            own += lengths.at(i);
        }
        if (total > 0 && total >= 20 * std::llabs(total - own))
            return placed(0, 0, c, u"whole-by-count"_s);
    }

    // The lengths decided nothing, so the folder name's disc number places the folder softly, with
    // media 0 when the release has fewer media than that number.
    if (namedDisc > 0) {
        if (namedDisc <= c)
            return placed(namedDisc, namedDisc, c, u"name-only"_s, true);
        return placed(namedDisc, namedDisc, 0, u"name-beyond"_s, true);
    }
    return placed(-1, -1, c, u"no-fit"_s);
}

PartFit fitByTitles(const QStringList &titles, const QStringList &releaseTitles, const QList<int> &layout)
{
    const int c = int(layout.size());
    // Title matching needs a release of at least two media whose layout covers all of its titles.
    if (c < 2 || layout.last() != releaseTitles.size())
        return placed(-1, -1, c, QString());
    // Compared as the title keys write them, so the fold of the keys cannot hide a movement name.
    static const QSet<QString> movements = [] {
        QSet<QString> words;
        for (const char *word : {"allegro", "adagio", "andante", "presto", "largo", "moderato", "vivace", "menuetto",
                                 "scherzo", "finale", "rondo", "allegretto", "lento", "andantino", "larghetto", "grave",
                                 "minuet", "intermezzo"}) {
            const QString w = QString::fromLatin1(word);
            words.insert(w);
            words.insert(titleKey(w).section(u' ', 0, 0));
        }
        return words;
    }();
    // kept holds one key list per kept folder title, and d counts titles whose first key starts
    // with a movement word. The titles decide nothing when there are at most two of them or when
    // more than half are movements (e < 2d).
    const QList<QStringList> kept = tracklistKeys(titles);
    const int e = int(kept.size());
    int d = 0;
    for (const QStringList &keys : kept) {
        if (movements.contains(keys.first().section(u' ', 0, 0)))
            ++d;
    }
    if (e <= 2 || e < 2 * d)
        return placed(-1, -1, c, QString());

    // Each medium scores the share of kept folder titles with at least one key among that medium's
    // title keys. Only a strictly higher score replaces best, so a tie keeps the earliest medium.
    int best = -1;
    double bestScore = -1.0;
    QList<double> scores;
    for (int m = 1; m <= c; ++m) {
        QSet<QString> mediumKeys;
        const int start = mediumStart(layout, m);
        for (int i = start; i < layout.at(m - 1); ++i) {
            for (const QString &key : titleKeys(releaseTitles.at(i)))
                mediumKeys.insert(key);
        }
        int shared = 0;
        for (const QStringList &keys : kept) {
            for (const QString &key : keys) {
                if (mediumKeys.contains(key)) {
                    ++shared;
                    break;
                }
            }
        }
        const double score = double(shared) / e;
        scores.append(score);
        if (score > bestScore) {
            bestScore = score;
            best = m;
        }
    }
    double runnerUp = 0.0;
    for (int m = 1; m <= c; ++m) {
        if (m != best)
            runnerUp = std::max(runnerUp, scores.at(m - 1));
    }
    // Only a clear medium is accepted: at least 70% shared and no other medium above 30%. Example:
    // 8 of 10 titles on medium 2 and at most 3 of 10 on any other medium give part-by-titles 2..2.
    if (bestScore >= 0.7 && runnerUp <= 0.3)
        return placed(best, best, c, u"part-by-titles"_s);
    return placed(-1, -1, c, QString());
}

int fitParts(const QSqlDatabase &db, mb::Matcher &matcher, int limit, const std::function<bool()> &stop,
             int *looked, int *parts, QStringList *placedDirs)
{
    if (!matcher.isOpen())
        return 2;
    QList<Due> due;
    {
        QSqlQuery pick(db);
        pick.setForwardOnly(true);
        // The query picks records whose part_from differs from derived_from, where derived_from
        // begins with the record's own mbid and a bar. One row past `limit` is read only to learn
        // whether more are due.
        if (!db::run(pick,
                     u"SELECT e.dir, e.mbid, e.derived_from, coalesce(a.tracklist,''), coalesce(a.title,'') "
                     u"FROM enrich_album e INDEXED BY i_ea_part JOIN albums a ON a.dir=e.dir "
                     u"WHERE e.mb_status='MB_OK' AND e.mbid IS NOT NULL AND e.derived_from IS NOT NULL "
                     u"AND e.part_from IS NOT e.derived_from "
                     u"AND substr(e.derived_from,1,length(e.mbid)+1)=e.mbid||'|' LIMIT ?"_s,
                     {limit + 1}, "stepParts: pick"))
            return 2;
        while (pick.next())
            due.append({pick.value(0).toString(), pick.value(1).toString(), pick.value(2).toString(),
                        pick.value(3).toString(), pick.value(4).toString(), {}, {}});
    }
    bool more = false;
    if (due.size() > limit) {
        due.removeLast();
        more = true;
    }
    if (due.isEmpty())
        return 0;

    int fitted = 0;
    // Every lookup happens before the transaction, so a failed lookup writes nothing for the
    // batch. After a stop, only the first `fitted` entries are written.
    for (Due &d : due) {
        // A stop keeps the entries already finished and reports more, so the rest is picked up by
        // a later batch.
        if (stop && stop()) {
            more = true;
            break;
        }
        const QList<int> lengths = tracklistSeconds(d.tracklist);
        const int named = discNumberNamed(d.dir, d.title);

        // A failed lookup shows up as a change in the failure count across the calls, and any
        // change abandons the batch with 2.
        int failures = mb::lookupFailureCount();
        const mb::TrackList own = matcher.trackList(d.mbid);
        QStringList formats;
        qint64 albumId = 0;
        bool factsRead = false;
        // Formats are needed only for the layer test, and fitRecord reaches that test only with
        // two or more media.
        if (own.discEnds.size() >= 2) {
            const mb::EditionFacts facts = matcher.editionFacts(d.mbid);
            formats = facts.formats;
            albumId = facts.albumId;
            factsRead = true;
        }
        if (mb::lookupFailureCount() != failures)
            return 2;

        PartFit fit = fitRecord(lengths, own.lengths, own.discEnds, formats, named);
        bool taken = false;
        // Up to 120 other editions of the album are tried. Only part, multi-part and whole
        // verdicts count, each renamed with a -sibling suffix. A sibling's whole fit counts only
        // when it has at least as many tracks as the own release, or when the own release has
        // none.
        if (worthSiblings(fit.why)) {
            failures = mb::lookupFailureCount();
            if (!factsRead)
                albumId = matcher.editionFacts(d.mbid).albumId;
            QList<PartFit> candidates;
            if (albumId > 0) {
                const QStringList editions = matcher.editionsOfAlbum(albumId);
                int tried = 0;
                for (const QString &edition : editions) {
                    if (mb::lookupFailureCount() != failures)
                        break;
                    if (edition == d.mbid)
                        continue;
                    if (++tried > 120)
                        break;
                    const mb::TrackList other = matcher.trackList(edition);
                    if (other.titles.isEmpty() || other.discEnds.isEmpty())
                        continue;
                    const QStringList otherFormats =
                        other.discEnds.size() >= 2 ? matcher.editionFacts(edition).formats : QStringList();
                    PartFit f = fitRecord(lengths, other.lengths, other.discEnds, otherFormats, named);
                    if (f.why == u"part"_s || f.why == u"part-by-name"_s)
                        f.why = u"part-sibling"_s;
                    else if (f.why == u"multi-part"_s)
                        f.why = u"multi-part-sibling"_s;
                    else if ((f.why == u"whole"_s || f.why == u"whole-layers"_s)
                             && (own.lengths.isEmpty() || other.lengths.size() >= own.lengths.size()))
                        f.why = u"whole-sibling"_s;
                    else
                        continue;
                    f.media = int(other.discEnds.size());
                    candidates.append(f);
                }
            }
            if (mb::lookupFailureCount() != failures)
                return 2;

            // Choice order: first a candidate on exactly the named disc. Then, unless the own
            // verdict came from the name, one with as many media as the own release (0 when it has
            // no titles). Failing that, the first candidate found.
            const PartFit *chosen = nullptr;
            if (named >= 1) {
                for (const PartFit &c : std::as_const(candidates)) {
                    if (c.first == named && c.last == named) {
                        chosen = &c;
                        break;
                    }
                }
            }
            if (!chosen && !candidates.isEmpty() && !fit.why.startsWith(u"name"_s)) {
                const int ownMedia = own.titles.isEmpty() ? 0 : int(own.discEnds.size());
                for (const PartFit &c : std::as_const(candidates)) {
                    if (c.media == ownMedia) {
                        chosen = &c;
                        break;
                    }
                }
                if (!chosen)
                    chosen = &candidates.first();
            }
            if (chosen) {
                fit = *chosen;
                taken = true;
            }
            // When no sibling was taken, the folder's titles against its own release may still
            // place it; a title verdict without a medium leaves the earlier fit in place.
            if (!taken && !own.titles.isEmpty()) {
                const PartFit byTitles = fitByTitles(tracklistTitles(d.tracklist), own.titles, own.discEnds);
                if (byTitles.first > 0)
                    fit = byTitles;
            }
        }

        // Only hard single-medium verdicts on the own release ask whether that medium is a
        // separate album of a box; sibling verdicts were renamed above and do not qualify.
        if (fit.first >= 1 && fit.first == fit.last && !fit.soft
            && (fit.why == u"part"_s || fit.why == u"part-by-name"_s)) {
            failures = mb::lookupFailureCount();
            const qint64 box = matcher.boxMediumAlbum(d.mbid, fit.first);
            if (mb::lookupFailureCount() != failures)
                return 2;
            if (box >= 1)
                d.box = u"rg:"_s + QString::number(box);
        }
        d.fit = fit;
        ++fitted;
    }

    DbTransaction transaction(db, "stepParts");
    if (!transaction.begin())
        return 2;
    QSqlQuery up(db);
    // A newly placed part of a set owes its edition title: the edition dates step ran before this
    // placement and read part_of as empty, so it is made due again here.
    if (!up.prepare(u"UPDATE enrich_album SET part_first=?, part_last=?, part_of=?, part_soft=?, part_why=?, "
                    u"box_album=?, part_from=?, works_from=NULL, "
                    u"edition_of=CASE WHEN ? > 1 AND edition_title IS NULL THEN NULL ELSE edition_of END "
                    u"WHERE dir=? AND derived_from=? AND EXISTS(SELECT 1 FROM albums a WHERE a.dir=enrich_album.dir "
                    u"AND coalesce(a.tracklist,'')=? AND coalesce(a.title,'')=?)"_s)) {
        db::execOrLog(up, "stepParts: up");
        return 2;
    }
    int lookedAt = 0;
    int partCount = 0;
    QStringList newlyPlaced;
    // The update applies only while derived_from still equals the picked stamp and the album's
    // tracklist and title are unchanged, so a row changed since the pick is skipped and stays due.
    // Writing the stamp into part_from ends the row's due state; works_from is cleared.
    for (int i = 0; i < fitted; ++i) {
        const Due &d = due.at(i);
        up.bindValue(0, nullable(d.fit.first, 0));
        up.bindValue(1, nullable(d.fit.last, 0));
        up.bindValue(2, nullable(d.fit.media, 1));
        up.bindValue(3, d.fit.soft ? QVariant(1) : QVariant(QMetaType::fromType<int>()));
        up.bindValue(4, d.fit.why);
        up.bindValue(5, d.box.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(d.box));
        up.bindValue(6, d.stamp);
        // The raw media count feeds the CASE, so a media count of 0 or 1 never clears edition_of.
        up.bindValue(7, d.fit.media);
        up.bindValue(8, d.dir);
        up.bindValue(9, d.stamp);
        up.bindValue(10, d.tracklist);
        up.bindValue(11, d.title);
        if (!db::execOrLog(up, "stepParts: up"))
            return 2;
        // looked counts every executed statement, including one that matched no row. parts counts
        // only hard placements with a first medium, which leaves out whole fits (first 0) and soft
        // ones.
        ++lookedAt;
        if (d.fit.first > 0 && !d.fit.soft)
            ++partCount;
        // Only folders placed on a medium of a multi-media release whose row actually changed are
        // handed on to the shared-editions step.
        if (d.fit.first > 0 && d.fit.media > 1 && up.numRowsAffected() > 0)
            newlyPlaced.append(d.dir);
    }
    if (!transaction.commit())
        return 2;
    // The out-counts are set only after the commit; on any earlier return the caller's values stay
    // untouched.
    if (looked)
        *looked = lookedAt;
    if (parts)
        *parts = partCount;
    if (placedDirs)
        *placedDirs = newlyPlaced;
    return more ? 1 : 0;
}

int stepParts(const QSqlDatabase &db, mb::Matcher &matcher, int limit, const std::function<bool()> &stop,
              const QString &coversPrefix, const NamesFlip &flip)
{
    int looked = 0;
    int parts = 0;
    QStringList placedDirs;
    const int fitted = fitParts(db, matcher, limit, stop, &looked, &parts, &placedDirs);
    if (looked > 0)
        qInfo().noquote() << u"[librarian] κομμάτια κουτιού: %1 φάκελοι κοιτάχτηκαν, %2 μέρη"_s.arg(looked).arg(parts);
    // The log line comes before the failure check. On failure placedDirs is still empty, so no
    // shared editions are tried.
    if (fitted == 2)
        return 2;
    const int moved = sharedEditions(db, matcher, placedDirs, coversPrefix, flip);
    if (moved < 0)
        return 2;
    // Discs moved to another edition are due for placement again, so a move also reports more.
    return moved > 0 || fitted == 1 ? 1 : 0;
}

} // namespace quenlet::family
