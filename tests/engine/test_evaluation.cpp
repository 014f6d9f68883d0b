// Guarded evaluation: which callbacks are called for each request, the trial
// point and slope, the plain-mode acceptance of values, the step reductions of
// the recovering modes and their effect on trial_step and expand_rate, and the
// counters (checked against the calls actually made).
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "test_helpers.h"

namespace {

// Drives evaluate_at_step through search_harness, whose callbacks log each call, then checks the
// return code, the trial fields, the step and the two counters. An accepted evaluation returns 0
// and a rejected one 11. Fields are preloaded with odd values such as 456.0 or 9.0, so that a
// write to a field that must stay alone shows up. Cases in the tables each start from a fresh
// harness, since the call log, the answer index and the counters accumulate. Callbacks have to be
// installed before the evaluation.
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// f(x) = sum (i+1) x_i^2 on three variables, gradient 2 (i+1) x_i.
void set_bowl(search_harness& h) {
    // n is copied into the closure. The weight i + 1 differs per coordinate, so a mixed-up index
    // changes both the value and the gradient.
    h.objective = [n = h.n](const double* p) {
        double f = 0;
        for (int i = 0; i < n; i++) f += (i + 1) * p[i] * p[i];
        return f;
    };
    h.gradient = [n = h.n](double* out, const double* p) {
        for (int i = 0; i < n; i++) out[i] = 2.0 * (i + 1) * p[i];
    };
}

// Runs every request in plain and both recovering modes with finite answers, so no retry occurs
// and only the request and the combined callback decide which calls are made.
TEST(Evaluation, CallbacksPointAndSlopeForEachRequest) {
    struct request_case {
        const char* what;
        bool with_valgrad;
        const char* kinds;  // callback calls in order
    };
    // Only "fg" uses the combined callback when it is present; "f" and "g" keep their own. Without
    // it the gradient is asked for before the value, hence "gf".
    const request_case cases[] = {
        {"fg", false, "gf"}, {"fg", true, "b"}, {"f", false, "f"},
        {"f", true, "f"},    {"g", false, "g"}, {"g", true, "g"},
    };
    for (const char* mode : {"n", "y", "p"}) {
        for (const request_case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " " + mode + (c.with_valgrad ? " valgrad" : ""));
            search_harness h(3);
            set_bowl(h);
            if (c.with_valgrad) h.enable_valgrad();
            // With step 0.25 along dir the trial point is (0.75, -1, 1). These numbers are exact
            // in binary, which is what allows plain equality on the results below.
            h.x = {1, -2, 0.5};
            h.dir = {-1, 4, 2};
            h.ctx.trial_step = 0.25;
            h.ctx.trial_f = 123.0;
            h.ctx.trial_slope = 456.0;
            h.ctx.expand_rate = 7.0;

            ASSERT_EQ(evaluate_at_step(c.what, mode, &h.ctx), 0);
            std::string kinds;
            for (const recorded_call& r : h.calls) kinds += r.kind;
            EXPECT_EQ(kinds, c.kinds);
            // A combined call adds one to both counters, as values_made() and grads_made() both
            // include the 'b' calls.
            EXPECT_EQ(h.ctx.value_count, h.values_made());
            EXPECT_EQ(h.ctx.grad_count, h.grads_made());
            EXPECT_TRUE(h.length_ok);

            const std::vector<double> xt = {1 - 0.25, -2 + 1.0, 0.5 + 0.5};
            EXPECT_EQ(h.x_trial, xt);
            EXPECT_EQ(h.ctx.trial_step, 0.25);
            bool value = std::string(c.what) != "g";
            bool grad = std::string(c.what) != "f";
            // The value at (0.75, -1, 1) is 0.5625 + 2 + 3 = 5.5625. A gradient-only request has
            // to leave the preloaded 123.0.
            EXPECT_EQ(h.ctx.trial_f, value ? 0.75 * 0.75 + 2 * 1.0 + 3 * 1.0 : 123.0);
            if (grad) {
                EXPECT_EQ(h.g_trial, (std::vector<double>{1.5, -4, 6}));
                // The slope is g_trial times dir: 1.5 * -1, -4 * 4 and 6 * 2 add up to -5.5.
                EXPECT_EQ(h.ctx.trial_slope, -1.5 - 16 + 12);
            } else {
                EXPECT_EQ(h.ctx.trial_slope, 456.0);
            }
            // Only a clean gradient evaluation in a recovering mode sets the rate.
            bool recovering = std::string(mode) != "n";
            EXPECT_EQ(h.ctx.expand_rate, recovering && grad ? h.parm.expand_fac : 7.0);
            // The current point and its gradient are inputs here: at a nonzero step the new
            // gradient goes to g_trial, and g keeps its zeros.
            EXPECT_EQ(h.x, (std::vector<double>{1, -2, 0.5}));
            EXPECT_EQ(h.g, (std::vector<double>{0, 0, 0}));
        }
    }
}

