#pragma once

#include <QString>

class Library;

namespace quenlet {

// The album database file in use (it may not exist yet); for the sleeve fetcher. Any thread.
QString albumDatabaseFile();

namespace librarian {

// Gives the Library its librarian work (the organising pass, people links, uncertain albums and the
// window-side matcher) and wires the pass's callers. Start-up calls it once; GUI thread.
void install(Library &library);

} // namespace librarian
} // namespace quenlet
