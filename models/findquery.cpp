#include "models/findquery.h"

#include "albumdb/latinspellings.h"
#include "library/albumrows.h"
#include "library/coveraddress.h"
#include "library/library.h"
#include "library/schema/schema.h"
#include "models/artistindexsql.h"
#include "models/searchclauses.h"
#include "models/tileversions.h"
#include "text/fold.h"

#include <QDebug>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>

namespace {

constexpr int maxFindWords = 4;
// Track hits are looked for in this many albums at most, and the Latin artist names in this many rows.
constexpr int trackAlbumCap = 200;
constexpr int latinArtistCap = 200;
const QList<int> spellingModes{1, 2};
const QString unspecified = QStringLiteral("Unspecified");

bool isLetterOrDigit(char32_t c)
{
    return QChar::isLetterOrNumber(c);
}

QString likePattern(const QString &text)
{
    return QLatin1Char('%') + escapeLike(text) + QLatin1Char('%');
}

QString wordCondition(const QString &word, QVariantList &values)
{
    if (ftsSearchable(word)) {
        values.append(ftsString(word));
        return QStringLiteral("id IN (SELECT rowid FROM albums_fts WHERE albums_fts MATCH ?)");
    }
    values.append(likePattern(word));
    return QStringLiteral("search LIKE ? ESCAPE '\\'");
}

bool prepareAndRun(QSqlQuery &query, const QString &text, const QVariantList &values)
{
    if (!query.prepare(text))
        return false;
    for (const QVariant &value : values)
        query.addBindValue(value);
    return query.exec();
}

int countOf(const QSqlDatabase &db, const QString &text, const QVariantList &values)
{
    QSqlQuery q(db);
    if (!prepareAndRun(q, text, values) || !q.next())
        return 0;
    return q.value(0).toInt();
}

QJsonArray pageOf(const QJsonArray &all, int start, int limit)
{
    QJsonArray out;
    for (int i = std::max(0, start); i < all.size() && out.size() < limit; ++i)
        out.append(all.at(i));
    return out;
}

void findArtists(const QSqlDatabase &db, const QString &term, int limit, int start, bool hideFamilies,
                 QJsonObject &result)
{
    const QString k = escapeLike(artistKey(term));
    // No key contains U+0001: a term without a key finds no artist by key.
    const QString keyPattern = k.isEmpty() ? QString(QChar(0x0001)) : QLatin1Char('%') + k + QLatin1Char('%');
    const QString source = artistRowsSource(QStringLiteral(" AND artist_search LIKE ? ESCAPE '\\'"), true);
    const qsizetype marks = source.count(QStringLiteral("LIKE ?"));
    const QString count = hideFamilies ? artistFamilyAlbumCount(QStringLiteral("a")) : artistAlbumCount(QStringLiteral("a"));
    const QString name = artistDisplayName(QStringLiteral("a"), QString());

    QVariantList keyValues;
    for (qsizetype i = 0; i < marks; ++i)
        keyValues.append(keyPattern);

    QJsonArray entries;
    QStringList shown;
    {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        QVariantList values = keyValues;
        values << QString(k + QLatin1Char('%')) << limit << start;
        if (prepareAndRun(q,
                          QStringLiteral("SELECT COALESCE(%1, MAX(NULLIF(a.kname,''))) a, %3 c FROM %2 a GROUP BY "
                                         "artist_search ORDER BY (artist_search LIKE ? ESCAPE '\\') DESC, c DESC, "
                                         "lower(a), a LIMIT ? OFFSET ?")
                              .arg(name, source, count),
                          values)) {
            while (q.next()) {
                shown.append(q.value(0).toString());
                entries.append(QJsonObject{{QStringLiteral("artist"), q.value(0).toString()},
                                           {QStringLiteral("count"), q.value(1).toInt()}});
            }
        } else {
            qWarning().noquote() << "[find] artists:" << q.lastError().text();
        }
    }
    int total = countOf(db, QStringLiteral("SELECT COUNT(*) FROM (SELECT artist_search FROM %1 m GROUP BY artist_search)")
                                .arg(source),
                        keyValues);

    if (entries.size() < limit && start == 0) {
        const QString latinSource = artistRowsSource(QString(), true);
        for (const QString &spelling : mbtext::latinSpellings(term, spellingModes)) {
            QSqlQuery q(db);
            q.setForwardOnly(true);
            if (!prepareAndRun(q,
                               QStringLiteral("SELECT COALESCE(%1, MAX(NULLIF(a.kname,''))) a, %3 c FROM %2 a WHERE "
                                              "name_latin LIKE ? ESCAPE '\\' GROUP BY artist_search ORDER BY c DESC, "
                                              "lower(a), a LIMIT ?")
                                   .arg(name, latinSource, count),
                               {likePattern(spelling), latinArtistCap}))
                continue;
            bool appended = false;
            while (q.next()) {
                const QString artist = q.value(0).toString();
                if (shown.contains(artist))
                    continue;
                shown.append(artist);
                entries.append(QJsonObject{{QStringLiteral("artist"), artist}, {QStringLiteral("count"), q.value(1).toInt()}});
                appended = true;
            }
            if (appended)
                break;
        }
        total = std::max(total, int(entries.size()));
        while (entries.size() > limit)
            entries.removeLast();
    }
    result.insert(QStringLiteral("artists"), entries);
    result.insert(QStringLiteral("artistsTotal"), total);
}

void findAlbums(const QSqlDatabase &db, const QString &term, const QString &e, int limit, int start,
                const AlbumRowConverter &convert, QJsonObject &result)
{
    const QStringList words = findWords(term);
    FindClause clause = findAlbumClause(words);
    {
        QSqlQuery probe(db);
        if (!prepareAndRun(probe, QStringLiteral("SELECT 1 FROM albums WHERE %1 LIMIT 1").arg(clause.where),
                           clause.values)
            || !probe.next())
            clause = findAlbumLooseClause(words);
    }
    if (quenlet::schema::genreHidingReady()) {
        // A family answers with its face unless the face itself does not match.
        clause.where = QStringLiteral("(%1) AND %2")
                           .arg(clause.where, familyFaceClause(QStringLiteral("albums"),
                                                               QStringLiteral("f.id IN (SELECT id FROM albums WHERE %1)")
                                                                   .arg(clause.where)));
        clause.values += clause.values;
    }

    QList<QVariantMap> rows;
    {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        QVariantList values = clause.values;
        const QString prefix = e + QLatin1Char('%');
        values << prefix << prefix << QString(QStringLiteral("% ") + e + QLatin1Char('%')) << limit << start;
        if (prepareAndRun(q,
                          QStringLiteral("SELECT %1 FROM albums WHERE %2 ORDER BY CASE WHEN artist_search LIKE ? "
                                         "ESCAPE '\\' THEN 1               WHEN search        LIKE ? ESCAPE '\\' THEN "
                                         "1               WHEN search        LIKE ? ESCAPE '\\' THEN 2               "
                                         "ELSE 3 END, lower(artist), lower(title), dir LIMIT ? OFFSET ?")
                              .arg(albumRowColumns(QString(), true, QStringLiteral("albums")), clause.where),
                          values)) {
            while (q.next())
                rows.append(albumRowFromQuery(q, true));
        }
    }
    attachTileVersions(db, rows, false, true);
    QJsonArray albums;
    for (const QVariantMap &row : std::as_const(rows))
        albums.append(convert ? convert(row) : QJsonObject::fromVariantMap(row));
    result.insert(QStringLiteral("albums"), albums);
    result.insert(QStringLiteral("albumsTotal"),
                  countOf(db, QStringLiteral("SELECT COUNT(*) FROM albums WHERE %1").arg(clause.where), clause.values));
}

int trackRank(const QString &folded, const QString &t)
{
    if (folded == t)
        return 0;
    if (folded.startsWith(t)) {
        const QChar next = folded.at(t.size());
        return next.isLetterOrNumber() ? 2 : 1;
    }
    if (folded.contains(QLatin1Char(' ') + t))
        return 3;
    return 4;
}

void findTracks(const QSqlDatabase &db, const QString &t, const QString &like, int limit, int start,
                QJsonObject &result)
{
    QString clause = QStringLiteral("track_search LIKE ? ESCAPE '\\'");
    QVariantList values{like};
    if (quenlet::schema::genreHidingReady()) {
        clause += QStringLiteral(" AND ")
                  + familyFaceClause(QStringLiteral("albums"), QStringLiteral("f.track_search LIKE ? ESCAPE '\\'"));
        values.append(like);
    }
    struct Hit
    {
        int rank;
        QJsonObject entry;
    };
    QList<Hit> hits;
    {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        if (prepareAndRun(q,
                          QStringLiteral("SELECT dir,title,artist,base,accent,tracklist,cover FROM albums WHERE %1 "
                                         "ORDER BY lower(artist), lower(title) LIMIT ?")
                              .arg(clause),
                          values + QVariantList{trackAlbumCap})) {
            while (q.next()) {
                const QJsonArray tracks = QJsonDocument::fromJson(q.value(5).toString().toUtf8()).array();
                for (int k = 0; k < tracks.size(); ++k) {
                    const QString title = tracks.at(k).toObject().value(QStringLiteral("title")).toString();
                    const QString folded = Library::fold(title);
                    if (!folded.contains(t))
                        continue;
                    hits.append({trackRank(folded, t),
                                 QJsonObject{{QStringLiteral("title"), title},
                                             {QStringLiteral("index"), k},
                                             {QStringLiteral("dir"), q.value(0).toString()},
                                             {QStringLiteral("album"), q.value(1).toString()},
                                             {QStringLiteral("artist"), q.value(2).toString()},
                                             {QStringLiteral("base"), q.value(3).toString()},
                                             {QStringLiteral("accent"), q.value(4).toString()},
                                             {QStringLiteral("cover"), quenlet::art::coverUrl(q.value(6).toString())}}});
                }
            }
        }
    }
    std::stable_sort(hits.begin(), hits.end(), [](const Hit &a, const Hit &b) { return a.rank < b.rank; });
    QJsonArray tracks;
    for (qsizetype i = std::max(0, start); i < hits.size() && tracks.size() < limit; ++i)
        tracks.append(hits.at(i).entry);
    result.insert(QStringLiteral("tracks"), tracks);
    result.insert(QStringLiteral("trackHits"), int(hits.size()));
    result.insert(QStringLiteral("tracksTotal"),
                  countOf(db, QStringLiteral("SELECT COUNT(*) FROM albums WHERE %1").arg(clause), values));
}

void findGenres(const QSqlDatabase &db, const QString &t, int limit, int start, QJsonObject &result)
{
    QJsonArray matched;
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (prepareAndRun(q,
                      QStringLiteral("SELECT s.genre, COUNT(*) c FROM album_shelf s JOIN albums ON albums.dir=s.dir "
                                     "GROUP BY s.genre ORDER BY (s.genre=?) ASC, c DESC, s.genre"),
                      {unspecified})) {
        while (q.next()) {
            const QString genre = q.value(0).toString();
            if (Library::fold(genre).contains(t))
                matched.append(QJsonObject{{QStringLiteral("genre"), genre}, {QStringLiteral("count"), q.value(1).toInt()}});
        }
    }
    result.insert(QStringLiteral("genres"), pageOf(matched, start, limit));
    result.insert(QStringLiteral("genresTotal"), int(matched.size()));
}

} // namespace

