// cg_descent_bounded: problems with known bounded solutions in every mode
// (clamped separable quadratic, bounded Rosenbrock, nonnegative least squares
// against an independent active-set solver and the KKT conditions), the
// degenerate boxes, bad bounds, starts outside the box, fixed and held
// variables, the unconstrained path bit for bit against cg_descent, the
// stopping rules, and exceptions from callbacks. Every callback call goes
// through a recorder that counts the points outside the box: none anywhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bounded.h"
#include "bounded_problems.h"
#include "problems.h"
#include "solver.h"

namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

using value_fn = std::function<double(double*, long)>;
using grad_fn = std::function<void(double*, double*, long)>;
using valgrad_fn = std::function<double(double*, double*, long)>;

// Evaluations outside the box over every recorder of the process.
long g_outside_total = 0;

class OutsideTally : public testing::Environment {
public:
    void TearDown() override { EXPECT_EQ(g_outside_total, 0) << "evaluations outside the box"; }
};
const testing::Environment* const kTally = testing::AddGlobalTestEnvironment(new OutsideTally);

struct mode_case {
    const char* name;
    int memory;
    int lbfgs;
};
void PrintTo(const mode_case& m, std::ostream* os) { *os << m.name; }
const mode_case kModes[] = {{"plain", 0, 0}, {"lbfgs", 5, 1}, {"subspace", 5, 0}};

cg_parameter_struct mode_parameters(const mode_case& m) {
    cg_parameter_struct p;
    cg_default(&p);
    p.memory = m.memory;
    p.LBFGS = m.lbfgs;
    return p;
}

// Wraps a problem's callbacks: records every call (kind, point, result),
// counts points outside the box, and can throw at a given call.
struct recorder {
    struct call {
        char kind;  // 'f' value, 'g' gradient, 'b' combined
        std::vector<double> x;
        double f;
        std::vector<double> g;
    };

    recorder(const bounded_case& problem) : c(problem) {}

    value_fn value() {
        return [this](double* x, long n) {
            enter('f', x, n);
            double f = c.value(x, n);
            calls.back().f = f;
            return f;
        };
    }
    grad_fn grad() {
        return [this](double* g, double* x, long n) {
            enter('g', x, n);
            c.grad(g, x, n);
            calls.back().g.assign(g, g + n);
        };
    }
    valgrad_fn valgrad() {
        return [this](double* g, double* x, long n) {
            enter('b', x, n);
            c.grad(g, x, n);
            double f = c.value(x, n);
            calls.back().f = f;
            calls.back().g.assign(g, g + n);
            return f;
        };
    }

    int values() const {
        int k = 0;
        for (const call& r : calls) k += r.kind != 'g';
        return k;
    }
    int grads() const {
        int k = 0;
        for (const call& r : calls) k += r.kind != 'f';
        return k;
    }
    // Two calls in a row of the same kind at the same point: the cache
    // should have served the second.
    int repeats() const {
        int k = 0;
        for (size_t i = 1; i < calls.size(); ++i) k += calls[i].kind == calls[i - 1].kind && calls[i].x == calls[i - 1].x;
        return k;
    }

    const bounded_case& c;
    std::vector<call> calls;
    long outside = 0;
    int throw_at = -1;

private:
    void enter(char kind, const double* x, long n) {
        if (static_cast<int>(calls.size()) == throw_at) throw std::runtime_error("callback failed");
        for (long i = 0; i < n; ++i) {
            if (!(x[i] >= c.lower[i] && x[i] <= c.upper[i])) {
                ++outside;
                ++g_outside_total;
                break;
            }
        }
        calls.push_back({kind, std::vector<double>(x, x + n), kNaN, {}});
    }
};

struct solve_result {
    int status;
    std::vector<double> x;
    cg_bounded_stats stats;
};

solve_result solve(const bounded_case& c, recorder& rec, cg_parameter_struct parm, double tol = 1e-8,
                   bool combined = false) {
    solve_result r;
    r.x = c.start;
    r.status = cg_descent_bounded(r.x.data(), c.n, c.lower.data(), c.upper.data(), &r.stats, &parm, tol,
                                  rec.value(), rec.grad(), combined ? rec.valgrad() : nullptr, nullptr);
    return r;
}

// What every solve must satisfy: no point outside the box, the counts are
// the calls made, the returned point is in the box, and the reported
// projected gradient is that of the returned point.
void expect_sound(const bounded_case& c, const recorder& rec, const solve_result& r) {
    EXPECT_EQ(rec.outside, 0);
    EXPECT_EQ(r.stats.value_evals, rec.values());
    EXPECT_EQ(r.stats.grad_evals, rec.grads());
    EXPECT_EQ(rec.repeats(), 0);
    for (int i = 0; i < c.n; ++i) {
        EXPECT_GE(r.x[i], c.lower[i]) << i;
        EXPECT_LE(r.x[i], c.upper[i]) << i;
    }
    if (r.status <= 9) {
        std::vector<double> x = r.x, g(c.n);
        EXPECT_EQ(r.stats.final_value, c.value(x.data(), c.n));
        c.grad(g.data(), x.data(), c.n);
        double pg = 0.0;
        for (int i = 0; i < c.n; ++i) {
            if (c.lower[i] == c.upper[i]) continue;
            double p = std::min(c.upper[i], std::max(c.lower[i], x[i] - g[i]));
            pg = std::max(pg, std::fabs(x[i] - p));
        }
        EXPECT_DOUBLE_EQ(r.stats.final_pgrad_norm, pg);
    }
}

double max_abs_diff(const std::vector<double>& a, const std::vector<double>& b) {
    double m = 0.0;
    for (size_t i = 0; i < a.size(); ++i) m = std::max(m, std::fabs(a[i] - b[i]));
    return m;
}

std::string mode_name(const testing::TestParamInfo<mode_case>& info) { return info.param.name; }

// ---- problems with known bounded solutions, in every mode ----

// f = 1/2 sum w_i (x_i - a_i)^2 over a box that holds some minimizer entries
// and cuts others off: the solution is clamp(a). Variables: free, lower
// active, upper active, fixed, one-sided bounds, a start outside the box.
const std::vector<double> kClampedWeights = {1.0, 3.0, 10.0, 2.0, 100.0, 0.5, 7.0, 1.0, 30.0, 4.0, 1e3, 0.01};

bounded_case clamped_quadratic() {
    bounded_case c;
    c.name = "clamped";
    c.n = 12;
    std::vector<double> a = {0.3, -2.0, 5.0, 1.0, -7.0, 7.0, 0.0, 2.5, -0.5, 4.0, -3.0, 0.9};
    c.lower = {-1.0, -1.0, -1.0, 1.0, -kInf, -kInf, -kInf, 3.0, 0.0, -kInf, -2.0, -1.0};
    c.upper = {1.0, 1.0, 1.0, 1.0, -6.0, 6.0, kInf, kInf, kInf, 3.5, kInf, 1.0};
    c.start = {0.0, 0.5, -0.5, 1.0, -5.0, 0.0, 3.0, 1.0, -1.0, 9.0, 5.0, 1.0};
    const std::vector<double>& w = kClampedWeights;
    c.value = [a, w](double* x, long n) {
        double f = 0.0;
        for (long i = 0; i < n; ++i) f += 0.5 * w[i] * (x[i] - a[i]) * (x[i] - a[i]);
        return f;
    };
    c.grad = [a, w](double* g, double* x, long n) {
        for (long i = 0; i < n; ++i) g[i] = w[i] * (x[i] - a[i]);
    };
    return c;
}

class BoundedModes : public testing::TestWithParam<mode_case> {};

TEST_P(BoundedModes, SeparableQuadraticReachesTheClampedMinimizer) {
    bounded_case c = clamped_quadratic();
    const std::vector<double>& w = kClampedWeights;
    recorder rec(c);
    solve_result r = solve(c, rec, mode_parameters(GetParam()));
    expect_sound(c, rec, r);
    ASSERT_EQ(r.status, CG_STATUS_CONVERGED);
    std::vector<double> expected = {0.3, -1.0, 1.0, 1.0, -7.0, 6.0, 0.0, 3.0, 0.0, 3.5, -2.0, 0.9};
    // pg <= 1e-8 leaves entry i within 1e-8 / w_i of its minimizer.
    for (int i = 0; i < c.n; ++i) EXPECT_NEAR(r.x[i], expected[i], 1e-8 / w[i]) << i;
    // Entries at a bound land on it exactly.
    EXPECT_EQ(r.x[1], -1.0);
    EXPECT_EQ(r.x[2], 1.0);
    EXPECT_EQ(r.x[5], 6.0);
    EXPECT_EQ(r.x[7], 3.0);
    EXPECT_EQ(r.x[9], 3.5);
    EXPECT_EQ(r.x[10], -2.0);
    EXPECT_EQ(r.stats.fixed, 1);
    EXPECT_EQ(r.stats.at_lower, 4);  // entries 1, 7, 8, 10
    EXPECT_EQ(r.stats.at_upper, 3);  // entries 2, 5, 9
    EXPECT_EQ(r.stats.moved_at_start, 4);  // entries 4, 7, 8, 9
    EXPECT_EQ(r.stats.bad_bound, -1);
}

