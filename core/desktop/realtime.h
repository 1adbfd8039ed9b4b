#pragma once

namespace quenlet::desktop {

// Raises the calling thread for playing music: SCHED_FIFO when the system allows it (RLIMIT_RTPRIO
// above 0, or the privilege to ignore it), otherwise nice -10 for this thread, otherwise nothing.
// What the music thread got is logged once per process ("[audio] ..."); a refusal is never fatal.
void raiseMusicThreadPriority();

// The same for an output's render thread, one real-time step above the music thread; silent.
void raiseRenderThreadPriority();

// Puts the calling thread back at normal priority (SCHED_OTHER, nice 0). Threads inherit their
// creator's policy, so a thread started from the music thread calls this first; silent.
void useNormalPriority();

} // namespace quenlet::desktop
