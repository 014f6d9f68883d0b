// One-dimensional interpolation steps for the line search and the bracket
// contraction: the minimizer of the cubic matching two values and slopes, and
// the zero of the secant through two slopes. Both are pure; they return -1
// when no step can be formed and may return a step outside [a, b], which the
// callers check.
#include "interpolation.h"

#include <cmath>

double cubic_minimizer(double a, double fa, double da, double b, double fb, double db) {
    double delta = b - a;
    if (delta == 0.0) return a;
    double v = da + db - 3.0 * (fb - fa) / delta;
    double w = v * v - da * db;
    if (w < 0.0) {
        // No real minimizer: fall back to the secant of the slopes, based at
        // the end with the smaller slope.
        if (std::fabs(db) > std::fabs(da)) return a - (a - b) * da / (da - db);
        if (da != db) return b - (a - b) * db / (da - db);
        return -1.0;
    }
    double s = std::sqrt(w);
    if (delta < 0.0) s = -s;
    double p = v + db + s;
    double q = da + v - s;
    if (p == 0.0 && q == 0.0) return -1.0;
    // The same minimizer written from either end; the larger denominator
    // wins and a tie goes to the form based at a.
    if (std::fabs(q) >= std::fabs(p)) return a + da * delta / q;
    return b - db * delta / p;
}

double secant_step(double a, double da, double b, double db) {
    // Equal slopes give no zero (and would divide by zero in either form).
    if (da == db) return -1.0;
    if (db > -da) return a - (a - b) * da / (da - db);
    return b - (a - b) * db / (da - db);
}
