#pragma once

namespace quenlet::desktop {

// Lowers the calling thread's priority for background work (nice 10 for this thread only on Linux).
// A thread that already runs at that niceness or lower is left alone. A refusal is logged once per
// process and is never fatal.
void lowerThreadPriority();

} // namespace quenlet::desktop
