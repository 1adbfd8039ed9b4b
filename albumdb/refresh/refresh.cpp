#include "albumdb/refresh/refresh.h"

#include "albumdb/identify/genrelookups.h"
#include "albumdb/matcher/matcher.h"

#include <QSqlDatabase>

namespace quenlet::mb {

int refreshIdentified(const QSqlDatabase &db, Matcher &matcher, bool otherEpoch, const RefreshKeepGoing &keepGoing,
                      const RefreshProgress &progress, RefreshCounts *counts, int pageSize)
{
    Q_UNUSED(db)
    Q_UNUSED(matcher)
    Q_UNUSED(otherEpoch)
    Q_UNUSED(keepGoing)
    Q_UNUSED(counts)
    Q_UNUSED(pageSize)
    if (progress)
        progress(0, 0);
    return RefreshDone;
}

GenreTags genreTagSet(const QList<ReleaseGenre> &genres)
{
    Q_UNUSED(genres)
    return {};
}

QString distillDay(const QString &stamp)
{
    Q_UNUSED(stamp)
    return {};
}

} // namespace quenlet::mb
