// cg_descent as a whole: early exits and the statistics each leaves, the
// point returned for every failing status, callback use, caller-supplied work
// memory, exceptions from callbacks, the stopping rules, and bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>
#include "problems.h"
#include "solve_state.h"
#include "solver.h"

namespace {

// Test tables print by case name.
#define PRINT_CASE_BY_NAME(type) \
    void PrintTo(const type& c, std::ostream* os) { *os << c.name; }

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
// Written into the statistics before a call, to see which fields the call wrote.
const double kUnset = -12345.0;

using value_fn = std::function<double(double*, long)>;
using grad_fn = std::function<void(double*, double*, long)>;
using valgrad_fn = std::function<double(double*, double*, long)>;

double max_abs(const std::vector<double>& v) {
    double m = 0.0;
    for (double e : v) m = std::fabs(e) > m ? std::fabs(e) : m;
    return m;
}

cg_parameter_struct defaults(int memory = 0) {
    cg_parameter_struct p;
    cg_default(&p);
    p.memory = memory;
    return p;
}

cg_stats_struct unset_stats() {
    cg_stats_struct s;
    s.final_value = kUnset;
    s.final_grad_norm = kUnset;
    s.iterations = -7;
    s.subspace_iterations = -7;
    s.subspace_entries = -7;
    s.value_evals = -7;
    s.grad_evals = -7;
    return s;
}

// Wraps a value and a gradient function and records every callback call:
// the counts, their order, and the last point, value and gradient seen.
struct recorder {
    std::function<double(const double*, long)> f;
    std::function<void(double*, const double*, long)> df;
    int value_calls = 0, grad_calls = 0, valgrad_calls = 0;
    std::string order;  // one letter per call: v, g or b (both)
    std::vector<double> last_point, last_value_point, last_grad;
    double last_value = kNaN;

