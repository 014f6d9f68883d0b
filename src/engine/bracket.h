// The points of a line-search bracket, the evaluation of one trial point with
// its acceptance test and three-way classification (shared by the bracketed
// stage of the line search and the bracket contraction), and the contraction
// of a bracket whose upper end has a negative slope and a value above the
// ceiling f_limit.
#ifndef RVELMO2_BRACKET_H
#define RVELMO2_BRACKET_H

#include "context.h"

// One point along the search direction as a bracket stores it: the step and
// the value and slope there. In the ordinary Wolfe mode value and slope are
// those of the modified function psi(t) = f(t) - t*decrease_slope; in the
// approximate Wolfe mode those of f itself.
struct line_sample {
    double step;
    double value;
    double slope;
};

// The last evaluation (the record's trial fields) as a bracket point.
inline line_sample sample_of_trial(const cg_context_struct* ctx, bool ordinary) {
    if (ordinary) {
        return {ctx->trial_step, ctx->trial_f - ctx->trial_step * ctx->decrease_slope,
                ctx->trial_slope - ctx->decrease_slope};
    }
    return {ctx->trial_step, ctx->trial_f, ctx->trial_slope};
}

// Where a trial point goes after its evaluation.
enum class trial_class {
    failed,         // the evaluation failed; status says how (11)
    accepted,       // passed the Wolfe or approximate Wolfe test
    upper,          // non-negative (modified) slope: a new upper end
    lower,          // negative slope, value at most f_limit: a new lower end
    above_ceiling,  // negative slope, value above f_limit
    unordered,      // negative slope, value or f_limit NaN: neither comparison holds.
                    // The bracketed stage treats it as above the ceiling, the
                    // contraction as below it.
};

struct trial_outcome {
    trial_class kind;
    int status;         // evaluation status when kind is failed, else 0
    line_sample point;  // the trial point, for upper, lower, above_ceiling and unordered
};

// Evaluates value and gradient at step T (no recovery), applies the
// acceptance test and classifies the point by the three-way update.
trial_outcome evaluate_and_classify(double T, bool ordinary, cg_context_struct* ctx);

// 1 when the point in the record's trial fields passes the Wolfe or the
// approximate Wolfe test (only for steps that came from a model).
int trial_accepted(const cg_context_struct* ctx);

// Results of shrink_bracket besides 0 (accepted) and 11 (evaluation failed).
constexpr int SHRINK_GAVE_UP = -1;       // nshrink trials made; perturbation enlarged
constexpr int SHRINK_FOUND_UPPER = -2;   // a point with non-negative slope became b

// Contracts [lo, hi] (lo.step < hi.step, both slopes negative, hi.value above
// f_limit). The ends are written only on SHRINK_FOUND_UPPER: lo the current
// lower end, hi the point found.
int shrink_bracket(line_sample& lo, line_sample& hi, cg_context_struct* ctx);

// The same with the ends as six values (lower end a, fa, da; upper end b, fb, db).
int shrink_bracket(double& a, double& fa, double& da, double& b, double& fb, double& db,
                   cg_context_struct* ctx);

#endif
