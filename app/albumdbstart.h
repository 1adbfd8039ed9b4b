#pragma once

// Start-up's album-database step: the catalog address and text rules handed to the downloader, the
// weekly look, the librarian's pass after a new database, and the start check that decides what the
// downloader does about the database when the program starts and when the music folders change.
// GUI thread.

#include <QString>

class Library;

namespace quenlet {
class MbDownload;
}

// Reads "mb/manifest" (default: the maker's catalog address) and "first/done" once, and wires the
// downloader to the library. Returns the catalog address it used.
QString wireAlbumDatabase(Library *library, quenlet::MbDownload *download);
