/*
 * Finds tracks whose titles match a search, off the GUI thread, and shows them as a list model. A
 * setter that changes a parameter, or a shelves change on the library, asks the refresh gate to
 * schedule a refresh. refresh copies the three parameters and runs trackResultsJob on a pool
 * connection through runOffGui. apply then takes the hits back on the GUI thread. It drops results
 * whose parameters no longer match the model's, and it refreshes again when they are stale or when
 * the gate reports another request. m_rows is only ever replaced whole, inside a model reset.
 */
#include "models/trackresultsmodel.h"

#include "library/albumrows.h"
#include "library/guistall.h"
#include "models/offgui.h"
#include "models/searchclauses.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <algorithm>

using quenlet::models::storeChanged;

namespace {

// The most albums the statement returns; the walk over them stops sooner once hitCap hits are
// collected.
constexpr int albumCap = 60;
constexpr int hitCap = 30;

} // namespace

QList<TrackHit> trackResultsJob(const QString &searchQuery, const QString &shelfFilter, const QString &artistFilter,
                                const QSqlDatabase &db)
{
    // An empty search, a closed connection or any word the full-text index cannot serve gives no
    // hits, the same result as a failed statement.
    const QStringList words = searchWords(searchQuery);
    if (words.isEmpty() || !db.isOpen()
        || !std::all_of(words.cbegin(), words.cend(), [](const QString &w) { return ftsSearchable(w); }))
        return {};
    const SearchClause clause = searchClause(searchQuery);
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // %1 takes the artist filter condition joined to the search clause, and %2 the album row
    // columns plus tracklist. An empty :sf turns the shelf condition off; otherwise only albums
    // shelved under that genre pass.
    if (!q.prepare(QStringLiteral("SELECT %2 FROM albums WHERE (:sf='' OR dir IN (SELECT dir FROM album_shelf WHERE "
                                  "genre=:sf))%1 LIMIT :acap")
                       .arg(artistFilterAnd(clause.sql),
                            albumRowColumns(QStringLiteral(",tracklist"), true, QStringLiteral("albums")))))
        return {};
    // A null QString would bind as SQL NULL, for which :sf='' is not true, so every album would
    // fail the shelf condition.
    q.bindValue(QStringLiteral(":sf"), nonNullString(shelfFilter));
    bindArtistFilter(q, artistFilter);
    bindSearchQuery(q, searchQuery, clause);
    q.bindValue(QStringLiteral(":acap"), albumCap);
    QList<TrackHit> hits;
    if (!q.exec())
        return hits;
    while (hits.size() < hitCap && q.next()) {
        const QVariantMap album = albumRowFromQuery(q, true);
        // Text that does not parse as a JSON array yields an empty array, so that album gives no
        // hits.
        const QJsonArray tracks = QJsonDocument::fromJson(q.value(10).toString().toUtf8()).array();
        // The set is per album, so the same title on two different albums still gives two hits.
        QSet<QString> seen;
        for (int i = 0; i < tracks.size() && hits.size() < hitCap; ++i) {
            const QString title = tracks.at(i).toObject().value(QStringLiteral("title")).toString();
            const QString folded = Library::fold(title);
            // A plain substring test on the folded title: the words "love" and "song" match "a
            // love song" but not "love me", and "love" also matches "glove".
            const bool all = std::all_of(words.cbegin(), words.cend(),
                                         [&folded](const QString &w) { return folded.contains(w, Qt::CaseSensitive); });
            // A title repeated on the album (a bonus disc) is one hit.
            if (!all || seen.contains(folded))
                continue;
            seen.insert(folded);
            // trackIndex is the position in the album's tracklist array, counting the titles that
            // were skipped.
            hits.append({title, album.value(QStringLiteral("title")).toString(),
                         album.value(QStringLiteral("artist")).toString(), album.value(QStringLiteral("cover")).toString(),
                         album.value(QStringLiteral("base")).toString(), album.value(QStringLiteral("accent")).toString(),
                         album.value(QStringLiteral("badge")).toString(), album.value(QStringLiteral("path")).toString(),
                         i, album});
        }
    }
    return hits;
}

TrackResultsModel::TrackResultsModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

TrackResultsModel::~TrackResultsModel() = default;

