/*
 * Builds the daily cover crates: short lists of album rows with covers under keys. The keys are
 * the empty one for the newest records, one for records with several versions when genre hiding is
 * ready, and one per genre. computeCrateFronts runs the queries and feeds rows through
 * takeCrateRow with one shared CrateTaker, so a record taken by one crate is refused by the
 * others. finishCrate stores each list. libint::crateFronts caches the result per day and shelves
 * generation behind a mutex. The two jobs use their own read-only connections and post answers to
 * the Library through the application object.
 */
#include "pictures/crates.h"

#include "library/albumrows.h"
#include "library/crateday.h"
#include "library/library.h"
#include "library/schema/schema.h"
#include "models/searchclauses.h"
#include "text/variousartists.h"

#include <QCoreApplication>
#include <QDebug>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <atomic>
#include <mutex>

namespace quenlet::art {

namespace {

// End of the shuffle range and of the first genre window.
constexpr qint64 shuffleMax = 0x7FFFFFFFFFFFFFFFLL;
// Rows per genre page; with genreStatements pages at most, a genre reads no more than 512 rows.
constexpr int genreRows = 64;
constexpr int genreStatements = 8;

QString versionsKey()
{
    // Key of the versions crate, beginning with U+0001.
    return QChar(0x0001) + QStringLiteral("versions");
}

QString shelfView()
{
    return schema::genreHidingReady() ? QStringLiteral("album_wall") : QStringLiteral("album_shelf");
}

void warn(const char *label, const QSqlQuery &q)
{
    qWarning().noquote() << QString::fromLatin1(label) << q.lastError().text();
}

} // namespace

QString crateSelectList()
{
    return albumRowColumns(QStringLiteral(",albums.family"), true, QStringLiteral("albums"));
}

// Mixes the day into 64 bits, so the same day always gives the same seed. Masking the top bit
// keeps the seed within 0 to shuffleMax, where it splits the genre windows.
qint64 crateSeed(qint64 day)
{
    std::uint64_t z = std::uint64_t(day) + 0x9E3779B97F4A7C15ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z = z ^ (z >> 31);
    return qint64(z & 0x7FFFFFFFFFFFFFFFULL);
}

void takeCrateRow(const QSqlQuery &query, CrateFill &crate, CrateTaker &taker)
{
    // The first row read is kept even if refused below, as the crate's last resort.
    const QVariantMap row = albumRowFromQuery(query, true);
    if (!crate.firstCandidate)
        crate.firstCandidate = row;
    const QString folder = row.value(QStringLiteral("path")).toString();
    const QString family = query.value(taker.familyColumn).toString();
    const QString title = row.value(QStringLiteral("title")).toString().toLower();
    // Lowercased title and artist, joined with U+001F, identify a record across all crates.
    const QString key = title + QChar(0x001F) + row.value(QStringLiteral("artist")).toString().toLower();
    // Refused when its folder, family or title-artist pair is already in any crate, or its title
    // is already in this crate.
    if (taker.folders.contains(folder) || (!family.isEmpty() && taker.families.contains(family)) ||
        taker.keys.contains(key) || crate.titles.contains(title))
        return;
    taker.folders.insert(folder);
    if (!family.isEmpty())
        taker.families.insert(family);
    taker.keys.insert(key);
    crate.titles.insert(title);
    crate.entries.append(row);
}

void finishCrate(CrateFronts &fronts, const QString &key, CrateFill &crate)
{
    // A crate that refused every row still shows its first candidate, even if another crate holds
    // it. A crate that read no row stays empty.
    if (crate.entries.isEmpty() && crate.firstCandidate)
        crate.entries.append(*crate.firstCandidate);
    fronts.insert(key, crate.entries);
}

std::optional<CrateFronts> computeCrateFronts(const QSqlDatabase &db, int n, qint64 day)
{
    // Returns nullopt for n below 1, a closed database or any failed query, dropping the crates
    // already built.
    if (n < 1 || !db.isOpen())
        return std::nullopt;
    const qint64 seed = crateSeed(day);
    const bool hiding = schema::genreHidingReady();
    const QString view = shelfView();
    const QString select = crateSelectList();
    CrateFronts fronts;
    CrateTaker taker;

    {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        // Newest crate: records with a cover, latest first_seen first, reading up to 8n rows to
        // leave room for refusals. Family members pass only with a face or through
        // familyPartClause; without genre hiding, 1=1 lets every record through.
        const QString sql = QStringLiteral("SELECT %1 FROM albums WHERE %2 AND cover IS NOT NULL AND cover<>'' "
                                           "ORDER BY %3 LIMIT %4")
                                .arg(select,
                                     QStringLiteral("(family IS NULL OR face IS NOT NULL OR %1)")
                                         .arg(hiding ? familyPartClause() : QStringLiteral("1=1")),
                                     QStringLiteral("first_seen DESC, mtime DESC, dir DESC"))
                                .arg(8 * n);
        if (!q.prepare(sql) || !q.exec()) {
            warn("crateFronts/new:", q);
            return std::nullopt;
        }
        CrateFill crate;
        while (crate.entries.size() < n && q.next())
            takeCrateRow(q, crate, taker);
        finishCrate(fronts, QString(), crate);
    }

    if (hiding) {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        const QString sql = QStringLiteral("SELECT %1 FROM albums%2 WHERE face=1 AND family_n>1 AND cover IS NOT NULL "
                                           "AND cover<>'' ORDER BY first_seen DESC, mtime DESC, dir DESC LIMIT %3");
        // The INDEXED BY hint is tried first. If the statement will not prepare with it, it is
        // prepared again without it.
        bool ready = q.prepare(sql.arg(select, QStringLiteral(" INDEXED BY i_al_several_new")).arg(8 * n));
        if (!ready)
            ready = q.prepare(sql.arg(select, QString()).arg(8 * n));
        if (!ready || !q.exec()) {
            warn("crateFronts/versions:", q);
            return std::nullopt;
        }
        CrateFill crate;
        while (crate.entries.size() < n && q.next())
            takeCrateRow(q, crate, taker);
        finishCrate(fronts, versionsKey(), crate);
    }

    QStringList genres;
    {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        // Genres by record count, largest first, with Unspecified last: (genre=?) is 0 for every
        // other genre and sorts ahead.
        if (!q.prepare(QStringLiteral("SELECT genre, COUNT(*) c FROM %1 WHERE genre<>'' GROUP BY genre "
                                      "ORDER BY (genre=?) ASC, c DESC, genre")
                           .arg(view))) {
            warn("crateFronts/genres:", q);
            return std::nullopt;
        }
        q.addBindValue(QStringLiteral("Unspecified"));
        if (!q.exec())
            return std::nullopt;
        while (q.next())
            genres.append(q.value(0).toString());
    }

    QSqlQuery q(db);
    q.setForwardOnly(true);
    // Each run reads one page of at most 64 rows of one genre with shuffle in [from, to), in
    // shuffle order, joined to their album rows.
    if (!q.prepare(QStringLiteral("SELECT %1,c.sh,albums.cover FROM albums JOIN (SELECT dir d, shuffle sh FROM %2 "
                                  "WHERE genre=:g AND shuffle >= :from AND shuffle < :to ORDER BY shuffle LIMIT %3) c "
                                  "ON albums.dir=c.d ORDER BY c.sh")
                       .arg(select, view)
                       .arg(genreRows))) {
        warn("crateFronts/genre:", q);
        return std::nullopt;
    }
    // c.sh is read at the column after crateFamilyColumn, and albums.cover at the one after that.
    const int shColumn = crateFamilyColumn + 1;
    for (const QString &genre : std::as_const(genres)) {
        CrateFill crate;
        int statements = 0;
        // The walk goes from the day's seed up to shuffleMax, then wraps from 0 up to the seed, so
        // each day starts a genre at a different place.
        const std::pair<qint64, qint64> windows[] = {{seed, shuffleMax}, {0, seed}};
        for (const auto &[start, end] : windows) {
            qint64 cursor = start;
            bool done = false;
            while (!done && crate.entries.size() < n && statements < genreStatements) {
                q.bindValue(QStringLiteral(":g"), genre);
                q.bindValue(QStringLiteral(":from"), cursor);
                q.bindValue(QStringLiteral(":to"), end);
                ++statements;
                if (!q.exec()) {
                    warn("crateFronts/genre:", q);
                    return std::nullopt;
                }
                int rows = 0;
                while (q.next()) {
                    ++rows;
                    // The cursor follows every row, including rows with an empty cover, which are
                    // not taken.
                    cursor = q.value(shColumn).toLongLong();
                    if (crate.entries.size() < n && !q.value(shColumn + 1).toString().isEmpty())
                        takeCrateRow(q, crate, taker);
                }
                q.finish();
                // A short page or the end of the range closes the window; otherwise the next page
                // starts one past the last shuffle read. With n=4 and two covers taken from a full
                // page, the genre queries again, until 8 statements are spent.
                if (rows < genreRows || cursor == shuffleMax)
                    done = true;
                else
                    ++cursor;
            }
        }
        finishCrate(fronts, genre, crate);
    }
    return fronts;
}

void crateFrontsJob(QPointer<Library> library, const QString &dbPath, qint64 day)
{
    static std::atomic<int> counter{0};
    // Connection names are process-wide, so each call takes a numbered one.
    const QString name = QStringLiteral("quenlet_crates_%1").arg(counter.fetch_add(1));
    std::optional<CrateFronts> fronts;
    int generation = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(dbPath);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            // Goes through the per-day cache. generation stays -1 when the database does not open
            // or the fronts fail.
            fronts = libint::crateFronts(db, &generation);
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [library, fronts = fronts.value_or(CrateFronts()), generation, day] {
            if (Library *lib = library.data())
                lib->cratesArrived(fronts, generation, day);
        },
        Qt::QueuedConnection);
}

