// The iteration inside the subspace: the start of the subspace memory, the
// direction computed inside and the direction formed once after leaving.
#ifndef RVELMO2_SUBSPACE_ITERATION_H
#define RVELMO2_SUBSPACE_ITERATION_H

#include "context.h"
#include "iteration.h"

struct cg_solve_state;

// Start of the subspace memory on entry, from the c columns of the basis.
void subspace_memory_start(const cg_parameter_struct* parm, cg_solve_state* st, int c);
direction_result subspace_direction(cg_context_struct* ctx, cg_solve_state* st);
direction_result post_subspace_direction(cg_context_struct* ctx, cg_solve_state* st);

#endif
