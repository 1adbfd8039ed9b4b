#pragma once

// The probes made from a folder's title and artist for the text search of the album database
// (Matcher::searchCandidates and Matcher::albumsByText live in textsearch.cpp).

#include <QSet>
#include <QString>
#include <QStringList>

namespace quenlet::mb {

// The folded title, the folded artist (not a placeholder), the two longest significant title words,
// the longest significant artist word and the title's first two words; each once, each longer than 3.
QStringList searchProbes(const QString &title, const QString &artist);
// The set's words, longer first, equal lengths in text order; the first n.
QStringList longestWords(const QSet<QString> &words, int n);

} // namespace quenlet::mb
