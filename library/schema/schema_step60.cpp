// Ladder step 60: finding two characters of a script without spaces (Chinese, Japanese) without
// reading every album's texts. The full-text index cuts text into runs of three characters, so
// a two-character search is found where a run starts with it (through a view of the index's runs)
// or where it ends a text (through an index on each text's last two characters).

#include "library/db.h"
#include "library/schema/schema_internal.h"

#include <QSqlDatabase>

namespace quenlet::schema::detail {

bool step60(const QSqlDatabase &db, const Progress &)
{
    // The views read the full-text tables when asked, whenever those are made.
    return execOn(db, "CREATE VIRTUAL TABLE IF NOT EXISTS albums_fts_places USING fts5vocab(albums_fts, instance)",
                  "albums_fts_places")
           && execOn(db, "CREATE VIRTUAL TABLE IF NOT EXISTS tracks_fts_places USING fts5vocab(tracks_fts, instance)",
                     "tracks_fts_places")
           && execOn(db, "CREATE INDEX IF NOT EXISTS i_al_search_end ON albums(lower(substr(search,-2)))",
                     "i_al_search_end")
           && execOn(db, "CREATE INDEX IF NOT EXISTS i_al_tracks_end ON albums(lower(substr(track_search,-2)))",
                     "i_al_tracks_end");
}

} // namespace quenlet::schema::detail
