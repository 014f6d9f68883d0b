// Vector kernels, the triangular solves of the subspace code and the fused
// kernels. These are the only loops over vectors in the engine. The dot
// product handles the first n mod 5 entries one at a time and then sums
// groups of five, and every fused kernel that forms a dot product keeps that
// shape: it fixes the order of the additions, which decides the bits of the
// result and which the pinned whole-solve results rely on. The element-wise
// kernels and the sums that add their terms one by one in index order state
// their work for one index; their values do not depend on the loop shape,
// which each_index chooses for speed alone. The kernels never allocate and
// never check their inputs beyond null out-parameters.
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

// ---- Element-wise kernels and term-by-term sums ----
//
// Each entry is computed on its own, so the order of the loop does not show
// in the values, and a term-by-term sum adds its terms in index order
// whatever the shape of the loop. The a == -1 cases negate or subtract
// instead of multiplying (the same values, and no multiplication per entry).
// Every kernel states its work for one index; each_index runs it over
// 0 .. n-1.

namespace {

// Calls body(i) for i = 0, 1, .., n-1 in order, unrolled by five. The
// unrolling only serves speed: a plain loop is vectorized by the compiler but
// not unrolled, and measured up to a third slower at n = 1e6 (twice as slow
// with the vectors in cache).
template <class Body>
inline void each_index(int n, Body body) {
    int n5 = n % 5;
    int i;
    for (i = 0; i < n5; i++) body(i);
    for (; i < n; i += 5) {
        body(i);
        body(i + 1);
        body(i + 2);
        body(i + 3);
        body(i + 4);
    }
}

}  // namespace

double vec_norm_inf(const double* x, int n) {
    double t = 0.0;
    each_index(n, [&](int i) { max_abs_update(t, x[i]); });
    return t;
}

void vec_scale_copy(double* y, const double* x, int n, double a) {
    if (a == -1.0) {
        each_index(n, [=](int i) { y[i] = -x[i]; });
        return;
    }
    each_index(n, [=](int i) { y[i] = a * x[i]; });
}

void vec_scale(double* y, const double* x, int n, double a) {
    each_index(n, [=](int i) { y[i] = a * x[i]; });
}

void vec_add_scaled(double* y, const double* x, int n, double a) {
    if (a == -1.0) {
        each_index(n, [=](int i) { y[i] = y[i] - x[i]; });
        return;
    }
    each_index(n, [=](int i) { y[i] = a * x[i] + y[i]; });
}

void vec_copy(double* y, const double* x, int n) {
    each_index(n, [=](int i) { y[i] = x[i]; });
}

void vec_add_scaled_into(double* z, const double* y, const double* x, double a, int n) {
    if (a == -1.0) {
        each_index(n, [=](int i) { z[i] = y[i] - x[i]; });
        return;
    }
    each_index(n, [=](int i) { z[i] = a * x[i] + y[i]; });
}

double vec_copy_negate_sumsq(double* dest, const double* src, double* neg, int n) {
    double s = 0.0;
    if (neg == nullptr) {
        each_index(n, [&](int i) {
            double v = src[i];
            dest[i] = v;
            s += v * v;
        });
    } else if (dest == nullptr) {
        each_index(n, [&](int i) {
            double v = src[i];
            neg[i] = -v;
            s += v * v;
        });
    } else {
        each_index(n, [&](int i) {
            double v = src[i];
            dest[i] = v;
            neg[i] = -v;
            s += v * v;
        });
    }
    return s;
}

double vec_copy_negate_max(double* dest, const double* src, double* neg, int n) {
    double t = 0.0;
    if (neg == nullptr) {
        each_index(n, [&](int i) {
            double v = src[i];
            dest[i] = v;
            max_abs_update(t, v);
        });
    } else {
        each_index(n, [&](int i) {
            double v = src[i];
            dest[i] = v;
            neg[i] = -v;
            max_abs_update(t, v);
        });
    }
    return t;
}

double vec_copy_negate_norms(double* dest, const double* src, double* neg, double* sumsq, int n) {
    // dest may be src: each entry is read once before anything is written.
    double t = 0.0;
    double s = 0.0;
    each_index(n, [&](int i) {
        double v = src[i];
        dest[i] = v;
        neg[i] = -v;
        s += v * v;
        max_abs_update(t, v);
    });
    if (sumsq != nullptr) *sumsq = s;
    return t;
}

double vec_replace_diff_stats(double* old_vals, const double* new_vals, double* sumsq_diff,
                              double* dot_new_diff, int n) {
    double t = 0.0;
    double s = 0.0;
    double d = 0.0;
    each_index(n, [&](int i) {
        double v = new_vals[i];
        double diff = v - old_vals[i];
        old_vals[i] = v;
        s += diff * diff;
        d += v * diff;
        max_abs_update(t, v);
    });
    if (sumsq_diff != nullptr) *sumsq_diff = s;
    if (dot_new_diff != nullptr) *dot_new_diff = d;
    return t;
}

