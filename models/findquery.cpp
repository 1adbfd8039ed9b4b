/*
 * Answers the grouped find. For a folded term it fills one JSON object with a page and a total for
 * artists, albums, tracks, genres and playlists. findRows answers each group either with SQL
 * statements, the find* functions, or from HeldTexts. HeldTexts is a per-connection copy of the
 * albums' search texts, artist sums, genres and shelves, read once and reused until data_version
 * or total_changes shows a write. A group whose held part cannot be read falls back to its
 * statements, as do albums and tracks when a held statement fails. The held functions follow the
 * statements' matching, order and totals step by step. countShelvesOfAlbums reuses the held
 * shelves to count genres over a set of albums.
 */
#include "models/findquery.h"

#include "albumdb/latinspellings.h"
#include "library/albumrows.h"
#include "library/coveraddress.h"
#include "library/library.h"
#include "library/schema/schema.h"
#include "models/artistindexsql.h"
#include "models/offgui.h"
#include "models/searchclauses.h"
#include "models/tileversions.h"
#include "text/fold.h"

#include <QDateTime>
#include <QDebug>
#include <QHash>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <algorithm>
#include <atomic>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// findWords keeps the longest words up to this count.
constexpr int maxFindWords = 4;
// Track hits are looked for in this many albums at most, and the Latin artist names in this many rows.
constexpr int trackAlbumCap = 200;
constexpr int latinArtistCap = 200;
const QList<int> spellingModes{1, 2};
// The genre that genre lists place after every other.
const QString unspecified = QStringLiteral("Unspecified");

bool isLetterOrDigit(char32_t c)
{
    // Tested per Unicode code point, so letters outside the BMP count too.
    return QChar::isLetterOrNumber(c);
}

QString likePattern(const QString &text)
{
    // Substring pattern; every statement pairs escapeLike's output with ESCAPE '\\'.
    return QLatin1Char('%') + escapeLike(text) + QLatin1Char('%');
}

QString wordCondition(const QString &word, QVariantList &values)
{
    // Exactly one bound value is appended per condition, so `values` stays in step with the ?
    // marks as conditions are joined.
    if (ftsSearchable(word)) {
        values.append(ftsString(word));
        return QStringLiteral("id IN (SELECT rowid FROM albums_fts WHERE albums_fts MATCH ?)");
    }
    values.append(likePattern(word));
    return QStringLiteral("search LIKE ? ESCAPE '\\'");
}

bool prepareAndRun(QSqlQuery &query, const QString &text, const QVariantList &values)
{
    // Values are bound in list order, positionally.
    if (!query.prepare(text))
        return false;
    for (const QVariant &value : values)
        query.addBindValue(value);
    return query.exec();
}

int countOf(const QSqlDatabase &db, const QString &text, const QVariantList &values)
{
    QSqlQuery q(db);
    // A failed statement or a missing row reads as 0.
    if (!prepareAndRun(q, text, values) || !q.next())
        return 0;
    return q.value(0).toInt();
}

QJsonArray pageOf(const QJsonArray &all, int start, int limit)
{
    QJsonArray out;
    // A negative start reads as 0.
    for (int i = std::max(0, start); i < all.size() && out.size() < limit; ++i)
        out.append(all.at(i));
    return out;
}

void findArtists(const QSqlDatabase &db, const QString &term, int limit, int start, bool hideFamilies,
                 QJsonObject &result)
{
    // The key is escaped once and used both as a substring pattern and, below, as a prefix
    // pattern.
    const QString k = escapeLike(artistKey(term));
    // No key contains U+0001: a term without a key finds no artist by key.
    const QString keyPattern = k.isEmpty() ? QString(QChar(0x0001)) : QLatin1Char('%') + k + QLatin1Char('%');
    // The filter lands in every member select of the source, so one key value is bound per LIKE
    // mark. With composers that makes three marks.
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
        // After the key values come the prefix pattern for the order (key matches starting with
        // the term first), the limit and the offset.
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
    // Total: the distinct keys matching, unpaged.
    int total = countOf(db, QStringLiteral("SELECT COUNT(*) FROM (SELECT artist_search FROM %1 m GROUP BY artist_search)")
                                .arg(source),
                        keyValues);

    // Only on a first page that the key left short, each Latin spelling of the term is tried in
    // turn. Its artists are appended unless already shown, and the first spelling that adds any
    // ends the loop. The total is raised to the entries, and the entries are cut back to the
    // limit.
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
        // The strict clause is probed with LIMIT 1. If nothing matches, or the probe fails, the
        // loose clause takes over.
        if (!prepareAndRun(probe, QStringLiteral("SELECT 1 FROM albums WHERE %1 LIMIT 1").arg(clause.where),
                           clause.values)
            || !probe.next())
            clause = findAlbumLooseClause(words);
    }
    // The clause text appears twice, in the outer WHERE and in the face test, so its values are
    // bound twice in the same order: two values become four.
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
        // Order ranks: 1 when the artist key or the search text starts with the term, 2 when the
        // term follows a blank in the search text, else 3. Then artist, title and dir.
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

// Example with t="love": "love" gives 0, "love me" 1, "lovely" 2, "my love" 3 and "glove" 4.
// at(t.size()) is in range because a prefix that is not equal is shorter.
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
    // Albums are chosen by track_search, at most trackAlbumCap in artist and title order. Each
    // tracklist JSON is then parsed and every folded title holding t is a hit.
    QString clause = QStringLiteral("track_search LIKE ? ESCAPE '\\'");
    QVariantList values{like};
    if (quenlet::schema::genreHidingReady()) {
        clause += QStringLiteral(" AND ")
                  + familyFaceClause(QStringLiteral("albums"), QStringLiteral("f.track_search LIKE ? ESCAPE '\\'"));
        // A second copy of the pattern for the face test's own mark.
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
    // Stable, so within a rank hits keep album order and track order.
    std::stable_sort(hits.begin(), hits.end(), [](const Hit &a, const Hit &b) { return a.rank < b.rank; });
    QJsonArray tracks;
    for (qsizetype i = std::max(0, start); i < hits.size() && tracks.size() < limit; ++i)
        tracks.append(hits.at(i).entry);
    result.insert(QStringLiteral("tracks"), tracks);
    // trackHits counts titles in the scanned albums; tracksTotal counts every matching album,
    // uncapped.
    result.insert(QStringLiteral("trackHits"), int(hits.size()));
    result.insert(QStringLiteral("tracksTotal"),
                  countOf(db, QStringLiteral("SELECT COUNT(*) FROM albums WHERE %1").arg(clause), values));
}

