// The work memory of one solve: the mode chosen from the parameters, the
// number of doubles it needs (cg_work_doubles in solver.h gives the same
// count to callers) and the layout of its arrays.
#ifndef RVELMO2_WORK_LAYOUT_H
#define RVELMO2_WORK_LAYOUT_H

#include "solver.h"

struct cg_solve_state;

// Mode and mem for the given parameters and n (memory already known valid).
void select_mode(const cg_parameter_struct* parm, int n, cg_solve_state* st);
// Number of doubles of work memory the mode needs.
long long work_doubles(const cg_solve_state* st, int n);
// Lays out the limited-memory arrays of the mode from lm_area (= work + 4n)
// on and sets the start values of the mode's state.
void start_limited_memory(cg_solve_state* st, double* lm_area, int n);

#endif
