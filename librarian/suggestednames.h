#pragma once

// The album database's names for an identified record (title, artist, genre, track titles) are
// written as rows of overrides with source 'mb' while shown and 'mb-off' while switched off; each row
// keeps the record's own value in `was`. These switch one record between the two, inside the
// caller's transaction.

#include <QString>

class Library;
class QSqlDatabase;

namespace quenlet {

// 1 when the folder shows suggested names, 2 when they are switched off, 0 when it has none (also
// when the count cannot be read). One statement on the caller's connection.
int suggestedNamesCounts(const QSqlDatabase &db, const QString &dir);

// Switches the folder's suggested names off (`off`: 'mb' → 'mb-off', its own names back) or on, and
// rewrites the album row, its genre rows and search rows to match. 1 written, 0 no album row,
// -1 a statement failed (the caller rolls back). Opens no transaction. The library gives the
// search text of the music folders.
int flipSuggestedNames(const Library &library, const QSqlDatabase &db, const QString &dir, bool off);

// Switches them off when they are shown, else does nothing and answers 1.
int flipShownSuggestedNames(const Library &library, const QSqlDatabase &db, const QString &dir);

} // namespace quenlet
