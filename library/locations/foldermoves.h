#pragma once

// Moving a music folder inside the library: every stored path under its old key is rewritten to
// its new key in the caller's transaction, and a move (or its undo) noted while the library was in
// use is carried out at the next opening. Runs on the connection's own thread.

#include <QString>

class QSqlDatabase;

namespace quenlet::libint {

// `to` when the path is `from`, `to` and the rest when it continues `from` with "/", else empty.
// Letter case counts.
QString movedPath(const QString &path, const QString &from, const QString &to);

// Rewrites every path column, the track lists, the pace notes, the search roots, sleeves named
// after a record's folder and the per-disc settings from the key `from` to the key `to`. Begins
// and ends no transaction: on false the caller rolls back; `error` gets the reason.
bool rewriteMovedPaths(const QSqlDatabase &db, const QString &from, const QString &to, QString *error = nullptr);

// Carries out the move or undo noted in meta relocate_pending, keeping the way back in
// relocate_undo. Answers one sentence for the listener (empty when there was nothing to say); the
// keys are set only when a move or undo was committed.
QString runPendingFolderMove(const QSqlDatabase &db, QString *oldKey = nullptr, QString *newKey = nullptr);

} // namespace quenlet::libint
