// The work memory of one solve: the mode chosen from the parameters, the
// number of doubles it needs, and the layout of its arrays. The four
// n-vectors of the working record come first; the arrays of the
// limited-memory modes follow from entry 4n on.
#include <algorithm>
#include <climits>
#include <cstddef>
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
        st->lbfgs_steps = lm_area;
        st->lbfgs_diffs = st->lbfgs_steps + nn * m;
        st->pair_sy = st->lbfgs_diffs + nn * m;
        st->pair_coef = st->pair_sy + m;
    } else if (st->mode == CG_MODE_SUBSPACE) {
        st->step_basis = lm_area;
        st->pending_step = st->step_basis + nn * m;
        st->basis_grad0 = st->pending_step + nn;
        st->reduced_steps = st->basis_grad0 + nn;
        st->basis_factor = st->reduced_steps + m * m;
        // factor_new_col directly follows R, so that R with it forms the
        // m by (m+1) factor of the extended basis (leading dimension m).
        st->factor_new_col = st->basis_factor + m * m;
        st->reduced_diffs = st->factor_new_col + (m + 1);
        st->pair_sy = st->reduced_diffs + (m * m + m + 2);
        st->pair_coef = st->pair_sy + m;
        st->reduced_dir = st->pair_coef + m;
        st->red_grad = st->reduced_dir + m;
        st->red_work = st->red_grad + (m + 1);
        st->red_new = st->red_work + m;
        st->coef_work = st->red_new + (m + 1);
        std::fill_n(st->basis_factor, m * m, 0.0);
    } else {
        return;
    }

    st->mem_used = 0;
    st->newest = -1;
    st->h0_scale = 1.0;
    st->test_active = st->mode == CG_MODE_SUBSPACE ? 1 : 0;
    st->test_start = 0;
    st->skip_len = 0;
    st->skip_start = 0;
    st->in_subspace = 0;
    st->left_subspace = 0;
    st->grad_in_span = 0;
    st->space_dim = 0;
    st->inside_count = 0;
    st->inside_restart_at = 0;
    st->ring_start = 0;
    st->fresh_basis = 0;
    st->first_col_full = 0;
    st->basis_g0s0 = 0.0;
    st->entry_pairs = 0;
    st->entry_newest = -1;
    st->newest_phys = 0;
    st->last_update_replaced = 0;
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