TEST_P(BoundedModes, BoundedRosenbrockReachesTheBoundedMinimizer) {
    for (int n : {2, 100}) {
        bounded_case c = bounded_rosenbrock(n);
        recorder rec(c);
        solve_result r = solve(c, rec, mode_parameters(GetParam()));
        expect_sound(c, rec, r);
        ASSERT_EQ(r.status, CG_STATUS_CONVERGED) << n;
        EXPECT_NEAR(r.stats.final_value, 0.125 * n, 1e-12 * n);
        for (int i = 0; i < n; i += 2) {
            EXPECT_EQ(r.x[i], 0.5) << i;
            EXPECT_NEAR(r.x[i + 1], 0.25, 1e-9) << i;
        }
        EXPECT_EQ(r.stats.at_upper, n / 2);
        EXPECT_EQ(r.stats.at_lower, 0);
        EXPECT_LE(r.stats.final_pgrad_norm, 1e-8);
        // Band: about 30 gradients at n = 100 in every mode (55 without the
        // bounds in the plain mode).
        EXPECT_LE(r.stats.grad_evals, 45) << n;
    }
}

// Lawson-Hanson active-set solver for min |A x - b|, x >= 0, on the normal
// equations of the passive set (small, well-conditioned test problems).
std::vector<double> lawson_hanson(const least_squares_data& d) {
    const int m = d.rows, n = d.cols;
    auto col = [&](int j) { return d.A.data() + static_cast<size_t>(j) * m; };
    auto dual = [&](const std::vector<double>& x) {  // w = A^T (b - A x)
        std::vector<double> r(d.b);
        for (int j = 0; j < n; ++j) {
            for (int i = 0; i < m; ++i) r[i] -= col(j)[i] * x[j];
        }
        std::vector<double> w(n);
        for (int j = 0; j < n; ++j) {
            double s = 0.0;
            for (int i = 0; i < m; ++i) s += col(j)[i] * r[i];
            w[j] = s;
        }
        return w;
    };
    // Least squares on the passive columns by Gaussian elimination with
    // partial pivoting on A_P^T A_P z = A_P^T b.
    auto passive_solve = [&](const std::vector<int>& P) {
        int k = static_cast<int>(P.size());
        std::vector<double> M(static_cast<size_t>(k) * (k + 1));
        auto at = [&](int r, int s) -> double& { return M[static_cast<size_t>(r) * (k + 1) + s]; };
        for (int r = 0; r < k; ++r) {
            for (int s = 0; s < k; ++s) {
                double v = 0.0;
                for (int i = 0; i < m; ++i) v += col(P[r])[i] * col(P[s])[i];
                at(r, s) = v;
            }
            double v = 0.0;
            for (int i = 0; i < m; ++i) v += col(P[r])[i] * d.b[i];
            at(r, k) = v;
        }
        for (int p = 0; p < k; ++p) {
            int piv = p;
            for (int r = p + 1; r < k; ++r) {
                if (std::fabs(at(r, p)) > std::fabs(at(piv, p))) piv = r;
            }
            for (int s = 0; s <= k; ++s) std::swap(at(p, s), at(piv, s));
            for (int r = p + 1; r < k; ++r) {
                double q = at(r, p) / at(p, p);
                for (int s = p; s <= k; ++s) at(r, s) -= q * at(p, s);
            }
        }
        std::vector<double> z(n, 0.0), zp(k);
        for (int r = k - 1; r >= 0; --r) {
            double v = at(r, k);
            for (int s = r + 1; s < k; ++s) v -= at(r, s) * zp[s];
            zp[r] = v / at(r, r);
        }
        for (int r = 0; r < k; ++r) z[P[r]] = zp[r];
        return z;
    };
    std::vector<double> x(n, 0.0);
    std::vector<bool> passive(n, false);
    for (int outer = 0; outer < 3 * n; ++outer) {
        std::vector<double> w = dual(x);
        int j = -1;
        for (int i = 0; i < n; ++i) {
            if (!passive[i] && w[i] > 1e-10 && (j < 0 || w[i] > w[j])) j = i;
        }
        if (j < 0) break;
        passive[j] = true;
        for (;;) {
            std::vector<int> P;
            for (int i = 0; i < n; ++i) {
                if (passive[i]) P.push_back(i);
            }
            std::vector<double> z = passive_solve(P);
            bool positive = true;
            for (int i : P) positive = positive && z[i] > 0.0;
            if (positive) {
                x = z;
                break;
            }
            double alpha = 1.0;
            for (int i : P) {
                if (z[i] <= 0.0) alpha = std::min(alpha, x[i] / (x[i] - z[i]));
            }
            for (int i = 0; i < n; ++i) {
                x[i] += alpha * (z[i] - x[i]);
                if (passive[i] && x[i] <= 1e-14) {
                    passive[i] = false;
                    x[i] = 0.0;
                }
            }
        }
    }
    return x;
}

TEST_P(BoundedModes, NonnegativeLeastSquaresMatchesTheActiveSetSolverAndTheKktConditions) {
    // grad_band: about 1.6 times the gradients the solve takes in the
    // worst mode, so that a change that doubles them fails.
    struct sizes {
        int rows, cols;
        uint64_t seed;
        int grad_band;
    };
    for (sizes s : {sizes{30, 10, 3, 35}, sizes{200, 50, 1, 45}, sizes{60, 40, 7, 100}}) {
        least_squares_data d = random_least_squares(s.rows, s.cols, s.seed);
        bounded_case c = nnls_case(d);
        recorder rec(c);
        solve_result r = solve(c, rec, mode_parameters(GetParam()));
        expect_sound(c, rec, r);
        ASSERT_EQ(r.status, CG_STATUS_CONVERGED) << s.rows << "x" << s.cols;
        std::vector<double> reference = lawson_hanson(d);
        EXPECT_LE(max_abs_diff(r.x, reference), 1e-6) << s.rows << "x" << s.cols;
        std::vector<double> ref_copy = reference;
        double f_ref = c.value(ref_copy.data(), c.n);
        EXPECT_LE(r.stats.final_value, f_ref * (1.0 + 1e-12));
        // KKT: g >= 0 where x = 0, g = 0 where x > 0.
        std::vector<double> g(c.n);
        c.grad(g.data(), r.x.data(), c.n);
        int zeros = 0;
        for (int i = 0; i < c.n; ++i) {
            if (r.x[i] == 0.0) {
                EXPECT_GE(g[i], -1e-8) << i;
                ++zeros;
            } else {
                EXPECT_LE(std::fabs(g[i]), 1e-8) << i;
            }
        }
        EXPECT_EQ(r.stats.at_lower, zeros);
        EXPECT_GT(zeros, 0);
        EXPECT_LE(r.stats.grad_evals, s.grad_band) << s.rows << "x" << s.cols;
    }
}

// The same problems with the combined callback: the same answers.
TEST_P(BoundedModes, CombinedCallbackGivesTheSameAnswers) {
    for (int k = 0; k < 2; ++k) {
        bounded_case c = k == 0 ? clamped_quadratic() : nnls_case(random_least_squares(200, 50, 1));
        recorder rec(c);
        solve_result r = solve(c, rec, mode_parameters(GetParam()), 1e-8, true);
        expect_sound(c, rec, r);
        EXPECT_EQ(r.status, CG_STATUS_CONVERGED);
        recorder separate_rec(c);
        solve_result separate = solve(c, separate_rec, mode_parameters(GetParam()));
        EXPECT_LE(max_abs_diff(r.x, separate.x), 1e-7);
    }
}

// The badly scaled separable quadratic of the collection (weights 1 to 1e4)
// in a box drawn from a fixed seed: 15 of the 20 bounds active at the clamped
// minimizer. The engine's directions carry free variables back and forth
// across their bounds (each crossing a kink of phi); unless the free phase
// ends when a variable returns to its bound, the subspace mode spends over
// 1,000 gradients in one line-search-failing solve.
TEST_P(BoundedModes, VariableReturningToItsBoundEndsTheFreePhase) {
    const classic_problem* cp = find_problem("scaled_quadratic");
    ASSERT_NE(cp, nullptr);
    const int n = 20;
    bounded_case c;
    c.n = n;
    c.lower.resize(n);
    c.upper.resize(n);
    c.start.resize(n);
    cp->start(c.start.data(), n);
    bounded_detail::normal_stream normal(4 * 31 + n);
    for (int i = 0; i < n; ++i) {
        double a = normal.next(), b = normal.next(), side = normal.next();
        c.lower[i] = side > 1.0 ? -kInf : std::min(a, b);
        c.upper[i] = side < -1.0 ? kInf : std::max(a, b);
    }
    c.value = cp->value;
    c.grad = cp->grad;
    recorder rec(c);
    solve_result r = solve(c, rec, mode_parameters(GetParam()));
    expect_sound(c, rec, r);
    ASSERT_EQ(r.status, CG_STATUS_CONVERGED);
    EXPECT_EQ(r.stats.at_upper, 15);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(r.x[i], std::min(c.upper[i], std::max(c.lower[i], 1.0)), 1e-8) << i;
    EXPECT_LE(r.stats.grad_evals, 150);
}