void findGenres(const QSqlDatabase &db, const QString &t, int limit, int start, QJsonObject &result)
{
    QJsonArray matched;
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // All genres are read with their album counts and filtered here by folded substring.
    // Unspecified goes last, then more albums first, then name.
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


// ---- The library's find texts, held between finds ----
//
// Every group but the albums of longer words is answered from texts read once and held for the
// connection: scanning the wide albums table for each typed letter costs far more than the find
// itself. The held texts answer exactly as the statements above do. SQLite's LIKE (no ICU here)
// matches ASCII letters in either case and every other character only itself, so texts and
// needles are held as UTF-8 with ASCII letters lowered, and "LIKE '%x%'" is a byte search; 0xFF,
// never part of UTF-8, parts the albums' texts. SQLite's lower() lowers ASCII letters only and
// orders text by its UTF-8 bytes, as QByteArray does.

QByteArray likeBytes(const QString &text)
{
    // Only bytes A–Z change; the bytes of multibyte UTF-8 sequences are all 0x80 or above and pass
    // through.
    QByteArray out = text.toUtf8();
    for (char &c : out) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return out;
}

// The first place of the needle (two bytes or more) in the bytes, or nullptr. Sixteen places are
// tested at once for the needle's first and last byte, and only where both match is the rest
// compared: the short needles of a search being typed match their first byte all over a text.
const char *findBytes(const char *hay, size_t n, const char *needle, size_t k)
{
#ifdef __SSE2__
    // The SSE path needs at least k+15 bytes of text so that both 16-byte loads, at i and at
    // i+k-1, stay inside it.
    if (k >= 2 && n >= k + 15) {
        const __m128i first = _mm_set1_epi8(needle[0]);
        const __m128i last = _mm_set1_epi8(needle[k - 1]);
        size_t i = 0;
        // The loop bound keeps the second load inside the text; the tail left over goes to memmem.
        for (; i + k - 1 + 16 <= n; i += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(hay + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(hay + i + k - 1));
            // Bit j is set where byte i+j equals the needle's first byte and byte i+j+k-1 its last
            // byte.
            auto mask = unsigned(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
            while (mask != 0) {
                // The lowest set bit is the earliest candidate, so the first place in the text is
                // returned.
                const auto bit = size_t(__builtin_ctz(mask));
                // For a two-byte needle the first and last bytes are the whole needle.
                if (k == 2 || std::memcmp(hay + i + bit + 1, needle + 1, k - 2) == 0)
                    return hay + i + bit;
                mask &= mask - 1;
            }
        }
        return static_cast<const char *>(memmem(hay + i, n - i, needle, k));
    }
#endif
    // One-byte needles and texts too short for the loads go straight to memmem.
    return static_cast<const char *>(memmem(hay, n, needle, k));
}

bool holds(QByteArrayView text, const QByteArray &needle)
{
    // An empty needle is held by every text, as LIKE '%%' matches any non-NULL text.
    if (needle.isEmpty())
        return true;
    return text.size() >= needle.size()
           && findBytes(text.data(), size_t(text.size()), needle.constData(), size_t(needle.size()));
}

// A text value as SQLite orders it: NULL first, then by bytes.
struct SqlText
{
    // True by default, so a default SqlText sorts as a NULL name.
    bool null = true;
    QString text;
    QByteArray bytes;
    // ASCII-lowered bytes, ordering as SQLite's lower() does.
    QByteArray lowered;

    static SqlText of(const QVariant &value)
    {
        SqlText t;
        t.null = value.isNull();
        t.text = value.toString();
        t.bytes = t.text.toUtf8();
        t.lowered = likeBytes(t.text);
        return t;
    }
};

bool sqlLess(bool aNull, const QByteArray &a, bool bNull, const QByteArray &b)
{
    // NULL sorts before every text, and two NULLs are not less than each other.
    if (aNull || bNull)
        return aNull && !bNull;
    return a < b;
}

// "lower(a), a".
bool nameLess(const SqlText &a, const SqlText &b)
{
    if (a.null != b.null)
        return a.null;
    if (a.lowered != b.lowered)
        return a.lowered < b.lowered;
    return a.bytes < b.bytes;
}

// One text column of every album, in the albums' order, end to end.
struct HeldColumn
{
    // Each album's lowered text, followed by a 0xFF byte. A NULL text adds no bytes, only its
    // separator.
    QByteArray bytes;
    // The offset of each album's text, plus one end offset added by finish().
    std::vector<int> starts;
    std::vector<char> nulls;

    // Must follow the last append: at(i) reads starts[i+1].
    void finish() { starts.push_back(int(bytes.size())); }
    QByteArrayView at(size_t i) const
    {
        // The length leaves out the separator byte.
        return QByteArrayView(bytes.constData() + starts[i], starts[i + 1] - starts[i] - 1);
    }
    // "text LIKE '%needle%'" for album i.
    bool like(size_t i, const QByteArray &needle) const { return !nulls[i] && holds(at(i), needle); }
    // "text LIKE 'needle%'".
    bool likeStart(size_t i, const QByteArray &needle) const { return !nulls[i] && at(i).startsWith(needle); }
    // Sets hit[i] for every album whose text holds the needle: one pass over all texts.
    void mark(const QByteArray &needle, std::vector<char> &hit) const
    {
        if (needle.isEmpty()) {
            // An empty needle marks every non-NULL text; hits set earlier stay set.
            for (size_t i = 0; i < nulls.size(); ++i)
                hit[i] = hit[i] || !nulls[i];
            return;
        }
        const char *base = bytes.constData();
        const char *p = base;
        const char *end = base + bytes.size();
        // One search runs over the whole buffer. A needle from likeBytes is UTF-8 and holds no
        // 0xFF, so a match never spans two texts, and a NULL text, holding no bytes, is never
        // found.
        while (p < end) {
            const char *found = findBytes(p, size_t(end - p), needle.constData(), size_t(needle.size()));
            if (!found)
                break;
            // upper_bound gives the first start after the match, so the album is the one before
            // it. With starts {0,4,9} and a match at 5, upper_bound gives 2 and the album is 1.
            const size_t i = size_t(std::upper_bound(starts.begin(), starts.end(), int(found - base)) - starts.begin()) - 1;
            hit[i] = 1;
            // The search goes on from the next album's start, so each album is found once.
            p = base + starts[i + 1];
        }
    }
};

struct HeldAlbum
{
    qint64 id = 0;
    // -1 when the album has no family.
    int family = -1;
    // True only for a family member whose face column is not NULL; readAlbums clears it otherwise.
    bool face = false;
};

struct HeldArtist
{
    bool keyNull = true;
    // The key's bytes, ASCII-lowered like the column texts.
    QByteArray key;
    SqlText shownName;   // the artist's shown spelling, NULL when no album of its own names it
    SqlText name;        // that, or the largest of the group's other names
    // Album rows, composer rows left out.
    int count = 0;
    // The count under the family rule.
    int familyCount = 0;
};

// The rows of the artists' row source with a Latin-letter name, summed per artist, Latin name and
// other name.
struct HeldLatin
{
    // The place in HeldTexts::artists.
    int artist = 0;
    // The Latin-letter name's lowered bytes.
    QByteArray latin;
    SqlText otherName;
    // Plain and family counts of this group's rows.
    int count = 0;
    int familyCount = 0;
};

// What the track group shows of one album, read when first needed.
struct TrackAlbum
{
    QString dir, title, artist, base, accent, cover;
    QStringList titles;
    // The folded titles, at the same places as titles.
    QStringList folded;
};

// The parts are read when a find first needs them, each once for as long as they are held.
struct HeldTexts
{
    // When this set was made; heldTexts reads a stale set again no sooner than heldRereadMs after
    // it.
    qint64 readAt = 0;
    // The value written into the connection's temp.user_version when the set was made.
    int token = 0;
    // The connection's data version and total_changes() when the set was made; any difference
    // means a write since.
    qint64 dataVersion = -1;
    qint64 changes = -1;

    bool albumsRead = false;
    std::vector<HeldAlbum> albums; // ordered by lower(artist), lower(title), dir
    // Each column holds one text per album, at the album's place in albums.
    HeldColumn artistKeys, search, tracks, nameLatin;
    std::vector<std::vector<int>> faces; // per family, the places of its faces
    QHash<qint64, int> placeOf;           // by album id
    // Kept across finds, capped at heldTrackAlbumCap.
    QHash<qint64, TrackAlbum> trackAlbums;
    // The last text the track group looked for, and the albums whose tracks held it.
    QByteArray lastTrackNeedle;
    std::vector<int> lastTrackHits;

    bool artistsRead = false;
    std::vector<HeldArtist> artists;
    std::vector<HeldLatin> latin;

    bool genresRead = false;
    // Genres with counts, in the order findGenres gives.
    QList<std::pair<QString, int>> genres;
    // At the same places as genres.
    QStringList foldedGenres;

    bool shelvesRead = false;
    QStringList shelfNames; // in genre order
    // For each album id, the places in shelfNames of its shelves.
    QHash<qint64, std::vector<int>> shelvesOf;
};

// Albums read for the track group are kept up to this many.
constexpr int heldTrackAlbumCap = 3000;

// Guards heldByConnection; a HeldTexts itself is used by its connection's thread only.
std::mutex heldLock;
// Ordered by connection name; eviction takes names from the front.
std::map<QString, std::shared_ptr<HeldTexts>> heldByConnection;
std::atomic<int> lastToken{0};
// At most this many connections keep their texts.
constexpr size_t heldConnectionCap = 8;
// Texts found out of date this soon after they were read are not read again yet.
constexpr qint64 heldRereadMs = 2000;

// A text column read as its stored UTF-8 bytes.
QString likeColumn(const QString &column)
{
    // Read as a blob, the value comes back as the stored UTF-8 bytes, with no decoding.
    return QStringLiteral("CAST(%1 AS BLOB)").arg(column);
}

// The bytes of a text with ASCII letters lowered; NULL stays apart from an empty text.
void appendLike(HeldColumn &column, const QVariant &value)
{
    // The start is taken before appending. A NULL value appends nothing, and nulls marks it apart
    // from an empty text.
    column.starts.push_back(int(column.bytes.size()));
    column.nulls.push_back(value.isNull());
    const qsizetype from = column.bytes.size();
    column.bytes += value.toByteArray();
    for (qsizetype i = from; i < column.bytes.size(); ++i) {
        const char c = column.bytes.at(i);
        if (c >= 'A' && c <= 'Z')
            column.bytes[i] = char(c - 'A' + 'a');
    }
    column.bytes += char(0xFF);
}

bool readAlbums(const QSqlDatabase &db, HeldTexts &h)
{
    // The table in its own order, then the list order from its index alone: walking the index and
    // the table together reads the table's pages out of order.
    QHash<qint64, int> placeOf;
    {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        // The place of each id is its rank in this order, counted from 0.
        if (!q.exec(QStringLiteral("SELECT id FROM albums ORDER BY lower(artist), lower(title), dir")))
            return false;
        while (q.next())
            placeOf.insert(q.value(0).toLongLong(), int(placeOf.size()));
    }
    struct Row
    {
        QVariant key, search, tracks, latin;
        HeldAlbum album;
        QVariant family;
    };
    // One slot per place, filled in the table's order.
    std::vector<Row> rows(size_t(placeOf.size()));
    {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        if (!q.exec(QStringLiteral("SELECT id, %1, %2, %3, %4, family, face FROM albums")
                        .arg(likeColumn(QStringLiteral("artist_search")), likeColumn(QStringLiteral("search")),
                             likeColumn(QStringLiteral("track_search")), likeColumn(QStringLiteral("name_latin")))))
            return false;
        size_t seen = 0;
        while (q.next()) {
            const auto at = placeOf.constFind(q.value(0).toLongLong());
            // A row written between the two reads: they are read again at the next find.
            if (at == placeOf.cend())
                return false;
            Row &row = rows[size_t(at.value())];
            row.album.id = q.value(0).toLongLong();
            // NULL in the face column means not a face.
            row.album.face = !q.value(6).isNull();
            row.key = q.value(1);
            row.search = q.value(2);
            row.tracks = q.value(3);
            row.latin = q.value(4);
            row.family = q.value(5);
            ++seen;
        }
        // A row deleted between the reads leaves a slot unfilled, so the count falls short and the
        // read fails.
        if (seen != rows.size())
            return false;
    }
    // Family text to its index in faces, numbered by first appearance in list order.
    QHash<QString, int> families;
    for (Row &row : rows) {
        appendLike(h.artistKeys, row.key);
        appendLike(h.search, row.search);
        appendLike(h.tracks, row.tracks);
        appendLike(h.nameLatin, row.latin);
        HeldAlbum a = row.album;
        if (row.family.isNull()) {
            // An album without a family is never a face.
            a.face = false;
        } else {
            const QString family = row.family.toString();
            auto it = families.constFind(family);
            if (it == families.cend()) {
                it = families.insert(family, int(h.faces.size()));
                h.faces.emplace_back();
            }
            a.family = it.value();
            // Face places go in in list order.
            if (a.face)
                h.faces[size_t(a.family)].push_back(int(h.albums.size()));
        }
        h.albums.push_back(a);
    }
    h.artistKeys.finish();
    h.search.finish();
    h.tracks.finish();
    h.nameLatin.finish();
    h.placeOf = std::move(placeOf);
    return true;
}

bool readGenres(const QSqlDatabase &db, HeldTexts &h)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // The same statement as findGenres, with the genre written into the text instead of bound, so
    // counts and order match.
    if (!q.exec(QStringLiteral("SELECT s.genre, COUNT(*) c FROM album_shelf s JOIN albums ON albums.dir=s.dir GROUP "
                               "BY s.genre ORDER BY (s.genre='%1') ASC, c DESC, s.genre")
                    .arg(unspecified)))
        return false;
    while (q.next()) {
        h.genres.append({q.value(0).toString(), q.value(1).toInt()});
        h.foldedGenres.append(Library::fold(q.value(0).toString()));
    }
    return true;
}

bool readShelves(const QSqlDatabase &db, HeldTexts &h)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // Ordered by genre, so equal genres come together and each enters shelfNames once. An album on
    // two shelves gets two places.
    if (!q.exec(QStringLiteral("SELECT a.id, s.genre FROM album_shelf s JOIN albums a ON a.dir=s.dir ORDER BY s.genre")))
        return false;
    while (q.next()) {
        const QString genre = q.value(1).toString();
        if (h.shelfNames.isEmpty() || h.shelfNames.last() != genre)
            h.shelfNames.append(genre);
        h.shelvesOf[q.value(0).toLongLong()].push_back(int(h.shelfNames.size()) - 1);
    }
    return true;
}

