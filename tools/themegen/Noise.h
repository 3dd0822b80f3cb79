// Seeded random numbers and lattice value noise. Every picture is generated
// from fixed seeds so that a build writes the same bytes every time.
#pragma once

#include <cmath>
#include <cstdint>

namespace themegen {

class Rng {
public:
    explicit Rng(uint64_t seed) : state_(seed) {}
    uint64_t Next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double Unit() { return double(Next() >> 11) * (1.0 / 9007199254740992.0); }  // [0, 1)
    double Range(double lo, double hi) { return lo + (hi - lo) * Unit(); }

private:
    uint64_t state_;
};

inline uint32_t Hash3(int32_t x, int32_t y, uint32_t seed) {
    uint32_t h = seed * 0x27D4EB2Du;
    h ^= uint32_t(x) * 0x85EBCA6Bu;
    h = (h << 13) | (h >> 19);
    h ^= uint32_t(y) * 0xC2B2AE35u;
    h *= 0x9E3779B1u;
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    return h;
}

inline double HashUnit(int32_t x, int32_t y, uint32_t seed) { return Hash3(x, y, seed) * (1.0 / 4294967296.0); }

// Smoothly interpolated lattice noise in [0, 1].
inline double ValueNoise(double x, double y, uint32_t seed) {
    double fx = std::floor(x), fy = std::floor(y);
    int32_t ix = int32_t(fx), iy = int32_t(fy);
    double tx = x - fx, ty = y - fy;
    tx = tx * tx * tx * (tx * (tx * 6 - 15) + 10);
    ty = ty * ty * ty * (ty * (ty * 6 - 15) + 10);
    double a = HashUnit(ix, iy, seed), b = HashUnit(ix + 1, iy, seed);
    double c = HashUnit(ix, iy + 1, seed), d = HashUnit(ix + 1, iy + 1, seed);
    double top = a + (b - a) * tx, bottom = c + (d - c) * tx;
    return top + (bottom - top) * ty;
}

// Fractal sum of octaves, normalised to [0, 1]; `scale` is the size in pixels
// of the coarsest features.
inline double Fbm(double x, double y, double scale, int octaves, uint32_t seed, double gain = 0.5) {
    double sum = 0, amp = 1, norm = 0, f = 1.0 / scale;
    for (int o = 0; o < octaves; ++o) {
        // Each octave is turned a little so that the lattice never lines up.
        double ca = std::cos(0.5 + o * 1.1), sa = std::sin(0.5 + o * 1.1);
        double rx = x * ca - y * sa, ry = x * sa + y * ca;
        sum += amp * ValueNoise(rx * f, ry * f, seed + uint32_t(o) * 101u);
        norm += amp;
        amp *= gain;
        f *= 2.03;
    }
    return sum / norm;
}

}  // namespace themegen