// An objective that is not finite in part of the box (f = -log(0.7 - x_0)
// + ... for x_0 >= 0.7) with the box [0, 1]: the projection steps and the
// engine back off and the minimizer is found; no call outside the box.
TEST_P(BoundedModes, NonFiniteRegionInsideTheBoxIsBackedOutOf) {
    bounded_case c;
    c.n = 3;
    c.lower = {0.0, 0.0, 0.0};
    c.upper = {1.0, 1.0, 1.0};
    c.start = {0.0, 0.5, 1.0};
    c.value = [](double* x, long) {
        if (!(x[0] < 0.7)) return kNaN;
        return -std::log(0.7 - x[0]) - 3.0 * x[0] + (x[1] - 2.0) * (x[1] - 2.0) + (x[2] - 0.2) * (x[2] - 0.2);
    };
    c.grad = [](double* g, double* x, long) {
        g[0] = x[0] < 0.7 ? 1.0 / (0.7 - x[0]) - 3.0 : kNaN;
        g[1] = 2.0 * (x[1] - 2.0);
        g[2] = 2.0 * (x[2] - 0.2);
    };
    recorder rec(c);
    solve_result r = solve(c, rec, mode_parameters(GetParam()));
    expect_sound(c, rec, r);
    ASSERT_EQ(r.status, CG_STATUS_CONVERGED);
    EXPECT_NEAR(r.x[0], 0.7 - 1.0 / 3.0, 1e-8);
    EXPECT_EQ(r.x[1], 1.0);
    EXPECT_NEAR(r.x[2], 0.2, 1e-8);
}

// A gradient that contradicts the value (the sign of one entry flipped):
// the phases make little progress, and the call ends with a failure status,
// not a loop, at a point no worse than the start (cg_descent itself spends
// thousands of evaluations on this function before it gives up).
TEST_P(BoundedModes, GradientThatContradictsTheValueEndsWithAStatusAtTheBestPoint) {
    bounded_case c = bounded_rosenbrock(10);
    bounded_case smooth = c;
    c.grad = [smooth](double* g, double* x, long n) {
        smooth.grad(g, x, n);
        g[1] = -g[1];
    };
    recorder rec(c);
    solve_result r = solve(c, rec, mode_parameters(GetParam()));
    expect_sound(c, rec, r);
    EXPECT_GE(r.status, 1);
    EXPECT_LE(r.status, 11);
    std::vector<double> x0 = c.start, x = r.x;
    EXPECT_LE(c.value(x.data(), c.n), c.value(x0.data(), c.n));
    EXPECT_LT(rec.calls.size(), 100000u);
}

// ---- degenerate boxes and held variables ----

TEST_P(BoundedModes, EveryVariableFixedEvaluatesTheValueOnceAndNoGradient) {
    bounded_case c = clamped_quadratic();
    c.lower = c.start;
    c.upper = c.start;
    recorder rec(c);
    solve_result r = solve(c, rec, mode_parameters(GetParam()));
    expect_sound(c, rec, r);
    EXPECT_EQ(r.status, CG_STATUS_CONVERGED);
    EXPECT_EQ(rec.values(), 1);
    EXPECT_EQ(rec.grads(), 0);
    EXPECT_EQ(r.x, c.start);
    EXPECT_EQ(r.stats.fixed, c.n);
    EXPECT_EQ(r.stats.at_lower, 0);
    EXPECT_EQ(r.stats.at_upper, 0);
    EXPECT_EQ(r.stats.final_pgrad_norm, 0.0);
    EXPECT_EQ(r.stats.moved_at_start, 0);
}

TEST_P(BoundedModes, BoxThatIsAPointMovesTheStartOntoIt) {
    bounded_case c = bounded_rosenbrock(6);
    c.lower = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
    c.upper = c.lower;
    recorder rec(c);
    solve_result r = solve(c, rec, mode_parameters(GetParam()));
    expect_sound(c, rec, r);
    EXPECT_EQ(r.status, CG_STATUS_CONVERGED);
    EXPECT_EQ(r.x, c.lower);
    EXPECT_EQ(r.stats.moved_at_start, 6);
    ASSERT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(rec.calls[0].x, c.lower);
}

// Fixed variables and a start on a bound with the gradient pointing out:
// those entries have the same value at every point evaluated. Bounded
// Rosenbrock at n = 8 with entry 0 fixed at -0.3, plus a ninth variable
// v >= 0 coupled to entry 1 by v (1 + x_1^2) + v^2: its gradient
// 1 + x_1^2 + 2 v is positive in the whole box, so from v = 0 it is held at
// once and for good.
TEST_P(BoundedModes, FixedAndOutwardHeldVariablesNeverChange) {
    bounded_case rosen = bounded_rosenbrock(8);
    bounded_case c = rosen;
    c.n = 9;
    c.lower.push_back(0.0);
    c.upper.push_back(kInf);
    c.start.push_back(0.0);
    c.lower[0] = c.upper[0] = -0.3;
    c.start[0] = -0.3;
    c.value = [rosen](double* x, long) { return rosen.value(x, 8) + x[8] * (1.0 + x[1] * x[1]) + x[8] * x[8]; };
    c.grad = [rosen](double* g, double* x, long) {
        rosen.grad(g, x, 8);
        g[1] += 2.0 * x[8] * x[1];
        g[8] = 1.0 + x[1] * x[1] + 2.0 * x[8];
    };
    recorder rec(c);
    solve_result r = solve(c, rec, mode_parameters(GetParam()));
    expect_sound(c, rec, r);
    ASSERT_EQ(r.status, CG_STATUS_CONVERGED);
    for (const recorder::call& call : rec.calls) {
        EXPECT_EQ(call.x[0], -0.3);
        EXPECT_EQ(call.x[8], 0.0);
    }
    EXPECT_NEAR(r.x[1], 0.09, 1e-8);
    for (int i = 2; i < 8; i += 2) {
        EXPECT_EQ(r.x[i], 0.5) << i;
        EXPECT_NEAR(r.x[i + 1], 0.25, 1e-8) << i;
    }
    EXPECT_EQ(r.stats.fixed, 1);
    EXPECT_EQ(r.stats.at_lower, 1);
    EXPECT_EQ(r.stats.at_upper, 3);
}

// Ten free variables of a badly scaled quadratic (weights 1 to 1e3) and a
// variable y >= 0 coupled to their sum s:
//   f = 1/2 sum w_i (x_i - t_i)^2 + y (1 - c s) + 1/2 y^2,  t_i = 1 + i, c = 1/27.5.
// From x = 0, y = 0 the gradient of y is 1 (held at its bound); it turns
// inward once s passes 27.5, long before the free variables are solved, and
// the minimizer has y > 0: y = (55 c - 1)/(1 - c^2 W), x_i = t_i + c y / w_i,
// W = sum 1/w_i.
bounded_case weakly_released() {
    bounded_case c;
    c.name = "weakly-released";
    c.n = 11;
    c.lower.assign(11, -100.0);
    c.upper.assign(11, 100.0);
    c.lower[10] = 0.0;
    c.upper[10] = kInf;
    c.start.assign(11, 0.0);
    c.value = [](double* x, long) {
        double f = 0.0, s = 0.0;
        for (int i = 0; i < 10; ++i) {
            double w = std::pow(10.0, i / 3.0), d = x[i] - (1.0 + i);
            f += 0.5 * w * d * d;
            s += x[i];
        }
        return f + x[10] * (1.0 - s / 27.5) + 0.5 * x[10] * x[10];
    };
    c.grad = [](double* g, double* x, long) {
        double s = 0.0;
        for (int i = 0; i < 10; ++i) {
            g[i] = std::pow(10.0, i / 3.0) * (x[i] - (1.0 + i)) - x[10] / 27.5;
            s += x[i];
        }
        g[10] = 1.0 - s / 27.5 + x[10];
    };
    return c;
}

// A held variable whose gradient has turned inward only slightly, against a
// large gradient of the free variables, does not end the free phase: the
// engine goes on with the free variables (releasing y there would restart it
// for a gain of nothing yet), and the call still reaches the minimizer with
// y released.
TEST_P(BoundedModes, WeaklyInwardHeldGradientDoesNotEndTheFreePhase) {
    bounded_case c = weakly_released();
    recorder rec(c);
    solve_result r = solve(c, rec, mode_parameters(GetParam()));
    expect_sound(c, rec, r);
    ASSERT_EQ(r.status, CG_STATUS_CONVERGED);
    const double slope = 1.0 / 27.5;
    double w_sum = 0.0;
    for (int i = 0; i < 10; ++i) w_sum += std::pow(10.0, -i / 3.0);
    double y = (55.0 * slope - 1.0) / (1.0 - slope * slope * w_sum);
    EXPECT_NEAR(r.x[10], y, 1e-8);
    for (int i = 0; i < 10; ++i) EXPECT_NEAR(r.x[i], 1.0 + i + slope * y / std::pow(10.0, i / 3.0), 1e-8) << i;
    EXPECT_EQ(r.stats.at_lower, 0);
    // Gradients computed with y still on its bound and its gradient inward,
    // but below a tenth of the free variables' largest: the free phase went
    // on through several of them.
    int weakly_inward = 0;
    for (const recorder::call& call : rec.calls) {
        if (call.kind == 'f' || call.x[10] != 0.0) continue;
        double free_max = 0.0;
        for (int i = 0; i < 10; ++i) free_max = std::max(free_max, std::fabs(call.g[i]));
        weakly_inward += -call.g[10] > 1e-8 && -call.g[10] < 0.1 * free_max;
    }
    EXPECT_GE(weakly_inward, 3);
}

