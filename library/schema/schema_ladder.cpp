// The ladder: one rung per schema version, in ascending order. A rung is either an operation
// (schema_step1.cpp, schema_steps*.cpp) or one statement run with its description as the label.

#include "library/locations/locations.h"
#include "library/schema/schema_internal.h"

namespace quenlet::schema {

namespace {

using namespace detail;

// Versions run from 1 to 61 in ascending order with no hole, and runLadder depends on that. It
// skips rungs at or below the stored version and stops at the first rung above its target. It
// fails with "a gap" when the next rung is not exactly one above the version reached. So a new
// rung goes at the end, with the next number. Each entry fills exactly one of operation and
// statement. Its description is what progress shows the user and what the runner's log lines name.
// Rungs 49 to 54 take their operations from libint rather than detail.
constexpr Step rungs[] = {
    {1, "the library's tables, columns and indexes", step1, nullptr},
    {2, "finding what is owed: who plays on what", nullptr,
     "CREATE INDEX IF NOT EXISTS i_ea_people ON enrich_album(dir) WHERE mb_status='MB_OK' AND mbid IS NOT NULL AND "
     "people_at IS NULL"},
    {3, "finding what is owed: the names", nullptr,
     "CREATE INDEX IF NOT EXISTS i_ea_names ON enrich_album(dir) WHERE mb_status='MB_OK' AND mbid IS NOT NULL AND "
     "names_at IS NULL"},
    {4, "finding what is owed: the genres", nullptr,
     "CREATE INDEX IF NOT EXISTS i_ea_genres ON enrich_album(dir) WHERE mb_status='MB_OK' AND mbid IS NOT NULL AND "
     "genres_at IS NULL"},
    {5, "finding what is owed: the spellings", nullptr,
     "CREATE INDEX IF NOT EXISTS i_ea_spell ON enrich_album(dir) WHERE mb_status='MB_OK' AND mbid IS NOT NULL AND "
     "spell_at IS NULL"},
    {6, "finding the records still owed a sleeve", nullptr,
     "CREATE INDEX IF NOT EXISTS i_ea_art ON enrich_album(dir) WHERE mb_status='MB_OK' AND mbid IS NOT NULL AND "
     "art_status IS NULL"},
    {7, "counting the uncertain ones", nullptr,
     "CREATE INDEX IF NOT EXISTS i_ea_maybe ON enrich_album(dir) WHERE mb_status='MB_MAYBE'"},
    {8, "finding the records with no sleeve", nullptr,
     "CREATE INDEX IF NOT EXISTS i_albums_bare ON albums(dir) WHERE cover='' OR cover IS NULL"},
    {9, "the shelves: rows with no name of their own", nullptr,
     "CREATE INDEX IF NOT EXISTS i_ag_no_raw ON album_genre(dir) WHERE raw IS NULL"},
    {10, "the shelves: rows with no shuffle of their own", nullptr,
     "CREATE INDEX IF NOT EXISTS i_ag_no_shuffle ON album_genre(dir) WHERE shuffle IS NULL"},
    {11, "the shelves: where each record lives", nullptr,
     "CREATE INDEX IF NOT EXISTS i_ag_top ON album_genre(dir, genre) WHERE top=1"},
    {12, "the shelves: which ones an older rule filed", nullptr,
     "CREATE INDEX IF NOT EXISTS i_ag_mapv ON album_genre(mapv, dir)"},
    {13, "clearing out rows whose folders are long gone", step13, nullptr},
    {14, "the records with no artist, in title order", nullptr,
     "CREATE INDEX IF NOT EXISTS idx_albums_unnamed ON albums(lower(title), dir) WHERE artist IS NULL OR artist=''"},
    {15, "gathering the versions of each album", step15, nullptr},
    {16, "finding which disc of a box each folder is", step16, nullptr},
    {17, "counting the stereo and surround of each Blu-ray", step17, nullptr},
    {18, "telling copies of the same sound apart", step18, nullptr},
    {19, "remembering your favourite version of each album", step19, nullptr},
    {20, "remembering the year of each edition", step20, nullptr},
    {21, "showing each album once on the wall", step21, nullptr},
    {22, "placing albums by two artists under both", step22, nullptr},
    {23, "recognising identical copies of MP3 albums", nullptr,
     "UPDATE albums SET sound_fp_at=NULL WHERE family IS NOT NULL AND coalesce(sound_fp,'')=''"},
    {24, "the shelf of albums in several versions", nullptr,
     "CREATE INDEX IF NOT EXISTS i_al_several ON albums(lower(artist), lower(title), dir) WHERE face=1 AND "
     "family_n>1"},
    {25, "the shelf of albums in several versions, newest first", step25, nullptr},
    {26, "a place for the loudness of each version", nullptr,
     "CREATE TABLE IF NOT EXISTS loudness(dir TEXT NOT NULL, sound TEXT NOT NULL, track INTEGER NOT NULL, stamp "
     "INTEGER, lufs REAL, lra REAL, dr INTEGER, peak REAL, secs REAL, ch INTEGER, at INTEGER, PRIMARY KEY(dir, sound, "
     "track)) WITHOUT ROWID"},
    {27, "telling apart the discs of a set from versions of a record", step27, nullptr},
    {28, "telling apart the discs of a set, second pass", nullptr,
     "UPDATE enrich_album SET part_from=NULL WHERE part_why IN "
     "('part-sibling','multi-part-sibling','whole-sibling','part-by-titles')"},
    {29, "remembering the albums you said are not versions", step29, nullptr},
    {30, "measuring the stereo of DVD-Audio discs again", nullptr,
     "DELETE FROM loudness WHERE ch > 2 AND lufs IS NULL AND dir IN (SELECT dir FROM albums WHERE badge LIKE 'DVD%')"},
    {31, "fixing the dot between genres", step31, nullptr},
    {32, "telling which album each disc of a box set is", step32, nullptr},
    {33, "putting each disc of a box set with its album", step33, nullptr},
    {34, "making room for works and composers", step34, nullptr},
    {35, "choosing which composers stand among the artists", step35, nullptr},
    {36, "telling composers from the artists who play their music", step36, nullptr},
    {37, "learning when each artist was born", step37, nullptr},
    {38, "finding composers in the names of unidentified records", step38, nullptr},
    {39, "putting copies of the same record together", step39, nullptr},
    {40, "writing composers' names in Latin letters", nullptr,
     "UPDATE enrich_album SET works_from=NULL, guess_from=NULL WHERE dir IN (SELECT a.dir FROM album_composition ac "
     "JOIN albums a ON a.id=ac.album WHERE ac.composer_name IS NOT NULL AND ac.composer_name GLOB '*[^ -~]*')"},
    {41, "telling apart parts of a work with the same name", nullptr,
     "UPDATE enrich_album SET guess_from=NULL WHERE guess_from IS NOT NULL AND dir IN (SELECT a.dir FROM "
     "track_composition tc JOIN albums a ON a.id=tc.album WHERE tc.source IN ('file','folder'))"},
    {42, "giving composers the names your records already use", nullptr,
     "UPDATE enrich_album SET works_from=NULL, guess_from=NULL WHERE dir IN (SELECT a.dir FROM album_composition ac "
     "JOIN albums a ON a.id=ac.album WHERE ac.composer IS NOT NULL AND NOT EXISTS (SELECT 1 FROM albums b WHERE "
     "b.artist_search=ac.composer))"},
    {43, "writing composers' names in ordinary letters", nullptr,
     "UPDATE enrich_album SET works_from=NULL, guess_from=NULL WHERE dir IN (SELECT a.dir FROM album_composition ac "
     "JOIN albums a ON a.id=ac.album WHERE ac.composer_name GLOB '*[^ -~]*')"},
    {44, "judging guessed genres again", step44, nullptr},
    {45, "remembering which records' years were checked", step45, nullptr},
    {46, "remembering where each damaged track goes wrong", step46, nullptr},
    {47, "gathering the discs of each box set into one", step47, nullptr},
    {48, "putting the CDs of each album on the same edition", nullptr,
     "INSERT OR REPLACE INTO meta(key, value) VALUES('sharedEditionsOwed', '1')"},
    // 49 to 54 convert an older library to location keys.
    {49, "noting where each drive of yours is", libint::stepLocAnchors, nullptr},
    {50, "giving each record's people its new address", libint::stepLocPeople, nullptr},
    {51, "giving your corrections and shelves their new address", libint::stepLocCorrections, nullptr},
    {52, "giving everything else its new address", libint::stepLocRest, nullptr},
    {53, "noting each record's tracks without the drive's address", libint::stepLocTracks, nullptr},
    {54, "noting each sleeve without the drive's address", libint::stepLocCovers, nullptr},
    {55, "two of the library's notes get their place", step55, nullptr},
    {56, "finding genres from the folders again", step56, nullptr},
    {57, "finding composers in file names again, for classical works only", step57, nullptr},
    {58, "noting the name of each drive", step58, nullptr},
    {59, "keeping your albums in order for the wall and its searches", step59, nullptr},
    {60, "finding short searches in Chinese and Japanese quickly", step60, nullptr},
    {61, "finding your other copies of each edition quickly", nullptr,
     "CREATE INDEX IF NOT EXISTS i_ea_mbid ON enrich_album(mbid) WHERE mb_status='MB_OK'"},
};

} // namespace

// Each rung runs in its own transaction, together with its version stamp, so a rung that fails
// leaves nothing behind and is tried again on the next launch. The index rungs use IF NOT EXISTS,
// so running one on a library that already has the index changes nothing. Several statement rungs
// (23, 28, 30, 40 to 43) only update or delete rows rather than change the schema. Rung 48 only
// writes a meta flag.
std::span<const Step> ladder()
{
    // The static array converts to a span over all its entries. The array lives as long as the
    // program, so the span never dangles. Nothing is filtered or sorted here, so the table's own
    // order is the order in which runLadder walks the steps.
    return rungs;
}

} // namespace quenlet::schema
