// Acceptance test and bracket contraction. The contraction is driven by
// scripted (value, slope) answers on a one-dimensional line (x = 0, dir = 1,
// so every trial point is the trial step itself), which fixes exactly which
// branch each trial takes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "bracket.h"
#include "interpolation.h"
#include "test_helpers.h"

namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(TrialAccepted, WolfeAndApproximateWolfeInclusive) {
    // start_f 1, thresholds chosen exactly representable: at t = 2 the Wolfe
    // value bound is 1 + 2 * (-0.25) = 0.5; the slope must lie in [-0.75, 0.5]
    // for the approximate test.
    struct accept_case {
        const char* name;
        int model_step, approx;
        double f, s;
        int expected;
    };
    const double below_curv = std::nextafter(-0.75, -1.0);
    const accept_case cases[] = {
        {"Wolfe on both bounds", 1, 0, 0.5, -0.75, 1},
        {"Wolfe has no upper slope bound", 1, 0, 0.25, 3.0, 1},
        {"not from a model", 0, 0, 0.5, -0.75, 0},
        {"not from a model, approximate", 0, 1, 1.0, 0.25, 0},
        {"slope below curvature bound", 1, 1, 0.5, below_curv, 0},
        {"value above Wolfe bound", 1, 0, std::nextafter(0.5, 1.0), -0.6, 0},
        {"approximate on both bounds", 1, 1, 1.5, 0.5, 1},
        {"approximate, value above ceiling", 1, 1, std::nextafter(1.5, 2.0), 0.25, 0},
        {"approximate, slope above its bound", 1, 1, 1.0, std::nextafter(0.5, 1.0), 0},
        {"approximate test off", 1, 0, 1.0, 0.25, 0},
        {"NaN slope", 1, 1, 0.5, kNaN, 0},
        {"NaN value", 1, 1, kNaN, 0.25, 0},
    };
    for (const accept_case& c : cases) {
        SCOPED_TRACE(c.name);
        search_harness h(1);
        h.ctx.model_step = c.model_step;
        h.ctx.approx_wolfe = c.approx;
        h.ctx.start_f = 1.0;
        h.ctx.decrease_slope = -0.25;
        h.ctx.curvature_slope = -0.75;
        h.ctx.awolfe_slope = 0.5;
        h.ctx.f_limit = 1.5;
        h.ctx.trial_step = 2.0;
        h.ctx.trial_f = c.f;
        h.ctx.trial_slope = c.s;
        EXPECT_EQ(trial_accepted(&h.ctx), c.expected);
    }

    // The value test compares the difference f - start_f with t decrease_slope:
    // with start_f = -2 and t decrease_slope = -0.3, f = -2.3 gives a difference
    // of -0.2999999999999998 and fails, though f <= start_f + t decrease_slope
    // would hold.
    search_harness h(1);
    h.ctx.model_step = 1;
    h.ctx.approx_wolfe = 0;
    h.ctx.start_f = -2.0;
    h.ctx.decrease_slope = -0.3;
    h.ctx.curvature_slope = -0.9;
    h.ctx.trial_step = 1.0;
    h.ctx.trial_f = -2.3;
    h.ctx.trial_slope = -0.5;
    EXPECT_EQ(trial_accepted(&h.ctx), 0);
    h.ctx.trial_f = std::nextafter(-2.3, -3.0);
    EXPECT_EQ(trial_accepted(&h.ctx), 1);
}

// Bracket of a rising value with negative slopes at both ends, as the line
// search hands it over: [0, 1] with f(0) = start_f = 1.
struct shrink_fixture {
    search_harness h{1};
    double a = 0, fa = 1, da = -1, b = 1, fb = 2, db = -0.5;

    explicit shrink_fixture(int approx = 1) {
        h.parm.AWolfe = approx;
        h.prepare(1.0, -1.0, 0.0, 1);
    }
    int run() { return shrink_bracket(a, fa, da, b, fb, db, &h.ctx); }
    void expect_bracket_unchanged() const {
        EXPECT_EQ(a, 0.0);
        EXPECT_EQ(fa, 1.0);
        EXPECT_EQ(da, -1.0);
        EXPECT_EQ(b, 1.0);
        EXPECT_EQ(fb, 2.0);
        EXPECT_EQ(db, -0.5);
    }
};