bool readArtists(const QSqlDatabase &db, HeldTexts &h)
{
    // The whole row source, composers included and no filter: each key once with its spelling,
    // largest kname and both counts.
    const QString source = artistRowsSource(QString(), true);
    QHash<QString, int> artistOf;
    int nullArtist = -1;
    {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        if (!q.exec(QStringLiteral("SELECT artist_search, %1, MAX(NULLIF(a.kname,'')), %2, %3 FROM %4 a GROUP BY "
                                   "artist_search")
                        .arg(artistDisplayName(QStringLiteral("a"), QString()), artistAlbumCount(QStringLiteral("a")),
                             artistFamilyAlbumCount(QStringLiteral("a")), source)))
            return false;
        while (q.next()) {
            HeldArtist a;
            a.keyNull = q.value(0).isNull();
            a.key = likeBytes(q.value(0).toString());
            a.shownName = SqlText::of(q.value(1));
            // Mirrors COALESCE(shown spelling, MAX(NULLIF(kname,''))).
            a.name = a.shownName.null ? SqlText::of(q.value(2)) : a.shownName;
            a.count = q.value(3).toInt();
            a.familyCount = q.value(4).toInt();
            // A NULL key is held apart; as text it would read as the empty key.
            if (a.keyNull)
                nullArtist = int(h.artists.size());
            else
                artistOf.insert(q.value(0).toString(), int(h.artists.size()));
            h.artists.push_back(std::move(a));
        }
    }
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // The second read sums the rows with a Latin name per key, Latin name and kname, for the Latin
    // fallback.
    if (!q.exec(QStringLiteral("SELECT artist_search, a.name_latin, a.kname, %1, %2 FROM %3 a WHERE a.name_latin IS "
                               "NOT NULL GROUP BY artist_search, a.name_latin, a.kname")
                    .arg(artistAlbumCount(QStringLiteral("a")), artistFamilyAlbumCount(QStringLiteral("a")), source)))
        return false;
    while (q.next()) {
        HeldLatin l;
        // -1 when the key was not in the first read.
        l.artist = q.value(0).isNull() ? nullArtist : artistOf.value(q.value(0).toString(), -1);
        // Written between the two reads: read again at the next find.
        if (l.artist < 0)
            return false;
        l.latin = likeBytes(q.value(1).toString());
        // MAX(NULLIF(kname,'')): an empty name counts as none.
        l.otherName = SqlText::of(q.value(2).toString().isEmpty() ? QVariant() : q.value(2));
        l.count = q.value(3).toInt();
        l.familyCount = q.value(4).toInt();
        h.latin.push_back(std::move(l));
    }
    return true;
}

