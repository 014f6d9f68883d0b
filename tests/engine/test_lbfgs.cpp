// The L-BFGS direction phase: dir = -H g against the explicit BFGS inverse
// update of the stored pairs for a small n (ring wrapping included), the
// restart by equality with restart_interval, the gradient test accepting
// the point, and pairs with a zero gradient change.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <vector>

#include "limited_memory_fixture.h"

namespace {

// A positive definite matrix A = B B^T + I, so that y = A s gives s.y > 0.
dense random_spd(lm_solve& t) {
    dense B(t.n, t.n), A(t.n, t.n);
    for (double& v : B.a) v = t.uniform();
    for (int i = 0; i < t.n; ++i)
        for (int j = 0; j < t.n; ++j) {
            double s = i == j ? 1.0 : 0.0;
            for (int k = 0; k < t.n; ++k) s += B(i, k) * B(j, k);
            A(i, j) = s;
        }
    return A;
}

struct lbfgs_case {
    int n, memory, iterations;
    int restart_after;   // iteration whose direction phase restarts (0: none)
    uint64_t seed;
};

TEST(LbfgsDirection, EqualsMinusHgOfTheExplicitInverseUpdate) {
    const lbfgs_case cases[] = {
        {6, 3, 8, 0, 31},     // ring of 3 wraps twice
        {5, 11, 9, 0, 32},    // memory >= n: mem = 5
        {7, 4, 12, 5, 33},    // restart in iteration 5, memory refills
    };
    for (const lbfgs_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "n " << c.n << " memory " << c.memory);
        lm_solve t(c.n, c.memory, 1, c.seed);
        ASSERT_EQ(t.st.mode, CG_MODE_LBFGS);
        const int mem = t.st.mem;
        dense A = random_spd(t);
        std::deque<dvec> s_list, y_list;
        double h0 = 1.0;
        int pairs_since_restart = 0;
        for (int it = 1; it <= c.iterations; ++it) {
            SCOPED_TRACE(testing::Message() << "iteration " << it);
            double alpha = 0.3 + 0.2 * (it % 5);
            dvec x_old = t.x, g_old = t.g();
            dvec s = ref_scale(alpha, t.dir());
            dvec noise = ref_scale(0.01 * ref_norm(s), t.random_vec(t.n));   // keeps s.y > 0
            dvec g_new = ref_axpy(1.0, mat_vec(A, s), ref_axpy(1.0, noise, g_old));
            t.line_search_result(alpha, g_new);
            bool restart = it == c.restart_after;
            if (restart) t.st.since_restart = t.st.restart_interval;
            t.st.restart_pending = 1;   // plays no part in this mode

            ASSERT_EQ(lbfgs_direction(&t.ctx, &t.st), DIRECTION_READY);
            EXPECT_EQ(t.x, view(t.ctx.x_trial, t.n));
            EXPECT_EQ(t.g(), g_new);
            EXPECT_EQ(t.st.gnorm, ref_max_abs(g_new));
            EXPECT_EQ(t.st.gnorm2, ref_dot(g_new, g_new));   // same order of additions

            if (restart) {
                s_list.clear();
                y_list.clear();
                pairs_since_restart = 0;
                h0 = 1.0;
                EXPECT_EQ(t.dir(), ref_scale(-1.0, g_new));
                EXPECT_EQ(t.st.lbfgs.mem_used, 0);
                EXPECT_EQ(t.st.lbfgs.newest, -1);
                EXPECT_EQ(t.st.since_restart, 0);
                EXPECT_EQ(t.st.dnorm2, t.st.gnorm2);
                EXPECT_EQ(t.st.dir_slope, -t.st.gnorm2);
                EXPECT_EQ(t.st.lbfgs.h0_scale, 1.0);
            } else {
                dvec y = ref_sub(g_new, g_old);
                s_list.push_back(ref_sub(view(t.ctx.x_trial, t.n), x_old));
                y_list.push_back(y);
                if (static_cast<int>(s_list.size()) > mem) {
                    s_list.pop_front();
                    y_list.pop_front();
                }
                EXPECT_EQ(t.st.lbfgs.mem_used, static_cast<int>(s_list.size()));
                // The pair went to the next column of the ring.
                ++pairs_since_restart;
                const int col = t.st.lbfgs.newest;
                EXPECT_EQ(col, (pairs_since_restart - 1) % mem);
                EXPECT_EQ(view(t.st.lbfgs.steps + col * t.n, t.n), s_list.back());
                EXPECT_EQ(view(t.st.lbfgs.diffs + col * t.n, t.n), y);
                h0 = ref_dot(s_list.back(), y) / ref_dot(y, y);
                EXPECT_GT(h0, 0.0);
                EXPECT_NEAR(t.st.lbfgs.h0_scale, h0, 1e-13 * h0);
                dense H = bfgs_inverse(std::vector<dvec>(s_list.begin(), s_list.end()),
                                       std::vector<dvec>(y_list.begin(), y_list.end()), h0, t.n);
                dvec expect = ref_scale(-1.0, mat_vec(H, g_new));
                EXPECT_LT(ref_max_abs_diff(t.dir(), expect), 1e-10 * ref_max_abs(expect));
                EXPECT_NEAR(t.st.dir_slope, ref_dot(g_new, t.dir()), 1e-12 * ref_norm(g_new) * ref_norm(t.dir()));
                EXPECT_NEAR(t.st.dnorm2, ref_dot(t.dir(), t.dir()), 1e-13 * ref_dot(t.dir(), t.dir()));
            }
            t.next_iteration();
        }
    }
}

