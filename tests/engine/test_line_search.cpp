// Line search: acceptance inequalities and counters on seeded random descent
// directions of a few smooth functions, then scripted one-dimensional cases
// that pin the initial-step rule, the expansion schedule, the pull-back of a
// failed expansion, the bracketed phases and every failure status.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "kernels.h"
#include "line_search.h"
#include "test_helpers.h"
#include "interpolation.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

struct smooth_function {
    const char* name;
    double (*f)(const double* x, int n);
    void (*g)(double* out, const double* x, int n);
};

// sum 10^(i mod 4) x_i^2
double scaled_quadratic(const double* x, int n) {
    double s = 0;
    for (int i = 0; i < n; i++) s += std::pow(10.0, i % 4) * x[i] * x[i];
    return s;
}
void scaled_quadratic_grad(double* out, const double* x, int n) {
    for (int i = 0; i < n; i++) out[i] = 2.0 * std::pow(10.0, i % 4) * x[i];
}

// Extended Rosenbrock (n even).
double rosenbrock(const double* x, int n) {
    double s = 0;
    for (int i = 0; i + 1 < n; i += 2) {
        double u = x[i + 1] - x[i] * x[i], v = 1 - x[i];
        s += 100 * u * u + v * v;
    }
    return s;
}
void rosenbrock_grad(double* out, const double* x, int n) {
    for (int i = 0; i + 1 < n; i += 2) {
        double u = x[i + 1] - x[i] * x[i];
        out[i] = -400 * x[i] * u - 2 * (1 - x[i]);
        out[i + 1] = 200 * u;
    }
}

// Double well with a tilt: sum (x_i^2 - 1)^2 + 0.3 x_i (not convex).
double double_well(const double* x, int n) {
    double s = 0;
    for (int i = 0; i < n; i++) {
        double u = x[i] * x[i] - 1;
        s += u * u + 0.3 * x[i];
    }
    return s;
}
void double_well_grad(double* out, const double* x, int n) {
    for (int i = 0; i < n; i++) out[i] = 4 * x[i] * (x[i] * x[i] - 1) + 0.3;
}

// log(sum exp(x_i)) + 0.05 |x|^2
double log_sum_exp(const double* x, int n) {
    double m = x[0];
    for (int i = 1; i < n; i++) m = std::max(m, x[i]);
    double s = 0, q = 0;
    for (int i = 0; i < n; i++) {
        s += std::exp(x[i] - m);
        q += x[i] * x[i];
    }
    return m + std::log(s) + 0.05 * q;
}
void log_sum_exp_grad(double* out, const double* x, int n) {
    double m = x[0];
    for (int i = 1; i < n; i++) m = std::max(m, x[i]);
    double s = 0;
    for (int i = 0; i < n; i++) s += std::exp(x[i] - m);
    for (int i = 0; i < n; i++) out[i] = std::exp(x[i] - m) / s + 0.1 * x[i];
}

const smooth_function kFunctions[] = {
    {"scaled quadratic", scaled_quadratic, scaled_quadratic_grad},
    {"rosenbrock", rosenbrock, rosenbrock_grad},
    {"double well", double_well, double_well_grad},
    {"log-sum-exp", log_sum_exp, log_sum_exp_grad},
};