    void note_point(const double* x, long n) { last_point.assign(x, x + n); }
    value_fn value() {
        return [this](double* x, long n) {
            ++value_calls;
            order += 'v';
            note_point(x, n);
            last_value_point = last_point;
            last_value = f(x, n);
            return last_value;
        };
    }
    grad_fn grad() {
        return [this](double* g, double* x, long n) {
            ++grad_calls;
            order += 'g';
            note_point(x, n);
            df(g, x, n);
            last_grad.assign(g, g + n);
        };
    }
    valgrad_fn valgrad() {
        return [this](double* g, double* x, long n) {
            ++valgrad_calls;
            order += 'b';
            note_point(x, n);
            last_value_point = last_point;
            df(g, x, n);
            last_grad.assign(g, g + n);
            last_value = f(x, n);
            return last_value;
        };
    }
};

// 1/2 sum (x_i - 1)^2 + offset.
recorder shifted_quadratic(double offset = 0.0) {
    recorder r;
    r.f = [offset](const double* x, long n) {
        double s = offset;
        for (long i = 0; i < n; ++i) s += 0.5 * (x[i] - 1.0) * (x[i] - 1.0);
        return s;
    };
    r.df = [](double* g, const double* x, long n) {
        for (long i = 0; i < n; ++i) g[i] = x[i] - 1.0;
    };
    return r;
}

recorder rosenbrock(double offset = 0.0) {
    recorder r;
    r.f = [offset](const double* x, long n) {
        return offset + problem_detail::rosenbrock_value(const_cast<double*>(x), n);
    };
    r.df = [](double* g, const double* x, long n) {
        problem_detail::rosenbrock_grad(g, const_cast<double*>(x), n);
    };
    return r;
}

std::vector<double> rosenbrock_start(int n) {
    std::vector<double> x(n);
    problem_detail::rosenbrock_start(x.data(), n);
    return x;
}

// ---------------------------------------------------------------------------
// Exits before or at the start of the main loop.

struct start_case {
    const char* name;
    long n;                 // passed to cg_descent; the arrays hold 2 entries
    int memory;
    int maxit;
    bool at_minimum;        // start at the minimizer (zero gradient)
    double start_value;     // NaN: the quadratic's value; else returned at x0
    bool nan_is_override;   // start_value NaN means "return NaN"
    int status;
    int iterations;
    int evals;              // value_evals and grad_evals
    bool final_written;
};
PRINT_CASE_BY_NAME(start_case)

class StartExits : public testing::TestWithParam<start_case> {};

TEST_P(StartExits, LeaveTheStartingPointAndTheirStatistics) {
    const start_case& c = GetParam();
    recorder r = shifted_quadratic();
    if (c.nan_is_override || !std::isnan(c.start_value)) {
        double v = c.start_value;
        r.f = [v](const double*, long) { return v; };
    }
    std::vector<double> x0 = c.at_minimum ? std::vector<double>{1.0, 1.0} : std::vector<double>{3.0, -2.0};
    std::vector<double> x = x0;
    cg_parameter_struct parm = defaults(c.memory);
    parm.maxit = c.maxit;
    cg_stats_struct stats = unset_stats();

    int status = cg_descent(x.data(), c.n, &stats, &parm, 1e-8, r.value(), r.grad(), nullptr, nullptr);

    EXPECT_EQ(status, c.status);
    EXPECT_EQ(x, x0);
    EXPECT_EQ(stats.iterations, c.iterations);
    EXPECT_EQ(stats.subspace_iterations, 0);
    EXPECT_EQ(stats.subspace_entries, 0);
    EXPECT_EQ(stats.value_evals, c.evals);
    EXPECT_EQ(stats.grad_evals, c.evals);
    EXPECT_EQ(r.value_calls, c.evals);
    EXPECT_EQ(r.grad_calls, c.evals);
    if (c.evals == 1) EXPECT_EQ(r.order, "gv");
    if (c.final_written) {
        std::vector<double> g0(2);
        r.df(g0.data(), x0.data(), 2);
        EXPECT_EQ(stats.final_value, r.f(x0.data(), 2));
        EXPECT_EQ(stats.final_grad_norm, max_abs(g0));
    } else {
        EXPECT_EQ(stats.final_value, kUnset);
        EXPECT_EQ(stats.final_grad_norm, kUnset);
    }
}

const start_case kStartCases[] = {
    // name               n   mem maxit    min    start value  ovr   st  it ev written
    {"zero_gradient",     2,  0,  INT_MAX, true,  kNaN,        false, 0, 0, 1, true},
    {"zero_gradient_lm",  2,  11, INT_MAX, true,  kNaN,        false, 0, 0, 1, true},
    {"maxit_0",           2,  0,  0,       false, kNaN,        false, 2, 1, 1, true},
    {"maxit_negative",    2,  0,  -5,      false, kNaN,        false, 2, 1, 1, true},
    {"nan_start",         2,  0,  INT_MAX, false, kNaN,        true,  11, 0, 1, false},
    {"dblmax_start",      2,  0,  INT_MAX, false, DBL_MAX,     false, 11, 0, 1, false},
    {"minus_dblmax",      2,  0,  INT_MAX, false, -DBL_MAX,    false, 11, 0, 1, false},
    {"memory_1",          2,  1,  INT_MAX, false, kNaN,        false, 12, 0, 0, false},
    {"memory_2",          2,  2,  INT_MAX, false, kNaN,        false, 12, 0, 0, false},
    {"memory_negative",   2,  -3, INT_MAX, false, kNaN,        false, 12, 0, 0, false},
    {"n_negative",        -1, 0,  INT_MAX, false, kNaN,        false, 12, 0, 0, false},
    {"n_beyond_int",      2147483648L, 0, INT_MAX, false, kNaN, false, 12, 0, 0, false},
    // Subspace mode with 2^30 columns over 2^31 - 1 variables: about 5.8e18
    // doubles, more bytes than a size_t holds; refused before any malloc.
    {"work_size_unrepresentable", INT_MAX, 1 << 30, INT_MAX, false, kNaN, false, 10, 0, 0, false},
};

INSTANTIATE_TEST_SUITE_P(Table, StartExits, testing::ValuesIn(kStartCases),
                         [](const testing::TestParamInfo<start_case>& i) { return std::string(i.param.name); });

// The record after the entry, just before the first iteration.
struct entry_case {
    const char* name;
    int pert_rule, awolfe, stop_rule;
    double eps, small_cost, stop_fac, grad_tol;
    int pert_relative, approx_wolfe;
    double stop_tol;
};
PRINT_CASE_BY_NAME(entry_case)

class EntryRecord : public testing::TestWithParam<entry_case> {};

TEST_P(EntryRecord, IsFilledFromTheParametersAndTheStartingPoint) {
    // 1/2 |x - 1|^2 at (3, -2): f = 6.5, g = (2, -3).
    const entry_case& c = GetParam();
    recorder r = shifted_quadratic();
    std::vector<double> x = {3.0, -2.0};
    std::vector<double> work(8, kNaN);
    cg_parameter_struct parm = defaults();
    parm.PertRule = c.pert_rule;
    parm.AWolfe = c.awolfe;
    parm.StopRule = c.stop_rule;
    parm.eps = c.eps;
    parm.SmallCost = c.small_cost;
    parm.StopFac = c.stop_fac;
    cg_context_struct ctx{};
    ctx.n = 2;
    ctx.x = x.data();
    ctx.parm = &parm;
    ctx.value = r.value();
    ctx.grad = r.grad();
    cg_solve_state st{};
    st.mode = CG_MODE_PLAIN;

    ASSERT_EQ(start_solve(&ctx, &st, c.grad_tol, work.data()), -1);

    EXPECT_EQ(ctx.x_trial, work.data());
    EXPECT_EQ(ctx.dir, work.data() + 2);
    EXPECT_EQ(ctx.g, work.data() + 4);
    EXPECT_EQ(ctx.g_trial, work.data() + 6);
    EXPECT_EQ(ctx.pert_relative, c.pert_relative);
    EXPECT_EQ(ctx.approx_wolfe, c.approx_wolfe);
    EXPECT_EQ(ctx.pert_eps, c.eps);
    EXPECT_EQ(ctx.pert_growths, 0);
    EXPECT_EQ(ctx.first_trial_missed, 0);
    EXPECT_EQ(ctx.value_count, 1);
    EXPECT_EQ(ctx.grad_count, 1);
    EXPECT_EQ(ctx.small_f, c.small_cost * 6.5);
    EXPECT_EQ(ctx.start_f, 13.0);
    EXPECT_EQ(ctx.stop_tol, c.stop_tol);
    EXPECT_EQ(std::vector<double>(work.begin(), work.begin() + 2), x);
    EXPECT_EQ(std::vector<double>(work.begin() + 2, work.begin() + 6), (std::vector<double>{-2.0, 3.0, 2.0, -3.0}));
    EXPECT_EQ(st.f, 6.5);
    EXPECT_EQ(st.xnorm, 3.0);
    EXPECT_EQ(st.gnorm, 3.0);
    EXPECT_EQ(st.gnorm2, 13.0);
    EXPECT_EQ(st.dnorm2, 13.0);
    EXPECT_EQ(st.dir_slope, -13.0);
    EXPECT_DOUBLE_EQ(st.alpha_prev, 0.01);   // 0.01 * 3 / 3
    EXPECT_DOUBLE_EQ(ctx.start_slope, -1300.0);  // -2 * 6.5 / 0.01
    EXPECT_EQ(st.iter, 1);
    EXPECT_EQ(st.restart_interval, 12);
    EXPECT_EQ(st.slow_limit, 1004);
    EXPECT_EQ(st.quad_limit, 2);
}

const entry_case kEntryCases[] = {
    {"defaults", 1, 0, 1, 1e-6, 1e-30, 0.0, 1e-8, 1, 0, 1e-8},
    {"flags_are_normalised_and_relative_stop", 5, 3, 1, 0.25, 0.5, 0.5, 1e-8, 1, 1, 1.5},
    {"grad_tol_above_the_fraction", 1, 0, 1, 1e-6, 1e-30, 0.5, 2.0, 1, 0, 2.0},
    {"absolute_perturbation_and_stop_relative_to_f", 0, 0, 0, 1e-6, 1e-30, 0.5, 1e-8, 0, 0, 1e-8},
};

INSTANTIATE_TEST_SUITE_P(Table, EntryRecord, testing::ValuesIn(kEntryCases),
                         [](const testing::TestParamInfo<entry_case>& i) { return std::string(i.param.name); });

TEST(Driver, ZeroVariablesRunNormallyAndConvergeAtOnce) {
    int value_calls = 0, grad_calls = 0;
    long seen_n = -1;
    value_fn value = [&](double*, long n) { ++value_calls; seen_n = n; return 3.5; };
    grad_fn grad = [&](double*, double*, long n) { ++grad_calls; seen_n = n; };
    cg_stats_struct stats = unset_stats();
    // Default memory 11 with n = 0 falls back to the plain mode.
    int status = cg_descent(nullptr, 0, &stats, nullptr, 1e-8, value, grad, nullptr, nullptr);
    EXPECT_EQ(status, CG_STATUS_CONVERGED);
    EXPECT_EQ(seen_n, 0);
    EXPECT_EQ(value_calls, 1);
    EXPECT_EQ(grad_calls, 1);
    EXPECT_EQ(stats.iterations, 0);
    EXPECT_EQ(stats.final_value, 3.5);
    EXPECT_EQ(stats.final_grad_norm, 0.0);
}

// The max-abs norm skips NaN entries; a starting gradient holding NaNs must
// not pass for a converged one, in either position and in every mode.
TEST(Driver, StartingGradientWithNaNEntriesIsUnusable) {
    for (int memory : {0, 11}) {
        for (int bad_entry : {0, 2}) {
            int value_calls = 0, grad_calls = 0;
            value_fn value = [&](double*, long) { ++value_calls; return 1.0; };
            grad_fn grad = [&](double* g, double*, long n) {
                ++grad_calls;
                for (long i = 0; i < n; ++i) g[i] = 0.0;
                g[bad_entry] = kNaN;
            };
            std::vector<double> x = {1.0, 2.0, 3.0};
            const std::vector<double> x0 = x;
            cg_parameter_struct parm = defaults(memory);
            cg_stats_struct stats = unset_stats();
            int status = cg_descent(x.data(), 3, &stats, &parm, 1e-8, value, grad, nullptr, nullptr);
            EXPECT_EQ(status, CG_STATUS_BAD_VALUE) << "memory " << memory << ", entry " << bad_entry;
            EXPECT_EQ(x, x0);
            EXPECT_EQ(stats.iterations, 0);
            EXPECT_EQ(stats.value_evals, 1);
            EXPECT_EQ(stats.grad_evals, 1);
            EXPECT_EQ(value_calls, 1);
            EXPECT_EQ(grad_calls, 1);
            EXPECT_EQ(stats.final_value, kUnset);
        }
    }
}

TEST(Driver, ResetsTheExportedGlobalsOnEveryCall) {
    blas_one = 7;
    one = -3.0;
    zero = 9.0;
    cg_parameter_struct parm = defaults(2);  // rejected at once
    double x[2] = {0.0, 0.0};
    recorder r = shifted_quadratic();
    EXPECT_EQ(cg_descent(x, 2, nullptr, &parm, 1e-8, r.value(), r.grad(), nullptr, nullptr),
              CG_STATUS_BAD_MEMORY);
    EXPECT_EQ(blas_one, 1);
    EXPECT_EQ(one, 1.0);
    EXPECT_EQ(zero, 0.0);
}

TEST(Driver, MaxitOneReturnsThePointAfterOneIteration) {
    recorder r = rosenbrock();
    std::vector<double> x0 = rosenbrock_start(4), x = x0;
    cg_parameter_struct parm = defaults();
    parm.maxit = 1;
    cg_stats_struct stats = unset_stats();
    int status = cg_descent(x.data(), 4, &stats, &parm, 1e-8, r.value(), r.grad(), nullptr, nullptr);
    EXPECT_EQ(status, CG_STATUS_MAXIT);
    EXPECT_EQ(stats.iterations, 2);
    EXPECT_NE(x, x0);
    EXPECT_LT(stats.final_value, r.f(x0.data(), 4));
    EXPECT_EQ(stats.final_value, r.f(x.data(), 4));
    std::vector<double> g(4);
    r.df(g.data(), x.data(), 4);
    EXPECT_EQ(stats.final_grad_norm, max_abs(g));
}

TEST(Driver, ChangeTestIsInclusive) {
    // 1/2 (x - 1)^2 + 1 from x = 0: the quadratic trial step is exactly the
    // minimizer 1, accepted with the starting slope -1, so minus step times
    // slope is 1 = feps |f| for feps = 1: status 1 at the minimizer. Just below,
    // the iteration goes on and stops on the zero gradient there.
    struct change_case {
        double feps;
        int status;
    };
    const change_case cases[] = {{1.0, CG_STATUS_FEPS}, {std::nextafter(1.0, 0.0), CG_STATUS_CONVERGED}};
    for (const change_case& c : cases) {
        SCOPED_TRACE(c.feps);
        recorder r = shifted_quadratic(1.0);
        std::vector<double> x = {0.0};
        cg_parameter_struct parm = defaults();
        parm.feps = c.feps;
        cg_stats_struct stats = unset_stats();
        EXPECT_EQ(cg_descent(x.data(), 1, &stats, &parm, 1e-8, r.value(), r.grad(), nullptr, nullptr), c.status);
        EXPECT_EQ(stats.iterations, 1);
        EXPECT_EQ(x[0], 1.0);
        EXPECT_EQ(stats.final_value, 1.0);
        EXPECT_EQ(stats.final_grad_norm, 0.0);
    }
}

// feps_grad > 0: the change test stands only where max_i |g_i| max(1, |x_i|)
// <= feps_grad max(1, |f|) and |g|_inf <= feps_fall |g(x0)|_inf at the new
// point. feps = 1e10 passes the change test after every line search, so the
// confirmation alone decides where the solve stops.
struct confirmed_change_case {
    const char* name;
    double feps_grad;
    double feps_fall;
    bool stops_at_first_iteration;  // as with feps_grad = 0
};
PRINT_CASE_BY_NAME(confirmed_change_case)

class ConfirmedChangeTest : public testing::TestWithParam<confirmed_change_case> {};

TEST_P(ConfirmedChangeTest, StopsWhereTheGradientIsSmallRelativeToFAndX) {
    const confirmed_change_case& c = GetParam();
    recorder r = rosenbrock();
    const std::vector<double> x0 = rosenbrock_start(4);
    std::vector<double> g0(4);
    r.df(g0.data(), x0.data(), 4);
    std::vector<double> x = x0;
    cg_parameter_struct parm = defaults();
    parm.feps = 1e10;
    parm.feps_grad = c.feps_grad;
    parm.feps_fall = c.feps_fall;
    cg_stats_struct stats = unset_stats();
    const int status = cg_descent(x.data(), 4, &stats, &parm, 1e-8, r.value(), r.grad(), nullptr, nullptr);
    if (c.stops_at_first_iteration) {
        EXPECT_EQ(status, CG_STATUS_FEPS);
        EXPECT_EQ(stats.iterations, 1);
        return;
    }
    // It went on to a point that meets the confirmation (or the gradient test).
    ASSERT_TRUE(status == CG_STATUS_FEPS || status == CG_STATUS_CONVERGED) << status;
    EXPECT_GT(stats.iterations, 1);
    std::vector<double> g(4);
    r.df(g.data(), x.data(), 4);
    double weighted = 0.0;
    for (int i = 0; i < 4; ++i) weighted = std::max(weighted, std::fabs(g[i]) * std::max(1.0, std::fabs(x[i])));
    if (status == CG_STATUS_FEPS) {
        EXPECT_LE(weighted, c.feps_grad * std::max(1.0, std::fabs(stats.final_value)));
        EXPECT_LE(max_abs(g), c.feps_fall * max_abs(g0));
    }
}

const confirmed_change_case kConfirmedChangeCases[] = {
    // Rosenbrock's f is 0 at its minimizer, so max(1, |f|) = 1 near it:
    // 1e-4 stops within 1e-4 of a zero gradient.
    {"small_gradient", 1e-4, 1.0, false},
    // Any relative gradient passes; only the fall decides.
    {"fall_only", 1e300, 1e-3, false},
    {"neither_binds", 1e300, 1e300, true},
    {"off", 0.0, 1e-300, true},
};

INSTANTIATE_TEST_SUITE_P(Table, ConfirmedChangeTest, testing::ValuesIn(kConfirmedChangeCases),
                         [](const testing::TestParamInfo<confirmed_change_case>& i) { return std::string(i.param.name); });

TEST(Driver, AZeroDirectionIsNotAnAscentDirection) {
    // With a tolerance that cannot be met, the first iteration lands on the
    // minimizer of 1/2 (x - 1)^2: the new direction is 0 with slope 0, which
    // is not positive, so the solve goes on; the next line search finds no
    // step (status 4 after its retry) at the same point.
    recorder r = shifted_quadratic();
    std::vector<double> x = {0.0};
    cg_parameter_struct parm = defaults();
    parm.StopRule = 0;
    cg_stats_struct stats = unset_stats();
    EXPECT_EQ(cg_descent(x.data(), 1, &stats, &parm, -1.0, r.value(), r.grad(), nullptr, nullptr), CG_STATUS_NLINE);
    EXPECT_EQ(stats.iterations, 2);
    EXPECT_EQ(x[0], 1.0);
}

TEST(Driver, ProgressRecordsTheGradientNormOfAnImprovingIteration) {
    // The value is constant while the gradient is that of 1/2 sum h_i x_i^2:
    // only the first iteration improves f (on DBL_MAX), and its squared
    // gradient norm becomes the best one too. The second iteration's gradient
    // is larger, so with nslow + 2n = 0 the count passes the limit there.
    const std::vector<double> h = {52.0, 5.0, 55.0};
    value_fn value = [](double*, long) { return 1.0; };
    grad_fn grad = [&h](double* g, double* x, long n) {
        for (long i = 0; i < n; ++i) g[i] = h[i] * x[i];
    };
    std::vector<double> x = {-3.0, -3.0, 3.0};
    cg_parameter_struct parm = defaults();
    parm.AWolfe = 1;
    parm.nslow = -6;
    cg_stats_struct stats = unset_stats();
    EXPECT_EQ(cg_descent(x.data(), 3, &stats, &parm, 1e-8, value, grad, nullptr, nullptr), CG_STATUS_NO_PROGRESS);
    EXPECT_EQ(stats.iterations, 2);
}

TEST(Driver, FirstDirectionUpdateBoundsBetaWithTheStartingDirection) {
    // The first direction is -g0, so its squared norm is that of g0 and the
    // lower bound of beta is beta_lower * (-|g0|^2) / |g0|^2 = -beta_lower.
    // With beta_lower = -50 the bound decides: after one iteration the work
    // memory holds dir = 50 (-g0) - g1.
    const int n = 2;
    recorder r = rosenbrock();
    std::vector<double> x = rosenbrock_start(n);
    std::vector<double> g0(n);
    r.df(g0.data(), x.data(), n);
    std::vector<double> work(4 * n);
    cg_parameter_struct parm = defaults();
    parm.beta_lower = -50.0;
    parm.maxit = 1;
    ASSERT_EQ(cg_descent(x.data(), n, nullptr, &parm, 1e-8, r.value(), r.grad(), nullptr, work.data()),
              CG_STATUS_MAXIT);
    std::vector<double> g1(n);
    r.df(g1.data(), x.data(), n);
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(work[2 * n + i], g1[i]);
        EXPECT_EQ(work[n + i], 50.0 * -g0[i] - g1[i]);
    }
}

