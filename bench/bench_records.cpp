// The record queries the window makes on every page it opens, over a generated library of 50,000
// records: median and 99th percentile of albumByDir, tracksFor and albumsUnder. Goal: each under
// 2 ms median.
//
//   bench_records [albums] [queries]      (defaults 50000 and 2000)

#include "library/db.h"
#include "library/library.h"
#include "library/locations/locationkeys.h"
#include "library/schema/schema.h"
#include "tests/library/schemafixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

// Ten consecutive albums share one artist folder; both albumKey and the albumsUnder prefix depend
// on this.
constexpr int albumsPerArtist = 10;

// Album 123 gives "@1/Artist 12/Album 3". The "@1" prefix is the root that fill inserts.
QString albumKey(int album)
{
    return QStringLiteral("@1/Artist %1/Album %2").arg(album / albumsPerArtist).arg(album % albumsPerArtist);
}

// Brings the schema up to the current version and then writes the meta, anchor and root rows,
// followed by every album inside one transaction. Returns false if the climb, any album insert or
// the commit fails.
bool fill(const QSqlDatabase &db, const QString &music, int albums)
{
    QString error;
    if (!fixture::climb(db, quenlet::schema::currentVersion, &error)) {
        QTextStream(stderr) << "climb failed: " << error << "\n";
        return false;
    }
    QSqlQuery q(db);
    // INSERT OR REPLACE overwrites any of these meta keys that the climb already wrote.
    q.exec(QStringLiteral("INSERT OR REPLACE INTO meta(key,value) VALUES('loc_keys','1'),('loc_tracks','1'),"
                          "('loc_covers','1'),('search_version','9'),('search_roots','@1'),('fts_version','2'),"
                          "('track_version','4')"));
    q.prepare(QStringLiteral("INSERT INTO anchor(id,uuid,inner,at) VALUES(1,NULL,'',?)"));
    q.addBindValue(music);
    q.exec();
    q.exec(QStringLiteral("INSERT INTO root(dir,pos) VALUES('@1',0)"));

    q.exec(QStringLiteral("BEGIN"));
    QSqlQuery album(db);
    album.prepare(QStringLiteral("INSERT INTO albums(dir,mtime,title,artist,genre,cover,badge,base,accent,track_count,"
                                 "tracklist,year,first_seen,search,artist_search) VALUES(?,1,?,?,'Jazz',?,'FLAC',"
                                 "'#101010','#c0c0c0',12,?,?,1,'','')"));
    QSqlQuery mark(db);
    mark.prepare(QStringLiteral("INSERT INTO enrich_album(dir,not_all_here,nah_file,nah_why) VALUES(?,1,?,'clicks at 0:10')"));
    // Each album gets a compact JSON tracklist of 12 tracks with times from 4:11 to 4:22.
    for (int i = 0; i < albums; ++i) {
        QJsonArray tracks;
        for (int t = 1; t <= 12; ++t) {
            tracks.append(QJsonObject{{QStringLiteral("title"), QStringLiteral("Track number %1").arg(t)},
                                      {QStringLiteral("time"), QStringLiteral("4:%1").arg(t + 10)},
                                      {QStringLiteral("path"), QStringLiteral("%1 Track number %1.flac").arg(t, 2, 10, QLatin1Char('0'))}});
        }
        const QString key = albumKey(i);
        album.addBindValue(key);
        album.addBindValue(QStringLiteral("Album %1").arg(i));
        album.addBindValue(QStringLiteral("Artist %1").arg(i / albumsPerArtist));
        album.addBindValue(QString(key + QStringLiteral("/front.jpg")));
        album.addBindValue(QString::fromUtf8(QJsonDocument(tracks).toJson(QJsonDocument::Compact)));
        // Years cycle through 1950 to 2019.
        album.addBindValue(1950 + i % 70);
        if (!album.exec())
            return false;
        // Every 20th album (0, 20, 40, …) also gets an enrich_album row, so 50,000 albums give
        // 2,500 marked records.
        if (i % 20 == 0) {
            mark.addBindValue(key);
            mark.addBindValue(QString(key + QStringLiteral("/01 Track number 1.flac")));
            mark.exec();
        }
    }
    return q.exec(QStringLiteral("COMMIT"));
}