double vec_scale_sub_sumsq(double* x, const double* y, double* sumsq_y, double a, int n) {
    double sx = 0.0;
    double sy = 0.0;
    each_index(n, [&](int i) {
        double yi = y[i];
        double xi = a * x[i] - yi;
        x[i] = xi;
        sx += xi * xi;
        sy += yi * yi;
    });
    if (sumsq_y != nullptr) *sumsq_y = sy;
    return sx;
}

void vec_replace_diff(double* diff, double* old_vals, const double* new_vals, double* sumsq, int n) {
    double s = 0.0;
    each_index(n, [&](int i) {
        double v = new_vals[i];
        double t = v - old_vals[i];
        if (diff != nullptr) diff[i] = t;
        old_vals[i] = v;
        s += t * t;
    });
    if (sumsq != nullptr) *sumsq = s;
}

// ---- The dot product: the loop shape decides the result ----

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

// ---- Dense routines ----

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

// ---- Fused kernels ----
//
// In all of them a sum named as vec_dot's keeps vec_dot's order exactly: the
// n mod 5 leading products are added to the running sum one by one, then the
// five products of each group are summed left to right and the group sum is
// added. Element-wise results are computed by the same expressions as in the
// kernels they replace (the a == -1 cases included), each entry read before
// it is written.

