/*
 * Tells whether an artist name names no artist. It looks up the trimmed, lower-cased name in the
 * various-artists words and in a fixed bracketed list that is built on first use.
 */
#include "text/artistwords.h"

#include "text/variousartists.h"

namespace quenlet::names {

const QStringList &specialPurposeArtists()
{
    static const QStringList names{
        QStringLiteral("[unknown]"),       QStringLiteral("[no artist]"),     QStringLiteral("[anonymous]"),
        QStringLiteral("[traditional]"),   QStringLiteral("[dialogue]"),      QStringLiteral("[nature sounds]"),
        QStringLiteral("[language instruction]"),
    };
    return names;
}

bool isSpecialPurposeArtist(const QString &name)
{
    const QString lowered = name.trimmed().toLower();
    // The exact-case lookup works only because both lists hold lower-case entries.
    return variousArtistsWords().contains(lowered, Qt::CaseSensitive)
           || specialPurposeArtists().contains(lowered, Qt::CaseSensitive);
}

} // namespace quenlet::names
