// Climbs a new library and a large library of an old version (written before the ladder, with
// the record ids not yet permanent, its music folder in the settings as a real old library has
// it) to the current schema, and prints the seconds taken, with the location-key steps 49 to 54
// on a line of their own.
//
//   bench_schema [albums]      (default 50000)

#include "core/settings.h"
#include "library/db.h"
#include "library/schema/schema.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QLoggingCategory>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <vector>

namespace {

// The ladder to climb. Until the location-key steps (49 to 54) are in the ladder, stand-ins make
// their two tables so that the climb can reach the end.
std::vector<quenlet::schema::Step> ladderToClimb()
{
    // Times the schema ladder from nothing to currentVersion: once on a new empty library, and
    // twice on a large library laid out as an old version left it, with and without the music
    // folder setting. ladderToClimb fixes the step list that every climb uses. open gives each
    // library its own named connection. fillOldLibrary writes the old tables and rows, and
    // StepClock turns the ladder's progress calls into seconds per version. The setting has to be
    // written or removed before runLadder, and clock.stop has to follow the climb so that the last
    // step's time is counted.
    const auto real = quenlet::schema::ladder();
    std::vector<quenlet::schema::Step> steps(real.begin(), real.end());
    // Once any step has version 49, the ladder is used unchanged.
    const bool hasLocationSteps = std::any_of(steps.begin(), steps.end(), [](const auto &s) { return s.version == 49; });
    if (hasLocationSteps)
        return steps;
    std::vector<quenlet::schema::Step> out;
    for (const auto &step : steps) {
        // Otherwise versions 49 to 54 are placed just before step 55, so versions stay ascending.
        // 49 creates the anchor table, 50 the root table, and 51 to 54 run only SELECT 1.
        if (step.version == 55) {
            out.push_back({49, "anchors (stand-in)", nullptr,
                           "CREATE TABLE IF NOT EXISTS anchor(id INTEGER PRIMARY KEY, uuid TEXT, inner TEXT NOT NULL "
                           "DEFAULT '', at TEXT NOT NULL)"});
            out.push_back({50, "roots (stand-in)", nullptr,
                           "CREATE TABLE IF NOT EXISTS root(dir TEXT PRIMARY KEY, pos INTEGER NOT NULL)"});
            for (int v = 51; v <= 54; ++v)
                out.push_back({v, "stand-in", nullptr, "SELECT 1"});
        }
        out.push_back(step);
    }
    return out;
}

QSqlDatabase open(const QString &path, const QString &name)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    db.setDatabaseName(path);
    // Each connection gets the library busy timeout, WAL journaling and synchronous=NORMAL, and
    // the meta table exists before any climb starts.
    openDatabase(db, libraryBusyTimeoutMs);
    execOn(db, "PRAGMA journal_mode=WAL", "journal_mode");
    execOn(db, "PRAGMA synchronous=NORMAL", "synchronous");
    execOn(db, "CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT)", "meta");
    return db;
}

