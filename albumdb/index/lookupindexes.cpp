#include "albumdb/index/lookupindexes.h"

namespace quenlet::mb {

const std::vector<LookupIndex> &lookupIndexes()
{
    static const std::vector<LookupIndex> list = {
        {"i_cr", "credit", "release"},          {"i_ca", "credit", "artist"},
        {"i_rel_album", "release", "album"},    {"i_rl_release", "rel_label", "release"},
        {"i_catno_release", "catno", "release"}, {"i_an_artist", "artist_name", "artist"},
    };
    return list;
}

QString createIndexSql(const LookupIndex &index)
{
    return QStringLiteral("CREATE INDEX %1 ON %2(%3)")
        .arg(QLatin1String(index.name), QLatin1String(index.table), QLatin1String(index.column));
}

QStringList lookupIndexNames()
{
    QStringList names;
    for (const LookupIndex &index : lookupIndexes())
        names << QLatin1String(index.name);
    return names;
}

} // namespace quenlet::mb