TEST(ShrinkBracket, GivingUpEnlargesThePerturbation) {
    struct give_up_case {
        const char* name;
        int relative;
        double start_f, fb, small_f;
        double pert_eps, f_limit;
        int relative_after;
    };
    const give_up_case cases[] = {
        {"relative", 1, 2.0, 3.0, 0.0, 5.0, 12.0, 1},
        {"relative, negative f", 1, -2.0, 3.0, 0.0, 25.0, 48.0, 1},
        // Bit for bit: (egrow (fb - start_f)) / |start_f|, then start_f +
        // |start_f| pert_eps; grouping the quotient first, or the shortcut
        // start_f + egrow (fb - start_f), round otherwise.
        {"relative, rounding", 1, 0.7, 1.9, 0.0, 10.0 * (1.9 - 0.7) / 0.7, 0.7 + 0.7 * (10.0 * (1.9 - 0.7) / 0.7), 1},
        {"absolute", 0, 2.0, 3.0, 0.0, 10.0, 12.0, 0},
        // pert_eps keeps its old value when f is exactly 0.
        {"relative at f = 0", 1, 0.0, 0.5, 0.0, 1e-6, 1.0, 1},
        // A tiny upper value turns the perturbation absolute for good.
        {"tiny f", 1, -0.01, 0.0005, 1e-3, 10.0 * (0.0005 - -0.01), -0.01 + 10.0 * (0.0005 - -0.01), 0},
    };
    for (int nshrink : {0, -4}) {
        for (const give_up_case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " nshrink " + std::to_string(nshrink));
            shrink_fixture s;
            s.h.parm.nshrink = nshrink;
            s.h.ctx.pert_relative = c.relative;
            s.h.ctx.start_f = c.start_f;
            s.h.ctx.small_f = c.small_f;
            s.h.ctx.pert_growths = 2;
            s.fa = c.start_f;
            s.fb = c.fb;
            EXPECT_EQ(s.run(), SHRINK_GAVE_UP);
            EXPECT_TRUE(s.h.calls.empty());
            EXPECT_EQ(s.h.ctx.pert_eps, c.pert_eps);
            EXPECT_EQ(s.h.ctx.f_limit, c.f_limit);
            EXPECT_EQ(s.h.ctx.pert_relative, c.relative_after);
            EXPECT_EQ(s.h.ctx.pert_growths, 3);
            EXPECT_EQ(s.fb, c.fb);
        }
    }
}

TEST(ShrinkBracket, TinyTestUsesLatestUpperValueGrowthUsesEntryValue) {
    struct latest_case {
        double upper_f;  // value of the one trial, which becomes the upper end
        int relative_after;
        double pert_eps;
    };
    const latest_case cases[] = {
        {0.0005, 0, 10.0 * (5.0 - -0.01)},
        {0.5, 1, 10.0 * (5.0 - -0.01) / 0.01},
    };
    for (const latest_case& c : cases) {
        SCOPED_TRACE(c.upper_f);
        shrink_fixture s;
        s.h.parm.nshrink = 1;
        s.h.ctx.start_f = -0.01;
        s.h.ctx.f_limit = -0.0099;
        s.h.ctx.small_f = 1e-3;
        s.fa = -0.01;
        s.fb = 5.0;
        s.h.set_script({{c.upper_f, -0.5}});
        EXPECT_EQ(s.run(), SHRINK_GAVE_UP);
        EXPECT_EQ(s.h.calls.size(), 1u);
        EXPECT_EQ(s.h.ctx.pert_relative, c.relative_after);
        EXPECT_EQ(s.h.ctx.pert_eps, c.pert_eps);
        EXPECT_EQ(s.fb, 5.0);
    }
}

