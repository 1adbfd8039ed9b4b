#pragma once

// The one grouped statement behind the artist directory, and its pieces that the grouped find and
// the remote library queries reuse: the row source (one row per album and credited artist, and per
// shown composer of a work on it), the shown spelling of an artist, the album counts, the composer
// mark and the compilation test. Pure builders of SQL text; any thread.

#include <QString>
#include <QStringList>

struct SearchClause;

// "best ", " ever", "collection": title fragments of compilations, blanks included.
const QStringList &collectionWords();
// The artist key and then the fold of each various-artists word, each once, empties left out.
const QStringList &variousArtistsKeys();

// "amount" 0, "newest" 2, "oldest" 3, anything else (and "name") 1.
int artistSortKind(const QString &sort);

// The parenthesised row source: columns artist_search, kname, comp and the album columns. `where`
// (empty or beginning with " AND ") is placed in every member select.
QString artistRowsSource(const QString &where, bool withComposers);
// The shown spelling of the artist of the row source known as `table`; `extra` narrows the albums
// whose credits are looked at (empty or beginning with " AND ").
QString artistDisplayName(const QString &table, const QString &extra);
// Every non-composer row counts.
QString artistAlbumCount(const QString &table);
// One album per family and artist: a member other than the face counts only when the face is not
// credited to the same artist; composer rows never count.
QString artistFamilyAlbumCount(const QString &table);
// 1 when every row of the artist is a composer row or the artist is a shown composer with a shelf.
QString composerWordSql();
// 1 for a various-artists or compilation-like key in the column `keyColumn`, else 0.
QString variousArtistsTest(const QString &keyColumn);

// The whole statement: columns a (shown name), c (albums) and k (composer mark), one row per
// artist key in the order of `kind` (artistSortKind). `extra` is further album conditions (empty
// or beginning with " AND "). composerPlace 1 leaves composers out, 2 keeps only rows with k = 1.
// Bind the search clause's values with bindSearchQuery.
QString artistIndexSql(const SearchClause &search, int kind, const QString &extra, bool familyCount,
                       int composerPlace);
