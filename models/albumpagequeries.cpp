#include "models/albumpagequeries.h"

#include "library/albumrows.h"
#include "library/schema/schema.h"
#include "models/offgui.h"
#include "models/readsnapshot.h"
#include "models/tileversions.h"

#include <QSqlDatabase>
#include <QSqlQuery>

#include <algorithm>
#include <memory>
#include <optional>

using quenlet::models::ListStatement;

namespace {

const QString newestFirst = QStringLiteral("first_seen DESC, mtime DESC, dir DESC");
// Each full-text word matches thousands of albums: the words and the shelf are tested in this
// narrow index (album id and folder), so only the albums that pass them all are read.
const QString fullTextHint = QStringLiteral(" INDEXED BY i_al_id_dir");
// From this many albums on a shelf, walking the artist order meets a page of them sooner than
// reading and sorting them all.
constexpr int artistWalkFloor = 5 * albumPageSize;

QString pageColumns()
{
    return albumRowColumns(QString(), true, QStringLiteral("albums"));
}

QString pinPlaceholders(const QStringList &pins)
{
    QStringList names;
    for (int i = 0; i < pins.size(); ++i)
        names.append(QStringLiteral(":pin%1").arg(i));
    return names.join(QLatin1Char(','));
}

int firstNumber(ListStatement &statement)
{
    if (!statement.exec() || !statement.query().next())
        return 0;
    return statement.query().value(0).toInt();
}

// A page reader for a select list of pageColumns(extra), `extraCount` columns in extra; the tile
// facts follow when the genre hiding is ready (their columns exist and the tiles show them).
struct PageColumns
{
    QString text;
    PageReader reader;
};

PageColumns pageColumnsWithFacts(const QString &extra, int extraCount, bool withNewVersion)
{
    PageColumns page;
    const int common = 10;
    page.reader.yearAt = extraCount > 0 ? common : -1;
    QString more = extra;
    if (quenlet::schema::genreHidingReady()) {
        more += tileFactColumns(withNewVersion);
        page.reader.factsAt = common + extraCount;
    }
    page.text = albumRowColumns(more, true, QStringLiteral("albums"));
    return page;
}

// The page's rows with their tile keys.
QList<QVariantMap> withTiles(const QSqlDatabase &db, PageReader &page)
{
    if (page.factsAt >= 0)
        attachTileVersions(db, page.rows, page.facts, false);
    return std::move(page.rows);
}

// The statement with the index hint, and without it on a library that lacks the index.
std::unique_ptr<ListStatement> prepareHinted(const QSqlDatabase &db, const QString &text, const QString &hint)
{
    auto statement = std::make_unique<ListStatement>(db, text.arg(hint));
    if (!statement->isPrepared() && !hint.isEmpty())
        statement = std::make_unique<ListStatement>(db, text.arg(QString()));
    return statement;
}

// Several full-text words meet in a list of album ids that costs a few milliseconds to make. The
// artist order may run three statements over it, so it is read once and written into them as
// numbers (ids from the library, never listener text). A longer list stays a subquery.
constexpr int writtenIdsCap = 5000;

std::optional<SearchClause> matchedIds(const QSqlDatabase &db, const QString &text, const SearchClause &clause)
{
    ListStatement statement(db, QStringLiteral("SELECT id FROM albums WHERE 1=1%1 ORDER BY id").arg(clause.sql));
    if (!statement.isPrepared())
        return std::nullopt;
    QSqlQuery &q = statement.query();
    bindSearchQuery(q, text, clause);
    if (!statement.exec())
        return std::nullopt;
    QStringList ids;
    while (q.next()) {
        if (ids.size() >= writtenIdsCap)
            return std::nullopt;
        ids.append(QString::number(q.value(0).toLongLong()));
    }
    SearchClause written;
    written.sql = ids.isEmpty() ? QStringLiteral(" AND 0")
                                : QStringLiteral(" AND id IN (") + ids.join(QLatin1Char(',')) + QLatin1Char(')');
    return written;
}

void bindPage(QSqlQuery &query, int page)
{
    query.bindValue(QStringLiteral(":lim"), albumPageSize);
    query.bindValue(QStringLiteral(":off"), page * albumPageSize);
}

} // namespace

bool shelfScanWins(int a, int b, int c)
{
    if (a < 1 || b < 1 || c < 1)
        return false;
    return double(a) * double(a) > double(b) * double(c);
}

QString pinsNotIn(const QStringList &pins)
{
    if (pins.isEmpty())
        return QString();
    return QStringLiteral(" AND albums.dir NOT IN (%1)").arg(pinPlaceholders(pins));
}

void bindPins(QSqlQuery &query, const QStringList &pins)
{
    for (int i = 0; i < pins.size(); ++i)
        query.bindValue(QStringLiteral(":pin%1").arg(i), pins.at(i));
}

