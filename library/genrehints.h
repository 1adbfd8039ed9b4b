#pragma once

// The SQL of a record's genre-hint signature: what a genre hint was last tried under. The owed-work
// check of the scan and the librarian's hint step ask for records not yet tried under the current
// signature. The map version and the album-database stamp (text from a downloaded file) are never
// spliced into the statement: it names them :mapv and :stamp, and "Unspecified" :unspec, and the
// caller binds them with bindGenreHintValues. Any thread.

#include <QString>

class QSqlQuery;

namespace quenlet {

// The SQL string literal of a text: single quotes doubled, the whole in single quotes.
QString sqlQuoted(const QString &text);

// The signature expression of the candidate row named `a`: map version, album-database stamp, the
// record's identified MBID and the number of other records of its artist that have a genre.
QString genreHintSignature();

// "NOT EXISTS (SELECT 1 FROM genre_hint_tried t WHERE t.dir=a.dir AND t.sig=<signature>)".
QString genreHintNotTried();

// Binds :mapv, :stamp and :unspec on a query prepared with the texts above.
void bindGenreHintValues(QSqlQuery &query, const QString &mapVersion, const QString &albumDbStamp);

} // namespace quenlet
