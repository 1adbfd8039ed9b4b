#include "core/desktop/crashstack.h"

#include <csignal>
#include <cstddef>
#include <memory>

namespace {

constexpr std::size_t reserveBytes = 65536;

// One per thread: installs the stack when made, disables it before its memory goes at thread end.
class AltStack final
{
public:
    AltStack()
    {
        stack_t current{};
        // A thread that already has a large enough alternate stack keeps it.
        if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)
            && current.ss_size >= reserveBytes)
            return;
        memory_ = std::make_unique<char[]>(reserveBytes);
        stack_t stack{};
        stack.ss_sp = memory_.get();
        stack.ss_size = reserveBytes;
        stack.ss_flags = 0;
        installed_ = sigaltstack(&stack, nullptr) == 0;
    }
    ~AltStack()
    {
        if (!installed_)
            return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
    }
    AltStack(const AltStack &) = delete;
    AltStack &operator=(const AltStack &) = delete;

private:
    std::unique_ptr<char[]> memory_;
    bool installed_ = false;
};

} // namespace

void reserveCrashStack()
{
    // Made on the first call in each thread; the thread-local itself is the "done" flag.
    thread_local AltStack stack;
    (void)stack;
}
