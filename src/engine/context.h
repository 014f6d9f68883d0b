// The working record of one solve and the guarded evaluation that fills its
// trial fields. The driver owns the record; the evaluation, the bracket
// contraction and the line search read and write it by address.
#ifndef RVELMO2_CONTEXT_H
#define RVELMO2_CONTEXT_H

#include <functional>
#include "solver.h"

struct cg_context_struct {
    int n;                  // number of variables
    int value_count;        // function values computed so far, retries included
    int grad_count;         // gradients computed so far, retries included
    int model_step;         // 1 when trial_step came from an interpolation model
    int cubic_ok;           // cubic steps allowed in the bracketed stage
    int pert_growths;       // times the bracket contraction enlarged the perturbation
    int pert_relative;      // perturbation relative to |f|
    double small_f;         // SmallCost * |f(x0)|
    double trial_step;      // step along dir of the next or last evaluation
    double trial_f;         // f at x_trial
    double trial_slope;     // g_trial . dir
    double f_limit;         // ceiling of f in the approximate Wolfe test and bracketing
    double pert_eps;        // working perturbation size
    double stop_tol;        // gradient stopping tolerance
    double start_gnorm;     // |g(x0)|_inf
    double start_f;         // f at x, start of the current line search
    double start_slope;     // g . dir at x
    double decrease_slope;  // decrease_fac * start_slope
    double curvature_slope; // curvature_fac * start_slope
    double awolfe_slope;    // (2 decrease_fac - 1) * start_slope
    int approx_wolfe;       // approximate Wolfe test in force
    int first_trial_missed; // sticky: an ordinary Wolfe search missed its first trial
    double expand_rate;     // starting growth factor of the bracketing stage
    double prev_step;       // previous trial step of the bracketing stage
    double* x;              // current iterate (caller's array)
    double* x_trial;        // trial point
    double* dir;            // search direction
    double* g;              // gradient at x
    double* g_trial;        // gradient at x_trial
    std::function<double(double*, long)> value;
    std::function<void(double*, double*, long)> grad;
    std::function<double(double*, double*, long)> valgrad;
    cg_parameter_struct* parm;
};

// What one evaluation computes.
enum class eval_request {
    none,                // nothing (an unknown request code)
    value,               // f only ("f")
    gradient,            // the gradient and the slope only ("g")
    value_and_gradient,  // both ("fg")
};

// What an evaluation does after a non-finite result.
enum class eval_recovery {
    none,       // no retry ("n", and every unknown code)
    shrink,     // retry at step * nan_decay ("y")
    pull_back,  // retry one fifth of the way back toward prev_step ("p")
};

// Evaluates at x + trial_step*dir: the request, and how a non-finite result
// is repaired. Returns 0 or 11. The engine's own calls use this form.
int evaluate_at_step(eval_request what, eval_recovery recovery, cg_context_struct* ctx);

// The same with the requests as text codes, compared as whole strings:
// what "f", "g" or "fg" (anything else requests nothing); nan_mode "y"
// (shrink), "p" (pull back) or anything else for no recovery. The codes are
// parsed once and the call goes to the form above.
int evaluate_at_step(const char* what, const char* nan_mode, cg_context_struct* ctx);

#endif