TEST(Driver, UphillDirectionEndsWithStatus5AtTheNewIterate) {
    // A lower bound of beta of +50 makes the update overshoot: in iteration 2
    // the new direction points uphill. x, g and dir are those of the new
    // iterate.
    const int n = 4;
    recorder r = rosenbrock();
    std::vector<double> x = rosenbrock_start(n);
    std::vector<double> work(4 * n);
    cg_parameter_struct parm = defaults();
    parm.beta_lower = -50.0;
    cg_stats_struct stats = unset_stats();
    ASSERT_EQ(cg_descent(x.data(), n, &stats, &parm, 1e-8, r.value(), r.grad(), nullptr, work.data()),
              CG_STATUS_NOT_DESCENT);
    EXPECT_EQ(stats.iterations, 2);
    std::vector<double> g(n);
    r.df(g.data(), x.data(), n);
    double slope = 0.0;
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(work[2 * n + i], g[i]);
        slope += g[i] * work[n + i];
    }
    EXPECT_GT(slope, 0.0);
    EXPECT_EQ(stats.final_value, r.f(x.data(), n));
    EXPECT_EQ(stats.final_grad_norm, max_abs(g));
}

struct rise_case {
    const char* name;
    int debug;
    double debugtol;
    int status;
};
PRINT_CASE_BY_NAME(rise_case)