TEST(ShrinkBracket, NonNegativeSlopeBecomesTheUpperEnd) {
    // In the ordinary Wolfe mode the bracket holds the modified function:
    // slope -0.05 is 0.05 after the shift of 0.1.
    struct upper_case {
        int approx;
        double f, s;
    };
    const upper_case cases[] = {{1, 1.5, 0.2}, {1, 1.5, 0.0}, {0, 1.5, -0.05}};
    for (const upper_case& c : cases) {
        SCOPED_TRACE(c.approx);
        shrink_fixture s(c.approx);
        s.h.set_script({{c.f, c.s}});
        EXPECT_EQ(s.run(), SHRINK_FOUND_UPPER);
        ASSERT_EQ(s.h.calls.size(), 1u);
        const double T = s.h.calls[0].t;
        EXPECT_EQ(T, cubic_minimizer(0, 1, -1, 1, 2, -0.5));
        EXPECT_EQ(s.a, 0.0);
        EXPECT_EQ(s.fa, 1.0);
        EXPECT_EQ(s.da, -1.0);
        EXPECT_EQ(s.b, T);
        const double shift = c.approx ? 0.0 : s.h.ctx.decrease_slope;
        EXPECT_EQ(s.fb, c.approx ? c.f : c.f - T * shift);
        EXPECT_EQ(s.db, c.approx ? c.s : c.s - shift);
        EXPECT_GE(s.db, 0.0);
        EXPECT_EQ(s.h.ctx.value_count, 1);
        EXPECT_EQ(s.h.ctx.grad_count, 1);
    }
}

TEST(ShrinkBracket, FirstTrialKeepsTheCallersModelFlag) {
    // Both answers pass the Wolfe test (value 0.5, slope -0.5). The first one
    // only counts when the caller's step came from a model.
    struct flag_case {
        int caller_model_step;
        std::size_t calls;
    };
    const flag_case cases[] = {{1, 1}, {0, 2}};
    for (const flag_case& c : cases) {
        SCOPED_TRACE(c.caller_model_step);
        shrink_fixture s;
        s.h.ctx.model_step = c.caller_model_step;
        s.h.set_script({{0.5, -0.5}, {0.5, -0.5}});
        EXPECT_EQ(s.run(), 0);
        ASSERT_EQ(s.h.calls.size(), c.calls);
        EXPECT_EQ(s.h.ctx.model_step, 1);
        const double T1 = cubic_minimizer(0, 1, -1, 1, 2, -0.5);
        EXPECT_EQ(s.h.calls[0].t, T1);
        if (c.calls == 2) {
            // The first trial became the lower end; the second is the cubic
            // through the two most recent lower ends.
            EXPECT_EQ(s.h.calls[1].t, cubic_minimizer(T1, 0.5, -0.5, 0, 1, -1));
        }
        EXPECT_EQ(s.h.ctx.trial_step, s.h.calls.back().t);
        s.expect_bracket_unchanged();
    }
}

TEST(ShrinkBracket, ValueOnTheCeilingMovesTheLowerEnd) {
    // Only a value above f_limit moves the upper end: the first trial, with
    // its value exactly f_limit (and a slope below the curvature bound, so it
    // is not accepted), becomes the lower end that the second trial writes back.
    shrink_fixture s;
    const double ceiling = s.h.ctx.f_limit;
    s.h.set_script({{ceiling, -0.95}, {2.0, 1.0}});
    EXPECT_EQ(s.run(), SHRINK_FOUND_UPPER);
    ASSERT_EQ(s.h.calls.size(), 2u);
    EXPECT_EQ(s.a, s.h.calls[0].t);
    EXPECT_EQ(s.fa, ceiling);
    EXPECT_EQ(s.da, -0.95);
    EXPECT_EQ(s.b, s.h.calls[1].t);
}

TEST(ShrinkBracket, CubicOutsideTheBracketIsReplacedByTheMidpoint) {
    // An infinite upper value makes the cubic step NaN: the first trial is the
    // midpoint, and it is not accepted although it passes the Wolfe test.
    shrink_fixture s;
    s.fb = kInf;
    s.h.set_script({{0.5, -0.5}, {1.5, 0.3}});
    EXPECT_EQ(s.run(), SHRINK_FOUND_UPPER);
    ASSERT_EQ(s.h.calls.size(), 2u);
    EXPECT_EQ(s.h.calls[0].t, 0.5);
    EXPECT_EQ(s.a, 0.5);
    EXPECT_EQ(s.fa, 0.5);
    EXPECT_EQ(s.da, -0.5);
    EXPECT_EQ(s.b, s.h.calls[1].t);
    EXPECT_GT(s.b, 0.5);
    EXPECT_LT(s.b, 1.0);
}

