#pragma once

class Library;

namespace quenlet::pictures {

// Gives the Library its picture work: the other faces of a record (folderArt, folderArtLater), the
// sleeve fill after a scan, the sleeve fetcher, extra faces on demand and the artist photos.
// Start-up calls it once, right after the Library is made; GUI thread.
void install(Library &library);

} // namespace quenlet::pictures
