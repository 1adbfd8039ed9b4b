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

// Reads "mb/manifest" (default: the maker's catalog address) and "first/done" once, wires the
// downloader to the library, connects the start check to Library::foldersChanged and runs it once.
// Returns the catalog address it used.
QString wireAlbumDatabase(Library *library, quenlet::MbDownload *download);

// What the downloader does about the album database at start and when the music folders change:
// resume an interrupted update, verify an adopted database, fetch one when there is none (or only
// an older one), or say that the database here cannot be opened. Once it has resumed or found a
// database in use it does nothing more in this run.
void albumDatabaseStartCheck(Library *library, quenlet::MbDownload *download, const QString &manifest);

// Forgets the decision of this run (tests that start over in one process).
void resetAlbumDatabaseStartCheckForTests();
