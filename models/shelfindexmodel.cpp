/*
 * Counts albums per genre shelf for a list model and applies each answer as row removals, moves,
 * inserts and count changes rather than a reset. refresh copies the filters and hands
 * shelfIndexAnswer to runOffGui; answered closes the gate, takes the record, version and
 * several-versions counts, and applies the rows only if the answer's filters still match the
 * model's. A model with a source that is itself unfiltered copies the source's rows instead of
 * querying. applyRows trims by count bounds when unfiltered, may sort by count, and prepends the
 * lead rows before changeRows. Covers and arrival counts are read from the library database on the
 * calling thread.
 */
#include "models/shelfindexmodel.h"

#include "library/albumrows.h"
#include "library/coveraddress.h"
#include "library/guistall.h"
#include "library/schema/schema.h"
#include "models/albumpagequeries.h"
#include "models/findquery.h"
#include "models/offgui.h"
#include "models/searchclauses.h"

#include <QDateTime>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <algorithm>
#include <memory>

using quenlet::models::storeChanged;

namespace {

// sortGenreCounts puts this genre after every other, whatever its count.
const QString unspecified = QStringLiteral("Unspecified");
// The arrival count never looks further back than 30 days.
constexpr qint64 arrivalWindowMs = 2592000000LL;
// Albums arriving within two minutes of the one before belong to one burst.
constexpr double burstGapMs = 120000.0;
// coversOf stops here, while the cover queries fetch up to 24 rows so that rows with repeated
// titles can be skipped.
constexpr int maxCovers = 8;

// album_wall when genre hiding is ready, else album_shelf; both the unfiltered counts and the
// covers read from it.
QString wallOrShelf()
{
    return quenlet::schema::genreHidingReady() ? QStringLiteral("album_wall") : QStringLiteral("album_shelf");
}

// Reads cover addresses until 8 are collected, one per lower-cased title.
QStringList coversOf(QSqlQuery &query)
{
    QStringList out;
    QSet<QString> titles;
    while (out.size() < maxCovers && query.next()) {
        const QString cover = query.value(0).toString();
        const QString title = query.value(1).toString();
        // An empty cover is skipped without claiming its title, so a later row of the same title
        // that has a cover is still taken.
        if (cover.isEmpty() || titles.contains(title))
            continue;
        titles.insert(title);
        out.append(quenlet::art::coverUrl(cover));
    }
    return out;
}

// 0 both when the statement gave no row and when its value is not a number, so callers treat an
// empty answer like a zero count.
int firstInt(QSqlQuery &query)
{
    return query.next() ? query.value(0).toInt() : 0;
}

} // namespace

// The leading U+0001 keeps this lead row's genre apart from the empty genre of the recent lead
// row, so changeRows sees two distinct keys.
QString severalVersionsRowGenre()
{
    return QChar(0x0001) + QStringLiteral("versions");
}

// Stable, so rows of equal count keep their incoming order; {Rock 5, Unspecified 9, Jazz 5}
// becomes Rock 5, Jazz 5, Unspecified 9.
void sortGenreCounts(QList<GenreCount> &rows)
{
    std::stable_sort(rows.begin(), rows.end(), [](const GenreCount &a, const GenreCount &b) {
        const bool aLast = a.genre == unspecified;
        const bool bLast = b.genre == unspecified;
        if (aLast != bLast)
            return bLast;
        return a.count > b.count;
    });
}

// Family faces with more than one member; 0 when the database is closed or both statements fail.
int countSeveralVersions(const QSqlDatabase &db)
{
    if (!db.isOpen())
        return 0;
    QSqlQuery q(db);
    const QString text = QStringLiteral("SELECT count(*) FROM albums%1 WHERE face=1 AND family_n>1");
    // The statement with the index hint goes first; SQLite rejects INDEXED BY naming an index it
    // lacks, and the plain statement is then run instead.
    if (q.exec(text.arg(QStringLiteral(" INDEXED BY i_al_face"))) || q.exec(text.arg(QString())))
        return firstInt(q);
    return 0;
}

