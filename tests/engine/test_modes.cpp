// Mode selection and work memory, the subspace test schedule (windows and
// doubling pauses), the restart requests around it, the entry and leave
// thresholds, and convergence of all three modes on the problem collection.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "limited_memory_fixture.h"
#include "problems.h"

namespace {

// These tests drive the solver at two levels. The lower level calls select_mode, work_doubles and
// subspace_test directly on an lm_solve fixture. Each such iteration feeds a chosen step and
// gradient through line_search_result, runs subspace_test on the shared state t.st, and then
// closes with accept_cg or next_iteration. Schedule, restart and threshold tests write their
// expectations as fields of that state. The upper level runs whole cg_descent solves, in work
// memory sized by a select_mode and work_doubles probe, and checks the returned status, counters
// and point.
struct mode_case {
    int memory, lbfgs, n;
    int mode, mem;
    long long work;
};

// Rows sit on both sides of each choice. Memory 0 gives plain CG even when LBFGS is 1. Memory 11
// with n = 11 counts as memory >= n, while memory 3 with n = 4 is still subspace mode. When memory
// exceeds n, mem is cut to n, so n = 5 stores 5 pairs and needs 2*5*6 + 20 = 80 doubles.
TEST(ModeSelection, ModeMemAndWorkSizeFollowTheTable) {
    const mode_case cases[] = {
        {0, 0, 100, CG_MODE_PLAIN, 0, 400},
        {0, 1, 100, CG_MODE_PLAIN, 0, 400},
        {11, 0, 5, CG_MODE_LBFGS, 5, 2 * 5 * 6 + 20},            // memory >= n
        {11, 0, 11, CG_MODE_LBFGS, 11, 2 * 11 * 12 + 44},
        {11, 1, 100, CG_MODE_LBFGS, 11, 2 * 11 * 101 + 400},
        {11, 0, 100, CG_MODE_SUBSPACE, 11, 17 * 100 + 42 * 11 + 5},  // 2167
        {3, 0, 4, CG_MODE_SUBSPACE, 3, 9 * 4 + 18 * 3 + 5},
        {11, 0, 0, CG_MODE_PLAIN, 0, 0},                          // no variables
        {11, 0, 1000000, CG_MODE_SUBSPACE, 11, 17LL * 1000000 + 42 * 11 + 5},
    };
    for (const mode_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "memory " << c.memory << " LBFGS " << c.lbfgs << " n " << c.n);
        cg_parameter_struct parm;
        cg_default(&parm);
        parm.memory = c.memory;
        parm.LBFGS = c.lbfgs;
        // The state starts zeroed because select_mode fills in the mode and mem that work_doubles
        // then reads; the order of the two calls matters.
        cg_solve_state st{};
        select_mode(&parm, c.n, &st);
        EXPECT_EQ(st.mode, c.mode);
        EXPECT_EQ(st.mem, c.mem);
        EXPECT_EQ(work_doubles(&st, c.n), c.work);
    }
}