// A library as an old version left it: no schema_version, albums without AUTOINCREMENT, genre rows
// without top rows, identification rows, people, listener genres and a full-text index.
bool fillOldLibrary(const QSqlDatabase &db, int albums)
{
    // This is the old layout: albums.id has no AUTOINCREMENT, album_genre still has a top column,
    // enrich_album keeps status, confidence and fetched_at, and nothing records a schema version.
    const char *tables[] = {
        "CREATE TABLE albums(id INTEGER PRIMARY KEY, dir TEXT NOT NULL UNIQUE, mtime INTEGER NOT NULL,title TEXT, "
        "artist TEXT, genre TEXT, cover TEXT, badge TEXT,track_count INTEGER, base TEXT, accent TEXT, tracklist TEXT)",
        "CREATE TABLE album_genre(dir TEXT NOT NULL, genre TEXT NOT NULL, share INTEGER NOT NULL DEFAULT 1000, top "
        "INTEGER NOT NULL DEFAULT 0, source TEXT, PRIMARY KEY(dir, genre))",
        "CREATE TABLE enrich_album(dir TEXT PRIMARY KEY, mbid TEXT, status TEXT, confidence REAL, fetched_at INTEGER)",
        "CREATE TABLE album_person(dir TEXT NOT NULL, person TEXT NOT NULL, PRIMARY KEY(dir, person))",
        "CREATE TABLE overrides(dir TEXT NOT NULL, track_index INTEGER NOT NULL DEFAULT -1,title TEXT, artist TEXT, "
        "genre TEXT, updated_at INTEGER NOT NULL,PRIMARY KEY(dir, track_index))",
        "CREATE VIRTUAL TABLE albums_fts USING fts5(search, tokenize='trigram')",
    };
    for (const char *sql : tables) {
        if (!execOn(db, sql, "bench table"))
            return false;
    }
    // Album i gets genres[i % 8] at share 700 and genres[(i + 3) % 8] at share 300. For example,
    // album 5 gets Pop at 700 and Rock at 300.
    static const char *const genres[] = {"Rock", "Jazz", "Classical", "Electronic", "Folk", "Pop", "Blues", "Metal"};
    execOn(db, "BEGIN", "bench fill");
    QSqlQuery album(db), genre(db), enrich(db), person(db), over(db), fts(db);
    album.prepare(QStringLiteral("INSERT INTO albums(id,dir,mtime,title,artist,genre,cover,badge,track_count,tracklist) "
                                 "VALUES(?,?,?,?,?,?,?,?,?,?)"));
    genre.prepare(QStringLiteral("INSERT INTO album_genre(dir,genre,share,top,source) VALUES(?,?,?,0,'mb')"));
    enrich.prepare(QStringLiteral("INSERT INTO enrich_album(dir,mbid,status,confidence,fetched_at) VALUES(?,?,?,?,?)"));
    person.prepare(QStringLiteral("INSERT INTO album_person(dir,person) VALUES(?,?)"));
    over.prepare(QStringLiteral("INSERT INTO overrides(dir,track_index,genre,updated_at) VALUES(?,-1,?,1)"));
    fts.prepare(QStringLiteral("INSERT INTO albums_fts(rowid,search) VALUES(?,?)"));
    const QString tracklist = QStringLiteral(
        "[{\"title\":\"One\",\"time\":\"3:10\"},{\"title\":\"Two\",\"time\":\"4:20\"},{\"title\":\"Three\",\"time\":\"5:30\"}]");
    for (int i = 0; i < albums; ++i) {
        const qint64 id = qint64(i) * 2 + 1; // gaps, as deleted records leave them
        // Ten albums per artist folder, all under /music, the folder the first old run puts in the
        // settings.
        const QString dir = QStringLiteral("/music/Artist %1/Album %2").arg(i / 10).arg(i);
        const QString g1 = QString::fromLatin1(genres[i % 8]);
        const QString g2 = QString::fromLatin1(genres[(i + 3) % 8]);
        album.addBindValue(id);
        album.addBindValue(dir);
        album.addBindValue(1000 + i);
        album.addBindValue(QStringLiteral("Album %1").arg(i));
        album.addBindValue(QStringLiteral("Artist %1").arg(i / 10));
        album.addBindValue(g1);
        // Two albums in three have a cover (i % 3 nonzero), and one in fifty (i % 50 == 0) has the
        // SACD badge.
        album.addBindValue(i % 3 ? QStringLiteral("/music/cover%1.jpg").arg(i) : QString());
        album.addBindValue(i % 50 ? QString() : QStringLiteral("SACD"));
        album.addBindValue(3);
        album.addBindValue(tracklist);
        genre.addBindValue(dir);
        genre.addBindValue(g1);
        genre.addBindValue(700);
        enrich.addBindValue(dir);
        enrich.addBindValue(QStringLiteral("mbid-%1").arg(i));
        enrich.addBindValue(QStringLiteral("EMBEDDED"));
        enrich.addBindValue(0.9);
        enrich.addBindValue(5);
        // The full-text row takes the album's id as its rowid, so it carries the same odd-numbered
        // gaps.
        fts.addBindValue(id);
        fts.addBindValue(QStringLiteral("album %1 artist %2").arg(i).arg(i / 10));
        // The first genre row is written with the album, enrich and full-text rows. The same
        // prepared genre query is then bound again for the second genre.
        if (!album.exec() || !genre.exec() || !enrich.exec() || !fts.exec())
            return false;
        genre.addBindValue(dir);
        genre.addBindValue(g2);
        genre.addBindValue(300);
        if (!genre.exec())
            return false;
        for (int p = 0; p < 3; ++p) {
            person.addBindValue(dir);
            // Three people per album from a pool of 997, so names repeat across albums. Album 996
            // gets persons 996, 0 and 1.
            person.addBindValue(QStringLiteral("person %1").arg((i + p) % 997));
            if (!person.exec())
                return false;
        }
        // One album in twenty gets an album-wide genre override (track_index -1). Where i % 40 is
        // 0 it is "Heavy Metal/Rock", otherwise the album's second genre.
        if (i % 20 == 0) {
            over.addBindValue(dir);
            over.addBindValue(i % 40 == 0 ? QStringLiteral("Heavy Metal/Rock") : g2);
            if (!over.exec())
                return false;
        }
    }
    return execOn(db, "COMMIT", "bench fill");
}

} // namespace