class RiseCheck : public testing::TestWithParam<rise_case> {};

TEST_P(RiseCheck, StopsWhenFExceedsItsPreviousValuePlusTheTolerance) {
    // A negative tolerance demands a decrease of |debugtol| times the average
    // |f|; in iteration 1 that average is f(x0), so -10 cannot be met.
    const rise_case& c = GetParam();
    recorder r = rosenbrock();
    std::vector<double> x = rosenbrock_start(4);
    cg_parameter_struct parm = defaults();
    parm.debug = c.debug;
    parm.debugtol = c.debugtol;
    cg_stats_struct stats = unset_stats();
    EXPECT_EQ(cg_descent(x.data(), 4, &stats, &parm, 1e-8, r.value(), r.grad(), nullptr, nullptr), c.status);
    if (c.status == CG_STATUS_RISE) {
        EXPECT_EQ(stats.iterations, 1);
        EXPECT_EQ(stats.final_value, r.f(x.data(), 4));
    }
}

const rise_case kRiseCases[] = {
    {"off_by_default", 0, -10.0, CG_STATUS_CONVERGED},
    {"demanded_decrease_missed", 1, -10.0, CG_STATUS_RISE},
    {"default_tolerance", 1, 1e-10, CG_STATUS_CONVERGED},
};

