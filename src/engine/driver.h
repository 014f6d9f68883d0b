// The frame of cg_descent: the entry once the mode and the work memory are
// known, the main loop, and the gradient test that every direction update
// applies.
#ifndef RVELMO2_DRIVER_H
#define RVELMO2_DRIVER_H

#include "context.h"

struct cg_solve_state;

// Gradient test with the current gnorm and f.
bool gradient_test_passes(const cg_context_struct* ctx, const cg_solve_state* st);
// Whether a change test that passed after a line search stands: always with
// feps_grad = 0; otherwise only where the gradient at the new point (x_trial,
// g_trial, f) is small relative to f and x and has fallen to feps_fall times
// its start value (a slow stretch far from the minimizer meets the change
// test with neither).
bool change_test_confirmed(const cg_context_struct* ctx, const cg_solve_state* st);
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

#endif
