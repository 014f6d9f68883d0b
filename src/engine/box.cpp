// Vector operations on the box lower <= x <= upper (see box.h). Plain loops
// over the variables: none of them is a reduction whose order matters for a
// pinned result.
#include "box.h"

#include <cmath>

int box_first_bad(const box_bounds& box, int n) {
    const double inf = std::numeric_limits<double>::infinity();
    for (int i = 0; i < n; ++i) {
        double lo = box.lo(i), up = box.up(i);
        // Written so that a NaN on either side fails the first test.
        if (!(lo <= up) || lo == inf || up == -inf) return i;
    }
    return -1;
}

bool box_has_finite(const box_bounds& box, int n) {
    for (int i = 0; i < n; ++i) {
        if (std::isfinite(box.lo(i)) || std::isfinite(box.up(i))) return true;
    }
    return false;
}

int box_project(double* x, const box_bounds& box, int n) {
    int moved = 0;
    for (int i = 0; i < n; ++i) {
        double v = box_clamp(x[i], box.lo(i), box.up(i));
        if (v != x[i]) {
            x[i] = v;
            ++moved;
        }
    }
    return moved;
}

void box_step(double* y, const double* x, const double* g, double t, const box_bounds& box, int n) {
    for (int i = 0; i < n; ++i) y[i] = box_clamp(x[i] - t * g[i], box.lo(i), box.up(i));
}

double box_pgrad_norm(const double* x, const double* g, const box_bounds& box, int n) {
    double m = 0.0;
    for (int i = 0; i < n; ++i) {
        double d = std::fabs(x[i] - box_clamp(x[i] - g[i], box.lo(i), box.up(i)));
        // A NaN gradient entry makes the measure NaN, so that it never passes.
        if (d > m || d != d) m = d;
        if (m != m) return m;
    }
    return m;
}

double box_free_grad_norm(const double* x, const double* g, const box_bounds& box, int n) {
    double m = 0.0;
    for (int i = 0; i < n; ++i) {
        if (box_held(x[i], g[i], box.lo(i), box.up(i))) continue;
        double d = std::fabs(g[i]);
        if (d > m || d != d) m = d;
        if (m != m) return m;
    }
    return m;
}

int box_fixed_count(const box_bounds& box, int n) {
    int fixed = 0;
    for (int i = 0; i < n; ++i) fixed += box.lo(i) == box.up(i);
    return fixed;
}

void box_active_counts(const double* x, const box_bounds& box, int n, int* at_lower, int* at_upper) {
    int lo_count = 0, up_count = 0;
    for (int i = 0; i < n; ++i) {
        double lo = box.lo(i), up = box.up(i);
        if (lo == up) continue;
        lo_count += x[i] == lo;
        up_count += x[i] == up;
    }
    *at_lower = lo_count;
    *at_upper = up_count;
}
