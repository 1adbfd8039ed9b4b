#pragma once

// The library database's schema ladder: one step per schema version, each run in its own
// "BEGIN IMMEDIATE" write transaction and stamped into meta.schema_version before it commits, so a
// step either lands whole or leaves the library at the version before it. The ladder runs on the
// GUI thread during the opening when a library lacks its basic columns, and on the tidying thread
// at every launch (see tidying.h). Everything here works on the connection it is given, on the
// caller's thread.

#include <QString>

#include <functional>
#include <span>

class QSqlDatabase;

namespace quenlet::schema {

// The schema version this program writes and understands.
inline constexpr int currentVersion = 61;

// Called with a step's description (words for the listener) when the step starts.
using Progress = std::function<void(const QString &description)>;
// Asked before each step; true asks the runner to stop there.
using StopTest = std::function<bool()>;
// A step's work when it needs code: runs inside the runner's open transaction, never begins,
// commits or rolls back itself, and answers true only when everything it had to do succeeded.
using Operation = bool (*)(const QSqlDatabase &db, const Progress &progress);

// One rung of the ladder: exactly one of operation and statement is set.
struct Step {
    int version;
    const char *description; // UTF-8
    Operation operation;
    const char *statement; // UTF-8, run with the description as its log label
};

// The ladder, in ascending version order.
std::span<const Step> ladder();

// meta.schema_version: 0 when absent, -1 when it cannot be read.
int schemaVersion(const QSqlDatabase &db);

// Climbs from the stored version to `target`, one transaction per step. True when the library
// stands at the target or above afterwards. A library above the target is left untouched; a gap in
// the steps, an unreadable version, a failed step or a stop request end the climb with the library
// at its last completed step (error gets a short text for the listener, except on a stop).
bool runLadder(const QSqlDatabase &db, std::span<const Step> steps, int target, const Progress &progress,
               QString *error, const StopTest &stop);

// How a climb shows itself: setTidying changes the tidying flag and note together (the receiver
// makes that change on the GUI thread), and closing is the library's closing flag.
struct ClimbNotes {
    std::function<void(bool tidying, const QString &note)> setTidying;
    StopTest closing;
};

// The runner wrapped with the listener's tidying note: no note when there is nothing to climb.
bool runMigrationsOffGui(const QSqlDatabase &db, int target, QString *error, const ClimbNotes &notes,
                         std::span<const Step> steps = ladder());

// Process-wide flags, readable from any thread.
// album_genre has its `hidden` column, so the wall's genre hiding may be used.
bool genreHidingReady();
void setGenreHidingReady(bool ready);
// The library was last written by a newer program: nothing here may write to it, scans refuse.
bool libraryIsNewer();
void setLibraryIsNewer(bool newer);

// Whether "PRAGMA table_info(album_genre)" lists a column named exactly "hidden".
bool albumGenreHasHidden(const QSqlDatabase &db);

// For the opening, right after meta exists: when schema_version is above what this program knows,
// sets libraryIsNewer, logs why and answers true (the caller shows newerLibraryNote() and skips
// every write). Otherwise clears the flag and answers false.
bool markIfNewer(const QSqlDatabase &db);
// The translatable note for the listener about a library set up by a newer program.
QString newerLibraryNote();
// The translatable note about a ladder that did not finish, with its error text.
QString notPreparedNote(const QString &error);

} // namespace quenlet::schema

namespace quenlet {

// The librarian's notes tables (genre hints tried, shelf decisions seen), each with what goes
// with it. Run without logging; true when the last statement reached succeeded. Ladder step 55
// calls both; the librarian and the scan make sure of them the same way before use.
bool ensureGenreHintTable(const QSqlDatabase &db);
bool ensureShelfSeenTable(const QSqlDatabase &db);

} // namespace quenlet
