// Direction phase of the L-BFGS mode: a ring of the last mem step and
// gradient-change pairs and the two-loop recursion dir = -H g, with its own
// periodic restart. Line search and stopping rules are shared with the other
// modes (iteration.cpp, driver.cpp).
#include <cstddef>
#include "kernels.h"
#include "lbfgs.h"

#include "solve_state.h"

void lbfgs_memory_start(lbfgs_memory* lm) {
    lm->mem_used = 0;
    lm->newest = -1;
    lm->h0_scale = 1.0;
}

direction_result lbfgs_direction(cg_context_struct* ctx, cg_solve_state* st) {
    const int n = ctx->n;
    const int mem = st->mem;
    const std::ptrdiff_t nn = n;

    st->gnorm = vec_norm_inf(ctx->g_trial, n);
    if (gradient_test_passes(ctx, st)) {
        vec_copy(ctx->x, ctx->x_trial, n);
        vec_copy(ctx->g, ctx->g_trial, n);
        return DIRECTION_CONVERGED;
    }

    if (st->since_restart == st->restart_interval) {
        vec_copy(ctx->x, ctx->x_trial, n);
        st->gnorm2 = vec_copy_negate_sumsq(ctx->g, ctx->g_trial, ctx->dir, n);
        st->lbfgs.newest = -1;
        st->lbfgs.mem_used = 0;
        st->quad_count = 0;
        st->since_restart = 0;
        st->dnorm2 = st->gnorm2;
        st->dir_slope = -st->gnorm2;
        st->lbfgs.h0_scale = 1.0;
        return DIRECTION_READY;
    }

    double* S = st->lbfgs.steps;
    double* Y = st->lbfgs.diffs;
    double* sy = st->lbfgs.pair_sy;
    double* coef = st->lbfgs.pair_coef;

    st->lbfgs.newest = st->lbfgs.newest + 1 == mem ? 0 : st->lbfgs.newest + 1;
    const int newest = st->lbfgs.newest;
    // One pass forms the new pair s = x_trial - x, y = g_trial - g, accepts
    // the point, and sums |g|^2, y.y and s.g_trial (the first product of the
    // two-loop recursion, whose q starts as g_trial).
    double yy = 0.0;
    double d = vec_pair_accept(S + newest * nn, Y + newest * nn, ctx->x, ctx->x_trial, ctx->g,
                               ctx->g_trial, &st->gnorm2, &yy, n);
    // s.y without another pass: s = alpha*dir and y.dir = trial_slope - dir_slope.
    sy[newest] = st->alpha * (ctx->trial_slope - st->dir_slope);
    if (st->lbfgs.mem_used < mem) st->lbfgs.mem_used += 1;
    if (yy > 0.0) st->lbfgs.h0_scale = sy[newest] / yy;

    // Two-loop recursion in g_trial, which holds the new gradient: newest
    // pair first, then back from the oldest. The update of q by one pair and
    // the product that the next pair needs share a pass; d always holds the
    // product for the current pair. The oldest pair is last in the first loop
    // and first in the second, so the scaling by h0_scale and the product
    // y_oldest.q share the pass of the last update of the first loop.
    double* q = ctx->g_trial;
    const int used = st->lbfgs.mem_used;
    int k = newest;
    for (int t = 0; t < used; t++) {
        coef[k] = d / sy[k];
        if (t + 1 < used) {
            int next = k == 0 ? mem - 1 : k - 1;
            d = vec_add_scaled_dot(q, Y + k * nn, n, -coef[k], S + next * nn);
            k = next;
        } else {
            d = vec_add_scaled_scale_dot(q, Y + k * nn, n, -coef[k], st->lbfgs.h0_scale, Y + k * nn);
        }
    }
    for (int t = 0; t < used; t++) {
        double b = coef[k] - d / sy[k];
        if (t + 1 < used) {
            int next = k + 1 == mem ? 0 : k + 1;
            d = vec_add_scaled_dot(q, S + k * nn, n, b, Y + next * nn);
            k = next;
        } else {
            // Last update, dir = -q with its squared norm, and g.q.
            d = vec_add_scaled_negate_dot(q, S + k * nn, n, b, ctx->dir, &st->dnorm2, ctx->g);
        }
    }
    st->dir_slope = -d;
    return DIRECTION_READY;
}
