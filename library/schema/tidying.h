#pragma once

// The tidying thread: at every launch it climbs the schema ladder on its own connection
// ("quenlet_tidy"), runs the launch repairs and the small follow-ups, and tells the GUI thread
// what to show. The object lives on the GUI thread; run() is the thread's body and is called on
// the worker thread that Library starts for it. Its signals, emitted from that worker, reach
// receivers on the GUI thread as queued calls; emitted on the GUI thread (runMigrations during
// the opening) they are direct.

#include "library/db.h"
#include "library/schema/schema.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <span>

class QSqlDatabase;

namespace quenlet {

class TidyingThread final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TidyingThread)

public:
    // What the thread needs of the library. Each may be empty.
    struct Hooks {
        // The library's closing flag; asked by the ladder's stop test and between repairs.
        std::function<bool()> closing;
        // First thing on the worker thread (crash handler stack, background priority).
        std::function<void()> threadStarted;
        // The librarian's album-artists step, run on this thread's connection after the repairs.
        std::function<void(const QSqlDatabase &db)> albumArtists;
        // Just before the last posted call: clears the library's tidying-thread-running flag.
        std::function<void()> ended;
        // The ladder to climb (tests give a ladder of their own).
        std::span<const schema::Step> steps = schema::ladder();
    };

    explicit TidyingThread(Hooks hooks, const QString &dbPath = libraryDbPath(), QObject *parent = nullptr);
    ~TidyingThread() override;

    // The ladder to the current version with the listener's tidying note, on any thread and
    // connection (the opening calls it on the GUI thread with the main connection). True when the
    // library stands at the current version or above; error gets the runner's text otherwise.
    bool runMigrations(const QSqlDatabase &db, QString *error);

    // The thread's body: call on the worker thread, once per start.
    void run();

    // True while the launch repairs run (any thread).
    bool repairsRunning() const { return m_repairsRunning.load(); }

signals:
    // Set the library's tidying flag and note together, and announce tidyingChanged.
    void tidyingNote(bool tidying, const QString &note);
    // When tidying is still shown: clear it and its note, and announce tidyingChanged.
    void tidyingOver();
    // Set the library's dbNote and announce dbNoteChanged.
    void dbNote(const QString &note);
    // The thread is done: count the records, start the sleeve count, announce shelvesChanged.
    void finished();

private:
    bool closing() const;
    void runRepairs(const QSqlDatabase &db);
    void followWallThreshold(const QSqlDatabase &db);

    const Hooks m_hooks;      // read-only after construction
    const QString m_dbPath;   // read-only after construction
    std::atomic<bool> m_repairsRunning{false}; // written by the worker, read by the GUI thread's timer
};

} // namespace quenlet