// Albums first seen since sinceMs, leaving out large bursts; 0 when the database is closed or the
// statement fails.
int countArrivalsSince(const QSqlDatabase &db, double sinceMs, int libraryAlbums)
{
    if (!db.isOpen())
        return 0;
    // A later sinceMs wins; an earlier one is raised to thirty days ago.
    const double since = std::max(sinceMs, double(QDateTime::currentMSecsSinceEpoch() - arrivalWindowMs));
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.prepare(QStringLiteral("SELECT first_seen, COUNT(*) FROM albums WHERE first_seen >= :since GROUP BY "
                                  "first_seen ORDER BY first_seen")))
        return 0;
    q.bindValue(QStringLiteral(":since"), since);
    if (!q.exec())
        return 0;
    // A burst of this many albums or more is a first scan or a whole drive, not arrivals.
    const int threshold = std::max(50, libraryAlbums / 20);
    // Example with 2000 albums, threshold max(50, 100) = 100: stamps of 3 albums at t, 4 at t+60 s
    // and 120 at t+1 h form bursts of 7 and 120, so 7 is returned. The gap is measured from the
    // previous stamp, so stamps under two minutes apart keep one burst growing.
    int kept = 0;
    int burst = 0;
    bool any = false;
    double previous = 0;
    while (q.next()) {
        const double at = q.value(0).toDouble();
        if (any && at - previous > burstGapMs) {
            if (burst < threshold)
                kept += burst;
            burst = 0;
        }
        burst += q.value(1).toInt();
        previous = at;
        any = true;
    }
    // The last burst is never closed inside the loop, so it is judged here.
    if (burst < threshold)
        kept += burst;
    return kept;
}

namespace {

// A search alone: the albums come through the search indexes, and their shelves are counted over
// the shelves held for the connection. Joining the shelves to thousands of albums by folder cost
// more than all the rest of the answer.
bool searchedShelfRows(const QSqlDatabase &db, const QString &searchQuery, QList<GenreCount> &rows)
{
    const SearchClause clause = searchClause(searchQuery);
    // Words that all go to the full-text indexes test nothing but the album's id: the narrow index
    // of ids tells which ids exist sooner than the albums table.
    const bool idsOnly = fullTextWordCount(clause) == std::min<qsizetype>(4, searchWords(searchQuery).size());
    const QString text = QStringLiteral("SELECT group_concat(id) FROM albums%1 WHERE 1=1%2");
    std::unique_ptr<quenlet::models::ListStatement> q;
    if (idsOnly)
        q = std::make_unique<quenlet::models::ListStatement>(db, text.arg(QStringLiteral(" INDEXED BY i_al_id_dir"), clause.sql));
    if (!q || !q->isPrepared())
        q = std::make_unique<quenlet::models::ListStatement>(db, text.arg(QString(), clause.sql));
    if (!q->isPrepared())
        return false;
    bindSearchQuery(q->query(), searchQuery, clause);
    // group_concat always yields one row, so a missing row means the statement failed.
    if (!q->exec() || !q->query().next())
        return false;
    std::vector<qint64> ids;
    const QByteArray list = q->query().value(0).toByteArray();
    // The statement is released before the shelves are counted on the same connection.
    q.reset();
    // NULL when no album matches.
    if (!list.isEmpty()) {
        for (const QByteArray &id : list.split(',')) {
            bool ok = false;
            // One part that is not a number fails the whole answer; rows is cleared only after
            // success, so on failure the caller's rows stay untouched for its fallback query.
            ids.push_back(id.toLongLong(&ok));
            if (!ok)
                return false;
        }
    }
    QList<std::pair<QString, int>> counts;
    if (!countShelvesOfAlbums(db, ids, counts))
        return false;
    rows.clear();
    for (const auto &[genre, count] : std::as_const(counts))
        rows.append({genre, count});
    return true;
}

} // namespace

