// Rounding to whole pixels or points: nearest, halves to the even neighbour.
#pragma once

namespace kolba {

// Nearest integer, halves to the even neighbour (2.5 -> 2, 3.5 -> 4, -2.5 -> -2), in long double.
// Values beyond the range of long long saturate; NaN gives 0.
long long RoundHalfEven(long double v);

}  // namespace kolba
