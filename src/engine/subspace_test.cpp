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
    subspace_state& sub = st->sub;
    const cg_parameter_struct* parm = ctx->parm;
    const int mem = st->mem;

    int c;
    sub.last_update_replaced = 0;
    if (st->since_restart == 1 || sub.left_subspace) {
        c = basis_start(ctx, st);
    } else if (sub.mem_used == 1 && sub.grad_in_span) {
        // A one-column basis that already held the gradient cannot enter;
        // start afresh from this step.
        sub.grad_in_span = 0;
        c = basis_start(ctx, st);
    } else if (sub.mem_used == mem) {
        c = basis_replace(ctx, st);
        sub.last_update_replaced = 1;
    } else if (sub.mem_used == 0) {
        c = basis_start(ctx, st);
    } else {
        c = basis_append(ctx, st);
    }

    // The basis update left g_trial.g_trial in gnorm2.
    sub.hh = vec_dot(sub.red_grad, sub.red_grad, c);
    st->test_ran = 1;
    // Cosine of the angle between the new gradient and the span of the basis;
    // NaN for a zero gradient, which then never enters.
    double r = std::sqrt(sub.hh / st->gnorm2);
    if (r > 1.0 - parm->eta2) sub.grad_in_span = 1;

    if ((sub.grad_in_span && c > 1) || (c == mem && r > 1.0 - parm->eta0)) {
        basis_entry_correction(ctx, st, c);
        subspace_memory_start(parm, st, c);
        count_up(sub.subspace_entries);
        sub.in_subspace = 1;
        sub.space_dim = c;
        sub.inside_restart_at = trunc_to_int(static_cast<double>(c) * parm->restart_fac);
        sub.inside_count = 0;
        sub.mem_used = c;
        sub.skip_len = 0;
        sub.test_active = 1;
        return;
    }
    restart_request_after_test(st);
    sub.mem_used = c;
    sub.test_active = 1;
}

// Leave test: the share of the new gradient inside the subspace.
void test_inside(cg_context_struct* ctx, cg_solve_state* st) {
    subspace_state& sub = st->sub;
    const cg_parameter_struct* parm = ctx->parm;
    const int sd = sub.space_dim;
    const int rs = sub.ring_start;

    count_up(sub.inside_count);
    // Products with the physical columns, then rotated to logical order.
    // gnorm2 = g_trial.g_trial comes from the same pass over g_trial.
    double* products = sub.scratch.basis_products;
    dense_mul_trans(products, sub.step_basis, ctx->g_trial, sd, ctx->n, &st->gnorm2);
    vec_copy(sub.red_work, products + rs, sd - rs);
    vec_copy(sub.red_work + (sd - rs), products, rs);
    upper_solve(sub.red_work, sub.basis_factor, st->mem, sd, 0);

    sub.hh = vec_dot(sub.red_work, sub.red_work, sd);
    st->test_ran = 1;
    double r = std::sqrt(sub.hh / st->gnorm2);

    if (r < 1.0 - parm->eta1) {
        // The basis and the subspace memory stay for the post-subspace
        // direction; the next test starts a new basis.
        sub.in_subspace = 0;
        sub.left_subspace = 1;
        sub.grad_in_span = 0;
        sub.test_active = 1;
        sub.test_start = st->iter;
        return;
    }
    // Staying, a NaN r included.
    sub.test_active = 1;
    if (sub.inside_count == sub.inside_restart_at) st->restart_pending = 1;
}

}  // namespace

void subspace_test(cg_context_struct* ctx, cg_solve_state* st) {
    subspace_state& sub = st->sub;
    const cg_parameter_struct* parm = ctx->parm;
    const long long iter = st->iter;

    bool run;
    if (!sub.test_active) {
        run = iter - sub.skip_start > sub.skip_len;
        if (run) {
            // The pause is over: discard the basis and open a new window.
            sub.mem_used = 0;
            sub.test_start = st->iter;
        }
    } else {
        long long window = static_cast<long long>(st->mem) * parm->SubCheck;
        run = window >= iter - sub.test_start || sub.in_subspace;
        if (!run) {
            // The window closed without an entry: pause, each time twice as long.
            if (sub.skip_len == 0) {
                sub.skip_len = saturate_int(static_cast<long long>(st->mem) * parm->SubSkip);
            } else {
                sub.skip_len = saturate_int(2LL * sub.skip_len);
            }
            sub.skip_start = st->iter;
        }
    }
    if (!run) {
        plain_restart_decision(st);
        sub.test_active = 0;
        return;
    }

    if (sub.in_subspace) {
        test_inside(ctx, st);
    } else {
        test_outside(ctx, st);
    }
}
