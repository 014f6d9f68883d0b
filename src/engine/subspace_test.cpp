// The subspace test: its schedule of windows and doubling pauses, the choice of
// basis update, the ratio test with the entry into the subspace, and the
// leave test inside it; and the start values of the subspace state. The
// basis updates live in subspace_basis.cpp, the iteration inside the
// subspace in subspace_iteration.cpp.
#include "subspace_test.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include "kernels.h"
#include "solve_state.h"

void subspace_state_start(subspace_state* sub, int mem) {
    const std::ptrdiff_t m = mem;
    std::fill_n(sub->basis_factor, m * m, 0.0);
    sub->mem_used = 0;
    sub->newest = -1;
    sub->h0_scale = 1.0;
    sub->hh = 0.0;
    sub->test_active = 1;
    sub->test_start = 0;
    sub->skip_len = 0;
    sub->skip_start = 0;
    sub->in_subspace = 0;
    sub->left_subspace = 0;
    sub->grad_in_span = 0;
    sub->space_dim = 0;
    sub->inside_count = 0;
    sub->inside_restart_at = 0;
    sub->ring_start = 0;
    sub->fresh_basis = 0;
    sub->first_col_full = 0;
    sub->basis_g0s0 = 0.0;
    sub->entry_pairs = 0;
    sub->entry_newest = -1;
    sub->newest_phys = 0;
    sub->last_update_replaced = 0;
}

namespace {

// The restart request made after a test that did not enter: equality with
// restart_interval here, where the plain method asks for at least.
void restart_request_after_test(cg_solve_state* st) {
    if (st->since_restart == st->restart_interval ||
        (st->quad_count == st->quad_limit && st->quad_count != st->since_restart)) {
        st->restart_pending = 1;
    }
}

// Ratio test and possible entry, after the basis was updated to c columns.
void test_outside(cg_context_struct* ctx, cg_solve_state* st) {
    const cg_parameter_struct* parm = ctx->parm;
    const int mem = st->mem;

    int c;
    st->sub.last_update_replaced = 0;
    if (st->since_restart == 1 || st->sub.left_subspace) {
        c = basis_start(ctx, st);
    } else if (st->sub.mem_used == 1 && st->sub.grad_in_span) {
        // A one-column basis that already held the gradient cannot enter;
        // start afresh from this step.
        st->sub.grad_in_span = 0;
        c = basis_start(ctx, st);
    } else if (st->sub.mem_used == mem) {
        c = basis_replace(ctx, st);
        st->sub.last_update_replaced = 1;
    } else if (st->sub.mem_used == 0) {
        c = basis_start(ctx, st);
    } else {
        c = basis_append(ctx, st);
    }

    // The basis update left g_trial.g_trial in gnorm2.
    st->sub.hh = vec_dot(st->sub.red_grad, st->sub.red_grad, c);
    st->test_ran = 1;
    // Cosine of the angle between the new gradient and the span of the basis;
    // NaN for a zero gradient, which then never enters.
    double r = std::sqrt(st->sub.hh / st->gnorm2);
    if (r > 1.0 - parm->eta2) st->sub.grad_in_span = 1;

    if ((st->sub.grad_in_span && c > 1) || (c == mem && r > 1.0 - parm->eta0)) {
        basis_entry_correction(ctx, st, c);
        subspace_memory_start(parm, st, c);
        count_up(st->sub.subspace_entries);
        st->sub.in_subspace = 1;
        st->sub.space_dim = c;
        st->sub.inside_restart_at = trunc_to_int(static_cast<double>(c) * parm->restart_fac);
        st->sub.inside_count = 0;
        st->sub.mem_used = c;
        st->sub.skip_len = 0;
        st->sub.test_active = 1;
        return;
    }
    restart_request_after_test(st);
    st->sub.mem_used = c;
    st->sub.test_active = 1;
}

// Leave test: the share of the new gradient inside the subspace.
void test_inside(cg_context_struct* ctx, cg_solve_state* st) {
    const cg_parameter_struct* parm = ctx->parm;
    const int sd = st->sub.space_dim;
    const int rs = st->sub.ring_start;

    count_up(st->sub.inside_count);
    // Products with the physical columns, then rotated to logical order.
    // gnorm2 = g_trial.g_trial comes from the same pass over g_trial.
    double* products = st->sub.scratch.basis_products;
    dense_mul_trans(products, st->sub.step_basis, ctx->g_trial, sd, ctx->n, &st->gnorm2);
    vec_copy(st->sub.red_work, products + rs, sd - rs);
    vec_copy(st->sub.red_work + (sd - rs), products, rs);
    upper_solve(st->sub.red_work, st->sub.basis_factor, st->mem, sd, 0);

    st->sub.hh = vec_dot(st->sub.red_work, st->sub.red_work, sd);
    st->test_ran = 1;
    double r = std::sqrt(st->sub.hh / st->gnorm2);

    if (r < 1.0 - parm->eta1) {
        // The basis and the subspace memory stay for the post-subspace
        // direction; the next test starts a new basis.
        st->sub.in_subspace = 0;
        st->sub.left_subspace = 1;
        st->sub.grad_in_span = 0;
        st->sub.test_active = 1;
        st->sub.test_start = st->iter;
        return;
    }
    // Staying, a NaN r included.
    st->sub.test_active = 1;
    if (st->sub.inside_count == st->sub.inside_restart_at) st->restart_pending = 1;
}

}  // namespace

void subspace_test(cg_context_struct* ctx, cg_solve_state* st) {
    const cg_parameter_struct* parm = ctx->parm;
    const long long iter = st->iter;

    bool run;
    if (!st->sub.test_active) {
        run = iter - st->sub.skip_start > st->sub.skip_len;
        if (run) {
            // The pause is over: discard the basis and open a new window.
            st->sub.mem_used = 0;
            st->sub.test_start = st->iter;
        }
    } else {
        long long window = static_cast<long long>(st->mem) * parm->SubCheck;
        run = window >= iter - st->sub.test_start || st->sub.in_subspace;
        if (!run) {
            // The window closed without an entry: pause, each time twice as long.
            if (st->sub.skip_len == 0) {
                st->sub.skip_len = saturate_int(static_cast<long long>(st->mem) * parm->SubSkip);
            } else {
                st->sub.skip_len = saturate_int(2LL * st->sub.skip_len);
            }
            st->sub.skip_start = st->iter;
        }
    }
    if (!run) {
        plain_restart_decision(st);
        st->sub.test_active = 0;
        return;
    }

    if (st->sub.in_subspace) {
        test_inside(ctx, st);
    } else {
        test_outside(ctx, st);
    }
}
