/*
 * Builds the SQL text behind the artist directory and its reuses. artistRowsSource yields one row
 * per album and artist key: an album's own artist, or each album_artist credit, and optionally
 * each shown composer of a work on it. The other builders are expressions evaluated against that
 * source under a caller-chosen alias: the shown name, the album counts, the composer mark and the
 * compilation test. artistIndexSql groups the source by artist_search and picks an order from the
 * sort kind. Filters travel as raw SQL text that begins with " AND " and is appended after fixed
 * conditions.
 */
#include "models/artistindexsql.h"

#include "library/library.h"
#include "models/searchclauses.h"
#include "text/fold.h"
#include "text/variousartists.h"

namespace {

// The nine album columns that every member select of the row source lists after artist_search,
// kname and comp. UNION ALL pairs columns by position, so the derived tables in artistRowsSource
// must expose these names.
const QString albumColumns = QStringLiteral("albums.id, albums.dir, albums.artist, albums.shelf_artist, "
                                            "albums.track_count, albums.year, albums.family, albums.face, "
                                            "albums.name_latin");

} // namespace

const QStringList &collectionWords()
{
    // A function-local static, built once on the first call; C++ makes that initialisation
    // thread-safe.
    static const QStringList words{QStringLiteral("best "), QStringLiteral(" ever"), QStringLiteral("collection")};
    return words;
}

const QStringList &variousArtistsKeys()
{
    // For each word the artist key comes first and then the fold. A text already present, from the
    // same word or an earlier one, is skipped, so the list keeps its first-seen order.
    static const QStringList keys = [] {
        QStringList out;
        for (const QString &word : quenlet::names::variousArtistsWords()) {
            for (const QString &key : {artistKey(word), Library::fold(word)}) {
                if (!key.isEmpty() && !out.contains(key))
                    out.append(key);
            }
        }
        return out;
    }();
    return keys;
}

// Any unknown text, the empty one included, falls to 1, which artistIndexSql orders by name.
int artistSortKind(const QString &sort)
{
    if (sort == QLatin1String("amount"))
        return 0;
    if (sort == QLatin1String("newest"))
        return 2;
    if (sort == QLatin1String("oldest"))
        return 3;
    return 1;
}

// Albums without album_artist rows give their own artist_search with an empty kname. Albums with
// credits give one row per credited akey, named by the credit. Both kinds of row carry comp 0.
QString artistRowsSource(const QString &where, bool withComposers)
{
    QString composers;
    if (withComposers) {
        // Composer member, comp 1: each shown composer is joined to albums holding one of its
        // works with own=0. An album is dropped when that composer already is its uncredited own
        // artist or one of its credits, so no artist gets two rows from one album.
        composers =
            QStringLiteral("UNION ALL SELECT albums.artist_search, albums.kname, 1, %1 FROM %2 WHERE artist<>''%3")
                .arg(albumColumns,
                     QStringLiteral(
                         "(SELECT a3.id, a3.dir, a3.artist, a3.shelf_artist, a3.track_count, a3.year, a3.family, "
                         "a3.face, a3.name_latin, a3.search, a3.track_search, a3.title, a3.genre, c.akey AS "
                         "artist_search, c.name AS kname FROM composer c JOIN albums a3 ON a3.id IN (SELECT ac.album "
                         "FROM album_composition ac WHERE ac.composer=c.akey AND ac.own=0) WHERE c.shown=1 AND NOT "
                         "(a3.artist_search=c.akey AND a3.dir NOT IN (SELECT dir FROM album_artist)) AND a3.dir NOT IN "
                         "(SELECT dir FROM album_artist WHERE akey=c.akey)) albums"),
                     where);
    }
    // Here %1 is `where`, placed in both of the first two members; %3 is the credited-artist
    // derived table and %4 is the composer member or empty.
    return QStringLiteral("(SELECT albums.artist_search AS artist_search, '' AS kname, 0 AS comp, %2 FROM albums WHERE "
                          "artist<>''%1 AND albums.dir NOT IN (SELECT dir FROM album_artist) UNION ALL SELECT "
                          "albums.artist_search, albums.kname, 0, %2 FROM %3 WHERE artist<>''%1 %4)")
        .arg(where, albumColumns,
             QStringLiteral("(SELECT a2.id, a2.dir, a2.artist, a2.shelf_artist, a2.track_count, a2.year, a2.family, "
                            "a2.face, a2.name_latin, a2.search, a2.track_search, a2.title, a2.genre, x.akey AS "
                            "artist_search, x.name AS kname FROM albums a2 JOIN album_artist x ON x.dir=a2.dir) albums"),
             composers);
}

// Correlated subquery yielding one spelling per artist_search of the outer row. It groups by
// spelling the albums whose own artist_search matches. Each candidate is shelf_artist if set, else
// artist cut at its first ';', else artist. Order: shelf_artist first, then names without ';',
// then not all uppercase, then not starting in lowercase, then most albums. It reads the albums
// table rather than the row source, so a name known only through credits or composers gives NULL.
QString artistDisplayName(const QString &table, const QString &extra)
{
    // Only whitespace between the CASE branches; it does not change what the expression yields.
    const QString gap(14, QLatin1Char(' '));
    // With `extra`, only albums passing the same filters may supply the spelling; "1=1" lets
    // `extra` begin with " AND ".
    const QString from = extra.isEmpty() ? QStringLiteral("albums b")
                                         : QStringLiteral("(SELECT * FROM albums WHERE 1=1%1) b").arg(extra);
    return QStringLiteral("(SELECT CASE WHEN COALESCE(b.shelf_artist,'')<>'' THEN b.shelf_artist") + gap
           + QStringLiteral("WHEN instr(b.artist,';')>0") + gap
           + QStringLiteral("THEN rtrim(substr(b.artist,1,instr(b.artist,';')-1)) ELSE b.artist END FROM %1 WHERE "
                            "b.artist_search=%2.artist_search GROUP BY b.artist ORDER BY "
                            "(COALESCE(b.shelf_artist,'')='') ASC, (instr(b.artist,';')>0) ASC, "
                            "(b.artist=upper(b.artist)) ASC, (substr(b.artist,1,1)=lower(substr(b.artist,1,1))) ASC, "
                            "COUNT(*) DESC, b.artist LIMIT 1)")
                 .arg(from, table);
}

