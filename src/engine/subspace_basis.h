// Updates of the basis of recent steps of the subspace mode (start, append,
// replacement of the oldest step) and the correction made on entering the
// subspace.
#ifndef RVELMO2_SUBSPACE_BASIS_H
#define RVELMO2_SUBSPACE_BASIS_H

#include "context.h"

struct cg_solve_state;

// Basis updates; each returns the number of columns c and leaves red_grad.
int basis_start(cg_context_struct* ctx, cg_solve_state* st);
int basis_append(cg_context_struct* ctx, cg_solve_state* st);
int basis_replace(cg_context_struct* ctx, cg_solve_state* st);
void basis_entry_correction(cg_context_struct* ctx, cg_solve_state* st, int c);

#endif