// Pins where each subspace array starts after the 4n doubles at the front of the work. With n = 13
// and m = 4 coef_work starts at 26 + 52 + 48 + 32 + 5 = 163 and ends at 167, so the whole work is
// 52 + 167 = 219 doubles. That equals the size formula (m + 6)n + (3m + 9)m + 5. Unequal n and m
// make a mix-up of the two show as a wrong offset.
TEST(ModeSelection, SubspaceLayoutAtTheListedOffsetsAndOnlyTheFactorCleared) {
    const int n = 13, m = 4;
    lm_solve t(n, m, 0, 1);
    ASSERT_EQ(t.st.mode, CG_MODE_SUBSPACE);
    const double* base = t.work.data() + 4 * n;
    const struct {
        const char* name;
        const double* p;
        long offset;
    } arrays[] = {
        {"step_basis", t.st.sub.step_basis, 0},
        {"pending_step", t.st.sub.pending_step, n * m},
        {"basis_grad0", t.st.sub.basis_grad0, n + n * m},
        {"reduced_steps", t.st.sub.reduced_steps, 2 * n + n * m},
        {"basis_factor", t.st.sub.basis_factor, 2 * n + n * m + m * m},
        {"factor_new_col", t.st.sub.factor_new_col, 2 * n + n * m + 2 * m * m},
        {"reduced_diffs", t.st.sub.reduced_diffs, 2 * n + n * m + 2 * m * m + m + 1},
        {"pair_sy", t.st.sub.pair_sy, 2 * n + n * m + 3 * m * m + 2 * m + 3},
        {"pair_coef", t.st.sub.pair_coef, 2 * n + n * m + 3 * m * m + 3 * m + 3},
        {"reduced_dir", t.st.sub.reduced_dir, 2 * n + n * m + 3 * m * m + 4 * m + 3},
        {"red_grad", t.st.sub.red_grad, 2 * n + n * m + 3 * m * m + 5 * m + 3},
        {"red_work", t.st.sub.red_work, 2 * n + n * m + 3 * m * m + 6 * m + 4},
        {"red_new", t.st.sub.red_new, 2 * n + n * m + 3 * m * m + 7 * m + 4},
        {"coef_work", t.st.sub.coef_work, 2 * n + n * m + 3 * m * m + 8 * m + 5},
    };
    for (const auto& a : arrays) EXPECT_EQ(a.p - base, a.offset) << a.name;
    // coef_work (m entries) ends the block exactly.
    EXPECT_EQ(t.st.sub.coef_work + m, t.work.data() + t.work.size());

    // The work was filled with NaN: the factor is cleared, nothing else is.
    for (size_t i = 4 * n; i < t.work.size(); ++i) {
        const double* p = t.work.data() + i;
        // basis_factor is m by m, so exactly m * m = 16 entries must be zero. The others must
        // still be NaN, which has to be tested with isnan because NaN compares unequal to itself.
        bool in_factor = p >= t.st.sub.basis_factor && p < t.st.sub.basis_factor + m * m;
        if (in_factor) {
            EXPECT_EQ(*p, 0.0);
        } else {
            EXPECT_TRUE(std::isnan(*p)) << "entry " << i;
        }
    }
    EXPECT_EQ(t.st.sub.mem_used, 0);
    // With no columns stored, newest is -1.
    EXPECT_EQ(t.st.sub.newest, -1);
    EXPECT_EQ(t.st.sub.h0_scale, 1.0);
    EXPECT_EQ(t.st.sub.test_active, 1);
    EXPECT_EQ(t.st.sub.in_subspace, 0);
}

// With n = 7 and m = 5 the arrays start at 0, 35, 70 and 75 past the first 4n doubles and end at
// 80. The total of 28 + 80 = 108 matches 2m(n + 1) + 4n. Memory is below n here, so it is the
// LBFGS flag that selects the mode.
TEST(ModeSelection, LbfgsLayoutAtTheListedOffsets) {
    const int n = 7, m = 5;
    lm_solve t(n, m, 1, 2);
    ASSERT_EQ(t.st.mode, CG_MODE_LBFGS);
    const double* base = t.work.data() + 4 * n;
    EXPECT_EQ(t.st.lbfgs.steps - base, 0);
    EXPECT_EQ(t.st.lbfgs.diffs - base, n * m);
    EXPECT_EQ(t.st.lbfgs.pair_sy - base, 2 * n * m);
    EXPECT_EQ(t.st.lbfgs.pair_coef - base, 2 * n * m + m);
    EXPECT_EQ(t.st.lbfgs.pair_coef + m, t.work.data() + t.work.size());
    // The subspace test has to be off in this mode, since its arrays have no room in this layout.
    EXPECT_EQ(t.st.sub.test_active, 0);
    EXPECT_EQ(t.st.lbfgs.newest, -1);
}

// ---- Test schedule ----

struct schedule_case {
    const char* label;
    int memory, sub_check, sub_skip, iterations;
    std::vector<std::pair<int, int>> runs;   // inclusive ranges of iterations with a test
    std::vector<std::pair<int, int>> pauses; // (iteration where a pause starts, its skip_len)
};

