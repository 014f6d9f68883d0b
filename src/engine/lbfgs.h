// The L-BFGS memory: a ring of the last mem step and gradient-change pairs
// (views into the work memory) and the direction phase of the L-BFGS mode.
#ifndef RVELMO2_LBFGS_H
#define RVELMO2_LBFGS_H

#include "context.h"
#include "iteration.h"

struct lbfgs_memory {
    double* steps;       // n by mem: column k holds a step s = x_new - x_old
    double* diffs;       // n by mem: column k holds y = g_new - g_old
    double* pair_sy;     // mem: s.y of each pair
    double* pair_coef;   // mem: first-loop coefficients of the two-loop recursion
    int mem_used;        // stored pairs, at most mem
    int newest;          // column of the newest pair; -1 when empty
    double h0_scale;     // scale of the initial inverse Hessian
};

// Empty memory at the start of a solve.
void lbfgs_memory_start(lbfgs_memory* lm);

// Direction phase: dir = -H g from the stored pairs, with the periodic restart.
direction_result lbfgs_direction(cg_context_struct* ctx, cg_solve_state* st);

#endif
