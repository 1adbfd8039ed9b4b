#pragma once

// The grouped find behind the wall's search pane and the remote library queries: artists, albums,
// tracks, genre shelves and playlists for a search text, each with a few entries and a total, or
// one group listed page by page. Matches more loosely than the list models' search clause. Runs
// wholly on the calling thread with the connection it is given; values are always bound.

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <utility>
#include <vector>

class QSqlDatabase;

// A WHERE text with its positional values, in the order of its "?" marks.
struct FindClause
{
    QString where;
    QVariantList values;
};

// searchWords of the term, each stripped of leading and trailing characters that are not letters
// or digits, empty ones dropped, at most the four longest (longest first, equal lengths in order).
QStringList findWords(const QString &term);
// Every word must match the album's search text ("0" without words).
FindClause findAlbumClause(const QStringList &words);
// Every word must match the album's search text, its artist key or its Latin-letter name.
FindClause findAlbumLooseClause(const QStringList &words);

using AlbumRowConverter = std::function<QJsonObject(const QVariantMap &)>;

// The groups for `term`: all of them with up to groupLimit entries when kind is empty, else only
// the group named by kind ("artists", "albums", "tracks", "genres", "playlists") with up to
// pageSize entries from `offset`. `playlists` are the caller's matching playlists; album rows go
// through `convert`; `hideFamilies` counts one version per family in the artist counts. An empty
// object for a term that folds to nothing or an unknown kind. Failed statements shrink their group.
// The texts searched are read once and held for the connection until anything is written to the
// library; a find then costs a pass over them in memory rather than over the albums table.
QJsonObject findModelRows(const QSqlDatabase &db, const QString &term, const QString &kind, int groupLimit,
                          int pageSize, int offset, const QJsonArray &playlists, const AlbumRowConverter &convert,
                          bool hideFamilies);
// The same answer read from the tables by statements alone, without the texts findModelRows holds
// for the connection between finds (what it falls back on when those cannot be read).
QJsonObject findModelRowsFromTables(const QSqlDatabase &db, const QString &term, const QString &kind, int groupLimit,
                                    int pageSize, int offset, const QJsonArray &playlists,
                                    const AlbumRowConverter &convert, bool hideFamilies);

// How many of the given albums each genre shelf holds, in genre order, genres holding none left out:
// counted over the shelves read once and held for the connection as the texts of the find are.
// False when the shelves could not be read.
bool countShelvesOfAlbums(const QSqlDatabase &db, const std::vector<qint64> &albumIds,
                          QList<std::pair<QString, int>> &counts);
