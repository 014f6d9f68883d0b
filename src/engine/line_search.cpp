// The approximate-Wolfe line search along ctx->dir from ctx->x: a test of the
// initial step, a bracketing stage that expands the step until the slope turns
// non-negative, and a bracketed stage of cubic, secant and bisection steps.
// The awkward case of a rising value with a still negative slope is handed to
// shrink_bracket (bracket.cpp); every evaluation goes through evaluate_at_step.
#include "line_search.h"

#include "bracket.h"
#include "bracket_update.h"
#include "interpolation.h"

namespace {

inline double max_of(double x, double y) { return x > y ? x : y; }
inline double min_of(double x, double y) { return x < y ? x : y; }

// Bracket of one call: lower end a and upper end b with value and slope (of
// the modified function in the ordinary Wolfe mode).
struct bracket {
    double a, fa, da;
    double b, fb, db;
    bool fb_known;  // fb belongs to the current b
};

// The step that opens each interpolation cycle: a cubic on [a, b] when the
// upper value is known and cubic steps are allowed, else the secant of the
// slopes (also when the cubic gives no step).
double fresh_step(const bracket& br, const cg_context_struct* ctx) {
    if (br.fb_known && ctx->cubic_ok) {
        double T = cubic_minimizer(br.a, br.fa, br.da, br.b, br.fb, br.db);
        if (T < 0.0) T = secant_step(br.a, br.da, br.b, br.db);
        return T;
    }
    return secant_step(br.a, br.da, br.b, br.db);
}

inline bool strictly_inside(double T, const bracket& br) { return br.a < T && T < br.b; }

int bracketed_stage(bracket& br, bool ordinary, cg_context_struct* ctx) {
    const cg_parameter_struct* parm = ctx->parm;
    if (parm->nline <= 0) return CG_STATUS_NLINE;

    // Bracket saved at the last phase-0 step.
    double saved_a = 0.0, saved_fa = 0.0, saved_da = 0.0;
    double saved_b = 0.0, saved_fb = 0.0, saved_db = 0.0;
    bool saved_fb_known = false;
    double width_target = 0.0;
    int phase = 0;
    int count = 0;

    for (;;) {
        double T;
        if (phase == 0) {
            saved_a = br.a;
            saved_fa = br.fa;
            saved_da = br.da;
            saved_b = br.b;
            saved_db = br.db;
            if (br.fb_known) {
                saved_fb = br.fb;
                saved_fb_known = true;
            }
            ctx->model_step = 1;
            T = fresh_step(br, ctx);
            width_target = parm->shrink_fac * (br.b - br.a);
            phase = 1;
        } else if (phase == 1) {
            // Second interpolation step, through the most recent pair of points.
            ctx->model_step = 1;
            phase = 2;
            if (ctx->cubic_ok) {
                if (br.a == ctx->trial_step) {
                    T = cubic_minimizer(saved_a, saved_fa, saved_da, br.a, br.fa, br.da);
                } else if (saved_fb_known) {
                    T = cubic_minimizer(br.b, br.fb, br.db, saved_b, saved_fb, saved_db);
                } else {
                    T = -1.0;
                }
                bool use_secant = false;
                if (!strictly_inside(T, br)) {
                    if (br.fb_known) {
                        T = cubic_minimizer(br.a, br.fa, br.da, br.b, br.fb, br.db);
                    } else {
                        use_secant = true;
                    }
                }
                if (use_secant || T < 0.0) T = secant_step(br.a, br.da, br.b, br.db);
            } else {
                if (br.a == ctx->trial_step && br.da > saved_da) {
                    // Secant through the two lower ends.
                    T = br.a - (br.a - saved_a) * br.da / (br.da - saved_da);
                    if (!strictly_inside(T, br)) T = secant_step(br.a, br.da, br.b, br.db);
                } else if (saved_db > br.db) {
                    // Secant through the two upper ends.
                    T = br.b - (br.b - saved_b) * br.db / (br.db - saved_db);
                    if (!strictly_inside(T, br)) T = secant_step(br.a, br.da, br.b, br.db);
                } else {
                    T = secant_step(br.a, br.da, br.b, br.db);
                }
            }
        } else {
            if (br.b - br.a <= width_target) {
                // The two interpolation steps shrank the bracket enough: start a
                // fresh cycle (the bracket is not saved here).
                ctx->model_step = 1;
                T = fresh_step(br, ctx);
                width_target = parm->shrink_fac * (br.b - br.a);
            } else {
                T = (br.a + br.b) / 2.0;
                ctx->model_step = 0;
            }
            phase = 0;
        }

        if (!strictly_inside(T, br)) {
            T = (br.a + br.b) / 2.0;
            ctx->model_step = 0;
            // No double lies strictly between the ends.
            if (T == br.a || T == br.b) return CG_STATUS_BISECTION;
        }

        ctx->trial_step = T;
        int status = evaluate_at_step(eval_request::value_and_gradient, eval_recovery::none, ctx);
        if (status != 0) return status;
        if (trial_accepted(ctx)) return 0;

        double fT, dT;
        modified_values(ctx, ordinary, &fT, &dT);
        if (dT >= 0.0) {
            br.b = T;
            br.fb = fT;
            br.db = dT;
            br.fb_known = true;
        } else if (fT <= ctx->f_limit) {
            br.a = T;
            br.fa = fT;
            br.da = dT;
        } else {
            const double old_b = br.b, old_fb = br.fb, old_db = br.db;
            br.b = T;
            br.fb = fT;
            br.db = dT;
            int shrink = shrink_bracket(br.a, br.fa, br.da, br.b, br.fb, br.db, ctx);
            if (shrink == 0) return 0;
            if (shrink == SHRINK_FOUND_UPPER) {
                br.fb_known = true;
            } else if (shrink == SHRINK_GAVE_UP) {
                if (ctx->pert_growths > parm->neps) return CG_STATUS_NEPS;
                // The ceiling has been raised: T becomes the lower end and the
                // old upper end comes back.
                br.a = T;
                br.fa = fT;
                br.da = dT;
                br.b = old_b;
                br.fb = old_fb;
                br.db = old_db;
            } else {
                return shrink;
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
    br.b = ctx->trial_step;
    br.db = ordinary ? ctx->trial_slope - shift : ctx->trial_slope;
    br.fb = 0.0;
    br.fb_known = false;
    if (with_value) {
        br.fb = ordinary ? ctx->trial_f - br.b * shift : ctx->trial_f;
        br.fb_known = true;
    }
    br.a = 0.0;
    br.fa = ctx->start_f;
    br.da = da0;
    // The initial step must not raise f, besides passing the acceptance test.
    if (with_value && ctx->trial_f <= ctx->start_f && trial_accepted(ctx)) return 0;
    if (ordinary) ctx->first_trial_missed = 1;

    // Bracketing: expand until the slope at b is non-negative.
    double rate = ctx->expand_rate;
    int expansions = 1;
    double G = 0.0;    // lower end before the last expansion step
    double H = da0;    // its slope
    while (br.db < 0.0) {
        if (!br.fb_known) {
            status = evaluate_at_step(eval_request::value, eval_recovery::none, ctx);
            if (status != 0) return status;
            br.fb = ordinary ? ctx->trial_f - br.b * shift : ctx->trial_f;
            br.fb_known = true;
        }
        if (br.fb > ctx->f_limit) {
            int shrink = shrink_bracket(br.a, br.fa, br.da, br.b, br.fb, br.db, ctx);
            if (shrink == 0) return 0;
            if (shrink == SHRINK_FOUND_UPPER) {
                br.fb_known = true;
                return bracketed_stage(br, ordinary, ctx);
            }
            if (shrink != SHRINK_GAVE_UP) return shrink;
            if (ctx->pert_growths > parm->neps) return CG_STATUS_NEPS;
        }

        // The count would exceed ntries: at most ntries - 1 expansion steps.
        // (Tested before the increment so that ntries = INT_MAX cannot overflow.)
        if (expansions >= parm->ntries) return CG_STATUS_SLOPE_NEGATIVE;
        expansions++;

        G = br.a;
        H = br.da;
        br.a = br.b;
        br.fa = br.fb;
        br.da = br.db;

        const double b = br.b, db = br.db;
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
        br.b = ctx->trial_step;
        br.db = ordinary ? ctx->trial_slope - shift : ctx->trial_slope;
        br.fb_known = false;
    }

    return bracketed_stage(br, ordinary, ctx);
}