INSTANTIATE_TEST_SUITE_P(Table, RiseCheck, testing::ValuesIn(kRiseCases),
                         [](const testing::TestParamInfo<rise_case>& i) { return std::string(i.param.name); });

TEST(Driver, TrialStepsGrowFromTheLastAcceptedStep) {
    // Without interpolated trial steps each line search starts with a
    // gradient at grow_fac times the previous accepted step: in iteration 1
    // that is 2 * step along -g0; in iteration 2, 2 * alpha_1 along dir_1.
    const int n = 2;
    std::vector<double> x0 = rosenbrock_start(n), g0(n);
    recorder probe = rosenbrock();
    probe.df(g0.data(), x0.data(), n);
    cg_parameter_struct parm = defaults();
    parm.QuadStep = 0;
    parm.step = 1e-3;

    // One iteration: x_1 and dir_1 (from the work memory), and the calls it took.
    recorder first = rosenbrock();
    std::vector<double> x1 = x0, work(4 * n);
    parm.maxit = 1;
    ASSERT_EQ(cg_descent(x1.data(), n, nullptr, &parm, 1e-8, first.value(), first.grad(), nullptr, work.data()),
              CG_STATUS_MAXIT);
    const size_t calls_to_x1 = first.order.size();
    std::vector<double> dir1(work.begin() + n, work.begin() + 2 * n);
    double alpha1 = (x1[0] - x0[0]) / -g0[0];

    std::vector<std::vector<double>> points;
    value_fn value = [&](double* x, long m) { points.emplace_back(x, x + m); return first.f(x, m); };
    grad_fn grad = [&](double* g, double* x, long m) { points.emplace_back(x, x + m); first.df(g, x, m); };
    std::vector<double> x = x0;
    parm.maxit = 2;
    ASSERT_EQ(cg_descent(x.data(), n, nullptr, &parm, 1e-8, value, grad, nullptr, nullptr), CG_STATUS_MAXIT);
    ASSERT_GT(points.size(), calls_to_x1);
    for (int i = 0; i < n; ++i) {
        EXPECT_DOUBLE_EQ(points[2][i], x0[i] + 2e-3 * -g0[i]);  // after gradient and value at x0
        EXPECT_NEAR(points[calls_to_x1][i], x1[i] + 2.0 * alpha1 * dir1[i], 1e-12 * (1.0 + std::fabs(x1[i])));
    }
}

TEST(Driver, ApproximateWolfeFromTheStartSkipsTheRetry) {
    // (x - 3)^2 from 0: the first trial step 1 along -g0 = 6 passes the
    // minimizer, so with nline 0 each attempt is one gradient evaluation.
    for (int awolfe : {0, 1}) {
        recorder r;
        r.f = [](const double* x, long) { return (x[0] - 3.0) * (x[0] - 3.0); };
        r.df = [](double* g, const double* x, long) { g[0] = 2.0 * (x[0] - 3.0); };
        double x = 0.0;
        cg_parameter_struct parm = defaults();
        parm.QuadStep = 0;
        parm.nline = 0;
        parm.AWolfe = awolfe;
        cg_stats_struct stats = unset_stats();
        EXPECT_EQ(cg_descent(&x, 1, &stats, &parm, 1e-8, r.value(), r.grad(), nullptr, nullptr), CG_STATUS_NLINE);
        EXPECT_EQ(stats.grad_evals, awolfe ? 2 : 3);
        EXPECT_EQ(stats.value_evals, 1);
    }
}

struct slow_case {
    const char* name;
    int nslow_plus_2n;  // slow_limit
    int status;
};
PRINT_CASE_BY_NAME(slow_case)

class SlowProgress : public testing::TestWithParam<slow_case> {};

TEST_P(SlowProgress, StopsOnceTheCountExceedsNslowPlusTwoN) {
    // A convex quadratic improves f in every iteration, so the count stays 0:
    // a limit of -1 stops after the first iteration, a limit of 0 never.
    const slow_case& c = GetParam();
    const int n = 10;
    const classic_problem* p = find_problem("scaled_quadratic");
    std::vector<double> x(n);
    p->start(x.data(), n);
    cg_parameter_struct parm = defaults();
    parm.nslow = c.nslow_plus_2n - 2 * n;
    cg_stats_struct stats = unset_stats();
    EXPECT_EQ(cg_descent(x.data(), n, &stats, &parm, 1e-8, p->value, p->grad, nullptr, nullptr), c.status);
    if (c.status == CG_STATUS_NO_PROGRESS) EXPECT_EQ(stats.iterations, 1);
}

const slow_case kSlowCases[] = {
    {"limit_minus_1_stops_at_once", -1, CG_STATUS_NO_PROGRESS},
    {"limit_0_lets_progress_run", 0, CG_STATUS_CONVERGED},
};