// Seconds spent in each step, from the ladder's progress calls (one at the start of each step).
class StepClock
{
public:
    // Maps each step's description to its version and starts the clock. Two steps with the same
    // description share a key, so the later version replaces the earlier one.
    explicit StepClock(const std::vector<quenlet::schema::Step> &steps)
    {
        for (const auto &step : steps)
            m_versions.insert(QString::fromUtf8(step.description), step.version);
        m_timer.start();
    }

    // The returned callback captures this, so the StepClock must outlive the runLadder call that
    // uses it.
    quenlet::schema::Progress progress()
    {
        return [this](const QString &description) {
            // Only text equal to a step description ends the running step's timing and starts the
            // next step's.
            const auto found = m_versions.constFind(description);
            if (found == m_versions.cend())
                return; // a step's own progress text
            stop();
            m_current = found.value();
            m_startNs = m_timer.nsecsElapsed();
        };
    }

    void stop()
    {
        // m_current is 0 when no step is running, so calling stop before the first step, or twice
        // in a row, adds nothing.
        if (m_current > 0)
            m_seconds[m_current] += (m_timer.nsecsElapsed() - m_startNs) / 1e9;
        m_current = 0;
    }

    // A version that was never timed gives 0.0.
    double seconds(int version) const { return m_seconds.value(version); }

private:
    QHash<QString, int> m_versions;
    QHash<int, double> m_seconds;
    QElapsedTimer m_timer;
    qint64 m_startNs = 0;
    int m_current = 0;
};