// The free phase's first trial step. f = 1000 + 1/2 (x_0^2 + 4 x_1^2 +
// 9 x_2^2) from (3, 3, 3): the first projection step, accepted at once,
// holds nothing, and the free phase starts at its point x1 with the
// Barzilai-Borwein step bb of the pair (x0, x1). The large f makes the
// engine's quadratic probe of its first line search go its furthest, so the
// probe shows the step the engine was handed: in a far box at bb / 2 along
// -g; with x_1 >= 1.6, which x_1 reaches along -g before bb, the engine
// picks its own step, so the probe is the (projected) one cg_descent makes
// from x1 unconstrained.
TEST_P(BoundedModes, FreePhaseProbesHalfTheBarzilaiBorweinStepUnlessABoundComesFirst) {
    struct probe_case {
        const char* name;
        double lower_1;
        bool bb_probe;
    };
    const probe_case cases[] = {{"far box", -100.0, true}, {"bound before bb", 1.6, false}};
    const double w[3] = {1.0, 4.0, 9.0};
    for (const probe_case& pc : cases) {
        SCOPED_TRACE(pc.name);
        bounded_case c;
        c.n = 3;
        c.lower = {-100.0, pc.lower_1, -100.0};
        c.upper = {100.0, 100.0, 100.0};
        c.start = {3.0, 3.0, 3.0};
        c.value = [w](double* x, long) { return 1000.0 + 0.5 * (w[0] * x[0] * x[0] + w[1] * x[1] * x[1] + w[2] * x[2] * x[2]); };
        c.grad = [w](double* g, double* x, long) {
            for (int i = 0; i < 3; ++i) g[i] = w[i] * x[i];
        };
        recorder rec(c);
        solve_result r = solve(c, rec, mode_parameters(GetParam()));
        expect_sound(c, rec, r);
        ASSERT_EQ(r.status, CG_STATUS_CONVERGED);
        // Calls: g and f at x0, f at x1, g at x1 (the projection step), then
        // the engine's probe.
        ASSERT_GE(rec.calls.size(), 5u);
        const recorder::call &start = rec.calls[0], &step = rec.calls[3], &probe = rec.calls[4];
        ASSERT_EQ(start.kind, 'g');
        ASSERT_EQ(step.kind, 'g');
        ASSERT_EQ(probe.kind, 'f');
        double ss = 0.0, sy = 0.0;
        for (int i = 0; i < 3; ++i) {
            double d = step.x[i] - start.x[i];
            ss += d * d;
            sy += d * (step.g[i] - start.g[i]);
        }
        double bb = ss / sy;
        std::vector<double> expected(3);
        if (pc.bb_probe) {
            for (int i = 0; i < 3; ++i) expected[i] = step.x[i] - 0.5 * bb * step.g[i];
        } else {
            // The first point cg_descent evaluates away from x1.
            std::vector<double> x1 = step.x, first;
            cg_parameter_struct parm = mode_parameters(GetParam());
            parm.maxit = 1;
            auto value = [&](double* x, long n) {
                if (first.empty() && std::vector<double>(x, x + n) != step.x) first.assign(x, x + n);
                return c.value(x, n);
            };
            cg_descent(x1.data(), 3, nullptr, &parm, 1e-8, value, c.grad, nullptr, nullptr);
            ASSERT_EQ(first.size(), 3u);
            for (int i = 0; i < 3; ++i) expected[i] = std::min(c.upper[i], std::max(c.lower[i], first[i]));
            // The bound comes first: that probe crosses it.
            EXPECT_EQ(expected[1], pc.lower_1);
        }
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(probe.x[i], expected[i], 1e-12 * (1.0 + std::fabs(expected[i]))) << i;
    }
}

// Powell's badly scaled function in a box that holds its minimizer and every
// iterate of the unconstrained run from (0, 1): the bounds of the bounded
// benchmark's variant of it.
bounded_case powell_badly_scaled_box() {
    bounded_case c;
    c.name = "powell_badly_scaled_box";
    c.n = 2;
    c.lower = {-0.50000109815932969, -0.31061467398665288};
    c.upper = {0.50001207975262674, 10.41676141385318};
    c.start = {0.0, 1.0};
    c.value = [](double* x, long) {
        double r1 = 1e4 * x[0] * x[1] - 1.0, r2 = std::exp(-x[0]) + std::exp(-x[1]) - 1.0001;
        return r1 * r1 + r2 * r2;
    };
    c.grad = [](double* g, double* x, long) {
        double r1 = 1e4 * x[0] * x[1] - 1.0, r2 = std::exp(-x[0]) + std::exp(-x[1]) - 1.0001;
        g[0] = 2.0 * r1 * 1e4 * x[1] - 2.0 * r2 * std::exp(-x[0]);
        g[1] = 2.0 * r1 * 1e4 * x[0] - 2.0 * r2 * std::exp(-x[1]);
    };
    return c;
}

// With the change test on (velmo's default: feps 1e-10 confirmed by the
// gradient tests, feps_grad 1e-4), a free phase that ends on it, followed by
// a projection step that keeps the face and gains nothing, ends the call with
// status 1, as cg_descent ends on the same test. Restarting the engine there
// instead ran into its stall on this problem: over 3,000 gradients in the
// L-BFGS mode where cg_descent stops after about 130. The box is never
// active, so the call costs what cg_descent costs, to a few evaluations.
TEST_P(BoundedModes, FreePhaseEndedByTheChangeTestOnAKeptFaceEndsTheCall) {
    bounded_case c = powell_badly_scaled_box();
    cg_parameter_struct parm = mode_parameters(GetParam());
    parm.feps = 1e-10;
    parm.feps_grad = 1e-4;
    recorder rec(c);
    solve_result r = solve(c, rec, parm);
    expect_sound(c, rec, r);
    EXPECT_EQ(r.status, CG_STATUS_FEPS);
    EXPECT_EQ(r.stats.inner_solves, 1);
    EXPECT_LT(r.stats.final_value, 1e-5);

    // The same stop without bounds (its trial points may leave the box, so
    // the calls are counted here, not by the recorder).
    std::vector<double> x = c.start;
    int plain_grads = 0;
    cg_stats_struct plain{};
    int plain_status = cg_descent(
        x.data(), c.n, &plain, &parm, 1e-8, [&](double* p, long n) { return c.value(p, n); },
        [&](double* g, double* p, long n) {
            ++plain_grads;
            c.grad(g, p, n);
        },
        nullptr, nullptr);
    ASSERT_EQ(plain_status, CG_STATUS_FEPS);
    EXPECT_LE(r.stats.grad_evals, plain_grads + plain_grads / 10 + 5);
}

// Jennrich and Sampson's function (10 terms) from (0.3, 0.4) in the bounded
// benchmark's box of width about 1 that holds its minimizer (0.2578,
// 0.2578), f = 124.362: the gradient at the start is 8.7e4, its projection
// on the box 0.66 (the distance to the lower bound).
bounded_case jennrich_sampson_box() {
    bounded_case c;
    c.name = "jennrich_sampson_box";
    c.n = 2;
    c.lower = {-0.24639226438524503, -0.25639226499239143};
    c.upper = {0.80421747858047676, 0.91421747863567193};
    c.start = {0.3, 0.4};
    c.value = [](double* x, long) {
        double f = 0.0;
        for (int i = 1; i <= 10; ++i) {
            double r = 2.0 + 2.0 * i - std::exp(i * x[0]) - std::exp(i * x[1]);
            f += r * r;
        }
        return f;
    };
    c.grad = [](double* g, double* x, long) {
        g[0] = g[1] = 0.0;
        for (int i = 1; i <= 10; ++i) {
            double e0 = std::exp(i * x[0]), e1 = std::exp(i * x[1]), r = 2.0 + 2.0 * i - e0 - e1;
            g[0] -= 2.0 * r * i * e0;
            g[1] -= 2.0 * r * i * e1;
        }
    };
    return c;
}

// Brown's badly scaled function from (1, 1) with x1 <= 499999.9 (its
// minimizer is (1e6, 2e-6)): at the bounded minimizer x1 is on its bound and
// f = 2.5e11, so that f stops resolving x2 long before the projected gradient
// reaches 1e-8; the start's projected gradient is 1, its gradient 2e6.
bounded_case brown_badly_scaled_cut() {
    bounded_case c;
    c.name = "brown_badly_scaled_cut";
    c.n = 2;
    c.lower = {-kInf, -kInf};
    c.upper = {499999.9, kInf};
    c.start = {1.0, 1.0};
    c.value = [](double* x, long) {
        double a = x[0] - 1e6, b = x[1] - 2e-6, d = x[0] * x[1] - 2.0;
        return a * a + b * b + d * d;
    };
    c.grad = [](double* g, double* x, long) {
        double d = x[0] * x[1] - 2.0;
        g[0] = 2.0 * (x[0] - 1e6) + 2.0 * d * x[1];
        g[1] = 2.0 * (x[1] - 2e-6) + 2.0 * d * x[0];
    };
    return c;
}

