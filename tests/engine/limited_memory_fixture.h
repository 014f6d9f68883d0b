// Test support for the limited-memory modes: a solve state with work memory
// of exactly the mode's size (so that the sanitizer build catches any access
// past it), laid out as cg_descent lays it out, plus a generator of
// conjugate-gradient-like iterations and independent dense reference
// computations (orthonormal coordinates, explicit BFGS inverse matrices).
#ifndef RVELMO2_LIMITED_MEMORY_FIXTURE_H
#define RVELMO2_LIMITED_MEMORY_FIXTURE_H

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "kernels.h"
#include "solve_state.h"
#include "solver.h"

using dvec = std::vector<double>;

inline double ref_dot(const dvec& a, const dvec& b) {
    double s = 0.0;
    for (size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
    return s;
}
inline double ref_norm(const dvec& a) { return std::sqrt(ref_dot(a, a)); }
inline dvec ref_axpy(double a, const dvec& x, const dvec& y) {  // a x + y
    dvec z(y);
    for (size_t i = 0; i < z.size(); ++i) z[i] += a * x[i];
    return z;
}
inline dvec ref_sub(const dvec& a, const dvec& b) { return ref_axpy(-1.0, b, a); }
inline dvec ref_scale(double a, const dvec& x) {
    dvec z(x);
    for (double& v : z) v *= a;
    return z;
}
inline double ref_max_abs_diff(const dvec& a, const dvec& b) {
    double m = 0.0;
    for (size_t i = 0; i < a.size(); ++i) m = std::fmax(m, std::fabs(a[i] - b[i]));
    return m;
}
inline double ref_max_abs(const dvec& a) {
    double m = 0.0;
    for (double v : a) m = std::fmax(m, std::fabs(v));
    return m;
}
inline dvec view(const double* p, int len) { return dvec(p, p + len); }

// Column-major dense matrix helpers (rows by cols).
struct dense {
    int rows = 0, cols = 0;
    dvec a;
    dense(int r, int c) : rows(r), cols(c), a(static_cast<size_t>(r) * c, 0.0) {}
    double& operator()(int i, int j) { return a[static_cast<size_t>(j) * rows + i]; }
    double operator()(int i, int j) const { return a[static_cast<size_t>(j) * rows + i]; }
    dvec col(int j) const { return dvec(a.begin() + static_cast<long>(j) * rows, a.begin() + static_cast<long>(j + 1) * rows); }
};
inline dvec mat_vec(const dense& A, const dvec& x) {
    dvec y(A.rows, 0.0);
    for (int j = 0; j < A.cols; ++j)
        for (int i = 0; i < A.rows; ++i) y[i] += A(i, j) * x[j];
    return y;
}
inline dvec mat_t_vec(const dense& A, const dvec& x) {
    dvec y(A.cols, 0.0);
    for (int j = 0; j < A.cols; ++j)
        for (int i = 0; i < A.rows; ++i) y[j] += A(i, j) * x[i];
    return y;
}

// Explicit inverse-Hessian approximation of the BFGS update from h0 I over
// the pairs, oldest first: H = (I - rho s y^T) H (I - rho y s^T) + rho s s^T.
inline dense bfgs_inverse(const std::vector<dvec>& s, const std::vector<dvec>& y, double h0, int dim) {
    dense H(dim, dim);
    for (int i = 0; i < dim; ++i) H(i, i) = h0;
    for (size_t p = 0; p < s.size(); ++p) {
        double rho = 1.0 / ref_dot(s[p], y[p]);
        dvec Hy = mat_vec(H, y[p]);     // H symmetric
        double yHy = ref_dot(y[p], Hy);
        dense next(dim, dim);
        for (int i = 0; i < dim; ++i)
            for (int j = 0; j < dim; ++j)
                next(i, j) = H(i, j) - rho * (s[p][i] * Hy[j] + Hy[i] * s[p][j]) +
                             (rho * rho * yHy + rho) * s[p][i] * s[p][j];
        H = next;
    }
    return H;
}

// A solve state with its work memory, set up as cg_descent sets it up at
// entry, for driving the limited-memory blocks directly. The gradient test
// passes only for a zero gradient (StopRule 1 with tolerance 0).
struct lm_solve {
    cg_parameter_struct parm;
    int n;
    dvec x;
    dvec work;
    cg_context_struct ctx{};
    cg_solve_state st{};
    std::mt19937_64 rng;

    lm_solve(int n_vars, int memory, int lbfgs, uint64_t seed,
             const std::function<void(cg_parameter_struct&)>& tweak = nullptr)
        : n(n_vars), x(n_vars, 0.0), rng(seed) {
        cg_default(&parm);
        parm.memory = memory;
        parm.LBFGS = lbfgs;
        if (tweak) tweak(parm);
        select_mode(&parm, n, &st);
        work.assign(static_cast<size_t>(work_doubles(&st, n)), std::numeric_limits<double>::quiet_NaN());
        ctx.n = n;
        ctx.x = x.data();
        ctx.x_trial = work.data();
        ctx.dir = work.data() + n;
        ctx.g = work.data() + 2 * n;
        ctx.g_trial = work.data() + 3 * n;
        ctx.parm = &parm;
        ctx.stop_tol = 0.0;
        if (st.mode != CG_MODE_PLAIN) start_limited_memory(&st, work.data() + 4 * n, n);
        start_iteration_state(&parm, n, &st);
        st.iter = 1;
        for (int i = 0; i < n; ++i) {
            x[i] = uniform();
            ctx.g[i] = uniform();
            ctx.dir[i] = -ctx.g[i];
        }
    }
    lm_solve(const lm_solve&) = delete;
    lm_solve& operator=(const lm_solve&) = delete;

    double uniform() { return static_cast<double>(rng() >> 11) * 0x1.0p-53 * 2.0 - 1.0; }
    dvec random_vec(int len) {
        dvec v(len);
        for (double& e : v) e = uniform();
        return v;
    }

    dvec g() const { return view(ctx.g, n); }
    dvec g_trial() const { return view(ctx.g_trial, n); }
    dvec dir() const { return view(ctx.dir, n); }
    void set(double* dst, const dvec& v) {
        for (int i = 0; i < n; ++i) dst[i] = v[i];
    }

    // The outcome of a line search along dir with step alpha ending at a point
    // whose gradient is g_new; the slopes and dnorm2 as the driver holds them,
    // and since_restart counted as the bookkeeping after the search does.
    void line_search_result(double alpha, const dvec& g_new) {
        dvec d = dir();
        st.alpha = alpha;
        st.dir_slope = ref_dot(g(), d);
        st.dnorm2 = ref_dot(d, d);
        for (int i = 0; i < n; ++i) ctx.x_trial[i] = x[i] + alpha * d[i];
        set(ctx.g_trial, g_new);
        ctx.trial_slope = ref_dot(g_new, d);
        ctx.trial_step = alpha;
        st.since_restart += 1;
    }

    // Accepts the trial point as the conjugate gradient form does, with a
    // chosen beta: dir = beta*dir - g_new. Then the next iteration starts.
    void accept_cg(double beta) {
        dvec d = dir();
        for (int i = 0; i < n; ++i) {
            x[i] = ctx.x_trial[i];
            ctx.g[i] = ctx.g_trial[i];
            ctx.dir[i] = beta * d[i] - ctx.g[i];
        }
        st.beta = beta;
        st.alpha_prev = st.alpha;
        st.iter += 1;
    }
    // The same with the restart form: dir = -g_new.
    void accept_restart() {
        accept_cg(0.0);
        st.since_restart = 0;
    }
    // The state after a direction phase of the subspace code: it has moved
    // x, g and dir itself; only the iteration counters advance here.
    void next_iteration() {
        st.alpha_prev = st.alpha;
        st.iter += 1;
    }
};

// The basis of the subspace mode as seen from outside: the stored steps in
// logical order (oldest first), R, and Q = S R^-1 formed explicitly.
struct basis_view {
    int n, c, mem;
    dense S, R, Q;
    basis_view(const lm_solve& t, int cols)
        : n(t.n), c(cols), mem(t.st.mem), S(t.n, cols), R(cols, cols), Q(t.n, cols) {
        const cg_solve_state& st = t.st;
        for (int k = 0; k < c; ++k) {
            int phys = (st.sub.ring_start + k) % mem;
            for (int i = 0; i < n; ++i) S(i, k) = st.sub.step_basis[static_cast<size_t>(phys) * n + i];
            for (int i = 0; i <= k; ++i) R(i, k) = st.sub.basis_factor[static_cast<size_t>(k) * mem + i];
        }
        // Row by row: q R = s, forward substitution over the columns.
        for (int i = 0; i < n; ++i) {
            for (int k = 0; k < c; ++k) {
                double v = S(i, k);
                for (int j = 0; j < k; ++j) v -= Q(i, j) * R(j, k);
                Q(i, k) = v / R(k, k);
            }
        }
    }
    // Q^T v = R^-T S^T v.
    dvec qt(const dvec& v) const {
        dvec z = mat_t_vec(S, v);
        for (int k = 0; k < c; ++k) {
            for (int j = 0; j < k; ++j) z[k] -= R(j, k) * z[j];
            z[k] /= R(k, k);
        }
        return z;
    }
};

#endif
