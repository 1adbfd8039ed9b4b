// The compositions step over a generated library of classical records, each identified as a release
// of the generator's album database (1,000,000 releases by default, with works) whose track list
// carries compositions: records per second of the whole run, and how many full scans of the artist
// names table the step's name lookups ran, with their total seconds (traced on the matcher's own
// connection).
//
//   bench_works [releases] [records]      (defaults 1000000 and 2000)

#include "albumdb/identify/folderevidence.h"
#include "albumdb/identify/stamps.h"
#include "albumdb/matcher/matcher.h"
#include "albumdb/people/people.h"
#include "albumdb/store/currentdb.h"
#include "albumdb/store/recordsfiles.h"
#include "albumdbfixture.h"
#include "albumdbgen.h"
#include "librarian/install.h"
#include "librarian/worksteps.h"
#include "library/db.h"
#include "library/library.h"
#include "tests/models/genlibrary.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>

#include <sqlite3.h>

namespace {

// Every report line and error message of this run is written through this stream.
QTextStream out(stdout);

// Totals filled in by traced, which gets a pointer to one instance as its context: how many
// statements matched and their summed nanoseconds.
struct Scans
{
    int count = 0;
    qint64 nanoseconds = 0;
};

// Callback for sqlite3_trace_v2. For SQLITE_TRACE_PROFILE events the statement argument is the
// prepared statement and elapsed points to its run time in nanoseconds as a sqlite3_int64. The
// return value is ignored by SQLite.
int traced(unsigned type, void *context, void *statement, void *elapsed)
{
    if (type != SQLITE_TRACE_PROFILE)
        return 0;
    const char *sql = sqlite3_sql(static_cast<sqlite3_stmt *>(statement));
    // Only leading and trailing whitespace is trimmed, so the text must otherwise match exactly. A
    // statement with a WHERE clause or other inner spacing is not counted.
    if (sql && QByteArray(sql).trimmed() == "select artist, name from artist_name") {
        auto *scans = static_cast<Scans *>(context);
        ++scans->count;
        scans->nanoseconds += *static_cast<sqlite3_int64 *>(elapsed);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Info messages are switched off so that stdout carries the report alone.
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false"));
    // A non-numeric argument converts to 0.
    const int releases = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 1000000;
    const int records = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 2000;
    QTemporaryDir home;
    // The program's data and config folders are pointed inside the temporary folder, which is
    // removed when home goes out of scope.
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));

    quenlet::mb::setDataDir(home.filePath(QStringLiteral("albumdata")));
    QDir().mkpath(quenlet::mb::recordsDir());
    const quenlet::testing::Stamp stamp;
    const QString albumDb = quenlet::mb::recordsDir() + QLatin1Char('/') + quenlet::testing::recordsName(stamp);
    quenlet::testing::AlbumDbOptions options;
    options.releases = releases;
    options.works = true;
    QElapsedTimer made;
    made.start();
    QString error;
    if (!quenlet::testing::writeAlbumDb(albumDb, options, &error)) {
        out << "album database: " << error << "\n";
        return 1;
    }
    // The || stops at the first failure, so the database is made current only after its mark has
    // been written.
    if (!quenlet::mb::writeOkMark(albumDb, quenlet::testing::markOf(stamp)) || !quenlet::mb::setCurrentDatabase(albumDb)) {
        out << "the album database could not be put in use\n";
        return 1;
    }
    // Integer division truncates: 1,999 ms prints as 1 s.
    out << "album database of " << releases << " releases made in " << made.elapsed() / 1000 << " s\n";

