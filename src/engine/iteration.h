// The iteration core: the frame and iteration variables that every mode
// shares, and the routines of one iteration up to the direction update
// (starting step, first trial step, line search set-up with its retry,
// quadratic-fit bookkeeping).
#ifndef RVELMO2_ITERATION_H
#define RVELMO2_ITERATION_H

#include "context.h"

enum cg_mode { CG_MODE_PLAIN = 0, CG_MODE_LBFGS = 1, CG_MODE_SUBSPACE = 2 };

struct cg_iteration_state {
    // Mode, fixed at entry.
    int mode;
    int mem;                  // min(memory, n); 0 in the plain mode

    // Frame of the driver.
    int iter;
    double f;                 // current function value
    double gnorm;             // max-abs entry of g
    double gnorm2;            // squared norm of the gradient, from the last direction update
    double dnorm2;            // squared norm of dir
    double dir_slope;         // g . dir for the current direction
    double alpha;             // step accepted by the last line search
    double alpha_prev;        // step accepted in the iteration before
    double alpha_t;           // first trial step of the current line search
    double xnorm;             // max-abs entry of the starting point
    double best_f, best_gnorm2;
    int slow_count, slow_limit;

    // Iteration state of the conjugate gradient method.
    double f_avg, f_avg_weight, quad_fit;
    int quad_count, quad_limit, nearly_quadratic;
    int since_restart, restart_interval, restart_pending;
    double beta, theta;

    // Set by the subspace test when it ran in this iteration (cleared by the
    // driver before it): gnorm2 = g_trial.g_trial is then already summed.
    int test_ran;
};

struct cg_solve_state;

// Outcome of a direction phase.
enum direction_result { DIRECTION_READY = 0, DIRECTION_CONVERGED = 1 };

// Starting step: st->alpha_prev from `step`, the size of x0 and g0 or f0, and
// the stand-in ctx->start_slope read by the first quadratic trial step.
// Uses st->f, st->gnorm, st->gnorm2 and st->xnorm of the starting point.
void starting_step(cg_context_struct* ctx, cg_solve_state* st);
// First trial step of the line search into st->alpha_t (and ctx->model_step,
// ctx->cubic_ok). Returns 0 or 11.
int first_trial_step(cg_context_struct* ctx, cg_solve_state* st);
// Prepares and runs the line search with its single retry. Returns a status;
// on 0 sets st->alpha and st->f from the accepted point.
int run_line_search(cg_context_struct* ctx, cg_solve_state* st);
// Quadratic-fit bookkeeping and the switch to approximate Wolfe conditions.
void quadratic_bookkeeping(cg_context_struct* ctx, cg_solve_state* st);

#endif
