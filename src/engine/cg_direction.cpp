// The restart decision and the two direction updates of the plain conjugate
// gradient method: the restart form dir = -g and the conjugate gradient form
// dir = beta*dir - g. The subspace mode uses them too outside the subspace.
#include "cg_direction.h"

#include "kernels.h"
#include "solve_state.h"

void plain_restart_decision(cg_solve_state* st) {
    if (st->since_restart >= st->restart_interval ||
        (st->quad_count == st->quad_limit && st->quad_count != st->since_restart)) {
        st->restart_pending = 1;
    }
}

direction_result restart_direction(cg_context_struct* ctx, cg_solve_state* st) {
    const int n = ctx->n;
    vec_copy(ctx->x, ctx->x_trial, n);
    if (st->test_ran) {
        // The subspace test of this iteration already summed g_trial.g_trial.
        st->gnorm = vec_copy_negate_max(ctx->g, ctx->g_trial, ctx->dir, n);
    } else {
        st->gnorm = vec_copy_negate_norms(ctx->g, ctx->g_trial, ctx->dir, &st->gnorm2, n);
    }
    if (gradient_test_passes(ctx, st)) return DIRECTION_CONVERGED;

    st->restart_pending = 0;
    st->quad_count = 0;
    st->since_restart = 0;
    st->dnorm2 = st->gnorm2;
    st->dir_slope = -st->gnorm2;
    st->beta = 0.0;
    return DIRECTION_READY;
}

direction_result cg_direction(cg_context_struct* ctx, cg_solve_state* st) {
    const cg_parameter_struct* parm = ctx->parm;
    const int n = ctx->n;
    const double d = ctx->trial_slope;
    const double dir_slope = st->dir_slope;

    vec_copy(ctx->x, ctx->x_trial, n);
    double yy = 0.0;
    double gy = 0.0;
    st->gnorm = vec_replace_diff_stats(ctx->g, ctx->g_trial, &yy, &gy, n);
    if (gradient_test_passes(ctx, st)) return DIRECTION_CONVERGED;

    double dy = d - dir_slope;
    if (parm->adaptive_beta != 0) {
        st->theta = 2.0 - 1.0 / (0.1 * st->quad_fit + 1.0);
    } else {
        st->theta = parm->beta_theta;
    }
    double beta = (gy - st->theta * d * yy / dy) / dy;
    // Lower bound from the old direction; also replaces a NaN beta.
    double b_low = parm->beta_lower * dir_slope / st->dnorm2;
    if (!(beta > b_low)) beta = b_low;
    st->beta = beta;

    if (st->test_ran) {
        st->dnorm2 = vec_scale_sub_sumsq(ctx->dir, ctx->g, nullptr, beta, n);
    } else {
        st->dnorm2 = vec_scale_sub_sumsq(ctx->dir, ctx->g, &st->gnorm2, beta, n);
    }
    st->dir_slope = beta * d - st->gnorm2;
    return DIRECTION_READY;
}
