#pragma once

// The Latin spellings under which a name may stand in the library's Latin-letter name column
// (albums.name_latin). Pure; any thread.

#include <QList>
#include <QString>
#include <QStringList>

namespace mbtext {

// Spelling modes are small integers (bit n of the set for mode n); the find asks modes 1 and 2.
// For a text holding Greek, Cyrillic, Hebrew or Arabic letters: its one Latin skeleton. For any
// other text: no spellings, since no alternative Latin spelling rules are defined yet. An empty list
// means there is nothing else to try.
QStringList latinSpellings(const QString &text, const QList<int> &modes);

} // namespace mbtext
