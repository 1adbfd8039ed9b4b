#pragma once

// The SQL of a record's genre-hint signature: what a genre hint was last tried under. The owed-work
// check of the scan and the librarian's hint step ask for records not yet tried under the current
// signature. Pure; any thread.

#include <QString>

namespace quenlet {

// The SQL string literal of a text: single quotes doubled, the whole in single quotes.
QString sqlQuoted(const QString &text);

// The signature expression of the candidate row named `a`: map version, album-database stamp, the
// record's identified MBID and the number of other records of its artist that have a genre.
QString genreHintSignature(const QString &mapVersion, const QString &albumDbStamp);

// "NOT EXISTS (SELECT 1 FROM genre_hint_tried t WHERE t.dir=a.dir AND t.sig=<signature>)".
QString genreHintNotTried(const QString &mapVersion, const QString &albumDbStamp);

} // namespace quenlet
