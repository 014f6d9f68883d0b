// Guarded evaluation: the only place where the engine calls the objective and
// gradient callbacks. It forms the trial point x + trial_step*dir, computes the
// slope along dir, counts every callback call and, in the recovering modes,
// shortens the step after a non-finite result.
#include <cfloat>
#include <cstring>

#include "context.h"
#include "kernels.h"
#include "saturating.h"

namespace {

struct requested {
    bool value;
    bool grad;
};

requested parts_of(eval_request what) {
    switch (what) {
        case eval_request::value: return {true, false};
        case eval_request::gradient: return {false, true};
        case eval_request::value_and_gradient: return {true, true};
        case eval_request::none: break;
    }
    return {false, false};
}

// Calls the callbacks at `point`, writing the gradient into `grad_out`.
void call_callbacks(requested req, double* point, double* grad_out, cg_context_struct* ctx) {
    long n = ctx->n;
    if (req.value && req.grad) {
        if (ctx->valgrad) {
            ctx->trial_f = ctx->valgrad(grad_out, point, n);
        } else {
            ctx->grad(grad_out, point, n);
            count_up(ctx->grad_count);
            ctx->trial_f = ctx->value(point, n);
            count_up(ctx->value_count);
            return;
        }
        count_up(ctx->value_count);
        count_up(ctx->grad_count);
    } else if (req.grad) {
        ctx->grad(grad_out, point, n);
        count_up(ctx->grad_count);
    } else if (req.value) {
        ctx->trial_f = ctx->value(point, n);
        count_up(ctx->value_count);
    }
}

// One attempt at the working step: trial point, callbacks, slope.
void attempt(requested req, double step, cg_context_struct* ctx) {
    vec_add_scaled_into(ctx->x_trial, ctx->x, ctx->dir, step, ctx->n);
    call_callbacks(req, ctx->x_trial, ctx->g_trial, ctx);
    if (req.grad) ctx->trial_slope = vec_dot(ctx->g_trial, ctx->dir, ctx->n);
}

// Plain mode rejects only NaN and the largest finite doubles, which stand for
// an infinite value; true infinities pass.
bool plain_bad(double v) { return v != v || v == DBL_MAX || v == -DBL_MAX; }

// Recovering modes accept only values strictly inside (-DBL_MAX, DBL_MAX).
bool strictly_finite(double v) { return -DBL_MAX < v && v < DBL_MAX; }

bool attempt_good(requested req, const cg_context_struct* ctx) {
    if (req.value && !strictly_finite(ctx->trial_f)) return false;
    if (req.grad && !strictly_finite(ctx->trial_slope)) return false;
    return true;
}

}  // namespace

int evaluate_at_step(eval_request what, eval_recovery recovery, cg_context_struct* ctx) {
    requested req = parts_of(what);

    if (recovery == eval_recovery::none) {
        if (req.value && req.grad && ctx->trial_step == 0.0) {
            // The starting point: the gradient goes straight into g and no
            // slope is formed, so only the value decides.
            vec_copy(ctx->x_trial, ctx->x, ctx->n);
            call_callbacks(req, ctx->x_trial, ctx->g, ctx);
            return plain_bad(ctx->trial_f) ? CG_STATUS_BAD_VALUE : 0;
        }
        attempt(req, ctx->trial_step, ctx);
        if (req.value && plain_bad(ctx->trial_f)) return CG_STATUS_BAD_VALUE;
        if (req.grad && plain_bad(ctx->trial_slope)) return CG_STATUS_BAD_VALUE;
        return 0;
    }

    const bool shrink = recovery == eval_recovery::shrink;
    const cg_parameter_struct* parm = ctx->parm;
    double step = ctx->trial_step;
    attempt(req, step, ctx);
    if (attempt_good(req, ctx)) {
        if (req.grad) ctx->expand_rate = parm->expand_fac;
        return 0;
    }
    for (int k = 0; k < parm->ntries; k++) {
        if (shrink) {
            step = step * parm->nan_decay;
        } else {
            // One fifth of the way back toward the previous bracketing step.
            step = ctx->prev_step + 0.8 * (step - ctx->prev_step);
        }
        attempt(req, step, ctx);
        if (attempt_good(req, ctx)) {
            ctx->trial_step = step;
            // Grow the following expansion steps more cautiously.
            if (req.grad) ctx->expand_rate = parm->nan_rho;
            return 0;
        }
    }
    return CG_STATUS_BAD_VALUE;
}

int evaluate_at_step(const char* what, const char* nan_mode, cg_context_struct* ctx) {
    eval_request request = eval_request::none;
    if (std::strcmp(what, "f") == 0) {
        request = eval_request::value;
    } else if (std::strcmp(what, "g") == 0) {
        request = eval_request::gradient;
    } else if (std::strcmp(what, "fg") == 0) {
        request = eval_request::value_and_gradient;
    }
    eval_recovery recovery = eval_recovery::none;
    if (std::strcmp(nan_mode, "y") == 0) {
        recovery = eval_recovery::shrink;
    } else if (std::strcmp(nan_mode, "p") == 0) {
        recovery = eval_recovery::pull_back;
    }
    return evaluate_at_step(request, recovery, ctx);
}
