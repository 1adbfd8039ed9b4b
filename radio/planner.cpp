/*
 * Answers the per-folder facts a station planner asks for, each from its own query on the
 * planner's connection: the record with its shelves and persons, its era, its script, its
 * identity, a track near the seed's length, and which version of a release family to play. Queries
 * go through select, which binds values in order and reports failure through its return value. The
 * shared profile is consulted first wherever it holds an answer, and languageOf, identityOf, eraOf
 * and versionToPlay keep per-planner caches that live as long as the planner. The file ends with
 * the compilation-artist and shelf rules used across picking.
 */
#include "radio/planner.h"

#include "albumdb/matcher/matcher.h"
#include "core/playablehook.h"
#include "library/library.h"
#include "library/locations/locationkeys.h"
#include "models/artistindexsql.h"
#include "radio/pulse.h"
#include "radio/tracktime.h"
#include "text/placeholders.h"
#include "versions/defaultversion.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>

namespace quenlet::radio {

namespace {

// Runs a one-folder statement; false when it fails (the query then holds the error).
bool select(QSqlQuery &query, const QString &statement, const QVariantList &binds)
{
    // Forward-only is enough because every caller reads its rows once, in order.
    query.setForwardOnly(true);
    if (!query.prepare(statement))
        return false;
    for (const QVariant &bind : binds)
        query.addBindValue(bind);
    return query.exec();
}

QJsonArray trackArray(const QString &json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8());
    // Broken JSON and a non-array document both come back as an empty array, so callers see a
    // folder with no tracks rather than an error.
    return document.isArray() ? document.array() : QJsonArray();
}

int uniform(int count)
{
    // Draws from the global generator, not the planner's own random member, in the range [0,
    // count). Every caller checks for an empty list first, so count is positive here.
    return int(QRandomGenerator::global()->bounded(quint32(count)));
}

} // namespace

StationPlanner::StationPlanner(const QSqlDatabase &connection_, mb::Matcher *matcher_,
                               std::shared_ptr<const LibraryProfile> profile_, bool local_)
    : connection(connection_)
    , matcher(matcher_)
    , step(pulseStep())
    , plateau(pulsePlateau())
    , local(local_)
    , profile(std::move(profile_))
{
    // With no profile given, a private one is built synchronously on this connection, which runs
    // every profile query before the constructor returns.
    if (!profile)
        profile = LibraryProfile::build(connection, matcher);
    // Only local planners load the artist history. Without it, recentArtistRecord returns empty at
    // once and readSeed has no fallback seed.
    if (local)
        artistHistory = Library::loadArtistHistory();
}

bool StationPlanner::readRecord(const QString &dir, RecordInfo &record)
{
    record = RecordInfo();
    QSqlQuery query(connection);
    // A failed query or a missing albums row returns false with the reason in problem. These are
    // the only two failures readRecord reports.
    if (!select(query, QStringLiteral("SELECT artist, title, track_count FROM albums WHERE dir=?"), {dir})) {
        problem = query.lastError().text();
        return false;
    }
    if (!query.next()) {
        problem = QStringLiteral("δεν υπάρχει γραμμή albums γι' αυτόν τον δρόμο");
        return false;
    }
    record.dir = dir;
    record.artist = query.value(0).toString();
    record.title = query.value(1).toString();
    record.trackCount = query.value(2).toInt();

    QSqlQuery shelves(connection);
    // A shelf with no album_genre row, or with a share of 0, counts as 1000 per mille, which is a
    // full share. Failed shelf or person queries leave those sets empty, but the record still
    // counts as read.
    if (select(shelves,
               QStringLiteral("SELECT s.genre, COALESCE(NULLIF(g.share,0),1000) FROM album_shelf s LEFT JOIN album_genre g "
                              "ON g.dir=s.dir AND g.genre=s.genre WHERE s.dir=?"),
               {dir})) {
        while (shelves.next())
            record.shelves.insert(shelves.value(0).toString(), shelves.value(1).toInt());
    }
    QSqlQuery persons(connection);
    if (select(persons, QStringLiteral("SELECT person FROM album_person WHERE dir=?"), {dir})) {
        while (persons.next())
            record.persons.insert(persons.value(0).toString());
    }
    return true;
}

