#include "idle_hook.h"

#include <atomic>

namespace {

// Atomic only so that a test may set it while an older thread still runs.
std::atomic<IdleHook> hook{nullptr};

} // namespace

void Idle_SetHook(IdleHook h)
{
    hook.store(h);
}

void Idle_Run()
{
    if (IdleHook h = hook.load())
        h();
}
