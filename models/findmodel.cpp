/*
 * Runs the grouped search pane from the GUI thread. setTerm starts a background find of the first
 * groupLimit rows of every group. seeAll and more fetch one group seeAllPage rows at a time. Each
 * change that makes pending answers stale raises m_generation, and each callback drops an answer
 * whose captured generation differs. Clearing an answered term parks it, so the same term within
 * parkingMs shows the kept answer without a new find. Matching playlists are worked out on the GUI
 * thread from the Library and handed to the worker.
 */
#include "models/findmodel.h"

#include "library/schema/schema.h"
#include "models/findquery.h"
#include "models/offgui.h"

#include <QDateTime>
#include <QSqlDatabase>

namespace {

// Rows asked per group in the grouped answer.
constexpr int groupLimit = 12;
// Rows asked per page when one group is listed in full.
constexpr int seeAllPage = 100;
// The answer keys checked to tell whether a find found anything.
const QStringList groups{QStringLiteral("artists"), QStringLiteral("albums"), QStringLiteral("tracks"),
                         QStringLiteral("genres"), QStringLiteral("playlists")};

// The row converter handed to findModelRows; each album row map becomes its JSON object as it
// stands.
QJsonObject albumEntry(const QVariantMap &row)
{
    return QJsonObject::fromVariantMap(row);
}

} // namespace

FindModel::FindModel(QObject *parent)
    : QObject(parent)
{
}

FindModel::~FindModel() = default;

void FindModel::setLib(Library *value)
{
    // Every connection from the old library to this model is cut. The new one's shelvesChanged
    // reruns the current find.
    if (m_lib == value)
        return;
    if (m_lib)
        disconnect(m_lib, nullptr, this, nullptr);
    m_lib = value;
    if (value)
        connect(value, &Library::shelvesChanged, this, &FindModel::libraryShelvesChanged);
    emit libraryChanged();
}

void FindModel::libraryShelvesChanged()
{
    // A parked term is not refreshed; m_term is empty while parked.
    if (!m_term.isEmpty())
        ask();
}

void FindModel::clearAll()
{
    // Already not listing: nothing to clear and no signal.
    if (m_allKind.isEmpty())
        return;
    m_allKind.clear();
    m_allRows.clear();
    m_allTotal = 0;
    emit allChanged();
}

void FindModel::setTerm(const QString &value)
{
    if (value == m_term)
        return;
    // The test clock wins when set.
    const qint64 now = m_now ? m_now() : QDateTime::currentMSecsSinceEpoch();

    // Clearing after an answer keeps m_found and m_answered. The generation rises so a page or
    // find still running is dropped. A clear before any answer goes on to the last branch instead.
    if (value.isEmpty() && m_answered) {
        // Parked: the answer stays for the same term typed again soon.
        m_parkedTerm = m_term;
        m_parkedAt = now;
        m_term.clear();
        ++m_generation;
        m_loadingMore = false;
        emit termChanged();
        return;
    }
    // The parked term typed again within the window: m_found still holds its answer, so no find
    // runs and foundChanged is not emitted.
    if (!value.isEmpty() && value == m_parkedTerm && now - m_parkedAt < parkingMs) {
        m_term = value;
        m_parkedTerm.clear();
        emit termChanged();
        return;
    }
    m_parkedTerm.clear();
    // Coming from parked or empty into a new term: the old answer is dropped at once so it never
    // shows under the new term.
    if (m_term.isEmpty()) {
        // Leaving the parked state for another term.
        m_answered = false;
        m_found.clear();
        clearAll();
        emit foundChanged();
    }
    m_term = value;
    ++m_generation;
    clearAll();
    emit termChanged();
    if (!value.isEmpty()) {
        ask();
        return;
    }
    // Cleared before an answer arrived: the stale rows are dropped and empty() stays false.
    m_answered = false;
    m_found.clear();
    emit foundChanged();
}