ShelfAnswer shelfIndexAnswer(const QSqlDatabase &db, const QString &shelfFilter, const QString &artistFilter,
                             const QString &searchQuery, bool unfiltered, int albumCount, bool withSeveral)
{
    // The three counts start at -1, which answered reads as not counted.
    ShelfAnswer answer{{}, false, shelfFilter, artistFilter, searchQuery, -1, -1, -1};
    if (withSeveral)
        answer.several = countSeveralVersions(db);
    // A search alone tries the id-list path first; when that returns false the general join below
    // answers instead.
    if (!unfiltered && shelfFilter.isEmpty() && artistFilter.isEmpty() && !searchWords(searchQuery).isEmpty()
        && searchedShelfRows(db, searchQuery, answer.rows)) {
        answer.ok = true;
        return answer;
    }
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (unfiltered) {
        answer.ok = q.exec(QStringLiteral("SELECT genre, COUNT(*) c FROM %1 GROUP BY genre ORDER BY genre").arg(wallOrShelf()));
    } else {
        const SearchClause clause = searchClause(searchQuery);
        // ":sf" is bound to an empty string for no shelf, since NULL='' is not true in SQL and
        // would drop every row.
        if (q.prepare(QStringLiteral("SELECT s.genre, COUNT(*) c FROM album_shelf s JOIN albums ON albums.dir=s.dir "
                                     "WHERE (:sf='' OR s.genre=:sf)%1%2 GROUP BY s.genre ORDER BY s.genre")
                          .arg(artistFilterAnd(clause.sql), shelfHiddenClause(searchQuery, artistFilter)))) {
            q.bindValue(QStringLiteral(":sf"), nonNullString(shelfFilter));
            bindArtistFilter(q, artistFilter);
            bindSearchQuery(q, searchQuery, clause);
            answer.ok = q.exec();
        }
    }
    if (answer.ok) {
        while (q.next())
            answer.rows.append({q.value(0).toString(), q.value(1).toInt()});
    }
    // The first statement is finished before the counting queries below reuse the connection.
    q.finish();

    // Example: 10 albums with one family of 3 (1 face, 2 members) give members 2, records 10-2 =
    // 8, faces 1, versions 3+8-1 = 10.
    if (unfiltered && answer.ok && quenlet::schema::genreHidingReady() && albumCount > 0) {
        QSqlQuery c(db);
        const int members = c.exec(QStringLiteral("SELECT COUNT(*) FROM albums WHERE family IS NOT NULL AND face IS NULL"))
                                ? firstInt(c)
                                : 0;
        int faces = 0;
        int versions = 0;
        if (c.exec(QStringLiteral("SELECT COUNT(*), coalesce(SUM(family_n),0) FROM albums WHERE face=1")) && c.next()) {
            faces = c.value(0).toInt();
            versions = c.value(1).toInt();
        }
        answer.records = albumCount - members;
        answer.versions = versions + answer.records - faces;
    }
    return answer;
}

ShelfIndexModel::ShelfIndexModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

ShelfIndexModel::~ShelfIndexModel() = default;

// The count bounds and lead-row settings play no part; only the three filters do.
bool ShelfIndexModel::unfiltered() const
{
    return m_shelfFilter.isEmpty() && m_artistFilter.isEmpty() && m_searchQuery.isEmpty();
}

// Falls back to the sum of the last applied rows while the library reports no albums.
int ShelfIndexModel::librarySize() const
{
    if (m_lib && m_lib->albumCount() >= 1)
        return m_lib->albumCount();
    return m_totalCount;
}

void ShelfIndexModel::setLib(Library *value)
{
    if (m_lib == value)
        return;
    m_lib = value;
    if (value)
        connect(value, &Library::shelvesChanged, this, &ShelfIndexModel::scheduleRefresh);
    emit libraryChanged();
    scheduleRefresh();
}

// Each setter reaches here only when storeChanged reports a new value, so repeated values neither
// signal nor query.
void ShelfIndexModel::paramsUpdated()
{
    emit paramsChanged();
    scheduleRefresh();
}

void ShelfIndexModel::setShelfFilter(const QString &value)
{
    if (storeChanged(m_shelfFilter, value))
        paramsUpdated();
}

void ShelfIndexModel::setArtistFilter(const QString &value)
{
    if (storeChanged(m_artistFilter, value))
        paramsUpdated();
}

void ShelfIndexModel::setSearchQuery(const QString &value)
{
    if (storeChanged(m_searchQuery, value))
        paramsUpdated();
}

void ShelfIndexModel::setMinCount(int value)
{
    if (storeChanged(m_minCount, value))
        paramsUpdated();
}

void ShelfIndexModel::setMaxCount(int value)
{
    if (storeChanged(m_maxCount, value))
        paramsUpdated();
}

void ShelfIndexModel::setByCount(bool value)
{
    if (storeChanged(m_byCount, value))
        paramsUpdated();
}

void ShelfIndexModel::setLeadRecent(bool value)
{
    if (storeChanged(m_leadRecent, value))
        paramsUpdated();
}

