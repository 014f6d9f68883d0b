// Conversion of the last evaluation to the values stored in a bracket. In the
// ordinary Wolfe mode a bracket holds the modified function
// psi(t) = f(t) - t*decrease_slope and its slope; in the approximate Wolfe mode
// it holds f itself.
#ifndef RVELMO2_BRACKET_UPDATE_H
#define RVELMO2_BRACKET_UPDATE_H

#include "context.h"

inline void modified_values(const cg_context_struct* ctx, bool ordinary, double* f_out,
                            double* slope_out) {
    if (ordinary) {
        *f_out = ctx->trial_f - ctx->trial_step * ctx->decrease_slope;
        *slope_out = ctx->trial_slope - ctx->decrease_slope;
    } else {
        *f_out = ctx->trial_f;
        *slope_out = ctx->trial_slope;
    }
}

#endif
