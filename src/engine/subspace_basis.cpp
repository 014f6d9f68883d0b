// Subspace basis and its triangular factor. (placeholder)
#include "solve_state.h"
int basis_start(cg_context_struct*, cg_solve_state*) { return 1; }
int basis_append(cg_context_struct*, cg_solve_state*) { return 1; }
int basis_replace(cg_context_struct*, cg_solve_state*) { return 1; }
void basis_entry_correction(cg_context_struct*, cg_solve_state*, int) {}
