// People links: which people play, sing, write or work on each identified record (album_person).
// The pass's step stamps each record it linked (people_at); the index on demand only fills records
// that have no link at all.

#include "librarian/steps.h"

#include "albumdb/identify/names.h"
#include "albumdb/matcher/lookups.h"
#include "albumdb/matcher/matcher.h"
#include "albumdb/store/currentdb.h"
#include "core/desktop/crashstack.h"
#include "library/db.h"
#include "library/library.h"
#include "text/organisetext.h"

#include <QDateTime>
#include <QDebug>
#include <QElapsedTimer>
#include <QSqlQuery>

using namespace Qt::Literals::StringLiterals;

namespace quenlet::librarian {

namespace {

// One record's dir with the person gids found for it; writeBatch turns each gid into one
// album_person row for that dir.
struct Linked
{
    QString dir;
    QStringList people;
};

// A record still to link: the SQL given to readWaiting must select the dir first and the mbid
// second.
struct Waiting
{
    QString dir;
    QString mbid;
};

// When set, runIndexPeople calls it after each saved batch with the running count of records
// looked up; watchIndexBatchesForTest sets it.
std::function<void(int)> indexBatchWatch;

// A failed query answers an empty list, so both callers then find nothing to do and write nothing.
QList<Waiting> readWaiting(const QSqlDatabase &db, const QString &sql, const char *label)
{
    QList<Waiting> rows;
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (db::run(q, sql, {}, label))
        while (q.next())
            rows.append({q.value(0).toString(), q.value(1).toString()});
    return rows;
}

// One batch in one transaction; stampMs 0 leaves people_at alone. False when it was not saved.
bool writeBatch(const QSqlDatabase &db, const QList<Linked> &batch, qint64 stampMs, const char *label,
                const char *insLabel)
{
    QSqlQuery q(db);
    // IMMEDIATE takes the write lock before the first insert, so a batch's rows and stamps are
    // committed together or rolled back together.
    if (!db::run(q, u"BEGIN IMMEDIATE"_s, {}, label))
        return false;
    bool ok = true;
    for (const Linked &entry : batch) {
        for (const QString &person : entry.people) {
            // The first failed insert ends the person loop, and the check below then ends the
            // record loop too, so nothing after it is tried.
            ok = db::run(q, u"INSERT OR IGNORE INTO album_person(dir,person) VALUES(?,?)"_s, {entry.dir, person},
                         insLabel);
            if (!ok)
                break;
        }
        // A record whose lookup found nobody is still stamped here, so stepLink's pick, which
        // needs people_at to be NULL, passes it over next time.
        if (ok && stampMs > 0)
            ok = db::run(q, u"UPDATE enrich_album SET people_at=? WHERE dir=?"_s, {stampMs, entry.dir},
                         "stepLink: seen");
        if (!ok)
            break;
    }
    if (ok && db::run(q, u"COMMIT"_s, {}, label))
        return true;
    // Reached on any failed insert, stamp or COMMIT; a failed BEGIN has already returned, so there
    // is nothing to undo in that case.
    q.exec(u"ROLLBACK"_s);
    return false;
}

int countOf(const QSqlDatabase &db, const QString &sql)
{
    return int(::queryNumber(db, sql, 0));
}

} // namespace

// Credits without a gid and those named "[unknown]" are dropped, so a record credited only that
// way yields an empty list.
QStringList peopleOf(mb::Matcher &matcher, const QString &mbid)
{
    QStringList people;
    for (const mb::Credit &c : matcher.creditsByMbid(mbid))
        if (!c.gid.isEmpty() && c.name != "[unknown]"_L1)
            people << c.gid;
    return people;
}

// Picks records identified with an mbid that have no people_at stamp, looks them up in batches of
// 25 and stamps every record written in this run with the same time.
void stepLink(Library &library, const QSqlDatabase &db, mb::Matcher &matcher)
{
    const QList<Waiting> waiting =
        readWaiting(db,
                    u"SELECT e.dir, e.mbid FROM enrich_album e WHERE e.mb_status='MB_OK' AND e.mbid IS NOT NULL "
                    "AND e.people_at IS NULL"_s,
                    "stepLink: pick");
    const int n = int(waiting.size());
    QElapsedTimer clock;
    clock.start();
    if (n >= 1) {
        library.progressEta(u"people"_s, 0, n, -1);
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        int done = 0;
        int next = 0;
        bool stopped = false;
        while (next < n && !stopped) {
            const int failuresBefore = mb::lookupFailureCount();
            QList<Linked> batch;
            while (batch.size() < 25 && next < n) {
                // A stop ends the batch early; the records gathered so far are still written below
                // when the lookups asked.
                if (library.librarianStopped()) {
                    stopped = true;
                    break;
                }
                const Waiting &w = waiting.at(next++);
                batch.append({w.dir, peopleOf(matcher, w.mbid)});
                ++done;
                // With a single record waiting, the step never yields.
                if (n > 1)
                    library.yieldWhileListening();
            }
            // A lookup that could not ask is not "nobody": those records keep waiting.
            const bool asked = mb::lookupFailureCount() == failuresBefore;
            // When the failure count grew during the batch, none of it is written and the loop
            // ends, so this batch and every later record stay unstamped; a batch left empty by a
            // stop skips the write.
            if (!asked || (!batch.isEmpty() && !writeBatch(db, batch, now, "stepLink", "stepLink: ins"))) {
                qWarning().noquote() << u"[stepLink] a batch was NOT saved — rolled back; asked again next pass"_s;
                break;
            }
            // Remaining seconds are the average milliseconds per record times the records left,
            // divided by 1000: 20000 ms after 40 of 100 gives 500 ms each, times 60 left, so 30 s.
            // After 8 or fewer records it is -1.
            const int eta = done > 8 ? int(double(clock.elapsed()) / done * (n - done) / 1000.0) : -1;
            library.progressEta(u"people"_s, done, n, eta);
        }
        // Noted with the full count n, even when a stop or a failed batch ended the loop early.
        library.noteOrganise(Library::tr("And on %1 albums identified before: %2").arg(n).arg(elapsedText(clock.elapsed())));
    }
    // Both totals cover the whole album_person table, not just this run, and are noted even when
    // nothing was waiting.
    library.noteOrganise(
        Library::tr("%1 musicians, engineers and producers in all, %2 of them on more than one of your records")
            .arg(countOf(db, u"SELECT COUNT(DISTINCT person) FROM album_person"_s))
            .arg(countOf(db, u"SELECT COUNT(*) FROM (SELECT person FROM album_person GROUP BY person HAVING COUNT(*) > 1)"_s)));
}

// Fills only records that have no album_person row at all and writes with stamp 0, so people_at
// stays NULL and stepLink still picks those records later.
int runIndexPeople(Library &library)
{
    ::reserveCrashStack();
    backgroundPriority();
    int looked = 0;
    db::WorkerConnection connection(u"quenlet_people"_s);
    // Without a connection or an open matcher the answer is 0 and nothing is read.
    if (!connection.isOpen())
        return 0;
    const QSqlDatabase &db = connection.database();
    mb::Matcher matcher(mb::currentDatabasePath());
    if (!matcher.isOpen()) {
        qWarning().noquote() << u"[credits] η βάση δίσκων δεν χρησιμοποιείται: %1"_s.arg(matcher.error());
        return 0;
    }
    const QList<Waiting> waiting =
        readWaiting(db,
                    u"SELECT e.dir, e.mbid FROM enrich_album e WHERE e.mb_status='MB_OK' AND e.mbid IS NOT NULL "
                    "AND NOT EXISTS (SELECT 1 FROM album_person p WHERE p.dir = e.dir)"_s,
                    "people: pick");
    const int n = int(waiting.size());
    library.progressEta(u"people"_s, 0, n, -1);
    int next = 0;
    // Closing ends the index between batches, so the destructor's join returns at once.
    while (next < n && !library.isClosing()) {
        QList<Linked> batch;
        // Batches of 20; looked grows before the write, so a batch that then fails to save is
        // still counted in the answer.
        while (batch.size() < 20 && next < n) {
            const Waiting &w = waiting.at(next++);
            batch.append({w.dir, peopleOf(matcher, w.mbid)});
            ++looked;
        }
        if (!writeBatch(db, batch, 0, "people", "people: ins")) {
            qWarning().noquote() << u"[people] a batch was NOT saved — rolled back; asked again next pass"_s;
            break;
        }
        library.progressEta(u"people"_s, looked, n, -1);
        if (indexBatchWatch)
            indexBatchWatch(looked);
    }
    return looked;
}

void watchIndexBatchesForTest(std::function<void(int looked)> watch)
{
    indexBatchWatch = std::move(watch);
}

} // namespace quenlet::librarian
