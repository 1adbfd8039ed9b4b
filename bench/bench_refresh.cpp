// The refresh of identified albums after a new album database: albums compared per second, in pages
// of 100, over a generated library of 50,000 identified records against a generated album database
// of as many releases. Once with the library already as the database says (nothing to write), once
// with every album's people and genres different from it.
//
//   bench_refresh [albums]      (default 50000)

#include "albumdb/identify/genrelookups.h"
#include "albumdb/identify/match.h"
#include "albumdb/identify/names.h"
#include "albumdb/identify/stamps.h"
#include "albumdb/matcher/matcher.h"
#include "albumdb/refresh/refresh.h"
#include "albumdbgen.h"
#include "library/db.h"
#include "library/schema/schema.h"
#include "tests/library/schemafixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>

namespace {

// Measures how fast refreshIdentified compares identified library albums with a generated album
// database. main writes the album database, reads its release ids in id order, and fill gives
// library record i the key albumKey(i) and release ids[i], copying that release's genres and
// credits from the Matcher, so the first measure should find nothing to write. main then adds one
// extra person to every album, lowers every 'mb' genre share by one, resets genres_at, and
// measures again. fill and both measure calls share one Matcher and one library connection, and
// fill must run before either measure.
constexpr int albumsPerArtist = 10;

QString albumKey(int album)
{
    // Ten albums per artist folder: album 23 gives "@1/Artist 2/Album 3". fill divides the same
    // way for the artist column, so the key and the artist tag agree.
    return QStringLiteral("@1/Artist %1/Album %2").arg(album / albumsPerArtist).arg(album % albumsPerArtist);
}

// Opens its own named connection to the album database and returns each release gid, turned from
// its blob into a string, in id order, so index i pairs with record i. If the open fails, the list
// is empty and main's size check catches it.
QStringList releaseIds(const QString &path)
{
    QStringList ids;
    const QString name = QStringLiteral("bench-refresh-ids");
    {
        // The connection handle and the query live in this inner block, so no handle remains when
        // removeDatabase runs.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery q(QStringLiteral("select gid from release order by id"), db);
            while (q.next())
                ids << quenlet::mb::uuidFromBlob(q.value(0).toByteArray());
        }
    }
    QSqlDatabase::removeDatabase(name);
    return ids;
}

// The library's records, each identified as the release of the same number, storing the genres and
// people that release has in the album database and a sleeve of its own.
bool fill(const QSqlDatabase &db, quenlet::mb::Matcher &matcher, const QStringList &ids)
{
    QString error;
    // The empty library is first brought to the current schema, and nothing is inserted if that
    // fails.
    if (!fixture::climb(db, quenlet::schema::currentVersion, &error)) {
        QTextStream(stderr) << "climb failed: " << error << "\n";
        return false;
    }
    QSqlQuery q(db);
    // All rows go into one transaction instead of one commit per row.
    q.exec(QStringLiteral("BEGIN"));
    QSqlQuery album(db);
    album.prepare(QStringLiteral("INSERT INTO albums(dir,mtime,title,artist,genre,cover,badge,base,accent,track_count,"
                                 "tracklist,year,first_seen,search,artist_search) VALUES(?,1,?,?,'Jazz',?,'FLAC',"
                                 "'#101010','#c0c0c0',12,'[]',?,1,'','')"));
    QSqlQuery mark(db);
    mark.prepare(QStringLiteral("INSERT INTO enrich_album(dir,mbid,mb_status,art_status,genres_at,people_at) "
                                "VALUES(?,?,'MB_OK','OK',1,1)"));
    QSqlQuery genre(db);
    genre.prepare(QStringLiteral("INSERT INTO album_genre(dir,genre,share,source,raw) VALUES(?,?,?,'mb',?)"));
    QSqlQuery person(db);
    // OR IGNORE lets a person credited more than once on a release add a single row.
    person.prepare(QStringLiteral("INSERT OR IGNORE INTO album_person(dir,person) VALUES(?,?)"));
    for (int i = 0; i < ids.size(); ++i) {
        const QString key = albumKey(i);
        album.addBindValue(key);
        album.addBindValue(QStringLiteral("Album %1").arg(i));
        album.addBindValue(QStringLiteral("Artist %1").arg(i / albumsPerArtist));
        album.addBindValue(QString(key + QStringLiteral("/front.jpg")));
        // Years cycle through 1950 to 2019.
        album.addBindValue(1950 + i % 70);
        mark.addBindValue(key);
        mark.addBindValue(ids[i]);
        if (!album.exec() || !mark.exec())
            return false;
        // The stored genres are the release's genres as genreTagSet groups them, so the first
        // refresh sees the same shelves the album database gives.
        const quenlet::mb::GenreTags tags = quenlet::mb::genreTagSet(matcher.releaseGenres(ids[i]));
        for (const QString &tag : tags.tags) {
            genre.addBindValue(key);
            genre.addBindValue(tag);
            // A share above 1000 is stored as 1000.
            genre.addBindValue(std::min(1000, tags.shares.value(tag)));
            genre.addBindValue(tags.raws.value(tag));
            if (!genre.exec())
                return false;
        }
        for (const quenlet::mb::Credit &credit : matcher.creditsByMbid(ids[i])) {
            person.addBindValue(key);
            person.addBindValue(credit.gid);
            if (!person.exec())
                return false;
        }
    }
    return q.exec(QStringLiteral("COMMIT"));
}