TEST(WolfeLineSearch, RandomDescentDirectionsSatisfyTheAcceptedConditions) {
    std::mt19937 rng(4711);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    int searches = 0;
    for (const smooth_function& fn : kFunctions) {
        for (int trial = 0; trial < 40; trial++) {
            const int n = 2 * (1 + trial % 4);  // 2 to 8
            const int approx = trial % 2;
            const int model_step = (trial / 2) % 2;
            const int cubic = (trial / 4) % 2 == 0;
            const bool valgrad = (trial / 8) % 2 == 1;
            SCOPED_TRACE(std::string(fn.name) + " trial " + std::to_string(trial));

            search_harness h(n);
            h.objective = [&fn, n](const double* p) { return fn.f(p, n); };
            h.gradient = [&fn, n](double* out, const double* p) { fn.g(out, p, n); };
            if (valgrad) h.enable_valgrad();
            h.parm.AWolfe = approx;
            h.parm.UseCubic = cubic;
            for (int i = 0; i < n; i++) h.x[i] = 1.5 * u(rng);
            // A perturbed steepest-descent direction, turned into descent.
            std::vector<double> g0(n);
            fn.g(g0.data(), h.x.data(), n);
            double gmax = vec_norm_inf(g0.data(), n);
            for (int i = 0; i < n; i++) h.dir[i] = -g0[i] + 0.7 * gmax * u(rng);
            if (vec_dot(g0.data(), h.dir.data(), n) >= 0)
                for (int i = 0; i < n; i++) h.dir[i] = -h.dir[i];
            double dmax = vec_norm_inf(h.dir.data(), n);
            // First trial steps from far too short to far too long.
            double step = std::pow(10.0, 3.0 * u(rng) - 1.0) / dmax;

            h.prepare_at_x(step, model_step);
            if (h.ctx.start_slope >= 0) continue;  // flat direction: not a search
            const std::vector<double> x0 = h.x, g_at_x = h.g;
            const int status = wolfe_line_search(&h.ctx);
            searches++;

            ASSERT_EQ(status, 0);
            const cg_context_struct& c = h.ctx;
            const double t = c.trial_step;
            EXPECT_GT(t, 0.0);
            // The acceptance inequalities themselves, on f (not the shifted function).
            EXPECT_GE(c.trial_slope, c.curvature_slope);
            bool wolfe = c.trial_f - c.start_f <= t * c.decrease_slope;
            bool approx_ok = approx && c.trial_f <= c.f_limit && c.trial_slope <= c.awolfe_slope;
            EXPECT_TRUE(wolfe || approx_ok);
            // The trial fields describe one consistent point.
            std::vector<double> xt(n), gt(n);
            for (int i = 0; i < n; i++) xt[i] = t * h.dir[i] + x0[i];
            EXPECT_EQ(h.x_trial, xt);
            EXPECT_EQ(c.trial_f, fn.f(xt.data(), n));
            fn.g(gt.data(), xt.data(), n);
            EXPECT_EQ(h.g_trial, gt);
            EXPECT_EQ(c.trial_slope, vec_dot(gt.data(), h.dir.data(), n));
            // Counters match the calls made; the start point is untouched.
            EXPECT_EQ(c.value_count, h.values_made());
            EXPECT_EQ(c.grad_count, h.grads_made());
            EXPECT_TRUE(h.length_ok);
            EXPECT_EQ(h.x, x0);
            EXPECT_EQ(h.g, g_at_x);
            if (approx) {
                EXPECT_EQ(c.first_trial_missed, 0);
            }
        }
    }
    EXPECT_GT(searches, 120);
}

// One-dimensional searches from t = 0 with f(0) = 1 and slope -1, so that
// decrease_slope = -0.1, curvature_slope = -0.9, awolfe_slope = 0.8 and
// f_limit = 1 + 1e-6 with the default parameters.
struct line_fixture {
    search_harness h{1};
    explicit line_fixture(int approx) { h.parm.AWolfe = approx; }
    int run(double step, int model_step, std::vector<line_values> script) {
        h.set_script(std::move(script));
        h.prepare(1.0, -1.0, step, model_step);
        return wolfe_line_search(&h.ctx);
    }
    std::string kinds() const {
        std::string k;
        for (const recorded_call& r : h.calls) k += r.kind;
        return k;
    }
    std::vector<double> points(char kind) const {
        std::vector<double> t;
        for (const recorded_call& r : h.calls)
            if (r.kind == kind) t.push_back(r.t);
        return t;
    }
};

TEST(WolfeLineSearch, InitialStepMustNotRaiseF) {
    // The first answer passes the approximate Wolfe test; above start_f it is
    // not accepted at once, but the same answer later in the search is.
    struct initial_case {
        double f;
        const char* kinds;
    };
    const initial_case cases[] = {{1.0, "b"}, {1.0 + 1e-7, "bgb"}};
    for (const initial_case& c : cases) {
        SCOPED_TRACE(c.f);
        line_fixture s(1);
        int status = s.run(1.0, 1, {{c.f, -0.85}, {0.0, 0.5}, {c.f, -0.85}});
        EXPECT_EQ(status, 0);
        EXPECT_EQ(s.kinds(), c.kinds);
        EXPECT_EQ(s.h.ctx.trial_f, c.f);
        EXPECT_EQ(s.h.ctx.trial_step, s.h.calls.back().t);
        EXPECT_EQ(s.h.ctx.first_trial_missed, 0);
    }
}

