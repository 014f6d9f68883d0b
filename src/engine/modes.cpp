// The subspace test: its schedule of windows and doubling pauses, the choice of
// basis update, the ratio test with the entry into the subspace, and the
// leave test inside it. The basis updates live in subspace_basis.cpp, the
// iteration inside the subspace in subspace_iteration.cpp.
#include <cmath>
#include "kernels.h"
#include "solve_state.h"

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
    st->last_update_replaced = 0;
    if (st->since_restart == 1 || st->left_subspace) {
        c = basis_start(ctx, st);
    } else if (st->mem_used == 1 && st->grad_in_span) {
        // A one-column basis that already held the gradient cannot enter;
        // start afresh from this step.
        st->grad_in_span = 0;
        c = basis_start(ctx, st);
    } else if (st->mem_used == mem) {
        c = basis_replace(ctx, st);
        st->last_update_replaced = 1;
    } else if (st->mem_used == 0) {
        c = basis_start(ctx, st);
    } else {
        c = basis_append(ctx, st);
    }

    // The basis update left g_trial.g_trial in gnorm2.
    st->hh = vec_dot(st->red_grad, st->red_grad, c);
    st->test_ran = 1;
    // Cosine of the angle between the new gradient and the span of the basis;
    // NaN for a zero gradient, which then never enters.
    double r = std::sqrt(st->hh / st->gnorm2);
    if (r > 1.0 - parm->eta2) st->grad_in_span = 1;

    if ((st->grad_in_span && c > 1) || (c == mem && r > 1.0 - parm->eta0)) {
        basis_entry_correction(ctx, st, c);
        subspace_memory_start(parm, st, c);
        count_up(st->subspace_entries);
        st->in_subspace = 1;
        st->space_dim = c;
        st->inside_restart_at = trunc_to_int(static_cast<double>(c) * parm->restart_fac);
        st->inside_count = 0;
        st->mem_used = c;
        st->skip_len = 0;
        st->test_active = 1;
        return;
    }
    restart_request_after_test(st);
    st->mem_used = c;
    st->test_active = 1;
}

// Leave test: the share of the new gradient inside the subspace.
void test_inside(cg_context_struct* ctx, cg_solve_state* st) {
    const cg_parameter_struct* parm = ctx->parm;
    const int sd = st->space_dim;
    const int rs = st->ring_start;

    count_up(st->inside_count);
    // Products with the physical columns, then rotated to logical order.
    // gnorm2 = g_trial.g_trial comes from the same pass over g_trial.
    dense_mul_trans(st->red_new, st->step_basis, ctx->g_trial, sd, ctx->n, &st->gnorm2);
    vec_copy(st->red_work, st->red_new + rs, sd - rs);
    vec_copy(st->red_work + (sd - rs), st->red_new, rs);
    upper_solve(st->red_work, st->basis_factor, st->mem, sd, 0);

    st->hh = vec_dot(st->red_work, st->red_work, sd);
    st->test_ran = 1;
    double r = std::sqrt(st->hh / st->gnorm2);

    if (r < 1.0 - parm->eta1) {
        // The basis and the subspace memory stay for the post-subspace
        // direction; the next test starts a new basis.
        st->in_subspace = 0;
        st->left_subspace = 1;
        st->grad_in_span = 0;
        st->test_active = 1;
        st->test_start = st->iter;
        return;
    }
    // Staying, a NaN r included.
    st->test_active = 1;
    if (st->inside_count == st->inside_restart_at) st->restart_pending = 1;
}

}  // namespace

void subspace_test(cg_context_struct* ctx, cg_solve_state* st) {
    const cg_parameter_struct* parm = ctx->parm;
    const long long iter = st->iter;

    bool run;
    if (!st->test_active) {
        run = iter - st->skip_start > st->skip_len;
        if (run) {
            // The pause is over: discard the basis and open a new window.
            st->mem_used = 0;
            st->test_start = st->iter;
        }
    } else {
        long long window = static_cast<long long>(st->mem) * parm->SubCheck;
        run = window >= iter - st->test_start || st->in_subspace;
        if (!run) {
            // The window closed without an entry: pause, each time twice as long.
            if (st->skip_len == 0) {
                st->skip_len = saturate_int(static_cast<long long>(st->mem) * parm->SubSkip);
            } else {
                st->skip_len = saturate_int(2LL * st->skip_len);
            }
            st->skip_start = st->iter;
        }
    }
    if (!run) {
        plain_restart_decision(st);
        st->test_active = 0;
        return;
    }

    if (st->in_subspace) {
        test_inside(ctx, st);
    } else {
        test_outside(ctx, st);
    }
}