void bindPageFilters(QSqlQuery &query, const ShelfFilter &shelf, const SearchClause &clause, const QStringList &pins)
{
    query.bindValue(QStringLiteral(":g"), nonNullString(shelf.genre));
    bindArtistFilter(query, shelf.artistFilter);
    bindSearchQuery(query, shelf.searchText, clause);
    bindPins(query, pins);
}

QString albumFilterWhere(const QString &searchText, const QString &artistFilter)
{
    if (!hasNoWords(searchText))
        return QString();
    const QString member = artistFilter.isEmpty() ? QString() : artistFilterClause(QStringLiteral("f"));
    return QStringLiteral(" AND ") + familyFaceClause(QStringLiteral("albums"), member);
}

QString recentVisibility()
{
    if (!quenlet::schema::genreHidingReady())
        return QStringLiteral("1=1");
    return QStringLiteral("(family IS NULL OR face IS NOT NULL OR %1)").arg(familyPartClause());
}

int countShelfAlbums(const QSqlDatabase &db, const ShelfFilter &shelf, const QStringList &pins)
{
    if (shelf.several) {
        if (!quenlet::schema::genreHidingReady())
            return 0;
        ListStatement statement(
            db, QStringLiteral("SELECT COUNT(*) FROM albums WHERE face=1 AND family_n>1%1").arg(pinsNotIn(pins)));
        if (!statement.isPrepared())
            return 0;
        bindPins(statement.query(), pins);
        return firstNumber(statement);
    }
    if (shelf.recent) {
        const int room = std::max(0, recentShelfSize - int(pins.size()));
        ListStatement statement(db, QStringLiteral("SELECT COUNT(*) FROM (SELECT 1 FROM albums WHERE %2%3 LIMIT %1)")
                                        .arg(QString::number(room), recentVisibility(), pinsNotIn(pins)));
        if (!statement.isPrepared())
            return 0;
        bindPins(statement.query(), pins);
        return firstNumber(statement);
    }
    const SearchClause c = searchClause(shelf.searchText);
    // A search that an index narrows tests the genre of each album it finds; the IN form would
    // have SQLite read every album of the genre instead.
    const QString where = shelf.genre.isEmpty()
                              ? QStringLiteral("1=1") + albumFilterWhere(shelf.searchText, shelf.artistFilter)
                              : genreClause(narrowsThroughIndex(c), shelf.searchText, shelf.artistFilter);
    ListStatement statement(db, QStringLiteral("SELECT COUNT(*) FROM albums WHERE %2%1%3")
                                    .arg(artistFilterAnd(c.sql, shelf.artistFilter), where, pinsNotIn(pins)));
    if (!statement.isPrepared())
        return 0;
    QSqlQuery &q = statement.query();
    if (!shelf.genre.isEmpty())
        q.bindValue(QStringLiteral(":g"), shelf.genre);
    bindArtistFilter(q, shelf.artistFilter);
    bindSearchQuery(q, shelf.searchText, c);
    bindPins(q, pins);
    return firstNumber(statement);
}

PageTotal countWithPins(const QSqlDatabase &db, const ShelfFilter &shelf, const QStringList &pinned, int knownCount)
{
    const ReadSnapshot snapshot(db);
    PageTotal answer;
    QStringList found;
    if (!pinned.isEmpty()) {
        ListStatement statement(db, QStringLiteral("SELECT %1 FROM albums WHERE dir=?").arg(pageColumns()));
        QSqlQuery &q = statement.query();
        if (statement.isPrepared()) {
            for (const QString &key : pinned) {
                q.bindValue(0, key);
                if (statement.exec() && q.next()) {
                    answer.pinnedRows.append(albumRowFromQuery(q, true));
                    found.append(key);
                }
                q.finish();
            }
        }
    }
    if (!answer.pinnedRows.isEmpty())
        attachTileVersions(db, answer.pinnedRows, shelf.recent, false);

    // The known count includes the shelf's own pinned albums; take away those shown in front.
    if (knownCount >= 0 && !found.isEmpty() && !shelf.genre.isEmpty()) {
        const SearchClause c = searchClause(shelf.searchText);
        ListStatement statement(db, QStringLiteral("SELECT COUNT(*) FROM albums WHERE %1%2 AND albums.dir IN (%3)")
                                        .arg(genreClause(false, shelf.searchText, shelf.artistFilter),
                                             artistFilterAnd(c.sql, shelf.artistFilter), pinPlaceholders(found)));
        if (statement.isPrepared()) {
            QSqlQuery &q = statement.query();
            q.bindValue(QStringLiteral(":g"), shelf.genre);
            bindArtistFilter(q, shelf.artistFilter);
            bindSearchQuery(q, shelf.searchText, c);
            bindPins(q, found);
            if (statement.exec() && q.next()) {
                answer.total = std::max(0, knownCount - q.value(0).toInt());
                return answer;
            }
        }
    }
    answer.total = countShelfAlbums(db, shelf, found);
    return answer;
}