// Brown and Dennis's function (20 terms) from (25, 5, -5, -1) in the bounded
// benchmark's box that holds its minimizer, where f = 85,822.2: there no
// projection step finds a decrease that f can show.
bounded_case brown_dennis_box() {
    bounded_case c;
    c.name = "brown_dennis_box";
    c.n = 4;
    c.lower = {-15.753884690291944, 3.6796369463728973, -5.9596560606049849, -1.6236781143689907};
    c.upper = {29.159444062753813, 14.523993589898129, 0.5562166666548356, 0.86045925805889789};
    c.start = {25.0, 5.0, -5.0, -1.0};
    c.value = [](double* x, long) {
        double f = 0.0;
        for (int i = 1; i <= 20; ++i) {
            double t = i / 5.0, a = x[0] + t * x[1] - std::exp(t), b = x[2] + x[3] * std::sin(t) - std::cos(t);
            double r = a * a + b * b;
            f += r * r;
        }
        return f;
    };
    c.grad = [](double* g, double* x, long) {
        g[0] = g[1] = g[2] = g[3] = 0.0;
        for (int i = 1; i <= 20; ++i) {
            double t = i / 5.0, a = x[0] + t * x[1] - std::exp(t), b = x[2] + x[3] * std::sin(t) - std::cos(t);
            double r = a * a + b * b;
            g[0] += 4.0 * r * a;
            g[1] += 4.0 * r * a * t;
            g[2] += 4.0 * r * b;
            g[3] += 4.0 * r * b * std::sin(t);
        }
    };
    return c;
}

// Meyer's problem (f* = 87.9459 at (0.0056, 6181, 345)) from (0.02, 4000,
// 250) in a box: progress is slow for a long way, so that a pass lowers f by
// less than feps |f| at 1,000 times f*. With feps_grad > 0 the change test
// stands only where the projected gradient is small relative to f and x and
// has fallen to feps_fall of its start value.
bounded_case bounded_meyer(std::vector<double> lower, std::vector<double> upper) {
    static const double y[16] = {34780, 28610, 23650, 19630, 16370, 13720, 11540, 9744,
                                 8261,  7030,  6005,  5147,  4427,  3820,  3307,  2872};
    bounded_case c;
    c.name = "meyer";
    c.n = 3;
    c.lower = std::move(lower);
    c.upper = std::move(upper);
    c.start = {0.02, 4000.0, 250.0};
    c.value = [](double* x, long) {
        double f = 0.0;
        for (int i = 0; i < 16; ++i) {
            double t = 50.0 + 5.0 * i, r = x[0] * std::exp(x[1] / (t + x[2])) - y[i];
            f += r * r;
        }
        return f;
    };
    c.grad = [](double* g, double* x, long) {
        g[0] = g[1] = g[2] = 0.0;
        for (int i = 0; i < 16; ++i) {
            double t = 50.0 + 5.0 * i, e = std::exp(x[1] / (t + x[2])), r = x[0] * e - y[i];
            g[0] += 2.0 * r * e;
            g[1] += 2.0 * r * x[0] * e / (t + x[2]);
            g[2] -= 2.0 * r * x[0] * e * x[1] / ((t + x[2]) * (t + x[2]));
        }
    };
    return c;
}

// Meyer's problem (f* = 87.9459) from (0.02, 4000, 250) with x1 <= 0.02,
// feps 1e-4 confirmed: progress is slow for a long way, and the engine's
// confirmation of its change test, which measures the fall of the gradient
// from the start of the free phase, passes in the plain mode at 190 times
// f*. A free phase's change test ends the call only where the fall from the
// call's start passes too, so the call goes on past that point.
TEST(BoundedStopping, ChangeTestOfAFreePhaseEndsTheCallOnlyWhereTheCallConfirmsIt) {
    bounded_case c = bounded_meyer({0.0, -kInf, -kInf}, {0.02, kInf, kInf});
    c.name = "meyer_x1_cut";
    cg_parameter_struct parm = mode_parameters(kModes[0]);
    parm.feps = 1e-4;
    parm.feps_grad = 1e-4;
    parm.feps_fall = 1e-3;
    parm.maxit = 3000;
    recorder rec(c);
    solve_result r = solve(c, rec, parm);
    expect_sound(c, rec, r);
    EXPECT_LT(r.stats.final_value, 150.0 * 87.9459);
}

// Meyer's problem with x1 <= 0.02 and the other variables free in the plain
// mode: exp(x2 / (t + x3)) overflows where t + x3 nears 0, and there the
// engine of a free phase meets values it cannot back out of and ends with
// status 11, at a trial point; the point the phase returns is sound and
// lower than the pass's start. Ending the call there reported no value at
// all after 41,806 gradients; the call goes on and ends on its budget at a
// finite f.
TEST(BoundedStopping, UnusableValueAtAFreePhaseTrialPointDoesNotEndAPassThatGained) {
    bounded_case c = bounded_meyer({0.0, -kInf, -kInf}, {0.02, kInf, kInf});
    cg_parameter_struct parm = mode_parameters(kModes[0]);
    parm.maxit = 20000;
    recorder rec(c);
    solve_result r = solve(c, rec, parm);
    expect_sound(c, rec, r);
    EXPECT_EQ(r.status, CG_STATUS_MAXIT);
    std::vector<double> x0 = c.start;
    EXPECT_LT(r.stats.final_value, c.value(x0.data(), 3));
}

// A box around x* = 1 that cuts every third variable off from it, in turn
// from below (x_i >= 1.6) and from above (x_i <= 0.4), the others free; the
// start's entry i is start(i) moved into the box. The function is the
// caller's to set.
bounded_case cut_every_third(const char* name, int n, const std::function<double(int)>& start) {
    bounded_case c;
    c.name = name;
    c.n = n;
    c.lower.assign(n, -kInf);
    c.upper.assign(n, kInf);
    c.start.resize(n);
    for (int i = 0; i < n; ++i) {
        if (i % 3 == 2) {
            if ((i / 3) % 2 == 0) {
                c.lower[i] = 1.6;
            } else {
                c.upper[i] = 0.4;
            }
        }
        c.start[i] = std::min(c.upper[i], std::max(c.lower[i], start(i)));
    }
    return c;
}

// The variably dimensioned function, f = sum (x_i - 1)^2 + s^2 + s^4 with
// s = sum i (x_i - 1), at n = 50 with every third variable cut off from
// x* = 1 (x_i >= 1.6 and x_i <= 0.4 in turn), from x_i = 1 - i/n moved into
// the box. The quartic in s makes the gradient grow by orders of magnitude
// at the far trial points of the engine's line searches, and there the
// gradient of a held variable turns inward; a free phase ended on that
// gradient left a face that the next projection step kept, for hundreds of
// short free phases (795 to 1,384 gradients in the three modes, against 57
// to 282 with the rule read only where the free gradient has not grown
// tenfold).
bounded_case variably_dimensioned_cut(int n) {
    bounded_case c = cut_every_third("variably-dimensioned-cut", n, [n](int i) { return 1.0 - (i + 1.0) / n; });
    c.value = [](double* x, long len) {
        double f = 0.0, s = 0.0;
        for (long i = 0; i < len; ++i) {
            f += (x[i] - 1.0) * (x[i] - 1.0);
            s += (i + 1.0) * (x[i] - 1.0);
        }
        return f + s * s + s * s * s * s;
    };
    c.grad = [](double* g, double* x, long len) {
        double s = 0.0;
        for (long i = 0; i < len; ++i) s += (i + 1.0) * (x[i] - 1.0);
        double d = 2.0 * s + 4.0 * s * s * s;
        for (long i = 0; i < len; ++i) g[i] = 2.0 * (x[i] - 1.0) + (i + 1.0) * d;
    };
    return c;
}

TEST_P(BoundedModes, HeldGradientAtAFarTrialPointDoesNotEndTheFreePhase) {
    bounded_case c = variably_dimensioned_cut(50);
    recorder rec(c);
    solve_result r = solve(c, rec, mode_parameters(GetParam()));
    expect_sound(c, rec, r);
    ASSERT_EQ(r.status, CG_STATUS_CONVERGED);
    EXPECT_LE(r.stats.final_pgrad_norm, 1e-8);
    EXPECT_NEAR(r.stats.final_value, 5.767038219, 1e-8);
    EXPECT_LE(r.stats.grad_evals, 400);
}

// Brown's almost-linear function, f = sum_{i<n} (x_i + sum x - (n + 1))^2 +
// (prod x - 1)^2 (x* = 1), at n = 50 with every third variable cut off from
// x* in turn from below (x_i >= 1.6) and from above (x_i <= 0.4), from
// x_i = 0.5 moved into the box. The engine's line searches try points far
// along their directions (f thousands of times the iterate's) that put the
// variables cut from below back on their bounds; a free phase ended at such
// a trial was taken up again by the next projection step on the same face,
// over and over (208 and 194 gradients in the plain and subspace modes; at
// most 100 in every mode when a return to a bound counts only where the
// search could accept the point).
bounded_case brown_almost_linear_cut(int n) {
    bounded_case c = cut_every_third("brown-almost-linear-cut", n, [](int) { return 0.5; });
    c.value = [](double* x, long len) {
        double s = 0.0, p = 1.0, f = 0.0;
        for (long i = 0; i < len; ++i) {
            s += x[i];
            p *= x[i];
        }
        for (long i = 0; i + 1 < len; ++i) {
            double r = x[i] + s - (len + 1.0);
            f += r * r;
        }
        return f + (p - 1.0) * (p - 1.0);
    };
    c.grad = [](double* g, double* x, long len) {
        double s = 0.0, rsum = 0.0;
        for (long i = 0; i < len; ++i) s += x[i];
        for (long i = 0; i + 1 < len; ++i) rsum += x[i] + s - (len + 1.0);
        double p = 1.0;
        for (long j = 0; j < len; ++j) p *= x[j];
        for (long i = 0; i < len; ++i) {
            double others = 1.0;
            for (long j = 0; j < len; ++j) {
                if (j != i) others *= x[j];
            }
            g[i] = 2.0 * rsum + (i + 1 < len ? 2.0 * (x[i] + s - (len + 1.0)) : 0.0) + 2.0 * (p - 1.0) * others;
        }
    };
    return c;
}

