#pragma once

// Rows for the artist, band and work lookups: small album databases written by hand on the generator's
// empty schema.

#include "identfixture.h"

#include <QString>

namespace quenlet::testing {

inline QString personMbid(int n)
{
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

inline QString artistOf(int id, const QString &name, int type = 1)
{
    return QStringLiteral("insert into artist(id, gid, name, type) values (%1, %2, '%3', %4)")
        .arg(id)
        .arg(gidLiteral(personMbid(id)), name)
        .arg(type);
}

inline QString variantOf(int artist, const QString &name)
{
    return QStringLiteral("insert into artist_name(artist, name) values (%1, '%2')").arg(artist).arg(name);
}

// Release id n, MBID personMbid(1000 + n), credited to the text.
inline QString releaseOf(int n, const QString &artistText)
{
    return QStringLiteral("insert into release(id, gid, artist, title, ntracks) values (%1, %2, '%3', 'R', 3)")
        .arg(n)
        .arg(gidLiteral(personMbid(1000 + n)), artistText);
}

// count rows of the statement template (with %1 the running number from 1).
inline QString manyRows(int count, const QString &insertSelect)
{
    return QStringLiteral("with recursive n(i) as (select 1 union all select i + 1 from n where i < %1) %2")
        .arg(count)
        .arg(insertSelect);
}

} // namespace quenlet::testing
