#pragma once

// The name fold every comparison and stored key of names rests on: lower case, accents dropped,
// a few letters spelled out ("ß" as "ss", "æ" as "ae"). Its result is stored in the library
// (artist keys, search columns), so it never changes. Pure; any thread.

#include <QString>

namespace quenlet::text {

QString fold(const QString &s);

} // namespace quenlet::text

// The key under which an artist credit files a record: the credit before its first ";" (unless the
// credit begins with one), folded, one leading article removed, letters and digits kept with single
// blanks between runs. Stored as album_artist.akey, so it never changes.
QString artistKey(const QString &credit);
