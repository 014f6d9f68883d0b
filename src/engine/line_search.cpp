// The approximate-Wolfe line search along ctx->dir from ctx->x: a test of the
// initial step, a bracketing stage that expands the step until the slope turns
// non-negative, and a bracketed stage of cubic, secant and bisection steps.
// The awkward case of a rising value with a still negative slope is handed to
// shrink_bracket (bracket.cpp); every bracketed trial point goes through
// evaluate_and_classify there, every other evaluation through
// evaluate_at_step.
#include "line_search.h"

#include "bracket.h"
#include "interpolation.h"

namespace {

inline double max_of(double x, double y) { return x > y ? x : y; }
inline double min_of(double x, double y) { return x < y ? x : y; }

// Bracket of one call: lower end lo and upper end hi (of the modified
// function in the ordinary Wolfe mode).
struct bracket {
    line_sample lo;
    line_sample hi;
    bool hi_value_known;  // hi.value belongs to the current hi.step
};

// The step that opens each interpolation cycle: a cubic on [lo, hi] when the
// upper value is known and cubic steps are allowed, else the secant of the
// slopes (also when the cubic gives no step).
double fresh_step(const bracket& br, const cg_context_struct* ctx) {
    const line_sample& a = br.lo;
    const line_sample& b = br.hi;
    if (br.hi_value_known && ctx->cubic_ok) {
        double T = cubic_minimizer(a.step, a.value, a.slope, b.step, b.value, b.slope);
        if (T < 0.0) T = secant_step(a.step, a.slope, b.step, b.slope);
        return T;
    }
    return secant_step(a.step, a.slope, b.step, b.slope);
}

inline bool strictly_inside(double T, const bracket& br) { return br.lo.step < T && T < br.hi.step; }

// Second interpolation step of a cycle, through the most recent pair of
// points: the two lower ends when the last trial became the lower end, else
// the two upper ends.
double second_step(const bracket& br, const line_sample& saved_lo, const line_sample& saved_hi,
                   bool saved_hi_value_known, const cg_context_struct* ctx) {
    const line_sample& a = br.lo;
    const line_sample& b = br.hi;
    const bool last_trial_is_lower = a.step == ctx->trial_step;
    double T;
    if (ctx->cubic_ok) {
        if (last_trial_is_lower) {
            T = cubic_minimizer(saved_lo.step, saved_lo.value, saved_lo.slope, a.step, a.value, a.slope);
        } else if (saved_hi_value_known) {
            T = cubic_minimizer(b.step, b.value, b.slope, saved_hi.step, saved_hi.value, saved_hi.slope);
        } else {
            T = -1.0;
        }
        bool use_secant = false;
        if (!strictly_inside(T, br)) {
            if (br.hi_value_known) {
                T = cubic_minimizer(a.step, a.value, a.slope, b.step, b.value, b.slope);
            } else {
                use_secant = true;
            }
        }
        if (use_secant || T < 0.0) T = secant_step(a.step, a.slope, b.step, b.slope);
        return T;
    }
    if (last_trial_is_lower && a.slope > saved_lo.slope) {
        // Secant through the two lower ends.
        T = a.step - (a.step - saved_lo.step) * a.slope / (a.slope - saved_lo.slope);
        if (!strictly_inside(T, br)) T = secant_step(a.step, a.slope, b.step, b.slope);
    } else if (saved_hi.slope > b.slope) {
        // Secant through the two upper ends.
        T = b.step - (b.step - saved_hi.step) * b.slope / (b.slope - saved_hi.slope);
        if (!strictly_inside(T, br)) T = secant_step(a.step, a.slope, b.step, b.slope);
    } else {
        T = secant_step(a.step, a.slope, b.step, b.slope);
    }
    return T;
}

int bracketed_stage(bracket& br, bool ordinary, cg_context_struct* ctx) {
    const cg_parameter_struct* parm = ctx->parm;
    if (parm->nline <= 0) return CG_STATUS_NLINE;

    // Bracket saved at the last phase-0 step; the upper value only when known.
    line_sample saved_lo{0.0, 0.0, 0.0};
    line_sample saved_hi{0.0, 0.0, 0.0};
    bool saved_hi_value_known = false;
    double width_target = 0.0;
    int phase = 0;
    int count = 0;

    for (;;) {
        double T;
        if (phase == 0) {
            saved_lo = br.lo;
            saved_hi.step = br.hi.step;
            saved_hi.slope = br.hi.slope;
            if (br.hi_value_known) {
                saved_hi.value = br.hi.value;
                saved_hi_value_known = true;
            }
            ctx->model_step = 1;
            T = fresh_step(br, ctx);
            width_target = parm->shrink_fac * (br.hi.step - br.lo.step);
            phase = 1;
        } else if (phase == 1) {
            ctx->model_step = 1;
            phase = 2;
            T = second_step(br, saved_lo, saved_hi, saved_hi_value_known, ctx);
        } else {
            if (br.hi.step - br.lo.step <= width_target) {
                // The two interpolation steps shrank the bracket enough: start a
                // fresh cycle (the bracket is not saved here).
                ctx->model_step = 1;
                T = fresh_step(br, ctx);
                width_target = parm->shrink_fac * (br.hi.step - br.lo.step);
            } else {
                T = (br.lo.step + br.hi.step) / 2.0;
                ctx->model_step = 0;
            }
            phase = 0;
        }

        if (!strictly_inside(T, br)) {
            T = (br.lo.step + br.hi.step) / 2.0;
            ctx->model_step = 0;
            // No double lies strictly between the ends.
            if (T == br.lo.step || T == br.hi.step) return CG_STATUS_BISECTION;
        }

        trial_outcome trial = evaluate_and_classify(T, ordinary, ctx);
        switch (trial.kind) {
            case trial_class::failed:
                return trial.status;
            case trial_class::accepted:
                return 0;
            case trial_class::upper:
                br.hi = trial.point;
                br.hi_value_known = true;
                break;
            case trial_class::lower:
                br.lo = trial.point;
                break;
            case trial_class::above_ceiling:
            case trial_class::unordered: {
                const line_sample old_hi = br.hi;
                br.hi = trial.point;
                int shrink = shrink_bracket(br.lo, br.hi, ctx);
                if (shrink == 0) return 0;
                if (shrink == SHRINK_FOUND_UPPER) {
                    br.hi_value_known = true;
                } else if (shrink == SHRINK_GAVE_UP) {
                    if (ctx->pert_growths > parm->neps) return CG_STATUS_NEPS;
                    // The ceiling has been raised: the trial point becomes the
                    // lower end and the old upper end comes back.
                    br.lo = trial.point;
                    br.hi = old_hi;
                } else {
                    return shrink;
                }
                break;
            }
        }

        count++;
        if (count >= parm->nline) return CG_STATUS_NLINE;
    }
}

}  // namespace

