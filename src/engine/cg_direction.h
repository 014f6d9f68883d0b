// The restart decision and the direction updates of the plain conjugate
// gradient method.
#ifndef RVELMO2_CG_DIRECTION_H
#define RVELMO2_CG_DIRECTION_H

#include "context.h"
#include "iteration.h"

// Restart decision of the plain method.
void plain_restart_decision(cg_solve_state* st);
// Restart form: dir = -g at the new point.
direction_result restart_direction(cg_context_struct* ctx, cg_solve_state* st);
// Conjugate gradient form.
direction_result cg_direction(cg_context_struct* ctx, cg_solve_state* st);

#endif
