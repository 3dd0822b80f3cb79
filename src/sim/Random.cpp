#include "sim/Random.h"

namespace {

constexpr uint32_t kMultiplier = 214013u;
constexpr uint32_t kIncrement = 2531011u;

}  // namespace

int Random::NextRaw()
{
    state = state * kMultiplier + kIncrement;
    return static_cast<int>((state >> 16) & 0x7fffu);
}

double Random::Unit()
{
    // 32767 folds onto 0, so 0.0 is twice as likely as any other result.
    return static_cast<double>(NextRaw() % 32767) / 32766.0;
}

void Random::Skip(uint64_t draws)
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
    state = totalMul * state + totalAdd;
}
