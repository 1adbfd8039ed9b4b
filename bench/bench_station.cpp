// A radio station over a generated library of 50,000 records (the record benchmark's library with
// shelves over 300 genres and their shuffle values, people, identified records with work ids,
// families of two editions, damaged records, and a pulse for every track so the cache is warm).
// Prints the time and added memory of the library profile, the first batch of a start (8 minutes),
// and picks per second through next(4) over 400 picks with the listening told between, with the
// slowest next(4).
//
//   bench_station [albums] [picks]      (defaults 50000 and 400)
//
// The library is made once and kept in $QUENLET_BENCH_CACHE (default /tmp/quenlet-bench-station-N);
// later runs reuse it.

#include "library/db.h"
#include "library/library.h"
#include "library/locations/locationkeys.h"
#include "library/schema/schema.h"
#include "radio/planner.h"
#include "radio/profile.h"
#include "tests/library/schemafixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>
#include <QTextStream>

#include <algorithm>

#include <malloc.h>

using namespace quenlet::radio;

namespace {

// Ten albums per artist: albumKey and fill both divide the album number by this, so albums 0 to 9
// belong to Artist 0 and albums 10 to 19 to Artist 1.
constexpr int albumsPerArtist = 10;
// Genre numbers are always taken modulo this count; genreName pads them to three digits, so names
// keep one width only while the count stays at or below 1000.
constexpr int genreCount = 300;
// Every album gets this many tracks, and the same value is stored as its track_count.
constexpr int tracksPerAlbum = 12;
// Written as the mb_db_stamp meta value and appended after each record's mbid in derived_from, so
// every enrich row carries the same stamp as the meta table.
const QString stamp = QStringLiteral("bench-stamp");

// Must match the keys fill writes, since main builds its seed keys with it too; album 123 gives
// "@1/Artist 12/Album 3".
QString albumKey(int album)
{
    return QStringLiteral("@1/Artist %1/Album %2").arg(album / albumsPerArtist).arg(album % albumsPerArtist);
}

// Genre 7 becomes "Genre 007"; the zero padding makes the names sort as text in numeric order.
QString genreName(int g)
{
    return QStringLiteral("Genre %1").arg(g, 3, 10, QLatin1Char('0'));
}

// Runs an already prepared and bound statement; on failure it prints the driver's error and
// returns false, and fill stops at the first such false.
bool exec(QSqlQuery &q)
{
    if (q.exec())
        return true;
    QTextStream(stderr) << "statement failed: " << q.lastError().text() << "\n";
    return false;
}

// Climbs the schema, writes the meta rows, anchor 1 and root '@1', loads the anchors, then inserts
// every album with its shelves, people and enrich row in one transaction. Returns false at the
// first failing step.
bool fill(const QSqlDatabase &db, const QString &music, int albums)
{
    QString error;
    // The tables the inserts below use exist only after the climb to the current schema version.
    if (!fixture::climb(db, quenlet::schema::currentVersion, &error)) {
        QTextStream(stderr) << "climb failed: " << error << "\n";
        return false;
    }
    QSqlQuery q(db);
    // INSERT OR REPLACE lets these fixed meta values overwrite any the climb already wrote instead
    // of failing on the key.
    q.exec(QStringLiteral("INSERT OR REPLACE INTO meta(key,value) VALUES('loc_keys','1'),('loc_tracks','1'),"
                          "('loc_covers','1'),('search_version','9'),('search_roots','@1'),('fts_version','2'),"
                          "('track_version','4')"));
    q.prepare(QStringLiteral("INSERT OR REPLACE INTO meta(key,value) VALUES('mb_db_stamp',?)"));
    q.addBindValue(stamp);
    q.exec();
    // Anchor 1 points at the music folder; root '@1' and every album key start with "@1", and the
    // anchor row must exist before loadAnchors reads it.
    q.prepare(QStringLiteral("INSERT INTO anchor(id,uuid,inner,at) VALUES(1,NULL,'',?)"));
    q.addBindValue(music);
    q.exec();
    q.exec(QStringLiteral("INSERT INTO root(dir,pos) VALUES('@1',0)"));
    if (!quenlet::libint::loadAnchors(db))
        return false;

    // A fixed seed makes every fill of the same size draw the same genres, players and shelf
    // counts; the shuffle column still comes from SQLite's own random() and differs between fills.
    QRandomGenerator random(79);
    // One transaction around all inserts; without it SQLite would commit each row on its own.
    q.exec(QStringLiteral("BEGIN"));
    QSqlQuery album(db);
    // Eleven placeholders, bound in this order below: dir, title, artist, genre, badge,
    // track_count, tracklist, year, first_seen, artist_search, family.
    album.prepare(QStringLiteral("INSERT INTO albums(dir,mtime,title,artist,genre,cover,badge,base,accent,track_count,"
                                 "tracklist,year,first_seen,search,artist_search,family) VALUES(?,1,?,?,?,'',?,"
                                 "'#101010','#c0c0c0',?,?,?,?,'',?,?)"));
    QSqlQuery shelf(db);
    shelf.prepare(QStringLiteral("INSERT OR IGNORE INTO album_genre(dir,genre,share,top,source,shuffle) "
                                 "VALUES(?,?,?,?,'tag',abs(random()))"));
    QSqlQuery person(db);
    person.prepare(QStringLiteral("INSERT OR IGNORE INTO album_person(dir,person) VALUES(?,?)"));
    QSqlQuery enrich(db);
    enrich.prepare(QStringLiteral("INSERT INTO enrich_album(dir,mbid,mb_status,confidence,fetched_at,work_id,mb_artist,"
                                  "derived_from,not_all_here,nah_file,nah_why) VALUES(?,?,'MB_OK',1.0,1,?,?,?,?,?,?)"));
    for (int i = 0; i < albums; ++i) {
        const int artist = i / albumsPerArtist;
        const QString key = albumKey(i);
        const QString artistName = QStringLiteral("Artist %1").arg(artist);
        // Editions: album i and i+1 of every tenth pair are one record, the second in MP3.
        const bool secondEdition = i % 20 == 1;
        const int record = secondEdition ? i - 1 : i;
        // Only records divisible by 20 form families: albums 20 and 21 share title "Album 20" and
        // family "rg:20", while album 22 gets a NULL family.
        const bool inFamily = record % 20 == 0;
        QJsonArray tracks;
        for (int t = 1; t <= tracksPerAlbum; ++t) {
            // Seconds run from 11 to 22, so they always have two digits; both %1 in the path take
            // the padded number, giving "01 Song 01.flac".
            tracks.append(QJsonObject{{QStringLiteral("title"), QStringLiteral("Song %1 of record %2").arg(t).arg(record)},
                                      {QStringLiteral("time"), QStringLiteral("%1:%2").arg(2 + (t + i) % 5).arg(t + 10)},
                                      {QStringLiteral("path"), QStringLiteral("%1 Song %1.flac").arg(t, 2, 10, QLatin1Char('0'))}});
        }
        // An artist's genres lie close together, so shelves overlap the way real ones do.
        const int home = (artist * 7) % genreCount;
        const int top = (home + int(random.bounded(3))) % genreCount;
        album.addBindValue(key);
        album.addBindValue(QStringLiteral("Album %1").arg(record));
        album.addBindValue(artistName);
        album.addBindValue(genreName(top));
        album.addBindValue(secondEdition ? QStringLiteral("MP3") : QStringLiteral("FLAC"));
        album.addBindValue(tracksPerAlbum);
        album.addBindValue(QString::fromUtf8(QJsonDocument(tracks).toJson(QJsonDocument::Compact)));
        // Years stay in 1950 to 2019; artist 12, album 3 gives 1950 + 39 = 1989.
        album.addBindValue(1950 + (artist * 3 + i % albumsPerArtist) % 70);
        // first_seen is 2 for the MP3 second edition and 1 otherwise, so the FLAC edition is
        // always the earlier one.
        album.addBindValue(secondEdition ? 2 : 1);
        album.addBindValue(Library::fold(artistName));
        // A null QVariant stores NULL, so records outside a family have no family value.
        album.addBindValue(inFamily ? QVariant(QStringLiteral("rg:%1").arg(record)) : QVariant());
        if (!exec(album))
            return false;

        // extra of 0, 1 or 2 gives one to three shelves; the row of shares chosen by extra gives
        // 1000, then 600 and 400, then 500, 300 and 300.
        const int extra = int(random.bounded(3));
        const int shares[3][3] = {{1000, 0, 0}, {600, 400, 0}, {500, 300, 300}};
        for (int s = 0; s <= extra; ++s) {
            shelf.addBindValue(key);
            // The first shelf is always the top genre and the only one flagged top; the others
            // fall within eight genres of home and may repeat it.
            shelf.addBindValue(genreName(s == 0 ? top : (home + int(random.bounded(8))) % genreCount));
            shelf.addBindValue(shares[extra][s]);
            shelf.addBindValue(s == 0 ? 1 : 0);
            if (!exec(shelf))
                return false;
        }
        // Two members of the artist, and players of the genre shared with other artists.
        const QStringList people{QStringLiteral("Member %1a").arg(artist), QStringLiteral("Member %1b").arg(artist),
                                 QStringLiteral("Player %1-%2").arg(home).arg(random.bounded(60)),
                                 QStringLiteral("Player %1-%2").arg(top).arg(random.bounded(60))};
        for (const QString &name : people) {
            person.addBindValue(key);
            person.addBindValue(name);
            if (!exec(person))
                return false;
        }
        // One album in twenty is marked damaged, with not_all_here set, its first track's file and
        // a reason; every other album leaves those three NULL.
        const bool damaged = i % 20 == 7;
        enrich.addBindValue(key);
        // mbid and work id come from record, not i, so both editions of a family carry the same
        // identity.
        enrich.addBindValue(QStringLiteral("mbid-%1").arg(record));
        enrich.addBindValue(QStringLiteral("rg:%1").arg(record));
        enrich.addBindValue(artistName);
        enrich.addBindValue(QString(QStringLiteral("mbid-%1|").arg(record) + stamp));
        enrich.addBindValue(damaged ? QVariant(1) : QVariant());
        enrich.addBindValue(damaged ? QVariant(QString(key + QStringLiteral("/01 Song 1.flac"))) : QVariant());
        enrich.addBindValue(damaged ? QVariant(QStringLiteral("clicks at 0:10")) : QVariant());
        if (!exec(enrich))
            return false;
    }
    // ANALYZE runs only after the commit, so SQLite's planner statistics cover the full tables.
    if (!q.exec(QStringLiteral("COMMIT")))
        return false;
    q.exec(QStringLiteral("ANALYZE"));
    return true;
}

// A pulse for every track, under the keys the planner looks them up by (files absent: size 0).
bool fillPulses(const QSqlDatabase &library, const QString &path)
{
    QSqlDatabase pulse = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench-pulse"));
    pulse.setDatabaseName(path);
    bool ok = pulse.open();
    {
        QSqlQuery q(pulse);
        // Chained with && so a failed step skips the rest: WAL journal, the pulse table,
        // user_version 1, then one transaction for all rows.
        ok = ok && q.exec(QStringLiteral("PRAGMA journal_mode=WAL"))
             && q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS pulse(key TEXT PRIMARY KEY, value REAL, size INTEGER)"))
             && q.exec(QStringLiteral("PRAGMA user_version=1")) && q.exec(QStringLiteral("BEGIN"));
        QSqlQuery insert(pulse);
        insert.prepare(QStringLiteral("INSERT OR REPLACE INTO pulse(key,value,size) VALUES(?,?,0)"));
        QSqlQuery rows(library);
        // Forward-only, so the driver steps through the albums without keeping earlier rows.
        rows.setForwardOnly(true);
        ok = ok && rows.exec(QStringLiteral("SELECT dir, tracklist FROM albums"));
        QRandomGenerator random(78);
        while (ok && rows.next()) {
            const QString dir = rows.value(0).toString();
            // Each album's stored tracklist is resolved against its dir before pulseKey builds a
            // key from each track object.
            const QJsonArray tracks = quenlet::libint::resolveTracklistJson(
                dir, QJsonDocument::fromJson(rows.value(1).toString().toUtf8()).array());
            for (const QJsonValue &track : tracks) {
                insert.addBindValue(pulseKey(track.toObject().toVariantMap()));
                // A second fixed seed gives every track a value from 10 up to 40.
                insert.addBindValue(10.0 + random.bounded(30.0));
                ok = exec(insert);
            }
        }
        ok = ok && q.exec(QStringLiteral("COMMIT"));
    }
    // The queries end with the inner block before the close, and the handle is emptied so no
    // QSqlDatabase still holds the connection when removeDatabase drops it.
    pulse.close();
    pulse = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("bench-pulse"));
    return ok;
}