// Iterations along random directions in n = 60 never bring the gradient close
// to the span of 11 steps, so no entry interrupts the schedule.
TEST(SubspaceSchedule, WindowsAndDoublingPauses) {
    const schedule_case cases[] = {
        {"defaults", 11, 8, 4, 420, {{1, 88}, {134, 222}, {312, 400}}, {{89, 44}, {223, 88}, {401, 176}}},
        {"no window", 11, 0, 1, 100, {{13, 13}, {37, 37}, {83, 83}}, {{1, 11}, {14, 22}, {38, 44}, {84, 88}}},
        {"small memory", 3, 2, 1, 40, {{1, 6}, {11, 17}, {25, 31}}, {{7, 3}, {18, 6}, {32, 12}}},
    };
    for (const schedule_case& c : cases) {
        SCOPED_TRACE(c.label);
        lm_solve t(60, c.memory, 0, 11, [&](cg_parameter_struct& p) {
            p.SubCheck = c.sub_check;
            p.SubSkip = c.sub_skip;
            p.restart_fac = 1e6;   // no restart request gets in the way
        });
        // Iterations count from 1, so index 0 is a spare. In expect_pause, -1 marks an iteration
        // where no pause begins.
        std::vector<bool> expect_run(c.iterations + 1, false);
        for (auto r : c.runs)
            for (int i = r.first; i <= r.second; ++i) expect_run[i] = true;
        std::vector<int> expect_pause(c.iterations + 1, -1);
        for (auto p : c.pauses) expect_pause[p.first] = p.second;

        int window_start_seen = 0;
        for (int iter = 1; iter <= c.iterations; ++iter) {
            // One pass of search, test and accept must advance the solver by exactly one
            // iteration, or the tables would be compared with the wrong iteration.
            ASSERT_EQ(t.st.iter, iter);
            t.line_search_result(0.5 + 0.1 * (iter % 7), t.random_vec(t.n));
            int mem_before = t.st.sub.mem_used;
            // Cleared by hand before the call, so a 1 afterwards can only come from this call of
            // subspace_test.
            t.st.test_ran = 0;
            subspace_test(&t.ctx, &t.st);
            ASSERT_EQ(t.st.test_ran == 1, expect_run[iter]) << "iteration " << iter;
            ASSERT_EQ(t.st.sub.in_subspace, 0);
            // True only at the first test of a run. In the row with SubCheck 0 each run is a
            // single iteration, so each of its tests rebuilds the basis.
            if (expect_run[iter] && (iter == 1 || !expect_run[iter - 1])) {
                // A new window discards the old basis: one column again.
                EXPECT_EQ(t.st.sub.mem_used, 1) << "iteration " << iter << " had " << mem_before;
                EXPECT_EQ(t.st.sub.test_start, iter == 1 ? 0 : iter);
                ++window_start_seen;
            }
            if (expect_pause[iter] >= 0) {
                EXPECT_EQ(t.st.sub.skip_len, expect_pause[iter]) << "iteration " << iter;
                EXPECT_EQ(t.st.sub.skip_start, iter);
            }
            EXPECT_EQ(t.st.sub.test_active, expect_run[iter] ? 1 : 0);
            t.accept_cg(0.3);
        }
        EXPECT_EQ(window_start_seen, static_cast<int>(c.runs.size()));
    }
}

// A test iteration asks for a restart only at equality with restart_interval;
// an iteration without a test applies the plain rule (at least).
TEST(SubspaceSchedule, RestartRequestsInAndOutsideTheTest) {
    struct restart_case {
        const char* label;
        bool paused;
        int since_restart_after_search, restart_interval, quad_count, quad_limit;
        int pending;
    } cases[] = {
        {"test, equal", false, 40, 40, 0, 6, 1},
        {"test, beyond", false, 41, 40, 0, 6, 0},
        {"test, below", false, 39, 40, 0, 6, 0},
        {"test, quadratic run shorter than since restart", false, 10, 40, 6, 6, 1},
        {"test, every iteration quadratic", false, 6, 40, 6, 6, 0},
        {"paused, equal", true, 40, 40, 0, 6, 1},
        {"paused, beyond", true, 41, 40, 0, 6, 1},
        {"paused, below", true, 39, 40, 0, 6, 0},
        {"paused, quadratic run", true, 10, 40, 6, 6, 1},
    };
    for (const restart_case& c : cases) {
        SCOPED_TRACE(c.label);
        lm_solve t(30, 5, 0, 3);
        // Two columns already, so the basis is appended to (not restarted).
        for (int k = 0; k < 2; ++k) {
            t.line_search_result(1.0, t.random_vec(t.n));
            subspace_test(&t.ctx, &t.st);
            t.accept_cg(0.4);
        }
        t.line_search_result(1.0, t.random_vec(t.n));
        // These are set after line_search_result and just before the test, so the values
        // subspace_test reads are those in the table.
        t.st.since_restart = c.since_restart_after_search;
        t.st.restart_interval = c.restart_interval;
        t.st.quad_count = c.quad_count;
        t.st.quad_limit = c.quad_limit;
        t.st.restart_pending = 0;
        // A pause starting at the current iteration has used none of its 10 iterations, so this
        // call cannot end it and open a new window.
        if (c.paused) {
            t.st.sub.test_active = 0;
            t.st.sub.skip_start = t.st.iter;
            t.st.sub.skip_len = 10;
        }
        t.st.test_ran = 0;
        subspace_test(&t.ctx, &t.st);
        EXPECT_EQ(t.st.test_ran, c.paused ? 0 : 1);
        EXPECT_EQ(t.st.restart_pending, c.pending);
    }
}