TEST(WolfeLineSearch, InitialStepWithoutModelEvaluatesOnlyTheGradient) {
    // f(t) = (t - 1)^2: at t = 0.8 both Wolfe conditions hold.
    struct first_case {
        int approx, model_step;
        bool accepted_at_once;
        int missed;
    };
    const first_case cases[] = {{0, 0, false, 1}, {1, 0, false, 0}, {0, 1, true, 0}, {1, 1, true, 0}};
    for (const first_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.approx) + " " + std::to_string(c.model_step));
        search_harness h(1);
        h.parm.AWolfe = c.approx;
        h.set_line([](double t) { return line_values{(t - 1) * (t - 1), 2 * (t - 1)}; });
        h.enable_valgrad();
        h.prepare_at_x(0.8, c.model_step);
        EXPECT_EQ(wolfe_line_search(&h.ctx), 0);
        ASSERT_FALSE(h.calls.empty());
        EXPECT_EQ(h.calls[0].kind, c.model_step ? 'b' : 'g');
        EXPECT_EQ(h.calls[0].t, 0.8);
        EXPECT_EQ(h.calls.size() == 1, c.accepted_at_once);
        EXPECT_EQ(h.ctx.first_trial_missed, c.missed);
        EXPECT_EQ(h.ctx.value_count, h.values_made());
        EXPECT_EQ(h.ctx.grad_count, h.grads_made());
    }
}

TEST(WolfeLineSearch, FirstTrialMissedIsSticky) {
    line_fixture s(0);
    s.h.set_script({{0.5, -0.5}});
    s.h.prepare(1.0, -1.0, 1.0, 1);
    s.h.ctx.first_trial_missed = 1;
    EXPECT_EQ(wolfe_line_search(&s.h.ctx), 0);
    EXPECT_EQ(s.kinds(), "b");
    EXPECT_EQ(s.h.ctx.first_trial_missed, 1);
}

TEST(WolfeLineSearch, PlainExpansionsGrowByADoublingRate) {
    // f(t) = 1 - t: the slope never grows, so every expansion is plain:
    // steps 1, 5, 50, 1000, 40000, 3.2e6, and with ntries = 6 the search
    // stops with status 3 after five expansion steps.
    for (int approx : {0, 1}) {
        SCOPED_TRACE(approx);
        search_harness h(1);
        h.parm.AWolfe = approx;
        h.parm.ntries = 6;
        h.set_line([](double t) { return line_values{1 - t, -1.0}; });
        h.prepare_at_x(1.0, 0);
        EXPECT_EQ(wolfe_line_search(&h.ctx), 3);
        std::vector<double> g_points, f_points;
        for (const recorded_call& r : h.calls) (r.kind == 'g' ? g_points : f_points).push_back(r.t);
        const std::vector<double> expected = {1, 5, 50, 1000, 40000, 3.2e6};
        EXPECT_EQ(g_points, expected);
        EXPECT_EQ(f_points, expected);  // each value compared with f_limit before expanding
        EXPECT_EQ(h.ctx.value_count, 6);
        EXPECT_EQ(h.ctx.grad_count, 6);
    }
}

TEST(WolfeLineSearch, SecantExpansionSteps) {
    // Slopes s1 at t = 1 and s2 at the second step (approximate Wolfe mode, no
    // shift). The secant of the first expansion aims at 1 - s1 / (s1 + 1),
    // capped at 200 and floored by the plain step; a secant step leaves the
    // rate unchanged. The second expansion compares how fast the slope grows
    // on [1, b] and on [0, 1], and amplifies the secant by 1.05 when slower.
    struct secant_case {
        const char* name;
        double expand_fac, s1, s2;
        double step2, step3;
    };
    const secant_case cases[] = {
        {"no growth: plain, rate doubles", 5.0, -1.0, -1.0, 5.0, 50.0},
        {"capped at 200 b", 5.0, -0.999, -0.999, 200.0, 1000.0},
        {"floored by the plain step", 5.0, -0.1, -0.1, 5.0, 25.0},
        {"secant between", 5.0, -0.9, -0.9, 1.0 - 1.0 * -0.9 / (-0.9 - -1.0), 0.0},
        {"second secant", 1.01, -0.999, -0.5, 200.0, 399.3987975951904},
        {"second secant, amplified", 1.01, -0.999, -0.9, 200.0, 2099.545454545455},
        // b - ((1.05 (b - G)) db) / (db - H): grouping the quotient first rounds otherwise.
        {"second secant, amplified, rounding", 1.01, -0.999, -0.85, 200.0, 1391.9966442953018},
    };
    for (const secant_case& c : cases) {
        SCOPED_TRACE(c.name);
        line_fixture s(1);
        s.h.parm.expand_fac = c.expand_fac;
        s.h.parm.ntries = 3;
        int status = s.run(1.0, 0, {{0, c.s1}, {-1, 0}, {0, c.s2}, {-2, 0}, {0, -1.0}, {-3, 0}});
        EXPECT_EQ(status, 3);
        EXPECT_EQ(s.kinds(), "gfgfgf");
        const std::vector<double> g_points = s.points('g');
        ASSERT_EQ(g_points.size(), 3u);
        EXPECT_EQ(g_points[1], c.step2);
        const double step3 = c.step3 != 0.0 ? c.step3 : 5.0 * c.step2;
        EXPECT_EQ(g_points[2], step3);
    }
}

