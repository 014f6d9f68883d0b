// The pieces of one iteration, driven directly on a hand-built record:
// starting step, first trial step, the line search set-up and its retry,
// quadratic-fit bookkeeping, restart decision and the two direction updates
// of the plain method.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <ostream>
#include <vector>
#include "solve_state.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

#define PRINT_CASE_BY_NAME(type) \
    void PrintTo(const type& c, std::ostream* os) { *os << c.name; }

// A record over n variables with x = 0, dir = e_0 and, for n = 1, callbacks
// for a function of one variable; every evaluated point is logged.
struct rig {
    int n;
    std::vector<double> x, x_trial, dir, g, g_trial;
    cg_parameter_struct parm;
    cg_context_struct ctx{};
    cg_solve_state st{};
    std::function<double(double)> f1;
    std::function<double(double)> df1;
    int value_calls = 0, grad_calls = 0;
    std::vector<double> points;

    explicit rig(int n_, std::function<double(double)> f = nullptr, std::function<double(double)> df = nullptr)
        : n(n_), x(n_, 0.0), x_trial(n_, 0.0), dir(n_, 0.0), g(n_, 0.0), g_trial(n_, 0.0), f1(f), df1(df) {
        cg_default(&parm);
        parm.memory = 0;
        ctx.n = n;
        ctx.x = x.data();
        ctx.x_trial = x_trial.data();
        ctx.dir = dir.data();
        ctx.g = g.data();
        ctx.g_trial = g_trial.data();
        ctx.parm = &parm;
        ctx.pert_relative = 1;
        ctx.pert_eps = parm.eps;
        ctx.value = [this](double* p, long) {
            ++value_calls;
            points.push_back(p[0]);
            return f1(p[0]);
        };
        ctx.grad = [this](double* gr, double* p, long) {
            ++grad_calls;
            points.push_back(p[0]);
            gr[0] = df1(p[0]);
        };
        dir[0] = 1.0;
        st.mode = CG_MODE_PLAIN;
        st.quad_limit = 6;
        st.restart_interval = INT_MAX;
    }

    // Current point x = 0 with its value and slope along dir = +1.
    void at_origin() {
        st.f = f1(0.0);
        g[0] = df1(0.0);
        st.dir_slope = g[0];
        st.dnorm2 = 1.0;
        ctx.stop_tol = 1e-8;
    }
};

// (x - 3)^2: value 9 and slope -6 at 0, minimizer 3 along +1.
double parabola(double t) { return (t - 3.0) * (t - 3.0); }
double parabola_slope(double t) { return 2.0 * (t - 3.0); }
// 9 - 6t - t^2: same value and slope at 0, concave.
double cap(double t) { return 9.0 - 6.0 * t - t * t; }
double cap_slope(double t) { return -6.0 - 2.0 * t; }

// ---------------------------------------------------------------------------

struct starting_case {
    const char* name;
    double step, f, xnorm, gnorm, gnorm2;
    double alpha_prev;
};
PRINT_CASE_BY_NAME(starting_case)

class StartingStep : public testing::TestWithParam<starting_case> {};

TEST_P(StartingStep, ComesFromStepThenTheSizeOfXThenF) {
    const starting_case& c = GetParam();
    rig r(1);
    r.parm.step = c.step;
    r.st.f = c.f;
    r.st.xnorm = c.xnorm;
    r.st.gnorm = c.gnorm;
    r.st.gnorm2 = c.gnorm2;
    starting_step(&r.ctx, &r.st);
    EXPECT_DOUBLE_EQ(r.st.alpha_prev, c.alpha_prev);
    EXPECT_DOUBLE_EQ(r.ctx.start_slope, -2.0 * std::fabs(c.f) / c.alpha_prev);
}

const starting_case kStartingCases[] = {
    {"given_step", 0.5, -3.0, 4.0, 2.0, 4.0, 0.5},
    {"from_x_size", 0.0, -3.0, 4.0, 2.0, 4.0, 0.02},  // 0.01 * 4 / 2
    {"from_f", 0.0, -3.0, 0.0, 2.0, 4.0, 1.5},        // 2 * 3 / 4
    {"unit_when_x_and_f_are_zero", 0.0, 0.0, 0.0, 2.0, 4.0, 1.0},
};

