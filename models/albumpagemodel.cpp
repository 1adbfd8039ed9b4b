/*
 * Serves a shelf's albums as a paged list model. Setters that change the question set
 * m_newQuestion, and every setter but setLibraryTotal goes through the refresh gate to reset().
 * reset() starts a new generation and applies a count, either directly or from an off-GUI count
 * job; applyTotal then resizes the rows by their difference. data() calls ensurePage, which loads
 * pages into a cache that pageArrived trims to the most recent ones. Each job carries the
 * generation it started in, and answers from an older one are dropped.
 */
#include "models/albumpagemodel.h"

#include "library/guistall.h"
#include "models/albumpagequeries.h"
#include "models/offgui.h"

#include <QPointer>

namespace {

const QString pathKey = QStringLiteral("path");

// The row-map key of each role, in role order from Qt::UserRole + 1.
const QList<QByteArray> &roleKeys()
{
    // The order must match the Role enum from TitleRole on: data() and roleNames() index this list
    // with role - TitleRole.
    static const QList<QByteArray> keys{"title", "artist", "genre",     "cover",     "badge",
                                        "base",  "accent", "path",      "albumData", "notAllHere"};
    return keys;
}

} // namespace

AlbumPageModel::AlbumPageModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

void AlbumPageModel::setGenre(const QString &value)
{
    if (m_genre == value)
        return;
    m_genre = value;
    m_newQuestion = true;
    emit paramsChanged();
    scheduleRefresh();
}

void AlbumPageModel::setArtistFilter(const QString &value)
{
    if (m_artistFilter == value)
        return;
    m_artistFilter = value;
    m_newQuestion = true;
    emit paramsChanged();
    scheduleRefresh();
}

void AlbumPageModel::setSearchQuery(const QString &value)
{
    if (m_searchQuery == value)
        return;
    m_searchQuery = value;
    m_newQuestion = true;
    emit paramsChanged();
    scheduleRefresh();
}

void AlbumPageModel::setInitialCount(int value)
{
    if (m_initialCount == value)
        return;
    // A known count is the same shelf's answer, not another question: the views keep their place.
    m_initialCount = value;
    emit paramsChanged();
    scheduleRefresh();
}

// No m_newQuestion here: a tick recounts the same question, so restarted is not emitted and the
// views keep their place.
void AlbumPageModel::setRefreshTick(int value)
{
    if (m_refreshTick == value)
        return;
    m_refreshTick = value;
    emit refreshTickChanged();
    scheduleRefresh();
}

void AlbumPageModel::setRecent(bool value)
{
    if (m_recent == value)
        return;
    m_recent = value;
    m_newQuestion = true;
    emit paramsChanged();
    scheduleRefresh();
}

void AlbumPageModel::setSeveral(bool value)
{
    if (m_several == value)
        return;
    m_several = value;
    m_newQuestion = true;
    emit paramsChanged();
    scheduleRefresh();
}

void AlbumPageModel::setLibraryTotal(int value)
{
    if (m_libraryTotal == value)
        return;
    // Only the form of later page queries depends on it: no restart.
    m_libraryTotal = value;
    emit paramsChanged();
}

void AlbumPageModel::setOrder(const QString &value)
{
    if (m_order == value)
        return;
    m_order = value;
    m_newQuestion = true;
    emit paramsChanged();
    scheduleRefresh();
}

void AlbumPageModel::setPinned(const QStringList &value)
{
    // Only the first maxPinned folders count, so a list of 7 keeps its first 5 and changes after
    // the fifth change nothing.
    const QStringList kept = value.mid(0, maxPinned);
    if (m_pinned == kept)
        return;
    m_pinned = kept;
    m_newQuestion = true;
    emit paramsChanged();
    scheduleRefresh();
}

void AlbumPageModel::setCounting(bool value)
{
    if (m_counting == value)
        return;
    m_counting = value;
    emit countingChanged();
}

void AlbumPageModel::scheduleRefresh()
{
    m_gate.schedule();
}

