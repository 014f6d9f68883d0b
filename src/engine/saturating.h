// Integer rules of the engine: counts never overflow. Counters stop at
// INT_MAX, and counts derived from doubles or from wider products are
// saturated into the 32-bit range.
#ifndef RVELMO2_SATURATING_H
#define RVELMO2_SATURATING_H

#include <climits>

// Adds one to a counter unless it already stands at INT_MAX.
inline void count_up(int& counter) {
    if (counter < INT_MAX) ++counter;
}

// Truncation toward zero of a double into an int, saturating at the 32-bit
// limits; NaN gives 0.
inline int trunc_to_int(double v) {
    if (v != v) return 0;
    if (v >= 2147483647.0) return INT_MAX;
    if (v <= -2147483648.0) return INT_MIN;
    return static_cast<int>(v);
}

// A 64-bit integer result saturated into an int.
inline int saturate_int(long long v) {
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

#endif
