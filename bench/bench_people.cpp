// The people lookups. On the generator's album database (1,000,000 releases by default, with works):
// the seconds and resident memory of the first composer index, of one artist-names miss and of one
// Latin-name miss. On a generated library of 20,000 records, each identified as a release of that
// database and linked to its credited people: the cost of the first credits (the photo rows of the
// file, read once), then the median and 99th-percentile milliseconds of the three window calls
// creditsFor, coverNote and albumsWithPerson (goal: under 30 ms).
//
//   bench_people [releases] [albums]      (defaults 1000000 and 20000)

#include "albumdb/identify/stamps.h"
#include "albumdb/matcher/matcher.h"
#include "albumdb/people/people.h"
#include "albumdb/store/currentdb.h"
#include "albumdb/store/recordsfiles.h"
#include "albumdbfixture.h"
#include "albumdbgen.h"
#include "librarian/credits.h"
#include "librarian/install.h"
#include "library/db.h"
#include "library/library.h"
#include "tests/models/genlibrary.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>

namespace {

// The one stdout stream every timing line goes to; each helper flushes it after writing, so each
// line shows up as its step ends and not when the program exits.
QTextStream out(stdout);

// Reads the VmRSS line of /proc/self/status, which is given in kB, and divides by 1024 to get MiB;
// for example "VmRSS:   524288 kB" gives 512.0. Returns 0 when the file can't be opened or has no
// such line.
double residentMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

// Runs the work once and prints its wall time in seconds to three decimals, the resident memory
// afterwards and the growth over the reading taken before. It is used for first calls, whose cost
// includes filling caches.
template <typename F>
void timedOnce(const char *label, F &&work)
{
    const double before = residentMiB();
    QElapsedTimer t;
    t.start();
    work();
    out << label << ": " << QString::number(t.nsecsElapsed() / 1e9, 'f', 3) << " s, resident "
        << QString::number(residentMiB(), 'f', 1) << " MiB (+" << QString::number(residentMiB() - before, 'f', 1)
        << ")\n";
    out.flush();
}

// Calls call(0) through call(rounds - 1), times each one in milliseconds, sorts the times and
// prints the median and the 99th percentile. rounds must be at least 1, since ms.at on an empty
// list is out of range.
template <typename F>
void timedMany(const char *label, int rounds, F &&call)
{
    QList<double> ms;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer t;
        t.start();
        call(i);
        ms.append(t.nsecsElapsed() / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    // With 2000 rounds the median is ms[1000] and the 99th percentile is ms[min(1999, 1980)] =
    // ms[1980].
    out << label << ": median " << QString::number(ms.at(ms.size() / 2), 'f', 2) << " ms, 99th percentile "
        << QString::number(ms.at(std::min<qsizetype>(ms.size() - 1, ms.size() * 99 / 100)), 'f', 2) << " ms over "
        << rounds << " calls\n";
    out.flush();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Hides info-level messages from every logging category, so they don't interleave with the
    // timing lines.
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false"));
    // An argument that doesn't parse as a number gives 0 through toInt.
    const int releases = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 1000000;
    const int albums = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 20000;
    // Data and config paths point into a temporary directory. The album database, the library and
    // the settings are therefore made fresh on each run, and they are removed when home goes out
    // of scope at the end of main.
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));

    // The album database in use, generated with works.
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
    // The generation is what the "made in" line times. On failure the error is printed and the
    // program exits with 1.
    if (!quenlet::testing::writeAlbumDb(albumDb, options, &error)) {
        out << "album database: " << error << "\n";
        return 1;
    }
    // The file gets the mark that matches its stamp and is then made the current database, which
    // both matchers below open.
    if (!quenlet::mb::writeOkMark(albumDb, quenlet::testing::markOf(stamp)) ||
        !quenlet::mb::setCurrentDatabase(albumDb)) {
        out << "the album database could not be put in use\n";
        return 1;
    }
    // elapsed() is in milliseconds, so the integer division prints whole seconds.
    out << "album database of " << releases << " releases made in " << made.elapsed() / 1000 << " s\n";

