// The saver's worker thread: steps the world and shows frames as the settings'
// time rate allows, until the window procedure clears `running`.
#pragma once

#include <cstdint>

struct SaverState;

// trunc(timeRate * 10000) held to the range of int32 (NaN gives 0).
int32_t StepInterval(double timeRate);

// The thread routine; returns 0.
uint32_t FrameLoop(SaverState* state);