int wolfe_line_search(cg_context_struct* ctx) {
    const cg_parameter_struct* parm = ctx->parm;
    const bool ordinary = !ctx->approx_wolfe;
    const double shift = ctx->decrease_slope;
    const double da0 = ordinary ? ctx->start_slope - shift : ctx->start_slope;
    bracket br;

    // Initial step. f is evaluated there only when the step came from a model.
    const bool with_value = ctx->model_step == 1;
    int status = evaluate_at_step(with_value ? eval_request::value_and_gradient : eval_request::gradient,
                                  eval_recovery::shrink, ctx);
    if (status != 0) return status;
    br.hi.step = ctx->trial_step;
    br.hi.slope = ordinary ? ctx->trial_slope - shift : ctx->trial_slope;
    br.hi.value = 0.0;
    br.hi_value_known = false;
    if (with_value) {
        br.hi.value = ordinary ? ctx->trial_f - br.hi.step * shift : ctx->trial_f;
        br.hi_value_known = true;
    }
    br.lo = {0.0, ctx->start_f, da0};
    // The initial step must not raise f, besides passing the acceptance test.
    if (with_value && ctx->trial_f <= ctx->start_f && trial_accepted(ctx)) return 0;
    if (ordinary) ctx->first_trial_missed = 1;

    // Bracketing: expand until the slope at the upper end is non-negative.
    double rate = ctx->expand_rate;
    int expansions = 1;
    double G = 0.0;    // lower end before the last expansion step
    double H = da0;    // its slope
    while (br.hi.slope < 0.0) {
        if (!br.hi_value_known) {
            status = evaluate_at_step(eval_request::value, eval_recovery::none, ctx);
            if (status != 0) return status;
            br.hi.value = ordinary ? ctx->trial_f - br.hi.step * shift : ctx->trial_f;
            br.hi_value_known = true;
        }
        if (br.hi.value > ctx->f_limit) {
            int shrink = shrink_bracket(br.lo, br.hi, ctx);
            if (shrink == 0) return 0;
            if (shrink == SHRINK_FOUND_UPPER) {
                br.hi_value_known = true;
                return bracketed_stage(br, ordinary, ctx);
            }
            if (shrink != SHRINK_GAVE_UP) return shrink;
            if (ctx->pert_growths > parm->neps) return CG_STATUS_NEPS;
        }

        // The count would exceed ntries: at most ntries - 1 expansion steps.
        // (Tested before the increment so that ntries = INT_MAX cannot overflow.)
        if (expansions >= parm->ntries) return CG_STATUS_SLOPE_NEGATIVE;
        expansions++;

        G = br.lo.step;
        H = br.lo.slope;
        br.lo = br.hi;

        const double b = br.hi.step, db = br.hi.slope;
        const double c = rate * b;
        double next;
        if ((expansions == 2 || expansions == 3 || expansions == 6) && db > H) {
            // The slope has grown since the previous lower point: aim at the
            // zero of its secant, capped at ExpandSafe*b and floored by c.
            double S;
            if (expansions == 2) {
                S = b - (b - G) * db / (db - H);
            } else if ((db - H) / (b - G) >= (H - da0) / G) {
                S = b - (b - G) * db / (db - H);
            } else {
                S = b - parm->SecantAmp * (b - G) * db / (db - H);
            }
            next = max_of(c, min_of(S, parm->ExpandSafe * b));
        } else {
            next = max_of(c, b);
            rate = rate * parm->RhoGrow;
        }

        ctx->prev_step = ctx->trial_step;
        ctx->trial_step = next;
        status = evaluate_at_step(eval_request::gradient, eval_recovery::pull_back, ctx);
        if (status != 0) return status;
        br.hi.step = ctx->trial_step;
        br.hi.slope = ordinary ? ctx->trial_slope - shift : ctx->trial_slope;
        br.hi_value_known = false;
    }

    return bracketed_stage(br, ordinary, ctx);
}