    // The library: each record gets the track list of a release with compositions, lengths included.
    const QString libraryPath = libraryDbPath();
    QDir().mkpath(QFileInfo(libraryPath).absolutePath());
    genlib::Options libOptions;
    libOptions.albums = records;
    const QString failed = genlib::generate(libraryPath, libOptions);
    if (!failed.isEmpty()) {
        out << "library: " << failed << "\n";
        return 1;
    }
    {
        QSqlDatabase db = genlib::connect(libraryPath, QStringLiteral("bench-works"));
        QSqlDatabase mbDb = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench-works-mb"));
        mbDb.setDatabaseName(albumDb);
        mbDb.open();
        QList<QPair<QString, QList<int>>> withWorks;
        QSqlQuery pick(mbDb);
        // Takes at most records releases whose track list has compositions. Each gives its gid
        // blob and its packed track lengths.
        pick.exec(QStringLiteral("SELECT r.gid, t.secs FROM release r JOIN tracklist t ON t.id = r.id WHERE "
                                 "t.compositions IS NOT NULL LIMIT %1").arg(records));
        while (pick.next()) {
            const QByteArray secs = pick.value(1).toByteArray();
            QList<int> lengths;
            // Each track length is two bytes, low byte first. For example, bytes 0x2C 0x01 give
            // 300 s. An odd trailing byte is skipped by the i + 1 bound.
            for (qsizetype i = 0; i + 1 < secs.size(); i += 2)
                lengths << (quint8(secs.at(i)) | (quint8(secs.at(i + 1)) << 8));
            withWorks.append({quenlet::mb::uuidFromBlob(pick.value(0).toByteArray()), lengths});
        }
        if (withWorks.isEmpty()) {
            out << "no release carries compositions\n";
            return 1;
        }
        // All updates run in one transaction, so the rows are written together at COMMIT.
        QSqlQuery(QStringLiteral("BEGIN"), db);
        QSqlQuery list(QStringLiteral("SELECT id, dir FROM albums ORDER BY id"), db);
        QSqlQuery tracklist(db);
        tracklist.prepare(QStringLiteral("UPDATE albums SET tracklist=?, genre='Classical' WHERE id=?"));
        QSqlQuery verdict(db);
        verdict.prepare(QStringLiteral("INSERT OR REPLACE INTO enrich_album(dir,mbid,mb_status,confidence,derived_from,"
                                       "part_from,fetched_at) VALUES(?,?,'MB_OK',1.0,?,?,1)"));
        // Albums are taken in id order and each is given release i modulo the number picked. With
        // 2,000 albums and 500 releases, album 501 reuses the first release.
        for (int i = 0; list.next(); ++i) {
            const auto &[mbid, lengths] = withWorks.at(i % withWorks.size());
            QJsonArray tracks;
            for (int t = 0; t < lengths.size(); ++t) {
                // A zero length becomes 1 s, formatted as 0:01. A length of 185 formats as 3:05.
                const int secs = std::max(1, lengths.at(t));
                QJsonObject track;
                track.insert(QStringLiteral("title"), QStringLiteral("Movement %1").arg(t + 1));
                track.insert(QStringLiteral("time"),
                             QStringLiteral("%1:%2").arg(secs / 60).arg(secs % 60, 2, 10, QLatin1Char('0')));
                track.insert(QStringLiteral("path"), QStringLiteral("%1.flac").arg(t + 1));
                tracks.append(track);
            }
            tracklist.addBindValue(QString::fromUtf8(QJsonDocument(tracks).toJson(QJsonDocument::Compact)));
            tracklist.addBindValue(list.value(0));
            tracklist.exec();
            const QString derived = mbid + QStringLiteral("|1");
            // The bind order follows the placeholders: dir, mbid, derived_from, part_from. The
            // last two both get mbid followed by |1.
            for (const QVariant &v : QVariantList{list.value(1), mbid, derived, derived})
                verdict.addBindValue(v);
            verdict.exec();
        }
        QSqlQuery(QStringLiteral("COMMIT"), db);
        db.close();
        mbDb.close();
    }
    // Both connections are removed only after their QSqlDatabase handles have left the block
    // above. Qt warns if a connection is removed while still in use.
    QSqlDatabase::removeDatabase(QStringLiteral("bench-works"));
    QSqlDatabase::removeDatabase(QStringLiteral("bench-works-mb"));

    Library library;
    QElapsedTimer wait;
    wait.start();
    // Waits at most ten minutes for the library's tidying thread, pumping events every 50 ms.
    while (library.tidyingThreadRunning() && wait.elapsed() < 600000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    quenlet::librarian::install(library);

    QSqlDatabase db = genlib::connect(libraryPath, QStringLiteral("bench-works-step"));
    quenlet::mb::Matcher matcher(albumDb);
    if (!matcher.isOpen()) {
        out << "matcher: " << matcher.error() << "\n";
        return 1;
    }
    Scans scans;
    // The driver handle is a QVariant. Its type name is checked as sqlite3* before the pointer is
    // taken out of it.
    const QVariant handle = QSqlDatabase::database(matcher.connectionName(), false).driver()->handle();
    if (handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0) {
        if (sqlite3 *connection = *static_cast<sqlite3 *const *>(handle.data()))
            sqlite3_trace_v2(connection, SQLITE_TRACE_PROFILE, traced, &scans);
    }
    // This runs after the trace is installed, so any scan that follows it is counted.
    quenlet::mb::dropArtistNameCaches();

    int handled = 0;
    QElapsedTimer clock;
    clock.start();
    Library::WorkIds answer = Library::WorkIds::More;
    // Steps of 500 run until the answer is something other than More. The callback counts each
    // record handled.
    while (answer == Library::WorkIds::More)
        answer = quenlet::librarian::stepCompositions(library, db, matcher, 500, [&] { ++handled; });
    const double seconds = clock.nsecsElapsed() / 1e9;
    int stored = 0;
    {
        // Counts albums with at least one row in track_composition.
        QSqlQuery q(QStringLiteral("SELECT COUNT(DISTINCT album) FROM track_composition"), db);
        if (q.next())
            stored = q.value(0).toInt();
    }
    // The 1e-9 floor keeps the rate finite if the step took no measurable time.
    out << "compositions step: " << handled << " records in " << QString::number(seconds, 'f', 2) << " s, "
        << QString::number(handled / std::max(seconds, 1e-9), 'f', 0) << " records/s, " << stored
        << " with works, last answer " << int(answer) << "\n";
    out << "full scans of artist_name: " << scans.count << ", " << QString::number(scans.nanoseconds / 1e9, 'f', 2)
        << " s in all\n";
    db.close();
    return 0;
}
