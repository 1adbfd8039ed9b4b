#pragma once

// The six plain indexes the lookups join by. This program defines them itself rather than trusting
// the file's: the preparation and the librarian make each one match its definition.

#include <QString>
#include <QStringList>

#include <vector>

namespace quenlet::mb {

struct LookupIndex
{
    const char *name;
    const char *table;
    const char *column;
};

// i_cr, i_ca, i_rel_album, i_rl_release, i_catno_release, i_an_artist, in that order.
const std::vector<LookupIndex> &lookupIndexes();
// "CREATE INDEX <name> ON <table>(<column>)".
QString createIndexSql(const LookupIndex &index);
// The six names in table order.
QStringList lookupIndexNames();

// The case-insensitive artist name index, built apart from the six.
inline constexpr const char *artistNocaseIndexSql =
    "CREATE INDEX IF NOT EXISTS i_artist_nocase ON artist(name COLLATE NOCASE)";

} // namespace quenlet::mb
