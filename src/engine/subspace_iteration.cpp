// Iteration inside the subspace: the start of the subspace memory from the
// pairs the basis holds, the quasi-Newton direction in orthonormal
// coordinates (a two-loop recursion whose inherited pairs are banded) mapped
// back through R and the step ring, the restart inside the subspace, and the
// preconditioned conjugate gradient direction formed once after leaving.
// The leave test itself belongs to the subspace test (subspace_test.cpp).
#include "subspace_iteration.h"

#include <cstddef>
#include "kernels.h"
#include "solve_state.h"

namespace {

// Slot of the next pair of the subspace memory: the pairs added inside follow
// the newest inherited one in a ring of mem columns.
int next_pair_slot(const cg_solve_state* st) {
    const subspace_state& sub = st->sub;
    long long k = (static_cast<long long>(sub.entry_newest) + sub.inside_count) % st->mem;
    if (k < 0) k += st->mem;
    return static_cast<int>(k);
}

inline int step_down(int k, int mem) { return k == 0 ? mem - 1 : k - 1; }
inline int step_up(int k, int mem) { return k + 1 == mem ? 0 : k + 1; }

// Rows of Y-hat column k that a banded inherited pair uses.
inline int band_rows(int k, const cg_solve_state* st) {
    const subspace_state& sub = st->sub;
    if (k == 0 && sub.first_col_full) return sub.space_dim;
    return k + 2 < sub.space_dim ? k + 2 : sub.space_dim;
}

// red_work = H red_work for the subspace memory ending at pair slot k_newest.
// The pairs added inside and the newest inherited pair run over all
// space_dim rows; the older inherited pairs only over their band, which is
// what makes the inherited part cheap.
void reduced_two_loop(cg_solve_state* st, int k_newest) {
    subspace_state& sub = st->sub;
    const int mem = st->mem;
    const int sd = sub.space_dim;
    const std::ptrdiff_t ld = mem;
    double* q = sub.red_work;
    double* S = sub.reduced_steps;
    double* Y = sub.reduced_diffs;
    double* coef = sub.pair_coef;
    const double* sy = sub.pair_sy;

    long long total = static_cast<long long>(sub.inside_count) + sub.entry_pairs;
    sub.mem_used = total < mem ? static_cast<int>(total) : mem;
    const int used = sub.mem_used;
    const int a = sub.inside_count < used ? sub.inside_count : used;
    const int old = used - a;
    const int b = a + 1 < used ? a + 1 : used;

    int k = k_newest;
    for (int t = 0; t < b; t++) {
        coef[k] = vec_dot(S + k * ld, q, sd) / sy[k];
        vec_add_scaled(q, Y + k * ld, sd, -coef[k]);
        k = step_down(k, mem);
    }
    if (old <= 1) {
        vec_scale_copy(q, q, sd, sub.h0_scale);
    } else {
        for (int t = 0; t < old - 1; t++) {
            coef[k] = vec_dot(S + k * ld, q, k + 1) / sy[k];
            vec_add_scaled(q, Y + k * ld, band_rows(k, st), -coef[k]);
            k = step_down(k, mem);
        }
        vec_scale_copy(q, q, sd, sub.h0_scale);
        for (int t = 0; t < old - 1; t++) {
            k = step_up(k, mem);
            double yq = vec_dot(Y + k * ld, q, band_rows(k, st));
            vec_add_scaled(q, S + k * ld, k + 1, coef[k] - yq / sy[k]);
        }
    }
    for (int t = 0; t < b; t++) {
        k = step_up(k, mem);
        double yq = vec_dot(Y + k * ld, q, sd);
        vec_add_scaled(q, S + k * ld, sd, coef[k] - yq / sy[k]);
    }
}

// dir = S R^-1 logical_coef: logical_coef (orthonormal coordinates on entry) is
// turned into coefficients on the basis steps in logical order, rotated to
// the physical order of the step ring (newest step in column newest_phys)
// and combined with the stored steps.
void map_to_full_space(cg_context_struct* ctx, cg_solve_state* st) {
    subspace_state& sub = st->sub;
    const int sd = sub.space_dim;
    const int p = sub.newest_phys;
    double* logical = sub.scratch.logical_coef;
    double* physical = sub.scratch.physical_coef;
    upper_back_solve(logical, sub.basis_factor, st->mem, sd);
    vec_copy(physical, logical + (sd - p - 1), p + 1);
    vec_copy(physical + (p + 1), logical, sd - p - 1);
    dense_mul_cols_blocked(ctx->dir, sub.step_basis, physical, sd, ctx->n);
}

// Restart inside the subspace: dir = -Q Q^T g, and the memory empties.
void restart_inside(cg_context_struct* ctx, cg_solve_state* st) {
    subspace_state& sub = st->sub;
    const int sd = sub.space_dim;
    vec_scale_copy(sub.reduced_dir, sub.red_work, sd, -1.0);
    vec_copy(sub.red_grad, sub.red_work, sd);
    vec_copy(sub.scratch.logical_coef, sub.reduced_dir, sd);
    map_to_full_space(ctx, st);

    sub.inside_count = 0;
    st->restart_pending = 0;
    sub.entry_newest = -1;
    sub.entry_pairs = 0;
    sub.mem_used = 0;
    st->quad_count = 0;
    st->since_restart = 0;
    st->dir_slope = -sub.hh;
    st->dnorm2 = sub.hh;
    sub.h0_scale = 1.0;
}

}  // namespace

