/*
 * Finds the top results for a search. topResultsSql ranks at most scanCap filtered albums into
 * tiers: 1 when the artist or search text starts with the term, 2 when a word of the search text
 * starts with it, 3 otherwise. topResultRows binds and reads that statement. The model refreshes
 * through its RefreshGate on a pool job and applies the answer on the GUI thread only while the
 * filters still match. bestMatchFor runs the same statement directly on libraryDatabase() for a
 * single row.
 */
#include "models/topresultsmodel.h"

#include "library/albumrows.h"
#include "library/guistall.h"
#include "models/offgui.h"
#include "models/searchclauses.h"

#include <QSqlDatabase>
#include <QSqlQuery>

#include <algorithm>

using quenlet::models::storeChanged;

namespace {

// The inner select ranks at most this many albums, whatever the library's size.
constexpr int scanCap = 600;
// At most this many rows are shown by the model.
constexpr int listCap = 12;
const QString tierKey = QStringLiteral("tier");

// roleNames gives TitleRole + i the i-th name, so this order has to follow the Role values from
// TitleRole on.
const QList<QByteArray> &roleKeys()
{
    static const QList<QByteArray> keys{"title", "artist",    "genre", "cover", "badge",     "base",
                                        "accent", "path", "albumData", "tier", "notAllHere"};
    return keys;
}

TopResultsModel::Row rowOf(const QVariantMap &album)
{
    TopResultsModel::Row row;
    row.title = album.value(QStringLiteral("title")).toString();
    row.artist = album.value(QStringLiteral("artist")).toString();
    row.genre = album.value(QStringLiteral("genre")).toString();
    row.cover = album.value(QStringLiteral("cover")).toString();
    row.badge = album.value(QStringLiteral("badge")).toString();
    row.base = album.value(QStringLiteral("base")).toString();
    row.accent = album.value(QStringLiteral("accent")).toString();
    row.path = album.value(QStringLiteral("path")).toString();
    // A row without a tier counts as tier 3; the tier is taken out of albumData so QML receives a
    // plain album row.
    row.tier = album.value(tierKey, 3).toInt();
    row.albumData = album;
    row.albumData.remove(tierKey);
    return row;
}

} // namespace

QString topResultsSql(const QString &extra)
{
    // `%1` adds filters inside the inner WHERE, `%2` is the outer album columns over `x`, `%3` the
    // inner columns. An empty :sf means no shelf filter. The inner LIMIT applies before ranking,
    // so tiers are given only to the first :scan matches. Ties are ordered by lowercased artist,
    // title, then dir, for a fixed order.
    return QStringLiteral(
               "SELECT %2, CASE WHEN artist_search LIKE :pfx ESCAPE '\\' THEN 1      WHEN search        LIKE :pfx "
               "ESCAPE '\\' THEN 1      WHEN search        LIKE :wrd ESCAPE '\\' THEN 2      ELSE 3 END AS tier FROM "
               "(SELECT %3,search,artist_search       FROM albums WHERE (:sf='' OR dir IN (SELECT dir FROM album_shelf "
               "WHERE genre=:sf))%1 LIMIT :scan) x ORDER BY tier, lower(artist), lower(title), dir LIMIT :tcap")
        .arg(extra, albumRowColumns(QString(), true, QStringLiteral("x")),
             QStringLiteral("dir,title,artist,genre,cover,badge,base,accent,track_count"));
}

QList<QVariantMap> topResultRows(const QSqlDatabase &db, const QString &text, const QString &shelfFilter,
                                 const QString &artistFilter, int cap)
{
    const QStringList words = searchWords(text);
    // Returns nothing for a term without words, a closed connection, or any word ftsSearchable
    // rejects.
    if (words.isEmpty() || !db.isOpen()
        || !std::all_of(words.cbegin(), words.cend(), [](const QString &w) { return ftsSearchable(w); }))
        return {};
    const SearchClause clause = searchClause(text);
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.prepare(topResultsSql(artistFilterAnd(clause.sql))))
        return {};
    q.bindValue(QStringLiteral(":sf"), nonNullString(shelfFilter));
    bindArtistFilter(q, artistFilter);
    bindSearchQuery(q, text, clause);
    // If the folded term is "miles", :pfx is "miles%" (a start match) and :wrd is "% miles%" (a
    // word after a space); the patterns use backslash as the LIKE escape.
    const QString p = escapeLike(Library::fold(text));
    q.bindValue(QStringLiteral(":pfx"), QString(p + QLatin1Char('%')));
    q.bindValue(QStringLiteral(":wrd"), QString(QStringLiteral("% ") + p + QLatin1Char('%')));
    q.bindValue(QStringLiteral(":scan"), scanCap);
    q.bindValue(QStringLiteral(":tcap"), cap);
    QList<QVariantMap> rows;
    if (!q.exec())
        return rows;
    while (q.next()) {
        QVariantMap album = albumRowFromQuery(q, true);
        // The tier is read from column 10, so the album columns must take exactly columns 0 to 9.
        album.insert(tierKey, q.value(10).toInt());
        rows.append(album);
    }
    return rows;
}

TopResultsModel::TopResultsModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

