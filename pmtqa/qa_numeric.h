// Number conversions of the QA analysis that must never be undefined.
#pragma once

#include <climits>
#include <cmath>

// Truncates toward zero like a cast to int; a value that is not a number or is
// infinite gives 0, a finite value beyond the int range is clamped to it.
inline int trunc_to_int(double v) {
    if (!std::isfinite(v)) return 0;
    if (v >= 2147483647.0) return INT_MAX;
    if (v <= -2147483648.0) return INT_MIN;
    return static_cast<int>(v);
}
