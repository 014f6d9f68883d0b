// State of one solve beyond the working record: the frame and iteration
// variables of the driver and the state of the limited-memory modes, with the
// routines that make up one iteration. Shared by the driver, the plain
// conjugate gradient iteration, the L-BFGS mode and the subspace mode.
#ifndef RVELMO2_SOLVE_STATE_H
#define RVELMO2_SOLVE_STATE_H

#include <climits>
#include <cmath>
#include "context.h"
#include "saturating.h"

enum cg_mode { CG_MODE_PLAIN = 0, CG_MODE_LBFGS = 1, CG_MODE_SUBSPACE = 2 };

struct cg_solve_state {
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
    // driver before it); gnorm2 and hh then come from the test.
    int test_ran;
    double hh;                // squared norm of the reduced gradient from the test

    // Limited-memory arrays (views into the work memory; null when unused).
    double* step_basis;
    double* pending_step;
    double* basis_grad0;
    double* reduced_steps;
    double* basis_factor;
    double* factor_new_col;
    double* reduced_diffs;
    double* pair_sy;
    double* pair_coef;
    double* reduced_dir;
    double* red_grad;
    double* red_work;
    double* red_new;
    double* coef_work;
    double* lbfgs_steps;
    double* lbfgs_diffs;

    // Limited-memory state.
    int mem_used;
    int newest;
    double h0_scale;
    int test_active, test_start, skip_len, skip_start;
    int in_subspace, left_subspace, grad_in_span;
    int space_dim, inside_count, inside_restart_at;
    int ring_start, fresh_basis, first_col_full;
    double basis_g0s0;
    int entry_pairs, entry_newest, newest_phys;
    int last_update_replaced;  // the basis update of this test was a replacement

    // Counters reported in cg_stats_struct.
    int subspace_iterations;
    int subspace_entries;
};

// Outcome of a direction phase.
enum direction_result { DIRECTION_READY = 0, DIRECTION_CONVERGED = 1 };

// ---- Driver (driver.cpp) ----
// Gradient test with the current gnorm and f.
bool gradient_test_passes(const cg_context_struct* ctx, const cg_solve_state* st);
// The entry once the mode is chosen and the work memory obtained: lays out the
// work arrays, fills the working record, evaluates the starting point and sets
// up the first iteration. ctx must hold n, x, parm and the callables, st the
// mode. Returns the status when the solve ends before the main loop (0, 2 or
// 11), otherwise -1.
int start_solve(cg_context_struct* ctx, cg_solve_state* st, double grad_tol, double* work);
// The main loop from iteration st->iter on; returns the status that ends it.
int run_iterations(cg_context_struct* ctx, cg_solve_state* st);
// Start values of the iteration state just before the first iteration:
// quad_limit, restart_interval, slow_limit (saturating), the best-so-far
// trackers at DBL_MAX and every counter and flag of the loop at 0.
void start_iteration_state(const cg_parameter_struct* parm, int n, cg_solve_state* st);

// ---- Mode selection and work memory (modes.cpp) ----
// Mode and mem for the given parameters and n (memory already known valid).
void select_mode(const cg_parameter_struct* parm, int n, cg_solve_state* st);
// Number of doubles of work memory the mode needs.
long long work_doubles(const cg_solve_state* st, int n);
// Lays out the limited-memory arrays from lm_area (= work + 4n) on and sets
// the start values of the limited-memory state (clearing basis_factor).
void start_limited_memory(cg_solve_state* st, double* lm_area, int n);
// Step A of the subspace mode: test schedule, basis update, ratio test,
// entry and leave tests; when the test does not run, the restart decision of
// the plain method.
void subspace_test(cg_context_struct* ctx, cg_solve_state* st);

// ---- Plain conjugate gradient iteration (iteration.cpp) ----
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
// Restart decision of the plain method.
void plain_restart_decision(cg_solve_state* st);
// Restart form: dir = -g at the new point.
direction_result restart_direction(cg_context_struct* ctx, cg_solve_state* st);
// Conjugate gradient form.
direction_result cg_direction(cg_context_struct* ctx, cg_solve_state* st);

// ---- L-BFGS mode (lbfgs.cpp) ----
direction_result lbfgs_direction(cg_context_struct* ctx, cg_solve_state* st);

// ---- Subspace basis (subspace_basis.cpp) ----
// Basis updates; each returns the number of columns c and leaves red_grad.
int basis_start(cg_context_struct* ctx, cg_solve_state* st);
int basis_append(cg_context_struct* ctx, cg_solve_state* st);
int basis_replace(cg_context_struct* ctx, cg_solve_state* st);
void basis_entry_correction(cg_context_struct* ctx, cg_solve_state* st, int c);

// ---- Iteration inside the subspace (subspace_iteration.cpp) ----
// Start of the subspace memory on entry, from the c columns of the basis.
void subspace_memory_start(const cg_parameter_struct* parm, cg_solve_state* st, int c);
direction_result subspace_direction(cg_context_struct* ctx, cg_solve_state* st);
direction_result post_subspace_direction(cg_context_struct* ctx, cg_solve_state* st);

#endif
