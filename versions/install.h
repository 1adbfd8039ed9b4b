#pragma once

class Library;

namespace quenlet::versions {

// Gives the Library its versions work (the track of another version behind alignVersionTrack).
// Start-up calls it once, right after the Library is made; GUI thread.
void install(Library &library);

} // namespace quenlet::versions