void PageReader::readAll(QSqlQuery &query)
{
    while (query.next()) {
        QVariantMap row = albumRowFromQuery(query, withNah);
        if (yearAt >= 0)
            row.insert(QStringLiteral("year"), query.value(yearAt).toInt());
        rows.append(std::move(row));
        if (factsAt >= 0)
            facts.append(tileFactsFromQuery(query, factsAt));
    }
}

void artistOrderPage(const QSqlDatabase &db, PageReader &page, const QString &columns, const QString &where,
                     const QString &orderText, int total, int limit, int offset, const ShelfFilter &shelf,
                     const SearchClause &clause, const QStringList &pins, const QString &namedHint)
{
    QList<QVariantMap> &rows = page.rows;
    // The albums without an artist are few and all in their own index, which holds the folder the
    // shelf tests need: counting them reads no album row.
    auto countUnnamed = [&]() -> std::optional<int> {
        const auto statement =
            prepareHinted(db,
                          QStringLiteral("SELECT COUNT(*) FROM albums%2 WHERE (%1) AND (artist IS NULL OR artist='')")
                              .arg(where, QStringLiteral("%1")),
                          QStringLiteral(" INDEXED BY idx_albums_unnamed"));
        if (!statement->isPrepared())
            return std::nullopt;
        QSqlQuery &count = statement->query();
        bindPageFilters(count, shelf, clause, pins);
        if (!statement->exec() || !count.next())
            return std::nullopt;
        return count.value(0).toInt();
    };

    // The named part is read first: a page it fills needs no count, and one it ends tells where
    // the named albums end. Only a page past their end counts the unnamed albums to learn it.
    const qsizetype before = rows.size();
    bool namedEnded = false;
    int named = 0;
    if (offset < total) {
        const QString text = QStringLiteral("SELECT %1 FROM albums%4 WHERE (%2) AND artist IS NOT NULL AND artist<>'' "
                                            "ORDER BY %3 LIMIT :lim OFFSET :off")
                                 .arg(columns, where, orderText, QStringLiteral("%1"));
        const auto statement = prepareHinted(db, text, namedHint);
        if (!statement->isPrepared())
            return;
        QSqlQuery &q = statement->query();
        bindPageFilters(q, shelf, clause, pins);
        q.bindValue(QStringLiteral(":lim"), limit);
        q.bindValue(QStringLiteral(":off"), offset);
        if (!statement->exec())
            return;
        page.readAll(q);
        const int read = int(rows.size() - before);
        if (read >= limit)
            return;
        if (read > 0) {
            namedEnded = true;
            named = offset + read;
        }
    }
    if (!namedEnded) {
        const std::optional<int> unnamed = countUnnamed();
        if (!unnamed)
            return;
        named = std::max(0, total - *unnamed);
        if (*unnamed <= 0)
            return;
    }

    const int appended = int(rows.size() - before);
    const QString text = QStringLiteral("SELECT %1 FROM albums%3 WHERE (%2) AND (artist IS NULL OR artist='') ORDER BY "
                                        "lower(title),dir LIMIT :lim OFFSET :off")
                             .arg(columns, where, QStringLiteral("%1"));
    const auto statement = prepareHinted(db, text, QStringLiteral(" INDEXED BY idx_albums_unnamed"));
    if (!statement->isPrepared())
        return;
    QSqlQuery &q = statement->query();
    bindPageFilters(q, shelf, clause, pins);
    q.bindValue(QStringLiteral(":lim"), limit - appended);
    q.bindValue(QStringLiteral(":off"), std::max(0, offset - named));
    if (!statement->exec())
        return;
    page.readAll(q);
}

