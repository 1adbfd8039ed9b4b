// The family queue's drain over a generated library: 50,000 records in about 20,000 families of one
// to six members (some discs of sets, some SACD and Blu-ray records with two sounds, some current
// soundprints). Every key is queued and drained as the organising pass drains (500 a round, 250 ms)
// while a second connection loops BEGIN IMMEDIATE; COMMIT and times its waits.
// Usage: bench_families [albums]

#include "library/db.h"
#include "library/schema/schema.h"
#include "tests/library/schemafixture.h"
#include "versions/families.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

// Builds a compact JSON tracklist in which track i lasts 180 + 7·i + shift seconds. For example, i
// = 1 with shift 0 is 187 s, written "3:07". With "sacd", each track is preceded by a copy
// carrying mchChannels 6, and the track itself gets hasStereo. Ten tracks then give twenty
// entries.
QString tracklist(int tracks, int shift, const QString &extra)
{
    QJsonArray a;
    for (int i = 1; i <= tracks; ++i) {
        const int secs = 180 + i * 7 + shift;
        QJsonObject t{{u"title"_s, u"Song %1"_s.arg(i)}, {u"time"_s, u"%1:%2"_s.arg(secs / 60).arg(secs % 60, 2, 10, QChar(u'0'))}};
        if (extra == u"sacd"_s) {
            a.append(QJsonObject{{u"title"_s, t.value(u"title"_s)}, {u"time"_s, t.value(u"time"_s)}, {u"mchChannels"_s, 6}});
            t.insert(u"hasStereo"_s, true);
        }
        a.append(t);
    }
    return QString::fromUtf8(QJsonDocument(a).toJson(QJsonDocument::Compact));
}

// Climbs a fresh library to the current schema. It then inserts every album and its enrichment row
// inside one transaction and queues the family keys. It returns false on the first failed insert,
// and `families` counts the families made.
bool fill(const QSqlDatabase &db, int albums, int &families)
{
    QString error;
    if (!fixture::climb(db, quenlet::schema::currentVersion, &error)) {
        QTextStream(stderr) << "climb failed: " << error << "\n";
        return false;
    }
    QSqlQuery q(db);
    q.exec(u"BEGIN"_s);
    QSqlQuery album(db);
    album.prepare(u"INSERT INTO albums(dir,mtime,title,artist,genre,cover,badge,base,accent,track_count,tracklist,"
                  "first_seen,search,artist_search,sound_fp,sound_fp_at) VALUES(?,5,?,?,'Jazz','',?,'#101010',"
                  "'#c0c0c0',10,?,?,'','',?,?)"_s);
    QSqlQuery enrich(db);
    enrich.prepare(u"INSERT INTO enrich_album(dir,mbid,mb_status,work_id,mb_artist,derived_from,part_first,part_last,"
                   "part_of,part_why,part_from,box_album) VALUES(?,?,'MB_OK',?,?,?,?,?,?,'tracks',?,?)"_s);
    // The cycle sums to 25 over ten families, so 50,000 records make 20,000 families.
    static const int sizes[] = {1, 2, 1, 3, 2, 6, 4, 1, 2, 3}; // 2.5 a family on average
    int made = 0;
    families = 0;
    for (int f = 0; made < albums; ++f) {
        // The last family is cut short so that exactly `albums` records are made.
        const int size = std::min(sizes[f % 10], albums - made);
        const QString key = u"rg:%1"_s.arg(f);
        const QString artist = u"Artist %1"_s.arg(f / 4);
        // A family is a set of discs only when it has at least three members and its index is
        // divisible by 3. For example, f = 3 (size 3) and f = 6 (size 4) qualify, while f = 0
        // (size 1) does not.
        const bool set = size >= 3 && f % 3 == 0; // discs of one release
        for (int m = 0; m < size; ++m, ++made) {
            const QString dir = u"@1/%1/Album %2/v%3"_s.arg(artist).arg(f).arg(m);
            // All discs of a set share one release id; other members each get their own.
            const QString mbid = set ? u"set-%1"_s.arg(f) : u"rel-%1-%2"_s.arg(f).arg(m);
            const QString derived = mbid + u"|stamp"_s;
            QString badge = u"FLAC"_s;
            QString extra;
            // A record is SACD when its running number is a multiple of 13, record 0 included.
            // Otherwise it is Blu-ray when the number is a multiple of 17. Record 221 is SACD, not
            // Blu-ray.
            if (made % 13 == 0) {
                badge = u"SACD"_s;
                extra = u"sacd"_s;
            } else if (made % 17 == 0) {
                badge = u"Blu-ray"_s;
            }
            // Every fifth record carries a soundprint shared by its family. The others bind typed
            // NULLs, so the columns stay NULL rather than taking an empty string.
            const bool printed = made % 5 == 0;
            album.addBindValue(dir);
            album.addBindValue(u"Album %1"_s.arg(f));
            album.addBindValue(artist);
            album.addBindValue(badge);
            // Set discs shift their times by 40 s per disc, so each disc's tracklist differs.
            // Other members differ only by 0 or 1 second.
            album.addBindValue(tracklist(10, set ? m * 40 : m % 2, extra));
            album.addBindValue(made);
            album.addBindValue(printed ? QVariant(u"print-%1"_s.arg(f)) : QVariant(QMetaType::fromType<QString>()));
            album.addBindValue(printed ? QVariant(5) : QVariant(QMetaType::fromType<int>()));
            if (!album.exec())
                return false;
            enrich.addBindValue(dir);
            enrich.addBindValue(mbid);
            enrich.addBindValue(key);
            enrich.addBindValue(artist);
            enrich.addBindValue(derived);
            // Only set discs fill the part columns. Disc m is part m + 1 to m + 1 of `size`, taken
            // from the release's own stamp.
            enrich.addBindValue(set ? QVariant(m + 1) : QVariant(QMetaType::fromType<int>()));
            enrich.addBindValue(set ? QVariant(m + 1) : QVariant(QMetaType::fromType<int>()));
            enrich.addBindValue(set ? QVariant(size) : QVariant(QMetaType::fromType<int>()));
            enrich.addBindValue(set ? QVariant(derived) : QVariant(QMetaType::fromType<QString>()));
            // Some discs are also an album of a box.
            enrich.addBindValue(set && m == 0 && f % 2 == 0 ? QVariant(u"rg:box%1"_s.arg(f % 50))
                                                            : QVariant(QMetaType::fromType<QString>()));
            if (!enrich.exec())
                return false;
        }
        ++families;
    }
    // The queue is rebuilt from the data: every family key, then every box key. OR IGNORE lets a
    // conflicting box row be skipped instead of failing. Only the COMMIT result is returned.
    q.exec(u"DELETE FROM family_dirty"_s);
    q.exec(u"INSERT INTO family_dirty SELECT DISTINCT work_id FROM enrich_album WHERE work_id IS NOT NULL"_s);
    q.exec(u"INSERT OR IGNORE INTO family_dirty SELECT DISTINCT box_album FROM enrich_album WHERE box_album IS NOT NULL"_s);
    return q.exec(u"COMMIT"_s);
}