TopResultsModel::~TopResultsModel() = default;

QList<TopResultsModel::Row> TopResultsModel::topResultsWorker(const QSqlDatabase &db, const QString &searchQuery,
                                                              const QString &shelfFilter, const QString &artistFilter)
{
    QList<Row> rows;
    for (const QVariantMap &album : topResultRows(db, searchQuery, shelfFilter, artistFilter, listCap))
        rows.append(rowOf(album));
    // A search that only matches somewhere inside the albums' text has no top results.
    if (std::none_of(rows.cbegin(), rows.cend(), [](const Row &row) { return row.tier < 3; }))
        rows.clear();
    return rows;
}

void TopResultsModel::setLib(Library *value)
{
    if (m_lib == value)
        return;
    m_lib = value;
    // The search is run again whenever the library's shelves change.
    if (value)
        connect(value, &Library::shelvesChanged, this, &TopResultsModel::scheduleRefresh);
    emit libraryChanged();
    scheduleRefresh();
}

void TopResultsModel::paramsUpdated()
{
    emit paramsChanged();
    scheduleRefresh();
}

void TopResultsModel::setSearchQuery(const QString &value)
{
    if (storeChanged(m_searchQuery, value))
        paramsUpdated();
}

void TopResultsModel::setShelfFilter(const QString &value)
{
    if (storeChanged(m_shelfFilter, value))
        paramsUpdated();
}

void TopResultsModel::setArtistFilter(const QString &value)
{
    if (storeChanged(m_artistFilter, value))
        paramsUpdated();
}

QVariantMap TopResultsModel::bestMatch()
{
    return bestMatchFor(m_searchQuery);
}

QVariantMap TopResultsModel::bestMatchFor(const QString &term)
{
    // Runs on the calling thread with a cap of 1; unlike topResultsWorker it returns the first row
    // even when it is tier 3.
    const QList<QVariantMap> rows = topResultRows(libraryDatabase(), term, m_shelfFilter, m_artistFilter, 1);
    if (rows.isEmpty())
        return {};
    QVariantMap album = rows.first();
    album.remove(tierKey);
    return album;
}

void TopResultsModel::scheduleRefresh()
{
    m_gate.schedule();
}

void TopResultsModel::refresh()
{
    // An empty search clears the rows at once without a job, emitting countChanged only when rows
    // were removed.
    if (m_searchQuery.isEmpty()) {
        if (!m_rows.isEmpty()) {
            beginResetModel();
            m_rows.clear();
            endResetModel();
            emit countChanged();
        }
        return;
    }
    // A false begin() means a job is already running; its apply() then sees end() ask for another
    // pass.
    if (!m_gate.begin())
        return;
    const QString search = m_searchQuery;
    const QString shelf = m_shelfFilter;
    const QString artist = m_artistFilter;
    // The filters are copied so apply() can tell a stale answer; the QPointer drops the answer if
    // the model is gone.
    QPointer<TopResultsModel> self(this);
    runOffGui<QList<Row>>(
        "top",
        [search, shelf, artist](QSqlDatabase db) { return topResultsWorker(db, search, shelf, artist); },
        [self, search, shelf, artist](bool ok, QList<Row> rows) {
            if (self)
                self->apply(ok, rows, search, shelf, artist);
        });
}

void TopResultsModel::apply(bool ok, const QList<Row> &rows, const QString &searchQuery, const QString &shelfFilter,
                            const QString &artistFilter)
{
    // end() is called first on every answer, even a failed or stale one, so the gate is always
    // released.
    const bool again = m_gate.end();
    const bool stale =
        searchQuery != m_searchQuery || shelfFilter != m_shelfFilter || artistFilter != m_artistFilter;
    // A failed job keeps the previous rows; a stale answer is dropped and a fresh pass is started
    // below.
    if (ok && !stale) {
        GuiStallTimer stall("TopResultsModel::apply");
        beginResetModel();
        m_rows = rows;
        endResetModel();
        emit countChanged();
    }
    if (again || stale)
        refresh();
}

int TopResultsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant TopResultsModel::data(const QModelIndex &index, int role) const
{
    const int r = index.row();
    if (!index.isValid() || r < 0 || r >= m_rows.size())
        return QVariant();
    const Row &row = m_rows.at(r);
    switch (role) {
    case TitleRole:
        return row.title;
    case ArtistRole:
        return row.artist;
    case GenreRole:
        return row.genre;
    case CoverRole:
        return row.cover;
    case BadgeRole:
        return row.badge;
    case BaseRole:
        return row.base;
    case AccentRole:
        return row.accent;
    case PathRole:
        return row.path;
    case AlbumDataRole:
        return row.albumData;
    case TierRole:
        return row.tier;
    case NotAllHereRole:
        // Missing keys read as false.
        return row.albumData.value(QStringLiteral("notAllHere"), false);
    default:
        return QVariant();
    }
}

QHash<int, QByteArray> TopResultsModel::roleNames() const
{
    QHash<int, QByteArray> names;
    for (int i = 0; i < roleKeys().size(); ++i)
        names.insert(TitleRole + i, roleKeys().at(i));
    return names;
}