// ---- Entry and leave thresholds ----

// Runs `columns` iterations (a fresh basis, then appends); in the last one the
// new gradient has cosine `cosine` with the span of the steps.
void run_to_gradient_with_cosine(lm_solve& t, int columns, double cosine) {
    std::vector<dvec> steps;
    for (int k = 0; k < columns; ++k) {
        double alpha = 0.7 + 0.05 * k;
        // The step has to be taken from the current direction before the iteration is closed,
        // since later iterations have a new direction.
        steps.push_back(ref_scale(alpha, t.dir()));
        dvec g_new = t.random_vec(t.n);
        if (k + 1 == columns) {
            // Orthonormalise the steps, then mix a unit vector inside their
            // span with one orthogonal to it.
            std::vector<dvec> q;
            for (dvec v : steps) {
                // The second Gram-Schmidt pass removes what rounding left of the earlier vectors.
                // Callers compare the cosine to 1e-13, which one pass may miss when steps are
                // nearly parallel.
                for (int pass = 0; pass < 2; ++pass)
                    for (const dvec& e : q) v = ref_axpy(-ref_dot(e, v), e, v);
                q.push_back(ref_scale(1.0 / ref_norm(v), v));
            }
            dvec inside(t.n, 0.0);
            for (const dvec& e : q) inside = ref_axpy(t.uniform(), e, inside);
            inside = ref_scale(1.0 / ref_norm(inside), inside);
            dvec out = t.random_vec(t.n);
            for (int pass = 0; pass < 2; ++pass)
                for (const dvec& e : q) out = ref_axpy(-ref_dot(e, out), e, out);
            out = ref_scale(1.0 / ref_norm(out), out);
            // inside and out are orthogonal unit vectors, so the sum has norm 1 and its projection
            // on the span has length cosine. For 0.998 the outside part is sqrt(1 - 0.996004),
            // about 0.063.
            g_new = ref_axpy(cosine, inside, ref_scale(std::sqrt(1.0 - cosine * cosine), out));
        }
        t.line_search_result(alpha, g_new);
        t.st.test_ran = 0;
        subspace_test(&t.ctx, &t.st);
        if (k + 1 < columns) {
            ASSERT_EQ(t.st.sub.in_subspace, 0);
            t.accept_cg(0.5);
        }
    }
}

// A full basis of 5 enters at 0.9995 but not at 0.998, so its threshold lies between them. A
// partial basis needs the gradient to be in the span almost exactly, as 1 - 1e-12 is. One column
// is the exception: grad_in_span is set, yet the solver does not enter.
TEST(SubspaceEntry, ThresholdsForFullAndPartialBases) {
    struct entry_case {
        const char* label;
        int columns;   // basis columns after the last update (mem = 5)
        double cosine;
        int enters, grad_in_span;
    } cases[] = {
        {"full basis, cosine 0.9995", 5, 0.9995, 1, 0},
        {"full basis, cosine 0.998", 5, 0.998, 0, 0},
        {"two columns, cosine 0.9995", 2, 0.9995, 0, 0},
        {"two columns, cosine 1 - 1e-12", 2, 1.0 - 1e-12, 1, 1},
        {"four columns, cosine 1 - 1e-12", 4, 1.0 - 1e-12, 1, 1},
        {"one column, cosine 1 - 1e-12", 1, 1.0 - 1e-12, 0, 1},
    };
    for (const entry_case& c : cases) {
        SCOPED_TRACE(c.label);
        lm_solve t(40, 5, 0, 21);
        run_to_gradient_with_cosine(t, c.columns, c.cosine);
        // hh is the squared length of the gradient's projection on the basis and gnorm2 that of
        // the whole gradient, so the root of their ratio is the cosine.
        EXPECT_NEAR(std::sqrt(t.st.sub.hh / t.st.gnorm2), c.cosine, 1e-13);
        EXPECT_EQ(t.st.sub.in_subspace, c.enters);
        EXPECT_EQ(t.st.sub.subspace_entries, c.enters);
        EXPECT_EQ(t.st.sub.grad_in_span, c.grad_in_span);
        EXPECT_EQ(t.st.sub.test_active, 1);
        if (c.enters) {
            EXPECT_EQ(t.st.sub.space_dim, c.columns);
            EXPECT_EQ(t.st.sub.mem_used, c.columns);
            EXPECT_EQ(t.st.sub.inside_count, 0);
            // The stay count that triggers a restart grows with the dimension entered: 2 columns
            // give 12, 4 give 24 and 5 give 30.
            EXPECT_EQ(t.st.sub.inside_restart_at, static_cast<int>(c.columns * 6.0));
            EXPECT_EQ(t.st.sub.skip_len, 0);
        } else {
            EXPECT_EQ(t.st.sub.mem_used, c.columns);
        }
    }
}

