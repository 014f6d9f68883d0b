// A named collection of classic unconstrained test problems for the engine:
// each with its formula, standard starting point, known minimum value and,
// where it has a closed form, the minimizer. Header-only and free of test
// framework code, so that the tests of every mode and the benchmarks can run
// the same collection at any admissible n.
#ifndef RVELMO2_TEST_PROBLEMS_H
#define RVELMO2_TEST_PROBLEMS_H

#include <cmath>
#include <string>
#include <vector>

struct classic_problem {
    const char* name;
    int n_multiple;                                 // n must be a positive multiple of this
    double (*value)(double* x, long n);             // engine callback signatures
    void (*grad)(double* g, double* x, long n);
    void (*start)(double* x, int n);                // standard starting point
    double (*fstar)(int n);                         // known minimum value
    bool (*xstar)(double* x, int n);                // writes the minimizer; false if not closed form
    double f_tol;                                   // |f - f*| <= f_tol * (1 + |f*|) counts as solved
    double x_tol;                                   // max-abs distance to the minimizer, when known
    bool xstar_up_to_signs;                         // minimizers differ only in the signs of entries
};

namespace problem_detail {

inline double zero_fstar(int) { return 0.0; }
inline bool no_xstar(double*, int) { return false; }
inline bool zero_xstar(double* x, int n) {
    for (int i = 0; i < n; ++i) x[i] = 0.0;
    return true;
}
inline bool unit_xstar(double* x, int n) {
    for (int i = 0; i < n; ++i) x[i] = 1.0;
    return true;
}

// Extended Rosenbrock, n even:
//   f = sum_{i<n/2} 100 (x[2i+1] - x[2i]^2)^2 + (1 - x[2i])^2,
//   start (-1.2, 1, -1.2, 1, ...), minimum 0 at x = 1.
inline double rosenbrock_value(double* x, long n) {
    double f = 0.0;
    for (long i = 0; i + 1 < n; i += 2) {
        double t = x[i + 1] - x[i] * x[i];
        double u = 1.0 - x[i];
        f += 100.0 * t * t + u * u;
    }
    return f;
}
inline void rosenbrock_grad(double* g, double* x, long n) {
    for (long i = 0; i + 1 < n; i += 2) {
        double t = x[i + 1] - x[i] * x[i];
        g[i] = -400.0 * x[i] * t - 2.0 * (1.0 - x[i]);
        g[i + 1] = 200.0 * t;
    }
}
inline void rosenbrock_start(double* x, int n) {
    for (int i = 0; i < n; ++i) x[i] = (i % 2 == 0) ? -1.2 : 1.0;
}

// Badly scaled quadratic: f = 1/2 sum c_i (x_i - 1)^2 with c_i = 10^(4 i/(n-1))
// (condition number 1e4), start x = 0 (so the starting step comes from f and
// the gradient, not from the size of x0), minimum 0 at x = 1.
inline const double* quadratic_scales(long n) {
    static thread_local std::vector<double> scales;
    if (static_cast<long>(scales.size()) != n) {
        scales.resize(static_cast<size_t>(n));
        for (long i = 0; i < n; ++i) scales[i] = n > 1 ? std::pow(10.0, 4.0 * i / (n - 1)) : 1.0;
    }
    return scales.data();
}
inline double quadratic_value(double* x, long n) {
    const double* c = quadratic_scales(n);
    double f = 0.0;
    for (long i = 0; i < n; ++i) {
        double t = x[i] - 1.0;
        f += 0.5 * c[i] * t * t;
    }
    return f;
}
inline void quadratic_grad(double* g, double* x, long n) {
    const double* c = quadratic_scales(n);
    for (long i = 0; i < n; ++i) g[i] = c[i] * (x[i] - 1.0);
}
inline void quadratic_start(double* x, int n) {
    for (int i = 0; i < n; ++i) x[i] = 0.0;
}

// Separable quadratic: f = 1/2 sum (1 + i mod 100) (x_i - 1)^2 (i from 0),
// start x = 0, minimum 0 at x = 1. Needs no storage of its own, which keeps
// memory measurements to the caller's point and the engine's work.
inline double separable_value(double* x, long n) {
    double f = 0.0;
    for (long i = 0; i < n; ++i) {
        double t = x[i] - 1.0;
        f += 0.5 * static_cast<double>(1 + i % 100) * t * t;
    }
    return f;
}
inline void separable_grad(double* g, double* x, long n) {
    for (long i = 0; i < n; ++i) g[i] = static_cast<double>(1 + i % 100) * (x[i] - 1.0);
}

// Trigonometric function (More, Garbow and Hillstrom):
//   r_i = n - sum_j cos x_j + i (1 - cos x_i) - sin x_i (i from 1), f = sum r_i^2,
//   minimum 0 at x = 0 (the only one for n >= 2). The collection starts at
//   x = 1/(2n): from the published start x = 1/n descent methods end in a
//   local minimizer (f = 2.79506e-5 for n = 10), which trig_published_start
//   gives for tests of that known value.
inline double trig_value(double* x, long n) {
    double c = 0.0;
    for (long j = 0; j < n; ++j) c += std::cos(x[j]);
    double f = 0.0;
    for (long i = 0; i < n; ++i) {
        double r = static_cast<double>(n) - c + static_cast<double>(i + 1) * (1.0 - std::cos(x[i])) -
                   std::sin(x[i]);
        f += r * r;
    }
    return f;
}
inline void trig_grad(double* g, double* x, long n) {
    double c = 0.0;
    for (long j = 0; j < n; ++j) c += std::cos(x[j]);
    // g_k = 2 sin x_k sum_i r_i + 2 r_k (k sin x_k - cos x_k); r_k goes to g first.
    double rsum = 0.0;
    for (long i = 0; i < n; ++i) {
        double r = static_cast<double>(n) - c + static_cast<double>(i + 1) * (1.0 - std::cos(x[i])) -
                   std::sin(x[i]);
        g[i] = r;
        rsum += r;
    }
    for (long k = 0; k < n; ++k) {
        double s = std::sin(x[k]);
        g[k] = 2.0 * s * rsum + 2.0 * g[k] * (static_cast<double>(k + 1) * s - std::cos(x[k]));
    }
}
inline void trig_start(double* x, int n) {
    for (int i = 0; i < n; ++i) x[i] = 0.5 / n;
}
inline void trig_published_start(double* x, int n) {
    for (int i = 0; i < n; ++i) x[i] = 1.0 / n;
}

// Broyden tridiagonal as a sum of squares:
//   r_i = (3 - 2 x_i) x_i - x_{i-1} - 2 x_{i+1} + 1 with x_{-1} = x_n = 0, f = sum r_i^2,
//   start x = -1, minimum 0.
inline double broyden_residual(const double* x, long n, long i) {
    double left = i > 0 ? x[i - 1] : 0.0;
    double right = i + 1 < n ? x[i + 1] : 0.0;
    return (3.0 - 2.0 * x[i]) * x[i] - left - 2.0 * right + 1.0;
}
inline double broyden_value(double* x, long n) {
    double f = 0.0;
    for (long i = 0; i < n; ++i) {
        double r = broyden_residual(x, n, i);
        f += r * r;
    }
    return f;
}
inline void broyden_grad(double* g, double* x, long n) {
    // g_k = 2 (r_k (3 - 4 x_k) - r_{k+1} - 2 r_{k-1}), residuals carried along.
    double r_prev = 0.0;
    double r_here = n > 0 ? broyden_residual(x, n, 0) : 0.0;
    for (long k = 0; k < n; ++k) {
        double r_next = k + 1 < n ? broyden_residual(x, n, k + 1) : 0.0;
        g[k] = 2.0 * (r_here * (3.0 - 4.0 * x[k]) - r_next - 2.0 * r_prev);
        r_prev = r_here;
        r_here = r_next;
    }
}
inline void broyden_start(double* x, int n) {
    for (int i = 0; i < n; ++i) x[i] = -1.0;
}

// Extended Powell singular, n a multiple of 4; per block (a, b, c, d):
//   (a + 10 b)^2 + 5 (c - d)^2 + (b - 2 c)^4 + 10 (a - d)^4,
//   start (3, -1, 0, 1, ...), minimum 0 at x = 0 where the Hessian is singular.
inline double powell_value(double* x, long n) {
    double f = 0.0;
    for (long i = 0; i + 3 < n; i += 4) {
        double p = x[i] + 10.0 * x[i + 1];
        double q = x[i + 2] - x[i + 3];
        double r = x[i + 1] - 2.0 * x[i + 2];
        double s = x[i] - x[i + 3];
        f += p * p + 5.0 * q * q + r * r * r * r + 10.0 * s * s * s * s;
    }
    return f;
}
inline void powell_grad(double* g, double* x, long n) {
    for (long i = 0; i + 3 < n; i += 4) {
        double p = x[i] + 10.0 * x[i + 1];
        double q = x[i + 2] - x[i + 3];
        double r = x[i + 1] - 2.0 * x[i + 2];
        double s = x[i] - x[i + 3];
        g[i] = 2.0 * p + 40.0 * s * s * s;
        g[i + 1] = 20.0 * p + 4.0 * r * r * r;
        g[i + 2] = 10.0 * q - 8.0 * r * r * r;
        g[i + 3] = -10.0 * q - 40.0 * s * s * s;
    }
}
inline void powell_start(double* x, int n) {
    static const double block[4] = {3.0, -1.0, 0.0, 1.0};
    for (int i = 0; i < n; ++i) x[i] = block[i % 4];
}

// Dixon-Price: f = (x_1 - 1)^2 + sum_{i=2..n} i (2 x_i^2 - x_{i-1})^2, start x = 1,
// minimum 0 at x_i = +-2^(-(2^i - 2)/2^i) (i from 1): x_2 .. x_n may take either sign.
inline double dixon_price_value(double* x, long n) {
    if (n < 1) return 0.0;
    double f = (x[0] - 1.0) * (x[0] - 1.0);
    for (long i = 1; i < n; ++i) {
        double t = 2.0 * x[i] * x[i] - x[i - 1];
        f += static_cast<double>(i + 1) * t * t;
    }
    return f;
}
inline void dixon_price_grad(double* g, double* x, long n) {
    if (n < 1) return;
    g[0] = 2.0 * (x[0] - 1.0);
    for (long i = 1; i < n; ++i) g[i] = 0.0;
    for (long i = 1; i < n; ++i) {
        double w = 2.0 * static_cast<double>(i + 1) * (2.0 * x[i] * x[i] - x[i - 1]);
        g[i] += w * 4.0 * x[i];
        g[i - 1] -= w;
    }
}
inline void dixon_price_start(double* x, int n) {
    for (int i = 0; i < n; ++i) x[i] = 1.0;
}
inline bool dixon_price_xstar(double* x, int n) {
    // Exponent -(2^i - 2)/2^i = -(1 - 2^(1-i)); the second term underflows harmlessly.
    for (int i = 0; i < n; ++i) x[i] = std::pow(2.0, -(1.0 - std::ldexp(1.0, -i)));
    return true;
}

// Raydan 1: f = sum_i (i/10) (exp(x_i) - x_i) (i from 1), start x = 1,
// minimum n (n + 1)/20 at x = 0.
inline double raydan_value(double* x, long n) {
    double f = 0.0;
    for (long i = 0; i < n; ++i) f += static_cast<double>(i + 1) / 10.0 * (std::exp(x[i]) - x[i]);
    return f;
}
inline void raydan_grad(double* g, double* x, long n) {
    for (long i = 0; i < n; ++i) g[i] = static_cast<double>(i + 1) / 10.0 * (std::exp(x[i]) - 1.0);
}
inline void raydan_start(double* x, int n) {
    for (int i = 0; i < n; ++i) x[i] = 1.0;
}
inline double raydan_fstar(int n) { return static_cast<double>(n) * (n + 1.0) / 20.0; }

}  // namespace problem_detail