// At step zero a plain "fg" writes the gradient into g instead of g_trial and computes no slope,
// so a NaN gradient goes through with 0 and the value alone decides the return code.
TEST(Evaluation, PlainFgAtStepZeroFillsGAndTestsOnlyTheValue) {
    struct start_case {
        double f;
        double slope;
        int expected;
    };
    const start_case cases[] = {
        {2.0, 1.0, 0},   {2.0, kNaN, 0},      {kInf, 1.0, 0},      {-kInf, 1.0, 0},
        {kNaN, 1.0, 11}, {DBL_MAX, 1.0, 11}, {-DBL_MAX, 1.0, 11},
    };
    for (bool with_valgrad : {false, true}) {
        for (const start_case& c : cases) {
            SCOPED_TRACE(c.f);
            search_harness h(1);
            h.x[0] = 3.0;
            // The gradient callback returns c.slope unchanged, so for n = 1 that same number must
            // turn up in g[0].
            h.set_line([&](double) { return line_values{c.f, c.slope}; });
            if (with_valgrad) h.enable_valgrad();
            h.ctx.trial_step = 0.0;
            h.ctx.trial_slope = 77.0;
            h.g_trial[0] = 88.0;
            h.ctx.expand_rate = 9.0;

            EXPECT_EQ(evaluate_at_step("fg", "n", &h.ctx), c.expected);
            EXPECT_EQ(h.x_trial[0], 3.0);
            // NaN never equals itself, so that case needs its own test. The gradient is stored
            // even when the value is rejected.
            EXPECT_TRUE(std::isnan(c.slope) ? std::isnan(h.g[0]) : h.g[0] == c.slope);
            EXPECT_EQ(h.g_trial[0], 88.0);
            EXPECT_EQ(h.ctx.trial_slope, 77.0);
            EXPECT_EQ(h.ctx.value_count, 1);
            EXPECT_EQ(h.ctx.grad_count, 1);
            EXPECT_EQ(h.ctx.expand_rate, 9.0);
        }
    }
}

// Away from step zero each requested quantity is tested: the value for "f", the slope for "g",
// both for "fg". Infinities pass, while NaN and plus or minus DBL_MAX give 11.
TEST(Evaluation, PlainModeRejectsOnlyNaNAndLargestFiniteValues) {
    struct plain_case {
        const char* what;
        double f, slope;
        int expected;
    };
    // Rows such as {"f", 1.0, kNaN, 0} and {"g", kNaN, 1.0, 0} put the bad number in the quantity
    // that was not requested, which must not matter.
    const plain_case cases[] = {
        {"f", kInf, 0, 0},       {"f", -kInf, 0, 0},      {"f", kNaN, 0, 11},
        {"f", DBL_MAX, 0, 11},   {"f", -DBL_MAX, 0, 11},  {"f", 1.0, kNaN, 0},
        {"g", 0, kInf, 0},       {"g", 0, kNaN, 11},      {"g", 0, -DBL_MAX, 11},
        {"g", kNaN, 1.0, 0},     {"fg", 1.0, -kInf, 0},   {"fg", kNaN, 1.0, 11},
        {"fg", 1.0, DBL_MAX, 11}, {"fg", DBL_MAX, 1.0, 11},
    };
    for (const plain_case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " " + std::to_string(c.f) + " " + std::to_string(c.slope));
        search_harness h(1);
        h.set_line([&](double) { return line_values{c.f, c.slope}; });
        h.ctx.trial_step = 0.5;
        EXPECT_EQ(evaluate_at_step(c.what, "n", &h.ctx), c.expected);
        // One attempt only, the step untouched.
        EXPECT_EQ(h.calls.size(), std::string(c.what) == "fg" ? 2u : 1u);
        EXPECT_EQ(h.ctx.trial_step, 0.5);
        EXPECT_EQ(h.x_trial[0], 0.5);
    }
}