QList<QVariantMap> albumPageRows(const QSqlDatabase &db, const ShelfFilter &shelf, bool scanWins, int page, int rest,
                                 const QString &order, const QStringList &pins)
{
    const ReadSnapshot snapshot(db);
    const SearchClause found = searchClause(shelf.searchText);
    // A page that walks its order's index over a fair share of the library tests a short CJK
    // text in each album it passes, rather than listing the albums that may hold it first.
    const bool walks = scanWins
                       || (order.isEmpty() && rest >= artistWalkFloor && fullTextWordCount(found) <= 1);
    const SearchClause c = walks ? searchClause(shelf.searchText, true) : found;
    // A page driven by the full-text matches or the artist-key range tests the genre of each
    // match: with the IN form SQLite may look up every album of the shelf against every match (a
    // third of a second for three words on a library of 8,000 albums), or read every album of the
    // genre for a two-letter search.
    const bool existsForm = scanWins || narrowsThroughIndex(c);

    // Each row's tile facts come with it: looking its folder up again cost a third of a search page.
    if (shelf.several) {
        PageColumns columns = pageColumnsWithFacts(QString(), 0, false);
        const QString text = QStringLiteral("SELECT %1 FROM albums%4 WHERE face=1 AND family_n>1%2 ORDER BY %3 LIMIT "
                                            ":lim OFFSET :off")
                                 .arg(columns.text, pinsNotIn(pins), newestFirst, QStringLiteral("%1"));
        const auto statement = prepareHinted(db, text, QStringLiteral(" INDEXED BY i_al_several_new"));
        if (statement->isPrepared()) {
            QSqlQuery &q = statement->query();
            bindPins(q, pins);
            bindPage(q, page);
            if (statement->exec())
                columns.reader.readAll(q);
        }
        return withTiles(db, columns.reader);
    }

    if (shelf.recent) {
        PageColumns columns = pageColumnsWithFacts(QString(), 0, true);
        ListStatement statement(db, QStringLiteral("SELECT %1 FROM albums WHERE %3%4 ORDER BY %2 LIMIT :lim OFFSET :off")
                                        .arg(columns.text, newestFirst, recentVisibility(), pinsNotIn(pins)));
        if (statement.isPrepared()) {
            QSqlQuery &q = statement.query();
            bindPins(q, pins);
            bindPage(q, page);
            if (statement.exec())
                columns.reader.readAll(q);
        }
        return withTiles(db, columns.reader);
    }

    if (order.isEmpty()) {
        SearchClause used = c;
        if (fullTextWordsMeet(c)) {
            if (const std::optional<SearchClause> ids = matchedIds(db, shelf.searchText, c))
                used = *ids;
        }
        const QString where = genreClause(existsForm, shelf.searchText, shelf.artistFilter)
                              + artistFilterAnd(used.sql, shelf.artistFilter) + pinsNotIn(pins);
        // Several full-text words meet in few albums: their one list leads SQLite to those albums by
        // their ids, and separate lists are tested in the narrow id index. A shelf with a few pages
        // of matches or more is found soonest by walking the artist order itself.
        QString namedHint;
        if (fullTextWordsMeet(c))
            namedHint = QString();
        else if (fullTextWordCount(c) > 1)
            namedHint = fullTextHint;
        else if (scanWins || rest >= artistWalkFloor)
            namedHint = QStringLiteral(" INDEXED BY i_al_artist_order");
        PageColumns columns = pageColumnsWithFacts(QString(), 0, false);
        artistOrderPage(db, columns.reader, columns.text, where, QStringLiteral("lower(artist),lower(title),dir"), rest,
                        albumPageSize, page * albumPageSize, shelf, used, pins, namedHint);
        return withTiles(db, columns.reader);
    }

    const bool byYear = order == QLatin1String("year");
    const QString orderText = byYear ? albumOrderClause(2) : QStringLiteral("lower(title), dir");
    const QString where = shelf.genre.isEmpty()
                              ? QStringLiteral("1=1") + albumFilterWhere(shelf.searchText, shelf.artistFilter)
                              : genreClause(existsForm, shelf.searchText, shelf.artistFilter);
    // When the shelf holds a fair share of the library, walking the order's own index finds a page
    // after a few hundred albums; otherwise SQLite starts from the matches and sorts them.
    QString hint;
    if (scanWins)
        hint = byYear ? QStringLiteral(" INDEXED BY i_al_year_order") : QStringLiteral(" INDEXED BY i_al_title_order");
    else if (drivesFromFullText(c) && !fullTextWordsMeet(c))
        hint = fullTextHint;
    PageColumns columns = pageColumnsWithFacts(QStringLiteral(",year"), 1, false);
    const auto statement =
        prepareHinted(db,
                      QStringLiteral("SELECT %1 FROM albums%6 WHERE %2%3%5 ORDER BY %4 LIMIT :lim OFFSET :off")
                          .arg(columns.text, where, artistFilterAnd(c.sql, shelf.artistFilter), orderText,
                               pinsNotIn(pins), QStringLiteral("%1")),
                      hint);
    if (statement->isPrepared()) {
        QSqlQuery &q = statement->query();
        bindPins(q, pins);
        if (!shelf.genre.isEmpty())
            q.bindValue(QStringLiteral(":g"), shelf.genre);
        bindArtistFilter(q, shelf.artistFilter);
        bindSearchQuery(q, shelf.searchText, c);
        bindPage(q, page);
        if (statement->exec())
            columns.reader.readAll(q);
    }
    return withTiles(db, columns.reader);
}