TEST_P(BoundedModes, ContactWithABoundAtAFarTrialPointDoesNotEndTheFreePhase) {
    bounded_case c = brown_almost_linear_cut(50);
    recorder rec(c);
    solve_result r = solve(c, rec, mode_parameters(GetParam()));
    expect_sound(c, rec, r);
    ASSERT_EQ(r.status, CG_STATUS_CONVERGED);
    EXPECT_LE(r.stats.final_pgrad_norm, 1e-8);
    EXPECT_LE(r.stats.grad_evals, 100);
}

// The banded Broyden function, f = sum r_i^2 with r_i = x_i (2 + 5 x_i^2) + 1
// - sum over j in [i - 5, i + 1], j != i, of x_j (1 + x_j), from x_i = -1, in
// the box of the bounded benchmark's kind that holds both the start and the
// unconstrained minimizer x*: [min(x0, x*) - d, max(x0, x*) + d] with d =
// 0.5 + 0.1 |x0 - x*|, so that no bound is active at the solution. Every
// residual couples a variable to its neighbours: the first projected
// steepest-descent step from the start puts nearly every variable on its
// upper bound with the gradient still pushing outward, and a held
// variable's gradient turns inward only once its neighbours have moved, so
// that holding them there released them one or two per outer pass (at n =
// 100, 422 gradients where the unconstrained solve needs 20).
bounded_case broyden_banded_box(int n, const cg_parameter_struct& parm) {
    bounded_case c;
    c.name = "broyden-banded-box";
    c.n = n;
    c.start.assign(n, -1.0);
    auto residual = [](const double* x, long len, long i) {
        double r = x[i] * (2.0 + 5.0 * x[i] * x[i]) + 1.0;
        for (long j = std::max(0L, i - 5); j <= std::min(len - 1, i + 1); ++j) {
            if (j != i) r -= x[j] * (1.0 + x[j]);
        }
        return r;
    };
    c.value = [residual](double* x, long len) {
        double f = 0.0;
        for (long i = 0; i < len; ++i) f += residual(x, len, i) * residual(x, len, i);
        return f;
    };
    c.grad = [residual](double* g, double* x, long len) {
        for (long i = 0; i < len; ++i) g[i] = 0.0;
        for (long i = 0; i < len; ++i) {
            double r2 = 2.0 * residual(x, len, i);
            g[i] += r2 * (2.0 + 15.0 * x[i] * x[i]);
            for (long j = std::max(0L, i - 5); j <= std::min(len - 1, i + 1); ++j) {
                if (j != i) g[j] -= r2 * (1.0 + 2.0 * x[j]);
            }
        }
    };
    std::vector<double> xstar = c.start;
    cg_parameter_struct tight = parm;
    cg_stats_struct st;
    EXPECT_EQ(cg_descent(xstar.data(), n, &st, &tight, 1e-12, c.value, c.grad, nullptr, nullptr),
              CG_STATUS_CONVERGED);
    c.lower.resize(n);
    c.upper.resize(n);
    for (int i = 0; i < n; ++i) {
        double d = 0.5 + 0.1 * std::fabs(c.start[i] - xstar[i]);
        c.lower[i] = std::min(c.start[i], xstar[i]) - d;
        c.upper[i] = std::max(c.start[i], xstar[i]) + d;
    }
    return c;
}