TEST(Evaluation, ModesAreWholeStrings) {
    // Codes that merely start like a recovering mode make no retry.
    for (const char* mode : {"yes", "pp", "", "N", "Y"}) {
        SCOPED_TRACE(mode);
        search_harness h(1);
        // Infinity tells the modes apart: plain mode accepts it after one call, while shrink mode
        // would reject it and try again.
        h.set_line([](double) { return line_values{kInf, 1.0}; });
        h.ctx.trial_step = 1.0;
        EXPECT_EQ(evaluate_at_step("f", mode, &h.ctx), 0);
        EXPECT_EQ(h.calls.size(), 1u);
    }
    // Unknown requests call nothing.
    search_harness h(1);
    h.set_line([](double) { return line_values{1.0, 1.0}; });
    h.ctx.trial_step = 1.0;
    // An unknown request still returns 0, so the return code alone does not prove that anything
    // was evaluated.
    EXPECT_EQ(evaluate_at_step("gf", "y", &h.ctx), 0);
    EXPECT_EQ(evaluate_at_step("fgx", "n", &h.ctx), 0);
    EXPECT_TRUE(h.calls.empty());
}

// The text codes are parsed into the request enums once; both forms make the
// same calls and leave the same record, for every code the engine uses and
// for unknown ones, with a first attempt that fails and one that does not.
TEST(Evaluation, TextCodesAndRequestEnumsAgree) {
    struct code {
        const char* text;
        eval_request request;
    } whats[] = {{"f", eval_request::value},
                 {"g", eval_request::gradient},
                 {"fg", eval_request::value_and_gradient},
                 {"gf", eval_request::none}};
    struct mode {
        const char* text;
        eval_recovery recovery;
    } modes[] = {{"y", eval_recovery::shrink},
                 {"p", eval_recovery::pull_back},
                 {"n", eval_recovery::none},
                 {"yes", eval_recovery::none}};
    for (const code& w : whats) {
        for (const mode& m : modes) {
            for (bool fail_first : {false, true}) {
                SCOPED_TRACE(std::string(w.text) + "/" + m.text + (fail_first ? " failing first" : ""));
                search_harness by_text(1), by_enum(1);
                for (search_harness* h : {&by_text, &by_enum}) {
                    // set_answers also installs the combined callback, so each attempt uses one
                    // answer, even for "fg". With fail_first two attempts fail and the third
                    // succeeds: shrinking tries 2, 0.2, 0.02 and pulling back 2, 1.8, 1.64.
                    h->set_answers([fail_first](int k, double t) {
                        if (fail_first && k < 2) return line_values{kNaN, kNaN};
                        return line_values{t * t, 2.0 * t};
                    });
                    h->ctx.trial_step = 2.0;
                    h->ctx.prev_step = 1.0;
                    // No case should produce a negative rate by itself, so -1 makes an untouched
                    // expand_rate easy to recognise.
                    h->ctx.expand_rate = -1.0;
                }
                int a = evaluate_at_step(w.text, m.text, &by_text.ctx);
                int b = evaluate_at_step(w.request, m.recovery, &by_enum.ctx);
                // In plain mode with a failing first answer both forms must return the same
                // failure. The trial value and slope are not compared, since they may be NaN and
                // NaN is unequal to itself.
                EXPECT_EQ(a, b);
                EXPECT_EQ(by_text.points(), by_enum.points());
                EXPECT_EQ(by_text.count('f'), by_enum.count('f'));
                EXPECT_EQ(by_text.count('b'), by_enum.count('b'));
                EXPECT_EQ(by_text.ctx.trial_step, by_enum.ctx.trial_step);
                EXPECT_EQ(by_text.ctx.expand_rate, by_enum.ctx.expand_rate);
                EXPECT_EQ(by_text.ctx.value_count, by_enum.ctx.value_count);
                EXPECT_EQ(by_text.ctx.grad_count, by_enum.ctx.grad_count);
            }
        }
    }
}

