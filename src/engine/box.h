// The box lower <= x <= upper and the vector operations on it that the
// bounded solver needs: projection, the projected step, the projected
// gradient and the classification of variables at their bounds. A null bound
// array means no bound on that side.
#ifndef RVELMO2_BOX_H
#define RVELMO2_BOX_H

#include <limits>

struct box_bounds {
    const double* lower;  // null: -inf everywhere
    const double* upper;  // null: +inf everywhere
    double lo(int i) const { return lower != nullptr ? lower[i] : -std::numeric_limits<double>::infinity(); }
    double up(int i) const { return upper != nullptr ? upper[i] : std::numeric_limits<double>::infinity(); }
};

// x_i of the box nearest to v.
inline double box_clamp(double v, double lo, double up) {
    if (v < lo) return lo;
    if (v > up) return up;
    return v;
}

// A variable held at a bound: fixed, or on a bound with the gradient pushing
// it outward, so that no descent step moves it.
inline bool box_held(double x, double g, double lo, double up) {
    if (lo == up) return true;
    return (x <= lo && g > 0.0) || (x >= up && g < 0.0);
}

// The first index whose bounds admit no finite point (lower > upper,
// lower = +inf, upper = -inf, or a NaN), or -1.
int box_first_bad(const box_bounds& box, int n);
// True when some bound is finite.
bool box_has_finite(const box_bounds& box, int n);
// Moves every entry of x outside the box onto its nearest bound; returns how
// many moved.
int box_project(double* x, const box_bounds& box, int n);
// y = P(x - t g).
void box_step(double* y, const double* x, const double* g, double t, const box_bounds& box, int n);
// max_i |x_i - P(x_i - g_i)|.
double box_pgrad_norm(const double* x, const double* g, const box_bounds& box, int n);
// max_i |g_i| over the variables not held (box_held): the gradient of f
// restricted to the face, uncut by the distance to the bounds (NaN when an
// entry of those is NaN).
double box_free_grad_norm(const double* x, const double* g, const box_bounds& box, int n);
// Variables with lower == upper.
int box_fixed_count(const box_bounds& box, int n);
// Variables on their lower (upper) bound, fixed ones not counted.
void box_active_counts(const double* x, const box_bounds& box, int n, int* at_lower, int* at_upper);

#endif