void ShelfIndexModel::setLeadSeveral(bool value)
{
    if (storeChanged(m_leadSeveral, value))
        paramsUpdated();
}

// A model cannot be its own source. Every connection from the old source is dropped, and the
// pointer is cleared if the source is destroyed.
void ShelfIndexModel::setSource(ShelfIndexModel *value)
{
    if (value == m_source || value == this)
        return;
    if (m_source)
        disconnect(m_source, nullptr, this, nullptr);
    m_source = value;
    if (value) {
        connect(value, &ShelfIndexModel::countChanged, this, &ShelfIndexModel::scheduleRefresh);
        connect(value, &ShelfIndexModel::severalChanged, this, &ShelfIndexModel::scheduleRefresh);
        connect(value, &QObject::destroyed, this, [this] { m_source = nullptr; });
    }
    emit paramsChanged();
    scheduleRefresh();
}

void ShelfIndexModel::scheduleRefresh()
{
    m_gate.schedule();
}

// Three paths: copying an unfiltered source, clearing when the database is closed, or querying off
// the GUI thread.
void ShelfIndexModel::refresh()
{
    if (m_source && unfiltered()) {
        // The window's several genre views share the one count of the library.
        QList<GenreCount> copy = m_source->m_rows;
        // The source's rows may be in count order; sorting by genre restores the order an
        // unfiltered query gives before this model's own settings apply.
        std::sort(copy.begin(), copy.end(), [](const GenreCount &a, const GenreCount &b) { return a.genre < b.genre; });
        applyRows(copy, m_source->m_several);
        return;
    }
    if (!libraryDatabase().isOpen()) {
        // The several-versions count is kept, as no answer replaced it.
        applyRows({}, m_several);
        return;
    }
    // When begin declines, nothing is queried now; answered runs refresh again when m_gate.end()
    // returns true.
    if (!m_gate.begin())
        return;
    // Values are copied so the worker never reads the model's members.
    const QString shelf = m_shelfFilter;
    const QString artist = m_artistFilter;
    const QString search = m_searchQuery;
    const bool plain = unfiltered();
    const int albums = m_lib ? m_lib->albumCount() : 0;
    // The unfiltered count also serves the copies' lead rows.
    const bool several = m_leadSeveral || plain;
    // The model may be gone by the time the answer arrives; the callback then does nothing.
    QPointer<ShelfIndexModel> self(this);
    runOffGui<ShelfAnswer>(
        "shelves",
        [shelf, artist, search, plain, albums, several](QSqlDatabase db) {
            return shelfIndexAnswer(db, shelf, artist, search, plain, albums, several);
        },
        [self, shelf, artist, search](bool ok, ShelfAnswer answer) {
            if (!self)
                return;
            if (!ok) {
                // No connection: the answer still names what it was asked for.
                answer.shelfFilter = shelf;
                answer.artistFilter = artist;
                answer.searchQuery = search;
            }
            self->answered(answer);
        });
}

void ShelfIndexModel::answered(const ShelfAnswer &answer)
{
    const bool again = m_gate.end();
    // Counts of -1 were not computed and leave the held values alone.
    if (answer.ok && answer.records >= 0 && (answer.records != m_records || answer.versions != m_versions)) {
        m_records = answer.records;
        m_versions = answer.versions;
        emit recordsChanged();
    }
    if (answer.ok && answer.several >= 0 && answer.several != m_several) {
        m_several = answer.several;
        emit severalChanged();
    }
    // The answer was asked for other filters than the model holds now: its rows are not applied,
    // and refresh runs for the current ones.
    const bool stale = answer.shelfFilter != m_shelfFilter || answer.artistFilter != m_artistFilter
                       || answer.searchQuery != m_searchQuery;
    // A model copying its source takes rows only from the source.
    if (answer.ok && !stale && !(m_source && unfiltered()))
        applyRows(answer.rows, m_several);
    if (again || stale)
        refresh();
}