int main(int argc, char **argv)
{
    // The bench's own settings and data folder: the music folder setting below is not the user's.
    QTemporaryDir dir;
    // The environment is set before the QCoreApplication and any Settings object exist, so the
    // settings written below land in the temporary folder.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(QStringLiteral("config"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath(QStringLiteral("data"))));
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("bench_schema"));
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false"));
    QTextStream out(stdout);
    // Any count below 1, including text that toInt reads as 0, becomes 1. This keeps the
    // per-10,000 figure from dividing by zero.
    const int albums = argc > 1 ? qMax(1, QString::fromLocal8Bit(argv[1]).toInt()) : 50000;
    const std::vector<quenlet::schema::Step> steps = ladderToClimb();

    double freshSeconds = 0;
    {
        const QSqlDatabase db = open(dir.filePath(QStringLiteral("fresh.db")), QStringLiteral("fresh"));
        QElapsedTimer timer;
        timer.start();
        QString error;
        // The new library climbs with no progress callback, so only its total time is taken.
        if (!quenlet::schema::runLadder(db, steps, quenlet::schema::currentVersion, {}, &error, {})) {
            out << "fresh climb failed: " << error << Qt::endl;
            return 1;
        }
        freshSeconds = timer.nsecsElapsed() / 1e9;
    }
    out << QStringLiteral("new library: climbed to %1 in %2 s").arg(quenlet::schema::currentVersion).arg(freshSeconds, 0, 'f', 3)
        << Qt::endl;

    // As an old library has it (its music folder known, one anchor), and without the setting, where
    // step 49 gives every artist folder an anchor of its own (thousands of anchors).
    for (const bool withSetting : {true, false}) {
        // Each run uses its own file and connection name, so the two old libraries never share
        // rows or connections.
        const QString name = withSetting ? QStringLiteral("old") : QStringLiteral("old-unset");
        const QString label = withSetting ? QStringLiteral("old library") : QStringLiteral("old library, no music folder set");
        const QSqlDatabase db = open(dir.filePath(name + QStringLiteral(".db")), name);
        QElapsedTimer fill;
        fill.start();
        if (!fillOldLibrary(db, albums)) {
            out << "could not build the old library" << Qt::endl;
            return 1;
        }
        out << QStringLiteral("%1 of %2 albums built in %3 s")
                   .arg(label, QString::number(albums), QString::number(fill.nsecsElapsed() / 1e9, 'f', 2))
            << Qt::endl;
        // An old library knows its music folder from the settings; step 49 gives it its anchor.
        if (withSetting)
            quenlet::Settings().setValue(QStringLiteral("library/folders"), QStringList{QStringLiteral("/music")});
        else
            quenlet::Settings().remove(QStringLiteral("library/folders"));
        // A new StepClock for each run keeps the second run's step times from adding to the first
        // run's. Its timer starts here, just before the climb.
        StepClock clock(steps);
        QElapsedTimer timer;
        timer.start();
        QString error;
        if (!quenlet::schema::runLadder(db, steps, quenlet::schema::currentVersion, clock.progress(), &error, {})) {
            out << "old climb failed: " << error << Qt::endl;
            return 1;
        }
        // Ends the last step's timing, since no later progress call would end it.
        clock.stop();
        const double seconds = timer.nsecsElapsed() / 1e9;
        double keySeconds = 0;
        QStringList each;
        for (int v = 49; v <= 54; ++v) {
            keySeconds += clock.seconds(v);
            each.append(QStringLiteral("%1: %2 s").arg(QString::number(v), QString::number(clock.seconds(v), 'f', 2)));
        }
        // Counts the anchors the climb left. -1 is the fallback passed to queryNumber.
        const qint64 anchors = queryNumber(db, QStringLiteral("SELECT count(*) FROM anchor"), -1);
        out << QStringLiteral("%1: steps 49–54 (location keys, %2 anchors) in %3 s (%4)")
                   .arg(label, QString::number(anchors), QString::number(keySeconds, 'f', 2),
                        each.join(QStringLiteral(", ")))
            << Qt::endl;
        // For 50,000 albums climbed in 10 s, this prints 2.000 s per 10,000 albums.
        out << QStringLiteral("%1: climbed 0 → %2 in %3 s, %4 s per 10,000 albums")
                   .arg(label, QString::number(quenlet::schema::currentVersion), QString::number(seconds, 'f', 2),
                        QString::number(seconds * 10000.0 / albums, 'f', 3))
            << Qt::endl;
    }
    // Every connection is removed by name here; each QSqlDatabase copy already went out of scope
    // inside its block.
    for (const QString &name : QSqlDatabase::connectionNames())
        QSqlDatabase::removeDatabase(name);
    return 0;
}