// Each part is read once into a fresh set and moved over whole: a part whose reading fails stays
// unread, and the next find reads it again.
bool ensureAlbums(const QSqlDatabase &db, HeldTexts &h)
{
    if (h.albumsRead)
        return true;
    HeldTexts fresh;
    if (!readAlbums(db, fresh))
        return false;
    h.albums = std::move(fresh.albums);
    h.artistKeys = std::move(fresh.artistKeys);
    h.search = std::move(fresh.search);
    h.tracks = std::move(fresh.tracks);
    h.nameLatin = std::move(fresh.nameLatin);
    h.faces = std::move(fresh.faces);
    h.placeOf = std::move(fresh.placeOf);
    h.albumsRead = true;
    return true;
}

bool ensureArtists(const QSqlDatabase &db, HeldTexts &h)
{
    if (h.artistsRead)
        return true;
    HeldTexts fresh;
    if (!readArtists(db, fresh))
        return false;
    h.artists = std::move(fresh.artists);
    h.latin = std::move(fresh.latin);
    h.artistsRead = true;
    return true;
}

bool ensureGenres(const QSqlDatabase &db, HeldTexts &h)
{
    if (h.genresRead)
        return true;
    HeldTexts fresh;
    if (!readGenres(db, fresh))
        return false;
    h.genres = std::move(fresh.genres);
    h.foldedGenres = std::move(fresh.foldedGenres);
    h.genresRead = true;
    return true;
}

