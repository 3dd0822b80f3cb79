#include "sim/ArcCosine.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

// The classic rational approximation of asin around 0, used on the reduced
// argument: near 0 directly, near +-1 through acos(x) = 2 asin(sqrt((1-x)/2)).
// The constant pi/2 is split into a head and a tail so that the sums keep
// their last bits.

namespace {

constexpr double kPi = 3.14159265358979311600e+00;
constexpr double kHalfPiHead = 1.57079632679489655800e+00;
constexpr double kHalfPiTail = 6.12323399573676603587e-17;

// The numerator's and the denominator's coefficients of the approximation.
constexpr double kNumerator0 = 1.66666666666666657415e-01;
constexpr double kNumerator1 = -3.25565818622400915405e-01;
constexpr double kNumerator2 = 2.01212532134862925881e-01;
constexpr double kNumerator3 = -4.00555345006794114027e-02;
constexpr double kNumerator4 = 7.91534994289814532176e-04;
constexpr double kNumerator5 = 3.47933107596021167570e-05;
constexpr double kDenominator1 = -2.40339491173441421878e+00;
constexpr double kDenominator2 = 2.02094576023350569471e+00;
constexpr double kDenominator3 = -6.88283971605453293030e-01;
constexpr double kDenominator4 = 7.70381505559019352791e-02;

// (asin(sqrt(z)) - sqrt(z)) / sqrt(z)^3 for z in [0, 0.5].
double Ratio(double z)
{
    const double p = z * (kNumerator0 + z * (kNumerator1 + z * (kNumerator2 + z * (kNumerator3 + z * (kNumerator4 + z * kNumerator5)))));
    const double q = 1.0 + z * (kDenominator1 + z * (kDenominator2 + z * (kDenominator3 + z * kDenominator4)));
    return p / q;
}

// The value with the low 32 bits of its significand cleared: its square is
// exact, which keeps the correction term below accurate.
double HighPart(double value)
{
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    bits &= 0xffffffff00000000ull;
    std::memcpy(&value, &bits, sizeof bits);
    return value;
}

}  // namespace

double ArcCosine(double x)
{
    const double magnitude = std::fabs(x);
    if (magnitude >= 1.0) {
        if (x == 1.0) {
            return 0.0;
        }
        if (x == -1.0) {
            return kPi + 2.0 * kHalfPiTail;
        }
        return std::numeric_limits<double>::quiet_NaN();  // outside [-1, 1], or NaN
    }
    if (magnitude < 0.5) {
        if (magnitude <= 0x1p-57) {
            return kHalfPiHead + kHalfPiTail;
        }
        const double r = x * Ratio(x * x);
        return kHalfPiHead - (x - (kHalfPiTail - r));
    }
    if (x < 0.0) {
        const double z = (1.0 + x) * 0.5;
        const double s = std::sqrt(z);
        const double w = Ratio(z) * s - kHalfPiTail;
        return kPi - 2.0 * (s + w);
    }
    const double z = (1.0 - x) * 0.5;
    const double s = std::sqrt(z);
    const double head = HighPart(s);
    const double c = (z - head * head) / (s + head);
    const double w = Ratio(z) * s + c;
    return 2.0 * (head + w);
}
