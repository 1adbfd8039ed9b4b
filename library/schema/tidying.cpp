/*
 * Runs the launch-time upkeep of the library database on its own worker connection. It climbs the
 * schema ladder, runs the launch repairs and the album-artists hook, then brings the genre wall in
 * line with the stored shelf threshold. Progress reaches the GUI through queued signals. Each
 * stage checks the closing hook, so a quit ends work early, and StopWhen interrupts a running
 * SQLite statement through a progress handler. A library whose schema is newer than this program
 * only has its hiding flag set and is never written.
 */
#include "library/schema/tidying.h"

#include "library/dbtransaction.h"
#include "library/schema/repairs.h"
#include "library/schema/schema_genres.h"

#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QTimer>
#include <QVariant>

#include <sqlite3.h>

namespace quenlet {

namespace {

const QLatin1String connectionName("quenlet_tidy");

QString tidyingOnceText()
{
    return QCoreApplication::translate("Library", "Tidying the library, once…");
}

// While it lives, a statement on the connection stops (SQLITE_INTERRUPT) soon after the test turns
// true: closing then waits for no long statement of this thread.
class StopWhen
{
    Q_DISABLE_COPY_MOVE(StopWhen)

public:
    StopWhen(const QSqlDatabase &db, std::function<bool()> test)
        : m_test(std::move(test))
    {
        const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
        if (handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0)
            m_handle = *static_cast<sqlite3 *const *>(handle.constData());
        // SQLite calls ask about every 4000 virtual-machine instructions. The handler is installed
        // only when the driver's handle is a SQLite one.
        if (m_handle)
            sqlite3_progress_handler(m_handle, 4000, &StopWhen::ask, this);
    }

    ~StopWhen()
    {
        // Removing the handler keeps SQLite from calling ask on a destroyed object, so the object
        // must not die while a statement that uses it is running.
        if (m_handle)
            sqlite3_progress_handler(m_handle, 0, nullptr, nullptr);
    }

    bool stopped() const { return m_stopped; }

private:
    static int ask(void *self)
    {
        auto *me = static_cast<StopWhen *>(self);
        // Once the test turns true, the answer sticks: the test is not asked again, and every
        // later call returns 1, which makes SQLite interrupt the statement.
        if (!me->m_stopped && me->m_test())
            me->m_stopped = true;
        return me->m_stopped ? 1 : 0;
    }

    std::function<bool()> m_test;
    sqlite3 *m_handle = nullptr;
    bool m_stopped = false;
};

} // namespace

TidyingThread::TidyingThread(Hooks hooks, const QString &dbPath, QObject *parent)
    : QObject(parent)
    , m_hooks(std::move(hooks))
    , m_dbPath(dbPath)
{
}

TidyingThread::~TidyingThread() = default;

bool TidyingThread::closing() const
{
    // An empty closing hook counts as not closing.
    return m_hooks.closing && m_hooks.closing();
}

bool TidyingThread::runMigrations(const QSqlDatabase &db, QString *error)
{
    schema::ClimbNotes notes;
    // The note is emitted on whichever thread runs the ladder; see the header for when that call
    // is queued or direct.
    notes.setTidying = [this](bool on, const QString &note) { emit tidyingNote(on, note); };
    notes.closing = [this] { return closing(); };
    return schema::runMigrationsOffGui(db, schema::currentVersion, error, notes, m_hooks.steps);
}

void TidyingThread::run()
{
    if (m_hooks.threadStarted)
        m_hooks.threadStarted();

    {
        quenlet::db::WorkerConnection connection(connectionName, m_dbPath);
        if (connection.isOpen()) {
            const QSqlDatabase &db = connection.database();

            // A library from a newer program is only read: no climb, no repairs, no writes.
            if (!schema::libraryIsNewer() && schema::schemaVersion(db) > schema::currentVersion)
                schema::setLibraryIsNewer(true);
            const bool newer = schema::libraryIsNewer();

            if (!newer) {
                QString error;
                // A failure caused by closing is not reported; any other failure is shown and
                // logged, and the launch goes on.
                if (!runMigrations(db, &error) && !closing()) {
                    emit dbNote(schema::notPreparedNote(error));
                    qWarning().noquote() << QStringLiteral("[db] the schema ladder did not finish (%1) — the library is "
                                                           "used as it is and the ladder is tried again at every launch")
                                                .arg(error);
                }

                QElapsedTimer timer;
                timer.start();
                // The repairs run even when the ladder failed.
                runRepairs(db);
                if (!closing() && m_hooks.albumArtists)
                    m_hooks.albumArtists(db);
                if (timer.elapsed() >= 200)
                    qInfo().noquote() << QStringLiteral("[db] the launch heals took %1 ms").arg(timer.elapsed());
            }

            // This runs for a newer library too, since it only reads. Only followWallThreshold,
            // which writes, is skipped in that case.
            const bool hidingReady = schema::albumGenreHasHidden(db);
            schema::setGenreHidingReady(hidingReady);
            if (hidingReady && !newer && !closing())
                followWallThreshold(db);
        }
    }

    if (m_hooks.ended)
        m_hooks.ended();
    emit finished();
}

void TidyingThread::runRepairs(const QSqlDatabase &db)
{
    // The note shows only when the repairs take longer than 400 ms; the timer lives on the GUI thread.
    m_repairsRunning = true;
    // The timer must start on the object's GUI thread, so its start is posted. When the repairs
    // finish within 400 ms, the flag is already false when the timer fires, and no note shows.
    QMetaObject::invokeMethod(
        this,
        [this] {
            QTimer::singleShot(400, this, [this] {
                if (m_repairsRunning.load())
                    emit tidyingNote(true, tidyingOnceText());
            });
        },
        Qt::QueuedConnection);

    repairs::runLaunchRepairs(db, [this] { return closing(); });

    m_repairsRunning = false;
    // Posted after the flag is cleared, so the GUI clears any note that the timer managed to show.
    QMetaObject::invokeMethod(this, [this] { emit tidyingOver(); }, Qt::QueuedConnection);
}

void TidyingThread::followWallThreshold(const QSqlDatabase &db)
{
    QSqlQuery q(db);
    // IS NOT treats NULL as a value: one key missing counts as a difference, while both missing
    // counts as equal and returns early.
    if (!q.exec(QStringLiteral("SELECT (SELECT value FROM meta WHERE key='wallHiddenShare') IS NOT (SELECT value FROM "
                               "meta WHERE key='genreMinShare')"))
        || !q.next() || !q.value(0).toBool())
        return;
    // Ends the read statement before the transaction begins.
    q.finish();

    DbTransaction tx(db, "wall: threshold owed");
    bool done = false;
    bool stopped = false;
    {
        const StopWhen stop(db, [this] { return closing(); });
        // Commits only when both begin and hideWallGenres succeed; otherwise done stays false.
        if (tx.begin() && schema::hideWallGenres(db))
            done = tx.commit();
        // Read before the scope ends, because the destructor removes the handler.
        stopped = stop.stopped();
    }
    if (stopped) {
        // The interrupted work is rolled back, so the threshold stays owed for the next launch.
        tx.rollback();
        qInfo().noquote() << QStringLiteral("[wall] closing before the wall followed the new shelf threshold — again "
                                            "next launch");
        return;
    }
    qInfo().noquote() << QStringLiteral("[wall] the shelf threshold changed last time — the wall follows it now: %1")
                             .arg(done ? QStringLiteral("done") : QStringLiteral("FAILED, again next launch"));
}

} // namespace quenlet
