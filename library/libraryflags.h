#pragma once

// What the library can do, published by its opening for every thread. Each flag is one atomic
// byte; readers that run before the opening see false. genreHidingReady and libraryIsNewer live
// with the schema (schema.h).

namespace quenlet {

// albums_fts and tracks_fts exist and hold the current search texts.
bool ftsReady();
void setFtsReady(bool ready);
// Track search may use tracks_fts.
bool trackFtsReady();
void setTrackFtsReady(bool ready);
// The library stores its paths as location keys (meta loc_keys is "1").
bool locKeysActive();
void setLocKeysActive(bool active);

} // namespace quenlet
