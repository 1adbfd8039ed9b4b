#pragma once

// Name folding and similarity: the one way every part of the program compares names (a folder's
// title with a release title, two artists of sibling disc folders, a tag with a credit). The folds
// are the album database's own text rules (mbtext), so folded texts of both sides compare directly.
// Pure functions; the word set is built once on first use and only read afterwards, so any thread
// may call them at the same time.

#include <QSet>
#include <QString>

#include <utility>

namespace quenlet::mb {

// The album database's name fold of the text (letters and digits, lower case, no accents).
QString foldName(const QString &text);
// The skeleton of the text: a key that does not depend on the writing system.
QString foldSkeleton(const QString &text);

// The album database's words of the text (mbtext::wordsOf) as a set; empty for a text without words.
QSet<QString> wordSet(const QString &text);

// The folded words that never count as significant in a name ("orchestra", "quartet", "the" ...).
const QSet<QString> &commonNameWords();
// Of an already folded text: its words of four or more code units that are neither common name
// words nor made of digits only.
QSet<QString> significantWords(const QString &folded);
// The significant words of the folded name.
QSet<QString> nameWords(const QString &name);

// The number of UTF-16 code units the two texts have in common (Ratcliff-Obershelp).
int matchingCharacters(const QString &a, const QString &b);
// The similarity of two folded texts from 0 to 1: the best of their common characters, their word
// overlap and the whole-word containment of the shorter in the longer.
double nameSimilarity(const QString &a, const QString &b);
// The similarity of two names over their folded forms: first nameSimilarity of the folds, second
// the common-character ratio alone. Callers weigh the first.
std::pair<double, double> foldedSimilarity(const QString &a, const QString &b);

} // namespace quenlet::mb
