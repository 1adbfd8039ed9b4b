#pragma once

// The three ways every list narrows the library's albums: a search text, an artist and a genre
// shelf, with album families shown once. Pure builders of SQL text over `albums` and of the values
// to bind; they read the library's readiness flags at each call and may run on any thread.
// Listener text never enters the SQL text: it is bound, LIKE patterns are escaped for ESCAPE '\',
// and words sent to the full-text index go as quoted FTS5 strings.

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

class QSqlQuery;

// What a search text adds to a WHERE clause. `sql` is empty for a text without words (nothing to
// narrow), else it begins with " AND " and uses the names in `values`; bind them with
// bindSearchQuery.
struct SearchClause
{
    QString sql;
    QMap<QString, QVariant> values;
};

// Library::fold of the text split on white space, empty parts dropped.
QStringList searchWords(const QString &text);
// True when the genre hiding is ready and the text has no words (the unfiltered wall).
bool hasNoWords(const QString &text);
// Doubles each backslash, then puts a backslash before each "%" and "_".
QString escapeLike(const QString &text);
// The full-text index is ready and the word has three or more code points and no double quote.
bool ftsSearchable(const QString &word);
// The word as an FTS5 string: double quotes doubled, enclosed in double quotes.
QString ftsString(const QString &word);

SearchClause searchClause(const QString &text);
// The same for a statement that walks an order's index over a fair share of the library: a text
// tested by substring is tested in each album passed, as listing its candidates first costs more.
SearchClause searchClause(const QString &text, bool walksAnOrder);
// The clause holds a full-text word, so SQLite can drive a statement from its matches.
bool drivesFromFullText(const SearchClause &clause);
// The clause holds full-text words, the artist-key range or a short text found through the
// full-text index: an index leads SQLite to its albums.
bool narrowsThroughIndex(const SearchClause &clause);
// How many words of the clause take the full-text form.
int fullTextWordCount(const SearchClause &clause);
// The clause tests several full-text words in one list of album ids.
bool fullTextWordsMeet(const SearchClause &clause);
// The clause of one word (index i in the kept list); adds its named values to `values`.
QString searchWordClause(const QString &word, int index, QMap<QString, QVariant> &values);
// Binds every value of the clause.
void bindSearchQuery(QSqlQuery &query, const QString &text, const SearchClause &clause);

// The artist test on the albums table known as `alias`, with ":af" and ":akey".
QString artistFilterClause(const QString &alias);
// " AND (:af='' OR <artist test on albums>)" followed by `rest`.
QString artistFilterAnd(const QString &rest);
// The same for a statement built for one filter: no condition at all without a filter, so SQLite
// can drive the statement from the artist's albums when there is one.
QString artistFilterAnd(const QString &rest, const QString &artistFilter);
// Binds ":af" (never NULL) and ":akey" (artistKey of the filter).
void bindArtistFilter(QSqlQuery &query, const QString &artistFilter);
// A shown member of the album's family matches the artist filter.
QString familyArtistMatch();
// A test on the shelf alias `s` keeping hidden genre rows off the unfiltered wall; may be empty.
QString shelfHiddenClause(const QString &text, const QString &artistFilter);
// The genre test on albums with ":g": EXISTS form or IN form.
QString genreClause(bool existsForm, const QString &text, const QString &artistFilter);
QString genreMembershipClause(bool existsForm, const QString &table);
// An album shows when it has no family, is its family's face, or (with a member test on the
// alias `f`) when its family's face does not pass that test.
QString familyFaceClause(const QString &alias, const QString &memberTest);
// The album is a newer version of a box-set part another album of its family already holds.
QString familyPartClause();