int StationPlanner::eraOf(const QString &dir, const QString &artist)
{
    // Two candidate years: the profile's year for the album, and the matcher's first year for the
    // artist. The artist name is taken from the album database when the profile has one, else the
    // name passed in.
    const int a = profile ? profile->years.value(dir, 0) : 0;
    const QString name = profile ? profile->albumDbArtists.value(dir, artist) : artist;
    int b = 0;
    if (matcher && !name.isEmpty() && !isCompilationArtist(Library::fold(name))) {
        const auto cached = firstYears.constFind(name);
        if (cached != firstYears.constEnd()) {
            // Matcher answers are cached by name, unusable ones included, so each artist is asked
            // once per planner.
            b = *cached;
        } else {
            b = matcher->artistFirstYear(name);
            firstYears.insert(name, b);
        }
    }
    const auto usable = [](int year) { return year >= 1900 && year <= 2100; };
    // Only years from 1900 to 2100 count. When both count, the earlier wins: an album from 1998 by
    // an artist first seen in 1985 gives 1985. When neither counts, the era is 0.
    if (usable(a) && usable(b))
        return std::min(a, b);
    if (usable(a))
        return a;
    if (usable(b))
        return b;
    return 0;
}

QString StationPlanner::languageOf(const QString &dir)
{
    const auto cached = languages.constFind(dir);
    if (cached != languages.constEnd())
        return *cached;
    QString text;
    QSqlQuery query(connection);
    // Title, artist and every non-placeholder track title are pooled into one text. A missing row
    // leaves the text empty.
    if (select(query, QStringLiteral("SELECT title, artist, tracklist FROM albums WHERE dir=?"), {dir}) && query.next()) {
        text = query.value(0).toString() + query.value(1).toString();
        for (const QJsonValue &value : trackArray(query.value(2).toString())) {
            const QString title = value.toObject().value(QStringLiteral("title")).toString();
            if (!names::isPlaceholderTitle(title))
                text += QLatin1Char(' ') + title;
        }
    }
    qint64 greek = 0;
    qint64 latin = 0;
    for (const QChar unit : std::as_const(text)) {
        const char16_t u = unit.unicode();
        // Counts UTF-16 units in the Unicode Greek and Coptic and Greek Extended blocks against
        // letters below U+0250, which are the Latin blocks up to Latin Extended-B.
        if ((u >= 0x0370 && u <= 0x03FF) || (u >= 0x1F00 && u <= 0x1FFF))
            ++greek;
        else if (unit.isLetter() && u < 0x0250)
            ++latin;
    }
    // The answer is "el" when Greek units make up more than 30% of the counted letters. For
    // example, 40 Greek and 60 Latin gives 40 > 30, so "el". Empty text gives 0 > 0, so "xx".
    const QString answer = double(greek) > double(greek + latin) * 0.3 ? QStringLiteral("el") : QStringLiteral("xx");
    languages.insert(dir, answer);
    return answer;
}

QString StationPlanner::identityOf(const QString &dir)
{
    // An identity from the profile, built from album-database data, takes precedence over the
    // local fingerprint.
    if (profile) {
        const auto known = profile->identities.constFind(dir);
        if (known != profile->identities.constEnd())
            return *known;
    }
    const auto cached = identityCache.constFind(dir);
    if (cached != identityCache.constEnd())
        return *cached;
    QString identity;
    QSqlQuery query(connection);
    if (select(query, QStringLiteral("SELECT artist, title, tracklist FROM albums WHERE dir=?"), {dir}) && query.next()) {
        QList<int> lengths;
        for (const QJsonValue &value : trackArray(query.value(2).toString()))
            lengths.append(trackSeconds(value.toObject().value(QStringLiteral("time")).toString()));
        // Lengths are sorted, so two folders with the same artist, title and track lengths share
        // one identity even when their track order differs.
        std::sort(lengths.begin(), lengths.end());
        QString list;
        for (const int length : std::as_const(lengths))
            list += QString::number(length) + QLatin1Char(',');
        identity = QStringLiteral("fp:%1|%2|%3")
                       .arg(Library::fold(query.value(0).toString()), Library::fold(query.value(1).toString()), list);
    } else {
        // With no albums row, the folder path itself is the identity, so it matches nothing else.
        identity = QStringLiteral("dir:") + dir;
    }
    identityCache.insert(dir, identity);
    return identity;
}

