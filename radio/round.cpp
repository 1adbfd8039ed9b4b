// Candidates and the round: how the planner finds one pick. Candidates come from the current
// shelves (sampled in shuffle order from a random pivot) and the current persons, are scored, kept
// when close enough to where the station stands, and drawn among the best with chances by score.

#include "library/library.h"
#include "radio/planner.h"
#include "radio/pulse.h"

#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>
#include <cmath>

namespace quenlet::radio {

namespace {

// A directory counts as played when the dir itself or its identity (from identityOf) is already in
// the played sets. From relax 3 upward this check is dropped, so played records may come back.
bool excludedAsPlayed(StationPlanner &planner, const QString &dir)
{
    return planner.relax < 3
           && (planner.playedDirs.contains(dir) || planner.playedIdentities.contains(planner.identityOf(dir)));
}

// This is how many entries at the end of recentArtists round keeps out: 5 at relax 0 or below, 3
// at relax 1, 2 at relax 2 and 3, and none from relax 4 on. Each relaxation step therefore widens
// the field.
int avoidedCount(int relax)
{
    if (relax <= 0)
        return 5;
    if (relax == 1)
        return 3;
    if (relax <= 3)
        return 2;
    return 0;
}

// A pulse of -1 means unknown. It reads as the middle value 50 so that such records can still be
// ranked by their distance from the seed's pulse at the end of round.
double readAs50(double pulse)
{
    return pulse == -1 ? 50.0 : pulse;
}

} // namespace

// Builds a map from dir to weight out of shelf rows and person rows, so a record reached twice
// scores the sum. Each weight is then scaled by the record's genre share sum, and dirs in
// notAllHere or spentDirs are dropped.
QHash<QString, double> StationPlanner::gatherCandidates(int picksMadeNow)
{
    QHash<QString, double> candidates;
    // d sums the weights of the non-junk current shelves. It decides whether each shelf is read
    // whole (d <= 0) or sampled in proportion to its weight.
    qint64 d = 0;
    for (auto it = currentShelves.constBegin(); it != currentShelves.constEnd(); ++it) {
        if (!isJunkShelf(it.key()))
            d += it.value();
    }

    for (auto it = currentShelves.constBegin(); it != currentShelves.constEnd(); ++it) {
        const QString &genre = it.key();
        if (isJunkShelf(genre))
            continue;
        const int w = it.value();
        const int h = profile->genreCounts.value(genre, 3);
        // The factor damps crowded shelves. With h = 3 (also the value when the count is unknown),
        // 3 / ln 6 ≈ 1.67; with h = 1000, 3 / ln 1003 ≈ 0.43. A weak shelf keeps 40% of that.
        double factor = 3.0 / std::log(h + 3.0);
        if (weakShelves().contains(genre))
            factor *= 0.4;

        // An error goes into problem, which answer logs when a batch comes back empty. Only this
        // shelf is skipped; the other shelves and the persons are still read.
        const auto failed = [&](const QSqlQuery &query) {
            problem = QStringLiteral("το ράφι «%1» δεν διαβάστηκε: %2").arg(genre, query.lastError().text());
            qWarning().noquote() << QStringLiteral("[radio] ") + problem;
        };
        const auto use = [&](const QString &dir, int share) {
            if (excludedAsPlayed(*this, dir))
                return;
            // share and w are both read as thousandths. For example, share 1000, w 500 and factor
            // 1 add 1.0 × 0.5 × 100 = 50. A zero share already reads as 1000 through NULLIF and
            // COALESCE.
            candidates[dir] += share / 1000.0 * w / 1000.0 * 100.0 * factor;
        };

        // With no positive total weight there is no proportion to sample by, so every row of the
        // shelf is taken.
        if (d <= 0) {
            QSqlQuery query(connection);
            query.setForwardOnly(true);
            query.prepare(QStringLiteral("SELECT dir, COALESCE(NULLIF(share,0),1000) FROM album_shelf WHERE genre=?"));
            query.addBindValue(genre);
            if (!query.exec()) {
                failed(query);
                continue;
            }
            while (query.next())
                use(query.value(0).toString(), query.value(1).toInt());
            continue;
        }

        // The sample size is wanderScale × w / d, never below 40; for example, wanderScale 400, w
        // 300 and d 1200 give 100. When the genre count c is known, n is capped at c / 3 but still
        // kept at 40 or more.
        qint64 n = std::max<qint64>(40, qint64(wanderScale) * w / d);
        const int c = profile->genreCounts.value(genre, 0);
        if (c > 0)
            n = std::max<qint64>(40, std::min<qint64>(n, c / 3));
        // The random start point in shuffle order is a 31-bit draw shifted into the upper 32 bits
        // of a 64-bit key.
        const qint64 pivot = qint64(random.bounded(quint32(2147483647))) << 32;
        qint64 read = 0;
        // The two passes read the shelf as a ring. The first takes rows at or after the pivot; if
        // fewer than n came back, the second takes rows before it, asking only for the n - read
        // still missing. A failed query ends both passes for this shelf.
        for (int pass = 0; pass < 2 && read < n; ++pass) {
            QSqlQuery query(connection);
            query.setForwardOnly(true);
            query.prepare(QStringLiteral("SELECT dir, COALESCE(NULLIF(share,0),1000) FROM album_shelf WHERE genre=? "
                                         "AND shuffle %1 ? ORDER BY shuffle LIMIT ?")
                              .arg(pass == 0 ? QStringLiteral(">=") : QStringLiteral("<")));
            query.addBindValue(genre);
            query.addBindValue(pivot);
            query.addBindValue(n - read);
            if (!query.exec()) {
                failed(query);
                break;
            }
            while (query.next()) {
                ++read;
                use(query.value(0).toString(), query.value(1).toInt());
            }
        }
    }

    // Person matches count three times as much during the first ten picks, or while returnHome is
    // positive, and once after that.
    const int v = (picksMadeNow < 10 || returnHome > 0) ? 3 : 1;
    for (const QString &person : std::as_const(currentPersons)) {
        const int h = profile->personCounts.value(person, 1);
        // add is 30 / max(h, 2) × v. A person with one record (also the default) counts as two and
        // adds 15 × v, while one with ten records adds 3 × v, so rarely credited people pull
        // harder.
        const double add = 30.0 / std::max(h, 2) * v;
        QSqlQuery query(connection);
        query.setForwardOnly(true);
        // Each person yields at most 60 albums, chosen at random. Albums whose folded artist is a
        // compilation artist are skipped below.
        query.prepare(QStringLiteral("SELECT ap.dir, a.artist FROM album_person ap JOIN albums a ON a.dir=ap.dir "
                                     "WHERE ap.person=?%1")
                          .arg(QStringLiteral(" ORDER BY RANDOM() LIMIT 60")));
        query.addBindValue(person);
        if (!query.exec()) {
            problem = QStringLiteral("οι δίσκοι ενός ανθρώπου δεν διαβάστηκαν: %1").arg(query.lastError().text());
            qWarning().noquote() << QStringLiteral("[radio] ") + problem;
            continue;
        }
        while (query.next()) {
            const QString dir = query.value(0).toString();
            if (excludedAsPlayed(*this, dir) || isCompilationArtist(Library::fold(query.value(1).toString())))
                continue;
            candidates[dir] += add;
        }
    }

    for (auto it = candidates.begin(); it != candidates.end(); ++it) {
        // The share sum is floored at 200. A raw weight of 50 becomes 50 / √200 × 22 ≈ 77.8 at sum
        // 200, and about 38.9 at sum 800.
        const int sum = std::max(200, profile->genreShareSums.value(it.key(), 200));
        it.value() = it.value() / std::sqrt(double(sum)) * 22.0;
    }
    // The removals come after scaling and after the person pass, so a record in notAllHere or
    // spentDirs never reaches round, whichever way it was found.
    for (const QString &dir : std::as_const(profile->notAllHere))
        candidates.remove(dir);
    for (const QString &dir : std::as_const(spentDirs))
        candidates.remove(dir);
    return candidates;
}

// Scores 0 to 4. Up to 2 points come from shelves in the given set where the record's share is at
// least 300 or the shelf is its top genre. One point comes from a shared person, and one from an
// era within 15 of era; the era point is skipped when either era is 0.
int StationPlanner::closeness(const RecordInfo &record, const QSet<QString> &shelves, const QSet<QString> &persons,
                              int era)
{
    int s = 0;
    const QString top = profile->topGenres.value(record.dir);
    for (auto it = record.shelves.constBegin(); it != record.shelves.constEnd(); ++it) {
        if (shelves.contains(it.key()) && (it.value() >= 300 || it.key() == top))
            ++s;
    }
    int result = std::min(s, 2);
    if (record.persons.intersects(persons))
        ++result;
    if (era != 0) {
        const int m = eraOf(record.dir, record.artist);
        if (m != 0 && std::abs(m - era) <= 15)
            ++result;
    }
    return result;
}

// Makes one attempt at a pick: scores the candidates, filters them by closeness, then draws up to
// 14 times among the best 15 by score. It returns the first pick whose pulse fits, otherwise the
// drawn pick whose pulse is nearest the seed's, or an empty pick. tried persists across calls, so
// later calls skip what was drawn.
StationPick StationPlanner::round(int picksMadeNow, QSet<QString> &tried, RecordInfo *recordOut)
{
    const QHash<QString, double> candidates = gatherCandidates(picksMadeNow);
    if (candidates.isEmpty())
        return {};

    // avoid is clamped to the list size, so the set below takes the last avoid entries of
    // recentArtists without running off the front.
    const int avoid = std::min<int>(avoidedCount(relax), int(recentArtists.size()));
    const QSet<QString> avoided(recentArtists.cend() - avoid, recentArtists.cend());
    const QString seedArtist = Library::fold(seed.artist);

    QList<std::pair<double, QString>> scored;
    for (auto it = candidates.constBegin(); it != candidates.constEnd(); ++it) {
        const QString &f = it.key();
        double score = it.value();
        QSqlQuery query(connection);
        query.setForwardOnly(true);
        query.prepare(QStringLiteral("SELECT artist, track_count FROM albums WHERE dir=?"));
        query.addBindValue(f);
        // A candidate with no albums row, or with no tracks, is dropped before scoring.
        if (!query.exec() || !query.next() || query.value(1).toInt() <= 0)
            continue;
        const QString artist = query.value(0).toString();
        const QString a = Library::fold(artist);
        if (avoided.contains(a))
            continue;
        // Below relax 5, only records in the seed's language stay.
        if (relax < 5 && languageOf(f) != seedLanguage)
            continue;
        // A skipped artist keeps 35% of its score. The seed's own artist gains 3, unless the name
        // is empty or a compilation artist.
        if (skippedArtists.contains(a))
            score *= 0.35;
        else if (!a.isEmpty() && !isCompilationArtist(a) && a == seedArtist)
            score += 3;
        const int m = eraOf(f, artist);
        if (seedEra != 0) {
            // t fades the pull of the seed's era: 1 at pick 0, 0.5 at pick 4, 0 from pick 8. At t
            // = 1, a record 20 years from seedEra loses 20 × 6 / 10 = 12, and a record of unknown
            // era loses 4.
            const double t = std::max(0.0, 1.0 - picksMadeNow * 0.125);
            score -= m != 0 ? std::abs(m - seedEra) * t * 6 / 10 : t * 4;
        }
        if (currentEra != 0 && m != 0) {
            // Distance from the current era only costs past 15 years. At 25 years the drop is 2.5
            // × (2.5 − 1.5) = 2.5; at 10 years it is negative and nothing is taken.
            const double drop = 2.5 * (std::abs(m - currentEra) / 10.0 - 1.5);
            if (drop > 0)
                score -= drop;
        }
        scored.append({score, f});
    }
    if (scored.isEmpty())
        return {};
    std::sort(scored.begin(), scored.end(), [](const auto &a, const auto &b) { return a.first > b.first; });

    QSet<QString> lastHome;
    if (hasLast) {
        for (auto it = lastRecord.shelves.constBegin(); it != lastRecord.shelves.constEnd(); ++it) {
            if (homeShelves.contains(it.key()))
                lastHome.insert(it.key());
        }
    }
    // From the eighth pick on, unless returnHome is positive, closeness is measured against the
    // last record's home shelves, its persons and the current era, so the station can drift. A
    // record failing that still passes if it is close to the seed's home.
    const bool fromLast = picksMadeNow >= 8 && returnHome <= 0 && hasLast && !lastHome.isEmpty();
    const QSet<QString> refShelves = fromLast ? lastHome : homeShelves;
    const QSet<QString> refPersons = fromLast ? lastRecord.persons : currentPersons;
    const int refEra = fromLast ? currentEra : seedEra;

    QList<std::pair<double, QString>> passing;
    // Only the top 300 scores are checked. If none reaches 2, the unfiltered list stays, so the
    // draw always has records to choose from.
    const qsizetype examined = std::min<qsizetype>(300, scored.size());
    for (qsizetype i = 0; i < examined; ++i) {
        RecordInfo record;
        if (!readRecord(scored.at(i).second, record))
            continue;
        int c = closeness(record, refShelves, refPersons, refEra);
        if (c < 2 && fromLast)
            c = std::max(c, closeness(record, homeShelves, currentPersons, seedEra));
        if (c >= 2)
            passing.append(scored.at(i));
    }
    if (!passing.isEmpty())
        scored = passing;

    // Each draw weight is floored at 0.01, so zero or negative scores keep a small chance.
    const qsizetype bestCount = std::min<qsizetype>(15, scored.size());
    measureBudget = pulseMeasureBudget();
    double sum = 0;
    for (qsizetype i = 0; i < bestCount; ++i)
        sum += std::max(0.01, scored.at(i).first);

    StationPick best;
    RecordInfo bestRecord;
    // Drawing ends after 14 draws, once tried holds as many dirs as the best list, or when
    // stopping() reports a stop.
    for (int draw = 0; draw < 14 && tried.size() < bestCount && !stopping(); ++draw) {
        double x = random.generateDouble() * sum;
        qsizetype drawn = 0;
        // This is a roulette walk. With scores 3 and 1 the sum is 4; x = 3.5 leaves 0.5 after the
        // first and lands on the second. If rounding leaves x positive after the whole list, drawn
        // stays at 0.
        for (qsizetype i = 0; i < bestCount; ++i) {
            x -= std::max(0.01, scored.at(i).first);
            if (x <= 0) {
                drawn = i;
                break;
            }
        }
        const QString d = scored.at(drawn).second;
        if (tried.contains(d))
            continue;
        tried.insert(d);
        // versionToPlay may name another dir. Both are marked tried; that version is read first
        // and the drawn dir is the fallback.
        const QString v = versionToPlay(d);
        if (v != d) {
            if (tried.contains(v))
                continue;
            tried.insert(v);
        }

        RecordInfo record;
        QString title;
        int seconds = 0;
        QVariantMap entry;
        QString dir = v;
        int index = -1;
        if (readRecord(v, record))
            index = chooseTrack(v, record.artist, title, seconds, entry);
        if (index < 0 && v != d) {
            dir = d;
            if (readRecord(d, record))
                index = chooseTrack(d, record.artist, title, seconds, entry);
        }
        // A record with no choosable track in either version goes into spentDirs, so
        // gatherCandidates drops it in later rounds.
        if (index < 0) {
            spentDirs.insert(d);
            spentDirs.insert(v);
            continue;
        }

        StationPick pick;
        pick.dir = dir;
        pick.trackIndex = index;
        pick.title = title;
        pick.seconds = seconds;
        pick.artist = record.artist;
        pick.albumTitle = record.title;
        pick.score = scored.at(drawn).first;
        // The second argument to pulseOf is true only while the measure budget set for this round
        // is positive.
        pick.pulse = pulseOf(entry, measureBudget > 0);
        const double p = pick.pulse;
        // A pick fits when its pulse is within step of the last pulse and within plateau of the
        // seed's pulse. An unknown pulse (-1) on either side passes that test.
        const bool fits = (p == -1 || lastPulse == -1 || std::abs(p - lastPulse) <= step)
                          && (p == -1 || seedPulse == -1 || std::abs(p - seedPulse) <= plateau);
        if (fits) {
            if (recordOut)
                *recordOut = record;
            return pick;
        }
        const double s = readAs50(seedPulse);
        // Among picks that don't fit, the one whose pulse (unknown read as 50) lies nearest the
        // seed's is kept as the fallback.
        if (best.dir.isEmpty() || std::abs(readAs50(p) - s) < std::abs(readAs50(best.pulse) - s)) {
            best = pick;
            bestRecord = record;
        }
    }
    // When no draw produced a pick, recordOut gets a default RecordInfo next to the empty pick.
    if (recordOut)
        *recordOut = bestRecord;
    return best;
}

} // namespace quenlet::radio
