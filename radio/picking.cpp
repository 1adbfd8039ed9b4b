// Picking: starting from a seed, handing out picks with their reasons, drifting away from the
// seed's shelves and being pulled back home, and loosening the rules step by step when nothing fits.

#include "library/library.h"
#include "library/locations/locationkeys.h"
#include "radio/planner.h"
#include "radio/tracktime.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlQuery>

#include <algorithm>
#include <cmath>

namespace quenlet::radio {

QList<StationPick> readSeed(StationPlanner &planner, const QString &seedDir, const QString &trackTitle, int minutes,
                            int trackIndex)
{
    planner.seed = RecordInfo();
    planner.playedDirs.clear();
    planner.playedIdentities.clear();
    planner.recentArtists.clear();
    planner.playedSongs.clear();
    planner.spentDirs.clear();
    planner.skippedArtists.clear();
    planner.homeFlags.clear();
    planner.targetSeconds = 0;
    planner.relax = 0;
    planner.returnHome = 0;
    planner.listenedSeconds = 0;
    planner.nextSteerAt = 5400;

    if (!planner.readRecord(seedDir, planner.seed)) {
        planner.problem = QStringLiteral("ο σπόρος δεν διαβάστηκε: %1 — %2").arg(seedDir, planner.problem);
        return {};
    }
    openPulseCache(planner);
    planner.seedPulse = -1;

    QSqlQuery query(planner.connection);
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT tracklist FROM albums WHERE dir=?"));
    query.addBindValue(seedDir);
    if (query.exec() && query.next()) {
        const QJsonDocument document = QJsonDocument::fromJson(query.value(0).toString().toUtf8());
        const QJsonArray tracks =
            document.isArray() ? libint::resolveTracklistJson(seedDir, document.array()) : QJsonArray();
        for (qsizetype i = 0; i < tracks.size(); ++i) {
            const QJsonObject entry = tracks.at(i).toObject();
            const QString title = entry.value(QStringLiteral("title")).toString();
            const bool matches = trackIndex >= 0 ? trackIndex == i
                                                 : trackTitle.isEmpty() || title.contains(trackTitle, Qt::CaseInsensitive);
            if (!matches)
                continue;
            const int seconds = trackSeconds(entry.value(QStringLiteral("time")).toString());
            if (seconds <= 0)
                continue;
            planner.targetSeconds = seconds;
            planner.seedPulse = planner.pulseOf(entry.toVariantMap(), true);
            planner.playedSongs.insert(Library::fold(planner.seed.artist) + QLatin1Char('|') + Library::fold(title));
            break;
        }
    }
    planner.lastPulse = planner.seedPulse;
    planner.setSeed(seedDir);

    const int size = std::max(1, minutes / 4);
    QList<StationPick> batch = planner.next(size);
    if (!batch.isEmpty() || planner.stopping())
        return batch;

    const QString stranger = planner.recentArtistRecord(seedDir);
    if (stranger.isEmpty())
        return batch;
    RecordInfo record;
    if (!planner.readRecord(stranger, record))
        return {};
    planner.seed = record;
    planner.playedDirs.clear();
    planner.playedIdentities.clear();
    planner.recentArtists.clear();
    planner.playedSongs.clear();
    planner.spentDirs.clear();
    planner.picksMade = 0;
    planner.relax = 0;
    planner.targetSeconds = 0;
    planner.setSeed(stranger);
    batch = planner.next(size);
    if (!batch.isEmpty())
        batch.first().why = QStringLiteral("this record is a stranger here, so starting from what you play");
    return batch;
}

void StationPlanner::setSeed(const QString &dir)
{
    currentShelves = seed.shelves;
    currentPersons = seed.persons;
    seedLanguage = languageOf(dir);
    seedEra = eraOf(dir, seed.artist);
    currentEra = seedEra;
    lastRecord = seed;
    hasLast = false;

    homeShelves.clear();
    qint64 sum = 0;
    for (auto it = seed.shelves.constBegin(); it != seed.shelves.constEnd(); ++it) {
        if (!isJunkShelf(it.key()))
            sum += it.value();
    }
    if (sum > 0) {
        for (auto it = seed.shelves.constBegin(); it != seed.shelves.constEnd(); ++it) {
            if (!isJunkShelf(it.key()) && qint64(it.value()) * 1000 / sum >= 150)
                homeShelves.insert(it.key());
        }
    }
    playedDirs.insert(dir);
    playedIdentities.insert(identityOf(dir));
    recentArtists.append(Library::fold(seed.artist));
    picksMade = 0;
}

QList<StationPick> StationPlanner::next(int count)
{
    QList<StationPick> picks;
    for (int i = 0; i < count && !stopping(); ++i) {
        if (listenedSeconds >= nextSteerAt) {
            steerHome();
            nextSteerAt += 5400;
        }
        StationPick pick;
        for (int attempt = 0; attempt < 6 && !stopping(); ++attempt) {
            pick = nextPick(picksMade);
            if (!pick.dir.isEmpty())
                break;
            if (relax < 5)
                ++relax;
        }
        if (pick.dir.isEmpty())
            break;
        ++picksMade;
        if (relax > 0)
            --relax;
        picks.append(pick);
    }
    return picks;
}

StationPick StationPlanner::nextPick(int picksMadeNow)
{
    StationPick pick;
    RecordInfo record;
    for (int r = 0; r < 4 && !stopping(); ++r) {
        QSet<QString> tried;
        pick = round(picksMadeNow, tried, &record);
        if (pick.dir.isEmpty())
            return {};
        const double s = seedPulse == -1 ? 50.0 : seedPulse;
        const double p = pick.pulse == -1 ? 50.0 : pick.pulse;
        if (std::abs(p - s) <= plateau + 6 || r == 3)
            break;
        playedDirs.unite(tried);
        pick = StationPick();
    }
    if (pick.dir.isEmpty())
        return {};

    if (pick.pulse != -1)
        lastPulse = pick.pulse;
    const QString artist = Library::fold(record.artist);
    playedSongs.insert(artist + QLatin1Char('|') + Library::fold(pick.title));

    const QSet<QString> shared = record.persons & currentPersons;
    bool personWhy = false;
    if (!shared.isEmpty()) {
        int m = -1;
        for (const QString &person : shared) {
            const int count = std::max(2, profile->personCounts.value(person, 1));
            m = m < 0 ? count : std::min(m, count);
        }
        if (m <= 25) {
            pick.why = QStringLiteral("someone plays on both records");
            personWhy = true;
        }
    }
    if (!personWhy) {
        QStringList shelves;
        for (auto it = record.shelves.constBegin(); it != record.shelves.constEnd(); ++it) {
            if (currentShelves.contains(it.key()) && !isJunkShelf(it.key()))
                shelves.append(it.key());
        }
        if (!shelves.isEmpty()) {
            std::sort(shelves.begin(), shelves.end());
            pick.why = QStringLiteral("shared shelf: %1").arg(shelves.join(QStringLiteral(" · ")));
        }
    }

    pick.era = eraOf(pick.dir, record.artist);
    if (pick.era != 0)
        currentEra = pick.era;
    lastRecord = record;
    hasLast = true;
    playedDirs.insert(pick.dir);
    playedIdentities.insert(identityOf(pick.dir));
    recentArtists.append(artist);
    homeFlags.append(isHome(record));
    while (homeFlags.size() > 5)
        homeFlags.removeFirst();
    if (returnHome == 0 && homeFlags.size() == 5 && homeFlags.count(true) <= 1)
        steerHome();
    drift(record);
    if (returnHome > 0)
        --returnHome;
    return pick;
}

void StationPlanner::drift(const RecordInfo &record)
{
    if (returnHome > 0)
        return;
    QHash<QString, int> weights;
    for (auto it = record.shelves.constBegin(); it != record.shelves.constEnd(); ++it) {
        if (!isJunkShelf(it.key()))
            weights[it.key()] += int(it.value() * 0.35);
    }
    for (auto it = currentShelves.constBegin(); it != currentShelves.constEnd(); ++it)
        weights[it.key()] += int(it.value() * 0.45);
    for (auto it = seed.shelves.constBegin(); it != seed.shelves.constEnd(); ++it)
        weights[it.key()] += int(it.value() * 0.2);
    currentShelves.clear();
    for (auto it = weights.constBegin(); it != weights.constEnd(); ++it) {
        if (it.value() >= 8)
            currentShelves.insert(it.key(), it.value());
    }
    currentPersons = record.persons | seed.persons;
}

void StationPlanner::steerHome()
{
    QHash<QString, int> weights;
    for (auto it = currentShelves.constBegin(); it != currentShelves.constEnd(); ++it)
        weights[it.key()] += int(it.value() * 0.2);
    for (auto it = seed.shelves.constBegin(); it != seed.shelves.constEnd(); ++it)
        weights[it.key()] += int(it.value() * 0.8);
    currentShelves = weights;
    currentPersons = seed.persons;
    returnHome = 4;
    homeFlags.clear();
}

bool StationPlanner::isHome(const RecordInfo &record) const
{
    const QString top = profile->topGenres.value(record.dir);
    for (auto it = record.shelves.constBegin(); it != record.shelves.constEnd(); ++it) {
        if (homeShelves.contains(it.key()) && (it.value() >= 300 || it.key() == top))
            return true;
    }
    return false;
}

void StationPlanner::skip(const QString &dir)
{
    if (dir.isEmpty())
        return;
    playedDirs.insert(dir);
    playedIdentities.insert(identityOf(dir));
    QSqlQuery query(connection);
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT artist FROM albums WHERE dir=?"));
    query.addBindValue(dir);
    if (query.exec() && query.next()) {
        const QString artist = Library::fold(query.value(0).toString());
        if (!artist.isEmpty() && !isCompilationArtist(artist))
            skippedArtists.insert(artist);
    }
}

void StationPlanner::listened(qint64 seconds)
{
    if (seconds > 0)
        listenedSeconds += seconds;
}

void StationPlanner::setWanderScale(int value)
{
    if (value >= 0)
        wanderScale = value;
}

void StationPlanner::setPulseLimits(int newStep, int newPlateau)
{
    if (newStep > 0)
        step = newStep;
    if (newPlateau > 0)
        plateau = newPlateau;
}

} // namespace quenlet::radio