// Where the call's first projection step would put nearly every variable on
// a bound from a start where nothing is held, the call starts with a free
// phase instead: it costs about what the unconstrained solve costs, in every
// mode and size.
TEST_P(BoundedModes, FirstStepIntoACornerOfABoxHoldingTheMinimizerIsDropped) {
    for (int n : {100, 1000}) {
        SCOPED_TRACE(n);
        cg_parameter_struct parm = mode_parameters(GetParam());
        bounded_case c = broyden_banded_box(n, parm);
        std::vector<double> x_free = c.start;
        cg_stats_struct free_stats;
        ASSERT_EQ(cg_descent(x_free.data(), n, &free_stats, &parm, 1e-8, c.value, c.grad, nullptr, nullptr),
                  CG_STATUS_CONVERGED);
        recorder rec(c);
        solve_result r = solve(c, rec, parm);
        expect_sound(c, rec, r);
        ASSERT_EQ(r.status, CG_STATUS_CONVERGED);
        EXPECT_LE(r.stats.final_value, 1e-14);
        EXPECT_EQ(r.stats.at_lower + r.stats.at_upper, 0);
        EXPECT_LE(r.stats.grad_evals, 2 * free_stats.grad_evals + 10) << "unconstrained: " << free_stats.grad_evals;
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, BoundedModes, testing::ValuesIn(kModes), mode_name);

// ---- the unconstrained path ----

// Bounds only at +-inf (or none): the call is cg_descent itself, the same
// calls at the same points with the same results, the same answer bits.
TEST(BoundedUnconstrainedPath, RepeatsCgDescentBitForBit) {
    struct problem_case {
        const char* problem;
        int n;
        bool combined;
    };
    for (problem_case pc : {problem_case{"extended_rosenbrock", 10, false}, problem_case{"scaled_quadratic", 30, true},
                            problem_case{"trigonometric", 20, false}}) {
        const classic_problem* cp = find_problem(pc.problem);
        ASSERT_NE(cp, nullptr);
        bounded_case c;
        c.n = pc.n;
        c.lower.assign(pc.n, -kInf);
        c.upper.assign(pc.n, kInf);
        c.start.resize(pc.n);
        cp->start(c.start.data(), pc.n);
        c.value = cp->value;
        c.grad = cp->grad;
        for (const mode_case& m : kModes) {
            for (bool null_bounds : {false, true}) {
                SCOPED_TRACE(std::string(pc.problem) + " " + m.name + (null_bounds ? " null" : " inf"));
                cg_parameter_struct parm = mode_parameters(m);
                recorder plain_rec(c), bounded_rec(c);
                std::vector<double> x_plain = c.start, x_bounded = c.start;
                cg_stats_struct plain_stats;
                int plain_status = cg_descent(x_plain.data(), c.n, &plain_stats, &parm, 1e-8, plain_rec.value(),
                                              plain_rec.grad(), pc.combined ? plain_rec.valgrad() : nullptr, nullptr);
                cg_bounded_stats bs;
                int bounded_status = cg_descent_bounded(
                    x_bounded.data(), c.n, null_bounds ? nullptr : c.lower.data(), null_bounds ? nullptr : c.upper.data(),
                    &bs, &parm, 1e-8, bounded_rec.value(), bounded_rec.grad(),
                    pc.combined ? bounded_rec.valgrad() : nullptr, nullptr);
                EXPECT_EQ(bounded_status, plain_status);
                ASSERT_EQ(bounded_rec.calls.size(), plain_rec.calls.size());
                for (size_t k = 0; k < plain_rec.calls.size(); ++k) {
                    const recorder::call& a = plain_rec.calls[k];
                    const recorder::call& b = bounded_rec.calls[k];
                    ASSERT_EQ(a.kind, b.kind) << k;
                    ASSERT_EQ(0, std::memcmp(a.x.data(), b.x.data(), a.x.size() * sizeof(double))) << k;
                }
                EXPECT_EQ(0, std::memcmp(x_plain.data(), x_bounded.data(), c.n * sizeof(double)));
                EXPECT_EQ(0, std::memcmp(&bs.final_value, &plain_stats.final_value, sizeof(double)));
                EXPECT_EQ(bs.final_pgrad_norm, plain_stats.final_grad_norm);
                EXPECT_EQ(bs.value_evals, plain_stats.value_evals);
                EXPECT_EQ(bs.grad_evals, plain_stats.grad_evals);
                EXPECT_EQ(bs.inner_iterations, plain_stats.iterations);
                EXPECT_EQ(bs.outer_iterations, 0);
                EXPECT_EQ(bs.inner_solves, 1);
            }
        }
    }
}

// ---- bad input ----

TEST(BoundedBadInput, UnusableBoundsAreNamedAndNothingIsEvaluated) {
    struct bad_case {
        const char* name;
        int index;
        double lower, upper;
    };
    const bad_case cases[] = {{"lower above upper", 3, 2.0, 1.0},
                              {"NaN lower", 0, kNaN, 1.0},
                              {"NaN upper", 5, 0.0, kNaN},
                              {"lower +inf", 2, kInf, kInf},
                              {"upper -inf", 4, -kInf, -kInf}};
    for (const bad_case& b : cases) {
        SCOPED_TRACE(b.name);
        bounded_case c = clamped_quadratic();
        c.lower[b.index] = b.lower;
        c.upper[b.index] = b.upper;
        // A later bad pair does not hide the first.
        c.lower[11] = 5.0;
        c.upper[11] = -5.0;
        recorder rec(c);
        cg_parameter_struct parm = mode_parameters(kModes[1]);
        std::vector<double> x = c.start;
        cg_bounded_stats st;
        int status = cg_descent_bounded(x.data(), c.n, c.lower.data(), c.upper.data(), &st, &parm, 1e-8, rec.value(),
                                        rec.grad(), nullptr, nullptr);
        EXPECT_EQ(status, CG_STATUS_BAD_BOUNDS);
        EXPECT_EQ(st.bad_bound, b.index);
        EXPECT_TRUE(rec.calls.empty());
        EXPECT_EQ(x, c.start);
        EXPECT_EQ(st.value_evals, 0);
        EXPECT_TRUE(std::isnan(st.final_value));
    }
}

TEST(BoundedBadInput, RejectedMemoryAndUnusableStartEvaluateAsCgDescentDoes) {
    bounded_case c = clamped_quadratic();
    {
        recorder rec(c);
        cg_parameter_struct parm = mode_parameters(kModes[0]);
        parm.memory = 2;
        solve_result r = solve(c, rec, parm);
        EXPECT_EQ(r.status, CG_STATUS_BAD_MEMORY);
        EXPECT_TRUE(rec.calls.empty());
    }
    {
        bounded_case nan_start = c;
        nan_start.value = [](double*, long) { return kNaN; };
        recorder rec(nan_start);
        solve_result r = solve(nan_start, rec, mode_parameters(kModes[0]));
        EXPECT_EQ(r.status, CG_STATUS_BAD_VALUE);
        EXPECT_EQ(rec.values(), 1);
        EXPECT_EQ(rec.grads(), 1);
        EXPECT_EQ(rec.outside, 0);
        EXPECT_TRUE(std::isnan(r.stats.final_value));
    }
}

// A NaN in the start has no nearest point in the box: status 11 before any
// evaluation, the start left as it was.
TEST(BoundedBadInput, NaNInTheStartIsRejectedBeforeAnyEvaluation) {
    bounded_case c = clamped_quadratic();
    c.start[6] = kNaN;
    recorder rec(c);
    solve_result r = solve(c, rec, mode_parameters(kModes[0]));
    EXPECT_EQ(r.status, CG_STATUS_BAD_VALUE);
    EXPECT_TRUE(rec.calls.empty());
    EXPECT_TRUE(std::isnan(r.x[6]));
    EXPECT_EQ(r.x[0], c.start[0]);
    EXPECT_EQ(r.stats.value_evals, 0);
}

// ---- start outside the box ----

TEST(BoundedStart, EntriesOutsideTheBoxAreMovedOntoTheNearestBoundBeforeAnyEvaluation) {
    bounded_case c = bounded_rosenbrock(4);
    c.lower = {-1.0, -1.0, 0.0, -kInf};
    c.upper = {0.5, 2.0, 0.5, 0.1};
    c.start = {3.0, -5.0, 0.25, 7.0};
    recorder rec(c);
    solve_result r = solve(c, rec, mode_parameters(kModes[1]));
    expect_sound(c, rec, r);
    EXPECT_EQ(r.status, CG_STATUS_CONVERGED);
    EXPECT_EQ(r.stats.moved_at_start, 3);
    ASSERT_FALSE(rec.calls.empty());
    EXPECT_EQ(rec.calls[0].x, (std::vector<double>{0.5, -1.0, 0.25, 0.1}));
}

// ---- stopping rules ----

TEST(BoundedStopping, IterationLimitCountsProjectionStepsAndEngineIterations) {
    for (int maxit : {0, 1, 3, 10}) {
        bounded_case c = bounded_rosenbrock(20);
        recorder rec(c);
        cg_parameter_struct parm = mode_parameters(kModes[1]);
        parm.maxit = maxit;
        solve_result r = solve(c, rec, parm);
        expect_sound(c, rec, r);
        EXPECT_EQ(r.status, CG_STATUS_MAXIT) << maxit;
        EXPECT_LE(r.stats.projection_steps + r.stats.inner_iterations, maxit + 1) << maxit;
        if (maxit == 0) EXPECT_EQ(rec.calls.size(), 2u);
    }
}

TEST(BoundedStopping, RelativeRuleScalesWithTheValueAndStopFacWithTheStart) {
    bounded_case c = nnls_case(random_least_squares(200, 50, 1));
    recorder tight_rec(c);
    solve_result tight = solve(c, tight_rec, mode_parameters(kModes[1]));
    ASSERT_EQ(tight.status, CG_STATUS_CONVERGED);
    // StopRule 0: pg <= grad_tol (1 + |f|), f near 77 at the solution.
    cg_parameter_struct parm = mode_parameters(kModes[1]);
    parm.StopRule = 0;
    recorder rec(c);
    solve_result r = solve(c, rec, parm, 1e-3);
    expect_sound(c, rec, r);
    EXPECT_EQ(r.status, CG_STATUS_CONVERGED);
    EXPECT_LE(r.stats.final_pgrad_norm, 1e-3 * (1.0 + r.stats.final_value));
    EXPECT_LT(rec.calls.size(), tight_rec.calls.size());
    // StopRule 1, StopFac 0.5: stop once pg has halved.
    cg_parameter_struct half = mode_parameters(kModes[1]);
    half.StopFac = 0.5;
    recorder half_rec(c);
    solve_result h = solve(c, half_rec, half);
    expect_sound(c, half_rec, h);
    EXPECT_EQ(h.status, CG_STATUS_CONVERGED);
    std::vector<double> x0 = c.start, g0(c.n);
    c.grad(g0.data(), x0.data(), c.n);
    double pg0 = 0.0;
    for (double gi : g0) pg0 = std::max(pg0, gi < 0.0 ? -gi : 0.0);
    EXPECT_LE(h.stats.final_pgrad_norm, 0.5 * pg0);
    EXPECT_LT(half_rec.calls.size(), rec.calls.size());
}

// feps = 0.5: a pass that lowers f by at most half of |f| ends the call with
// status 1, well before the gradient test would (bounded Rosenbrock,
// f* = 12.5); in every mode.
TEST(BoundedStopping, FepsStopsAPassWithSmallRelativeDecrease) {
    for (const mode_case& m : kModes) {
        SCOPED_TRACE(m.name);
        bounded_case c = bounded_rosenbrock(100);
        cg_parameter_struct parm = mode_parameters(m);
        parm.feps = 0.5;
        recorder rec(c);
        solve_result r = solve(c, rec, parm, 1e-12);
        expect_sound(c, rec, r);
        EXPECT_EQ(r.status, CG_STATUS_FEPS);
        EXPECT_GT(r.stats.final_value, 12.5 * 1.5);
        recorder full_rec(c);
        solve_result full = solve(c, full_rec, mode_parameters(m), 1e-12);
        EXPECT_EQ(full.status, CG_STATUS_CONVERGED);
        EXPECT_LT(rec.calls.size(), full_rec.calls.size());
    }
}

// The two tests of the confirmation at x: the projected gradient small
// relative to f and x, and the gradient of the variables not held at a bound
// fallen from its value at the start.
bool change_test_holds(const bounded_case& c, const std::vector<double>& x, const cg_parameter_struct& parm) {
    auto measures = [&](std::vector<double> p, double* largest_face, double* weighted) {
        std::vector<double> g(c.n);
        c.grad(g.data(), p.data(), c.n);
        *largest_face = *weighted = 0.0;
        for (int i = 0; i < c.n; ++i) {
            double pg = std::fabs(p[i] - std::min(c.upper[i], std::max(c.lower[i], p[i] - g[i])));
            *weighted = std::max(*weighted, pg * std::max(1.0, std::fabs(p[i])));
            bool held = c.lower[i] == c.upper[i] || (p[i] <= c.lower[i] && g[i] > 0.0) ||
                        (p[i] >= c.upper[i] && g[i] < 0.0);
            if (!held) *largest_face = std::max(*largest_face, std::fabs(g[i]));
        }
    };
    double largest = 0.0, largest0 = 0.0, weighted = 0.0, unused = 0.0;
    measures(x, &largest, &weighted);
    measures(c.start, &largest0, &unused);
    std::vector<double> xx = x;
    double f = std::fabs(c.value(xx.data(), c.n));
    return largest <= parm.feps_fall * largest0 && weighted <= parm.feps_grad * std::max(1.0, f);
}

TEST(BoundedStopping, ConfirmedFepsGoesOnWhereAnUnconfirmedPassStopsFarFromTheAnswer) {
    const double f_star = 87.9459;
    struct confirmation_case {
        const char* name;
        bounded_case problem;
        mode_case mode;
        double feps;
    } cases[] = {
        // The free phases alone, confirmed as they are, still let the first
        // end the call with status 1 at 140 times f*; unconfirmed, all three
        // stop within the budget far from f*.
        {"x1 <= 0.02, plain", bounded_meyer({0.0, -kInf, -kInf}, {0.02, kInf, kInf}), kModes[0], 1e-4},
        {"x2 <= 7000, plain", bounded_meyer({0.0, 0.0, 0.0}, {1.0, 7000.0, kInf}), kModes[0], 1e-4},
        {"x3 >= 200, plain", bounded_meyer({-kInf, -kInf, 200.0}, {kInf, kInf, 1000.0}), kModes[0], 1e-4},
        // velmo's reltol in its mode: unconfirmed at 1,275 times f*.
        {"x >= 0, lbfgs", bounded_meyer({0.0, 0.0, 0.0}, {kInf, kInf, kInf}), {"lbfgs", 11, 1}, 1e-10},
    };
    for (const confirmation_case& k : cases) {
        SCOPED_TRACE(k.name);
        const bounded_case& c = k.problem;
        cg_parameter_struct parm = mode_parameters(k.mode);
        parm.feps = k.feps;
        parm.maxit = 3000;
        recorder plain_rec(c);
        solve_result unconfirmed = solve(c, plain_rec, parm);
        expect_sound(c, plain_rec, unconfirmed);
        EXPECT_EQ(unconfirmed.status, CG_STATUS_FEPS);
        EXPECT_GT(unconfirmed.stats.final_value, 1.4 * f_star);

        parm.feps_grad = 1e-4;
        parm.feps_fall = 1e-3;
        recorder rec(c);
        solve_result confirmed = solve(c, rec, parm);
        expect_sound(c, rec, confirmed);
        if (confirmed.status == CG_STATUS_FEPS) EXPECT_TRUE(change_test_holds(c, confirmed.x, parm));
        EXPECT_LT(confirmed.stats.final_value, unconfirmed.stats.final_value);
        EXPECT_GT(rec.calls.size(), plain_rec.calls.size());
    }
    // In its default mode the confirmed run reaches the minimizer.
    bounded_case c = bounded_meyer({0.0, 0.0, 0.0}, {kInf, kInf, kInf});
    cg_parameter_struct parm = mode_parameters({"lbfgs", 11, 1});
    parm.feps = 1e-10;
    parm.feps_grad = 1e-4;
    recorder rec(c);
    solve_result r = solve(c, rec, parm);
    expect_sound(c, rec, r);
    EXPECT_NEAR(r.stats.final_value, f_star, 1e-4);
}

// feps = 1e10: every pass and every line search of a free phase meets the
// change test, so the confirmation alone decides where the call stops. A
// free phase that the confirmed test ends (its fall read from the phase's
// own start gradient) only hands back to the outer loop; the call ends with
// status 1 where the outer test's two conditions hold, in every mode.
TEST_P(BoundedModes, ChangeTestThatAlwaysPassesStopsOnlyWhereTheConfirmationHolds) {
    struct always_case {
        bounded_case problem;
        double f_star;
    } cases[] = {{bounded_rosenbrock(20), 2.5}, {bounded_meyer({0.0, 0.0, 0.0}, {kInf, kInf, kInf}), 87.9459}};
    for (const always_case& k : cases) {
        SCOPED_TRACE(k.problem.name);
        const bounded_case& c = k.problem;
        cg_parameter_struct parm = mode_parameters(GetParam());
        parm.feps = 1e10;
        parm.maxit = 20000;
        recorder plain_rec(c);
        solve_result plain = solve(c, plain_rec, parm);
        EXPECT_EQ(plain.status, CG_STATUS_FEPS);
        parm.feps_grad = 1e-4;
        recorder rec(c);
        solve_result r = solve(c, rec, parm);
        expect_sound(c, rec, r);
        EXPECT_GT(rec.calls.size(), plain_rec.calls.size());
        EXPECT_LT(r.stats.final_value, plain.stats.final_value);
        // The plain mode may spend the budget on Meyer's valley first.
        if (r.status != CG_STATUS_FEPS) continue;
        EXPECT_TRUE(change_test_holds(c, r.x, parm));
        EXPECT_LE(r.stats.final_value - k.f_star, 1e-4 * k.f_star);
    }
}

// With velmo's change test (feps 1e-10 confirmed, feps_grad 1e-4), a call
// whose free phase meets that test at the minimizer ends there with status
// 1, as cg_descent does without the box, where the confirmation reads the
// fall of the gradient on the face (not of the projected gradient, which the
// distance to the bounds cuts: 0.66 and 1 at these starts), or where the
// projection step after it finds no decrease. The call to the gradient
// tolerance reaches the same f; ending on the change test costs fewer
// gradients, and on Brown and Dennis's function about what cg_descent costs.
TEST(BoundedStopping, ChangeTestAtTheMinimizerEndsTheCall) {
    const mode_case plain = {"plain", 0, 0}, lbfgs = {"lbfgs", 11, 1}, subspace = {"subspace", 11, 0};
    struct stop_case {
        bounded_case problem;
        mode_case mode;
        bool against_plain;  // the gradients compared with cg_descent's without the box
    } cases[] = {
        // (In the other modes its free phases never meet the change test.)
        {jennrich_sampson_box(), plain, false},
        {brown_badly_scaled_cut(), plain, false},
        {brown_badly_scaled_cut(), lbfgs, false},
        {brown_badly_scaled_cut(), subspace, false},
        {brown_dennis_box(), plain, true},
        {brown_dennis_box(), lbfgs, true},
        {brown_dennis_box(), subspace, true},
    };
    for (const stop_case& k : cases) {
        const bounded_case& c = k.problem;
        SCOPED_TRACE(std::string(c.name) + ", " + k.mode.name);
        cg_parameter_struct parm = mode_parameters(k.mode);
        recorder tight_rec(c);
        solve_result tight = solve(c, tight_rec, parm);
        expect_sound(c, tight_rec, tight);
        ASSERT_LE(tight.status, 9);

        parm.feps = 1e-10;
        parm.feps_grad = 1e-4;
        recorder rec(c);
        solve_result r = solve(c, rec, parm);
        expect_sound(c, rec, r);
        EXPECT_EQ(r.status, CG_STATUS_FEPS);
        EXPECT_TRUE(change_test_holds(c, r.x, parm));
        EXPECT_LE(std::fabs(r.stats.final_value - tight.stats.final_value), 1e-10 * tight.stats.final_value);
        EXPECT_LT(r.stats.grad_evals, tight.stats.grad_evals);
        if (!k.against_plain) continue;
        std::vector<double> x = c.start;
        cg_stats_struct plain{};
        cg_descent(x.data(), c.n, &plain, &parm, 1e-8, c.value, c.grad, nullptr, nullptr);
        EXPECT_LE(r.stats.grad_evals, 2 * plain.grad_evals) << plain.grad_evals;
    }
}

// ---- caller work memory ----

// A work array of exactly the advertised size serves every mode, a free set
// smaller than memory (where the subspace mode hands over to L-BFGS) included;
// the sanitizer build catches any access past its end. The answer is that of
// the call that allocates.
TEST(BoundedWork, CallerArrayOfTheAdvertisedSizeGivesTheSameSolve) {
    for (const mode_case& m : kModes) {
        for (int memory : {3, 11, 40}) {
            if (m.memory == 0 && memory != 3) continue;
            SCOPED_TRACE(std::string(m.name) + " memory " + std::to_string(memory));
            bounded_case c = clamped_quadratic();
            cg_parameter_struct parm = mode_parameters(m);
            if (m.memory != 0) parm.memory = memory;
            long long size = cg_bounded_work_doubles(c.n, &parm);
            ASSERT_GT(size, 0);
            std::vector<double> work(static_cast<size_t>(size));
            recorder rec(c), own_rec(c);
            std::vector<double> x = c.start;
            cg_bounded_stats st;
            int status = cg_descent_bounded(x.data(), c.n, c.lower.data(), c.upper.data(), &st, &parm, 1e-8,
                                            rec.value(), rec.grad(), nullptr, work.data());
            solve_result own = solve(c, own_rec, parm);
            EXPECT_EQ(status, own.status);
            EXPECT_EQ(x, own.x);
            EXPECT_EQ(rec.calls.size(), own_rec.calls.size());
        }
    }
}

// ---- exceptions ----

// A callback that throws at call k: the exception leaves unchanged, the
// statistics are not written, and nothing leaks (the sanitizer build runs
// this). A solve afterwards is unaffected.
TEST(BoundedExceptions, ThrowFromACallbackPassesThrough) {
    for (const mode_case& m : kModes) {
        for (int k : {0, 1, 2, 5, 12, 25}) {
            SCOPED_TRACE(std::string(m.name) + " call " + std::to_string(k));
            bounded_case c = nnls_case(random_least_squares(60, 20, 5));
            recorder rec(c);
            rec.throw_at = k;
            std::vector<double> x = c.start;
            cg_bounded_stats st;
            st.value_evals = -7;
            cg_parameter_struct parm = mode_parameters(m);
            EXPECT_THROW(cg_descent_bounded(x.data(), c.n, c.lower.data(), c.upper.data(), &st, &parm, 1e-8,
                                            rec.value(), rec.grad(), nullptr, nullptr),
                         std::runtime_error);
            EXPECT_EQ(st.value_evals, -7);
            EXPECT_EQ(static_cast<int>(rec.calls.size()), k);
            recorder again(c);
            solve_result r = solve(c, again, parm);
            EXPECT_EQ(r.status, CG_STATUS_CONVERGED);
        }
    }
}

}  // namespace