// Takes the vector by value, so sorting leaves the caller's order alone. It uses the nearest rank
// with rounding. For example, 200 values at p = 0.99 give index 0.99·199 + 0.5 = 197.51, so
// element 197. An empty input gives 0.
qint64 percentile(std::vector<qint64> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Counts below 100 are raised to 100.
    const int albums = argc > 1 ? std::max(100, atoi(argv[1])) : 50000;
    QLoggingCategory::setFilterRules(u"*.info=false\n*.warning=false"_s);

    QTemporaryDir home;
    // Both XDG paths point into the temporary home before the library is opened, so the
    // benchmark's files stay there.
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(u"data"_s)));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(u"config"_s)));
    QTextStream out(stdout);

    QSqlDatabase db = fixture::openLibrary(libraryDbPath(), u"bench"_s);
    int families = 0;
    if (!fill(db, albums, families)) {
        out << "could not make the library\n";
        return 1;
    }
    const qint64 queued = queryNumber(db, u"SELECT COUNT(*) FROM family_dirty"_s, 0);
    out << albums << " records in " << families << " families; " << queued << " keys queued\n";

    // The second connection: BEGIN IMMEDIATE; COMMIT in a loop, timing how long each begin waits.
    std::atomic<bool> done{false};
    std::atomic<qint64> longestWaitUs{0};
    std::atomic<qint64> rounds{0};
    // The connection and query live in an inner scope so they are destroyed before removeDatabase.
    // Qt expects no handle to a connection to remain when it is removed.
    std::thread other([&] {
        {
            QSqlDatabase o = fixture::openLibrary(libraryDbPath(), u"other"_s);
            QSqlQuery q(o);
            QElapsedTimer t;
            while (!done.load()) {
                t.start();
                // A begin that fails because the database is busy still records its wait. Only a
                // begun transaction is committed.
                const bool began = q.exec(u"BEGIN IMMEDIATE"_s);
                const qint64 waited = t.nsecsElapsed() / 1000;
                if (began)
                    q.exec(u"COMMIT"_s);
                // Only this thread stores the maximum, so the separate load and store never meet
                // another writer.
                longestWaitUs = std::max(longestWaitUs.load(), waited);
                ++rounds;
                std::this_thread::yield();
            }
        }
        QSqlDatabase::removeDatabase(u"other"_s);
    });

    std::vector<qint64> batchUs;
    int drained = 0;
    QElapsedTimer total;
    total.start();
    // The checkpoint helper is built in place on the bench connection and lives only for the
    // drain. It is reset before the total time is read.
    std::optional<quenlet::family::CheckpointsBetweenBatches> checkpoints(std::in_place, db);
    for (;;) {
        QElapsedTimer b;
        b.start();
        int count = 0;
        // Each round drains up to 500 keys within 250 ms and adds the number drained to count. An
        // answer of 1 continues, 2 is reported as a failed batch, and any other answer ends the
        // loop.
        const int answer = quenlet::family::drainDirty(db, 500, 250, QString(), {}, &count);
        batchUs.push_back(b.nsecsElapsed() / 1000);
        drained += count;
        if (answer != 1) {
            if (answer == 2)
                out << "a batch failed\n";
            break;
        }
        quenlet::family::leaveDrainGap(db);
    }
    checkpoints.reset();
    const qint64 totalMs = total.elapsed();
    // The flag is raised only after the drain, so the other connection contends for the whole of
    // it.
    done = true;
    other.join();

    // The slowest single recompute, each family again in a transaction of its own.
    qint64 slowestUs = 0;
    {
        // Every key is recomputed again inside one transaction that is rolled back, so the face
        // counts below still see what the drain left. finish releases the read statement before
        // the transaction begins.
        QSqlQuery keys(db);
        keys.exec(u"SELECT DISTINCT work_id FROM enrich_album WHERE work_id IS NOT NULL UNION "
                  "SELECT DISTINCT box_album FROM enrich_album WHERE box_album IS NOT NULL"_s);
        QStringList all;
        while (keys.next())
            all.append(keys.value(0).toString());
        keys.finish();
        QSqlQuery t(db);
        t.exec(u"BEGIN IMMEDIATE"_s);
        for (const QString &key : std::as_const(all)) {
            QElapsedTimer r;
            r.start();
            quenlet::family::recompute(db, key, QString());
            slowestUs = std::max(slowestUs, r.nsecsElapsed() / 1000);
        }
        t.exec(u"ROLLBACK"_s);
    }
    const qint64 faces = queryNumber(db, u"SELECT COUNT(*) FROM albums WHERE face=1"_s, 0);
    // Counts the families whose number of rows with face = 1 is not exactly one. A correct drain
    // gives 0.
    const qint64 bad = queryNumber(
        db, u"SELECT COUNT(*) FROM (SELECT family FROM albums WHERE family IS NOT NULL GROUP BY family HAVING sum(face=1)<>1)"_s, 0);

    const qint64 longestUs = batchUs.empty() ? 0 : *std::max_element(batchUs.begin(), batchUs.end());
    out << "drain: " << drained << " families in " << totalMs << " ms ("
        << (totalMs > 0 ? qint64(drained * 1000.0 / double(totalMs)) : drained) << " families/s), "
        << batchUs.size() << " batches\n";
    out << "longest batch: " << longestUs / 1000.0 << " ms; 99th percentile: " << percentile(batchUs, 0.99) / 1000.0
        << " ms\n";
    out << "slowest single recompute: " << slowestUs / 1000.0 << " ms\n";
    out << "second connection: " << rounds.load() << " rounds, longest wait " << longestWaitUs.load() / 1000.0
        << " ms\n";
    out << "standing families: " << faces << "; families without exactly one face: " << bad << "\n";
    // A batch or a wait may take its 250 ms budget plus one slowest recompute. For example, a 12.5
    // ms recompute sets the limit at 262.5 ms.
    const double limitMs = 250.0 + slowestUs / 1000.0;
    out << "goals: batch <= " << limitMs << " ms: " << (longestUs / 1000.0 <= limitMs ? "met" : "MISSED")
        << "; wait <= " << limitMs << " ms: " << (longestWaitUs.load() / 1000.0 <= limitMs ? "met" : "MISSED")
        << "; whole queue < 30 s: " << (totalMs < 30000 ? "met" : "MISSED") << "\n";
    // The handle is closed and cleared before removeDatabase, for the same reason as on the other
    // thread.
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(u"bench"_s);
    return 0;
}
