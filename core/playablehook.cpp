/*
 * Keeps one process-wide playability callback behind a mutex. askPlayable calls it with the lock
 * held, so a hook that calls setPlayableHook or askPlayable would block on that lock. With no hook
 * installed, the answer is false and *known is set to false.
 */
#include "core/playablehook.h"

#include <mutex>
#include <utility>

namespace quenlet::family {

namespace {
std::mutex hookLock;
PlayableHook &installedHook()
{
    static PlayableHook hook;
    return hook;
}
} // namespace

void setPlayableHook(PlayableHook hook)
{
    std::lock_guard lock(hookLock);
    installedHook() = std::move(hook);
}

bool askPlayable(bool dsd, int rate, int bits, int channels, bool *known)
{
    std::lock_guard lock(hookLock);
    const PlayableHook &hook = installedHook();
    if (!hook) {
        if (known)
            *known = false;
        return false;
    }
    return hook(dsd, rate, bits, channels, known);
}

} // namespace quenlet::family