TEST(LbfgsDirection, RestartOnlyAtEqualityWithTheInterval) {
    struct restart_case {
        int since_restart_offset;   // since_restart - restart_interval after the search
        bool restarts;
    } cases[] = {{0, true}, {1, false}, {-1, false}};
    for (const restart_case& c : cases) {
        SCOPED_TRACE(c.since_restart_offset);
        lm_solve t(6, 3, 1, 42);
        t.line_search_result(0.5, t.random_vec(t.n));
        t.st.since_restart = t.st.restart_interval + c.since_restart_offset;
        lbfgs_direction(&t.ctx, &t.st);
        EXPECT_EQ(t.st.lbfgs.mem_used, c.restarts ? 0 : 1);
        EXPECT_EQ(t.st.since_restart, c.restarts ? 0 : t.st.restart_interval + c.since_restart_offset);
    }
}

TEST(LbfgsDirection, GradientTestAcceptsThePointAndStoresNoPair) {
    lm_solve t(6, 3, 1, 43);
    t.line_search_result(0.5, dvec(t.n, 0.0));
    EXPECT_EQ(lbfgs_direction(&t.ctx, &t.st), DIRECTION_CONVERGED);
    EXPECT_EQ(t.x, view(t.ctx.x_trial, t.n));
    EXPECT_EQ(t.g(), dvec(t.n, 0.0));
    EXPECT_EQ(t.st.gnorm, 0.0);
    EXPECT_EQ(t.st.lbfgs.mem_used, 0);
}

TEST(LbfgsDirection, ZeroGradientChangeKeepsTheScale) {
    lm_solve t(6, 3, 1, 44);
    dense A = random_spd(t);
    dvec s = ref_scale(0.5, t.dir());
    t.line_search_result(0.5, ref_axpy(1.0, mat_vec(A, s), t.g()));
    lbfgs_direction(&t.ctx, &t.st);
    const double h0 = t.st.lbfgs.h0_scale;
    ASSERT_NE(h0, 1.0);
    t.next_iteration();
    // Same gradient again: y = 0 and s.y = 0. The scale stays; the direction
    // turns non-finite, which the descent check of the frame would catch.
    t.line_search_result(0.5, t.g());
    EXPECT_EQ(lbfgs_direction(&t.ctx, &t.st), DIRECTION_READY);
    EXPECT_EQ(t.st.lbfgs.h0_scale, h0);
    EXPECT_EQ(t.st.lbfgs.mem_used, 2);
}

}  // namespace