TEST(WolfeLineSearch, SecantExpansionWithEqualGrowthIsNotAmplified) {
    // Slopes -0.75 at 1 and -0.25 at 3 (the first secant step 4 is capped at
    // ExpandSafe * 1 = 3): the slope grows by 0.25 per unit on [1, 3] exactly
    // as on [0, 1], so the second expansion takes the plain secant 4, not the
    // amplified 4.05.
    line_fixture s(1);
    s.h.parm.expand_fac = 1.01;
    s.h.parm.ExpandSafe = 3.0;
    s.h.parm.ntries = 3;
    EXPECT_EQ(s.run(1.0, 0, {{0, -0.75}, {-1, 0}, {0, -0.25}, {-2, 0}, {0, -0.1}, {-3, 0}}), 3);
    EXPECT_EQ(s.points('g'), (std::vector<double>{1.0, 3.0, 4.0}));
}

TEST(WolfeLineSearch, SecantExpansionOnlyOnFirstSecondAndFifthSteps) {
    // Slowly growing slopes would allow a secant at every step; with a rate of
    // 1.01 the plain steps show as ratios 1.01 and 2.02 on the third and
    // fourth expansions, the fifth is a secant again (not 4.04) and the sixth
    // is plain with the unchanged rate 4.04.
    line_fixture s(1);
    s.h.parm.expand_fac = 1.01;
    s.h.parm.ntries = 7;
    std::vector<line_values> script;
    for (int k = 0; k < 7; k++) {
        script.push_back({0, -0.999 + 0.0001 * k});
        script.push_back({-1.0 - k, 0});
    }
    EXPECT_EQ(s.run(1.0, 0, script), 3);
    const std::vector<double> t = s.points('g');
    ASSERT_EQ(t.size(), 7u);
    EXPECT_EQ(t[3], 1.01 * t[2]);
    EXPECT_EQ(t[4], 1.01 * 2.0 * t[3]);
    EXPECT_NE(t[5], 1.01 * 2.0 * 2.0 * t[4]);
    EXPECT_GT(t[5], 1.01 * 2.0 * 2.0 * t[4]);
    EXPECT_EQ(t[6], 1.01 * 2.0 * 2.0 * t[5]);
}

TEST(WolfeLineSearch, RecoveredStepsShapeTheExpansion) {
    // Gradient NaN beyond t = 3. The first trial 10 is cut to 1, so the
    // expansion starts with nan_rho = 1.3 instead of 5. The slope is -1
    // throughout, so the steps are plain: 1.3, then 1.3 * 2.6 = 3.38, which
    // fails and is pulled back toward 1.3 by fifths.
    search_harness h(1);
    h.parm.ntries = 3;
    h.set_line([](double t) { return line_values{1 - t, t > 3 ? kNaN : -1.0}; });
    h.prepare_at_x(10.0, 0);
    EXPECT_EQ(wolfe_line_search(&h.ctx), 3);
    std::vector<double> g_points;
    for (const recorded_call& r : h.calls)
        if (r.kind == 'g') g_points.push_back(r.t);
    const double third = 1.3 * 2.6;
    const double pulled = 1.3 + 0.8 * (third - 1.3);
    ASSERT_EQ(g_points.size(), 5u);
    EXPECT_EQ(g_points[0], 10.0);
    EXPECT_EQ(g_points[1], 10.0 * 0.1);
    EXPECT_EQ(g_points[2], 1.3);
    EXPECT_EQ(g_points[3], third);
    EXPECT_EQ(g_points[4], pulled);
    EXPECT_EQ(h.ctx.expand_rate, h.parm.nan_rho);
}