bool ensureShelves(const QSqlDatabase &db, HeldTexts &h)
{
    if (h.shelvesRead)
        return true;
    HeldTexts fresh;
    if (!readShelves(db, fresh))
        return false;
    h.shelfNames = std::move(fresh.shelfNames);
    h.shelvesOf = std::move(fresh.shelvesOf);
    h.shelvesRead = true;
    return true;
}

// The held texts of this connection, dropped when anything was written since they were read: by
// another connection (the data version) or by this one (its count of changed rows). A token in the
// connection's temporary schema tells a connection opened again under the same name. Only the
// connection's own thread uses them, as it alone uses the connection.
std::shared_ptr<HeldTexts> heldTexts(const QSqlDatabase &db)
{
    int token = 0;
    qint64 dataVersion = 0;
    qint64 changes = 0;
    {
        // Asked at every find: kept prepared on a pool thread's connection.
        quenlet::models::ListStatement tokenOf(db, QStringLiteral("PRAGMA temp.user_version"));
        // When the token or the versions cannot be read, the caller's find uses the statements.
        if (!tokenOf.exec() || !tokenOf.query().next())
            return nullptr;
        token = tokenOf.query().value(0).toInt();
        quenlet::models::ListStatement versions(
            db, QStringLiteral("SELECT (SELECT data_version FROM pragma_data_version), total_changes()"));
        if (!versions.exec() || !versions.query().next())
            return nullptr;
        dataVersion = versions.query().value(0).toLongLong();
        changes = versions.query().value(1).toLongLong();
    }
    QSqlQuery q(db);
    const QString name = db.connectionName();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    {
        std::lock_guard guard(heldLock);
        auto it = heldByConnection.find(name);
        // A set is reused only when the connection's temp token equals its own. A connection
        // opened again under the same name starts at 0 and never matches.
        if (it != heldByConnection.end() && token != 0 && it->second->token == token) {
            if (it->second->dataVersion == dataVersion && it->second->changes == changes)
                return it->second;
            // While the library is being written (a scan), reading the texts again for each find
            // would cost more than the statements: they are read again at most every few seconds.
            if (now - it->second->readAt < heldRereadMs)
                return nullptr;
        }
    }
    // A fresh set has no part read; the ensure functions fill parts as finds need them.
    auto h = std::make_shared<HeldTexts>();
    h->readAt = now;
    // The shared counter goes back to 1 after overflow, so a token is never 0 or negative.
    h->token = ++lastToken;
    if (h->token <= 0) {
        lastToken = 1;
        h->token = 1;
    }
    // Stamps the token into the connection's temporary schema, where the next find compares it.
    if (!q.exec(QStringLiteral("PRAGMA temp.user_version=%1").arg(h->token)))
        return nullptr;
    h->dataVersion = dataVersion;
    h->changes = changes;
    std::lock_guard guard(heldLock);
    heldByConnection[name] = h;
    // The lowest names go first, skipping the current connection's. With nine entries and the
    // current one first by name, the second is erased.
    while (heldByConnection.size() > heldConnectionCap) {
        auto drop = heldByConnection.begin();
        if (drop->first == name)
            ++drop;
        heldByConnection.erase(drop);
    }
    return h;
}