struct Figures
{
    double median = 0;
    double p99 = 0;
};

// Times each call on its own, restarting one timer each time, and returns the median and the 99th
// percentile in milliseconds. queries must be at least 1; main keeps it at 10 or more.
Figures measure(int queries, const std::function<void(int)> &call)
{
    std::vector<double> ms;
    ms.reserve(size_t(queries));
    QElapsedTimer timer;
    for (int i = 0; i < queries; ++i) {
        timer.start();
        call(i);
        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    // With 2000 queries the median is ms[1000] and the p99 is ms[1980].
    return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, size_t(double(ms.size()) * 0.99))]};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // There are at least 100 albums and 10 queries, and these floors also replace the 0 that atoi
    // returns for text that isn't a number.
    const int albums = argc > 1 ? std::max(100, atoi(argv[1])) : 50000;
    const int queries = argc > 2 ? std::max(10, atoi(argv[2])) : 2000;
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false\n*.warning=false"));

    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    const QString music = home.filePath(QStringLiteral("music"));

    QTextStream out(stdout);
    QElapsedTimer made;
    made.start();
    {
        // The fill runs over its own named connection. The connection is closed, the handle is
        // emptied and only then is the name removed, so Library later opens the file without it.
        QSqlDatabase db = fixture::openLibrary(libraryDbPath(), QStringLiteral("bench-fill"));
        const bool filled = fill(db, music, albums);
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("bench-fill"));
        if (!filled) {
            out << "could not make the library\n";
            return 1;
        }
    }
    out << albums << " records made in " << made.elapsed() << " ms\n";

    Library library;
    // Unlike the people bench, this waits for the tidying thread with no time limit.
    while (library.tidyingThreadRunning())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QCoreApplication::processEvents();
    out << "library opened, " << library.albumCount() << " records\n";

    // The fixed seed 58 makes every run pick the same albums. The picks are drawn before the
    // timing, so the random draws are not measured.
    QRandomGenerator random(58);
    std::vector<int> picks(static_cast<size_t>(queries), 0);
    for (int &p : picks)
        p = int(random.bounded(albums));

    // Sums the sizes of all results and prints the total at the end, so every call's answer is
    // used.
    size_t answered = 0;
    const Figures byDir = measure(queries, [&](int i) { answered += library.albumByDir(albumKey(picks[size_t(i)])).size(); });
    const Figures tracks = measure(queries, [&](int i) { answered += size_t(library.tracksFor(albumKey(picks[size_t(i)])).size()); });
    const Figures under = measure(queries, [&](int i) {
        // Asks for the artist folder of the picked album, which holds the ten albums that share
        // that artist.
        answered += size_t(library.albumsUnder(QStringLiteral("@1/Artist %1").arg(picks[size_t(i)] / albumsPerArtist)).size());
    });

    out << "query         median ms   p99 ms\n";
    out << QStringLiteral("albumByDir    %1   %2\n").arg(byDir.median, 9, 'f', 3).arg(byDir.p99, 7, 'f', 3);
    out << QStringLiteral("tracksFor     %1   %2\n").arg(tracks.median, 9, 'f', 3).arg(tracks.p99, 7, 'f', 3);
    out << QStringLiteral("albumsUnder   %1   %2\n").arg(under.median, 9, 'f', 3).arg(under.p99, 7, 'f', 3);
    out << "(" << answered << " values read)\n";
    const bool met = byDir.median < 2 && tracks.median < 2 && under.median < 2;
    out << (met ? "goal met: every median under 2 ms\n" : "goal NOT met: a median is 2 ms or more\n");
    // Exits with 2 when a median misses the goal, with 1 when the library could not be made and
    // with 0 otherwise.
    return met ? 0 : 2;
}
