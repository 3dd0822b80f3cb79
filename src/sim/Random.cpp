#include "sim/Random.h"

namespace {

// The one generator of the process. Its value before the first SeedRandom is 1.
uint32_t randomState = 1;

constexpr uint32_t kMultiplier = 214013u;
constexpr uint32_t kIncrement = 2531011u;

}  // namespace

void SeedRandom(uint32_t seed)
{
    randomState = seed;
}

int NextRandomRaw()
{
    randomState = randomState * kMultiplier + kIncrement;
    return static_cast<int>((randomState >> 16) & 0x7fffu);
}

double UnitRandom()
{
    // 32767 folds onto 0, so 0.0 is twice as likely as any other result.
    return static_cast<double>(NextRandomRaw() % 32767) / 32766.0;
}

void SkipRandom(uint64_t draws)
{
    // n steps of x -> a*x + c are one affine map a^n*x + c*(a^(n-1) + ... + 1);
    // compose it by squaring so that skipping costs log n, not n.
    uint32_t totalMul = 1u;
    uint32_t totalAdd = 0u;
    uint32_t stepMul = kMultiplier;
    uint32_t stepAdd = kIncrement;
    while (draws != 0) {
        if ((draws & 1u) != 0) {
            totalMul = totalMul * stepMul;
            totalAdd = totalAdd * stepMul + stepAdd;
        }
        stepAdd = (stepMul + 1u) * stepAdd;
        stepMul = stepMul * stepMul;
        draws >>= 1;
    }
    randomState = totalMul * randomState + totalAdd;
}

uint32_t RandomState()
{
    return randomState;
}
