// The body of one iteration shared by all modes up to the direction update:
// starting step, first trial step, line search set-up with its single retry,
// the quadratic-fit bookkeeping and the switch to approximate Wolfe
// conditions. The direction updates live in cg_direction.cpp (plain
// conjugate gradient method), lbfgs.cpp and subspace_*.cpp.
#include "iteration.h"

#include <cmath>
#include "kernels.h"
#include "line_search.h"
#include "solve_state.h"

void starting_step(cg_context_struct* ctx, cg_solve_state* st) {
    const cg_parameter_struct* parm = ctx->parm;
    double f = st->f;
    if (parm->step != 0.0) {
        st->alpha_prev = parm->step;
    } else if (st->xnorm != 0.0) {
        st->alpha_prev = parm->start_fac * st->xnorm / st->gnorm;
    } else if (f != 0.0) {
        st->alpha_prev = 2.0 * std::fabs(f) / st->gnorm2;
    } else {
        st->alpha_prev = 1.0;
    }
    // Stands in for the slope of a previous line search in the first
    // quadratic trial step.
    ctx->start_slope = -2.0 * std::fabs(f) / st->alpha_prev;
}

int first_trial_step(cg_context_struct* ctx, cg_solve_state* st) {
    const cg_parameter_struct* parm = ctx->parm;
    const double f = st->f;
    const double dir_slope = st->dir_slope;

    double alpha_t = parm->grow_fac * st->alpha_prev;
    ctx->model_step = 0;

    double r = 1.0;
    if (f != 0.0) r = std::fabs((f - ctx->start_f) / f);
    // A NaN r is not below the cut-off: cubic steps stay allowed.
    ctx->cubic_ok = (parm->UseCubic != 0 && !(r < parm->CubicCutOff)) ? 1 : 0;

    if (parm->QuadStep != 0) {
        if (st->nearly_quadratic) {
            // Secant form: the slope at a probe step and the slope at x.
            ctx->trial_step = parm->trial_fac * alpha_t;
            int status = evaluate_at_step(eval_request::gradient, eval_recovery::shrink, ctx);
            if (status != 0) return status;
            double s = ctx->trial_step;
            double q = ctx->trial_slope;
            if (q > dir_slope) {
                alpha_t = -dir_slope / ((q - dir_slope) / s);
                ctx->model_step = 1;
            } else if (st->mode == CG_MODE_LBFGS) {
                // A full quasi-Newton memory makes the unit step the model's own.
                if (st->lbfgs.mem_used >= ctx->n) {
                    alpha_t = 1.0;
                    ctx->model_step = 1;
                } else {
                    alpha_t = 2.0;
                }
            } else if (st->mode == CG_MODE_SUBSPACE && st->sub.in_subspace) {
                if (st->sub.space_dim <= st->sub.mem_used) {
                    alpha_t = 1.0;
                    ctx->model_step = 1;
                } else {
                    alpha_t = 2.0;
                }
            }
        } else if (r > parm->QuadCutOff && std::fabs(f) >= ctx->small_f) {
            // Quadratic form: the value at a probe step, the value and slope at x.
            double p = ctx->start_slope / (parm->grow_fac * dir_slope);
            if (p < parm->quad_fac_lo) p = parm->quad_fac_lo;
            if (p > parm->quad_fac_hi) p = parm->quad_fac_hi;
            ctx->trial_step = p * alpha_t;
            int status = evaluate_at_step(eval_request::value, eval_recovery::shrink, ctx);
            if (status != 0) return status;
            double s = ctx->trial_step;
            double v = ctx->trial_f;
            double denom = 2.0 * ((v - f) / s - dir_slope);
            if (denom > 0.0) {
                double t = -dir_slope * s / denom;
                alpha_t = t;
                if (v >= f) {
                    // f did not fall at the probe: keep the step from collapsing.
                    double floor_step = s * parm->QuadSafe;
                    alpha_t = t > floor_step ? t : floor_step;
                }
                ctx->model_step = 1;
            }
        }
    }
    st->alpha_t = alpha_t;
    return 0;
}

int run_line_search(cg_context_struct* ctx, cg_solve_state* st) {
    const cg_parameter_struct* parm = ctx->parm;
    const double f = st->f;
    const double dir_slope = st->dir_slope;

    ctx->start_f = f;
    ctx->start_slope = dir_slope;

    st->f_avg_weight = st->f_avg_weight * parm->Qdecay + 1.0;
    st->f_avg = st->f_avg + (std::fabs(f) - st->f_avg) / st->f_avg_weight;

    if (ctx->pert_relative) {
        ctx->f_limit = f + ctx->pert_eps * std::fabs(f);
    } else {
        ctx->f_limit = f + ctx->pert_eps;
    }

    ctx->decrease_slope = parm->decrease_fac * dir_slope;
    ctx->curvature_slope = parm->curvature_fac * dir_slope;
    ctx->awolfe_slope = (2.0 * parm->decrease_fac - 1.0) * dir_slope;

    ctx->trial_step = st->alpha_t;
    int status = wolfe_line_search(ctx);
    if (status > 0) {
        // A search in ordinary Wolfe mode that failed for any reason other
        // than an ever-negative slope gets one more chance under the
        // approximate Wolfe conditions, from where the first attempt stopped.
        if (ctx->approx_wolfe || status == CG_STATUS_SLOPE_NEGATIVE) return status;
        ctx->approx_wolfe = 1;
        status = wolfe_line_search(ctx);
        if (status != 0) return status;
    }

    st->alpha = ctx->trial_step;
    st->f = ctx->trial_f;
    return 0;
}

void quadratic_bookkeeping(cg_context_struct* ctx, cg_solve_state* st) {
    const cg_parameter_struct* parm = ctx->parm;
    const double d = ctx->trial_slope;

    // On a quadratic, f(t) - f(0) = t (f'(0) + f'(t)) / 2 exactly.
    double t = st->alpha * (st->dir_slope + d);
    double low = st->f_avg < 1.0 ? st->f_avg : 1.0;
    if (std::fabs(t) <= parm->quad_eps * low) {
        st->quad_fit = 0.0;
    } else {
        st->quad_fit = std::fabs(2.0 * (st->f - ctx->start_f) / t - 1.0);
    }

    if (st->quad_fit <= parm->quad_rule) {
        count_up(st->quad_count);
    } else {
        st->quad_count = 0;
    }
    if (st->quad_count == st->quad_limit) st->nearly_quadratic = 1;

    count_up(st->since_restart);

    if (!ctx->approx_wolfe && std::fabs(st->f - ctx->start_f) < parm->AWolfeFac * st->f_avg) {
        ctx->approx_wolfe = 1;
        if (ctx->first_trial_missed) st->restart_pending = 1;
    }
}
