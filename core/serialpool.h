#pragma once

class QThreadPool;

namespace quenlet {

// The process-wide pool of one thread: edition choices and picture repairs run on it one at a
// time, in the order they were started. Made on first use; the Library destructor waits for it.
QThreadPool *serialPool();

} // namespace quenlet
