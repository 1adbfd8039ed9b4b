#pragma once

// The listener's version choices (listener_version): the star of a work, showing a work's versions
// separately, keeping a release's CDs apart, "not a version", and which release a folder is. Every
// choice is signed with the folder's release and lapses when the folder is identified differently.
// Also the identity write the shared-editions move uses, and what forgetting an identity clears.
//
// The writers run on the caller's connection; the listener's choices arrive through launchChoice,
// which writes them one at a time on quenlet::serialPool.

#include <QSqlDatabase>
#include <QString>
#include <QVariant>

#include <functional>

class Library;

namespace quenlet::family {

// Writes one choice inside the choice transaction for the folder's work id; true when written.
using ChoiceBody = std::function<bool(const QSqlDatabase &db, const QString &workId)>;

// Queues the choice on quenlet::serialPool: the job opens "quenlet_choice", runs dropStaleChoices
// and reports back to the library (held weakly: a library gone by then is not touched). GUI thread.
void launchChoice(Library &library, const QString &dir, const ChoiceBody &body);

// One choice in one write transaction: the folder's identity is read under the write lock (an
// unidentified folder or one without a work id answers false and writes nothing), choices signed
// for another release are cleared (not the CDs-apart mark), the body runs, and the transaction
// commits. Answers whether the choice was stored; the family is then recomputed at once (a failed
// recompute is logged and leaves the family queued).
bool dropStaleChoices(const QSqlDatabase &db, const QString &dir, const ChoiceBody &body);

// The bodies. "On" answers whether a row was written; "off" whether the statement ran.
bool storeStar(const QSqlDatabase &db, const QString &dir, const QString &workId, const QString &wayKey, bool on);
bool storeSeparate(const QSqlDatabase &db, const QString &dir, const QString &workId, bool on);
bool storeCdsApart(const QSqlDatabase &db, const QString &dir, bool on);
bool storeApart(const QSqlDatabase &db, const QString &dir, const QString &workId, bool on);

// The which-release choice in its own transaction: release empty (take the choice back), "-" (none
// of these) or a release MBID. `coversPrefix` is the sleeve cache's file URL with a trailing "/".
bool applyChoice(const QSqlDatabase &db, const QString &dir, const QString &release, const QString &coversPrefix);

// Gives the folder a new identity (mbid and status NULL when null) and forgets the old one. Runs in
// the caller's transaction.
bool setIdentity(const QSqlDatabase &db, const QString &dir, const QVariant &mbid, const QVariant &status,
                 double confidence, const QString &verdict, const QString &coversPrefix);

// Clears what came from the folder's identity: derived columns, a sleeve from the album database,
// suggested names, album-database genres, people and the proposal. Caller's transaction.
bool forgetIdentity(const QSqlDatabase &db, const QString &dir, const QString &coversPrefix);

} // namespace quenlet::family
