/*
 * Builds the artist directory rows off the GUI thread and serves them as a list model. Any
 * parameter setter or library signal schedules a refresh through the gate. refresh copies the
 * search, sort and composer place, then runs artistIndexRows on a pool connection. The answer
 * returns to answered, which applies the rows and reruns when the gate says so. apply filters by
 * recency on the GUI thread and resets the model only when the rows or the total changed.
 */
#include "models/artistindexmodel.h"

#include "library/guistall.h"
#include "models/artistindexsql.h"
#include "models/offgui.h"
#include "models/searchclauses.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>

ArtistIndexAnswer artistIndexRows(const QSqlDatabase &db, const QString &searchQuery, const QString &sort,
                                  int composerPlace)
{
    ArtistIndexAnswer answer;
    const SearchClause clause = searchClause(searchQuery);
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.prepare(artistIndexSql(clause, artistSortKind(sort), QString(), hasNoWords(searchQuery), composerPlace)))
        return answer;
    bindSearchQuery(q, searchQuery, clause);
    answer.ok = q.exec();
    if (!answer.ok)
        return answer;
    // The "k" column is optional: without it indexOf gives -1 and every row's composerWord is
    // false, and with it only the value 1 counts as true.
    const int k = q.record().indexOf(QStringLiteral("k"));
    // Column 0 holds the shown name and column 1 the album count.
    while (q.next())
        answer.rows.append({q.value(0).toString(), q.value(1).toInt(), k >= 0 && q.value(k).toInt() == 1});
    return answer;
}

ArtistIndexModel::ArtistIndexModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

ArtistIndexModel::~ArtistIndexModel() = default;

void ArtistIndexModel::setLib(Library *value)
{
    if (m_lib == value)
        return;
    m_lib = value;
    if (value) {
        connect(value, &Library::shelvesChanged, this, &ArtistIndexModel::scheduleRefresh);
        // A recency change can alter the rows only in recent mode 1, so other modes ignore it.
        connect(value, &Library::recencyChanged, this, [this] {
            if (m_recentMode == 1)
                scheduleRefresh();
        });
    }
    emit libraryChanged();
    scheduleRefresh();
}

void ArtistIndexModel::setSearchQuery(const QString &value)
{
    if (m_searchQuery == value)
        return;
    m_searchQuery = value;
    emit paramsChanged();
    scheduleRefresh();
}

void ArtistIndexModel::setRecentMode(int value)
{
    if (m_recentMode == value)
        return;
    m_recentMode = value;
    emit paramsChanged();
    scheduleRefresh();
}

void ArtistIndexModel::setRecentDays(int value)
{
    if (m_recentDays == value)
        return;
    m_recentDays = value;
    emit paramsChanged();
    scheduleRefresh();
}

void ArtistIndexModel::setSort(const QString &value)
{
    if (m_sort == value)
        return;
    m_sort = value;
    emit paramsChanged();
    scheduleRefresh();
}

void ArtistIndexModel::setComposerPlace(int value)
{
    if (m_composerPlace == value)
        return;
    m_composerPlace = value;
    emit paramsChanged();
    scheduleRefresh();
}

bool ArtistIndexModel::contains(const QString &name) const
{
    return std::any_of(m_rows.cbegin(), m_rows.cend(), [&name](const ArtistIndexRow &row) { return row.name == name; });
}

void ArtistIndexModel::scheduleRefresh()
{
    m_gate.schedule();
}

void ArtistIndexModel::refresh()
{
    if (!m_lib)
        return;
    if (!m_gate.begin())
        return;
    const QString search = m_searchQuery;
    const QString sort = m_sort;
    // Composer places other than 1 and 2 are sent as 0; for example 5 becomes 0.
    const int place = (m_composerPlace == 1 || m_composerPlace == 2) ? m_composerPlace : 0;
    // The guarded pointer lets the callback drop an answer that arrives after the model was
    // destroyed.
    QPointer<ArtistIndexModel> self(this);
    runOffGui<ArtistIndexAnswer>(
        "artists",
        [search, sort, place](QSqlDatabase db) { return artistIndexRows(db, search, sort, place); },
        [self](bool ok, ArtistIndexAnswer answer) {
            if (!self)
                return;
            // The rows count as good only when the statement ran and the job itself reported
            // success.
            answer.ok = answer.ok && ok;
            self->answered(answer);
        });
}

void ArtistIndexModel::answered(const ArtistIndexAnswer &answer)
{
    // The gate is ended whether or not the statement failed; a failed answer leaves the shown rows
    // as they were.
    const bool again = m_gate.end();
    if (answer.ok)
        apply(answer.rows);
    // No comparison with the parameters: a change meanwhile asked for this rerun.
    if (again)
        refresh();
}

void ArtistIndexModel::apply(const QList<ArtistIndexRow> &rows)
{
    GuiStallTimer stall("ArtistIndexModel::apply");
    // totalArtists counts every row the statement gave, before the recent filter; 120 artists with
    // 15 recent give count 15 and totalArtists 120.
    const int total = int(rows.size());
    QList<ArtistIndexRow> kept;
    // Modes other than 0 and 1, or mode 1 without a library, leave kept empty.
    if (m_recentMode == 0) {
        kept = rows;
    } else if (m_recentMode == 1 && m_lib) {
        for (const ArtistIndexRow &row : rows) {
            if (m_lib->artistRecent(row.name, m_recentDays))
                kept.append(row);
        }
    }
    // Unchanged rows and total skip the model reset and the countChanged signal.
    if (kept == m_rows && total == m_totalArtists)
        return;
    beginResetModel();
    m_rows = kept;
    m_totalArtists = total;
    endResetModel();
    emit countChanged();
}

int ArtistIndexModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant ArtistIndexModel::data(const QModelIndex &index, int role) const
{
    const int r = index.row();
    // Rejects rows out of range as well as invalid indexes.
    if (!index.isValid() || r < 0 || r >= m_rows.size())
        return QVariant();
    const ArtistIndexRow &row = m_rows.at(r);
    switch (role) {
    case NameRole:
        return row.name;
    case AlbCountRole:
        return row.albCount;
    case ComposerWordRole:
        return row.composerWord;
    default:
        return QVariant();
    }
}

QHash<int, QByteArray> ArtistIndexModel::roleNames() const
{
    return {{NameRole, "name"}, {AlbCountRole, "albCount"}, {ComposerWordRole, "composerWord"}};
}