// A one-column basis with grad_in_span set is a dead end, so the next update starts over. An
// append would have left mem_used at 2.
TEST(SubspaceEntry, OneColumnBasisHoldingTheGradientIsDiscardedNextTime) {
    lm_solve t(40, 5, 0, 22);
    run_to_gradient_with_cosine(t, 1, 1.0 - 1e-12);
    ASSERT_EQ(t.st.sub.grad_in_span, 1);
    t.accept_cg(0.5);
    t.line_search_result(0.8, t.random_vec(t.n));
    subspace_test(&t.ctx, &t.st);
    // A new basis from this step, not an append.
    EXPECT_EQ(t.st.sub.mem_used, 1);
    EXPECT_EQ(t.st.sub.grad_in_span, 0);
    EXPECT_EQ(t.st.sub.fresh_basis, 0);
    EXPECT_EQ(t.st.sub.in_subspace, 0);
}

// Inside the subspace: a gradient with cosine `cosine` against the span.
void leave_test_with_cosine(lm_solve& t, double cosine, std::vector<dvec> span) {
    std::vector<dvec> q;
    for (dvec v : span) {
        for (int pass = 0; pass < 2; ++pass)
            for (const dvec& e : q) v = ref_axpy(-ref_dot(e, v), e, v);
        q.push_back(ref_scale(1.0 / ref_norm(v), v));
    }
    dvec inside(t.n, 0.0);
    for (const dvec& e : q) inside = ref_axpy(t.uniform(), e, inside);
    inside = ref_scale(1.0 / ref_norm(inside), inside);
    dvec out = t.random_vec(t.n);
    for (int pass = 0; pass < 2; ++pass)
        for (const dvec& e : q) out = ref_axpy(-ref_dot(e, out), e, out);
    out = ref_scale(1.0 / ref_norm(out), out);
    dvec g_new = ref_axpy(cosine, inside, ref_scale(std::sqrt(1.0 - cosine * cosine), out));
    t.line_search_result(0.9, g_new);
    t.st.test_ran = 0;
    subspace_test(&t.ctx, &t.st);
}