TEST(WolfeLineSearch, PrevStepIsTheRecordsLastTrialStep) {
    // The value at b = 1 is above the ceiling: the contraction makes one
    // trial T (nshrink = 1) and gives up. The following expansion to 5 fails
    // and is pulled back toward T, the record's last trial step, not toward b.
    line_fixture s(1);
    s.h.parm.nshrink = 1;
    s.h.parm.nline = 1;
    int status = s.run(1.0, 0, {{0, -0.5}, {5, 0}, {3, -0.5}, {0, kNaN}, {0, 1}, {10, 1}});
    EXPECT_EQ(status, 4);
    EXPECT_EQ(s.kinds(), "gfbggb");
    const double T = cubic_minimizer(0, 1, -1, 1, 5, -0.5);
    EXPECT_EQ(s.h.calls[2].t, T);
    EXPECT_EQ(s.h.calls[3].t, 5.0);
    EXPECT_EQ(s.h.calls[4].t, T + 0.8 * (5.0 - T));
    EXPECT_EQ(s.h.ctx.prev_step, T);
    EXPECT_EQ(s.h.ctx.pert_growths, 1);
}

TEST(WolfeLineSearch, CubicStepsOnlyWhenAllowed) {
    // f(t) = t^3 - 3t from t = 2: the cubic step hits the minimizer 1, the
    // secant of the slopes gives 0.5; both are accepted.
    struct cubic_case {
        int cubic_ok;
        double accepted;
    };
    const cubic_case cases[] = {{1, 1.0}, {0, 0.5}};
    for (const cubic_case& c : cases) {
        SCOPED_TRACE(c.cubic_ok);
        search_harness h(1);
        h.parm.AWolfe = 1;
        h.set_line([](double t) { return line_values{t * t * t - 3 * t, 3 * t * t - 3}; });
        h.enable_valgrad();
        h.prepare_at_x(2.0, 1);
        h.ctx.cubic_ok = c.cubic_ok;
        EXPECT_EQ(wolfe_line_search(&h.ctx), 0);
        EXPECT_EQ(h.calls.size(), 2u);
        EXPECT_EQ(h.ctx.trial_step, c.accepted);
    }
}

TEST(WolfeLineSearch, FreshStepAfterPhaseTwoStartsANewCycle) {
    // Bracket [0, 1] from the first trial. Phase 0 and phase 1 both move the
    // upper end; the bracket shrank enough, so phase 2 takes a fresh cubic
    // step, which moves the lower end. The next step is again a fresh cubic
    // on [a, b] (a new cycle), not the phase-1 cubic through the two lower ends.
    line_fixture s(1);
    s.h.set_answers([](int k, double t) {
        switch (k) {
            case 0: return line_values{2.0, 1.0};
            case 1: return line_values{1.5, 0.5};
            case 2: return line_values{1.2, 0.3};
            case 3: return line_values{1.0 - 0.97 * t, -0.95};
            default: return line_values{0.5, -0.5};
        }
    });
    s.h.prepare(1.0, -1.0, 1.0, 1);
    EXPECT_EQ(wolfe_line_search(&s.h.ctx), 0);
    const std::vector<double> t = s.h.points();
    ASSERT_EQ(t.size(), 5u);
    EXPECT_EQ(t[1], cubic_minimizer(0, 1, -1, 1, 2, 1));
    EXPECT_EQ(t[2], cubic_minimizer(0, 1, -1, t[1], 1.5, 0.5));
    EXPECT_LE(t[2], 0.66);
    EXPECT_EQ(t[3], cubic_minimizer(0, 1, -1, t[2], 1.2, 0.3));
    const double f3 = 1.0 - 0.97 * t[3];
    const double fresh = cubic_minimizer(t[3], f3, -0.95, t[2], 1.2, 0.3);
    const double through_lower_ends = cubic_minimizer(0, 1, -1, t[3], f3, -0.95);
    EXPECT_NE(fresh, through_lower_ends);
    EXPECT_EQ(t[4], fresh);
}

