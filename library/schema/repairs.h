#pragma once

// The launch repairs: run by the tidying thread after the schema ladder, on its own connection.
// Values later versions added are filled in, records that earlier versions read wrongly are marked
// to be read again (albums.mtime 0; nothing else about them changes here), each such one-time
// repair guarded by its meta key, and the listener's own genre corrections are put on the shelf.

#include <functional>

class QSqlDatabase;

namespace quenlet::repairs {

// Runs every repair in order on the connection, asking `closing` between and inside them and
// ending at once when it answers true. Failures are logged and passed over; nothing here ends
// the caller. A one-time repair keeps its meta key only once its read succeeded.
void runLaunchRepairs(const QSqlDatabase &db, const std::function<bool()> &closing);

} // namespace quenlet::repairs