// The default leave threshold lies between cosine 0.09 and 0.11. Odd stays use 0.11, just above
// it, and even ones 0.95, so 30 stays show that a gradient mostly outside the span is still
// tolerated. A restart is due only at stay 5 * 6 = 30.
TEST(SubspaceLeave, LeavesBelowTheThresholdAndRestartsInsideOnSchedule) {
    // Enter with a full basis of 5 (restart_fac 6: restart at the 30th stay).
    lm_solve t(40, 5, 0, 23);
    run_to_gradient_with_cosine(t, 5, 0.9999);
    ASSERT_EQ(t.st.sub.in_subspace, 1);
    basis_view b(t, 5);
    std::vector<dvec> span;
    // The span is copied once at entry and used for all later gradients, so the test relies on the
    // basis staying fixed while the solver is inside.
    for (int k = 0; k < 5; ++k) span.push_back(b.S.col(k));
    t.next_iteration();

    for (int stay = 1; stay <= 30; ++stay) {
        // Cleared on each stay so that the check below sees a request made by this stay alone.
        t.st.restart_pending = 0;
        leave_test_with_cosine(t, stay % 2 ? 0.11 : 0.95, span);
        ASSERT_EQ(t.st.sub.in_subspace, 1) << stay;
        EXPECT_EQ(t.st.sub.inside_count, stay);
        EXPECT_EQ(t.st.restart_pending, stay == 30 ? 1 : 0) << stay;
        // hh and gnorm2 describe the new gradient in the subspace.
        dvec red = b.qt(t.g_trial());
        EXPECT_NEAR(t.st.sub.hh, ref_dot(red, red), 1e-12);
        EXPECT_EQ(t.st.gnorm2, vec_dot(t.ctx.g_trial, t.ctx.g_trial, t.n));
        t.next_iteration();
    }

    // A zero gradient gives r = NaN: the solver stays.
    t.st.restart_pending = 0;
    // The ratio is 0 / 0 here, and a comparison with NaN is false, so the outcome depends on how
    // the leave condition is written. Rewriting it as a negated "stay" condition would make the
    // solver leave.
    t.line_search_result(0.9, dvec(t.n, 0.0));
    subspace_test(&t.ctx, &t.st);
    EXPECT_EQ(t.st.sub.in_subspace, 1);
    t.next_iteration();

    const int iter = t.st.iter;
    leave_test_with_cosine(t, 0.09, span);
    EXPECT_EQ(t.st.sub.in_subspace, 0);
    EXPECT_EQ(t.st.sub.left_subspace, 1);
    EXPECT_EQ(t.st.sub.grad_in_span, 0);
    // Leaving opens a new test window at this very iteration instead of a pause, while the entry
    // count keeps its value of 1.
    EXPECT_EQ(t.st.sub.test_active, 1);
    EXPECT_EQ(t.st.sub.test_start, iter);
    EXPECT_EQ(t.st.sub.subspace_entries, 1);
}

// ---- The three modes on the collection ----

struct collection_case {
    const char* problem;
    int n;
    int mode;          // CG_MODE_*
    bool global;       // reaches the known minimum (else another stationary point)
};

// The mode value indexes the array, so the order of the names must follow the values of
// CG_MODE_PLAIN, CG_MODE_LBFGS and CG_MODE_SUBSPACE. The test framework accepts only letters,
// digits and underscores in these names and needs each to be unique.
std::string collection_name(const testing::TestParamInfo<collection_case>& info) {
    const char* modes[] = {"plain", "lbfgs", "subspace"};
    return std::string(info.param.problem) + "_n" + std::to_string(info.param.n) + "_" +
           modes[info.param.mode];
}

std::vector<collection_case> collection_cases() {
    std::vector<collection_case> cases;
    for (const classic_problem& p : classic_problems()) {
        for (int n : {100, 10000}) {
            for (int mode : {CG_MODE_PLAIN, CG_MODE_LBFGS, CG_MODE_SUBSPACE}) {
                // Dixon-Price is not convex: on its own path L-BFGS stops at a
                // local minimum where the chain of terms breaks near the end.
                bool global = !(std::string(p.name) == "dixon_price" && n == 10000 && mode == CG_MODE_LBFGS);
                // The case keeps only a pointer to the name, so the characters must outlive this
                // function; the tests run long after it returns.
                cases.push_back({p.name, n, mode, global});
            }
        }
    }
    return cases;
}

class ModesOnCollection : public testing::TestWithParam<collection_case> {};