inline const std::vector<classic_problem>& classic_problems() {
    using namespace problem_detail;
    static const std::vector<classic_problem> list = {
        {"extended_rosenbrock", 2, rosenbrock_value, rosenbrock_grad, rosenbrock_start, zero_fstar,
         unit_xstar, 1e-12, 1e-5, false},
        {"scaled_quadratic", 1, quadratic_value, quadratic_grad, quadratic_start, zero_fstar, unit_xstar,
         1e-12, 1e-6, false},
        {"separable_quadratic", 1, separable_value, separable_grad, quadratic_start, zero_fstar,
         unit_xstar, 1e-12, 1e-6, false},
        {"trigonometric", 1, trig_value, trig_grad, trig_start, zero_fstar, zero_xstar, 1e-12, 1e-5,
         false},
        {"broyden_tridiagonal", 1, broyden_value, broyden_grad, broyden_start, zero_fstar, no_xstar,
         1e-12, 0.0, false},
        // At |g| <= 1e-8 each block still holds f of about 1e-12 (quartic terms),
        // so the reached f grows with n: 2e-9 at n = 10,000.
        {"extended_powell", 4, powell_value, powell_grad, powell_start, zero_fstar, zero_xstar, 1e-6,
         1e-2, false},
        {"dixon_price", 1, dixon_price_value, dixon_price_grad, dixon_price_start, zero_fstar,
         dixon_price_xstar, 1e-12, 1e-5, true},
        {"raydan1", 1, raydan_value, raydan_grad, raydan_start, raydan_fstar, zero_xstar, 1e-12, 1e-6,
         false},
    };
    return list;
}

// The problem of that name, or null.
inline const classic_problem* find_problem(const std::string& name) {
    for (const classic_problem& p : classic_problems()) {
        if (name == p.name) return &p;
    }
    return nullptr;
}

#endif