// comp is 1 only on composer rows, so this counts album rows: three album rows and two composer
// rows give 3.
QString artistAlbumCount(const QString &table)
{
    return QStringLiteral("SUM(1-%1.comp)").arg(table);
}

// `member` tests, under alias f, whether an album's uncredited own artist or one of its credits is
// the outer row's artist; familyFaceClause decides with it whether the row counts.
QString artistFamilyAlbumCount(const QString &table)
{
    const QString member = QStringLiteral("((%1.artist_search=%2 AND %1.dir NOT IN (SELECT dir FROM album_artist)) OR "
                                          "%1.dir IN (SELECT dir FROM album_artist WHERE akey=%2))")
                               .arg(QStringLiteral("f"), table + QStringLiteral(".artist_search"));
    return QStringLiteral("SUM(CASE WHEN %1.comp=1 THEN 0 WHEN %2 THEN 1 ELSE 0 END)")
        .arg(table, familyFaceClause(table, member));
}

// MIN(comp)=1 holds when the group has only composer rows. The EXISTS part holds for a shown
// composer whose shelf exceeds its count of own=1 compositions. The alias albums is fixed, so this
// fits only a source named "albums".
QString composerWordSql()
{
    return QStringLiteral("(MIN(albums.comp)=1 OR EXISTS (SELECT 1 FROM composer cw WHERE cw.akey=albums.artist_search "
                          "AND cw.shown=1 AND cw.shelf > (SELECT count(*) FROM album_composition xw WHERE "
                          "xw.composer=cw.akey AND xw.own=1)))");
}

QString variousArtistsTest(const QString &keyColumn)
{
    // The keys and fragments are this program's own fixed words, so they may stand in the text.
    QStringList quoted;
    // Taken by value so that replace edits a copy, not the static list. Single quotes are doubled
    // for the SQL literal: O'x becomes 'O''x'.
    for (QString key : variousArtistsKeys())
        quoted.append(QLatin1Char('\'') + key.replace(QLatin1Char('\''), QStringLiteral("''")) + QLatin1Char('\''));
    QString fragments;
    for (const QString &fragment : collectionWords())
        fragments += QStringLiteral(" OR instr(%1,'%2')>0").arg(keyColumn, fragment);
    return QStringLiteral("(CASE WHEN %1 IN (%2)%3 THEN 1 ELSE 0 END)")
        .arg(keyColumn, quoted.join(QLatin1Char(',')), fragments);
}

// kind comes from artistSortKind. The name falls back to the group's largest non-empty kname when
// no album gives a spelling. composerPlace other than 1 brings in composer rows; 2 also adds
// HAVING k=1.
QString artistIndexSql(const SearchClause &search, int kind, const QString &extra, bool familyCount,
                       int composerPlace)
{
    const QString albums = QStringLiteral("albums");
    const QString count = familyCount ? artistFamilyAlbumCount(albums) : artistAlbumCount(albums);
    const QString name = QStringLiteral("COALESCE(%1, MAX(NULLIF(albums.kname,'')))").arg(artistDisplayName(albums, extra));
    const QString source = artistRowsSource(search.sql + extra, composerPlace != 1) + QStringLiteral(" albums");
    const QString having = composerPlace == 2 ? QStringLiteral(" HAVING k=1") : QString();
    // Amount order uses two row numbers. rreal ranks rows with b=0 ahead of compilation-like ones;
    // rall ranks all rows by c DESC, t DESC, then name. A b=0 row sorts at rreal, and a b=1 row at
    // rall, but never ahead of the bound passed as %5.
    if (kind == 0) {
        return QStringLiteral("SELECT a, c, k FROM (SELECT a, c, t, b, k, ROW_NUMBER() OVER (ORDER BY b ASC, %3) rreal, "
                              "ROW_NUMBER() OVER (ORDER BY %3) rall FROM (SELECT %2 a, %6 c, "
                              "SUM(COALESCE(albums.track_count,0)) t, %4 b, %7 k       FROM %1 GROUP BY "
                              "artist_search%8)) ORDER BY (CASE WHEN b=0 THEN rreal ELSE max(%5, rall) END), %3")
            .arg(source, name, QStringLiteral("c DESC, t DESC, lower(a), a"),
                 variousArtistsTest(QStringLiteral("albums.artist_search")), QStringLiteral("6.5"), count,
                 composerWordSql(), having);
    }
    QString year;
    QString order = QStringLiteral("lower(a), a");
    // Newest and oldest read artist_born.born as y. Artists without a year sort last in both
    // directions, then by name.
    if (kind == 2 || kind == 3) {
        year = QStringLiteral(", (SELECT born FROM artist_born WHERE akey=artist_search) y");
        order = kind == 2 ? QStringLiteral("(y IS NULL), y DESC, lower(a), a")
                          : QStringLiteral("(y IS NULL), y ASC, lower(a), a");
    }
    return QStringLiteral("SELECT %2 a, %5 c%3, %6 k FROM %1 GROUP BY artist_search%7 ORDER BY %4")
        .arg(source, name, year, order, count, composerWordSql(), having);
}