int StationPlanner::chooseTrack(const QString &dir, const QString &artist, QString &title, int &seconds,
                                QVariantMap &entry)
{
    QSqlQuery query(connection);
    if (!select(query, QStringLiteral("SELECT tracklist FROM albums WHERE dir=?"), {dir}) || !query.next())
        return -1;
    const QJsonDocument document = QJsonDocument::fromJson(query.value(0).toString().toUtf8());
    if (!document.isArray())
        return -1;
    const QJsonArray tracks = libint::resolveTracklistJson(dir, document.array());
    // With no seed length known, the target is 240 seconds. The upper bound is three times the
    // larger of the target and 240: a 200-second target allows up to 720 seconds.
    const int target = targetSeconds > 0 ? targetSeconds : 240;
    const int longest = 3 * std::max(target, 240);
    const QString foldedArtist = Library::fold(artist);

    struct Candidate
    {
        int index;
        int seconds;
        int distance;
    };
    QList<Candidate> candidates;
    for (qsizetype i = 0; i < tracks.size(); ++i) {
        const QJsonObject track = tracks.at(i).toObject();
        const int s = trackSeconds(track.value(QStringLiteral("time")).toString());
        if (s < 90 || s > longest)
            continue;
        const QString song = foldedArtist + QLatin1Char('|') + Library::fold(track.value(QStringLiteral("title")).toString());
        if (playedSongs.contains(song))
            continue;
        // Tracks under 90 seconds, over the bound, or already played under this artist's song key
        // are left out.
        candidates.append({int(i), s, std::abs(s - target)});
    }
    if (candidates.isEmpty())
        return -1;
    QList<Candidate> preferred;
    for (const Candidate &c : std::as_const(candidates)) {
        if (c.seconds >= 120 && c.seconds <= 480)
            preferred.append(c);
    }
    // Tracks of 120 to 480 seconds are preferred. The other candidates are used only when none of
    // them falls in that range.
    QList<Candidate> &pool = preferred.isEmpty() ? candidates : preferred;
    std::stable_sort(pool.begin(), pool.end(), [](const Candidate &a, const Candidate &b) { return a.distance < b.distance; });
    // The stable sort keeps tracklist order among equal distances, and the pick is random among
    // the five closest. Example with a 200-second target and tracks of 30, 195, 210, 600 and 900
    // seconds: 30 and 900 drop out; the pool is 195 and 210, because 600 is outside the preferred
    // range; one of the two is drawn at random.
    const Candidate chosen = pool.at(uniform(int(std::min<qsizetype>(5, pool.size()))));
    entry = tracks.at(chosen.index).toObject().toVariantMap();
    title = entry.value(QStringLiteral("title")).toString();
    seconds = chosen.seconds;
    return chosen.index;
}

QString StationPlanner::familyAndParts(const QString &dir, int &first, int &last)
{
    first = -1;
    last = -1;
    QSqlQuery query(connection);
    // Part numbers are read only when part_from IS derived_from, a comparison that also matches
    // two NULLs. Otherwise, or with no enrich row, first and last stay -1.
    if (!select(query,
                QStringLiteral("SELECT coalesce(a.family,''), CASE WHEN e.part_from IS e.derived_from THEN "
                               "coalesce(e.part_first,-1) ELSE -1 END, CASE WHEN e.part_from IS e.derived_from THEN "
                               "coalesce(e.part_last,-1) ELSE -1 END FROM albums a LEFT JOIN enrich_album e ON "
                               "e.dir=a.dir WHERE a.dir=?"),
                {dir})
        || !query.next())
        return {};
    first = query.value(1).toInt();
    last = query.value(2).toInt();
    return query.value(0).toString();
}

bool StationPlanner::isLossless(const QString &dir)
{
    QSqlQuery query(connection);
    if (!select(query, QStringLiteral("SELECT coalesce(badge,'') FROM albums WHERE dir=?"), {dir}) || !query.next())
        return true;
    bool dsd = false;
    int rate = 0;
    int bits = 0;
    bool lossless = true;
    family::parseBadge(query.value(0).toString(), dsd, rate, bits, lossless);
    return lossless;
}