TEST_P(ModesOnCollection, ConvergesWithStatusZeroInExactWorkMemory) {
    const collection_case& c = GetParam();
    const classic_problem* p = find_problem(c.problem);
    ASSERT_NE(p, nullptr);
    const int n = c.n;
    std::vector<double> x(n);
    p->start(x.data(), n);
    cg_parameter_struct parm;
    cg_default(&parm);
    if (c.mode == CG_MODE_PLAIN) parm.memory = 0;
    if (c.mode == CG_MODE_LBFGS) parm.LBFGS = 1;
    // The probe makes the same choice the solver will make from the same parameters, which gives
    // the exact work size. It also proves that the case really runs in the mode it names.
    cg_solve_state probe{};
    select_mode(&parm, n, &probe);
    ASSERT_EQ(probe.mode, c.mode);
    // Caller work of exactly the table size (the sanitizer build checks the bounds).
    std::vector<double> work(static_cast<size_t>(work_doubles(&probe, n)));

    cg_stats_struct stats{};
    int value_calls = 0, grad_calls = 0;
    auto value = [&](double* v, long m) { ++value_calls; return p->value(v, m); };
    auto grad = [&](double* g, double* v, long m) { ++grad_calls; p->grad(g, v, m); };
    int status = cg_descent(x.data(), n, &stats, &parm, 1e-8, value, grad, nullptr, work.data());

    ASSERT_EQ(status, CG_STATUS_CONVERGED);
    EXPECT_EQ(stats.value_evals, value_calls);
    EXPECT_EQ(stats.grad_evals, grad_calls);
    // Exact equality is intended: the reported value and gradient norm must belong to the returned
    // x itself, not to a nearby trial point. These calls go to the problem directly and so leave
    // the counters alone.
    EXPECT_EQ(stats.final_value, p->value(x.data(), n));
    std::vector<double> g(n);
    p->grad(g.data(), x.data(), n);
    EXPECT_EQ(stats.final_grad_norm, ref_max_abs(g));
    EXPECT_LE(stats.final_grad_norm, 1e-8);
    // The gradient block of the caller's work holds the returned gradient.
    EXPECT_EQ(view(work.data() + 2 * n, n), g);
    double fstar = p->fstar(n);
    if (c.global) {
        // The tolerance is relative for large minimum values and absolute near zero; with fstar =
        // 0 the allowed error is f_tol itself.
        EXPECT_LE(std::fabs(stats.final_value - fstar), p->f_tol * (1.0 + std::fabs(fstar)));
    } else {
        std::vector<double> x0(n);
        p->start(x0.data(), n);
        // Another stationary point has no known value to compare with, so the check is only that
        // the solve went below its starting value.
        EXPECT_LT(stats.final_value, p->value(x0.data(), n));
    }
    if (c.mode != CG_MODE_SUBSPACE) {
        EXPECT_EQ(stats.subspace_entries, 0);
        EXPECT_EQ(stats.subspace_iterations, 0);
    } else {
        EXPECT_LE(stats.subspace_iterations, stats.iterations);
        // An entry is followed by at least one iteration inside the subspace, so entries cannot
        // outnumber those iterations.
        EXPECT_LE(stats.subspace_entries, stats.subspace_iterations);
    }
}

INSTANTIATE_TEST_SUITE_P(Collection, ModesOnCollection, testing::ValuesIn(collection_cases()),
                         collection_name);

}  // namespace

// ---- Degenerate parameters and problems ----