    {
        // The matcher lives only in this block and is destroyed before the library part begins.
        quenlet::mb::Matcher matcher(albumDb);
        if (!matcher.isOpen()) {
            out << "matcher: " << matcher.error() << "\n";
            return 1;
        }
        // The size printed inside the lambda is part of the timed work, because computing it is
        // the first composerIndex call.
        timedOnce("first composerIndex", [&] {
            out << "  composers kept: " << matcher.composerIndex().workCounts.size() << "\n";
        });
        // The caches are dropped first so that the lookup of the four artist ids below has to go
        // past memory.
        quenlet::mb::dropArtistNameCaches();
        timedOnce("namesOfArtists miss", [&] { matcher.namesOfArtists({2, 3, 5, 7}); });
        QHash<qint64, quenlet::mb::Composition> works;
        // One composition with a Cyrillic composer name, for latiniseNames to handle.
        quenlet::mb::Composition one;
        one.id = 1;
        one.composer = QStringLiteral("Дмитрий Шостакович");
        one.composerId = 12;
        works.insert(1, one);
        timedOnce("latiniseNames miss", [&] { matcher.latiniseNames(works); });
    }
    {
        // The credits read the photo table once per album-database file into (artist, row) pairs.
        QSqlDatabase photoDb = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench-photos"));
        // This is a separate read-only SQLite connection to the same file, under its own
        // connection name so it can be removed once the block ends.
        photoDb.setDatabaseName(albumDb);
        photoDb.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (photoDb.open()) {
            // The rows are dropped before and after the timing. The measured call therefore reads
            // the table itself, and nothing is left cached for the library's first creditsFor
            // later on.
            quenlet::mb::dropPhotoRows();
            timedOnce("first photo rows", [&] {
                const auto rows = quenlet::mb::photoRowsOf(photoDb, albumDb, "the bench's photographs");
                // rows may be null, which counts as 0. The size estimate is kept times the size of
                // one pair of qint64, usually 16 bytes, so 10,000 artists would show as 156 KiB.
                const qsizetype kept = rows ? qsizetype(rows->rows.size()) : 0;
                out << "  photographed artists kept: " << kept << ", "
                    << QString::number(double(kept) * sizeof(std::pair<qint64, qint64>) / 1024.0, 'f', 0)
                    << " KiB of pairs\n";
            });
            quenlet::mb::dropPhotoRows();
        }
        photoDb.close();
    }
    // This runs after the QSqlDatabase handle has left its scope, as Qt needs before a connection
    // name is removed.
    QSqlDatabase::removeDatabase(QStringLiteral("bench-photos"));

