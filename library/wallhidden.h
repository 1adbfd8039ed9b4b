#pragma once

// The wall following a new shelf threshold: the hidden genre rows are worked out again on a pool
// thread with a connection of its own, and the wall is told to refresh either way.

#include <QPointer>

class Library;

namespace quenlet {

// Starts the job on the global thread pool and returns. On the GUI thread afterwards, while the
// library still exists: a warning when the rows could not be worked out, then shelvesChanged.
void refreshWallHidden(QPointer<Library> library);

} // namespace quenlet