void AlbumPageModel::reset()
{
    // A new generation makes every count or page answer still running drop itself; the in-flight
    // set is emptied so pages can be asked for again.
    ++m_generation;
    m_pagesInFlight.clear();

    // A plain shelf with a known count and no pins needs no job. Recent and several shelves always
    // count, and pinned shelves count because their rows must be read.
    if (!m_recent && !m_several && m_initialCount >= 0 && m_pinned.isEmpty()) {
        setCounting(false);
        applyTotal(m_initialCount, {});
        return;
    }

    setCounting(true);
    ShelfFilter shelf{m_recent, m_several, m_genre, m_artistFilter, m_searchQuery};
    const QStringList pins = m_pinned;
    const int known = (m_recent || m_several) ? -1 : m_initialCount;
    const int generation = m_generation;
    QPointer<AlbumPageModel> self(this);
    runOffGui<PageTotal>(
        "count",
        [shelf, pins, known](QSqlDatabase db) { return countWithPins(db, shelf, pins, known); },
        [self, generation](bool, PageTotal answer) {
            // A count without a connection is applied as 0: the shelf shows empty until the next restart.
            if (!self || self->m_generation != generation)
                return;
            // Counting turns false before applyTotal, so views see it cleared by the time
            // countChanged fires.
            self->setCounting(false);
            self->applyTotal(answer.total, answer.pinnedRows);
        },
        m_databasePath);
}

void AlbumPageModel::applyTotal(int total, const QList<QVariantMap> &pinnedRows)
{
    GuiStallTimer stall("AlbumPageModel::applyTotal");
    // Read and cleared first, so only the first count after a question change emits restarted.
    const bool fresh = m_newQuestion;
    m_newQuestion = false;
    const int before = m_count;
    // Pinned rows sit in front of the counted ones: a total of 240 with 2 pins gives 242 rows.
    const int after = total + int(pinnedRows.size());
    // No reset: a reset makes the views build every delegate again. Only the difference is removed
    // or inserted and the kept rows change; their pages come again as they are read.
    m_rowsByIndex.clear();
    // The recency list is cleared with the rows, so every page is fetched again on its next read.
    m_pageRecency.clear();
    m_pinnedRows = pinnedRows;
    // From 242 to 180 rows, rows 180..241 are removed and the 180 kept rows get dataChanged.
    if (after < before) {
        beginRemoveRows(QModelIndex(), after, before - 1);
        m_count = after;
        endRemoveRows();
    } else if (after > before) {
        beginInsertRows(QModelIndex(), before, after - 1);
        m_count = after;
        endInsertRows();
    }
    const int kept = std::min(before, after);
    // An empty role list marks every role as changed.
    if (kept > 0)
        emit dataChanged(index(0), index(kept - 1), {});
    emit countChanged();
    if (fresh)
        emit restarted();
}

void AlbumPageModel::ensurePage(int page)
{
    // A cached page is only moved to the front of the recency list.
    const qsizetype at = m_pageRecency.indexOf(page);
    if (at >= 0) {
        m_pageRecency.move(at, 0);
        return;
    }
    // No page is asked for while a count runs, because the pinned rows and total are about to
    // change, and a page already asked for is not asked for twice.
    if (m_counting || m_pagesInFlight.contains(page))
        return;
    m_pagesInFlight.insert(page);

    QStringList pins;
    for (const QVariantMap &row : std::as_const(m_pinnedRows))
        pins.append(row.value(pathKey).toString());
    // The unpinned row count, which with the library total and page size picks the query form;
    // this is why setLibraryTotal needs no restart.
    const int rest = m_count - int(pins.size());
    const bool scanWins = shelfScanWins(rest, m_libraryTotal, pageSize);
    ShelfFilter shelf{m_recent, m_several, m_genre, m_artistFilter, m_searchQuery};
    const QString order = m_order;
    const int generation = m_generation;
    QPointer<AlbumPageModel> self(this);
    runOffGui<QList<QVariantMap>>(
        "page",
        [shelf, scanWins, page, rest, order, pins](QSqlDatabase db) {
            return albumPageRows(db, shelf, scanWins, page, rest, order, pins);
        },
        [self, generation, page](bool ok, QList<QVariantMap> rows) {
            if (!self || self->m_generation != generation)
                return;
            // Taken out of the in-flight set before the ok check, so a failed page can be asked
            // for again.
            self->m_pagesInFlight.remove(page);
            // A failed page leaves nothing behind; the next read of one of its rows asks again.
            if (ok)
                self->pageArrived(page, rows);
        },
        m_databasePath);
}