QString StationPlanner::versionToPlay(const QString &dir)
{
    // Only local planners switch versions. Others always play the folder they picked.
    if (!local)
        return dir;
    int first = -1;
    int last = -1;
    const QString familyKey = familyAndParts(dir, first, last);
    if (familyKey.isEmpty())
        return dir;
    QString chosen;
    const auto cached = familyDefaults.constFind(familyKey);
    if (cached != familyDefaults.constEnd()) {
        chosen = *cached;
    } else {
        const family::DefaultVersion found = family::defaultVersion(
            connection, familyKey, [](bool dsd, int rate, int bits, int channels, bool *known) {
                return family::askPlayable(dsd, rate, bits, channels, known);
            });
        // A family with no default is cached as an empty string, so defaultVersion runs once per
        // family per planner either way.
        chosen = found.found ? found.dir : QString();
        familyDefaults.insert(familyKey, chosen);
    }
    if (chosen.isEmpty() || chosen == dir)
        return dir;

    QString target = chosen;
    int defaultFirst = -1;
    int defaultLast = -1;
    familyAndParts(chosen, defaultFirst, defaultLast);
    // When the default covers a different part range from this folder, the substitute is taken
    // from among the default's release (same mbid) parts, which must have a part_first above 0.
    if (defaultFirst > 0 && (defaultFirst != first || defaultLast != last)) {
        QSqlQuery query(connection);
        QList<std::tuple<QString, int, int>> parts;
        if (select(query,
                   QStringLiteral("SELECT a.dir, e.part_first, e.part_last FROM albums a JOIN enrich_album e ON "
                                  "e.dir=a.dir WHERE a.family=? AND e.mbid=(SELECT mbid FROM enrich_album WHERE dir=?) "
                                  "AND e.part_from IS e.derived_from AND e.part_first>0"),
                   {familyKey, chosen})) {
            while (query.next())
                parts.append({query.value(0).toString(), query.value(1).toInt(), query.value(2).toInt()});
        }
        // A folder without part numbers gets a random part of the default's release. A folder with
        // parts gets the part with the same first and last, or keeps itself when there is none.
        if (first < 1) {
            if (parts.isEmpty())
                return dir;
            target = std::get<0>(parts.at(uniform(int(parts.size()))));
        } else {
            target.clear();
            for (const auto &[partDir, partFirst, partLast] : std::as_const(parts)) {
                if (partFirst == first && partLast == last) {
                    target = partDir;
                    break;
                }
            }
            if (target.isEmpty())
                return dir;
        }
    }
    const QString real = libint::resolve(target);
    // The substitute must resolve to a path that exists on disk.
    if (real.isEmpty() || !QFileInfo::exists(real))
        return dir;
    // Swaps unless that would trade lossless for lossy. A lossy folder takes the target whatever
    // it is; a lossless folder takes it only when the target is lossless too.
    return !isLossless(dir) || isLossless(target) ? target : dir;
}

QString StationPlanner::recentArtistRecord(const QString &seedDir)
{
    if (artistHistory.isEmpty())
        return {};
    QList<std::pair<qint64, QString>> order;
    for (auto it = artistHistory.constBegin(); it != artistHistory.constEnd(); ++it) {
        if (!isCompilationArtist(it.key()))
            order.append({it.value(), it.key()});
    }
    // Artists are ordered by the largest history value first, with ties broken by name.
    // Compilation artists are left out.
    std::sort(order.begin(), order.end(), [](const auto &a, const auto &b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    QStringList found;
    for (const auto &[time, key] : std::as_const(order)) {
        Q_UNUSED(time);
        QSqlQuery query(connection);
        // For each artist, one folder other than the seed is found by artist_search, with a shelf
        // other than Unspecified or Mixtape and at least four tracklist entries.
        if (select(query,
                   QStringLiteral("SELECT a.dir FROM albums a JOIN album_shelf s ON s.dir=a.dir WHERE a.artist_search=? "
                                  "AND a.dir<>? AND s.genre<>? AND s.genre<>? AND "
                                  "json_array_length(COALESCE(a.tracklist,'[]'))>=4 LIMIT 1"),
                   {key, seedDir, QStringLiteral("Unspecified"), QStringLiteral("Mixtape")})
            && query.next())
            found.append(query.value(0).toString());
        // The search stops after eight artists with a record, and one of those records is chosen
        // at random.
        if (found.size() >= 8)
            break;
    }
    if (found.isEmpty())
        return {};
    return found.at(uniform(int(found.size())));
}

bool isCompilationArtist(const QString &foldedArtist)
{
    // An empty name counts as a compilation. Word matching is case-sensitive, so callers pass
    // folded names.
    if (foldedArtist.isEmpty() || variousArtistsKeys().contains(foldedArtist))
        return true;
    for (const QString &word : collectionWords()) {
        if (foldedArtist.contains(word, Qt::CaseSensitive))
            return true;
    }
    return false;
}

bool isJunkShelf(const QString &genre)
{
    return genre == QLatin1String("Unspecified") || genre == QLatin1String("Mixtape");
}

const QSet<QString> &weakShelves()
{
    // Built once on first call and returned by reference.
    static const QSet<QString> shelves{QStringLiteral("Soundtrack"), QStringLiteral("Compilation"),
                                       QStringLiteral("Various")};
    return shelves;
}

} // namespace quenlet::radio
