// Vector kernels and the dense routines of the subspace code. Every loop
// handles the first n mod 5 entries one at a time and the rest in groups of
// five; for reductions this shape fixes the order of the additions, which the
// rest of the engine relies on for reproducible results. The kernels never
// allocate and never check their inputs beyond null out-parameters.
#include "kernels.h"

#include <cmath>
#include <cstddef>

namespace {

// Offset of column j in a column-major matrix, formed wide so that large
// n-by-k blocks do not overflow int.
inline std::ptrdiff_t col_offset(int j, int ld) {
    return static_cast<std::ptrdiff_t>(j) * static_cast<std::ptrdiff_t>(ld);
}

// Largest absolute entry update: replace only when strictly greater, so a
// NaN entry never replaces the running value.
inline void max_abs_update(double& running, double v) {
    double a = std::fabs(v);
    if (a > running) running = a;
}

}  // namespace

double vec_norm_inf(const double* x, int n) {
    double t = 0.0;
    int n5 = n % 5;
    int i;
    for (i = 0; i < n5; i++) max_abs_update(t, x[i]);
    for (; i < n; i += 5) {
        max_abs_update(t, x[i]);
        max_abs_update(t, x[i + 1]);
        max_abs_update(t, x[i + 2]);
        max_abs_update(t, x[i + 3]);
        max_abs_update(t, x[i + 4]);
    }
    return t;
}

void vec_scale_copy(double* y, const double* x, int n, double a) {
    int n5 = n % 5;
    int i;
    if (a == -1.0) {
        for (i = 0; i < n5; i++) y[i] = -x[i];
        for (; i < n; i += 5) {
            y[i] = -x[i];
            y[i + 1] = -x[i + 1];
            y[i + 2] = -x[i + 2];
            y[i + 3] = -x[i + 3];
            y[i + 4] = -x[i + 4];
        }
        return;
    }
    for (i = 0; i < n5; i++) y[i] = a * x[i];
    for (; i < n; i += 5) {
        y[i] = a * x[i];
        y[i + 1] = a * x[i + 1];
        y[i + 2] = a * x[i + 2];
        y[i + 3] = a * x[i + 3];
        y[i + 4] = a * x[i + 4];
    }
}

void vec_scale(double* y, const double* x, int n, double a) {
    int n5 = n % 5;
    int i;
    for (i = 0; i < n5; i++) y[i] = a * x[i];
    for (; i < n; i += 5) {
        y[i] = a * x[i];
        y[i + 1] = a * x[i + 1];
        y[i + 2] = a * x[i + 2];
        y[i + 3] = a * x[i + 3];
        y[i + 4] = a * x[i + 4];
    }
}

void vec_add_scaled(double* y, const double* x, int n, double a) {
    int n5 = n % 5;
    int i;
    if (a == -1.0) {
        for (i = 0; i < n5; i++) y[i] = y[i] - x[i];
        for (; i < n; i += 5) {
            y[i] = y[i] - x[i];
            y[i + 1] = y[i + 1] - x[i + 1];
            y[i + 2] = y[i + 2] - x[i + 2];
            y[i + 3] = y[i + 3] - x[i + 3];
            y[i + 4] = y[i + 4] - x[i + 4];
        }
        return;
    }
    for (i = 0; i < n5; i++) y[i] = a * x[i] + y[i];
    for (; i < n; i += 5) {
        y[i] = a * x[i] + y[i];
        y[i + 1] = a * x[i + 1] + y[i + 1];
        y[i + 2] = a * x[i + 2] + y[i + 2];
        y[i + 3] = a * x[i + 3] + y[i + 3];
        y[i + 4] = a * x[i + 4] + y[i + 4];
    }
}

double vec_dot(const double* x, const double* y, int n) {
    double t = 0.0;
    int n5 = n % 5;
    int i;
    for (i = 0; i < n5; i++) t += x[i] * y[i];
    for (; i < n; i += 5) {
        // The group of five is summed left to right first, then added.
        double group = x[i] * y[i] + x[i + 1] * y[i + 1] + x[i + 2] * y[i + 2] +
                       x[i + 3] * y[i + 3] + x[i + 4] * y[i + 4];
        t += group;
    }
    return t;
}