void ShelfIndexModel::applyRows(const QList<GenreCount> &given, int several)
{
    GuiStallTimer stall("ShelfIndexModel::applyRows");
    // The sum is taken before count bounds and lead rows, so m_totalCount covers every given
    // shelf.
    int sum = 0;
    for (const GenreCount &row : given)
        sum += row.count;
    QList<GenreCount> rows = given;
    if (m_minCount > 0 && unfiltered())
        rows.removeIf([this](const GenreCount &row) { return row.count < m_minCount; });
    if (m_maxCount > 0 && unfiltered())
        rows.removeIf([this](const GenreCount &row) { return row.count > m_maxCount; });
    if (m_byCount)
        sortGenreCounts(rows);
    if (m_leadSeveral && several > 0)
        rows.prepend({severalVersionsRowGenre(), 0});
    // Prepended after the several row, so the order is recent, several, then the shelves; both
    // lead rows carry a count of 0.
    if (m_leadRecent)
        rows.prepend({QString(), 0});
    // Nothing is signalled when neither the rows nor the total changed.
    if (rows == m_rows && sum == m_totalCount)
        return;
    changeRows(rows);
    m_totalCount = sum;
    emit countChanged();
}

// Moves the rows to the new ones by genre, so a view keeps the delegates of the shelves that stay.
void ShelfIndexModel::changeRows(const QList<GenreCount> &rows)
{
    // Example: held [A,B,C], wanted [C,A,D]: removal leaves [A,C], C moves to 0 giving [C,A], A
    // matches, D is inserted, ending as [C,A,D].
    QSet<QString> wanted;
    for (const GenreCount &row : rows)
        wanted.insert(row.genre);
    QSet<QString> held;
    for (const GenreCount &row : std::as_const(m_rows))
        held.insert(row.genre);
    // Genres are unique in an answer; anything else is reset whole.
    if (wanted.size() != rows.size() || held.size() != m_rows.size()) {
        beginResetModel();
        m_rows = rows;
        endResetModel();
        return;
    }
    // Runs of unwanted rows are removed from the end backward, so indices of rows before each run
    // stay valid.
    for (int r = int(m_rows.size()) - 1; r >= 0;) {
        if (wanted.contains(m_rows.at(r).genre)) {
            --r;
            continue;
        }
        int first = r;
        while (first > 0 && !wanted.contains(m_rows.at(first - 1).genre))
            --first;
        beginRemoveRows(QModelIndex(), first, r);
        m_rows.remove(first, r - first + 1);
        endRemoveRows();
        r = first - 1;
    }
    // Rows before i already match; a wanted genre is either moved up from later or is new.
    for (int i = 0; i < rows.size();) {
        const QString &genre = rows.at(i).genre;
        if (i < m_rows.size() && m_rows.at(i).genre == genre) {
            ++i;
            continue;
        }
        int from = -1;
        for (int j = i + 1; j < m_rows.size(); ++j) {
            if (m_rows.at(j).genre == genre) {
                from = j;
                break;
            }
        }
        if (from >= 0) {
            beginMoveRows(QModelIndex(), from, from, QModelIndex(), i);
            m_rows.move(from, i);
            endMoveRows();
            ++i;
            continue;
        }
        int last = i;
        // An inserted run grows only over genres not held before, so a held genre ends it and is
        // moved instead.
        while (last + 1 < rows.size() && !held.contains(rows.at(last + 1).genre))
            ++last;
        beginInsertRows(QModelIndex(), i, last);
        m_rows.insert(i, last - i + 1, GenreCount{});
        for (int k = i; k <= last; ++k)
            m_rows[k] = rows.at(k);
        endInsertRows();
        i = last + 1;
    }
    // Genres now line up one for one; runs of changed counts get one dataChanged each.
    for (int i = 0; i < rows.size();) {
        if (m_rows.at(i).count == rows.at(i).count) {
            ++i;
            continue;
        }
        int last = i;
        while (last + 1 < rows.size() && m_rows.at(last + 1).count != rows.at(last + 1).count)
            ++last;
        for (int k = i; k <= last; ++k)
            m_rows[k].count = rows.at(k).count;
        emit dataChanged(index(i), index(last), {CountRole});
        i = last + 1;
    }
}

QStringList ShelfIndexModel::covers(const QString &genre) const
{
    const QSqlDatabase db = libraryDatabase();
    // The empty genre is the recent lead row, which has its own covers.
    if (genre.isEmpty() || !db.isOpen())
        return {};
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.prepare(QStringLiteral("SELECT a.cover, lower(a.title) FROM %1 s JOIN albums a ON a.dir=s.dir WHERE "
                                  "s.genre=? AND a.cover IS NOT NULL AND a.cover<>'' LIMIT 24")
                       .arg(wallOrShelf())))
        return {};
    q.addBindValue(genre);
    return q.exec() ? coversOf(q) : QStringList();
}

