#pragma once

#include <functional>

namespace quenlet::family {

// The process-wide question whether the current output plays a source untouched: DSD flag, rate
// (the DSD bit rate per channel for DSD), bits, channels, and an out-flag "known" (may be null)
// that is false when the output's abilities are not known yet. Start-up installs the engine's
// answer; the version logic asks through askPlayable.
using PlayableHook = std::function<bool(bool dsd, int rate, int bits, int channels, bool *known)>;

// Replaces the installed hook (an empty function removes it). Any thread.
void setPlayableHook(PlayableHook hook);

// Calls the installed hook under the same lock. Without one, sets *known to false and answers
// false. Pass 24 as bits when a version's bit depth is unknown.
bool askPlayable(bool dsd, int rate, int bits, int channels, bool *known);

} // namespace quenlet::family
