#pragma once

#include <QHash>
#include <QString>

namespace quenlet {

// Order by a rank table: the text with the greater rank first (a text missing from the table ranks
// 0), then by UTF-16 code units, letter case counting. Sorting with it lists the highest ranked first
// and alphabetically within a rank. Pure; any thread.
bool rankedLess(const QHash<QString, qint32> &ranks, const QString &a, const QString &b);

} // namespace quenlet