TEST(WolfeLineSearch, SecondInterpolationStepUsesTheMostRecentPair) {
    // The first trial at 1 has a positive slope, so [0, 1] is the bracket
    // (its upper value known only when the first trial came from a model).
    // The phase-0 trial moves one end without being accepted; the phase-1
    // trial is checked against the step its rule prescribes, and accepted.
    // A lower end that is not accepted needs a slope below the curvature
    // bound in the approximate Wolfe mode; in the ordinary mode it can sit
    // just above the sufficient-decrease line (value 1 - 0.1 t + 5e-7).
    enum value_rule { CONSTANT, STEEP_LINE, ABOVE_DECREASE_LINE };
    struct phase1_case {
        const char* name;
        int approx, cubic_ok, model_step;
        line_values first;   // answer at t = 1
        line_values second;  // answer at the phase-0 trial
        value_rule second_value;
    };
    const phase1_case cases[] = {
        {"cubic through the two lower ends", 1, 1, 1, {100, 1}, {0, -0.95}, STEEP_LINE},
        {"cubic through the two upper ends", 1, 1, 1, {2, 1}, {1.2, 0.1}, CONSTANT},
        {"cubic on the bracket when no upper value was saved", 1, 1, 0, {0, 1}, {1.5, 0.5}, CONSTANT},
        {"secant through the two lower ends", 0, 0, 0, {0, 1}, {0, -0.3}, ABOVE_DECREASE_LINE},
        {"lower secant outside: secant of the bracket", 0, 0, 0, {0, 1}, {0, -0.7}, ABOVE_DECREASE_LINE},
        {"secant through the two upper ends", 1, 0, 0, {0, 3}, {1.5, 0.18}, CONSTANT},
        {"secant of the bracket", 1, 0, 0, {0, 1}, {1.5, 1.5}, CONSTANT},
    };
    for (const phase1_case& c : cases) {
        SCOPED_TRACE(c.name);
        auto second_f = [&c](double t) {
            switch (c.second_value) {
                case STEEP_LINE: return 1 - 0.975 * t;
                case ABOVE_DECREASE_LINE: return 1 - 0.1 * t + 5e-7;
                default: return c.second.f;
            }
        };
        line_fixture s(c.approx);
        s.h.set_answers([&](int k, double t) {
            if (k == 0) return c.first;
            if (k == 1) return line_values{second_f(t), c.second.slope};
            return line_values{0.5, -0.5};
        });
        s.h.prepare(1.0, -1.0, 1.0, c.model_step);
        s.h.ctx.cubic_ok = c.cubic_ok;
        EXPECT_EQ(wolfe_line_search(&s.h.ctx), 0);
        const std::vector<double> t = s.h.points();
        ASSERT_EQ(t.size(), 3u);
        const double T1 = t[1];
        const double f1 = second_f(T1);
        const double s1 = c.second.slope;
        const double shift = s.h.ctx.decrease_slope;  // slopes of the shifted function in ordinary mode
        double expected = 0;
        switch (&c - cases) {
            case 0: expected = cubic_minimizer(0, 1, -1, T1, f1, s1); break;
            case 1: expected = cubic_minimizer(T1, f1, s1, 1, c.first.f, c.first.slope); break;
            case 2: expected = cubic_minimizer(0, 1, -1, T1, f1, s1); break;
            case 3: {
                const double da = s1 - shift, da0 = -1.0 - shift;
                expected = T1 - (T1 - 0.0) * da / (da - da0);
                break;
            }
            case 4: expected = secant_step(T1, s1 - shift, 1, 1 - shift); break;
            case 5: {
                // b - ((b - saved b) db) / (db - saved db) from the phase-0
                // step b = 0.25; b - (b - saved b) (db / (db - saved db))
                // rounds otherwise.
                const double b = secant_step(0, -1, 1, 3);
                expected = b - (b - 1) * 0.18 / (0.18 - 3);
                break;
            }
            case 6: expected = secant_step(0, -1, 0.5, 1.5); break;
        }
        EXPECT_EQ(t[2], expected);
        EXPECT_EQ(s.h.ctx.trial_step, expected);
    }
}

