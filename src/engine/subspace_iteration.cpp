// Iteration inside the subspace. (placeholder)
#include "solve_state.h"
void subspace_memory_start(cg_solve_state*, int) {}
direction_result subspace_direction(cg_context_struct* ctx, cg_solve_state* st) { return cg_direction(ctx, st); }
direction_result post_subspace_direction(cg_context_struct* ctx, cg_solve_state* st) { return cg_direction(ctx, st); }
