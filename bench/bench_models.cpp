// The album shelves' first page over a generated library of 100,000 tracks: each order of the
// wall and a search, median and 99th percentile. Each figure is measured twice: the page's query on
// an open connection, and the whole job as the model runs it (pool thread, its own connection,
// answer back on this thread). Goal: a search page under 5 ms at the 99th percentile.
//
//   bench_models [tracks] [runs] [library file]      (defaults 100000, 300 and a temporary file)
//
// A named library file is made when it does not exist and kept, and used as it is when it does (so
// the same library can be measured again, or looked at with the sqlite3 program).
//
// Each figure comes with the process's CPU time, which a machine busy with other work changes
// little. Each whole-job figure is split: the wait until the query starts and the query on its
// pool thread, with how many connections the jobs opened and on how many pool threads they ran.
// The whole-job figures follow a first round of jobs that prepares the statements each pool thread
// keeps; that round's slowest job (a search text's first page) is printed apart. On a machine busy
// with other work, running the program under `chrt -f 1` keeps the other work from preempting it. Last comes the launch tidying's pass over the wall's hidden genres (rolled back).

#include "library/albumrows.h"
#include "library/db.h"
#include "library/libraryflags.h"
#include "library/schema/schema.h"
#include "library/schema/schema_genres.h"
#include "models/albumpagequeries.h"
#include "models/offgui.h"
#include "tests/library/schemafixture.h"
#include "tests/models/genlibrary.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <functional>
#include <vector>

#include <time.h>

namespace {

constexpr int tracksPerAlbum = 12;

struct Case
{
    const char *name;
    ShelfFilter shelf;
    QString order;
};

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values.at(at);
}

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Where a page job's time went: from the request until its query started (waking a pool thread,
// opening that thread's connection when it has none), and the query itself on that thread.
struct JobTimes
{
    double started = 0;
    double ran = 0;
    double cpu = 0;
    quintptr thread = 0;
};

double cpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

