#pragma once

// Artist names that name no artist: the various-artists words (text/variousartists.h) and the
// bracketed names that catalogues use for unknown, anonymous or traditional music. Pure; the word
// lists are built once on first use and only read afterwards, so any thread may ask.

#include <QString>
#include <QStringList>

namespace quenlet::names {

// "[unknown]", "[no artist]", "[anonymous]", "[traditional]", "[dialogue]", "[nature sounds]",
// "[language instruction]", in that order.
const QStringList &specialPurposeArtists();

// True when the trimmed, lower-cased name is a various-artists word or one of the special-purpose
// names ("[Unknown]" is, "[unknown artist]" is not).
bool isSpecialPurposeArtist(const QString &name);

} // namespace quenlet::names