namespace {

// Columns c0 .. c0+C-1 of A (leading dimension ld) times x, C running sums at
// once. With XX, also x.x in the same pass.
template <int C, bool XX>
void trans_cols(double* y, const double* A, std::ptrdiff_t ld, const double* x, int n, double* xx) {
    const double* a[C];
    double t[C];
    for (int c = 0; c < C; c++) {
        a[c] = A + c * ld;
        t[c] = 0.0;
    }
    double s = 0.0;
    int n5 = n % 5;
    int i;
    for (i = 0; i < n5; i++) {
        double xi = x[i];
        for (int c = 0; c < C; c++) t[c] += a[c][i] * xi;
        if (XX) s += xi * xi;
    }
    for (; i < n; i += 5) {
        double x0 = x[i], x1 = x[i + 1], x2 = x[i + 2], x3 = x[i + 3], x4 = x[i + 4];
        for (int c = 0; c < C; c++) {
            const double* ac = a[c] + i;
            double group = ac[0] * x0 + ac[1] * x1 + ac[2] * x2 + ac[3] * x3 + ac[4] * x4;
            t[c] += group;
        }
        if (XX) {
            double group = x0 * x0 + x1 * x1 + x2 * x2 + x3 * x3 + x4 * x4;
            s += group;
        }
    }
    for (int c = 0; c < C; c++) y[c] = t[c];
    if (XX) *xx = s;
}

template <int C>
void trans_cols_any(double* y, const double* A, std::ptrdiff_t ld, const double* x, int n, double* xx) {
    if (xx != nullptr) {
        trans_cols<C, true>(y, A, ld, x, n, xx);
    } else {
        trans_cols<C, false>(y, A, ld, x, n, nullptr);
    }
}

// Columns of A times both x and w: 2C running sums, and w.w with WW.
template <int C, bool WW>
void trans_cols2(double* y, const double* x, double* z, const double* w, const double* A,
                 std::ptrdiff_t ld, int n, double* ww) {
    const double* a[C];
    double ty[C];
    double tz[C];
    for (int c = 0; c < C; c++) {
        a[c] = A + c * ld;
        ty[c] = 0.0;
        tz[c] = 0.0;
    }
    double s = 0.0;
    int n5 = n % 5;
    int i;
    for (i = 0; i < n5; i++) {
        double xi = x[i];
        double wi = w[i];
        for (int c = 0; c < C; c++) {
            ty[c] += a[c][i] * xi;
            tz[c] += a[c][i] * wi;
        }
        if (WW) s += wi * wi;
    }
    for (; i < n; i += 5) {
        double x0 = x[i], x1 = x[i + 1], x2 = x[i + 2], x3 = x[i + 3], x4 = x[i + 4];
        double w0 = w[i], w1 = w[i + 1], w2 = w[i + 2], w3 = w[i + 3], w4 = w[i + 4];
        for (int c = 0; c < C; c++) {
            const double* ac = a[c] + i;
            double gy = ac[0] * x0 + ac[1] * x1 + ac[2] * x2 + ac[3] * x3 + ac[4] * x4;
            ty[c] += gy;
            double gz = ac[0] * w0 + ac[1] * w1 + ac[2] * w2 + ac[3] * w3 + ac[4] * w4;
            tz[c] += gz;
        }
        if (WW) {
            double group = w0 * w0 + w1 * w1 + w2 * w2 + w3 * w3 + w4 * w4;
            s += group;
        }
    }
    for (int c = 0; c < C; c++) {
        y[c] = ty[c];
        z[c] = tz[c];
    }
    if (WW) *ww = s;
}

template <int C>
void trans_cols2_any(double* y, const double* x, double* z, const double* w, const double* A,
                     std::ptrdiff_t ld, int n, double* ww) {
    if (ww != nullptr) {
        trans_cols2<C, true>(y, x, z, w, A, ld, n, ww);
    } else {
        trans_cols2<C, false>(y, x, z, w, A, ld, n, nullptr);
    }
}

// One entry of vec_add_scaled: a*x + y, or y - x when a == -1 exactly.
template <bool SUB>
inline double add_scaled_entry(double a, double x, double y) {
    return SUB ? y - x : a * x + y;
}

template <bool SUB>
double add_scaled_dot(double* y, const double* x, int n, double a, const double* w) {
    double t = 0.0;
    int n5 = n % 5;
    int i;
    for (i = 0; i < n5; i++) {
        double v = add_scaled_entry<SUB>(a, x[i], y[i]);
        y[i] = v;
        t += w[i] * v;
    }
    for (; i < n; i += 5) {
        double v0 = add_scaled_entry<SUB>(a, x[i], y[i]);
        double v1 = add_scaled_entry<SUB>(a, x[i + 1], y[i + 1]);
        double v2 = add_scaled_entry<SUB>(a, x[i + 2], y[i + 2]);
        double v3 = add_scaled_entry<SUB>(a, x[i + 3], y[i + 3]);
        double v4 = add_scaled_entry<SUB>(a, x[i + 4], y[i + 4]);
        y[i] = v0;
        y[i + 1] = v1;
        y[i + 2] = v2;
        y[i + 3] = v3;
        y[i + 4] = v4;
        double group = w[i] * v0 + w[i + 1] * v1 + w[i + 2] * v2 + w[i + 3] * v3 + w[i + 4] * v4;
        t += group;
    }
    return t;
}

template <bool SUB>
double add_scaled_scale_dot(double* y, const double* x, int n, double a, double s, const double* w) {
    double t = 0.0;
    int n5 = n % 5;
    int i;
    for (i = 0; i < n5; i++) {
        double v = s * add_scaled_entry<SUB>(a, x[i], y[i]);
        y[i] = v;
        t += w[i] * v;
    }
    for (; i < n; i += 5) {
        double v0 = s * add_scaled_entry<SUB>(a, x[i], y[i]);
        double v1 = s * add_scaled_entry<SUB>(a, x[i + 1], y[i + 1]);
        double v2 = s * add_scaled_entry<SUB>(a, x[i + 2], y[i + 2]);
        double v3 = s * add_scaled_entry<SUB>(a, x[i + 3], y[i + 3]);
        double v4 = s * add_scaled_entry<SUB>(a, x[i + 4], y[i + 4]);
        y[i] = v0;
        y[i + 1] = v1;
        y[i + 2] = v2;
        y[i + 3] = v3;
        y[i + 4] = v4;
        double group = w[i] * v0 + w[i + 1] * v1 + w[i + 2] * v2 + w[i + 3] * v3 + w[i + 4] * v4;
        t += group;
    }
    return t;
}

template <bool SUB>
double add_scaled_negate_dot(double* y, const double* x, int n, double a, double* neg,
                             double* sumsq, const double* w) {
    double t = 0.0;
    double s = 0.0;
    int n5 = n % 5;
    int i;
    for (i = 0; i < n5; i++) {
        double v = add_scaled_entry<SUB>(a, x[i], y[i]);
        y[i] = v;
        neg[i] = -v;
        s += v * v;
        t += w[i] * v;
    }
    for (; i < n; i += 5) {
        double v[5];
        for (int k = 0; k < 5; k++) {
            double vk = add_scaled_entry<SUB>(a, x[i + k], y[i + k]);
            y[i + k] = vk;
            neg[i + k] = -vk;
            s += vk * vk;
            v[k] = vk;
        }
        double group = w[i] * v[0] + w[i + 1] * v[1] + w[i + 2] * v[2] + w[i + 3] * v[3] + w[i + 4] * v[4];
        t += group;
    }
    *sumsq = s;
    return t;
}

}  // namespace