    // The library: records identified as releases 1..albums, each linked to its credited people.
    const QString libraryPath = libraryDbPath();
    QDir().mkpath(QFileInfo(libraryPath).absolutePath());
    genlib::Options libOptions;
    libOptions.albums = albums;
    // generate returns an empty string on success and otherwise a message saying what went wrong.
    const QString failed = genlib::generate(libraryPath, libOptions);
    if (!failed.isEmpty()) {
        out << "library: " << failed << "\n";
        return 1;
    }
    // Holds the album dirs in id order; the loop below and the window calls index into it.
    QStringList dirs;
    {
        QSqlDatabase db = genlib::connect(libraryPath, QStringLiteral("bench-people"));
        QSqlDatabase mbDb = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench-people-mb"));
        mbDb.setDatabaseName(albumDb);
        mbDb.open();
        QSqlQuery begin(db);
        // All the inserts run in one transaction, which is committed once after the loop.
        begin.exec(QStringLiteral("BEGIN"));
        QSqlQuery list(QStringLiteral("SELECT dir FROM albums ORDER BY id"), db);
        while (list.next())
            dirs << list.value(0).toString();
        QSqlQuery release(mbDb);
        release.prepare(QStringLiteral("SELECT r.gid, a.gid FROM release r LEFT JOIN credit c ON c.release = r.id "
                                       "LEFT JOIN artist a ON a.id = c.artist WHERE r.id = ?"));
        QSqlQuery verdict(db);
        verdict.prepare(QStringLiteral("INSERT OR REPLACE INTO enrich_album(dir,mbid,mb_status,confidence,art_mbid,"
                                       "fetched_at) VALUES(?,?,'MB_OK',1.0,?,1)"));
        QSqlQuery person(db);
        person.prepare(QStringLiteral("INSERT OR IGNORE INTO album_person(dir,person) VALUES(?,?)"));
        for (int i = 0; i < dirs.size(); ++i) {
            // Album i gets release 1 + (37 i mod releases); with 1,000,000 releases, album 3 gets
            // release 112. std::max keeps the modulus at least 1 when releases is 0.
            release.addBindValue(1 + (qint64(i) * 37) % std::max(1, releases));
            release.exec();
            QString mbid;
            // The left joins give one row per credit, or a single row with a null artist when the
            // release has none. Every row carries the same release gid, so mbid ends up as that
            // gid, and each credited artist becomes an album_person row, with repeats dropped by
            // INSERT OR IGNORE.
            while (release.next()) {
                mbid = quenlet::mb::uuidFromBlob(release.value(0).toByteArray());
                if (!release.value(1).isNull()) {
                    person.addBindValue(dirs.at(i));
                    person.addBindValue(quenlet::mb::uuidFromBlob(release.value(1).toByteArray()));
                    person.exec();
                }
            }
            verdict.addBindValue(dirs.at(i));
            verdict.addBindValue(mbid);
            // When i is divisible by 3 the album gets an empty art_mbid; all other albums get the
            // release mbid.
            verdict.addBindValue(i % 3 == 0 ? QString() : mbid);
            verdict.exec();
        }
        QSqlQuery commit(db);
        commit.exec(QStringLiteral("COMMIT"));
        db.close();
        mbDb.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench-people"));
    QSqlDatabase::removeDatabase(QStringLiteral("bench-people-mb"));

    QStringList people;
    {
        Library library;
        QElapsedTimer wait;
        wait.start();
        // Waits up to 600,000 ms, or ten minutes, for the tidying thread, handling events in 50 ms
        // slices so that its work doesn't overlap the timings.
        while (library.tidyingThreadRunning() && wait.elapsed() < 600000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        quenlet::librarian::install(library);
        // The function passed here returns an empty string for every input.
        quenlet::librarian::installPeople(library, [](const QString &) { return QString(); });
        // The first call opens the window-side matcher and reads the photo rows of the file.
        timedOnce("first creditsFor", [&] { library.creditsFor(dirs.value(0)); });
        // At most 2000 calls, and never more than there are albums.
        const int rounds = std::min<int>(2000, int(dirs.size()));
        timedMany("creditsFor", rounds, [&](int i) {
            // The index (i × 7919) mod dirs.size() walks the albums in a scattered order; with
            // 20,000 albums, call 3 reads dirs[3757], which is 23757 mod 20000.
            const QVariantList list = library.creditsFor(dirs.at((i * 7919) % dirs.size()));
            // Collects "gid|name" from the first credit of each album that has credits; these
            // strings are the input for albumsWithPerson, and repeats are kept.
            if (!list.isEmpty())
                people << list.first().toMap().value(QStringLiteral("gid")).toString() + QLatin1Char('|')
                              + list.first().toMap().value(QStringLiteral("name")).toString();
        });
        timedMany("coverNote", rounds, [&](int i) { library.coverNote(dirs.at((i * 7919) % dirs.size())); });
        // A lone "|" stands for an empty gid and an empty name, so the modulo below never divides
        // by zero and the calls still run.
        if (people.isEmpty())
            people << QStringLiteral("|");
        timedMany("albumsWithPerson", rounds, [&](int i) {
            const QString p = people.at(i % people.size());
            // section splits at the first '|': field 0 is the gid and field 1 to the end is the
            // name, so a name that itself contains '|' stays whole.
            library.albumsWithPerson(p.section(QLatin1Char('|'), 0, 0), p.section(QLatin1Char('|'), 1));
        });
    }
    return 0;
}