QJsonArray FindModel::matchingPlaylists() const
{
    // The term and each name are compared folded as substrings. An empty fold finds no playlist,
    // and "tracks" is the length of the playlist's track list.
    const QString f = Library::fold(m_term);
    QJsonArray out;
    if (!m_lib || f.isEmpty())
        return out;
    for (const QVariant &entry : m_lib->playlists()) {
        const QVariantMap playlist = entry.toMap();
        const QString name = playlist.value(QStringLiteral("name")).toString();
        if (Library::fold(name).contains(f))
            out.append(QJsonObject{{QStringLiteral("name"), name},
                                   {QStringLiteral("tracks"), int(playlist.value(QStringLiteral("tracks")).toList().size())}});
    }
    return out;
}

void FindModel::ask()
{
    // Term, generation and playlists are copied for the worker; QPointer turns a model destroyed
    // before the answer into a skipped callback.
    const int generation = m_generation;
    const QString term = m_term;
    const QJsonArray playlists = matchingPlaylists();
    QPointer<FindModel> self(this);
    runOffGui<QVariantMap>(
        "find",
        [term, playlists](QSqlDatabase db) {
            return findModelRows(db, term, QString(), groupLimit, 0, 0, playlists, albumEntry,
                                 quenlet::schema::genreHidingReady())
                .toVariantMap();
        },
        [self, generation](bool ok, QVariantMap answer) {
            // A failed find leaves the previous answer in place.
            if (!self || self->m_generation != generation || !ok)
                return;
            const bool any = std::any_of(groups.cbegin(), groups.cend(), [&answer](const QString &group) {
                return !answer.value(group).toList().isEmpty();
            });
            // An answer with every group empty is stored as an empty map, which makes empty()
            // true.
            self->m_found = any ? answer : QVariantMap();
            self->m_answered = true;
            emit self->foundChanged();
        });
}

void FindModel::seeAll(const QString &kind)
{
    if (m_term.isEmpty() || kind.isEmpty())
        return;
    // Raising the generation also drops a grouped answer still on its way.
    ++m_generation;
    m_allKind = kind;
    m_allRows.clear();
    m_allTotal = 0;
    m_loadingMore = false;
    emit allChanged();
    askPage();
}

void FindModel::more()
{
    // After seeAll the total is 0 until the first page lands, so more() waits; seeAll asks that
    // page itself.
    if (m_allKind.isEmpty() || m_loadingMore || m_allRows.size() >= m_allTotal)
        return;
    askPage();
}

void FindModel::closeAll()
{
    if (m_allKind.isEmpty())
        return;
    // Also drops a find answer still on its way.
    ++m_generation;
    clearAll();
}

void FindModel::askPage()
{
    // The flag keeps more() from asking the same offset twice while a page is out.
    m_loadingMore = true;
    const int generation = m_generation;
    const QString term = m_term;
    const QString kind = m_allKind;
    const int offset = int(m_allRows.size());
    // Playlists are worked out only when that group is listed; other kinds ignore them.
    const QJsonArray playlists = kind == QLatin1String("playlists") ? matchingPlaylists() : QJsonArray();
    QPointer<FindModel> self(this);
    runOffGui<QVariantMap>(
        "findall",
        [term, kind, offset, playlists](QSqlDatabase db) {
            return findModelRows(db, term, kind, groupLimit, seeAllPage, offset, playlists, albumEntry,
                                 quenlet::schema::genreHidingReady())
                .toVariantMap();
        },
        [self, generation, kind](bool ok, QVariantMap answer) {
            // A stale answer returns before touching m_loadingMore, which belongs to the newer
            // request.
            if (!self || self->m_generation != generation)
                return;
            self->m_loadingMore = false;
            if (!ok)
                return;
            // Tracks page by matching titles ("trackHits"), not by matching albums
            // ("tracksTotal").
            const QString totalKey = kind == QLatin1String("tracks") ? QStringLiteral("trackHits")
                                                                     : kind + QStringLiteral("Total");
            const QVariantList page = answer.value(kind).toList();
            self->m_allRows += page;
            // An empty page ends the scrolling.
            self->m_allTotal = page.isEmpty() ? int(self->m_allRows.size())
                                              : std::max(answer.value(totalKey).toInt(), int(self->m_allRows.size()));
            emit self->allChanged();
        });
}