void measure(QTextStream &out, const char *what, const QSqlDatabase &db, quenlet::mb::Matcher &matcher)
{
    quenlet::mb::RefreshCounts counts;
    QElapsedTimer timer;
    timer.start();
    // The first lambda always returns true and the second does nothing. counts collects the
    // tallies printed below, and 100 is the page size.
    const int result = quenlet::mb::refreshIdentified(
        db, matcher, false, [](int) { return true; }, [](int, int) {}, &counts, 100);
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    out << what << ": " << qRound(double(counts.compared) / seconds) << " albums compared per second ("
        << counts.compared << " in " << qRound(seconds * 1000) << " ms; " << counts.shelves << " with other shelves, "
        << counts.credits << " with other credits, " << counts.sleeves << " sleeves again, " << counts.unknown
        << " unknown; result " << result << ")\n";
    out.flush();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // A count below 100 is raised to 100. Text atoi cannot read gives 0, which also becomes 100.
    const int albums = argc > 1 ? std::max(100, atoi(argv[1])) : 50000;
    // Info and warning logging is silenced so that only the bench lines print.
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false\n*.warning=false"));

    QTemporaryDir home;
    // The data and config folders point into the temporary folder, so no real settings or library
    // are touched.
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    QTextStream out(stdout);

    QElapsedTimer made;
    made.start();
    const QString records = home.filePath(QStringLiteral("records.db"));
    quenlet::testing::AlbumDbOptions options;
    options.releases = albums;
    QString error;
    if (!quenlet::testing::writeAlbumDb(records, options, &error)) {
        out << "could not make the album database: " << error << "\n";
        return 1;
    }
    const QStringList ids = releaseIds(records);
    quenlet::mb::Matcher matcher(records);
    // Stops if the ids count differs from the requested releases, because fill pairs record i with
    // ids[i].
    if (!matcher.isOpen() || ids.size() != albums) {
        out << "could not open the album database: " << matcher.error() << "\n";
        return 1;
    }
    const QString name = QStringLiteral("bench-refresh");
    {
        QSqlDatabase db = fixture::openLibrary(home.filePath(QStringLiteral("library.db")), name);
        if (!fill(db, matcher, ids)) {
            out << "could not make the library\n";
            return 1;
        }
        out << albums << " identified records and releases made in " << made.elapsed() << " ms\n";

        measure(out, "nothing to write", db, matcher);
        // Every album's people and database genres now differ from the album database.
        execOn(db, "INSERT INTO album_person(dir,person) SELECT dir,'00000000-0000-0000-0000-000000000000' FROM "
                   "enrich_album", "bench: people");
        // Each database genre share drops by one, so it no longer equals the album database's
        // share.
        execOn(db, "UPDATE album_genre SET share=share-1 WHERE source='mb'", "bench: shares");
        execOn(db, "UPDATE enrich_album SET genres_at=1", "bench: genres_at");
        measure(out, "every album changed", db, matcher);
        db.close();
    }
    // The connection was closed and its handle left scope in the block above, which removeDatabase
    // needs.
    QSqlDatabase::removeDatabase(name);
    return 0;
}
