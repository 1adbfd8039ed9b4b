// The ladder runner: one write transaction per step, the version stamped inside it.

#include "library/db.h"
#include "library/schema/schema_internal.h"

#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <atomic>

namespace quenlet::schema {

namespace {

// These are process-wide flags, atomic so that one thread can set them while another reads them.
// Neither is tied to a connection.
std::atomic<bool> hidingReady{false};
std::atomic<bool> newer{false};

// SQLite's own words for a failed statement, without the driver's addition.
QString reasonOf(const QSqlQuery &q)
{
    const QSqlError e = q.lastError();
    // Falls back to the driver's full text when SQLite's own part is empty, so a reason is not
    // lost when the driver filled only one of the two.
    return e.databaseText().isEmpty() ? e.text() : e.databaseText();
}

void setError(QString *error, const QString &text)
{
    // A null pointer means the caller wants no text. Every failure path goes through here, so that
    // check lives in one place.
    if (error)
        *error = text;
}

} // namespace

bool genreHidingReady()
{
    return hidingReady.load();
}

void setGenreHidingReady(bool ready)
{
    hidingReady.store(ready);
}

bool libraryIsNewer()
{
    return newer.load();
}

void setLibraryIsNewer(bool isNewer)
{
    newer.store(isNewer);
}

bool albumGenreHasHidden(const QSqlDatabase &db)
{
    return hasColumn(db, QStringLiteral("album_genre"), QStringLiteral("hidden"));
}

// Returns -1 when the meta query fails or the stored value is not a base-10 integer (for example
// "12a"), and 0 when no schema_version row exists. Callers treat -1 as "run nothing" and 0 as
// "start from the first rung".
int schemaVersion(const QSqlDatabase &db)
{
    QSqlQuery q(db);
    if (!execLogged(q, "SELECT value FROM meta WHERE key='schema_version'", "schema_version read"))
        return -1;
    if (!q.next())
        return 0;
    bool ok = false;
    const int v = q.value(0).toString().toInt(&ok, 10);
    return ok ? v : -1;
}

// Climbs from just above the stored version up to target, one transaction per step. BEGIN
// IMMEDIATE takes the write lock before any change, the step runs, and the new version is written
// in the same transaction before COMMIT. The changes and the stamp therefore land together or not
// at all. Example: stored 12, target 14. Steps 13 and 14 run in turn; if 14 fails, only 14 is
// rolled back, 13 stays committed, and false is returned with the library at 13.
bool runLadder(const QSqlDatabase &db, std::span<const Step> steps, int target, const Progress &progress,
               QString *error, const StopTest &stop)
{
    int h = schemaVersion(db);
    if (h == -1) {
        qWarning().noquote() << QStringLiteral("[db] could not read the library's schema_version — nothing run, nothing stamped");
        setError(error, QStringLiteral("the library's version could not be read"));
        return false;
    }
    if (h >= target) {
        if (h > target) {
            qInfo().noquote() << QStringLiteral("[db] the library was last touched by a newer Quenlet (schema %1, this "
                                                "one knows %2) — left as it is")
                                     .arg(h)
                                     .arg(target);
        }
        return true;
    }

    for (const Step &step : steps) {
        const int v = step.version;
        if (v <= h)
            continue;
        if (v > target)
            break;
        // The stop test is asked only between steps, so a request to stop waits until the running
        // step has committed or rolled back.
        if (stop && stop()) {
            qInfo().noquote() << QStringLiteral("[db] asked to stop before schema step %1→%2 — the library stays at %1, "
                                                "the rest waits for the next launch")
                                     .arg(h)
                                     .arg(v);
            return false;
        }
        // Relies on the steps being in ascending order. With h at 12 and a next step of 14,
        // version 13 is missing, and the ladder refuses rather than stamp past it.
        if (v != h + 1) {
            qWarning().noquote() << QStringLiteral("[db] schema ladder has a gap: at %1, next step is %2").arg(h).arg(v);
            setError(error, QStringLiteral("the schema ladder has a gap at %1").arg(h));
            return false;
        }

        const QString description = QString::fromUtf8(step.description);
        if (progress)
            progress(description);

        QElapsedTimer timer;
        timer.start();
        QSqlQuery q(db);
        bool begun = execLogged(q, "BEGIN IMMEDIATE", description);
        bool ok = begun;
        QString reason;
        if (!ok)
            reason = reasonOf(q);
        if (ok) {
            if (step.operation) {
                ok = step.operation(db, progress);
                if (!ok)
                    reason = detail::connectionError(db);
            } else {
                ok = execLogged(q, QString::fromUtf8(step.statement), description);
                if (!ok)
                    reason = reasonOf(q);
            }
        }
        if (ok) {
            // finish releases q's previous statement before q is prepared again. The version is
            // stored as text, which is how schemaVersion reads it back.
            q.finish();
            q.prepare(QStringLiteral("INSERT OR REPLACE INTO meta(key,value) VALUES('schema_version',?)"));
            q.addBindValue(QString::number(v));
            ok = quenlet::db::execOrLog(q, "schema_version stamp");
            if (!ok)
                reason = reasonOf(q);
        }
        if (ok) {
            q.finish();
            if (!execLogged(q, "COMMIT", description)) {
                reason = reasonOf(q);
                QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
                ok = false;
                // The rollback has just been issued, so begun is cleared to keep the failure path
                // below from rolling back a second time.
                begun = false;
            }
        }
        if (!ok) {
            q.finish();
            if (begun)
                QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
            reason = reason.trimmed();
            qWarning().noquote() << QStringLiteral("[db] schema step %1→%2 (%3) FAILED — rolled back, the library stays "
                                                   "at %1; tried again next launch")
                                        .arg(h)
                                        .arg(v)
                                        .arg(description);
            setError(error, QStringLiteral("step %1→%2, %3%4")
                                .arg(h)
                                .arg(v)
                                .arg(description, reason.isEmpty() ? QString() : QStringLiteral(" — %1").arg(reason)));
            return false;
        }
        qInfo().noquote() << QStringLiteral("[db] schema %1→%2 (%3) in %4 ms").arg(h).arg(v).arg(description).arg(timer.elapsed());
        h = v;
    }

    // Reached when the steps run out below target, that is, the last rung's version is lower than
    // what the caller asked for.
    if (h < target) {
        qWarning().noquote() << QStringLiteral("[db] schema ladder ends at %1, target is %2").arg(h).arg(target);
        setError(error, QStringLiteral("the schema ladder ends at %1, %2 was expected").arg(h).arg(target));
    }
    return h >= target;
}

bool runMigrationsOffGui(const QSqlDatabase &db, int target, QString *error, const ClimbNotes &notes,
                         std::span<const Step> steps)
{
    const int stored = schemaVersion(db);
    // An unreadable version still goes through runLadder, with no notes and no stop test, so the
    // caller gets its error text; the tidying note never appears in this case.
    if (stored == -1)
        return runLadder(db, steps, target, Progress(), error, StopTest());
    if (stored >= target)
        return true;

    auto setTidying = [&notes](bool on, const QString &note) {
        if (notes.setTidying)
            notes.setTidying(on, note);
    };
    setTidying(true, QCoreApplication::translate("Library", "Tidying the library, once…"));
    const bool ok = runLadder(
        db, steps, target,
        [&setTidying](const QString &description) {
            setTidying(true, QCoreApplication::translate("Library", "Tidying the library, once: %1").arg(description));
        },
        error, [&notes] { return notes.closing && notes.closing(); });
    // The note is taken down whatever the outcome, including a stop asked for through
    // notes.closing.
    setTidying(false, QString());
    return ok;
}

bool markIfNewer(const QSqlDatabase &db)
{
    const int stored = schemaVersion(db);
    // An unreadable version (-1) and a missing one (0) both count as not newer.
    const bool isNewer = stored > currentVersion;
    setLibraryIsNewer(isNewer);
    if (isNewer) {
        qWarning().noquote() << QStringLiteral("[db] the library notes folders the way a newer Quenlet does — no scan "
                                               "from this one");
    }
    return isNewer;
}

QString newerLibraryNote()
{
    return QCoreApplication::translate("Library", "This library was set up by a newer Quenlet. This one can show it but "
                                                  "will not read in or remove anything; open the newer Quenlet to go on.");
}

QString notPreparedNote(const QString &error)
{
    return QCoreApplication::translate("Library", "The library could not be prepared (%1). Nothing has been lost; it will "
                                                  "be tried again the next time Quenlet opens.")
        .arg(error);
}

} // namespace quenlet::schema
