// The evaluate-accept-classify step that every bracketed trial point goes
// through, and the contraction of a bracket whose upper end has a negative
// slope but a value above the ceiling f_limit. The bracket bookkeeping of the
// line search itself lives in line_search.cpp.
#include <cmath>

#include "bracket.h"
#include "interpolation.h"
#include "saturating.h"

int trial_accepted(const cg_context_struct* ctx) {
    // After a bisection or midpoint step nothing is accepted.
    if (ctx->model_step != 1) return 0;
    double t = ctx->trial_step;
    double f = ctx->trial_f;
    double s = ctx->trial_slope;
    if (!(s >= ctx->curvature_slope)) return 0;
    if (f - ctx->start_f <= t * ctx->decrease_slope) return 1;
    if (ctx->approx_wolfe && f <= ctx->f_limit && s <= ctx->awolfe_slope) return 1;
    return 0;
}

trial_outcome evaluate_and_classify(double T, bool ordinary, cg_context_struct* ctx) {
    trial_outcome out{trial_class::failed, 0, {T, 0.0, 0.0}};
    ctx->trial_step = T;
    out.status = evaluate_at_step(eval_request::value_and_gradient, eval_recovery::none, ctx);
    if (out.status != 0) return out;
    if (trial_accepted(ctx)) {
        out.kind = trial_class::accepted;
        return out;
    }
    out.point = sample_of_trial(ctx, ordinary);
    if (out.point.slope >= 0.0) {
        out.kind = trial_class::upper;
    } else if (out.point.value <= ctx->f_limit) {
        out.kind = trial_class::lower;
    } else if (out.point.value > ctx->f_limit) {
        out.kind = trial_class::above_ceiling;
    } else {
        out.kind = trial_class::unordered;
    }
    return out;
}

int shrink_bracket(line_sample& lo, line_sample& hi, cg_context_struct* ctx) {
    const cg_parameter_struct* parm = ctx->parm;
    const bool ordinary = !ctx->approx_wolfe;
    const double fb_entry = hi.value;
    // Current ends; B.value is the latest upper value, read by the tiny-f
    // test below.
    line_sample A = lo;
    line_sample B = hi;

    if (parm->nshrink > 0) {
        line_sample A_old = A;   // the lower end before the last one
        bool last_moved_lower = false;
        double width_target = 0.0;
        int phase = 0;
        int trials = 0;
        for (;;) {
            double T;
            if (phase == 0 || (phase == 2 && B.step - A.step <= width_target)) {
                // Fresh cubic step on [A, B]. The first trial of the call keeps
                // the caller's model_step.
                T = cubic_minimizer(A.step, A.value, A.slope, B.step, B.value, B.slope);
                width_target = parm->shrink_fac * (B.step - A.step);
                phase = 1;
                if (trials > 0) ctx->model_step = 1;
            } else if (phase == 1) {
                ctx->model_step = 1;
                phase = 2;
                if (last_moved_lower) {
                    T = cubic_minimizer(A.step, A.value, A.slope, A_old.step, A_old.value, A_old.slope);
                } else {
                    T = cubic_minimizer(A.step, A.value, A.slope, B.step, B.value, B.slope);
                }
            } else {
                // Two interpolation steps shrank [A, B] by less than
                // shrink_fac: bisect.
                T = (A.step + B.step) / 2.0;
                ctx->model_step = 0;
                phase = 0;
            }
            if (!(A.step < T && T < B.step)) {
                T = (A.step + B.step) / 2.0;
                ctx->model_step = 0;
            }

            trial_outcome trial = evaluate_and_classify(T, ordinary, ctx);
            switch (trial.kind) {
                case trial_class::failed:
                    return trial.status;
                case trial_class::accepted:
                    return 0;
                case trial_class::upper:
                    lo = A;
                    hi = trial.point;
                    return SHRINK_FOUND_UPPER;
                case trial_class::above_ceiling:
                    B = trial.point;
                    last_moved_lower = false;
                    break;
                case trial_class::lower:
                case trial_class::unordered:
                    A_old = A;
                    A = trial.point;
                    last_moved_lower = true;
                    break;
            }
            trials++;
            if (trials >= parm->nshrink) break;
        }
    }

    // Give up: enlarge the tolerated rise so that fb_entry's level becomes
    // reachable (egrow times the rise seen at entry).
    if (std::fabs(B.value) <= ctx->small_f) ctx->pert_relative = 0;
    if (!ctx->pert_relative) {
        ctx->pert_eps = parm->egrow * (fb_entry - ctx->start_f);
        ctx->f_limit = ctx->start_f + ctx->pert_eps;
    } else if (ctx->start_f == 0.0) {
        ctx->f_limit = 2.0 * fb_entry;
    } else {
        ctx->pert_eps = parm->egrow * (fb_entry - ctx->start_f) / std::fabs(ctx->start_f);
        ctx->f_limit = ctx->start_f + std::fabs(ctx->start_f) * ctx->pert_eps;
    }
    count_up(ctx->pert_growths);
    return SHRINK_GAVE_UP;
}

int shrink_bracket(double& a, double& fa, double& da, double& b, double& fb, double& db,
                   cg_context_struct* ctx) {
    line_sample lo{a, fa, da};
    line_sample hi{b, fb, db};
    int result = shrink_bracket(lo, hi, ctx);
    if (result == SHRINK_FOUND_UPPER) {
        a = lo.step;
        fa = lo.value;
        da = lo.slope;
        b = hi.step;
        fb = hi.value;
        db = hi.slope;
    }
    return result;
}
