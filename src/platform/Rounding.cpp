// Rounding to nearest, halves to even.
#include "platform/Rounding.h"

#include <cmath>
#include <limits>

namespace kolba {

long long RoundHalfEven(long double v)
{
    if (std::isnan(v))
        return 0;
    // Both bounds are exactly representable in long double (64-bit mantissa).
    constexpr long double kMax = static_cast<long double>(std::numeric_limits<long long>::max());
    constexpr long double kMin = static_cast<long double>(std::numeric_limits<long long>::min());
    if (v >= kMax)
        return std::numeric_limits<long long>::max();
    if (v <= kMin)
        return std::numeric_limits<long long>::min();
    // Explicit rather than nearbyintl: the result must not depend on the FPU rounding mode.
    const long double fl = std::floor(v);
    const long double diff = v - fl;
    long long r = static_cast<long long>(fl);
    if (diff > 0.5L || (diff == 0.5L && (r % 2 != 0)))
        ++r;
    return r;
}

}  // namespace kolba
