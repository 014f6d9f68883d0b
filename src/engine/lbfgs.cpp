// L-BFGS direction phase. (placeholder)
#include "solve_state.h"
direction_result lbfgs_direction(cg_context_struct* ctx, cg_solve_state* st) { return cg_direction(ctx, st); }