INSTANTIATE_TEST_SUITE_P(Table, StartingStep, testing::ValuesIn(kStartingCases),
                         [](const testing::TestParamInfo<starting_case>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// First trial step.

TEST(FirstTrialStep, WithoutQuadStepIsGrowFacTimesThePreviousStepAndEvaluatesNothing) {
    rig r(1, parabola, parabola_slope);
    r.at_origin();
    r.parm.QuadStep = 0;
    r.st.alpha_prev = 0.02;
    r.ctx.start_f = 2.0 * r.st.f;
    ASSERT_EQ(first_trial_step(&r.ctx, &r.st), 0);
    EXPECT_DOUBLE_EQ(r.st.alpha_t, 0.04);
    EXPECT_EQ(r.ctx.model_step, 0);
    EXPECT_EQ(r.value_calls + r.grad_calls, 0);
}

struct cubic_case {
    const char* name;
    double f, start_f;
    int use_cubic;
    int cubic_ok;
};
PRINT_CASE_BY_NAME(cubic_case)

class CubicPermission : public testing::TestWithParam<cubic_case> {};

TEST_P(CubicPermission, FollowsTheRelativeChangeOfF) {
    const cubic_case& c = GetParam();
    rig r(1, parabola, parabola_slope);
    r.parm.QuadStep = 0;
    r.parm.UseCubic = c.use_cubic;
    r.st.f = c.f;
    r.st.alpha_prev = 1.0;
    r.ctx.start_f = c.start_f;
    ASSERT_EQ(first_trial_step(&r.ctx, &r.st), 0);
    EXPECT_EQ(r.ctx.cubic_ok, c.cubic_ok);
}

const cubic_case kCubicCases[] = {
    {"first_iteration", 5.0, 10.0, 1, 1},  // start_f = 2f gives r = 1
    {"no_cubic_parameter", 5.0, 10.0, 0, 0},
    {"change_below_cutoff", 1.0, 1.0 + 1e-13, 1, 0},
    {"change_above_cutoff", 1.0, 1.0 + 0x1p-39, 1, 1},  // r = 1.8e-12
    {"change_equal_to_cutoff", 1e12, 1e12 + 1.0, 1, 1},  // r = 1 / 1e12 = 1e-12 exactly
    {"zero_f_counts_as_full_change", 0.0, 0.0, 1, 1},
    {"nan_change_allows_cubic", kInf, kInf, 1, 1},
};

INSTANTIATE_TEST_SUITE_P(Table, CubicPermission, testing::ValuesIn(kCubicCases),
                         [](const testing::TestParamInfo<cubic_case>& i) { return std::string(i.param.name); });

struct quad_case {
    const char* name;
    double start_slope;  // sets the probe factor p = start_slope / (2 * -6)
    double quad_safe;
    std::function<double(double)> f;
    double probe;        // where the value is taken
    double alpha_t;
    int model_step;
};
PRINT_CASE_BY_NAME(quad_case)

class QuadraticTrialStep : public testing::TestWithParam<quad_case> {};

TEST_P(QuadraticTrialStep, InterpolatesFromOneValue) {
    const quad_case& c = GetParam();
    rig r(1, c.f, parabola_slope);
    r.at_origin();
    r.st.f = 9.0;
    r.st.dir_slope = -6.0;
    r.st.alpha_prev = 1.0;  // default trial 2
    r.ctx.start_f = 18.0;
    r.ctx.start_slope = c.start_slope;
    r.parm.QuadSafe = c.quad_safe;
    ASSERT_EQ(first_trial_step(&r.ctx, &r.st), 0);
    ASSERT_EQ(r.value_calls, 1);
    EXPECT_EQ(r.grad_calls, 0);
    EXPECT_EQ(r.points[0], c.probe);
    EXPECT_NEAR(r.st.alpha_t, c.alpha_t, 1e-12 * c.alpha_t);
    EXPECT_EQ(r.ctx.model_step, c.model_step);
}

// A value far above f at the probe point.
double spike(double t) { return t == 0.0 ? 9.0 : 9.0 + 1e6; }

const quad_case kQuadCases[] = {
    // On the parabola the interpolated step is its minimizer 3.
    {"probe_factor_1", -12.0, 1e-10, parabola, 2.0, 3.0, 1},
    {"probe_factor_clamped_low", -0.12, 1e-10, parabola, 0.2, 3.0, 1},
    {"probe_factor_clamped_high", -1200.0, 1e-10, parabola, 20.0, 3.0, 1},
    // Concave: no positive denominator, the default step stays.
    {"concave_keeps_default", -12.0, 1e-10, cap, 2.0, 2.0, 0},
    // f rose at the probe: t = 12 / (1e6 + 12), raised to s * QuadSafe when that is larger.
    {"rise_small_safeguard", -12.0, 1e-10, spike, 2.0, 12.0 / (1e6 + 12.0), 1},
    {"rise_safeguard_wins", -12.0, 1e-3, spike, 2.0, 2e-3, 1},
    // f unchanged at the probe also counts as not falling: t = 1 is raised to
    // s * QuadSafe = 2.
    {"no_fall_safeguard", -12.0, 1.0, [](double) { return 9.0; }, 2.0, 2.0, 1},
};

INSTANTIATE_TEST_SUITE_P(Table, QuadraticTrialStep, testing::ValuesIn(kQuadCases),
                         [](const testing::TestParamInfo<quad_case>& i) { return std::string(i.param.name); });

TEST(FirstTrialStep, ProbeFactorDividesByTheProductOfGrowFacAndSlope) {
    // grow_fac 3: p = -2.1 / (3 * -6), which -2.1 / 3 / -6 misses by one unit
    // in the last place; the probe is p times the default trial 3.
    rig r(1, parabola, parabola_slope);
    r.at_origin();
    r.parm.grow_fac = 3.0;
    r.st.alpha_prev = 1.0;
    r.ctx.start_f = 18.0;
    r.ctx.start_slope = -2.1;
    ASSERT_EQ(first_trial_step(&r.ctx, &r.st), 0);
    ASSERT_EQ(r.points.size(), 1u);
    EXPECT_EQ(r.points[0], -2.1 / (3.0 * -6.0) * 3.0);
}

TEST(FirstTrialStep, NaNProbeFactorIsNotClamped) {
    // Both clamps compare, and a NaN passes neither: the probe step is NaN,
    // every retry too, and the probe fails.
    rig r(1, parabola, parabola_slope);
    r.at_origin();
    r.parm.ntries = 2;
    r.st.alpha_prev = 1.0;
    r.ctx.start_f = 18.0;
    r.ctx.start_slope = kNaN;
    EXPECT_EQ(first_trial_step(&r.ctx, &r.st), CG_STATUS_BAD_VALUE);
    ASSERT_EQ(r.points.size(), 3u);
    for (double t : r.points) EXPECT_TRUE(std::isnan(t));
}

TEST(FirstTrialStep, QuadraticProbeUsesTheStepTheEvaluationShortened) {
    // NaN beyond 5: the probe at 20 is retried at 2 (nan_decay 0.1), and the
    // interpolation uses s = 2, which still gives the minimizer 3.
    rig r(1, [](double t) { return t > 5.0 ? kNaN : parabola(t); }, parabola_slope);
    r.at_origin();
    r.st.alpha_prev = 1.0;
    r.ctx.start_f = 18.0;
    r.ctx.start_slope = -1200.0;
    ASSERT_EQ(first_trial_step(&r.ctx, &r.st), 0);
    EXPECT_EQ(r.value_calls, 2);
    EXPECT_DOUBLE_EQ(r.ctx.trial_step, 2.0);
    EXPECT_DOUBLE_EQ(r.st.alpha_t, 3.0);
}

struct skip_case {
    const char* name;
    double f, start_f, small_f, quad_cutoff;
};
PRINT_CASE_BY_NAME(skip_case)

class QuadraticTrialSkipped : public testing::TestWithParam<skip_case> {};

TEST_P(QuadraticTrialSkipped, KeepsTheDefaultStepWithoutEvaluating) {
    const skip_case& c = GetParam();
    rig r(1, parabola, parabola_slope);
    r.st.f = c.f;
    r.st.dir_slope = -6.0;
    r.st.alpha_prev = 1.0;
    r.ctx.start_f = c.start_f;
    r.ctx.start_slope = -12.0;
    r.ctx.small_f = c.small_f;
    r.parm.QuadCutOff = c.quad_cutoff;
    ASSERT_EQ(first_trial_step(&r.ctx, &r.st), 0);
    EXPECT_EQ(r.value_calls + r.grad_calls, 0);
    EXPECT_EQ(r.st.alpha_t, 2.0);
    EXPECT_EQ(r.ctx.model_step, 0);
}

const skip_case kSkipCases[] = {
    // The relative change must exceed the cut-off; here it equals it.
    {"relative_change_at_cutoff", 1.0, 1.0 + 0x1p-40, 0.0, 0x1p-40},
    {"f_below_small_f", 1e-31, 2e-31, 1e-30, 1e-12},
};

INSTANTIATE_TEST_SUITE_P(Table, QuadraticTrialSkipped, testing::ValuesIn(kSkipCases),
                         [](const testing::TestParamInfo<skip_case>& i) { return std::string(i.param.name); });

struct secant_case {
    const char* name;
    int mode;
    bool concave;
    int mem_used;
    int in_subspace;
    int space_dim;
    double alpha_t;
    int model_step;
};
PRINT_CASE_BY_NAME(secant_case)

class SecantTrialStep : public testing::TestWithParam<secant_case> {};

TEST_P(SecantTrialStep, UsesOneSlopeOrTheModeFallback) {
    const secant_case& c = GetParam();
    rig r(1, c.concave ? cap : parabola, c.concave ? cap_slope : parabola_slope);
    r.at_origin();
    r.st.nearly_quadratic = 1;
    r.st.alpha_prev = 1.0;
    r.ctx.start_f = 18.0;
    r.st.mode = c.mode;
    r.st.lbfgs.mem_used = c.mem_used;
    r.st.sub.mem_used = c.mem_used;
    r.st.sub.in_subspace = c.in_subspace;
    r.st.sub.space_dim = c.space_dim;
    ASSERT_EQ(first_trial_step(&r.ctx, &r.st), 0);
    ASSERT_EQ(r.grad_calls, 1);
    EXPECT_EQ(r.value_calls, 0);
    EXPECT_DOUBLE_EQ(r.points[0], 2.0);  // trial_fac * grow_fac * alpha_prev
    EXPECT_DOUBLE_EQ(r.st.alpha_t, c.alpha_t);
    EXPECT_EQ(r.ctx.model_step, c.model_step);
}

const secant_case kSecantCases[] = {
    {"parabola_gives_minimizer", CG_MODE_PLAIN, false, 0, 0, 0, 3.0, 1},
    {"plain_keeps_default", CG_MODE_PLAIN, true, 0, 0, 0, 2.0, 0},
    {"lbfgs_full_memory_unit_step", CG_MODE_LBFGS, true, 1, 0, 0, 1.0, 1},  // mem_used >= n = 1
    {"lbfgs_partial_memory_two", CG_MODE_LBFGS, true, 0, 0, 0, 2.0, 0},
    {"subspace_inside_full_unit_step", CG_MODE_SUBSPACE, true, 3, 1, 3, 1.0, 1},
    {"subspace_inside_partial_two", CG_MODE_SUBSPACE, true, 2, 1, 3, 2.0, 0},
    {"subspace_outside_keeps_default", CG_MODE_SUBSPACE, true, 3, 0, 3, 2.0, 0},
};

INSTANTIATE_TEST_SUITE_P(Table, SecantTrialStep, testing::ValuesIn(kSecantCases),
                         [](const testing::TestParamInfo<secant_case>& i) { return std::string(i.param.name); });

TEST(FirstTrialStep, SecantTrialNeedsTheSlopeToGrow) {
    // On a line the slope at the probe equals the slope at x: no secant step,
    // the default step 2 stays.
    rig r(1, [](double t) { return 9.0 - 6.0 * t; }, [](double) { return -6.0; });
    r.at_origin();
    r.st.nearly_quadratic = 1;
    r.st.alpha_prev = 1.0;
    r.ctx.start_f = 18.0;
    ASSERT_EQ(first_trial_step(&r.ctx, &r.st), 0);
    EXPECT_EQ(r.grad_calls, 1);
    EXPECT_EQ(r.st.alpha_t, 2.0);
    EXPECT_EQ(r.ctx.model_step, 0);
}

TEST(FirstTrialStep, FailedProbeEndsWithStatus11) {
    for (int quadratic_like : {0, 1}) {
        rig r(1, [](double t) { return t == 0.0 ? 9.0 : kNaN; },
              [](double t) { return t == 0.0 ? -6.0 : kNaN; });
        r.at_origin();
        r.parm.ntries = 0;
        r.st.nearly_quadratic = quadratic_like;
        r.st.alpha_prev = 1.0;
        r.ctx.start_f = 18.0;
        r.ctx.start_slope = -12.0;
        EXPECT_EQ(first_trial_step(&r.ctx, &r.st), CG_STATUS_BAD_VALUE);
        EXPECT_EQ(r.value_calls + r.grad_calls, 1);
    }
}

// ---------------------------------------------------------------------------
// Line search set-up and the single retry.

TEST(RunLineSearch, SetsTheThresholdsAndTheRunningAverage) {
    rig r(1, parabola, parabola_slope);
    r.at_origin();
    r.st.f_avg = 4.0;
    r.st.f_avg_weight = 1.3;
    r.st.alpha_t = 3.0;
    r.ctx.model_step = 1;
    ASSERT_EQ(run_line_search(&r.ctx, &r.st), 0);
    EXPECT_EQ(r.ctx.start_f, 9.0);
    EXPECT_EQ(r.ctx.start_slope, -6.0);
    // Bit for bit, with inputs on which the usual rewritings round otherwise:
    // 4 + 5 * (1 / w), 9 * (1 + 1e-6) and 2 * 0.1 * -6 - -6 each differ in
    // the last place.
    const double weight = 1.3 * 0.7 + 1.0;
    EXPECT_EQ(r.st.f_avg_weight, weight);
    EXPECT_EQ(r.st.f_avg, 4.0 + (9.0 - 4.0) / weight);
    EXPECT_EQ(r.ctx.f_limit, 9.0 + 1e-6 * 9.0);
    EXPECT_EQ(r.ctx.decrease_slope, 0.1 * -6.0);
    EXPECT_EQ(r.ctx.curvature_slope, 0.9 * -6.0);
    EXPECT_EQ(r.ctx.awolfe_slope, (2.0 * 0.1 - 1.0) * -6.0);
    // The minimizer itself is accepted at once.
    EXPECT_EQ(r.st.alpha, 3.0);
    EXPECT_EQ(r.st.f, 0.0);

    r.ctx.pert_relative = 0;
    r.at_origin();
    r.st.alpha_t = 3.0;
    ASSERT_EQ(run_line_search(&r.ctx, &r.st), 0);
    EXPECT_EQ(r.ctx.f_limit, 9.0 + 1e-6);
}

struct retry_case {
    const char* name;
    int approx_wolfe;
    int nline;
    int ntries;
    bool linear;      // f = 9 - 6t: the slope never turns
    bool nan_grad;    // gradient NaN everywhere but at 0
    int status;
    int evaluations;  // value and gradient calls together
    int approx_wolfe_after;
};
PRINT_CASE_BY_NAME(retry_case)

class LineSearchRetry : public testing::TestWithParam<retry_case> {};

TEST_P(LineSearchRetry, RetriesOnceUnderApproximateWolfeExceptStatus3) {
    const retry_case& c = GetParam();
    std::function<double(double)> f = parabola, df = parabola_slope;
    if (c.linear) {
        f = [](double t) { return 9.0 - 6.0 * t; };
        df = [](double) { return -6.0; };
    }
    if (c.nan_grad) df = [](double t) { return t == 0.0 ? -6.0 : kNaN; };
    rig r(1, f, df);
    r.at_origin();
    r.parm.nline = c.nline;
    r.parm.ntries = c.ntries;
    r.ctx.approx_wolfe = c.approx_wolfe;
    // A trial past the minimizer with no model: the search must bracket.
    r.st.alpha_t = 10.0;
    r.ctx.model_step = 0;
    EXPECT_EQ(run_line_search(&r.ctx, &r.st), c.status);
    EXPECT_EQ(r.value_calls + r.grad_calls, c.evaluations);
    EXPECT_EQ(r.ctx.approx_wolfe, c.approx_wolfe_after);
}

const retry_case kRetryCases[] = {
    // nline 0: each attempt is one gradient at the trial, which brackets.
    {"status4_retried", 0, 0, 50, false, false, CG_STATUS_NLINE, 2, 1},
    {"status4_already_approx", 1, 0, 50, false, false, CG_STATUS_NLINE, 1, 1},
    // ntries 1: gradient and value at the trial, then the expansion limit.
    {"status3_never_retried", 0, 50, 1, true, false, CG_STATUS_SLOPE_NEGATIVE, 2, 0},
    // No retries of the evaluation: one gradient per attempt, both fail.
    {"status11_retried", 0, 50, 0, false, true, CG_STATUS_BAD_VALUE, 2, 1},
};

INSTANTIATE_TEST_SUITE_P(Table, LineSearchRetry, testing::ValuesIn(kRetryCases),
                         [](const testing::TestParamInfo<retry_case>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// Quadratic-fit bookkeeping and the switch to approximate Wolfe conditions.

struct bookkeeping_case {
    const char* name;
    double alpha, dir_slope, d, f, start_f, f_avg;
    int quad_count_before;
    int approx_wolfe, first_trial_missed;
    double quad_fit;        // expected
    int quad_count;
    int nearly_quadratic;
    int approx_wolfe_after;
    int restart_pending;
};
PRINT_CASE_BY_NAME(bookkeeping_case)

class QuadraticBookkeeping : public testing::TestWithParam<bookkeeping_case> {};

TEST_P(QuadraticBookkeeping, MeasuresTheFitAndSwitchesOnce) {
    const bookkeeping_case& c = GetParam();
    rig r(1);
    r.st.alpha = c.alpha;
    r.st.dir_slope = c.dir_slope;
    r.ctx.trial_slope = c.d;
    r.st.f = c.f;
    r.ctx.start_f = c.start_f;
    r.st.f_avg = c.f_avg;
    r.st.quad_count = c.quad_count_before;
    r.st.quad_limit = 3;
    r.st.since_restart = 4;
    r.ctx.approx_wolfe = c.approx_wolfe;
    r.ctx.first_trial_missed = c.first_trial_missed;
    quadratic_bookkeeping(&r.ctx, &r.st);
    if (std::isnan(c.quad_fit)) {
        EXPECT_TRUE(std::isnan(r.st.quad_fit));
    } else {
        EXPECT_EQ(r.st.quad_fit, c.quad_fit);
    }
    EXPECT_EQ(r.st.quad_count, c.quad_count);
    EXPECT_EQ(r.st.nearly_quadratic, c.nearly_quadratic);
    EXPECT_EQ(r.st.since_restart, 5);
    EXPECT_EQ(r.ctx.approx_wolfe, c.approx_wolfe_after);
    EXPECT_EQ(r.st.restart_pending, c.restart_pending);
}

const bookkeeping_case kBookkeepingCases[] = {
    // Exact quadratic: f - start_f = t (slope0 + slope1) / 2 = 2 * (-6 + 2) / 2 = -4.
    {"exact_quadratic_counts", 2.0, -6.0, 2.0, 5.0, 9.0, 100.0, 0, 1, 0, 0.0, 1, 0, 1, 0},
    {"reaching_the_limit", 2.0, -6.0, 2.0, 5.0, 9.0, 100.0, 2, 1, 0, 0.0, 3, 1, 1, 0},
    // Off the model: |2 (-3) / (-8) - 1| = 0.25 resets the count.
    {"off_model_resets", 2.0, -6.0, 2.0, 6.0, 9.0, 100.0, 2, 1, 0, 0.25, 0, 0, 1, 0},
    // t = 2 (-1e-14 + 0) below quad_eps * min(f_avg, 1): counts as exact.
    {"tiny_step_is_exact", 2.0, -1e-14, 0.0, 5.0, 9.0, 100.0, 0, 1, 0, 0.0, 1, 0, 1, 0},
    // f_avg 0.5 is the smaller factor: 1e-12 * 0.5 < |t| = 1e-12.
    {"tiny_step_against_small_average", 1.0, -1e-12, 0.0, 5.0, 5.0, 0.5, 0, 1, 0, 1.0, 0, 0, 1, 0},
    // |t| = 1e-12 equal to quad_eps * min(f_avg, 1): still exact.
    {"tiny_step_on_the_threshold", 1.0, -1e-12, 0.0, 5.0, 5.0, 100.0, 0, 1, 0, 0.0, 1, 0, 1, 0},
    {"nan_fit_resets", 2.0, -6.0, kNaN, 5.0, 9.0, 100.0, 2, 1, 0, kNaN, 0, 0, 1, 0},
    // |2 (f - start_f) / t - 1| with t = alpha (dir_slope + d), bit for bit:
    // |(2 (f - start_f) - t) / t| and t = alpha dir_slope + alpha d round otherwise.
    {"fit_rounding", 1.3, -2.7, 0.4, 7.7, 9.1, 100.0, 2, 1, 0, 0.06354515050167275, 0, 0, 1, 0},
    // |f - start_f| = 4 < 0.001 * 1e4: the switch, with a restart only when a
    // search of this solve missed its first trial.
    {"switch_without_miss", 2.0, -6.0, 2.0, 5.0, 9.0, 1e4, 0, 0, 0, 0.0, 1, 0, 1, 0},
    {"switch_after_miss_restarts", 2.0, -6.0, 2.0, 5.0, 9.0, 1e4, 0, 0, 1, 0.0, 1, 0, 1, 1},
    {"no_switch_when_change_is_large", 2.0, -6.0, 2.0, 5.0, 9.0, 4000.0, 0, 0, 1, 0.0, 1, 0, 0, 0},
    {"already_on_no_restart", 2.0, -6.0, 2.0, 5.0, 9.0, 1e4, 0, 1, 1, 0.0, 1, 0, 1, 0},
};

INSTANTIATE_TEST_SUITE_P(Table, QuadraticBookkeeping, testing::ValuesIn(kBookkeepingCases),
                         [](const testing::TestParamInfo<bookkeeping_case>& i) {
                             return std::string(i.param.name);
                         });

// ---------------------------------------------------------------------------
// Derived counts and the restart decision.

struct derived_case {
    const char* name;
    int n;
    double restart_fac;
    int nslow, quad_restart;
    int restart_interval, slow_limit, quad_limit;
};
PRINT_CASE_BY_NAME(derived_case)

class IterationStart : public testing::TestWithParam<derived_case> {};

TEST_P(IterationStart, DerivesCountsWithoutOverflow) {
    const derived_case& c = GetParam();
    cg_parameter_struct parm;
    cg_default(&parm);
    parm.restart_fac = c.restart_fac;
    parm.nslow = c.nslow;
    parm.quad_restart = c.quad_restart;
    cg_solve_state st{};
    st.slow_count = st.quad_count = st.since_restart = st.nearly_quadratic = st.restart_pending = 9;
    st.f_avg = st.f_avg_weight = 9.0;
    start_iteration_state(&parm, c.n, &st);
    EXPECT_EQ(st.restart_interval, c.restart_interval);
    EXPECT_EQ(st.slow_limit, c.slow_limit);
    EXPECT_EQ(st.quad_limit, c.quad_limit);
    EXPECT_EQ(st.best_f, 1.7976931348623157e+308);
    EXPECT_EQ(st.best_gnorm2, 1.7976931348623157e+308);
    EXPECT_EQ(st.slow_count + st.quad_count + st.since_restart + st.nearly_quadratic + st.restart_pending, 0);
    EXPECT_EQ(st.f_avg, 0.0);
    EXPECT_EQ(st.f_avg_weight, 0.0);
}

const derived_case kDerivedCases[] = {
    {"defaults_n2", 2, 6.0, 1000, 6, 12, 1004, 2},
    {"half_interval_truncates_to_0", 1, 0.5, 1000, 6, 0, 1002, 1},
    {"truncates_toward_zero", 3, 2.9, 1000, 6, 8, 1006, 3},
    {"quad_limit_from_quad_restart", 100, 6.0, 1000, 6, 600, 1200, 6},
    {"interval_saturates", 1200000000, 6.0, 1000, 6, INT_MAX, INT_MAX, 6},
    {"negative_factor_saturates", 1200000000, -6.0, 1000, 6, INT_MIN, INT_MAX, 6},
    {"nan_factor_gives_0", 5, kNaN, 1000, 6, 0, 1010, 5},
    {"slow_limit_saturates", 10, 6.0, INT_MAX, 6, 60, INT_MAX, 6},
    {"slow_limit_from_negative", 10, 6.0, INT_MIN, 6, 60, INT_MIN + 20, 6},
};

INSTANTIATE_TEST_SUITE_P(Table, IterationStart, testing::ValuesIn(kDerivedCases),
                         [](const testing::TestParamInfo<derived_case>& i) { return std::string(i.param.name); });

struct restart_case {
    const char* name;
    int since_restart, restart_interval, quad_count, quad_limit, pending_before;
    int pending;
};
PRINT_CASE_BY_NAME(restart_case)

class RestartDecision : public testing::TestWithParam<restart_case> {};

TEST_P(RestartDecision, RestartsOnTheIntervalOrAQuadraticRun) {
    const restart_case& c = GetParam();
    cg_solve_state st{};
    st.since_restart = c.since_restart;
    st.restart_interval = c.restart_interval;
    st.quad_count = c.quad_count;
    st.quad_limit = c.quad_limit;
    st.restart_pending = c.pending_before;
    plain_restart_decision(&st);
    EXPECT_EQ(st.restart_pending, c.pending);
}

const restart_case kRestartCases[] = {
    // restart_fac 6, n 2: every 12th iteration.
    {"before_interval", 11, 12, 0, 2, 0, 0},
    {"at_interval", 12, 12, 0, 2, 0, 1},
    {"interval_0_always", 0, 0, 0, 1, 0, 1},
    {"quadratic_run_since_earlier", 7, 12, 6, 6, 0, 1},
    {"every_iteration_quadratic", 6, 12, 6, 6, 0, 0},
    {"pending_is_kept", 3, 12, 0, 6, 1, 1},
};

INSTANTIATE_TEST_SUITE_P(Table, RestartDecision, testing::ValuesIn(kRestartCases),
                         [](const testing::TestParamInfo<restart_case>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// Direction updates on n = 2.

// x_trial = (1, 2), old g = g_old, new gradient g_new, old dir = dir_old.
struct direction_rig : rig {
    direction_rig(std::vector<double> g_old, std::vector<double> g_new, std::vector<double> dir_old) : rig(2) {
        x_trial = {1.0, 2.0};
        g = g_old;
        g_trial = g_new;
        dir = dir_old;
        st.dir_slope = g_old[0] * dir_old[0] + g_old[1] * dir_old[1];
        st.dnorm2 = dir_old[0] * dir_old[0] + dir_old[1] * dir_old[1];
        ctx.trial_slope = g_new[0] * dir_old[0] + g_new[1] * dir_old[1];
        ctx.stop_tol = 1e-8;
        st.f = 1.0;
        st.restart_pending = 1;
        st.quad_count = 4;
        st.since_restart = 9;
        st.beta = 0.7;
        ctx.x = x.data();
        ctx.x_trial = x_trial.data();
        ctx.dir = dir.data();
        ctx.g = g.data();
        ctx.g_trial = g_trial.data();
    }
};

TEST(RestartDirection, IsSteepestDescentAtTheNewPoint) {
    direction_rig r({-1.0, 0.0}, {3.0, -4.0}, {2.0, 0.0});
    ASSERT_EQ(restart_direction(&r.ctx, &r.st), DIRECTION_READY);
    EXPECT_EQ(r.x, (std::vector<double>{1.0, 2.0}));
    EXPECT_EQ(r.g, (std::vector<double>{3.0, -4.0}));
    EXPECT_EQ(r.dir, (std::vector<double>{-3.0, 4.0}));
    EXPECT_EQ(r.st.gnorm, 4.0);
    EXPECT_EQ(r.st.gnorm2, 25.0);
    EXPECT_EQ(r.st.dnorm2, 25.0);
    EXPECT_EQ(r.st.dir_slope, -25.0);
    EXPECT_EQ(r.st.beta, 0.0);
    EXPECT_EQ(r.st.restart_pending + r.st.quad_count + r.st.since_restart, 0);
}

TEST(RestartDirection, AfterASubspaceTestKeepsItsSquaredNorm) {
    direction_rig r({-1.0, 0.0}, {3.0, -4.0}, {2.0, 0.0});
    r.st.test_ran = 1;
    r.st.gnorm2 = 25.5;  // as the test summed it
    ASSERT_EQ(restart_direction(&r.ctx, &r.st), DIRECTION_READY);
    EXPECT_EQ(r.dir, (std::vector<double>{-3.0, 4.0}));
    EXPECT_EQ(r.st.gnorm, 4.0);
    EXPECT_EQ(r.st.gnorm2, 25.5);
    EXPECT_EQ(r.st.dir_slope, -25.5);
}

TEST(DirectionUpdates, StopWhenTheNewGradientPassesTheTest) {
    for (int restart : {0, 1}) {
        direction_rig r({-1.0, 0.0}, {1e-9, -2e-9}, {2.0, 0.0});
        direction_result result = restart ? restart_direction(&r.ctx, &r.st) : cg_direction(&r.ctx, &r.st);
        EXPECT_EQ(result, DIRECTION_CONVERGED);
        EXPECT_EQ(r.x, (std::vector<double>{1.0, 2.0}));
        EXPECT_EQ(r.g, (std::vector<double>{1e-9, -2e-9}));
        EXPECT_EQ(r.st.gnorm, 2e-9);
    }
}

struct cg_case {
    const char* name;
    std::vector<double> g_old, g_new, dir_old;
    int adaptive_beta;
    double beta_theta, quad_fit;
    double theta, beta;  // expected
};
PRINT_CASE_BY_NAME(cg_case)

class ConjugateGradientDirection : public testing::TestWithParam<cg_case> {};

TEST_P(ConjugateGradientDirection, UpdatesWithTheBoundedCoefficient) {
    const cg_case& c = GetParam();
    direction_rig r(c.g_old, c.g_new, c.dir_old);
    r.parm.adaptive_beta = c.adaptive_beta;
    r.parm.beta_theta = c.beta_theta;
    r.st.quad_fit = c.quad_fit;
    r.st.restart_pending = 0;
    ASSERT_EQ(cg_direction(&r.ctx, &r.st), DIRECTION_READY);
    EXPECT_EQ(r.st.theta, c.theta);
    EXPECT_EQ(r.st.beta, c.beta);
    EXPECT_EQ(r.x, (std::vector<double>{1.0, 2.0}));
    EXPECT_EQ(r.g, c.g_new);
    double d0 = c.beta * c.dir_old[0] - c.g_new[0];
    double d1 = c.beta * c.dir_old[1] - c.g_new[1];
    EXPECT_EQ(r.dir[0], d0);
    EXPECT_EQ(r.dir[1], d1);
    double gnorm2 = c.g_new[0] * c.g_new[0] + c.g_new[1] * c.g_new[1];
    EXPECT_EQ(r.st.gnorm2, gnorm2);
    EXPECT_EQ(r.st.dnorm2, d0 * d0 + d1 * d1);
    EXPECT_EQ(r.st.dir_slope, c.beta * r.ctx.trial_slope - gnorm2);
    // The counters belong to restarts only.
    EXPECT_EQ(r.st.quad_count, 4);
    EXPECT_EQ(r.st.since_restart, 9);
}

// Old dir (2, 0) with slope -2 and squared norm 4: the lower bound is
// 0.4 * -2 / 4 = -0.2. New gradient (0.5, 1): d = 1, y = (1.5, 1), yy = 3.25,
// gy = 1.75, dy = 3.
const cg_case kCgCases[] = {
    {"formula", {-1.0, 0.0}, {0.5, 1.0}, {2.0, 0.0}, 0, 1.0, 0.0, 1.0, (1.75 - 3.25 / 3.0) / 3.0},
    {"lower_bound", {-1.0, 0.0}, {0.5, 1.0}, {2.0, 0.0}, 0, 10.0, 0.0, 10.0, -0.2},
    // Old dir (3, 0): the bound (0.4 * -3) / 9, which 0.4 * (-3 / 9) misses by
    // one unit in the last place.
    {"lower_bound_rounding", {-1.0, 0.0}, {0.5, 1.0}, {3.0, 0.0}, 0, 10.0, 0.0, 10.0, 0.4 * -3.0 / 9.0},
    {"adaptive_exact_fit", {-1.0, 0.0}, {0.5, 1.0}, {2.0, 0.0}, 1, 7.0, 0.0, 1.0, (1.75 - 3.25 / 3.0) / 3.0},
    {"adaptive_fit_10", {-1.0, 0.0}, {0.5, 1.0}, {2.0, 0.0}, 1, 7.0, 10.0, 1.5,
     (1.75 - 1.5 * 3.25 / 3.0) / 3.0},
    // Old slope 0 and new slope 0: dy = 0, beta = NaN, replaced by the bound 0.
    {"nan_beta_takes_bound", {0.0, 1.0}, {0.0, 3.0}, {2.0, 0.0}, 0, 1.0, 0.0, 1.0, 0.0},
};

INSTANTIATE_TEST_SUITE_P(Table, ConjugateGradientDirection, testing::ValuesIn(kCgCases),
                         [](const testing::TestParamInfo<cg_case>& i) { return std::string(i.param.name); });

TEST(ConjugateGradientDirectionAfterSubspaceTest, KeepsItsSquaredNorm) {
    direction_rig r({-1.0, 0.0}, {0.5, 1.0}, {2.0, 0.0});
    r.st.test_ran = 1;
    r.st.gnorm2 = 1.3;
    ASSERT_EQ(cg_direction(&r.ctx, &r.st), DIRECTION_READY);
    EXPECT_EQ(r.st.gnorm2, 1.3);
    EXPECT_EQ(r.st.dir_slope, r.st.beta * 1.0 - 1.3);
}

}  // namespace