void dense_mul_trans(double* y, const double* A, const double* x, int ncols, int nrows, double* xx) {
    if (ncols <= 0) {
        if (xx != nullptr) *xx = vec_dot(x, x, nrows);
        return;
    }
    const std::ptrdiff_t ld = nrows;
    for (int j = 0; j < ncols; j += 4) {
        double* yj = y + j;
        const double* Aj = A + col_offset(j, nrows);
        double* xxj = j == 0 ? xx : nullptr;
        switch (ncols - j) {
            case 1: trans_cols_any<1>(yj, Aj, ld, x, nrows, xxj); break;
            case 2: trans_cols_any<2>(yj, Aj, ld, x, nrows, xxj); break;
            case 3: trans_cols_any<3>(yj, Aj, ld, x, nrows, xxj); break;
            default: trans_cols_any<4>(yj, Aj, ld, x, nrows, xxj); break;
        }
    }
}

void dense_mul_trans2(double* y, const double* x, double* z, const double* w, const double* A,
                      int ncols, int nrows, double* ww) {
    if (ncols <= 0) {
        if (ww != nullptr) *ww = vec_dot(w, w, nrows);
        return;
    }
    const std::ptrdiff_t ld = nrows;
    for (int j = 0; j < ncols; j += 4) {
        const double* Aj = A + col_offset(j, nrows);
        double* wwj = j == 0 ? ww : nullptr;
        switch (ncols - j) {
            case 1: trans_cols2_any<1>(y + j, x, z + j, w, Aj, ld, nrows, wwj); break;
            case 2: trans_cols2_any<2>(y + j, x, z + j, w, Aj, ld, nrows, wwj); break;
            case 3: trans_cols2_any<3>(y + j, x, z + j, w, Aj, ld, nrows, wwj); break;
            default: trans_cols2_any<4>(y + j, x, z + j, w, Aj, ld, nrows, wwj); break;
        }
    }
}

void dense_mul_cols_blocked(double* y, const double* A, const double* x, int ncols, int nrows) {
    // 1000 rows (8 KB of y) per block. Block boundaries do not matter for
    // element-wise kernels; each entry of y sees column 0, then 1, 2, ..
    const int block = 1000;
    for (int r = 0; r < nrows; r += block) {
        int len = nrows - r < block ? nrows - r : block;
        vec_scale_copy(y + r, A + r, len, x[0]);
        for (int j = 1; j < ncols; j++) vec_add_scaled(y + r, A + col_offset(j, nrows) + r, len, x[j]);
    }
}

double vec_pair_accept(double* s, double* y, double* x, const double* x_new, double* g,
                       const double* g_new, double* gnorm2, double* yy, int n) {
    double ts = 0.0;   // s . g_new, vec_dot order
    double ty = 0.0;   // y . y, vec_dot order
    double gg = 0.0;   // g_new . g_new, term by term
    int n5 = n % 5;
    int i;
    for (i = 0; i < n5; i++) {
        double xn = x_new[i];
        double gn = g_new[i];
        double si = xn - x[i];
        double yi = gn - g[i];
        s[i] = si;
        y[i] = yi;
        x[i] = xn;
        g[i] = gn;
        gg += gn * gn;
        ty += yi * yi;
        ts += si * gn;
    }
    for (; i < n; i += 5) {
        double sv[5], yv[5], gv[5];
        for (int k = 0; k < 5; k++) {
            double xn = x_new[i + k];
            double gn = g_new[i + k];
            sv[k] = xn - x[i + k];
            yv[k] = gn - g[i + k];
            gv[k] = gn;
            s[i + k] = sv[k];
            y[i + k] = yv[k];
            x[i + k] = xn;
            g[i + k] = gn;
            gg += gn * gn;
        }
        double gy = yv[0] * yv[0] + yv[1] * yv[1] + yv[2] * yv[2] + yv[3] * yv[3] + yv[4] * yv[4];
        ty += gy;
        double gs = sv[0] * gv[0] + sv[1] * gv[1] + sv[2] * gv[2] + sv[3] * gv[3] + sv[4] * gv[4];
        ts += gs;
    }
    *gnorm2 = gg;
    *yy = ty;
    return ts;
}

double vec_add_scaled_dot(double* y, const double* x, int n, double a, const double* w) {
    if (a == -1.0) return add_scaled_dot<true>(y, x, n, a, w);
    return add_scaled_dot<false>(y, x, n, a, w);
}

double vec_add_scaled_scale_dot(double* y, const double* x, int n, double a, double s,
                                const double* w) {
    if (a == -1.0) return add_scaled_scale_dot<true>(y, x, n, a, s, w);
    return add_scaled_scale_dot<false>(y, x, n, a, s, w);
}

double vec_add_scaled_negate_dot(double* y, const double* x, int n, double a, double* neg,
                                 double* sumsq, const double* w) {
    if (a == -1.0) return add_scaled_negate_dot<true>(y, x, n, a, neg, sumsq, w);
    return add_scaled_negate_dot<false>(y, x, n, a, neg, sumsq, w);
}