TEST(ShrinkBracket, BisectsWhenTwoCubicStepsShrinkTooLittle) {
    // A steep rise at b keeps the cubic steps near a; the lower end creeps up
    // (slopes below the curvature bound, so nothing is accepted), the bracket
    // keeps more than 0.66 of its width, and the third trial bisects. The
    // fourth is a fresh cubic step on the new bracket, the fifth the cubic
    // through the two most recent lower ends (the midpoint and the fourth).
    shrink_fixture s;
    s.fb = 100.0;
    s.h.set_script({{0.9, -0.95}, {0.9, -0.95}, {0.5, -0.5}, {0.45, -0.95}, {0.5, -0.5}});
    EXPECT_EQ(s.run(), 0);
    ASSERT_EQ(s.h.calls.size(), 5u);
    const std::vector<double> t = s.h.points();
    EXPECT_EQ(t[0], cubic_minimizer(0, 1, -1, 1, 100, -0.5));
    EXPECT_EQ(t[1], cubic_minimizer(t[0], 0.9, -0.95, 0, 1, -1));
    EXPECT_GT(1.0 - t[1], 0.66);
    EXPECT_EQ(t[2], (t[1] + 1.0) / 2.0);  // passes the Wolfe test, not accepted
    EXPECT_EQ(t[3], cubic_minimizer(t[2], 0.5, -0.5, 1, 100, -0.5));
    EXPECT_EQ(t[4], cubic_minimizer(t[3], 0.45, -0.95, t[2], 0.5, -0.5));
    EXPECT_EQ(s.h.ctx.trial_step, t[4]);
    EXPECT_EQ(s.h.ctx.model_step, 1);
}

TEST(ShrinkBracket, GivesUpAfterNshrinkTrials) {
    for (int nshrink : {1, 3}) {
        SCOPED_TRACE(nshrink);
        shrink_fixture s;
        s.h.parm.nshrink = nshrink;
        s.h.set_script(std::vector<line_values>(nshrink, {3.0, -0.5}));
        EXPECT_EQ(s.run(), SHRINK_GAVE_UP);
        EXPECT_EQ(static_cast<int>(s.h.calls.size()), nshrink);
        // Growth from the entry value 2: egrow * (2 - 1) / 1.
        EXPECT_EQ(s.h.ctx.pert_eps, 10.0);
        EXPECT_EQ(s.h.ctx.f_limit, 11.0);
        EXPECT_EQ(s.h.ctx.pert_growths, 1);
        s.expect_bracket_unchanged();
        // Every trial moves the upper end down; each is a cubic step on
        // [0, B]. The first two shrink the bracket below 0.66 of its width,
        // so the third is a fresh cubic step rather than a bisection.
        const std::vector<double> t = s.h.points();
        EXPECT_EQ(t[0], cubic_minimizer(0, 1, -1, 1, 2, -0.5));
        if (nshrink == 3) {
            EXPECT_EQ(t[1], cubic_minimizer(0, 1, -1, t[0], 3, -0.5));
            EXPECT_EQ(t[2], cubic_minimizer(0, 1, -1, t[1], 3, -0.5));
            EXPECT_LT(t[2], t[1] / 2.0);
        }
    }
}

TEST(ShrinkBracket, FailedEvaluationEndsAtOnce) {
    for (double bad : {kNaN, std::numeric_limits<double>::max()}) {
        shrink_fixture s;
        s.h.set_script({{bad, -0.5}});
        EXPECT_EQ(s.run(), 11);
        EXPECT_EQ(s.h.calls.size(), 1u);
        EXPECT_EQ(s.h.ctx.pert_growths, 0);
        s.expect_bracket_unchanged();
    }
}

}  // namespace