TEST(WolfeLineSearch, SecondStepAfterAContractionComparesTheLowerEndWithTheLastTrial) {
    // Bracket [0, 1] with f(1) = 2. The phase-0 cubic step T1 rises above the
    // ceiling with a negative slope: the contraction moves its lower end to
    // its first trial, bisects (the cubic through its two lower ends falls
    // outside), and that midpoint has a positive slope: it returns the bracket
    // [first trial, midpoint]. The lower end is not the last point evaluated,
    // so the phase-1 step is the cubic through the new upper end and the
    // saved one, not a cubic through the two lower ends.
    line_fixture s(1);
    s.h.parm.nshrink = 2;
    EXPECT_EQ(s.run(1.0, 1, {{2, 1}, {1.5, -0.5}, {0.9999, -0.95}, {1.001, 0.2}, {0.5, -0.5}}), 0);
    const std::vector<double> t = s.h.points();
    ASSERT_EQ(t.size(), 5u);
    EXPECT_EQ(t[1], cubic_minimizer(0, 1, -1, 1, 2, 1));
    EXPECT_EQ(t[2], cubic_minimizer(0, 1, -1, t[1], 1.5, -0.5));
    EXPECT_EQ(t[3], (t[2] + t[1]) / 2.0);
    const double upper_ends = cubic_minimizer(t[3], 1.001, 0.2, 1, 2, 1);
    EXPECT_NE(upper_ends, cubic_minimizer(t[2], 0.9999, -0.95, t[3], 1.001, 0.2));
    EXPECT_EQ(t[4], upper_ends);
    EXPECT_EQ(s.h.ctx.trial_step, upper_ends);
}

TEST(WolfeLineSearch, NoStepInsideAdjacentDoublesGivesStatus7) {
    // A rate of 1 + 2^-52 expands from 1 to the next double, where the slope
    // turns positive: no double lies strictly inside the bracket.
    for (int approx : {0, 1}) {
        SCOPED_TRACE(approx);
        line_fixture s(approx);
        s.h.parm.expand_fac = 1.0 + std::ldexp(1.0, -52);
        EXPECT_EQ(s.run(1.0, 0, {{0, -1.0}, {0, 0}, {0, 1.0}}), 7);
        EXPECT_EQ(s.kinds(), "gfg");
        EXPECT_EQ(s.h.calls[2].t, std::nextafter(1.0, 2.0));
    }
}

TEST(WolfeLineSearch, FailureStatuses) {
    struct failure_case {
        const char* name;
        int approx, model_step, ntries, nline, nshrink, pert_growths;
        std::vector<line_values> script;
        int status;
        const char* kinds;
    };
    const failure_case cases[] = {
        // 3: with ntries = 1 no expansion step is made.
        {"3 without expansion", 0, 0, 1, 50, 10, 0, {{0, -0.5}, {0.5, 0}}, 3, "gf"},
        {"3 without expansion, approximate", 1, 0, 1, 50, 10, 0, {{0, -0.5}, {0.5, 0}}, 3, "gf"},
        // A value equal to the ceiling is not above it: no contraction.
        {"3 with the value on the ceiling", 1, 0, 1, 50, 10, 0, {{0, -0.5}, {1.0 + 1e-6 * 1.0, 0}}, 3, "gf"},
        // 4: nline = 0 ends the search as soon as a bracket exists.
        {"4 at once", 0, 0, 50, 0, 10, 0, {{0, 0.5}}, 4, "g"},
        {"4 after an expansion", 1, 0, 50, 0, 10, 0, {{0, -1}, {0, 0}, {0, 1}}, 4, "gfg"},
        {"4 after nline trials", 1, 0, 50, 1, 10, 0, {{0, 1}, {5, 0.5}}, 4, "gb"},
        {"4 with negative nline", 1, 1, 50, -2, 10, 0, {{5, 1}}, 4, "b"},
        // 6: the contraction gives up in the bracketing stage once more than
        // neps (5) growths have been made in the solve.
        {"6 in the bracketing stage", 1, 0, 1, 50, 0, 5, {{0, -0.5}, {5, 0}}, 6, "gf"},
        {"6 in the bracketed stage", 1, 0, 50, 50, 0, 5, {{0, 1}, {5, -0.5}}, 6, "gb"},
        {"6 in ordinary mode", 0, 0, 50, 50, 0, 5, {{0, 1}, {5, -0.5}}, 6, "gb"},
        // 11 from every kind of evaluation.
        {"11 at the first trial", 1, 1, 2, 50, 10, 0, {}, 11, "bbb"},
        {"11 at the value before expanding", 1, 0, 50, 50, 10, 0, {{0, -0.5}, {kNaN, 0}}, 11, "gf"},
        {"11 at an expansion", 1, 0, 2, 50, 10, 0, {{0, -0.5}, {0, 0}}, 11, "gfggg"},
        {"11 in the bracketed stage", 0, 0, 50, 50, 10, 0, {{0, 1}}, 11, "gb"},
        {"11 inside the contraction", 1, 0, 50, 50, 10, 0, {{0, -0.5}, {5, 0}}, 11, "gfb"},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.name);
        line_fixture s(c.approx);
        s.h.parm.ntries = c.ntries;
        s.h.parm.nline = c.nline;
        s.h.parm.nshrink = c.nshrink;
        s.h.set_script(c.script);
        s.h.prepare(1.0, -1.0, 1.0, c.model_step);
        s.h.ctx.pert_growths = c.pert_growths;
        EXPECT_EQ(wolfe_line_search(&s.h.ctx), c.status);
        EXPECT_EQ(s.kinds(), c.kinds);
        EXPECT_EQ(s.h.ctx.value_count, s.h.values_made());
        EXPECT_EQ(s.h.ctx.grad_count, s.h.grads_made());
        EXPECT_EQ(s.h.x[0], 0.0);
    }
}