QVariantList dailyCrate(const QSqlDatabase &db, const QString &name, int n, qint64 day)
{
    // Only names isVariousArtists accepts get a crate; any other name gives an empty list.
    if (n <= 0 || name.isEmpty() || !names::isVariousArtists(name) || !db.isOpen())
        return {};
    // (id | seed) - (id & seed) is id XOR seed: for id 5 and seed 3, 7 - 1 = 6. Multiplying that
    // and taking it modulo 2^32 orders the records differently each day.
    QString sql = QStringLiteral("SELECT %1 FROM albums WHERE %2 AND cover IS NOT NULL AND cover<>'' ORDER BY "
                                 "((((albums.id | :seed) - (albums.id & :seed)) * 2654435761) %% 4294967296) LIMIT :n")
                      .arg(crateSelectList(), artistFilterClause(QStringLiteral("albums")));
    // The doubled sign passes through arg and becomes SQL's modulo operator here.
    sql.replace(QStringLiteral("%%"), QStringLiteral("%"));
    QSqlQuery q(db);
    q.setForwardOnly(true);
    bool ok = q.prepare(sql);
    if (ok) {
        bindArtistFilter(q, name);
        q.bindValue(QStringLiteral(":seed"), qint64((std::uint64_t(day) * 506952113ULL) & 0x7FFFFFFFULL));
        // Four times n rows leave room for rows refused below for a repeated family or title.
        q.bindValue(QStringLiteral(":n"), 4 * n);
        ok = q.exec();
    }
    if (!ok) {
        warn("dailyCrate:", q);
        return {};
    }
    QVariantList out;
    QSet<QString> families;
    QSet<QString> titles;
    while (out.size() < n && q.next()) {
        const QString family = q.value(crateFamilyColumn).toString();
        if (!family.isEmpty() && families.contains(family))
            continue;
        const QVariantMap row = albumRowFromQuery(q, true);
        const QString title = row.value(QStringLiteral("title")).toString().toLower();
        if (titles.contains(title))
            continue;
        if (!family.isEmpty())
            families.insert(family);
        titles.insert(title);
        out.append(row);
    }
    return out;
}

