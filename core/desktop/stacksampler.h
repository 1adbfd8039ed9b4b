#pragma once

// Sampling another thread's stack without stopping the process: the sampler sends the watched
// thread a real-time signal whose handler records its return addresses into memory prepared in
// advance, so the sampled thread allocates nothing and takes no lock. The frames are turned into
// text afterwards, on the sampling thread.

#include <QStringList>

#include <cstdint>
#include <vector>

namespace quenlet::desktop {

// Prepares sampling of the calling thread (installs the SA_RESTART handler, loads the unwinder).
// False when the platform refuses; then sampleWatchedThread answers nothing.
bool watchThisThreadForSampling();

// Asks the watched thread for its stack and waits up to waitMs for the answer. The frames come
// innermost first, starting at the interrupted instruction; empty when the thread did not answer.
// Any thread but the watched one; one sampler at a time.
std::vector<std::uintptr_t> sampleWatchedThread(int waitMs);

// "  <file>+0x<offset from the file's load base>" for each frame, at most maxLines; "?" and the
// absolute address for a frame outside every loaded file.
QStringList frameLines(const std::vector<std::uintptr_t> &frames, int maxLines);

} // namespace quenlet::desktop