// Thresholds at their extremes, no test windows or pauses, the smallest
// memories and singular problems: every solve ends by one of the frame's
// stopping rules, and (in the sanitizer build) without an access outside
// the work memory.
TEST(LimitedMemoryBadInput, EveryRunEndsWithAFrameStatus) {
    // The lambdas capture nothing, so they convert to plain function pointers. In the last row
    // memory * SubCheck is beyond the range of int, which makes it a test of how the schedule
    // handles such lengths.
    struct tweak_case {
        const char* label;
        void (*apply)(cg_parameter_struct&);
    } tweaks[] = {
        {"defaults", [](cg_parameter_struct&) {}},
        {"SubCheck 0", [](cg_parameter_struct& p) { p.SubCheck = 0; }},
        {"SubSkip 0", [](cg_parameter_struct& p) { p.SubSkip = 0; }},
        {"SubCheck and SubSkip 0", [](cg_parameter_struct& p) { p.SubCheck = 0; p.SubSkip = 0; }},
        {"eta all 0", [](cg_parameter_struct& p) { p.eta0 = 0.0; p.eta1 = 0.0; p.eta2 = 0.0; }},
        {"eta all 1", [](cg_parameter_struct& p) { p.eta0 = 1.0; p.eta1 = 1.0; p.eta2 = 1.0; }},
        // eta2 = 1 discards every one-column basis; eta0 = 1 with eta2 = 0
        // enters with every full basis, to stay for good or leave at once.
        {"full basis enters, never leaves", [](cg_parameter_struct& p) { p.eta0 = 1.0; p.eta2 = 0.0; p.eta1 = 1.0; }},
        {"full basis enters, leaves at once", [](cg_parameter_struct& p) { p.eta0 = 1.0; p.eta2 = 0.0; p.eta1 = 0.0; }},
        {"full basis enters, SubCheck 0", [](cg_parameter_struct& p) { p.eta0 = 1.0; p.SubCheck = 0; }},
        {"restart_fac 0", [](cg_parameter_struct& p) { p.restart_fac = 0.0; }},
        {"restart_fac huge", [](cg_parameter_struct& p) { p.restart_fac = 1e300; }},
        {"SubCheck and SubSkip huge", [](cg_parameter_struct& p) { p.SubCheck = 2147483647; p.SubSkip = 2147483647; }},
    };
    // The first three sizes have memory >= n and so use L-BFGS, as does {12, 11, 1} through its
    // flag. The other three run in subspace mode, with {4, 3, 0} as the smallest n that memory 3
    // allows there.
    struct size_case {
        int n, memory, lbfgs;
    } sizes[] = {{1, 11, 0}, {2, 11, 0}, {3, 3, 0}, {4, 3, 0}, {12, 3, 0}, {12, 11, 1}, {40, 11, 0}};
    struct problem {
        const char* name;
        double (*value)(double*, long);
        void (*grad)(double*, double*, long);
    } problems[] = {
        {"rosenbrock-like", [](double* x, long n) {
             double f = 0.0;
             for (long i = 0; i < n; ++i) {
                 // The last variable has no neighbour and uses 1.0 instead, so the problem also
                 // works for n = 1. The minimum is 0 with all x[i] = 1.
                 double t = (i + 1 < n ? x[i + 1] : 1.0) - x[i] * x[i];
                 f += 100.0 * t * t + (1.0 - x[i]) * (1.0 - x[i]);
             }
             return f;
         },
         [](double* g, double* x, long n) {
             // Zeroing comes first in a loop of its own, because each term below also adds to g[i
             // + 1] before that entry's own turn.
             for (long i = 0; i < n; ++i) g[i] = 0.0;
             for (long i = 0; i < n; ++i) {
                 double t = (i + 1 < n ? x[i + 1] : 1.0) - x[i] * x[i];
                 g[i] += -400.0 * x[i] * t - 2.0 * (1.0 - x[i]);
                 if (i + 1 < n) g[i + 1] += 200.0 * t;
             }
         }},
        // Singular minimum: gradients and s.y vanish much faster than steps.
        {"quartic", [](double* x, long n) {
             double f = 0.0;
             for (long i = 0; i < n; ++i) f += x[i] * x[i] * x[i] * x[i];
             return f;
         },
         [](double* g, double* x, long n) {
             for (long i = 0; i < n; ++i) g[i] = 4.0 * x[i] * x[i] * x[i];
         }},
        // Constant: the gradient is zero from the start.
        {"constant", [](double*, long) { return 3.0; },
         [](double* g, double*, long n) {
             for (long i = 0; i < n; ++i) g[i] = 0.0;
         }},
    };
    for (const tweak_case& tw : tweaks) {
        for (const size_case& sz : sizes) {
            for (const problem& pr : problems) {
                SCOPED_TRACE(testing::Message() << tw.label << ", n " << sz.n << ", memory " << sz.memory
                                                << ", LBFGS " << sz.lbfgs << ", " << pr.name);
                cg_parameter_struct parm;
                cg_default(&parm);
                parm.memory = sz.memory;
                parm.LBFGS = sz.lbfgs;
                // Keeps solves that cannot reach the tolerance short. The count checked below may
                // pass this limit by one.
                parm.maxit = 3000;
                // Applied after the sizes and maxit, and before the probe, so the work is sized
                // from the final parameters.
                tw.apply(parm);
                std::vector<double> x(sz.n);
                for (int i = 0; i < sz.n; ++i) x[i] = 0.5 + 0.1 * i;
                cg_solve_state probe{};
                select_mode(&parm, sz.n, &probe);
                std::vector<double> work(static_cast<size_t>(work_doubles(&probe, sz.n)));
                cg_stats_struct stats{};
                int status = cg_descent(x.data(), sz.n, &stats, &parm, 1e-8, pr.value, pr.grad, nullptr,
                                        work.data());
                EXPECT_GE(status, 0);
                EXPECT_LE(status, 9);
                EXPECT_LE(stats.iterations, parm.maxit + 1);
                EXPECT_LE(stats.subspace_iterations, stats.iterations);
                EXPECT_LE(stats.subspace_entries, stats.iterations);
            }
        }
    }
}