QStringList findWords(const QString &term)
{
    QStringList words;
    for (const QString &word : searchWords(term)) {
        const QList<uint> points = word.toUcs4();
        qsizetype first = 0;
        qsizetype last = points.size();
        while (first < last && !isLetterOrDigit(points.at(first)))
            ++first;
        while (last > first && !isLetterOrDigit(points.at(last - 1)))
            --last;
        if (first < last)
            words.append(QString::fromUcs4(reinterpret_cast<const char32_t *>(points.constData() + first), last - first));
    }
    if (words.size() > maxFindWords) {
        std::stable_sort(words.begin(), words.end(),
                         [](const QString &a, const QString &b) { return a.size() > b.size(); });
        words = words.mid(0, maxFindWords);
    }
    return words;
}

FindClause findAlbumClause(const QStringList &words)
{
    FindClause clause;
    QStringList parts;
    for (const QString &word : words)
        parts.append(wordCondition(word, clause.values));
    clause.where = parts.isEmpty() ? QStringLiteral("0") : parts.join(QStringLiteral(" AND "));
    return clause;
}

FindClause findAlbumLooseClause(const QStringList &words)
{
    FindClause clause;
    QStringList groups;
    for (const QString &word : words) {
        QStringList alternatives{wordCondition(word, clause.values)};
        alternatives.append(QStringLiteral("artist_search LIKE ? ESCAPE '\\'"));
        clause.values.append(likePattern(word));
        QStringList spellings = mbtext::latinSpellings(word, spellingModes);
        if (!spellings.contains(word))
            spellings.prepend(word);
        for (const QString &spelling : std::as_const(spellings)) {
            alternatives.append(QStringLiteral("name_latin LIKE ? ESCAPE '\\'"));
            clause.values.append(likePattern(spelling));
        }
        groups.append(QLatin1Char('(') + alternatives.join(QStringLiteral(" OR ")) + QLatin1Char(')'));
    }
    clause.where = groups.isEmpty() ? QStringLiteral("0") : groups.join(QStringLiteral(" AND "));
    return clause;
}

QJsonObject findModelRows(const QSqlDatabase &db, const QString &term, const QString &kind, int groupLimit,
                          int pageSize, int offset, const QJsonArray &playlists, const AlbumRowConverter &convert,
                          bool hideFamilies)
{
    QJsonObject result;
    const QString t = Library::fold(term);
    const QString e = escapeLike(t);
    if (e.isEmpty())
        return result;
    const QString like = QLatin1Char('%') + e + QLatin1Char('%');
    const int limit = kind.isEmpty() ? groupLimit : pageSize;
    const int start = kind.isEmpty() ? 0 : offset;
    auto wanted = [&kind](const char *group) { return kind.isEmpty() || kind == QLatin1String(group); };

    if (wanted("artists"))
        findArtists(db, term, limit, start, hideFamilies, result);
    if (wanted("albums"))
        findAlbums(db, term, e, limit, start, convert, result);
    if (wanted("tracks"))
        findTracks(db, t, like, limit, start, result);
    if (wanted("genres"))
        findGenres(db, t, limit, start, result);
    if (wanted("playlists")) {
        result.insert(QStringLiteral("playlists"), pageOf(playlists, start, limit));
        result.insert(QStringLiteral("playlistsTotal"), int(playlists.size()));
    }
    return result;
}
