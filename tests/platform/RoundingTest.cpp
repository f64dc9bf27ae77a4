// Rounding halves to even, whatever the FPU's rounding mode; saturation and NaN.
#include "platform/Rounding.h"

#include <cfenv>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace {

struct Case {
    long double in;
    long long out;
};

class RoundHalfEvenTest : public ::testing::TestWithParam<Case> {};

TEST_P(RoundHalfEvenTest, RoundsToNearestHalvesToEven)
{
    // On failure the input is printed as a double, so the failing row can be told apart.
    EXPECT_EQ(kolba::RoundHalfEven(GetParam().in), GetParam().out) << static_cast<double>(GetParam().in);
}

// Exact halves go to the even neighbour for both signs (2.5 → 2, 3.5 → 4, -2.5 → -2). Values just
// off a half round normally (2.4999999 → 2, 2.5000001 → 3). 4503599627370497.5 is 2^52 + 1.5,
// whose half a double cannot hold, and it must still give the even 4503599627370498.
INSTANTIATE_TEST_SUITE_P(Table, RoundHalfEvenTest,
                         ::testing::Values(Case{0.0L, 0}, Case{0.5L, 0}, Case{1.5L, 2}, Case{2.5L, 2}, Case{3.5L, 4},
                                           Case{-0.5L, 0}, Case{-1.5L, -2}, Case{-2.5L, -2}, Case{-3.5L, -4},
                                           Case{2.4999999L, 2}, Case{2.5000001L, 3}, Case{-2.5000001L, -3},
                                           Case{1.0L, 1}, Case{-7.0L, -7}, Case{594.9L, 595},
                                           // 210 mm at 200 dpi, 844.0000 from a sum of floats
                                           Case{210.0L / 25.4L * 200.0L, 1654},
                                           Case{4503599627370497.5L, 4503599627370498}));

TEST(RoundHalfEven, IgnoresTheFpuRoundingMode)
{
    // Under FE_UPWARD, rounding that used the current mode would give 3 and -3. The old mode is
    // put back at the end, because the mode is process-wide.
    const int old = std::fegetround();
    std::fesetround(FE_UPWARD);
    EXPECT_EQ(kolba::RoundHalfEven(2.5L), 2);
    EXPECT_EQ(kolba::RoundHalfEven(-3.5L), -4);
    std::fesetround(old);
}

// NaN gives 0. Magnitudes beyond long long, and infinity, clamp to its maximum or minimum instead
// of overflowing.
TEST(RoundHalfEven, SaturatesAndMapsNanToZero)
{
    EXPECT_EQ(kolba::RoundHalfEven(std::numeric_limits<long double>::quiet_NaN()), 0);
    EXPECT_EQ(kolba::RoundHalfEven(1e30L), std::numeric_limits<long long>::max());
    EXPECT_EQ(kolba::RoundHalfEven(-1e30L), std::numeric_limits<long long>::min());
    EXPECT_EQ(kolba::RoundHalfEven(std::numeric_limits<long double>::infinity()),
              std::numeric_limits<long long>::max());
}

}  // namespace