TEST(WolfeLineSearch, ContractionGivingUpInTheBracketedStage) {
    // Bracket [0, 1] with an unknown value at 1. The secant trial 0.5 has a
    // negative slope and a value above the ceiling; the contraction gives up
    // at once (nshrink = 0). With growths to spare, 0.5 becomes the lower end
    // and the old upper end 1 comes back, so the next trial lies in (0.5, 1).
    struct give_up_case {
        int growths_before;
        int status;
        std::size_t calls;
    };
    const give_up_case cases[] = {{5, 6, 2}, {0, 0, 3}};
    for (int cubic_ok : {0, 1}) {
        for (const give_up_case& c : cases) {
            SCOPED_TRACE(std::to_string(cubic_ok) + " " + std::to_string(c.growths_before));
            line_fixture s(1);
            s.h.parm.nshrink = 0;
            s.h.set_script({{0, 1}, {5, -0.5}, {0.5, -0.5}});
            s.h.prepare(1.0, -1.0, 1.0, 0);
            s.h.ctx.cubic_ok = cubic_ok;
            s.h.ctx.pert_growths = c.growths_before;
            EXPECT_EQ(wolfe_line_search(&s.h.ctx), c.status);
            ASSERT_EQ(s.h.calls.size(), c.calls);
            EXPECT_EQ(s.h.calls[1].t, 0.5);
            EXPECT_EQ(s.h.ctx.pert_growths, c.growths_before + 1);
            // Growth from the value 5 at 0.5: f_limit = 1 + 10 * (5 - 1).
            EXPECT_EQ(s.h.ctx.f_limit, 41.0);
            if (c.calls == 3) {
                EXPECT_GT(s.h.calls[2].t, 0.5);
                EXPECT_LT(s.h.calls[2].t, 1.0);
            }
        }
    }
}

// f = -t never turns: the bracketing stage expands until ntries and gives up
// with status 3. With the counters started a few calls below INT_MAX they
// end at INT_MAX; wrapping would be undefined behaviour and used to report
// negative counts (a huge ntries reaches the same state after 2^31 calls).
TEST(WolfeLineSearch, CountersSaturateOnAnUnboundedLine) {
    for (int approx : {0, 1}) {
        SCOPED_TRACE(approx);
        search_harness h(1);
        h.parm.AWolfe = approx;
        h.parm.ntries = 20;
        h.set_line([](double t) { return line_values{-t, -1.0}; });
        h.prepare(0.0, -1.0, 1.0, 1);
        h.ctx.value_count = INT_MAX - 5;
        h.ctx.grad_count = INT_MAX - 5;
        EXPECT_EQ(wolfe_line_search(&h.ctx), CG_STATUS_SLOPE_NEGATIVE);
        EXPECT_GT(h.values_made(), 5);
        EXPECT_GT(h.grads_made(), 5);
        EXPECT_EQ(h.ctx.value_count, INT_MAX);
        EXPECT_EQ(h.ctx.grad_count, INT_MAX);
    }
}

}  // namespace