void subspace_memory_start(const cg_parameter_struct* parm, cg_solve_state* st, int c) {
    subspace_state& sub = st->sub;
    const int mem = st->mem;
    vec_copy(sub.red_work, sub.red_grad, c);
    // The inherited steps in orthonormal coordinates are the columns of R.
    vec_copy(sub.reduced_steps, sub.basis_factor, mem * c);
    sub.entry_pairs = c;
    sub.mem_used = c;
    sub.entry_newest = sub.newest;
    sub.inside_count = 0;
    sub.newest_phys = (c + sub.ring_start - 1) % mem;
    sub.inside_restart_at = trunc_to_int(static_cast<double>(c) * parm->restart_fac);
    sub.space_dim = c;
}

direction_result subspace_direction(cg_context_struct* ctx, cg_solve_state* st) {
    subspace_state& sub = st->sub;
    const int n = ctx->n;
    const int mem = st->mem;
    const int sd = sub.space_dim;
    const std::ptrdiff_t ld = mem;

    count_up(sub.subspace_iterations);
    vec_copy(ctx->x, ctx->x_trial, n);
    st->gnorm = vec_copy_negate_max(ctx->g, ctx->g_trial, nullptr, n);
    if (gradient_test_passes(ctx, st)) return DIRECTION_CONVERGED;

    if (st->restart_pending) {
        restart_inside(ctx, st);
        return DIRECTION_READY;
    }

    const int k = next_pair_slot(st);
    double* s_col = sub.reduced_steps + k * ld;
    double* y_col = sub.reduced_diffs + k * ld;
    double yy;
    if (sub.inside_count > 0) {
        // The pair of the step just taken inside the subspace.
        vec_scale_copy(s_col, sub.reduced_dir, sd, st->alpha);
        vec_replace_diff(y_col, sub.red_grad, sub.red_work, &yy, sd);
        sub.pair_sy[k] = st->alpha * (ctx->trial_slope - st->dir_slope);
    } else {
        // Entry iteration: no new pair; scale from the newest inherited one.
        yy = vec_dot(y_col, y_col, sd);
    }
    if (yy > 0.0) sub.h0_scale = sub.pair_sy[k] / yy;

    reduced_two_loop(st, k);
    vec_scale_copy(sub.reduced_dir, sub.red_work, sd, -1.0);
    vec_copy(sub.scratch.logical_coef, sub.reduced_dir, sd);
    map_to_full_space(ctx, st);
    // dnorm2 stays as it was on this path.
    st->dir_slope = -vec_dot(sub.red_work, sub.red_grad, sd);
    return DIRECTION_READY;
}

direction_result post_subspace_direction(cg_context_struct* ctx, cg_solve_state* st) {
    subspace_state& sub = st->sub;
    const cg_parameter_struct* parm = ctx->parm;
    const int n = ctx->n;
    const int mem = st->mem;
    const int sd = sub.space_dim;
    const std::ptrdiff_t ld = mem;
    const double alpha = st->alpha;
    const double trial_slope = ctx->trial_slope;

    vec_copy(ctx->x, ctx->x_trial, n);
    double yy_full = 0.0;
    double gy = 0.0;
    st->gnorm = vec_replace_diff_stats(ctx->g, ctx->g_trial, &yy_full, &gy, n);
    if (gradient_test_passes(ctx, st)) return DIRECTION_CONVERGED;

    // The last step inside the subspace becomes one more pair.
    const int k = next_pair_slot(st);
    double* y_col = sub.reduced_diffs + k * ld;
    vec_scale_copy(sub.reduced_steps + k * ld, sub.reduced_dir, sd, alpha);
    double yy_red = 0.0;
    vec_replace_diff(y_col, sub.red_grad, sub.red_work, &yy_red, sd);
    double gy_red = vec_dot(y_col, sub.red_grad, sd);
    double dy = trial_slope - st->dir_slope;
    double sy = alpha * dy;
    sub.pair_sy[k] = sy;
    if (yy_red > 0.0) sub.h0_scale = sy / yy_red;

    reduced_two_loop(st, k);

    if (parm->adaptive_beta != 0) {
        st->theta = 2.0 - 1.0 / (0.1 * st->quad_fit + 1.0);
    } else {
        st->theta = parm->beta_theta;
    }
    // Gradient change outside the subspace.
    double w_diff = yy_full - yy_red;
    double w = w_diff > 0.0 ? w_diff : 0.0;
    if (yy_full > 0.0) sub.h0_scale = sy / yy_full;

    double beta = sub.h0_scale * ((gy - gy_red) - st->theta * trial_slope * w / dy) / dy;
    double lower = parm->beta_lower * st->dir_slope * alpha / dy;
    if (!(beta > lower)) beta = lower;
    st->beta = beta;

    // dir = -(Q H Q^T + h0_scale (I - Q Q^T)) g + beta dir_old; g_trial,
    // which no longer holds the gradient, keeps the old direction meanwhile.
    double* coef = sub.scratch.logical_coef;
    vec_scale_copy(coef, sub.red_work, sd, -1.0);
    vec_add_scaled(coef, sub.red_grad, sd, sub.h0_scale);
    vec_copy(ctx->g_trial, ctx->dir, n);
    map_to_full_space(ctx, st);
    vec_add_scaled(ctx->dir, ctx->g, n, -sub.h0_scale);
    vec_add_scaled(ctx->dir, ctx->g_trial, n, beta);

    double out_diff = st->gnorm2 - sub.hh;
    double out = out_diff > 0.0 ? out_diff : 0.0;
    st->dir_slope = -(vec_dot(sub.red_work, sub.red_grad, sd)) - sub.h0_scale * out + beta * trial_slope;
    st->dnorm2 = vec_dot(ctx->dir, ctx->dir, n);
    return DIRECTION_READY;
}