void AlbumPageModel::pageArrived(int page, const QList<QVariantMap> &rows)
{
    GuiStallTimer stall("AlbumPageModel::pageArrived");
    // Keys are unpinned indexes: row 5 of page 2 is stored under 205.
    for (int i = 0; i < rows.size(); ++i)
        m_rowsByIndex.insert(page * pageSize + i, rows.at(i));
    m_pageRecency.removeAll(page);
    m_pageRecency.prepend(page);
    // Drops the least recently read pages beyond maxPages, each as its whole span (page 3 frees
    // 300..399).
    while (m_pageRecency.size() > maxPages) {
        const int gone = m_pageRecency.takeLast();
        for (int u = gone * pageSize; u < (gone + 1) * pageSize; ++u)
            m_rowsByIndex.remove(u);
    }
    if (!rows.isEmpty() && m_count > 0) {
        // Shifted past the pinned rows: page 1 with 2 pins covers model rows 102..201, cut off at
        // m_count.
        const int first = page * pageSize + int(m_pinnedRows.size());
        const int last = std::min(m_count, first + int(rows.size())) - 1;
        if (last >= first)
            emit dataChanged(index(first), index(last), {});
    }
}

void AlbumPageModel::coverArrived(const QString &dir, const QString &cover)
{
    if (dir.isEmpty() || cover.isEmpty())
        return;
    // albumData changes as well, since that role is the whole row map that now holds the new
    // cover.
    const QList<int> roles{CoverRole, AlbumDataRole};
    // Pinned rows are searched first; only the first row with that folder is updated.
    for (int r = 0; r < m_pinnedRows.size(); ++r) {
        if (m_pinnedRows.at(r).value(pathKey).toString() == dir) {
            m_pinnedRows[r].insert(QStringLiteral("cover"), cover);
            emit dataChanged(index(r), index(r), roles);
            return;
        }
    }
    // Loaded unpinned rows are searched in hash order, and the search stops at the first match.
    for (auto it = m_rowsByIndex.begin(); it != m_rowsByIndex.end(); ++it) {
        if (it.value().value(pathKey).toString() == dir) {
            it.value().insert(QStringLiteral("cover"), cover);
            const int r = it.key() + int(m_pinnedRows.size());
            emit dataChanged(index(r), index(r), roles);
            return;
        }
    }
}

int AlbumPageModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_count;
}

QVariant AlbumPageModel::data(const QModelIndex &index, int role) const
{
    const int r = index.row();
    if (r < 0 || r >= m_count)
        return QVariant();
    const QVariantMap *row = nullptr;
    if (r < m_pinnedRows.size()) {
        row = &m_pinnedRows.at(r);
    } else {
        const int u = r - int(m_pinnedRows.size());
        // Reading a row keeps its page recent, or asks for it: the model's caches change, not its rows.
        const_cast<AlbumPageModel *>(this)->ensurePage(u / pageSize);
        const auto it = m_rowsByIndex.constFind(u);
        if (it != m_rowsByIndex.cend())
            row = &it.value();
    }
    // Comes after ensurePage, so reading any role of an unloaded row still asks for its page.
    if (role < TitleRole || role > NotAllHereRole)
        return QVariant();
    // A row not yet loaded answers an empty string, or an empty map for albumData, until its page
    // arrives.
    if (!row)
        return role == AlbumDataRole ? QVariant(QVariantMap()) : QVariant(QString());
    if (role == AlbumDataRole)
        return *row;
    if (role == NotAllHereRole)
        return row->value(QStringLiteral("notAllHere"), false);
    // Example: ArtistRole is TitleRole + 1, so it reads the row's "artist" value.
    return row->value(QString::fromLatin1(roleKeys().at(role - TitleRole)));
}

QHash<int, QByteArray> AlbumPageModel::roleNames() const
{
    QHash<int, QByteArray> names;
    for (int i = 0; i < roleKeys().size(); ++i)
        names.insert(TitleRole + i, roleKeys().at(i));
    return names;
}
