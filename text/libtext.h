#pragma once

// Constants and small text functions shared across the program. All are pure and thread-safe.

#include <QLatin1String>
#include <QString>
#include <QStringList>

namespace quenlet {

// The 16 lower-case audio file suffixes, without the dot, in a fixed order.
const QStringList &audioSuffixes();

// The album artist of a record by various artists.
inline constexpr QLatin1String variousArtistsName("Various Artists");

} // namespace quenlet

// "Unspecified": the genre label of a record without a genre.
QString unspecifiedText();

// Strict search key: lower-cased, only letters and digits kept (whole code points), final sigma
// made an ordinary sigma. Accents stay (compare Library::fold).
QString searchFold(const QString &text);

// Diagnostic name of a guest-access class of remote messages: 0 "Unknown" to 4 "Never", else "?".
QString shareStateName(int state);
