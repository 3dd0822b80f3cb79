// The simulation's source of randomness: a linear congruential generator
// yielding 15-bit values. Each world has its own; nothing else draws from it.
#pragma once

#include <cstdint>

struct Random {
    // The generator state: 1 until it is seeded.
    uint32_t state = 1;

    Random() = default;
    explicit Random(uint32_t seed) : state(seed) {}

    // Sets the generator state.
    void Seed(uint32_t seed) { state = seed; }
    // The next raw value, 0 to 32767.
    int NextRaw();
    // (raw mod 32767) / 32766: a double in [0, 1], both ends included.
    double Unit();
    // Advances the generator as `draws` calls of NextRaw would, in
    // logarithmic time: for work whose only lasting effect is its draws.
    void Skip(uint64_t draws);
};