TEST(Evaluation, ShrinkModeRetriesWithDecayedSteps) {
    // Non-finite above t = 0.05: from t = 2 the attempts are 2, 0.2, 0.02.
    struct shrink_case {
        const char* what;
        bool bad_value;  // which quantity goes bad
        double expected_rate;
    };
    const shrink_case cases[] = {
        {"f", true, 9.0},      // expand_rate untouched for values only
        {"fg", true, 1.3},     // nan_rho
        {"fg", false, 1.3},
        {"g", false, 1.3},
    };
    // Shrink mode is stricter than plain mode: infinities count as bad here too.
    for (double bad : {kNaN, kInf, -kInf, DBL_MAX, -DBL_MAX}) {
        for (const shrink_case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " " + std::to_string(bad));
            search_harness h(1);
            h.set_line([&](double t) {
                bool out = t > 0.05;
                // Only the quantity picked by bad_value is spoiled beyond 0.05; the other stays
                // finite, so for "fg" each one is shown to force retries alone.
                return line_values{out && c.bad_value ? bad : t * t, out && !c.bad_value ? bad : 2 * t};
            });
            h.ctx.trial_step = 2.0;
            h.ctx.expand_rate = 9.0;
            ASSERT_EQ(evaluate_at_step(c.what, "y", &h.ctx), 0);
            // Written as repeated products to round as the successive reductions do; the literal
            // 0.02 could differ in the last bit under exact comparison.
            const double expected_step = 2.0 * 0.1 * 0.1;
            EXPECT_EQ(h.ctx.trial_step, expected_step);
            EXPECT_EQ(h.x_trial[0], expected_step);
            EXPECT_EQ(h.ctx.expand_rate, c.expected_rate);
            EXPECT_EQ(h.ctx.value_count, h.values_made());
            EXPECT_EQ(h.ctx.grad_count, h.grads_made());
            // Three attempts cost one call each, or two for "fg" because no combined callback is
            // set.
            int attempts = std::string(c.what) == "fg" ? 6 : 3;
            EXPECT_EQ(static_cast<int>(h.calls.size()), attempts);
            if (std::string(c.what) != "g") {
                EXPECT_EQ(h.ctx.value_count, 3);
            }
        }
    }
}

TEST(Evaluation, PullBackModeMovesTowardPreviousStep) {
    search_harness h(1);
    std::vector<double> tried;
    // A "g" request evaluates this function once per attempt, so tried lists exactly the steps
    // attempted.
    h.set_line([&](double t) {
        tried.push_back(t);
        return line_values{0.0, t > 1.5 ? kNaN : -1.0};
    });
    h.ctx.prev_step = 1.0;
    h.ctx.trial_step = 2.0;
    ASSERT_EQ(evaluate_at_step("g", "p", &h.ctx), 0);
    // 2, then one fifth of the way back to 1 each time.
    double s1 = 1.0 + 0.8 * (2.0 - 1.0);
    double s2 = 1.0 + 0.8 * (s1 - 1.0);
    double s3 = 1.0 + 0.8 * (s2 - 1.0);
    double s4 = 1.0 + 0.8 * (s3 - 1.0);
    ASSERT_EQ(tried.size(), 5u);
    EXPECT_EQ(tried, (std::vector<double>{2.0, s1, s2, s3, s4}));
    EXPECT_DOUBLE_EQ(s1, 1.8);
    EXPECT_DOUBLE_EQ(s2, 1.64);
    EXPECT_DOUBLE_EQ(s3, 1.512);
    EXPECT_EQ(h.ctx.trial_step, s4);
    EXPECT_EQ(h.ctx.expand_rate, h.parm.nan_rho);
    EXPECT_EQ(h.ctx.grad_count, 5);
}

