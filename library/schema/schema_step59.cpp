// Ladder step 59: indexes for the album lists. The wall in title, year or artist order walks its
// order's index instead of sorting every album; the artist order's index holds only albums with an
// artist, as its page asks, so no album row is read to test that. A search page started from the
// full-text matches tests them in a narrow index keyed by album id (with the folder, for the shelf
// test) instead of reading a whole album row for each match.

#include "library/db.h"
#include "library/schema/schema_internal.h"

#include <QSqlDatabase>

namespace quenlet::schema::detail {

bool step59(const QSqlDatabase &db, const Progress &)
{
    // The expressions are those of the lists' ORDER BY, word for word: SQLite uses an index for an
    // order only when they match.
    return execOn(db, "CREATE INDEX IF NOT EXISTS i_al_title_order ON albums(lower(title), dir)", "i_al_title_order")
           && execOn(db,
                     "CREATE INDEX IF NOT EXISTS i_al_year_order ON albums((year IS NULL OR year=0), CASE WHEN face=1 "
                     "AND family_year > 0 THEN family_year ELSE year END, lower(title), dir)",
                     "i_al_year_order")
           && execOn(db,
                     "CREATE INDEX IF NOT EXISTS i_al_artist_order ON albums(lower(artist), lower(title), dir) WHERE "
                     "artist IS NOT NULL AND artist<>''",
                     "i_al_artist_order")
           && execOn(db, "CREATE INDEX IF NOT EXISTS i_al_id_dir ON albums(id, dir)", "i_al_id_dir");
}

} // namespace quenlet::schema::detail
