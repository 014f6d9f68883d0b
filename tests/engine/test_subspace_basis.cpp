// The basis of the subspace mode after every kind of update (start, append
// by direct products or by the recurrence, replacement of the oldest step
// with the step ring wrapping, entry correction), checked against its
// algebraic invariants on seeded random conjugate-gradient-like iterations:
// R^T R = S^T S with S the stored steps in logical order, red_grad = Q^T g
// and the banded columns of Y-hat = Q^T y, with Q = S R^-1.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <string>
#include <vector>

#include "limited_memory_fixture.h"

namespace {

enum alpha_pattern { RECURRENCE, DIRECT, MIXED };

struct basis_case {
    const char* label;
    int mem, n;
    bool fresh;        // the first basis starts right after a restart (dir = -g)
    alpha_pattern alphas;
    int steps;
    int restart_at;    // iteration after which the direction restarts (-1: never)
    uint64_t seed;
};

double pick_alpha(lm_solve& t, alpha_pattern p, int k) {
    double u = 0.5 * (t.uniform() + 1.0);   // [0, 1)
    bool inside = p == RECURRENCE || (p == MIXED && k % 3 != 2);
    if (inside) return 0.1 + 9.9 * u;
    return k % 2 ? 0.01 + 0.08 * u : 10.5 + 20.0 * u;
}

// The test's own account of the basis: steps s_k and the gradient changes
// y_k = g_{k+1} - g_k, oldest first.
struct reference_basis {
    std::deque<dvec> s, y;
    bool replaced = false;   // a replacement happened since the basis started
    bool fresh = false;
};

// Checks every invariant of the basis of c = ref.s.size() columns.
void check_invariants(const lm_solve& t, const reference_basis& ref, const dvec& g_new) {
    const cg_solve_state& st = t.st;
    const int c = static_cast<int>(ref.s.size());
    ASSERT_EQ(st.sub.mem_used, c);
    ASSERT_EQ(st.sub.newest, c - 1);
    basis_view b(t, c);

    // The ring holds the steps in logical order from ring_start, exactly.
    for (int k = 0; k < c; ++k) ASSERT_EQ(b.S.col(k), ref.s[k]) << "step " << k;

    // R^T R = S^T S; R has a positive diagonal.
    double scale = 0.0;
    for (int k = 0; k < c; ++k) scale = std::fmax(scale, ref_dot(ref.s[k], ref.s[k]));
    for (int i = 0; i < c; ++i) {
        EXPECT_GT(b.R(i, i), 0.0);
        for (int j = 0; j < c; ++j) {
            double rtr = 0.0;
            for (int k = 0; k <= std::min(i, j); ++k) rtr += b.R(k, i) * b.R(k, j);
            EXPECT_NEAR(rtr, ref_dot(ref.s[i], ref.s[j]), 1e-12 * scale) << "(" << i << "," << j << ")";
        }
    }

    // red_grad = Q^T g_new; the ratio test's hh and gnorm2.
    dvec qg = b.qt(g_new);
    for (int i = 0; i < c; ++i) EXPECT_NEAR(st.sub.red_grad[i], qg[i], 1e-10 * ref_norm(g_new)) << i;
    EXPECT_EQ(st.sub.hh, vec_dot(st.sub.red_grad, st.sub.red_grad, c));
    EXPECT_EQ(st.gnorm2, vec_dot(t.ctx.g_trial, t.ctx.g_trial, t.n));

    // Y-hat within its band; column 0 is full after a replacement and has
    // only its first row right while a basis that did not start after a
    // restart waits for the entry correction.
    for (int k = 0; k < c; ++k) {
        dvec qy = b.qt(ref.y[k]);
        int rows = k + 2 < c ? k + 2 : c;
        if (k == 0) rows = ref.replaced ? c : (ref.fresh ? rows : 1);
        for (int i = 0; i < rows; ++i) {
            EXPECT_NEAR(st.sub.reduced_diffs[k * st.mem + i], qy[i], 1e-10 * ref_norm(ref.y[k]))
                << "Y-hat(" << i << "," << k << ")";
        }
        double sy = ref_dot(ref.s[k], ref.y[k]);
        EXPECT_NEAR(st.sub.pair_sy[k], sy, 1e-12 * ref_norm(ref.s[k]) * ref_norm(ref.y[k])) << k;
    }
}

// Runs the case, calling `after_update` after each basis update.
template <typename F>
void run_case(const basis_case& c, F after_update) {
    lm_solve t(c.n, c.mem, 0, c.seed, [](cg_parameter_struct& p) {
        p.eta0 = 0.0;   // 1 - eta: no cosine can exceed 1, so no entry
        p.eta2 = 0.0;
        p.SubCheck = 1000;
    });
    if (!c.fresh) {
        // The first basis starts in the middle of a conjugate gradient run.
        t.st.since_restart = 4;
        dvec d = t.random_vec(t.n);
        for (int i = 0; i < t.n; ++i) t.ctx.dir[i] = 0.7 * d[i] - t.ctx.g[i];
    }
    reference_basis ref;
    for (int k = 0; k < c.steps; ++k) {
        SCOPED_TRACE(testing::Message() << "iteration " << k + 1);
        double alpha = pick_alpha(t, c.alphas, k);
        dvec g_old = t.g();
        dvec g_new = t.random_vec(t.n);
        dvec step = ref_scale(alpha, t.dir());
        t.line_search_result(alpha, g_new);

        bool starts = t.st.since_restart == 1 || t.st.sub.mem_used == 0;
        bool replaces = !starts && t.st.sub.mem_used == c.mem;
        int old_ring_start = t.st.sub.ring_start;
        subspace_test(&t.ctx, &t.st);
        ASSERT_EQ(t.st.sub.in_subspace, 0);
        ASSERT_EQ(t.st.sub.last_update_replaced, replaces ? 1 : 0);

        if (starts) {
            ref = reference_basis{};
            ref.fresh = t.st.since_restart == 1;
            EXPECT_EQ(t.st.sub.fresh_basis, ref.fresh ? 1 : 0);
        } else if (replaces) {
            ref.s.pop_front();
            ref.y.pop_front();
            ref.replaced = true;
            // The new step takes the oldest step's physical column.
            EXPECT_EQ(t.st.sub.ring_start, (old_ring_start + 1) % c.mem);
            EXPECT_EQ(view(t.st.sub.step_basis + old_ring_start * t.n, t.n), step);
        }
        ref.s.push_back(step);
        ref.y.push_back(ref_sub(g_new, g_old));
        check_invariants(t, ref, g_new);
        after_update(t, ref);

        if (k == c.restart_at) {
            t.accept_restart();
        } else {
            t.accept_cg(0.2 + 0.6 * (0.5 * (t.uniform() + 1.0)));
        }
    }
}

std::string basis_name(const testing::TestParamInfo<basis_case>& info) { return info.param.label; }

class BasisInvariants : public testing::TestWithParam<basis_case> {};

TEST_P(BasisInvariants, HoldAfterEveryUpdate) {
    int replacements = 0;
    run_case(GetParam(), [&](const lm_solve&, const reference_basis& ref) { replacements += ref.replaced; });
    // Every case runs long enough to wrap the step ring.
    EXPECT_GE(replacements, GetParam().mem + 1);
}

// The entry correction completes column 0 of Y-hat of a basis that did not
// start after a restart; first_col_full tells the subspace iteration whether
// column 0 is full.
TEST_P(BasisInvariants, EntryCorrectionCompletesTheFirstColumn) {
    run_case(GetParam(), [](lm_solve& t, const reference_basis& ref) {
        const int c = static_cast<int>(ref.s.size());
        if (c < 2) return;
        std::vector<double> saved(t.work);
        basis_entry_correction(&t.ctx, &t.st, c);
        EXPECT_EQ(t.st.sub.first_col_full, (ref.fresh && !ref.replaced) ? 0 : 1);
        if (!ref.fresh && !ref.replaced) {
            basis_view b(t, c);
            dvec qy = b.qt(ref.y[0]);
            for (int i = 0; i < c; ++i)
                EXPECT_NEAR(t.st.sub.reduced_diffs[i], qy[i], 1e-10 * ref_norm(ref.y[0])) << i;
        } else {
            // Nothing in the work memory changes.
            for (size_t i = 0; i < saved.size(); ++i) {
                bool same = saved[i] == t.work[i] || (std::isnan(saved[i]) && std::isnan(t.work[i]));
                ASSERT_TRUE(same) << "entry " << i;
            }
        }
        // Undo, so that the run continues as if no entry had been tested.
        t.work = saved;
    });
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BasisInvariants,
    testing::Values(basis_case{"mem3_recurrence_fresh", 3, 11, true, RECURRENCE, 10, -1, 101},
                    basis_case{"mem3_direct_fresh", 3, 11, true, DIRECT, 10, -1, 102},
                    basis_case{"mem4_mixed_midrun", 4, 17, false, MIXED, 14, -1, 103},
                    basis_case{"mem5_mixed_restart", 5, 23, true, MIXED, 22, 8, 104},
                    basis_case{"mem5_direct_midrun", 5, 9, false, DIRECT, 14, -1, 105},
                    basis_case{"mem11_recurrence_midrun", 11, 40, false, RECURRENCE, 30, -1, 106}),
    basis_name);

// Which way the new column of R is computed: by the recurrence when both
// steps lie in [0.1, 10], by direct products otherwise. A beta that does not
// match the direction makes the recurrence (and only it) inconsistent.
TEST(BasisUpdate, RecurrenceOnlyWhenBothStepsLieInTheInterval) {
    struct choice_case {
        double alpha_prev, alpha;
        bool full;     // the update is a replacement (mem = 3) rather than an append
        bool direct;
    } cases[] = {
        {1.0, 0.1, false, false}, {1.0, 10.0, false, false}, {0.1, 10.0, false, false},
        {1.0, 10.5, false, true}, {1.0, 0.05, false, true},  {0.05, 1.0, false, true},
        {10.5, 1.0, false, true}, {1.0, 10.0, true, false},  {1.0, 0.099, true, true},
        {10.01, 2.0, true, true},
    };
    for (const choice_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "alpha_prev " << c.alpha_prev << " alpha " << c.alpha
                                        << (c.full ? " replacement" : " append"));
        lm_solve t(12, 3, 0, 7, [](cg_parameter_struct& p) {
            p.eta0 = 0.0;
            p.eta2 = 0.0;
        });
        std::deque<dvec> steps;
        int before = c.full ? 3 : 1;   // updates before the one under test
        for (int k = 0; k < before; ++k) {
            double a = k + 1 == before ? c.alpha_prev : 1.0;
            steps.push_back(ref_scale(a, t.dir()));
            t.line_search_result(a, t.random_vec(t.n));
            subspace_test(&t.ctx, &t.st);
            t.accept_cg(0.5);
        }
        t.st.beta = 0.5 + 0.25;   // not the beta that formed dir
        steps.push_back(ref_scale(c.alpha, t.dir()));
        if (c.full) steps.pop_front();
        t.line_search_result(c.alpha, t.random_vec(t.n));
        subspace_test(&t.ctx, &t.st);
        ASSERT_EQ(t.st.sub.last_update_replaced, c.full ? 1 : 0);

        basis_view b(t, static_cast<int>(steps.size()));
        double worst = 0.0;
        for (int i = 0; i < b.c; ++i) {
            for (int j = 0; j < b.c; ++j) {
                double rtr = 0.0;
                for (int k = 0; k <= std::min(i, j); ++k) rtr += b.R(k, i) * b.R(k, j);
                worst = std::fmax(worst, std::fabs(rtr - ref_dot(steps[i], steps[j])) /
                                             (ref_norm(steps[i]) * ref_norm(steps[j])));
            }
        }
        if (c.direct) {
            EXPECT_LT(worst, 1e-12);
        } else {
            EXPECT_GT(worst, 1e-3);
        }
    }
}

// A new step whose coordinates along the basis carry all of its length (here
// because dnorm2 understates |dir|^2) gets the diagonal rr * 1e-12, and g's
// coordinate along the new direction follows from it.
TEST(BasisUpdate, StepInsideTheSpanGetsTheSafeguardDiagonal) {
    lm_solve t(12, 4, 0, 9, [](cg_parameter_struct& p) {
        p.eta0 = 0.0;
        p.eta2 = 0.0;
    });
    for (int k = 0; k < 2; ++k) {
        t.line_search_result(1.0, t.random_vec(t.n));
        subspace_test(&t.ctx, &t.st);
        t.accept_cg(0.5);
    }
    const double alpha = 2.0;
    t.line_search_result(alpha, t.random_vec(t.n));
    t.st.dnorm2 *= 1e-3;
    const double rr = alpha * alpha * t.st.dnorm2;
    subspace_test(&t.ctx, &t.st);
    ASSERT_EQ(t.st.sub.mem_used, 3);
    EXPECT_EQ(t.st.sub.basis_factor[2 * 4 + 2], rr * 1e-12);
    EXPECT_EQ(t.st.sub.reduced_diffs[1 * 4 + 2], -(rr * 1e-12) / alpha);
}

}  // namespace