void vec_copy(double* y, const double* x, int n) {
    int n5 = n % 5;
    int i;
    for (i = 0; i < n5; i++) y[i] = x[i];
    for (; i < n; i += 5) {
        y[i] = x[i];
        y[i + 1] = x[i + 1];
        y[i + 2] = x[i + 2];
        y[i + 3] = x[i + 3];
        y[i + 4] = x[i + 4];
    }
}

void vec_add_scaled_into(double* z, const double* y, const double* x, double a, int n) {
    int n5 = n % 5;
    int i;
    if (a == -1.0) {
        for (i = 0; i < n5; i++) z[i] = y[i] - x[i];
        for (; i < n; i += 5) {
            z[i] = y[i] - x[i];
            z[i + 1] = y[i + 1] - x[i + 1];
            z[i + 2] = y[i + 2] - x[i + 2];
            z[i + 3] = y[i + 3] - x[i + 3];
            z[i + 4] = y[i + 4] - x[i + 4];
        }
        return;
    }
    for (i = 0; i < n5; i++) z[i] = a * x[i] + y[i];
    for (; i < n; i += 5) {
        z[i] = a * x[i] + y[i];
        z[i + 1] = a * x[i + 1] + y[i + 1];
        z[i + 2] = a * x[i + 2] + y[i + 2];
        z[i + 3] = a * x[i + 3] + y[i + 3];
        z[i + 4] = a * x[i + 4] + y[i + 4];
    }
}

double vec_copy_negate_sumsq(double* dest, const double* src, double* neg, int n) {
    double s = 0.0;
    int n5 = n % 5;
    int i;
    if (neg == nullptr) {
        for (i = 0; i < n5; i++) {
            double v = src[i];
            dest[i] = v;
            s += v * v;
        }
        for (; i < n; i += 5) {
            for (int k = i; k < i + 5; k++) {
                double v = src[k];
                dest[k] = v;
                s += v * v;
            }
        }
    } else if (dest == nullptr) {
        for (i = 0; i < n5; i++) {
            double v = src[i];
            neg[i] = -v;
            s += v * v;
        }
        for (; i < n; i += 5) {
            for (int k = i; k < i + 5; k++) {
                double v = src[k];
                neg[k] = -v;
                s += v * v;
            }
        }
    } else {
        for (i = 0; i < n5; i++) {
            double v = src[i];
            dest[i] = v;
            neg[i] = -v;
            s += v * v;
        }
        for (; i < n; i += 5) {
            for (int k = i; k < i + 5; k++) {
                double v = src[k];
                dest[k] = v;
                neg[k] = -v;
                s += v * v;
            }
        }
    }
    return s;
}

double vec_copy_negate_max(double* dest, const double* src, double* neg, int n) {
    double t = 0.0;
    int n5 = n % 5;
    int i;
    if (neg == nullptr) {
        for (i = 0; i < n5; i++) {
            double v = src[i];
            dest[i] = v;
            max_abs_update(t, v);
        }
        for (; i < n; i += 5) {
            for (int k = i; k < i + 5; k++) {
                double v = src[k];
                dest[k] = v;
                max_abs_update(t, v);
            }
        }
    } else {
        for (i = 0; i < n5; i++) {
            double v = src[i];
            dest[i] = v;
            neg[i] = -v;
            max_abs_update(t, v);
        }
        for (; i < n; i += 5) {
            for (int k = i; k < i + 5; k++) {
                double v = src[k];
                dest[k] = v;
                neg[k] = -v;
                max_abs_update(t, v);
            }
        }
    }
    return t;
}

double vec_copy_negate_norms(double* dest, const double* src, double* neg, double* sumsq, int n) {
    // dest may be src: each entry is read once before anything is written.
    double t = 0.0;
    double s = 0.0;
    int n5 = n % 5;
    int i;
    for (i = 0; i < n5; i++) {
        double v = src[i];
        dest[i] = v;
        neg[i] = -v;
        s += v * v;
        max_abs_update(t, v);
    }
    for (; i < n; i += 5) {
        for (int k = i; k < i + 5; k++) {
            double v = src[k];
            dest[k] = v;
            neg[k] = -v;
            s += v * v;
            max_abs_update(t, v);
        }
    }
    if (sumsq != nullptr) *sumsq = s;
    return t;
}

