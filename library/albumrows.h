#pragma once

// One album as a row of any list: the same select list everywhere, and the reader that turns the
// current row of such a query into the map the window uses. Pure; any thread.

#include <QString>
#include <QVariantMap>

class QSqlQuery;

// "dir,title,artist,genre,cover,badge,base,accent,track_count", then with withNah the not-all-here
// column (2 for a clicks mark, 1 for another mark, NULL for none) over the albums table known as
// `table`, then `extra` unchanged (empty, or columns that begin with a comma).
QString albumRowColumns(const QString &extra, bool withNah, const QString &table);

// The map of the query's current row: "path", "title", "artist", "genre", "cover" (displayable),
// "badge", "base", "accent", "tracks", and with withNah "notAllHere" and, for a clicks mark only,
// "nahClicks". withNah must be the flag the select list was built with.
QVariantMap albumRowFromQuery(const QSqlQuery &query, bool withNah);
// The same with "year" read from the column after the common ones, when the row has it.
QVariantMap albumRowWithYear(const QSqlQuery &query, bool withNah);
// The album row without the not-all-here keys (a select list built without them).
QVariantMap albumRowOf(const QSqlQuery &query);

// ORDER BY text of album lists: 1 by artist, 2 by year, anything else newest first.
QString albumOrderClause(int kind);