void heldArtists(const HeldTexts &h, const QString &term, int limit, int start, bool hideFamilies, QJsonObject &result)
{
    // Mirrors findArtists: keys holding the term's key, starting matches first, then more albums,
    // then lower(a), a.
    const QString key = artistKey(term);
    const QByteArray k = likeBytes(key);
    struct Pick
    {
        const HeldArtist *artist;
        bool prefix;
        int count;
    };
    std::vector<Pick> picks;
    // A term without a key finds no artist by key.
    if (!key.isEmpty()) {
        for (const HeldArtist &a : h.artists) {
            if (!a.keyNull && holds(a.key, k))
                picks.push_back({&a, a.key.startsWith(k), hideFamilies ? a.familyCount : a.count});
        }
    }
    // Stable like the SQL, so equal picks keep the artists' read order.
    std::stable_sort(picks.begin(), picks.end(), [](const Pick &a, const Pick &b) {
        if (a.prefix != b.prefix)
            return a.prefix;
        if (a.count != b.count)
            return a.count > b.count;
        return nameLess(a.artist->name, b.artist->name);
    });
    QJsonArray entries;
    QStringList shown;
    for (size_t i = size_t(std::max(0, start)); i < picks.size() && entries.size() < limit; ++i) {
        shown.append(picks[i].artist->name.text);
        entries.append(QJsonObject{{QStringLiteral("artist"), picks[i].artist->name.text},
                                   {QStringLiteral("count"), picks[i].count}});
    }
    // Every key match, unpaged, as the statement's total.
    int total = int(picks.size());

    // Mirrors the statement's Latin fallback. For each spelling, the Latin groups holding it are
    // summed per artist, and the largest other name is kept as MAX does.
    if (entries.size() < limit && start == 0) {
        for (const QString &spelling : mbtext::latinSpellings(term, spellingModes)) {
            const QByteArray needle = likeBytes(spelling);
            struct Sum
            {
                int count = 0;
                const SqlText *otherName = nullptr;
            };
            std::map<int, Sum> sums;
            for (const HeldLatin &l : h.latin) {
                if (!holds(l.latin, needle))
                    continue;
                Sum &sum = sums[l.artist];
                sum.count += hideFamilies ? l.familyCount : l.count;
                if (!l.otherName.null
                    && (!sum.otherName || sqlLess(sum.otherName->null, sum.otherName->bytes, false, l.otherName.bytes)))
                    sum.otherName = &l.otherName;
            }
            struct Row
            {
                SqlText name;
                int count;
            };
            std::vector<Row> rows;
            for (const auto &[artist, sum] : sums) {
                const HeldArtist &a = h.artists[size_t(artist)];
                // The name: the artist's shown spelling, else the largest other name, else NULL.
                rows.push_back({!a.shownName.null ? a.shownName : sum.otherName ? *sum.otherName : SqlText(), sum.count});
            }
            std::stable_sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) {
                if (a.count != b.count)
                    return a.count > b.count;
                return nameLess(a.name, b.name);
            });
            // The statement's LIMIT, applied before names already shown are skipped, as there.
            if (rows.size() > size_t(latinArtistCap))
                rows.resize(size_t(latinArtistCap));
            bool appended = false;
            for (const Row &row : rows) {
                if (shown.contains(row.name.text))
                    continue;
                shown.append(row.name.text);
                entries.append(QJsonObject{{QStringLiteral("artist"), row.name.text}, {QStringLiteral("count"), row.count}});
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

// Albums of a family show through their face unless the face itself does not match.
void keepFamilyFaces(const HeldTexts &h, std::vector<char> &hit)
{
    // Runs after all marking. A hit member that is not a face is dropped when any face of its
    // family is a hit.
    if (!quenlet::schema::genreHidingReady())
        return;
    for (size_t i = 0; i < hit.size(); ++i) {
        const HeldAlbum &a = h.albums[i];
        if (!hit[i] || a.family < 0 || a.face)
            continue;
        const std::vector<int> &faces = h.faces[size_t(a.family)];
        if (std::any_of(faces.cbegin(), faces.cend(), [&hit](int f) { return hit[size_t(f)] != 0; }))
            hit[i] = 0;
    }
}

QString idList(const QList<qint64> &ids)
{
    // Numbers only, so the list may stand in the statement text.
    QStringList out;
    for (const qint64 id : ids)
        out.append(QString::number(id));
    return out.join(QLatin1Char(','));
}

// Marks the albums the clause lists, as the statements find them (the full-text index decides its
// words). False when the statement failed or listed an album the held texts do not know.
bool markClause(const QSqlDatabase &db, const HeldTexts &h, const FindClause &clause, std::vector<char> &hit, bool &any)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // group_concat gives one text of ids, or NULL when nothing matches, which leaves any
    // unchanged.
    if (!prepareAndRun(q, QStringLiteral("SELECT group_concat(id) FROM albums WHERE %1").arg(clause.where), clause.values)
        || !q.next())
        return false;
    const QByteArray list = q.value(0).toByteArray();
    // Frees the statement before the ids are placed.
    q.finish();
    if (list.isEmpty())
        return true;
    for (const QByteArray &id : list.split(',')) {
        const int place = h.placeOf.value(id.toLongLong(), -1);
        if (place < 0)
            return false;
        hit[size_t(place)] = 1;
        any = true;
    }
    return true;
}

// The album group from the held texts. Words tested by LIKE are looked for in them; a word for the
// full-text index leaves the choice of albums to the statements, and the rest (family rule, order,
// page, total) is done here. False when a statement failed.
bool heldAlbums(const QSqlDatabase &db, const HeldTexts &h, const QString &term, const QString &t, int limit, int start,
                const AlbumRowConverter &convert, QJsonObject &result)
{
    const QStringList words = findWords(term);
    // Full-text words go to the statements; a term of only LIKE words is answered from the held
    // texts.
    const bool likeOnly = std::none_of(words.cbegin(), words.cend(), [](const QString &w) { return ftsSearchable(w); });
    const size_t n = h.albums.size();
    std::vector<char> hit(n, 0);
    // Strict clause first, then the loose one when the strict one marks nothing, as findAlbums'
    // probe does.
    if (!likeOnly) {
        bool any = false;
        if (!markClause(db, h, findAlbumClause(words), hit, any))
            return false;
        if (!any && !markClause(db, h, findAlbumLooseClause(words), hit, any))
            return false;
    } else if (!words.isEmpty()) {
        std::vector<QByteArray> needles;
        for (const QString &word : words)
            needles.push_back(likeBytes(word));
        // The first word marks in one pass; the other words are tested only on albums it hit.
        h.search.mark(needles.front(), hit);
        bool any = false;
        for (size_t i = 0; i < n; ++i) {
            if (hit[i])
                hit[i] = std::all_of(needles.cbegin() + 1, needles.cend(), [&](const QByteArray &w) { return h.search.like(i, w); });
            any = any || hit[i];
        }
        if (!any) {
            // Nothing holds every word: a word may stand in the artist key or the Latin-letter name.
            std::vector<std::vector<QByteArray>> spellings;
            // Mirrors findAlbumLooseClause: each word must stand in the search text or the artist
            // key, or one of its Latin spellings, the word included, must stand in the
            // Latin-letter name.
            for (const QString &word : words) {
                QStringList each = mbtext::latinSpellings(word, spellingModes);
                if (!each.contains(word))
                    each.prepend(word);
                std::vector<QByteArray> bytes;
                for (const QString &spelling : std::as_const(each))
                    bytes.push_back(likeBytes(spelling));
                spellings.push_back(std::move(bytes));
            }
            for (size_t i = 0; i < n; ++i) {
                bool all = true;
                for (size_t w = 0; all && w < needles.size(); ++w) {
                    all = h.search.like(i, needles[w]) || h.artistKeys.like(i, needles[w])
                          || std::any_of(spellings[w].cbegin(), spellings[w].cend(),
                                         [&](const QByteArray &s) { return h.nameLatin.like(i, s); });
                }
                hit[i] = all;
            }
        }
    }
    keepFamilyFaces(h, hit);

    // The same ranks as findAlbums' ORDER BY, on unescaped bytes, since these tests compare bytes
    // rather than patterns.
    const QByteArray e = likeBytes(t);
    const QByteArray afterBlank = ' ' + e;
    std::vector<std::pair<int, int>> order; // (rank, place)
    for (size_t i = 0; i < n; ++i) {
        if (!hit[i])
            continue;
        int rank = 3;
        if (h.artistKeys.likeStart(i, e) || h.search.likeStart(i, e))
            rank = 1;
        else if (h.search.like(i, afterBlank))
            rank = 2;
        order.emplace_back(rank, int(i));
    }
    // Stable, so each rank keeps list order: lower(artist), lower(title), dir, as in the
    // statement.
    std::stable_sort(order.begin(), order.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QList<qint64> ids;
    for (size_t i = size_t(std::max(0, start)); i < order.size() && ids.size() < limit; ++i)
        ids.append(h.albums[size_t(order[i].second)].id);

    // The tiles' family facts come with the rows, as on the wall's pages.
    const bool withFacts = quenlet::schema::genreHidingReady();
    QList<QVariantMap> rows;
    QList<TileFacts> facts;
    if (!ids.isEmpty()) {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        if (!q.exec(QStringLiteral("SELECT %1 FROM albums WHERE id IN (%2)")
                        .arg(albumRowColumns(QStringLiteral(", albums.id AS find_album_id")
                                                 + (withFacts ? tileFactColumns(false) : QString()),
                                             true, QStringLiteral("albums")),
                             idList(ids))))
            return false;
        QHash<qint64, std::pair<QVariantMap, TileFacts>> byId;
        // The id column is found by alias, and the tile facts are read from the columns after it.
        const int idColumn = q.record().indexOf(QStringLiteral("find_album_id"));
        if (idColumn < 0)
            return false;
        while (q.next()) {
            byId.insert(q.value(idColumn).toLongLong(),
                        {albumRowFromQuery(q, true), withFacts ? tileFactsFromQuery(q, idColumn + 1) : TileFacts()});
        }
        // Rows come back in any order and are put back in page order; an id gone since the read is
        // skipped.
        for (const qint64 id : std::as_const(ids)) {
            const auto it = byId.constFind(id);
            if (it == byId.cend())
                continue;
            rows.append(it->first);
            facts.append(it->second);
        }
    }
    if (withFacts)
        attachTileVersions(db, rows, facts, true);
    QJsonArray albums;
    for (const QVariantMap &row : std::as_const(rows))
        albums.append(convert ? convert(row) : QJsonObject::fromVariantMap(row));
    result.insert(QStringLiteral("albums"), albums);
    // Every hit album, unpaged.
    result.insert(QStringLiteral("albumsTotal"), int(order.size()));
    return true;
}

bool heldTracks(const QSqlDatabase &db, HeldTexts &h, const QString &t, int limit, int start, QJsonObject &result)
{
    const size_t n = h.albums.size();
    std::vector<char> hit(n, 0);
    const QByteArray needle = likeBytes(t);
    // A needle containing the last one is held only by texts that held the last one. "lov" after
    // "lo" therefore tests just the albums "lo" hit.
    if (!h.lastTrackNeedle.isEmpty() && needle.contains(h.lastTrackNeedle)) {
        // A word typed further: every text holding it held the word before.
        for (const int i : h.lastTrackHits)
            hit[size_t(i)] = h.tracks.like(size_t(i), needle);
    } else {
        h.tracks.mark(needle, hit);
    }
    // The raw matches are kept before the family rule, so the next narrowing starts from every
    // matching album.
    h.lastTrackNeedle = needle;
    h.lastTrackHits.clear();
    for (size_t i = 0; i < n; ++i) {
        if (hit[i])
            h.lastTrackHits.push_back(int(i));
    }
    keepFamilyFaces(h, hit);
    int total = 0;
    QList<qint64> shown;
    QList<qint64> missing;
    for (size_t i = 0; i < n; ++i) {
        if (!hit[i])
            continue;
        ++total;
        // Only the first trackAlbumCap matching albums in list order are searched for titles, as
        // findTracks' LIMIT does; total counts them all.
        if (shown.size() < trackAlbumCap) {
            shown.append(h.albums[i].id);
            if (!h.trackAlbums.contains(h.albums[i].id))
                missing.append(h.albums[i].id);
        }
    }
    if (!missing.isEmpty()) {
        // Past the cap the cache is emptied and every album to be searched is read again.
        if (h.trackAlbums.size() + missing.size() > heldTrackAlbumCap) {
            h.trackAlbums.clear();
            missing = shown;
        }
        QSqlQuery q(db);
        q.setForwardOnly(true);
        if (!q.exec(QStringLiteral("SELECT id,dir,title,artist,base,accent,tracklist,cover FROM albums WHERE id IN (%1)")
                        .arg(idList(missing))))
            return false;
        while (q.next()) {
            TrackAlbum a{q.value(1).toString(), q.value(2).toString(), q.value(3).toString(), q.value(4).toString(),
                         q.value(5).toString(), quenlet::art::coverUrl(q.value(7).toString()), {}, {}};
            const QJsonArray tracks = QJsonDocument::fromJson(q.value(6).toString().toUtf8()).array();
            for (const QJsonValue &track : tracks) {
                a.titles.append(track.toObject().value(QStringLiteral("title")).toString());
                a.folded.append(Library::fold(a.titles.last()));
            }
            h.trackAlbums.insert(q.value(0).toLongLong(), a);
        }
    }
    struct Hit
    {
        int rank;
        const TrackAlbum *album;
        int index;
    };
    std::vector<Hit> hits;
    for (const qint64 id : std::as_const(shown)) {
        const auto it = h.trackAlbums.constFind(id);
        // An album that could not be read is skipped.
        if (it == h.trackAlbums.cend())
            continue;
        const TrackAlbum &a = it.value();
        for (int k = 0; k < a.folded.size(); ++k) {
            if (a.folded.at(k).contains(t))
                hits.push_back({trackRank(a.folded.at(k), t), &a, k});
        }
    }
    std::stable_sort(hits.begin(), hits.end(), [](const Hit &a, const Hit &b) { return a.rank < b.rank; });
    QJsonArray tracks;
    for (size_t i = size_t(std::max(0, start)); i < hits.size() && tracks.size() < limit; ++i) {
        const TrackAlbum &a = *hits[i].album;
        tracks.append(QJsonObject{{QStringLiteral("title"), a.titles.at(hits[i].index)},
                                  {QStringLiteral("index"), hits[i].index},
                                  {QStringLiteral("dir"), a.dir},
                                  {QStringLiteral("album"), a.title},
                                  {QStringLiteral("artist"), a.artist},
                                  {QStringLiteral("base"), a.base},
                                  {QStringLiteral("accent"), a.accent},
                                  {QStringLiteral("cover"), a.cover}});
    }
    result.insert(QStringLiteral("tracks"), tracks);
    result.insert(QStringLiteral("trackHits"), int(hits.size()));
    result.insert(QStringLiteral("tracksTotal"), total);
    return true;
}

void heldGenres(const HeldTexts &h, const QString &t, int limit, int start, QJsonObject &result)
{
    QJsonArray matched;
    // Same filter and order as findGenres, on the held copy.
    for (qsizetype i = 0; i < h.genres.size(); ++i) {
        if (h.foldedGenres.at(i).contains(t))
            matched.append(QJsonObject{{QStringLiteral("genre"), h.genres.at(i).first},
                                       {QStringLiteral("count"), h.genres.at(i).second}});
    }
    result.insert(QStringLiteral("genres"), pageOf(matched, start, limit));
    result.insert(QStringLiteral("genresTotal"), int(matched.size()));
}

QJsonObject findRows(const QSqlDatabase &db, const QString &term, const QString &kind, int groupLimit, int pageSize,
                     int offset, const QJsonArray &playlists, const AlbumRowConverter &convert, bool hideFamilies,
                     bool held)
{
    QJsonObject result;
    const QString t = Library::fold(term);
    const QString e = escapeLike(t);
    // A term that folds to nothing answers with an empty object.
    if (e.isEmpty())
        return result;
    const QString like = QLatin1Char('%') + e + QLatin1Char('%');
    // Grouped mode, kind empty, asks groupLimit rows of each group from the start; a listed group
    // asks pageSize rows from offset.
    const int limit = kind.isEmpty() ? groupLimit : pageSize;
    const int start = kind.isEmpty() ? 0 : offset;
    auto wanted = [&kind](const char *group) { return kind.isEmpty() || kind == QLatin1String(group); };
    const std::shared_ptr<HeldTexts> h = held ? heldTexts(db) : nullptr;

    if (wanted("artists")) {
        if (h && ensureArtists(db, *h))
            heldArtists(*h, term, limit, start, hideFamilies, result);
        else
            findArtists(db, term, limit, start, hideFamilies, result);
    }
    if (wanted("albums")) {
        // Failures fall through to the statements: no held set, albums not readable, or a held
        // statement failing.
        if (!h || !ensureAlbums(db, *h) || !heldAlbums(db, *h, term, t, limit, start, convert, result))
            findAlbums(db, term, e, limit, start, convert, result);
    }
    if (wanted("tracks")) {
        if (!h || !ensureAlbums(db, *h) || !heldTracks(db, *h, t, limit, start, result))
            findTracks(db, t, like, limit, start, result);
    }
    if (wanted("genres")) {
        if (h && ensureGenres(db, *h))
            heldGenres(*h, t, limit, start, result);
        else
            findGenres(db, t, limit, start, result);
    }
    if (wanted("playlists")) {
        // Playlists are matched by the caller and only paged here.
        result.insert(QStringLiteral("playlists"), pageOf(playlists, start, limit));
        result.insert(QStringLiteral("playlistsTotal"), int(playlists.size()));
    }
    return result;
}

} // namespace

QStringList findWords(const QString &term)
{
    // Each word is trimmed of leading and trailing non-letter, non-digit code points, and a word
    // left empty is dropped: "(hello)" becomes "hello" and "--" goes.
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
    // Sorting by length changes word order; among equal lengths the typed order stays.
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
    // No words gives "0", which matches no album.
    clause.where = parts.isEmpty() ? QStringLiteral("0") : parts.join(QStringLiteral(" AND "));
    return clause;
}

FindClause findAlbumLooseClause(const QStringList &words)
{
    FindClause clause;
    QStringList groups;
    for (const QString &word : words) {
        // Per word: its own condition, or its text in the artist key, or each Latin spelling in
        // the Latin-letter name. Values are appended in the order of the ? marks.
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
    // Uses the held texts where it can.
    return findRows(db, term, kind, groupLimit, pageSize, offset, playlists, convert, hideFamilies, true);
}

QJsonObject findModelRowsFromTables(const QSqlDatabase &db, const QString &term, const QString &kind, int groupLimit,
                                    int pageSize, int offset, const QJsonArray &playlists,
                                    const AlbumRowConverter &convert, bool hideFamilies)
{
    // Always runs the statements.
    return findRows(db, term, kind, groupLimit, pageSize, offset, playlists, convert, hideFamilies, false);
}

bool countShelvesOfAlbums(const QSqlDatabase &db, const std::vector<qint64> &albumIds,
                          QList<std::pair<QString, int>> &counts)
{
    const std::shared_ptr<HeldTexts> h = heldTexts(db);
    // False when the held shelves cannot be had; counts is then left as it was.
    if (!h || !ensureShelves(db, *h))
        return false;
    std::vector<int> per(size_t(h->shelfNames.size()), 0);
    // Ids on no shelf add nothing; an album on several shelves counts once for each.
    for (const qint64 id : albumIds) {
        const auto it = h->shelvesOf.constFind(id);
        if (it == h->shelvesOf.cend())
            continue;
        for (const int genre : it.value())
            ++per[size_t(genre)];
    }
    counts.clear();
    // In shelfNames order, genres with no album left out.
    for (size_t i = 0; i < per.size(); ++i) {
        if (per[i] > 0)
            counts.append({h->shelfNames.at(qsizetype(i)), per[i]});
    }
    return true;
}
