// The state of one solve beyond the working record: the iteration core that
// every mode shares, the L-BFGS memory and the state of the subspace mode.
// Each part is declared in the header of the file that owns it; the state
// of a solve is their sum, and the routines that make up an iteration take
// it whole.
#ifndef RVELMO2_SOLVE_STATE_H
#define RVELMO2_SOLVE_STATE_H

#include "cg_direction.h"
#include "context.h"
#include "driver.h"
#include "iteration.h"
#include "lbfgs.h"
#include "saturating.h"
#include "subspace_basis.h"
#include "subspace_iteration.h"
#include "subspace_test.h"
#include "work_layout.h"

struct cg_solve_state : cg_iteration_state {
    lbfgs_memory lbfgs;    // used in the L-BFGS mode only
    subspace_state sub;    // used in the subspace mode only
};

#endif
