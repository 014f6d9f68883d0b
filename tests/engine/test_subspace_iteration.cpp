// Iteration inside the subspace, checked against dense references built
// from an explicit orthonormal basis Q = S R^-1: the direction -Q H Q^T g
// with H the BFGS inverse matrix of the subspace memory (inherited banded
// pairs, pairs added inside, the ring overwriting the oldest), the restart
// inside the subspace (-Q Q^T g), and the preconditioned direction after
// leaving. Then a whole solve that enters and leaves the subspace.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <string>
#include <vector>

#include "limited_memory_fixture.h"

namespace {

// An orthonormal basis of the span of the vectors (two Gram-Schmidt passes).
std::vector<dvec> orthonormal(const std::vector<dvec>& vs) {
    std::vector<dvec> q;
    for (dvec v : vs) {
        for (int pass = 0; pass < 2; ++pass)
            for (const dvec& e : q) v = ref_axpy(-ref_dot(e, v), e, v);
        q.push_back(ref_scale(1.0 / ref_norm(v), v));
    }
    return q;
}
dvec project_out(const std::vector<dvec>& q, dvec v) {
    for (int pass = 0; pass < 2; ++pass)
        for (const dvec& e : q) v = ref_axpy(-ref_dot(e, v), e, v);
    return v;
}
// A gradient with the given share inside the span of q (random within it)
// and a random part orthogonal to it, scaled by `outside`.
dvec gradient_near_span(lm_solve& t, const std::vector<dvec>& q, double inside, double outside) {
    dvec g(t.n, 0.0);
    for (const dvec& e : q) g = ref_axpy(inside * t.uniform(), e, g);
    dvec out = project_out(q, t.random_vec(t.n));
    return ref_axpy(outside, out, g);
}

struct inside_case {
    const char* label;
    int mem, n;
    bool fresh;          // the basis starts right after a restart
    int updates;         // basis updates up to and including the entry
    int inside_steps;    // iterations inside after the entry iteration
    double restart_fac;  // sets inside_restart_at = int(space_dim * restart_fac)
    double beta_lower;
    uint64_t seed;
};

std::string inside_name(const testing::TestParamInfo<inside_case>& info) { return info.param.label; }

class InsideSubspace : public testing::TestWithParam<inside_case> {};

// The memory of the subspace iteration as full-space pairs, oldest first.
struct reference_memory {
    std::deque<dvec> s, y;
    int mem;
    void add(const dvec& s_new, const dvec& y_new) {
        s.push_back(s_new);
        y.push_back(y_new);
        if (static_cast<int>(s.size()) > mem) {
            s.pop_front();
            y.pop_front();
        }
    }
    void clear() {
        s.clear();
        y.clear();
    }
};

// -Q H Q^T g for the memory, H built in orthonormal coordinates from h0 I.
dvec reference_inside_direction(const basis_view& b, const reference_memory& m, double h0, const dvec& g) {
    std::vector<dvec> rs, ry;
    for (size_t k = 0; k < m.s.size(); ++k) {
        rs.push_back(b.qt(m.s[k]));
        ry.push_back(b.qt(m.y[k]));
    }
    dense H = bfgs_inverse(rs, ry, h0, b.c);
    return ref_scale(-1.0, mat_vec(b.Q, mat_vec(H, b.qt(g))));
}

// h0 of the newest pair: s.y over the squared norm of Q^T y.
double reference_scale(const basis_view& b, const reference_memory& m, double previous) {
    if (m.s.empty()) return previous;
    dvec ry = b.qt(m.y.back());
    double yy = ref_dot(ry, ry);
    return yy > 0.0 ? ref_dot(m.s.back(), m.y.back()) / yy : previous;
}

void expect_close(const dvec& got, const dvec& want, double rel, const char* what) {
    EXPECT_LT(ref_max_abs_diff(got, want), rel * ref_max_abs(want)) << what;
}

TEST_P(InsideSubspace, DirectionsMatchTheDenseReference) {
    const inside_case& c = GetParam();
    lm_solve t(c.n, c.mem, 0, c.seed, [&](cg_parameter_struct& p) {
        p.restart_fac = c.restart_fac;
        p.beta_lower = c.beta_lower;
    });
    // A restart_interval this large keeps the subspace test from asking for
    // a conjugate gradient restart.
    t.st.restart_interval = 1000000;
    if (!c.fresh) {
        t.st.since_restart = 4;
        dvec d = t.random_vec(t.n);
        for (int i = 0; i < t.n; ++i) t.ctx.dir[i] = 0.7 * d[i] - t.ctx.g[i];
    }

    // Conjugate gradient iterations with random gradients (far from the
    // span) until the last, whose gradient lies in the span: entry.
    std::deque<dvec> basis_s, basis_y;
    for (int k = 0; k < c.updates; ++k) {
        double alpha = 0.2 + 1.5 * (0.5 * (t.uniform() + 1.0));
        dvec step = ref_scale(alpha, t.dir());
        basis_s.push_back(step);
        if (static_cast<int>(basis_s.size()) > c.mem) basis_s.pop_front();
        bool last = k + 1 == c.updates;
        dvec g_old = t.g();
        dvec g_new = last ? gradient_near_span(t, orthonormal({basis_s.begin(), basis_s.end()}), 1.0, 0.0)
                          : t.random_vec(t.n);
        basis_y.push_back(ref_sub(g_new, g_old));
        if (static_cast<int>(basis_y.size()) > c.mem) basis_y.pop_front();
        t.line_search_result(alpha, g_new);
        t.st.test_ran = 0;
        subspace_test(&t.ctx, &t.st);
        ASSERT_EQ(t.st.sub.in_subspace, last ? 1 : 0) << "update " << k + 1;
        if (!last) t.accept_cg(0.3 + 0.4 * (0.5 * (t.uniform() + 1.0)));
    }
    const int sd = static_cast<int>(basis_s.size());
    ASSERT_EQ(t.st.sub.space_dim, sd);
    ASSERT_EQ(t.st.sub.subspace_entries, 1);
    EXPECT_EQ(t.st.sub.first_col_full, (c.fresh && c.updates <= c.mem) ? 0 : 1);
    basis_view b(t, sd);
    std::vector<dvec> q;
    for (int k = 0; k < sd; ++k) q.push_back(b.Q.col(k));

    reference_memory memory{{}, {}, c.mem};
    for (int k = 0; k < sd; ++k) memory.add(basis_s[k], basis_y[k]);
    double h0 = 1.0;
    int restarts = 0;

    for (int step = 0; step <= c.inside_steps; ++step) {
        SCOPED_TRACE(testing::Message() << "inside iteration " << step);
        if (step > 0) {
            // One more iteration inside: its step lies in the span; the new
            // gradient mostly does too (the leave test keeps the solver in).
            double alpha = 0.3 + 0.2 * (step % 4);
            dvec s = ref_scale(alpha, t.dir());
            dvec g_old = t.g();
            dvec g_new = gradient_near_span(t, q, 1.0, 0.2);
            t.line_search_result(alpha, g_new);
            t.st.test_ran = 0;
            subspace_test(&t.ctx, &t.st);
            ASSERT_EQ(t.st.sub.in_subspace, 1);
            memory.add(s, ref_sub(g_new, g_old));
        }
        bool restart = t.st.restart_pending != 0;
        const dvec g_new = t.g_trial();
        const double dnorm2_before = t.st.dnorm2;
        const int counted = t.st.sub.subspace_iterations;

        ASSERT_EQ(subspace_direction(&t.ctx, &t.st), DIRECTION_READY);
        EXPECT_EQ(t.st.sub.subspace_iterations, counted + 1);
        EXPECT_EQ(t.x, view(t.ctx.x_trial, t.n));
        EXPECT_EQ(t.g(), g_new);
        EXPECT_EQ(t.st.gnorm, ref_max_abs(g_new));

        if (restart) {
            // -Q Q^T g, and the memory empties.
            ++restarts;
            memory.clear();
            h0 = 1.0;
            dvec want = ref_scale(-1.0, mat_vec(b.Q, b.qt(g_new)));
            expect_close(t.dir(), want, 1e-10, "restart direction");
            EXPECT_EQ(t.st.dir_slope, -t.st.sub.hh);
            EXPECT_EQ(t.st.dnorm2, t.st.sub.hh);
            EXPECT_EQ(t.st.sub.h0_scale, 1.0);
            EXPECT_EQ(t.st.sub.mem_used, 0);
            EXPECT_EQ(t.st.sub.inside_count, 0);
            EXPECT_EQ(t.st.restart_pending, 0);
            EXPECT_EQ(t.st.since_restart, 0);
            EXPECT_EQ(t.st.quad_count, 0);
        } else {
            h0 = reference_scale(b, memory, h0);
            EXPECT_NEAR(t.st.sub.h0_scale, h0, 1e-10 * std::fabs(h0));
            EXPECT_EQ(t.st.sub.mem_used, static_cast<int>(memory.s.size()));
            dvec want = reference_inside_direction(b, memory, h0, g_new);
            expect_close(t.dir(), want, 1e-9, "direction inside");
            EXPECT_NEAR(t.st.dir_slope, ref_dot(g_new, t.dir()), 1e-10 * ref_norm(g_new) * ref_norm(t.dir()));
            EXPECT_EQ(t.st.dnorm2, dnorm2_before);
        }
        t.next_iteration();
    }
    EXPECT_EQ(restarts, c.inside_steps / static_cast<int>(sd * c.restart_fac));

    // Leave: the new gradient lies mostly outside the span.
    const double alpha = 0.8;
    dvec d_old = t.dir();
    dvec s = ref_scale(alpha, d_old);
    dvec g_old = t.g();
    dvec g_new = gradient_near_span(t, q, 0.05, 1.0);
    t.line_search_result(alpha, g_new);
    const double dir_slope_old = t.st.dir_slope;
    const double trial_slope = t.ctx.trial_slope;
    t.st.test_ran = 0;
    subspace_test(&t.ctx, &t.st);
    ASSERT_EQ(t.st.sub.in_subspace, 0);
    ASSERT_EQ(t.st.sub.left_subspace, 1);
    ASSERT_EQ(post_subspace_direction(&t.ctx, &t.st), DIRECTION_READY);
    EXPECT_EQ(t.x, view(t.ctx.x_trial, t.n));
    EXPECT_EQ(t.g(), g_new);

    // dir = -(Q H Q^T + h (I - Q Q^T)) g + beta dir_old, H from the memory with
    // the leaving step's pair, h = s.y / y.y, beta from the part of y outside.
    dvec y = ref_sub(g_new, g_old);
    memory.add(s, y);
    double h0_inside = reference_scale(b, memory, h0);
    dvec y_out = project_out(q, y);
    double dy = trial_slope - dir_slope_old;
    double h = ref_dot(s, y) / ref_dot(y, y);
    double beta = h * (ref_dot(g_new, y_out) - 1.0 * trial_slope * ref_dot(y_out, y_out) / dy) / dy;
    double lower = c.beta_lower * dir_slope_old * alpha / dy;
    bool floored = !(beta > lower);
    if (floored) beta = lower;
    EXPECT_NEAR(t.st.beta, beta, 1e-9 * std::fabs(beta));
    dvec want = ref_axpy(-h, project_out(q, g_new), reference_inside_direction(b, memory, h0_inside, g_new));
    want = ref_axpy(beta, d_old, want);
    expect_close(t.dir(), want, 1e-9, "direction after leaving");
    EXPECT_NEAR(t.st.dir_slope, ref_dot(g_new, t.dir()), 1e-10 * ref_norm(g_new) * ref_norm(t.dir()));
    EXPECT_NEAR(t.st.dnorm2, ref_dot(t.dir(), t.dir()), 1e-12 * ref_dot(t.dir(), t.dir()));
    if (c.beta_lower < 0) EXPECT_TRUE(floored) << "the case is meant to hit the lower bound";

    // The next test starts a new basis from the step just taken.
    t.next_iteration();
    t.line_search_result(0.5, t.random_vec(t.n));
    subspace_test(&t.ctx, &t.st);
    EXPECT_EQ(t.st.sub.mem_used, 1);
    EXPECT_EQ(t.st.sub.left_subspace, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InsideSubspace,
    testing::Values(
        // space_dim 3 of mem 5: pairs added inside fill columns 3, 4, then 0, ..
        inside_case{"partial_basis_fresh", 5, 20, true, 3, 7, 6.0, 0.4, 201},
        // Full basis of 4 from a run in progress: column 0 corrected on entry
        // and used over all rows while it is one of the banded pairs.
        inside_case{"full_basis_midrun", 4, 20, false, 4, 6, 6.0, 0.4, 202},
        // Entry after three replacements: ring_start 3, column 0 full.
        inside_case{"after_replacements", 4, 20, true, 7, 5, 6.0, 0.4, 203},
        // inside_restart_at = int(4 * 1.5) = 6: restarts inside, memory refills.
        inside_case{"restart_inside", 5, 20, true, 4, 13, 1.5, 0.4, 204},
        inside_case{"mem11_wrapped_ring", 11, 40, false, 16, 15, 6.0, 0.4, 205},
        // A negative beta_lower makes the lower bound positive: it wins.
        inside_case{"beta_floor_after_leaving", 4, 20, true, 3, 2, 6.0, -50.0, 206}),
    inside_name);

TEST(InsideSubspace, GradientTestEndsTheSolveAndCountsTheIteration) {
    lm_solve t(20, 4, 0, 207);
    std::vector<dvec> steps;
    for (int k = 0; k < 3; ++k) {
        steps.push_back(ref_scale(0.7, t.dir()));
        dvec g_new = k == 2 ? gradient_near_span(t, orthonormal(steps), 1.0, 0.0) : t.random_vec(t.n);
        t.line_search_result(0.7, g_new);
        subspace_test(&t.ctx, &t.st);
        if (k < 2) t.accept_cg(0.5);
    }
    ASSERT_EQ(t.st.sub.in_subspace, 1);
    subspace_direction(&t.ctx, &t.st);
    t.next_iteration();
    // A zero gradient: r is NaN, the solver stays and the test passes.
    t.line_search_result(0.5, dvec(t.n, 0.0));
    subspace_test(&t.ctx, &t.st);
    ASSERT_EQ(t.st.sub.in_subspace, 1);
    EXPECT_EQ(subspace_direction(&t.ctx, &t.st), DIRECTION_CONVERGED);
    EXPECT_EQ(t.st.sub.subspace_iterations, 2);
    EXPECT_EQ(t.x, view(t.ctx.x_trial, t.n));
    EXPECT_EQ(t.g(), dvec(t.n, 0.0));
}

// Identical Rosenbrock blocks make the problem two-dimensional; a weak
// quadratic whose weights repeat every 7 variables raises the effective
// dimension to 14, beyond the 11 steps of the basis, so the solver enters
// the subspace, leaves it when the weak part starts to matter, and enters
// again.
double blocks_value(double* x, long n, double w) {
    double f = 0.0;
    for (long i = 0; i + 1 < n; i += 2) {
        double t = x[i + 1] - x[i] * x[i];
        double u = 1.0 - x[i];
        f += 100.0 * t * t + u * u;
    }
    for (long i = 0; i < n; ++i) {
        double d = x[i] - 1.0;
        f += 0.5 * w * (1.0 + static_cast<double>(i % 7)) * d * d;
    }
    return f;
}
void blocks_grad(double* g, double* x, long n, double w) {
    for (long i = 0; i + 1 < n; i += 2) {
        double t = x[i + 1] - x[i] * x[i];
        g[i] = -400.0 * x[i] * t - 2.0 * (1.0 - x[i]);
        g[i + 1] = 200.0 * t;
    }
    for (long i = 0; i < n; ++i) g[i] += w * (1.0 + static_cast<double>(i % 7)) * (x[i] - 1.0);
}

TEST(SubspaceSolve, EntersLeavesAndEntersAgain) {
    struct solve_case {
        int n;
        double w;
    } cases[] = {{100, 1e-3}, {1000, 1e-3}, {1000, 1e-2}, {100, 1e-1}};
    for (const solve_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "n " << c.n << " w " << c.w);
        std::vector<double> x(c.n);
        for (int i = 0; i < c.n; ++i) x[i] = i % 2 == 0 ? -1.2 : 1.0;
        double w = c.w;
        auto value = [w](double* v, long m) { return blocks_value(v, m, w); };
        auto grad = [w](double* g, double* v, long m) { blocks_grad(g, v, m, w); };
        cg_stats_struct stats{};
        int status = cg_descent(x.data(), c.n, &stats, nullptr, 1e-8, value, grad, nullptr, nullptr);
        ASSERT_EQ(status, CG_STATUS_CONVERGED);
        // Two entries mean the solver left the subspace in between.
        EXPECT_GE(stats.subspace_entries, 2);
        EXPECT_GT(stats.subspace_iterations, stats.subspace_entries);
        EXPECT_LT(stats.subspace_iterations, stats.iterations);
        EXPECT_LT(stats.final_value, 1e-12);
        for (double xi : x) EXPECT_NEAR(xi, 1.0, 1e-5);
    }
}

// The same solves with the subspace scheme off (L-BFGS and plain) never
// report subspace counters; with it on, each stay inside counts one entry.
TEST(SubspaceSolve, CountersStayZeroOutsideTheSubspaceMode) {
    for (int memory : {0, 11}) {
        for (int lbfgs : {0, 1}) {
            if (memory == 11 && lbfgs == 0) continue;
            std::vector<double> x(100);
            for (int i = 0; i < 100; ++i) x[i] = i % 2 == 0 ? -1.2 : 1.0;
            cg_parameter_struct parm;
            cg_default(&parm);
            parm.memory = memory;
            parm.LBFGS = lbfgs;
            cg_stats_struct stats{};
            auto value = [](double* v, long m) { return blocks_value(v, m, 1e-3); };
            auto grad = [](double* g, double* v, long m) { blocks_grad(g, v, m, 1e-3); };
            ASSERT_EQ(cg_descent(x.data(), 100, &stats, &parm, 1e-8, value, grad, nullptr, nullptr), 0);
            EXPECT_EQ(stats.subspace_entries, 0);
            EXPECT_EQ(stats.subspace_iterations, 0);
        }
    }
}

}  // namespace
