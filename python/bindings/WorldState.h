// What a world of the module reads besides its lists: its settings record,
// the random source and the two id counters.
//
// The simulation keeps the last three as process-wide values, so one world
// at a time may hold them: a WorldState::Use puts a world's own values in
// place, under the process's lock, and takes them back when it ends. Every
// world therefore steps exactly as it would alone in a process of its own,
// whatever other worlds do on other threads in between.
#pragma once

#include <mutex>

#include "settings/Settings.h"
#include "sim/WorldFile.h"

struct WorldState {
    Settings record{Settings::DefaultsOnly{}};
    WorldProcessState process;

    class Use {
    public:
        // `active` is the record the simulation reads while this lasts: the
        // world's own, or a copy that the caller may change (a render does).
        Use(WorldState& state, Settings& active);
        explicit Use(WorldState& state) : Use(state, state.record) {}
        ~Use();
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;

    private:
        std::lock_guard<std::mutex> lock_;
        WorldState& state_;
    };
};