double heapMb()
{
    // Bytes glibc's malloc currently has handed out, as MiB; main reads it before and after a
    // build and prints the difference.
    return double(mallinfo2().uordblks) / (1024.0 * 1024.0);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Arguments are clamped: fewer than 100 albums or 4 picks, or a non-number that atoi turns
    // into 0, become 100 and 4.
    const int albums = argc > 1 ? std::max(100, atoi(argv[1])) : 50000;
    const int pickCount = argc > 2 ? std::max(4, atoi(argv[2])) : 400;
    // Silences info and warning logs so only the benchmark's lines reach the terminal.
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false\n*.warning=false"));

    QString cache = qEnvironmentVariable("QUENLET_BENCH_CACHE");
    if (cache.isEmpty())
        cache = QStringLiteral("/tmp/quenlet-bench-station-%1").arg(albums);
    // Set before libraryDbPath() or pulseCachePath() is first called below.
    qputenv("XDG_DATA_HOME", QFile::encodeName(cache + QStringLiteral("/data")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(cache + QStringLiteral("/config")));
    const QString music = cache + QStringLiteral("/music");

    QTextStream out(stdout);
    const QString done = cache + QStringLiteral("/made");
    // The mark is written only after a complete fill, so a missing mark, as after an interrupted
    // run, wipes the cache folder and builds it again.
    if (!QFile::exists(done)) {
        QDir(cache).removeRecursively();
        QDir().mkpath(music);
        QDir().mkpath(QFileInfo(libraryDbPath()).absolutePath());
        QElapsedTimer made;
        made.start();
        bool ok = false;
        {
            QSqlDatabase db = fixture::openLibrary(libraryDbPath(), QStringLiteral("bench-fill"));
            // Pulses are filled second because they read the tracklists fill has just written.
            ok = fill(db, music, albums) && fillPulses(db, pulseCachePath());
            db.close();
        }
        // Removed after the block so the db handle inside it is already gone.
        QSqlDatabase::removeDatabase(QStringLiteral("bench-fill"));
        if (!ok) {
            out << "could not make the library\n";
            return 1;
        }
        QFile mark(done);
        // Only the file's existence is checked later; it stays empty.
        mark.open(QIODevice::WriteOnly);
        out << albums << " records and their pulses made in " << made.elapsed() << " ms (kept in " << cache << ")\n";
    } else {
        out << "reusing the library in " << cache << "\n";
    }

    // The station worker's own connection: read-only, with the library's pragmas.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench-station"));
    db.setDatabaseName(libraryDbPath());
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
    // Loads the anchors on this connection too, as fill did on its own.
    if (!db.open() || !connectionPragmas(db, 8000) || !quenlet::libint::loadAnchors(db)) {
        out << "could not open the library\n";
        return 1;
    }
    out.flush();

    // The profile, three times; the added memory is what the last build holds.
    std::shared_ptr<const LibraryProfile> profile;
    // Before each build the previous profile is released and malloc_trim hands freed memory back,
    // so each baseline excludes the earlier build.
    for (int run = 0; run < 3; ++run) {
        profile.reset();
        malloc_trim(0);
        const double before = heapMb();
        QElapsedTimer timer;
        timer.start();
        profile = LibraryProfile::build(db, nullptr);
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        out << QStringLiteral("profile build      %1 ms, %2 MB added (%3 shelves, %4 people, %5 identities)\n")
                   .arg(ms, 8, 'f', 1)
                   .arg(heapMb() - before, 0, 'f', 1)
                   .arg(profile->genreCounts.size())
                   .arg(profile->personCounts.size())
                   .arg(profile->identities.size());
    }

    // Starts from records spread over the library: the first batch of 8 minutes (two picks).
    QList<double> starts;
    for (int s = 0; s < 5; ++s) {
        StationPlanner planner(db, nullptr, profile, true);
        QElapsedTimer timer;
        timer.start();
        // Seeds spread over the library; for 50000 albums, s from 0 to 4 gives albums 2, 9975,
        // 19948, 29921 and 39894.
        const QList<StationPick> first = readSeed(planner, albumKey((s * 9973 + 2) % albums), QString(), 8, -1);
        starts.append(double(timer.nsecsElapsed()) / 1e6);
        if (first.size() != 2)
            out << "start " << s << " gave " << first.size() << " picks: " << planner.problem << "\n";
    }
    // After sorting five times, index 2 is the median and the last is the slowest.
    std::sort(starts.begin(), starts.end());
    out << QStringLiteral("first batch        %1 ms median of 5 starts (slowest %2 ms)\n")
               .arg(starts.at(2), 8, 'f', 1)
               .arg(starts.last(), 0, 'f', 1);

    // One station picking on: next(4) with the listening of the picks told between.
    StationPlanner planner(db, nullptr, profile, true);
    readSeed(planner, albumKey(12), QString(), 8, -1);
    int picked = 0;
    int dry = 0;
    double total = 0;
    double slowest = 0;
    // Stops at pickCount picks or at the third empty batch; dry counts all empty batches,
    // consecutive or not.
    while (picked < pickCount && dry < 3) {
        QElapsedTimer timer;
        timer.start();
        const QList<StationPick> batch = planner.next(4);
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        total += ms;
        slowest = std::max(slowest, ms);
        if (batch.isEmpty())
            ++dry;
        picked += int(batch.size());
        for (const StationPick &pick : batch)
            planner.listened(pick.seconds);
    }
    out << QStringLiteral("picks              %1 picks in %2 ms: %3 picks/s, slowest next(4) %4 ms%5\n")
               .arg(picked)
               .arg(total, 0, 'f', 1)
               .arg(total > 0 ? double(picked) * 1000.0 / total : 0.0, 0, 'f', 1)
               .arg(slowest, 0, 'f', 1)
               .arg(dry > 0 ? QStringLiteral(" (ran dry %1 times)").arg(dry) : QString());
    db.close();
    return 0;
}