void TrackResultsModel::setLib(Library *value)
{
    if (m_lib == value)
        return;
    m_lib = value;
    if (value)
        connect(value, &Library::shelvesChanged, this, &TrackResultsModel::scheduleRefresh);
    emit libraryChanged();
    scheduleRefresh();
}

void TrackResultsModel::paramsUpdated()
{
    emit paramsChanged();
    scheduleRefresh();
}

void TrackResultsModel::setSearchQuery(const QString &value)
{
    if (storeChanged(m_searchQuery, value))
        paramsUpdated();
}

void TrackResultsModel::setShelfFilter(const QString &value)
{
    if (storeChanged(m_shelfFilter, value))
        paramsUpdated();
}

void TrackResultsModel::setArtistFilter(const QString &value)
{
    if (storeChanged(m_artistFilter, value))
        paramsUpdated();
}

void TrackResultsModel::scheduleRefresh()
{
    m_gate.schedule();
}

void TrackResultsModel::refresh()
{
    // An empty search clears the rows without touching the database or the gate, and resets the
    // model only when there was something to clear.
    if (m_searchQuery.isEmpty()) {
        if (!m_rows.isEmpty()) {
            beginResetModel();
            m_rows.clear();
            endResetModel();
            emit countChanged();
        }
        return;
    }
    // Each begin that succeeds is paired with the m_gate.end() call in apply.
    if (!m_gate.begin())
        return;
    // Copies are taken so that apply can compare the parameters the job ran with against the
    // model's current ones.
    const QString search = m_searchQuery;
    const QString shelf = m_shelfFilter;
    const QString artist = m_artistFilter;
    // The QPointer drops the result when the model was destroyed before the job finished.
    QPointer<TrackResultsModel> self(this);
    runOffGui<QList<TrackHit>>(
        "tracks",
        [search, shelf, artist](QSqlDatabase db) { return trackResultsJob(search, shelf, artist, db); },
        [self, search, shelf, artist](bool ok, QList<TrackHit> hits) {
            if (self)
                self->apply(ok, hits, search, shelf, artist);
        });
}

void TrackResultsModel::apply(bool ok, const QList<TrackHit> &hits, const QString &searchQuery,
                              const QString &shelfFilter, const QString &artistFilter)
{
    // end is called before anything else, so the gate is closed on the failure path as well as the
    // success path.
    const bool again = m_gate.end();
    // Example: a job starts for "ab" while the user types "abc"; its hits are stale and are thrown
    // away, and refresh runs again for "abc".
    const bool stale =
        searchQuery != m_searchQuery || shelfFilter != m_shelfFilter || artistFilter != m_artistFilter;
    // On failure or staleness the previous rows stay shown.
    if (ok && !stale) {
        GuiStallTimer stall("TrackResultsModel::apply");
        beginResetModel();
        m_rows = hits;
        endResetModel();
        emit countChanged();
    }
    if (again || stale)
        refresh();
}

int TrackResultsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant TrackResultsModel::data(const QModelIndex &index, int role) const
{
    const int r = index.row();
    // An invalid index reports row -1, which the range check also rejects.
    if (!index.isValid() || r < 0 || r >= m_rows.size())
        return QVariant();
    const TrackHit &hit = m_rows.at(r);
    switch (role) {
    case TrackRole:
        return hit.track;
    case AlbumTitleRole:
        return hit.albumTitle;
    case ArtistRole:
        return hit.artist;
    case CoverRole:
        return hit.cover;
    case BaseRole:
        return hit.base;
    case AccentRole:
        return hit.accent;
    case BadgeRole:
        return hit.badge;
    case TrackIndexRole:
        return hit.trackIndex;
    case PathRole:
        return hit.path;
    case AlbumRole:
        return hit.album;
    default:
        return QVariant();
    }
}

QHash<int, QByteArray> TrackResultsModel::roleNames() const
{
    return {{TrackRole, "track"},         {AlbumTitleRole, "albumTitle"}, {ArtistRole, "artist"},
            {CoverRole, "cover"},         {BaseRole, "base"},             {AccentRole, "accent"},
            {BadgeRole, "badge"},         {TrackIndexRole, "trackIndex"}, {PathRole, "path"},
            {AlbumRole, "album"}};
}
