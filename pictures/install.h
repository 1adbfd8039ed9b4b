#pragma once

class Library;

namespace quenlet::pictures {

// Gives the Library its picture work: the other faces of a record (folderArt, folderArtLater) and
// the sleeve fill after a scan. Start-up calls it once, right after the Library is made; GUI thread.
void install(Library &library);

} // namespace quenlet::pictures