void report(QTextStream &out, const QString &what, const std::vector<double> &ms, const std::vector<double> &cpu)
{
    out << what.leftJustified(34) << QStringLiteral("median %1 ms   p99 %2 ms   (CPU median %3 ms, p99 %4 ms)\n")
                                         .arg(percentile(ms, 0.5), 0, 'f', 3)
                                         .arg(percentile(ms, 0.99), 0, 'f', 3)
                                         .arg(percentile(cpu, 0.5), 0, 'f', 3)
                                         .arg(percentile(cpu, 0.99), 0, 'f', 3);
    out.flush();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false"));
    const int tracks = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 100000;
    const int runs = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 300;
    QTextStream out(stdout);
    if (tracks < tracksPerAlbum || runs < 1) {
        out << "usage: bench_models [tracks] [runs]\n";
        return 2;
    }

    QTemporaryDir dir;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(QStringLiteral("config"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath(QStringLiteral("data"))));
    const QString path = argc > 3 ? QString::fromLocal8Bit(argv[3]) : dir.filePath(QStringLiteral("library.db"));
    genlib::Options options;
    options.albums = tracks / tracksPerAlbum;
    options.tracksPerAlbum = tracksPerAlbum;
    QElapsedTimer fill;
    fill.start();
    if (!QFile::exists(path)) {
        const QString error = genlib::generate(path, options);
        if (!error.isEmpty()) {
            out << "the library could not be made: " << error << "\n";
            return 1;
        }
    } else {
        // A kept library climbs to this program's schema first; the generator turns the flags on.
        {
            QSqlDatabase db = genlib::connect(path, QStringLiteral("bench_climb"));
            QString error;
            if (!quenlet::schema::runLadder(db, fixture::fullLadder(), quenlet::schema::currentVersion, {}, &error, {})) {
                out << "the kept library could not climb: " << error << "\n";
                return 1;
            }
        }
        QSqlDatabase::removeDatabase(QStringLiteral("bench_climb"));
        quenlet::setFtsReady(true);
        quenlet::setTrackFtsReady(true);
        quenlet::schema::setGenreHidingReady(true);
    }
    out << QStringLiteral("library: %1 albums, %2 tracks, made in %3 s; %4 runs each\n")
               .arg(options.albums)
               .arg(options.albums * tracksPerAlbum)
               .arg(double(fill.elapsed()) / 1000.0, 0, 'f', 1)
               .arg(runs);

    const QStringList searches{QStringLiteral("love"), QStringLiteral("river night"), QStringLiteral("moon garden"),
                               QStringLiteral("東京"), QStringLiteral("cafe"), QStringLiteral("blue sky"),
                               QStringLiteral("ka"), QStringLiteral("winter song live"),
                               // Two CJK characters no album holds: every album's texts are read.
                               QStringLiteral("京都")};
    std::vector<Case> cases{
        {"artist order (Jazz)", {false, false, QStringLiteral("Jazz"), QString(), QString()}, QString()},
        {"title order (wall)", {false, false, QString(), QString(), QString()}, QStringLiteral("title")},
        {"year order (wall)", {false, false, QString(), QString(), QString()}, QStringLiteral("year")},
        {"year order (Rock, by artist)", {false, false, QStringLiteral("Rock"), QStringLiteral("Ann Arbor"), QString()},
         QStringLiteral("year")},
        {"recent", {true, false, QString(), QString(), QString()}, QString()},
        {"several versions", {false, true, QString(), QString(), QString()}, QString()},
    };

    std::vector<int> caseRest;
    std::vector<int> searchRest;
    std::vector<int> popRest;
    int libraryTotal = 0;
    {
        QSqlDatabase db = genlib::connect(path, QStringLiteral("bench"));
        // Read as the list models' own connections read.
        quenlet::models::detail::mapListConnection(db);
        {
            QSqlQuery total(db);
            if (total.exec(QStringLiteral("SELECT COUNT(*) FROM albums")) && total.next())
                libraryTotal = total.value(0).toInt();
        }
        // As the model asks for a page: the shelf's count, and whether walking the order wins.
        auto page = [&](const ShelfFilter &shelf, int rest, const QString &order) {
            return albumPageRows(db, shelf, shelfScanWins(rest, libraryTotal, albumPageSize), 0, rest, order, {});
        };
        auto measure = [&](const QString &what, const std::function<void(int)> &step) {
            std::vector<double> ms;
            std::vector<double> cpu;
            ms.reserve(size_t(runs));
            cpu.reserve(size_t(runs));
            for (int i = 0; i < runs; ++i) {
                QElapsedTimer t;
                const double cpuBefore = cpuMs();
                t.start();
                step(i);
                ms.push_back(double(t.nsecsElapsed()) / 1e6);
                cpu.push_back(cpuMs() - cpuBefore);
            }
            report(out, what, ms, cpu);
        };
        out << "\nthe first page's query on an open connection\n";
        for (const Case &c : cases) {
            const int rest = countShelfAlbums(db, c.shelf, {});
            caseRest.push_back(rest);
            measure(QString::fromLatin1(c.name), [&](int) { page(c.shelf, rest, c.order); });
        }
        for (const QString &text : searches) {
            searchRest.push_back(countShelfAlbums(db, {false, false, QString(), QString(), text}, {}));
            popRest.push_back(countShelfAlbums(db, {false, false, QStringLiteral("Pop"), QString(), text}, {}));
        }
        measure(QStringLiteral("search count"), [&](int i) {
            countShelfAlbums(db, {false, false, QString(), QString(), searches.at(i % searches.size())}, {});
        });
        measure(QStringLiteral("search page (title order)"), [&](int i) {
            const int k = int(i % searches.size());
            page({false, false, QString(), QString(), searches.at(k)}, searchRest.at(size_t(k)), QStringLiteral("title"));
        });
        // Each text alone: the short ones cannot use the full-text index (a trigram needs three
        // characters), so a two-letter text takes the artist-key range and a two-character CJK text
        // tests every album's text it passes.
        for (int k = 0; k < searches.size(); ++k) {
            measure(QStringLiteral("  title-order page for \"%1\"").arg(searches.at(k)), [&](int) {
                page({false, false, QString(), QString(), searches.at(k)}, searchRest.at(size_t(k)), QStringLiteral("title"));
            });
        }
        measure(QStringLiteral("search page (Pop, artist order)"), [&](int i) {
            const int k = int(i % searches.size());
            page({false, false, QStringLiteral("Pop"), QString(), searches.at(k)}, popRest.at(size_t(k)), QString());
        });
        for (int k = 0; k < searches.size(); ++k) {
            measure(QStringLiteral("  Pop artist-order page for \"%1\"").arg(searches.at(k)), [&](int) {
                page({false, false, QStringLiteral("Pop"), QString(), searches.at(k)}, popRest.at(size_t(k)), QString());
            });
        }

        // Where a search page's time goes: the title-order statement alone (rows read, no tile facts),
        // as built, and once more with an empty-text guard wrapped around the search condition
        // (" AND (:sq='' OR (...))"), which keeps SQLite from driving the page from the full-text
        // matches: every album is scanned then.
        auto rawSearchPage = [&](const QString &text, bool guarded) {
            SearchClause c = searchClause(text);
            if (guarded && !c.sql.isEmpty())
                c.sql = QStringLiteral(" AND (:sq='' OR ") + c.sql.mid(5) + QLatin1Char(')');
            QSqlQuery q(db);
            q.setForwardOnly(true);
            q.prepare(QStringLiteral("SELECT %1 FROM albums WHERE 1=1%2 ORDER BY lower(title), dir LIMIT 100 OFFSET 0")
                          .arg(albumRowColumns(QStringLiteral(",year"), true, QStringLiteral("albums")),
                               artistFilterAnd(c.sql)));
            bindArtistFilter(q, QString());
            bindSearchQuery(q, text, c);
            if (guarded)
                q.bindValue(QStringLiteral(":sq"), nonNullString(text));
            q.exec();
            QStringList dirs;
            while (q.next())
                dirs.append(albumRowFromQuery(q, true).value(QStringLiteral("path")).toString());
            return dirs;
        };
        measure(QStringLiteral("search statement alone"),
                [&](int i) { rawSearchPage(searches.at(i % searches.size()), false); });
        measure(QStringLiteral("search statement, guarded"),
                [&](int i) { rawSearchPage(searches.at(i % searches.size()), true); });
        for (const QString &text : searches) {
            if (rawSearchPage(text, true) != rawSearchPage(text, false))
                out << "the guarded statement answers differently for " << text << "\n";
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench"));

    out << "\nthe whole page job, from the request to the answer on this thread (after a first round that\n"
           "prepares each statement on each pool thread; that round's slowest job is shown apart)\n";
    auto measureJob = [&](const QString &what, const std::function<ShelfFilter(int)> &shelfOf,
                          const std::function<int(int)> &restOf, const QString &order) {
        // A pool thread keeps the statements it prepared: its first job of each kind prepares them.
        // Four rounds of every search text reach both threads; the first page of a new search text
        // is timed apart from the steady figure.
        double firstRound = 0;
        for (int i = 0; i < 4 * int(searches.size()); ++i) {
            const ShelfFilter shelf = shelfOf(i);
            const int rest = restOf(i);
            bool answered = false;
            QElapsedTimer t;
            t.start();
            runOffGui<QList<QVariantMap>>(
                "page",
                [shelf, rest, order, libraryTotal](QSqlDatabase db) {
                    return albumPageRows(db, shelf, shelfScanWins(rest, libraryTotal, albumPageSize), 0, rest, order, {});
                },
                [&](bool, QList<QVariantMap>) { answered = true; }, path);
            while (!answered)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            firstRound = std::max(firstRound, double(t.nsecsElapsed()) / 1e6);
        }
        std::vector<double> ms;
        std::vector<double> cpu;
        std::vector<double> startMs;
        std::vector<double> workMs;
        std::vector<double> workCpu;
        int opened = 0;
        QSet<quintptr> threads;
        ms.reserve(size_t(runs));
        cpu.reserve(size_t(runs));
        for (int i = 0; i < runs; ++i) {
            const ShelfFilter shelf = shelfOf(i);
            const int rest = restOf(i);
            bool answered = false;
            QElapsedTimer t;
            const double cpuBefore = cpuMs();
            const int namesBefore = int(QSqlDatabase::connectionNames().size());
            t.start();
            // Written by the job; read here once its answer arrived, which the queued call orders.
            JobTimes times;
            runOffGui<QList<QVariantMap>>(
                "page",
                [shelf, rest, order, libraryTotal, &t, &times](QSqlDatabase db) {
                    times.started = double(t.nsecsElapsed()) / 1e6;
                    times.thread = quintptr(QThread::currentThreadId());
                    const double threadBefore = threadCpuMs();
                    auto rows = albumPageRows(db, shelf, shelfScanWins(rest, libraryTotal, albumPageSize), 0, rest,
                                              order, {});
                    times.cpu = threadCpuMs() - threadBefore;
                    times.ran = double(t.nsecsElapsed()) / 1e6 - times.started;
                    return rows;
                },
                [&](bool, QList<QVariantMap>) { answered = true; }, path);
            while (!answered)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            ms.push_back(double(t.nsecsElapsed()) / 1e6);
            cpu.push_back(cpuMs() - cpuBefore);
            startMs.push_back(times.started);
            workMs.push_back(times.ran);
            workCpu.push_back(times.cpu);
            threads.insert(times.thread);
            if (int(QSqlDatabase::connectionNames().size()) > namesBefore)
                ++opened;
        }
        report(out, what, ms, cpu);
        out << QStringLiteral("    the slowest job of the first round: %1 ms\n").arg(firstRound, 0, 'f', 3);
        out << QStringLiteral("    until the query starts: median %1 ms, p99 %2 ms; connections opened %3, pool threads %4\n")
                   .arg(percentile(startMs, 0.5), 0, 'f', 3)
                   .arg(percentile(startMs, 0.99), 0, 'f', 3)
                   .arg(opened).arg(threads.size());
        out << QStringLiteral("    the query in the job: median %1 ms, p99 %2 ms (its thread's CPU median %3 ms, p99 %4 ms)\n")
                   .arg(percentile(workMs, 0.5), 0, 'f', 3)
                   .arg(percentile(workMs, 0.99), 0, 'f', 3)
                   .arg(percentile(workCpu, 0.5), 0, 'f', 3)
                   .arg(percentile(workCpu, 0.99), 0, 'f', 3);
    };
    for (size_t k = 0; k < cases.size(); ++k) {
        const Case &c = cases.at(k);
        const int rest = caseRest.at(k);
        measureJob(QString::fromLatin1(c.name), [&c](int) { return c.shelf; }, [rest](int) { return rest; }, c.order);
    }
    measureJob(QStringLiteral("search page (title order)"),
               [&searches](int i) {
                   return ShelfFilter{false, false, QString(), QString(), searches.at(i % searches.size())};
               },
               [&](int i) { return searchRest.at(size_t(i % searches.size())); }, QStringLiteral("title"));

    // The launch tidying works the wall's hidden genres out again when the shelf threshold changed.
    out << "\nthe wall's hidden genres, worked out for the whole library (rolled back each time)\n";
    {
        QSqlDatabase db = genlib::connect(path, QStringLiteral("bench_wall"));
        std::vector<double> ms;
        std::vector<double> cpu;
        bool ok = true;
        for (int i = 0; i < std::clamp(runs / 30, 3, 10); ++i) {
            QSqlQuery(db).exec(QStringLiteral("BEGIN"));
            QElapsedTimer t;
            const double cpuBefore = cpuMs();
            t.start();
            ok = quenlet::schema::hideWallGenres(db) && ok;
            ms.push_back(double(t.nsecsElapsed()) / 1e6);
            cpu.push_back(cpuMs() - cpuBefore);
            QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        }
        report(out, ok ? QStringLiteral("hidden genres") : QStringLiteral("hidden genres (FAILED)"), ms, cpu);
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench_wall"));
    return 0;
}