double vec_replace_diff_stats(double* old_vals, const double* new_vals, double* sumsq_diff,
                              double* dot_new_diff, int n) {
    double t = 0.0;
    double s = 0.0;
    double d = 0.0;
    int n5 = n % 5;
    int i;
    for (i = 0; i < n5; i++) {
        double v = new_vals[i];
        double diff = v - old_vals[i];
        old_vals[i] = v;
        s += diff * diff;
        d += v * diff;
        max_abs_update(t, v);
    }
    for (; i < n; i += 5) {
        for (int k = i; k < i + 5; k++) {
            double v = new_vals[k];
            double diff = v - old_vals[k];
            old_vals[k] = v;
            s += diff * diff;
            d += v * diff;
            max_abs_update(t, v);
        }
    }
    if (sumsq_diff != nullptr) *sumsq_diff = s;
    if (dot_new_diff != nullptr) *dot_new_diff = d;
    return t;
}

double vec_scale_sub_sumsq(double* x, const double* y, double* sumsq_y, double a, int n) {
    double sx = 0.0;
    double sy = 0.0;
    int n5 = n % 5;
    int i;
    for (i = 0; i < n5; i++) {
        double yi = y[i];
        double xi = a * x[i] - yi;
        x[i] = xi;
        sx += xi * xi;
        sy += yi * yi;
    }
    for (; i < n; i += 5) {
        for (int k = i; k < i + 5; k++) {
            double yk = y[k];
            double xk = a * x[k] - yk;
            x[k] = xk;
            sx += xk * xk;
            sy += yk * yk;
        }
    }
    if (sumsq_y != nullptr) *sumsq_y = sy;
    return sx;
}

void vec_replace_diff(double* diff, double* old_vals, const double* new_vals, double* sumsq, int n) {
    double s = 0.0;
    int n5 = n % 5;
    int i;
    for (i = 0; i < n5; i++) {
        double v = new_vals[i];
        double t = v - old_vals[i];
        if (diff != nullptr) diff[i] = t;
        old_vals[i] = v;
        s += t * t;
    }
    for (; i < n; i += 5) {
        for (int k = i; k < i + 5; k++) {
            double v = new_vals[k];
            double t = v - old_vals[k];
            if (diff != nullptr) diff[k] = t;
            old_vals[k] = v;
            s += t * t;
        }
    }
    if (sumsq != nullptr) *sumsq = s;
}

// Column-oriented back substitution for R z = b, R upper triangular.
void upper_back_solve(double* b, const double* R, int ld, int m) {
    for (int i = m - 1; i >= 0; i--) {
        const double* col = R + col_offset(i, ld);
        b[i] = b[i] / col[i];
        vec_add_scaled(b, col, i, -b[i]);
    }
}

void upper_solve(double* b, const double* R, int ld, int m, int which) {
    if (which != 0) {
        upper_back_solve(b, R, ld, m);
        return;
    }
    // Forward substitution with R^T: row i of R^T is column i of R.
    for (int i = 0; i < m; i++) {
        const double* col = R + col_offset(i, ld);
        b[i] = (b[i] - vec_dot(col, b, i)) / col[i];
    }
}

// y = A x with A nrows by ncols, columns contiguous; needs ncols >= 1.
void dense_mul_cols(double* y, const double* A, const double* x, int ncols, int nrows) {
    vec_scale_copy(y, A, nrows, x[0]);
    for (int j = 1; j < ncols; j++) vec_add_scaled(y, A + col_offset(j, nrows), nrows, x[j]);
}

void dense_mul(double* y, const double* A, const double* x, int ncols, int nrows, int which) {
    if (which != 0) {
        dense_mul_cols(y, A, x, ncols, nrows);
        return;
    }
    for (int j = 0; j < ncols; j++) y[j] = vec_dot(A + col_offset(j, nrows), x, nrows);
}
