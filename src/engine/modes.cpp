// Mode selection, the limited-memory share of the work memory and the
// subspace test schedule with its entry and leave tests.
// (placeholder until the limited-memory modes are built)
#include "solve_state.h"

void select_mode(const cg_parameter_struct* parm, int n, cg_solve_state* st) {
    int mem = parm->memory < n ? parm->memory : n;
    st->mem = mem > 0 ? mem : 0;
    if (st->mem <= 0) st->mode = CG_MODE_PLAIN;
    else if (parm->LBFGS != 0 || parm->memory >= n) st->mode = CG_MODE_LBFGS;
    else st->mode = CG_MODE_SUBSPACE;
}
long long work_doubles(const cg_solve_state* st, int n) {
    long long nn = n, m = st->mem;
    if (st->mode == CG_MODE_LBFGS) return 2 * m * (nn + 1) + 4 * nn;
    if (st->mode == CG_MODE_SUBSPACE) return (m + 6) * nn + (3 * m + 9) * m + 5;
    return 4 * nn;
}
void start_limited_memory(cg_solve_state*, double*, int) {}
void subspace_test(cg_context_struct*, cg_solve_state* st) { plain_restart_decision(st); }