INSTANTIATE_TEST_SUITE_P(Table, SlowProgress, testing::ValuesIn(kSlowCases),
                         [](const testing::TestParamInfo<slow_case>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// Statuses raised between the line search and the direction update return
// the last point evaluated.

struct failure_case {
    const char* name;
    int status;
    int n;
    std::function<recorder()> make;
    std::function<void(cg_parameter_struct&)> tune;
    std::vector<double> x0;
};
PRINT_CASE_BY_NAME(failure_case)

// f = -sum x, slope negative along every descent direction.
recorder linear_descent() {
    recorder r;
    r.f = [](const double* x, long n) {
        double s = 0.0;
        for (long i = 0; i < n; ++i) s -= x[i];
        return s;
    };
    r.df = [](double* g, const double*, long n) {
        for (long i = 0; i < n; ++i) g[i] = -1.0;
    };
    return r;
}

// f rises along +x while the reported gradient says it falls: every trial
// point has a negative slope and a value above the ceiling.
recorder inconsistent_rise() {
    recorder r;
    r.f = [](const double* x, long) { return x[0]; };
    r.df = [](double* g, const double*, long) { g[0] = -1.0; };
    return r;
}

// Constant f with a slope that jumps from -1 to +1 at 0.3: the bracket
// closes on 0.3 and no point is ever accepted.
recorder slope_jump() {
    recorder r;
    r.f = [](const double*, long) { return 0.0; };
    r.df = [](double* g, const double* x, long) { g[0] = x[0] < 0.3 ? -1.0 : 1.0; };
    return r;
}

class FailingStatuses : public testing::TestWithParam<failure_case> {};

TEST_P(FailingStatuses, ReturnTheLastPointEvaluated) {
    const failure_case& c = GetParam();
    recorder r = c.make();
    std::vector<double> x = c.x0;
    std::vector<double> work(4 * c.n, kNaN);
    cg_parameter_struct parm = defaults();
    c.tune(parm);
    cg_stats_struct stats = unset_stats();

    int status = cg_descent(x.data(), c.n, &stats, &parm, 1e-8, r.value(), r.grad(), nullptr, work.data());

    ASSERT_EQ(status, c.status);
    EXPECT_EQ(x, r.last_point);
    EXPECT_EQ(stats.final_value, r.last_value);
    EXPECT_EQ(stats.final_grad_norm, max_abs(r.last_grad));
    std::vector<double> g_block(work.begin() + 2 * c.n, work.begin() + 3 * c.n);
    EXPECT_EQ(g_block, r.last_grad);
    EXPECT_EQ(stats.value_evals, r.value_calls);
    EXPECT_EQ(stats.grad_evals, r.grad_calls);
    EXPECT_EQ(stats.iterations, 1);
}

const failure_case kFailureCases[] = {
    {"feps_1", CG_STATUS_FEPS, 4, [] { return rosenbrock(); },
     [](cg_parameter_struct& p) { p.feps = 1e10; }, rosenbrock_start(4)},
    {"slope_negative_3", CG_STATUS_SLOPE_NEGATIVE, 2, linear_descent,
     [](cg_parameter_struct& p) { p.ntries = 1; }, {0.0, 0.0}},
    // Without an interpolated first step the search must bracket, and with
    // nline 0 it stops as soon as it has a bracket: in both attempts.
    {"nline_4", CG_STATUS_NLINE, 4, [] { return rosenbrock(); },
     [](cg_parameter_struct& p) { p.nline = 0; p.QuadStep = 0; }, rosenbrock_start(4)},
    {"neps_6", CG_STATUS_NEPS, 1, inconsistent_rise,
     [](cg_parameter_struct& p) { p.nshrink = 0; p.neps = 0; }, {0.0}},
    {"bisection_7", CG_STATUS_BISECTION, 1, slope_jump,
     [](cg_parameter_struct& p) { p.AWolfe = 1; p.nline = 100000; }, {0.0}},
};

INSTANTIATE_TEST_SUITE_P(Table, FailingStatuses, testing::ValuesIn(kFailureCases),
                         [](const testing::TestParamInfo<failure_case>& i) { return std::string(i.param.name); });

TEST(Driver, SlopeNegativeIsNotRetried) {
    // Start, the quadratic probe and the first trial; a retry would evaluate again.
    recorder r = linear_descent();
    double x[2] = {0.0, 0.0};
    cg_parameter_struct parm = defaults();
    parm.ntries = 1;
    cg_stats_struct stats = unset_stats();
    EXPECT_EQ(cg_descent(x, 2, &stats, &parm, 1e-8, r.value(), r.grad(), nullptr, nullptr),
              CG_STATUS_SLOPE_NEGATIVE);
    EXPECT_EQ(stats.value_evals, 3);
    EXPECT_EQ(stats.grad_evals, 2);
}

// An evaluation that fails during iteration k leaves x at the iterate that
// began iteration k: the same point a run stopped by maxit = k - 1 returns.
struct late_failure_case {
    const char* name;
    int fail_from_call;  // value or gradient calls counted together
    bool bad_gradient;   // NaN gradient entries instead of a NaN value
};
PRINT_CASE_BY_NAME(late_failure_case)

class LateFailure : public testing::TestWithParam<late_failure_case> {};

TEST_P(LateFailure, LeavesTheIterateOfTheStartOfThatIteration) {
    const late_failure_case& c = GetParam();
    int calls = 0;
    recorder r = rosenbrock();
    auto f = r.f;
    auto df = r.df;
    r.f = [&calls, f, c](const double* x, long n) {
        ++calls;
        return (!c.bad_gradient && calls >= c.fail_from_call) ? kNaN : f(x, n);
    };
    r.df = [&calls, df, c](double* g, const double* x, long n) {
        ++calls;
        df(g, x, n);
        if (c.bad_gradient && calls >= c.fail_from_call) g[1] = kNaN;
    };
    std::vector<double> x = rosenbrock_start(4);
    cg_parameter_struct parm = defaults();
    cg_stats_struct stats = unset_stats();
    int status = cg_descent(x.data(), 4, &stats, &parm, 1e-8, r.value(), r.grad(), nullptr, nullptr);
    ASSERT_EQ(status, CG_STATUS_BAD_VALUE);
    ASSERT_GE(stats.iterations, 2);
    EXPECT_EQ(stats.final_value, kUnset);
    EXPECT_EQ(stats.final_grad_norm, kUnset);

    recorder clean = rosenbrock();
    std::vector<double> x_ref = rosenbrock_start(4);
    parm.maxit = stats.iterations - 1;
    EXPECT_EQ(cg_descent(x_ref.data(), 4, nullptr, &parm, 1e-8, clean.value(), clean.grad(), nullptr, nullptr),
              CG_STATUS_MAXIT);
    EXPECT_EQ(x, x_ref);
}

const late_failure_case kLateFailureCases[] = {
    {"nan_value", 30, false},
    {"nan_gradient", 30, true},
};

INSTANTIATE_TEST_SUITE_P(Table, LateFailure, testing::ValuesIn(kLateFailureCases),
                         [](const testing::TestParamInfo<late_failure_case>& i) {
                             return std::string(i.param.name);
                         });

// ---------------------------------------------------------------------------
// Inputs the caller may leave out, and the callbacks.

TEST(Driver, NullParametersBehaveExactlyLikeTheDefaults) {
    for (const char* name : {"extended_rosenbrock", "broyden_tridiagonal"}) {
        const classic_problem* p = find_problem(name);
        const int n = 8;
        std::vector<double> x1(n), x2(n);
        p->start(x1.data(), n);
        p->start(x2.data(), n);
        cg_parameter_struct parm = defaults(11);  // the default memory
        cg_stats_struct s1 = unset_stats(), s2 = unset_stats();
        int st1 = cg_descent(x1.data(), n, &s1, nullptr, 1e-8, p->value, p->grad, nullptr, nullptr);
        int st2 = cg_descent(x2.data(), n, &s2, &parm, 1e-8, p->value, p->grad, nullptr, nullptr);
        EXPECT_EQ(st1, st2) << name;
        EXPECT_EQ(x1, x2) << name;
        EXPECT_EQ(s1.final_value, s2.final_value) << name;
        EXPECT_EQ(s1.final_grad_norm, s2.final_grad_norm) << name;
        EXPECT_EQ(s1.iterations, s2.iterations) << name;
        EXPECT_EQ(s1.value_evals, s2.value_evals) << name;
        EXPECT_EQ(s1.grad_evals, s2.grad_evals) << name;
    }
}

TEST(Driver, CallerWorkIsUsedAndItsGradientBlockHoldsTheFinalGradient) {
    const int n = 6;
    recorder r1 = rosenbrock(), r2 = rosenbrock();
    std::vector<double> x1 = rosenbrock_start(n), x2 = x1;
    // Exactly the 4n doubles of the plain mode: the sanitizer build catches
    // any access beyond them.
    std::vector<double> work(4 * n, kNaN);
    cg_parameter_struct parm = defaults();
    cg_stats_struct s1 = unset_stats(), s2 = unset_stats();
    ASSERT_EQ(cg_descent(x1.data(), n, &s1, &parm, 1e-8, r1.value(), r1.grad(), nullptr, work.data()),
              CG_STATUS_CONVERGED);
    ASSERT_EQ(cg_descent(x2.data(), n, &s2, &parm, 1e-8, r2.value(), r2.grad(), nullptr, nullptr),
              CG_STATUS_CONVERGED);
    EXPECT_EQ(x1, x2);
    EXPECT_EQ(s1.grad_evals, s2.grad_evals);
    std::vector<double> g(n);
    r1.df(g.data(), x1.data(), n);
    EXPECT_EQ(std::vector<double>(work.begin() + 2 * n, work.begin() + 3 * n), g);
}

TEST(Driver, CombinedCallbackServesEveryValueAndGradientEvaluation) {
    // At the start: only the combined callback when it is given, else the
    // gradient and then the value.
    recorder at_min = shifted_quadratic();
    double x[2] = {1.0, 1.0};
    EXPECT_EQ(cg_descent(x, 2, nullptr, nullptr, 1e-8, at_min.value(), at_min.grad(), at_min.valgrad(), nullptr),
              CG_STATUS_CONVERGED);
    EXPECT_EQ(at_min.order, "b");

    // A whole solve makes the same evaluations either way; the combined one
    // replaces each gradient-then-value pair.
    const int n = 6;
    recorder split = rosenbrock(), combined = rosenbrock();
    std::vector<double> x1 = rosenbrock_start(n), x2 = x1;
    cg_parameter_struct parm = defaults();
    cg_stats_struct s1 = unset_stats(), s2 = unset_stats();
    ASSERT_EQ(cg_descent(x1.data(), n, &s1, &parm, 1e-8, split.value(), split.grad(), nullptr, nullptr),
              CG_STATUS_CONVERGED);
    ASSERT_EQ(cg_descent(x2.data(), n, &s2, &parm, 1e-8, combined.value(), combined.grad(), combined.valgrad(),
                         nullptr),
              CG_STATUS_CONVERGED);
    EXPECT_EQ(x1, x2);
    EXPECT_EQ(s1.value_evals, s2.value_evals);
    EXPECT_EQ(s1.grad_evals, s2.grad_evals);
    EXPECT_GT(combined.valgrad_calls, 1);
    EXPECT_EQ(s2.value_evals, combined.value_calls + combined.valgrad_calls);
    EXPECT_EQ(s2.grad_evals, combined.grad_calls + combined.valgrad_calls);
    std::string expanded;
    for (char call : combined.order) expanded += call == 'b' ? std::string("gv") : std::string(1, call);
    EXPECT_EQ(expanded, split.order);
}

// ---------------------------------------------------------------------------
// Exceptions thrown by a callback pass through; the engine's memory is
// released (the sanitizer build reports a leak otherwise) and the statistics
// are not written.

struct throw_case {
    const char* name;
    char where;       // 'v' value, 'g' gradient, 'b' combined
    int after_calls;  // calls of that callback that succeed first
    int memory;
};
PRINT_CASE_BY_NAME(throw_case)

class CallbackExceptions : public testing::TestWithParam<throw_case> {};

TEST_P(CallbackExceptions, PassThroughAndReleaseTheWorkMemory) {
    const throw_case& c = GetParam();
    recorder r = rosenbrock();
    int calls = 0;
    auto maybe_throw = [&calls, &c](char who) {
        if (who == c.where && calls++ >= c.after_calls) throw std::runtime_error("callback failed");
    };
    value_fn value = [&](double* x, long n) { maybe_throw('v'); return r.f(x, n); };
    grad_fn grad = [&](double* g, double* x, long n) { maybe_throw('g'); r.df(g, x, n); };
    valgrad_fn valgrad;
    if (c.where == 'b') {
        valgrad = [&](double* g, double* x, long n) { maybe_throw('b'); r.df(g, x, n); return r.f(x, n); };
    }
    const int n = 20;
    std::vector<double> x = rosenbrock_start(n);
    cg_parameter_struct parm = defaults(c.memory);
    cg_stats_struct stats = unset_stats();
    EXPECT_THROW(cg_descent(x.data(), n, &stats, &parm, 1e-8, value, grad, valgrad, nullptr), std::runtime_error);
    EXPECT_EQ(stats.iterations, -7);
    EXPECT_EQ(stats.value_evals, -7);
    EXPECT_EQ(stats.final_value, kUnset);
}

const throw_case kThrowCases[] = {
    {"value_at_start", 'v', 0, 0},
    {"gradient_at_start", 'g', 0, 0},
    {"combined_at_start", 'b', 0, 0},
    {"value_mid_solve", 'v', 12, 0},
    {"gradient_mid_solve", 'g', 12, 0},
    {"combined_mid_solve_lbfgs_work", 'b', 5, 25},
    {"value_mid_solve_subspace_work", 'v', 12, 11},
};

INSTANTIATE_TEST_SUITE_P(Table, CallbackExceptions, testing::ValuesIn(kThrowCases),
                         [](const testing::TestParamInfo<throw_case>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// Stopping rules: the solve stops at the first iterate within the tolerance.

struct stop_case {
    const char* name;
    int stop_rule;
    double stop_fac;
    double grad_tol;
    double offset;  // added to f; matters for the rule relative to |f|
};
PRINT_CASE_BY_NAME(stop_case)

class StopRules : public testing::TestWithParam<stop_case> {};

TEST_P(StopRules, StopAtTheFirstIterateWithinTheTolerance) {
    const stop_case& c = GetParam();
    const int n = 10;
    recorder r = rosenbrock(c.offset);
    std::vector<double> x0 = rosenbrock_start(n), x = x0;
    std::vector<double> g0(n);
    r.df(g0.data(), x0.data(), n);
    cg_parameter_struct parm = defaults();
    parm.StopRule = c.stop_rule;
    parm.StopFac = c.stop_fac;
    auto tolerance = [&](double f) {
        if (c.stop_rule == 0) return c.grad_tol * (1.0 + std::fabs(f));
        double relative = c.stop_fac * max_abs(g0);
        return relative > c.grad_tol ? relative : c.grad_tol;
    };

    cg_stats_struct stats = unset_stats();
    ASSERT_EQ(cg_descent(x.data(), n, &stats, &parm, c.grad_tol, r.value(), r.grad(), nullptr, nullptr),
              CG_STATUS_CONVERGED);
    ASSERT_GE(stats.iterations, 1);
    EXPECT_LE(stats.final_grad_norm, tolerance(stats.final_value));

    // One iteration less: that iterate is still outside the tolerance.
    recorder r_prev = rosenbrock(c.offset);
    std::vector<double> x_prev = x0;
    parm.maxit = stats.iterations - 1;
    cg_stats_struct prev = unset_stats();
    ASSERT_EQ(cg_descent(x_prev.data(), n, &prev, &parm, c.grad_tol, r_prev.value(), r_prev.grad(), nullptr,
                         nullptr),
              CG_STATUS_MAXIT);
    EXPECT_GT(prev.final_grad_norm, tolerance(prev.final_value));
}

const stop_case kStopCases[] = {
    {"absolute", 1, 0.0, 1e-8, 0.0},
    {"half_of_start_gradient", 1, 0.5, 1e-8, 0.0},
    {"grad_tol_above_fraction", 1, 1e-6, 1e-2, 0.0},
    // grad_tol 1e-8 with f near 1e6: the test passes near a gradient of 1e-2.
    {"relative_to_f", 0, 0.0, 1e-8, 1e6},
};

INSTANTIATE_TEST_SUITE_P(Table, StopRules, testing::ValuesIn(kStopCases),
                         [](const testing::TestParamInfo<stop_case>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// Bad input never crashes or hangs, and the counters stay honest.

struct bad_input_case {
    const char* name;
    std::function<double(double, int)> value_filter;  // (true value, call number) -> returned value
    std::function<void(cg_parameter_struct&)> tune;
    double grad_tol;
    std::vector<int> allowed;
};
PRINT_CASE_BY_NAME(bad_input_case)

class BadInput : public testing::TestWithParam<bad_input_case> {};

TEST_P(BadInput, EndsWithAStatusAndHonestCounters) {
    const bad_input_case& c = GetParam();
    recorder r = rosenbrock();
    int calls = 0;
    auto f = r.f;
    auto filter = c.value_filter;
    r.f = [&calls, f, filter](const double* x, long n) { return filter(f(x, n), ++calls); };
    const int n = 6;
    std::vector<double> x = rosenbrock_start(n);
    cg_parameter_struct parm = defaults();
    parm.maxit = 5000;
    c.tune(parm);
    cg_stats_struct stats = unset_stats();
    int status = cg_descent(x.data(), n, &stats, &parm, c.grad_tol, r.value(), r.grad(), nullptr, nullptr);
    EXPECT_NE(std::find(c.allowed.begin(), c.allowed.end(), status), c.allowed.end()) << "status " << status;
    EXPECT_EQ(stats.value_evals, r.value_calls);
    EXPECT_EQ(stats.grad_evals, r.grad_calls);
}

auto keep = [](double v, int) { return v; };
auto no_tuning = [](cg_parameter_struct&) {};

const bad_input_case kBadInputCases[] = {
    {"plus_inf_at_start", [](double v, int k) { return k == 1 ? kInf : v; }, no_tuning, 1e-8, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11}},
    {"minus_inf_at_start", [](double v, int k) { return k == 1 ? -kInf : v; }, no_tuning, 1e-8, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11}},
    {"nan_forever_after_10", [](double v, int k) { return k > 10 ? kNaN : v; }, no_tuning, 1e-8, {11}},
    {"inf_forever_after_10", [](double v, int k) { return k > 10 ? kInf : v; }, no_tuning, 1e-8, {3, 4, 6, 7, 11}},
    {"dblmax_forever_after_10", [](double v, int k) { return k > 10 ? DBL_MAX : v; }, no_tuning, 1e-8, {3, 4, 6, 7, 11}},
    {"minus_inf_forever_after_10", [](double v, int k) { return k > 10 ? -kInf : v; }, no_tuning, 1e-8, {1, 2, 3, 4, 5, 6, 7, 8, 9, 11}},
    {"nline_0", keep, [](cg_parameter_struct& p) { p.nline = 0; }, 1e-8, {0, 4}},
    {"nline_negative", keep, [](cg_parameter_struct& p) { p.nline = -3; }, 1e-8, {0, 4}},
    {"ntries_0", keep, [](cg_parameter_struct& p) { p.ntries = 0; }, 1e-8, {0, 3, 4, 6, 7, 11}},
    {"ntries_negative", keep, [](cg_parameter_struct& p) { p.ntries = -1; }, 1e-8, {0, 3, 4, 6, 7, 11}},
    {"nshrink_0", keep, [](cg_parameter_struct& p) { p.nshrink = 0; }, 1e-8, {0, 6}},
    {"nshrink_negative", keep, [](cg_parameter_struct& p) { p.nshrink = -2; }, 1e-8, {0, 6}},
    {"nslow_negative", keep, [](cg_parameter_struct& p) { p.nslow = INT_MIN; }, 1e-8, {9}},
    {"unreachable_tolerance", keep, [](cg_parameter_struct& p) { p.StopRule = 0; }, -1.0, {1, 2, 3, 4, 5, 6, 7, 9, 11}},
};

INSTANTIATE_TEST_SUITE_P(Table, BadInput, testing::ValuesIn(kBadInputCases),
                         [](const testing::TestParamInfo<bad_input_case>& i) { return std::string(i.param.name); });

TEST(Driver, ZeroVariablesWithAnUnreachableToleranceStillEnd) {
    int calls = 0;
    value_fn value = [&](double*, long) { ++calls; return 3.5; };
    grad_fn grad = [&](double*, double*, long) { ++calls; };
    cg_parameter_struct parm = defaults();
    parm.StopRule = 0;  // the tolerance -1 (1 + |f|) is never met
    cg_stats_struct stats = unset_stats();
    int status = cg_descent(nullptr, 0, &stats, &parm, -1.0, value, grad, nullptr, nullptr);
    EXPECT_GT(status, 0);
    EXPECT_LE(status, 11);
    EXPECT_EQ(stats.value_evals + stats.grad_evals, calls);
}

}  // namespace