TEST(Evaluation, RecoveryGivesUpAfterNtriesRetries) {
    struct limit_case {
        int ntries;
        int attempts;
    };
    // The first attempt is always made and ntries counts only the retries after it, so zero and
    // negative limits both give one attempt.
    const limit_case cases[] = {{0, 1}, {-3, 1}, {1, 2}, {4, 5}};
    for (const char* mode : {"y", "p"}) {
        for (const limit_case& c : cases) {
            SCOPED_TRACE(std::string(mode) + " " + std::to_string(c.ntries));
            search_harness h(1);
            h.parm.ntries = c.ntries;
            // The slope is NaN at every step, so no retry can succeed, while the value -t stays
            // finite and identifies the attempt it came from.
            h.set_line([](double t) { return line_values{-t, kNaN}; });
            h.ctx.trial_step = 3.0;
            h.ctx.prev_step = 0.5;
            h.ctx.expand_rate = 9.0;
            EXPECT_EQ(evaluate_at_step("fg", mode, &h.ctx), 11);
            EXPECT_EQ(h.ctx.value_count, c.attempts);
            EXPECT_EQ(h.ctx.grad_count, c.attempts);
            EXPECT_EQ(h.ctx.value_count, h.values_made());
            // The step on entry is kept; the trial fields hold the last attempt.
            EXPECT_EQ(h.ctx.trial_step, 3.0);
            EXPECT_EQ(h.ctx.trial_f, -h.x_trial[0]);
            EXPECT_EQ(h.x_trial[0], h.calls.back().t);
            EXPECT_TRUE(std::isnan(h.ctx.trial_slope));
            EXPECT_EQ(h.ctx.expand_rate, 9.0);
        }
    }
}

TEST(Evaluation, CountersAccumulateAcrossCalls) {
    search_harness h(3);
    set_bowl(h);
    h.dir = {1, 1, 1};
    h.ctx.trial_step = 1.0;
    ASSERT_EQ(evaluate_at_step("fg", "n", &h.ctx), 0);
    ASSERT_EQ(evaluate_at_step("g", "y", &h.ctx), 0);
    ASSERT_EQ(evaluate_at_step("f", "p", &h.ctx), 0);
    // Enabled only for the last request. Values come from the first, third and fourth requests and
    // gradients from the first, second and fourth, giving 3 of each.
    h.enable_valgrad();
    ASSERT_EQ(evaluate_at_step("fg", "y", &h.ctx), 0);
    EXPECT_EQ(h.ctx.value_count, 3);
    EXPECT_EQ(h.ctx.grad_count, 3);
    EXPECT_EQ(h.ctx.value_count, h.values_made());
    EXPECT_EQ(h.ctx.grad_count, h.grads_made());
}

// The counters stop at INT_MAX instead of wrapping: every kind of request,
// with and without the combined callback and with retries, started one or
// two calls below the limit.
TEST(Evaluation, CountersSaturateAtIntMax) {
    struct request {
        const char* what;
        const char* nan_mode;
        bool valgrad;
        bool fail_first;   // the first attempt is NaN, so the recovering modes retry
    };
    const request cases[] = {
        {"f", "n", false, false},  {"g", "n", false, false},  {"fg", "n", false, false},
        {"fg", "n", true, false},  {"fg", "y", false, true},  {"fg", "y", true, true},
        {"g", "p", false, true},   {"f", "y", false, true},
    };
    for (const request& c : cases) {
        for (int start : {INT_MAX - 1, INT_MAX}) {
            SCOPED_TRACE(std::string(c.what) + "/" + c.nan_mode + (c.valgrad ? "/valgrad" : "") +
                         " from " + std::to_string(start));
            search_harness h(1);
            h.set_answers([&c](int k, double) {
                // k counts callback calls, not attempts. For "fg" with separate callbacks the two
                // NaN answers spoil one attempt; with the combined callback, or for "f" or "g"
                // alone, they spoil two.
                if (c.fail_first && k < 2) return line_values{kNaN, kNaN};
                return line_values{1.0, -1.0};
            });
            // set_answers has installed the combined callback, so the cases without it must remove
            // it afterwards.
            if (!c.valgrad) h.ctx.valgrad = nullptr;
            h.ctx.trial_step = 1.0;
            h.ctx.prev_step = 0.5;
            h.ctx.value_count = start;
            h.ctx.grad_count = start;
            ASSERT_EQ(evaluate_at_step(c.what, c.nan_mode, &h.ctx), 0);
            // The counter of a quantity that was not requested stays at start. The other ends at
            // INT_MAX even where three attempts from INT_MAX - 1 would pass it by two.
            EXPECT_EQ(h.ctx.value_count, std::string(c.what) == "g" ? start : INT_MAX);
            EXPECT_EQ(h.ctx.grad_count, std::string(c.what) == "f" ? start : INT_MAX);
        }
    }
}

}  // namespace