// Newest first by first_seen, ties broken by mtime then dir.
QStringList ShelfIndexModel::recentCovers() const
{
    const QSqlDatabase db = libraryDatabase();
    if (!db.isOpen())
        return {};
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT cover, lower(title) FROM albums WHERE cover IS NOT NULL AND cover<>'' ORDER BY "
                               "first_seen DESC, mtime DESC, dir DESC LIMIT 24")))
        return {};
    return coversOf(q);
}

QStringList ShelfIndexModel::severalCovers() const
{
    const QSqlDatabase db = libraryDatabase();
    if (!db.isOpen())
        return {};
    QSqlQuery q(db);
    q.setForwardOnly(true);
    const QString text = QStringLiteral("SELECT cover, lower(title) FROM albums%1 WHERE face=1 AND family_n>1 AND cover "
                                        "IS NOT NULL AND cover<>'' ORDER BY first_seen DESC, mtime DESC, dir DESC "
                                        "LIMIT 24");
    // Falls back to the unhinted statement when the hinted one cannot be prepared.
    if (!q.prepare(text.arg(QStringLiteral(" INDEXED BY i_al_several_new"))) && !q.prepare(text.arg(QString())))
        return {};
    return q.exec() ? coversOf(q) : QStringList();
}

int ShelfIndexModel::severalCount() const
{
    return countSeveralVersions(libraryDatabase());
}

// Example: 7 days gives now minus 604800000 ms; countArrivalsSince raises anything older than
// thirty days, so 60 days counts like 30.
int ShelfIndexModel::recentCount(int days) const
{
    if (days < 1)
        return 0;
    const double since = double(QDateTime::currentMSecsSinceEpoch()) - double(days) * 86400000.0;
    return countArrivalsSince(libraryDatabase(), since, librarySize());
}

int ShelfIndexModel::arrivalsSince(double sinceMs) const
{
    return countArrivalsSince(libraryDatabase(), sinceMs, librarySize());
}

// The first album by lower-cased artist, title and dir under the current filters, or an empty map
// on any failure.
QVariantMap ShelfIndexModel::firstMatch() const
{
    const QSqlDatabase db = libraryDatabase();
    if (!db.isOpen())
        return {};
    const SearchClause clause = searchClause(m_searchQuery);
    const QString where = m_shelfFilter.isEmpty()
                              ? QStringLiteral("1=1") + albumFilterWhere(m_searchQuery, m_artistFilter)
                              : genreClause(false, m_searchQuery, m_artistFilter);
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // arg fills %1 with the artist and search conditions, %2 with the columns and %3 with the
    // WHERE start, so those conditions follow the shelf or album test.
    if (!q.prepare(QStringLiteral("SELECT %2 FROM albums WHERE %3%1 ORDER BY lower(artist),lower(title),dir LIMIT 1")
                       .arg(artistFilterAnd(clause.sql), albumRowColumns(QString(), true, QStringLiteral("albums")),
                            where)))
        return {};
    if (!m_shelfFilter.isEmpty())
        q.bindValue(QStringLiteral(":g"), m_shelfFilter);
    bindArtistFilter(q, m_artistFilter);
    bindSearchQuery(q, m_searchQuery, clause);
    if (!q.exec() || !q.next())
        return {};
    return albumRowFromQuery(q, true);
}

// A linear search; -1 when the genre is not shown.
int ShelfIndexModel::indexOfGenre(const QString &genre) const
{
    for (int i = 0; i < m_rows.size(); ++i) {
        if (m_rows.at(i).genre == genre)
            return i;
    }
    return -1;
}

int ShelfIndexModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: a valid parent has no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant ShelfIndexModel::data(const QModelIndex &index, int role) const
{
    const int r = index.row();
    if (!index.isValid() || r < 0 || r >= m_rows.size())
        return QVariant();
    if (role == GenreRole)
        return m_rows.at(r).genre;
    if (role == CountRole)
        return m_rows.at(r).count;
    return QVariant();
}

QHash<int, QByteArray> ShelfIndexModel::roleNames() const
{
    return {{GenreRole, "genre"}, {CountRole, "count"}};
}
