// Direction phase of the L-BFGS mode: a ring of the last mem step and
// gradient-change pairs and the two-loop recursion dir = -H g, with its own
// periodic restart. Line search and stopping rules are shared with the other
// modes (iteration.cpp, driver.cpp).
#include <cstddef>
#include "kernels.h"
#include "solve_state.h"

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
        st->newest = -1;
        st->mem_used = 0;
        st->quad_count = 0;
        st->since_restart = 0;
        st->dnorm2 = st->gnorm2;
        st->dir_slope = -st->gnorm2;
        st->h0_scale = 1.0;
        return DIRECTION_READY;
    }

    double* S = st->lbfgs_steps;
    double* Y = st->lbfgs_diffs;
    double* sy = st->pair_sy;
    double* coef = st->pair_coef;

    st->newest = st->newest + 1 == mem ? 0 : st->newest + 1;
    const int newest = st->newest;
    vec_add_scaled_into(S + newest * nn, ctx->x_trial, ctx->x, -1.0, n);
    vec_add_scaled_into(Y + newest * nn, ctx->g_trial, ctx->g, -1.0, n);
    // s.y without another pass: s = alpha*dir and y.dir = trial_slope - dir_slope.
    sy[newest] = st->alpha * (ctx->trial_slope - st->dir_slope);
    if (st->mem_used < mem) st->mem_used += 1;
    vec_copy(ctx->x, ctx->x_trial, n);
    st->gnorm2 = vec_copy_negate_sumsq(ctx->g, ctx->g_trial, nullptr, n);

    // Two-loop recursion in g_trial, which holds the new gradient: newest
    // pair first, then back from the oldest.
    double* q = ctx->g_trial;
    int k = newest;
    for (int t = 0; t < st->mem_used; t++) {
        coef[k] = vec_dot(S + k * nn, q, n) / sy[k];
        vec_add_scaled(q, Y + k * nn, n, -coef[k]);
        k = k == 0 ? mem - 1 : k - 1;
    }
    const double* y_newest = Y + newest * nn;
    double yy = vec_dot(y_newest, y_newest, n);
    if (yy > 0.0) st->h0_scale = sy[newest] / yy;
    vec_scale(q, q, n, st->h0_scale);
    for (int t = 0; t < st->mem_used; t++) {
        k = k + 1 == mem ? 0 : k + 1;
        double yq = vec_dot(Y + k * nn, q, n);
        vec_add_scaled(q, S + k * nn, n, coef[k] - yq / sy[k]);
    }

    st->dnorm2 = vec_copy_negate_sumsq(nullptr, q, ctx->dir, n);
    st->dir_slope = -vec_dot(ctx->g, q, n);
    return DIRECTION_READY;
}
