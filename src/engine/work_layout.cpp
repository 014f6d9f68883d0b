// The work memory of one solve: the mode chosen from the parameters, the
// number of doubles it needs, and the layout of its arrays. The four
// n-vectors of the working record come first; the arrays of the
// limited-memory modes follow from entry 4n on.
#include <climits>
#include <cstddef>
#include "work_layout.h"

#include "solve_state.h"

void select_mode(const cg_parameter_struct* parm, int n, cg_solve_state* st) {
    int mem = parm->memory < n ? parm->memory : n;
    if (mem <= 0) {
        // memory 0, or no variables at all.
        st->mode = CG_MODE_PLAIN;
        st->mem = 0;
    } else if (parm->LBFGS != 0 || parm->memory >= n) {
        st->mode = CG_MODE_LBFGS;
        st->mem = mem;
    } else {
        st->mode = CG_MODE_SUBSPACE;
        st->mem = mem;
    }
}

long long work_doubles(const cg_solve_state* st, int n) {
    long long nn = n;
    long long m = st->mem;
    if (st->mode == CG_MODE_LBFGS) return 2 * m * (nn + 1) + 4 * nn;
    if (st->mode == CG_MODE_SUBSPACE) return (m + 6) * nn + (3 * m + 9) * m + 5;
    return 4 * nn;
}

void start_limited_memory(cg_solve_state* st, double* lm_area, int n) {
    const std::ptrdiff_t nn = n;
    const std::ptrdiff_t m = st->mem;
    if (st->mode == CG_MODE_LBFGS) {
        lbfgs_memory* lm = &st->lbfgs;
        lm->steps = lm_area;
        lm->diffs = lm->steps + nn * m;
        lm->pair_sy = lm->diffs + nn * m;
        lm->pair_coef = lm->pair_sy + m;
        lbfgs_memory_start(lm);
    } else if (st->mode == CG_MODE_SUBSPACE) {
        subspace_state* sub = &st->sub;
        sub->step_basis = lm_area;
        sub->pending_step = sub->step_basis + nn * m;
        sub->basis_grad0 = sub->pending_step + nn;
        sub->reduced_steps = sub->basis_grad0 + nn;
        sub->basis_factor = sub->reduced_steps + m * m;
        // factor_new_col directly follows R, so that R with it forms the
        // m by (m+1) factor of the extended basis (leading dimension m).
        sub->factor_new_col = sub->basis_factor + m * m;
        sub->reduced_diffs = sub->factor_new_col + (m + 1);
        sub->pair_sy = sub->reduced_diffs + (m * m + m + 2);
        sub->pair_coef = sub->pair_sy + m;
        sub->reduced_dir = sub->pair_coef + m;
        sub->red_grad = sub->reduced_dir + m;
        sub->red_work = sub->red_grad + (m + 1);
        sub->red_new = sub->red_work + m;
        sub->coef_work = sub->red_new + (m + 1);

        subspace_state::scratch_views& v = sub->scratch;
        v.basis_products = sub->red_new;
        v.new_red_grad = sub->red_new;
        v.rotation_sin = sub->red_new;
        v.grad0_coords = sub->red_new;
        v.physical_coef = sub->red_new;
        v.trial_products = sub->coef_work;
        v.rotation_cos = sub->coef_work;
        v.logical_coef = sub->coef_work;
        subspace_state_start(sub, st->mem);
    }
}

long long cg_work_doubles(long n, const cg_parameter_struct* parm) {
    cg_parameter_struct defaults;
    if (parm == nullptr) {
        cg_default(&defaults);
        parm = &defaults;
    }
    // The inputs cg_descent rejects with status 12 need no work memory.
    if (parm->memory == 1 || parm->memory == 2 || parm->memory < 0) return 0;
    if (n < 0 || n > INT_MAX) return 0;
    cg_solve_state st{};
    select_mode(parm, static_cast<int>(n), &st);
    return work_doubles(&st, static_cast<int>(n));
}
