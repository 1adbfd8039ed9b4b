#pragma once

// Genre tag values as rippers write them ("Heavy Metal/Rock", "Musique Classique", "Jazz Music",
// "Other") turned into the genre the library shelves by. Pure; any thread may call them. The
// final spelling of a known genre comes from the genre catalog.

#include <QString>

namespace quenlet::genres {

// The genre text for one raw tag value, in display case; empty when the value holds no genre.
QString normaliseTag(const QString &raw);
// The spelling table's genre word for a variant spelling ("musique classique" → "Classical"),
// compared folded; empty when no variant matches.
QString canonicalSpelling(const QString &text);
// True when a genre value says nothing ("Other", "N/A", "Unknown", "その他", a blank text).
bool isEmptyGenre(const QString &value);

} // namespace quenlet::genres
