// The simulation's only source of randomness: one process-wide linear
// congruential generator yielding 15-bit values.
#pragma once

#include <cstdint>

// Sets the generator state (1 before the first call).
void SeedRandom(uint32_t seed);
// The next raw value, 0 to 32767.
int NextRandomRaw();
// (raw mod 32767) / 32766: a double in [0, 1], both ends included.
double UnitRandom();
// Advances the generator as `draws` calls of NextRandomRaw would, in
// logarithmic time: for work whose only lasting effect is its draws.
void SkipRandom(uint64_t draws);
// The current generator state (for checks and tests).
uint32_t RandomState();
