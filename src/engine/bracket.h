// Acceptance test of a trial point and the contraction of a bracket whose
// upper end has a negative slope and a value above the ceiling f_limit.
#ifndef RVELMO2_BRACKET_H
#define RVELMO2_BRACKET_H

#include "context.h"

// Results of shrink_bracket besides 0 (accepted) and 11 (evaluation failed).
constexpr int SHRINK_GAVE_UP = -1;       // nshrink trials made; perturbation enlarged
constexpr int SHRINK_FOUND_UPPER = -2;   // a point with non-negative slope became b

// 1 when the point in the record's trial fields passes the Wolfe or the
// approximate Wolfe test (only for steps that came from a model).
int trial_accepted(const cg_context_struct* ctx);

int shrink_bracket(double& a, double& fa, double& da, double& b, double& fb, double& db,
                   cg_context_struct* ctx);

#endif
