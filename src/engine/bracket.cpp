// Acceptance test of a trial point and the contraction of a bracket whose
// upper end has a negative slope but a value above the ceiling f_limit. The
// bracket bookkeeping of the line search itself lives in line_search.cpp; the
// modified-function conversion shared by both is in bracket_update.h.
#include <cmath>

#include "bracket.h"
#include "bracket_update.h"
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

int shrink_bracket(double& a, double& fa, double& da, double& b, double& fb, double& db,
                   cg_context_struct* ctx) {
    const cg_parameter_struct* parm = ctx->parm;
    const bool ordinary = !ctx->approx_wolfe;
    const double fb_entry = fb;
    double fB = fb_entry;  // latest upper value, read by the tiny-f test below

    if (parm->nshrink > 0) {
        double A = a, fA = fa, dA = da;
        double B = b, dB = db;
        double A_old = A, fA_old = fA, dA_old = dA;
        bool last_moved_lower = false;
        double width_target = 0.0;
        int phase = 0;
        int trials = 0;
        for (;;) {
            double T;
            if (phase == 0 || (phase == 2 && B - A <= width_target)) {
                // Fresh cubic step on [A, B]. The first trial of the call keeps
                // the caller's model_step.
                T = cubic_minimizer(A, fA, dA, B, fB, dB);
                width_target = parm->shrink_fac * (B - A);
                phase = 1;
                if (trials > 0) ctx->model_step = 1;
            } else if (phase == 1) {
                ctx->model_step = 1;
                phase = 2;
                if (last_moved_lower) {
                    T = cubic_minimizer(A, fA, dA, A_old, fA_old, dA_old);
                } else {
                    T = cubic_minimizer(A, fA, dA, B, fB, dB);
                }
            } else {
                // Two interpolation steps shrank [A, B] by less than
                // shrink_fac: bisect.
                T = (A + B) / 2.0;
                ctx->model_step = 0;
                phase = 0;
            }
            if (!(A < T && T < B)) {
                T = (A + B) / 2.0;
                ctx->model_step = 0;
            }

            ctx->trial_step = T;
            int status = evaluate_at_step(eval_request::value_and_gradient, eval_recovery::none, ctx);
            if (status != 0) return status;
            if (trial_accepted(ctx)) return 0;

            double fT, dT;
            modified_values(ctx, ordinary, &fT, &dT);
            if (dT >= 0.0) {
                a = A;
                fa = fA;
                da = dA;
                b = T;
                fb = fT;
                db = dT;
                return SHRINK_FOUND_UPPER;
            }
            if (fT > ctx->f_limit) {
                B = T;
                fB = fT;
                dB = dT;
                last_moved_lower = false;
            } else {
                A_old = A;
                fA_old = fA;
                dA_old = dA;
                A = T;
                fA = fT;
                dA = dT;
                last_moved_lower = true;
            }
            trials++;
            if (trials >= parm->nshrink) break;
        }
    }

    // Give up: enlarge the tolerated rise so that fb_entry's level becomes
    // reachable (egrow times the rise seen at entry).
    if (std::fabs(fB) <= ctx->small_f) ctx->pert_relative = 0;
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
