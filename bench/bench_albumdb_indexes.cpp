// The local index builds on the generator's album database of 1,000,000 releases (or N):
// bench_albumdb_indexes [N]. Prints each table's row count first, so runs compare like with like.
#include "albumdbgen.h"

#include "albumdb/index/lengthsindex.h"
#include "albumdb/index/textindexes.h"
#include "albumdb/matcher/matcher.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>

namespace {

// The one output stream for the helpers below; rate flushes it after each line.
QTextStream out(stdout);

// Opens its own connection named "bench-count" inside a scope, so the handle is gone before
// removeDatabase. Returns -1 if the open or the count fails. The table name is pasted into the
// SQL, so callers pass fixed names.
qint64 rowsOf(const QString &path, const QString &table)
{
    qint64 n = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench-count"));
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(QStringLiteral("select count(*) from ") + table) && q.next())
                n = q.value(0).toLongLong();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench-count"));
    return n;
}

// Prints the time and the items per second, with the count given by the caller as the rate's base.
void rate(const char *what, double seconds, qint64 items, const char *unit)
{
    out << what << ": " << QString::number(seconds, 'f', 2) << " s, "
        << QString::number(double(items) / seconds, 'f', 0) << ' ' << unit << " per second\n";
    out.flush();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir(QStringLiteral("bench-indexes-XXXXXX"));
    const QString path = dir.filePath(QStringLiteral("records.db"));
    quenlet::testing::AlbumDbOptions options;
    // The first argument is the release count, 1000000 by default; text that is not a number gives
    // 0.
    options.releases = app.arguments().value(1, QStringLiteral("1000000")).toInt();
    options.lookupIndexes = false;
    QElapsedTimer timer;
    timer.start();
    QString error;
    if (!quenlet::testing::writeAlbumDb(path, options, &error)) {
        out << "could not generate: " << error << '\n';
        return 1;
    }
    out << "generated in " << QString::number(timer.elapsed() / 1000.0, 'f', 1) << " s\n";
    // Row counts come first, so timings from runs of different sizes are not compared by mistake.
    for (const char *table : {"release", "tracklist", "album", "artist", "artist_name", "credit", "rel_label", "catno"})
        out << "rows " << table << ": " << rowsOf(path, QLatin1String(table)) << '\n';
    // These two counts are the bases of the per-second rates printed below.
    const qint64 releases = rowsOf(path, QStringLiteral("release"));
    const qint64 tracklists = rowsOf(path, QStringLiteral("tracklist"));

    quenlet::mb::Matcher matcher(path);
    if (!matcher.isOpen()) {
        out << "the matcher did not open: " << matcher.error() << '\n';
        return 1;
    }
    QString why;
    timer.restart();
    // why is printed after the time whether or not the step failed.
    const bool lookup = matcher.prepareLookup(&why);
    out << "step 1 (lookup indexes): " << QString::number(timer.nsecsElapsed() / 1e9, 'f', 2) << " s"
        << (lookup ? "" : " FAILED ") << why << '\n';

    timer.restart();
    // Each build below gets default-constructed arguments; a failure is reported, but its time is
    // still printed.
    if (!matcher.buildLengthsIndex({}, {}, &why))
        out << "lengths index FAILED " << why << '\n';
    rate("lengths index", timer.nsecsElapsed() / 1e9, releases, "releases");

    timer.restart();
    if (!matcher.buildBoxIndex({}, {}, &why))
        out << "box-set index FAILED " << why << '\n';
    rate("box-set index", timer.nsecsElapsed() / 1e9, tracklists, "track lists");

    timer.restart();
    // A static build that works on the file path, not on the matcher's open connection.
    const bool nocase = quenlet::mb::Matcher::buildArtistNocaseIndex(path, &why);
    out << "artist name index: " << QString::number(timer.nsecsElapsed() / 1e9, 'f', 2) << " s"
        << (nocase ? "" : " FAILED ") << (nocase ? QString() : why) << '\n';

    timer.restart();
    if (!matcher.buildSearchIndex({}, {}, &why))
        out << "search index FAILED " << why << '\n';
    rate("search index", timer.nsecsElapsed() / 1e9, releases, "releases");

    // The word bag's two phases: gathering ends with the last stop question before the first range.
    qint64 gatherEnd = 0;
    // Time of the most recent call to the stop callback, in nanoseconds since the restart below.
    qint64 lastAsked = 0;
    bool writing = false;
    timer.restart();
    // The stop callback always answers true, so the build is never stopped. The range callback
    // copies lastAsked into gatherEnd only on its first call. If no range is ever reported,
    // gatherEnd stays 0 and the writing figure covers the whole build.
    const bool bag = matcher.buildWordBag(
        [&] {
            lastAsked = timer.nsecsElapsed();
            return true;
        },
        [&](qint64, qint64) {
            if (!writing)
                gatherEnd = lastAsked;
            writing = true;
        },
        &why);
    const qint64 bagTotal = timer.nsecsElapsed();
    if (!bag)
        out << "word bag FAILED " << why << '\n';
    rate("word bag, gathering", gatherEnd / 1e9, releases, "releases");
    // The writing phase is rated per album row rather than per release.
    rate("word bag, writing", (bagTotal - gatherEnd) / 1e9, rowsOf(path, QStringLiteral("album")), "albums");

    {
        // Replaces meta's "fold" entry on a separate connection before a fresh Matcher opens the
        // file, so the non-Latin pass below is timed as a rewrite.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench-fold"));
        db.setDatabaseName(path);
        if (db.open())
            QSqlQuery(db).exec(QStringLiteral("update meta set value='000000000000' where key='fold'"));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench-fold"));
    {
        // A new matcher in its own scope, so it is closed before the final row counts.
        quenlet::mb::Matcher refold(path);
        timer.restart();
        if (!refold.buildNonLatinIndex({}, &why))
            out << "non-Latin rewrite FAILED " << why << '\n';
        rate("non-Latin rewrite", timer.nsecsElapsed() / 1e9, releases, "releases");
    }
    // Row counts of the tables filled by the lengths and box-set builds.
    out << "rows durfp: " << rowsOf(path, QStringLiteral("durfp")) << ", boxdisc: " << rowsOf(path, QStringLiteral("boxdisc"))
        << '\n';
    return 0;
}
