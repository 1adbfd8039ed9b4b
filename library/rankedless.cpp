/*
 * Orders higher-ranked texts first, unlisted texts as rank 0, and ties by plain QString
 * comparison.
 */
#include "library/rankedless.h"

namespace quenlet {

bool rankedLess(const QHash<QString, qint32> &ranks, const QString &a, const QString &b)
{
    const qint32 rankA = ranks.value(a, 0);
    const qint32 rankB = ranks.value(b, 0);
    if (rankA != rankB)
        return rankA > rankB;
    return a < b;
}

} // namespace quenlet