void artistCrateJob(QPointer<Library> library, const QString &name, qint64 day, const QString &dbPath)
{
    static std::atomic<int> counter{0};
    const QString connection = QStringLiteral("quenlet_crate_%1").arg(counter.fetch_add(1));
    QStringList covers;
    QStringList folders;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(dbPath);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            // At most five records. covers and folders stay in step, one entry each per record.
            for (const QVariant &entry : dailyCrate(db, name, 5, day)) {
                const QVariantMap row = entry.toMap();
                covers.append(row.value(QStringLiteral("cover")).toString());
                folders.append(row.value(QStringLiteral("path")).toString());
            }
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(connection);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [library, name, day, covers, folders] {
            if (Library *lib = library.data())
                lib->artistCrateArrived(name, day, covers, folders);
        },
        Qt::QueuedConnection);
}

} // namespace quenlet::art

namespace quenlet::libint {

namespace {

// Fronts last computed, with the day and shelves generation they belong to; -1 means none yet.
struct CrateCache {
    std::mutex lock;
    qint64 day = -1;
    int generation = -1;
    art::CrateFronts fronts;
};

CrateCache &crateCache()
{
    static CrateCache cache;
    return cache;
}

} // namespace

std::optional<art::CrateFronts> crateFronts(const QSqlDatabase &db, int *generation)
{
    const qint64 day = art::crateDay();
    const int gen = art::shelvesGeneration.load();
    CrateCache &cache = crateCache();
    {
        std::lock_guard guard(cache.lock);
        // A hit needs both the same day and the same generation. The fronts come back as a copy
        // taken under the lock.
        if (cache.day == day && cache.generation == gen) {
            if (generation)
                *generation = gen;
            return cache.fronts;
        }
    }
    // Computed outside the lock, so two callers may both compute. A failure leaves the cache
    // untouched and reports generation -1.
    std::optional<art::CrateFronts> computed = art::computeCrateFronts(db, 4, day);
    if (!computed) {
        if (generation)
            *generation = -1;
        return std::nullopt;
    }
    {
        std::lock_guard guard(cache.lock);
        // A late result for an older generation of the same day does not replace a newer one.
        if (day != cache.day || gen >= cache.generation) {
            cache.fronts = *computed;
            cache.day = day;
            cache.generation = gen;
        }
    }
    if (generation)
        *generation = gen;
    return computed;
}

} // namespace quenlet::libint
