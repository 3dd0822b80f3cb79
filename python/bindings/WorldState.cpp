/*
 * Swaps one world's process-wide values in and out under a shared mutex.
 */
#include "WorldState.h"

namespace {

std::mutex& ProcessLock()
{
    static std::mutex lock;
    return lock;
}

}  // namespace

WorldState::Use::Use(WorldState& state, Settings& active) : lock_(ProcessLock()), state_(state)
{
    settings = &active;
    state_.process.Restore();
}

WorldState::Use::~Use()
{
    // Still locked here, as lock_ is released only after this body ends.
    state_.process = WorldProcessState::Current();
    settings = nullptr;
}
