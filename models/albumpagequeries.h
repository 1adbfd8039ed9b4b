#pragma once

// The two jobs of the album page model: the count of a shelf with its pinned rows, and the rows of
// one page. They run on pool threads with the job's own connection and only the copies they were
// given. A statement that fails is silent: a count reads 0, a page keeps the rows read before it.

#include "models/searchclauses.h"
#include "models/tileversions.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class QSqlDatabase;
class QSqlQuery;

// Rows of one page.
inline constexpr int albumPageSize = 100;
// At most this many albums on the recent shelf, pins included.
inline constexpr int recentShelfSize = 40;

// Which albums a shelf holds.
struct ShelfFilter
{
    bool recent = false;
    bool several = false;
    QString genre;
    QString artistFilter;
    QString searchText;
};

// The answer of the count job: the unpinned rows of the shelf, and the pinned rows found.
struct PageTotal
{
    int total = 0;
    QList<QVariantMap> pinnedRows;
};

// Reads the pinned folders that exist (in their order, with their tile keys) and counts the rest.
// knownCount is the shelf's count with its pins when the caller knows it, else -1.
PageTotal countWithPins(const QSqlDatabase &db, const ShelfFilter &shelf, const QStringList &pinned, int knownCount);
// The unpinned albums of the shelf, without the found pins.
int countShelfAlbums(const QSqlDatabase &db, const ShelfFilter &shelf, const QStringList &pins);
// The rows of page `page`. rest is the unpinned count of the shelf; order is empty (artist order),
// "year" or any other text (title order).
QList<QVariantMap> albumPageRows(const QSqlDatabase &db, const ShelfFilter &shelf, bool scanWins, int page, int rest,
                                 const QString &order, const QStringList &pins);
// The rows a page's statements read, each with the tile facts its select list carried.
struct PageReader
{
    // The select list holds the not-all-here column (albumRowColumns with withNah).
    bool withNah = true;
    // "year" is read from this column; none when negative.
    int yearAt = -1;
    // The tileFactColumns begin at this column; none when negative.
    int factsAt = -1;
    QList<QVariantMap> rows;
    QList<TileFacts> facts;

    // Appends every row the query has left.
    void readAll(QSqlQuery &query);
};

// Artist order with the albums without an artist after all others; appends to the reader's rows.
// `columns` is the select list the reader was set up for.
void artistOrderPage(const QSqlDatabase &db, PageReader &page, const QString &columns, const QString &where,
                     const QString &orderText, int total, int limit, int offset, const ShelfFilter &shelf,
                     const SearchClause &clause, const QStringList &pins, const QString &namedHint = QString());

// " AND <family visibility>" on the unfiltered wall, else empty.
QString albumFilterWhere(const QString &searchText, const QString &artistFilter);
// Family visibility of the recent shelf.
QString recentVisibility();
// " AND albums.dir NOT IN (:pin0,...)", or empty without pins.
QString pinsNotIn(const QStringList &pins);
void bindPins(QSqlQuery &query, const QStringList &pins);
// ":g", the artist filter, the search and the pins.
void bindPageFilters(QSqlQuery &query, const ShelfFilter &shelf, const SearchClause &clause, const QStringList &pins);
// a × a > b × c with every argument 1 or more: the EXISTS form of the genre test is cheaper.
bool shelfScanWins(int a, int b, int c);
