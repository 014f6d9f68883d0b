// The basis of recent steps of the subspace mode and what it keeps in the
// coordinates of an orthonormal basis Q = S R^-1 of the same span: the upper
// triangular factor R, the reduced gradient Q^T g and the banded reduced
// gradient changes Y-hat = Q^T y. Four updates: start, append, replacement
// of the oldest step (Givens rotations) and the correction made on entering
// the subspace. Q itself is never formed.
#include "subspace_basis.h"

#include <cmath>
#include <cstddef>
#include "kernels.h"
#include "solve_state.h"

namespace {

// Either step of the current pair lies outside [0.1, 10]: the recurrence of
// the conjugate gradient direction is then not trusted for the new column
// of R, which is computed by products with the stored steps instead.
bool direct_products_needed(const cg_solve_state* st) {
    return std::fabs(st->alpha - 5.05) > 4.95 || std::fabs(st->alpha_prev - 5.05) > 4.95;
}

// New diagonal entry of R from rr = |s|^2 and pp = the squared norm of the
// step's coordinates along the old basis. A step (numerically) inside the
// old span gets the small positive rr * 1e-12.
double new_diagonal(double rr, double pp) {
    if (pp < rr) return std::sqrt(rr - pp);
    return rr * 1e-12;
}

// R coordinates of s = alpha*dir by the recurrence of the direction update:
// dir = beta*dir_prev - g, so s = t*s_prev - alpha*g with t = beta*alpha/alpha_prev.
void recurrence_column(double* col, const double* prev_col, const double* red_grad, int rows,
                       const cg_solve_state* st) {
    double t = st->beta * st->alpha / st->alpha_prev;
    vec_scale_copy(col, prev_col, rows, t);
    vec_add_scaled(col, red_grad, rows, -st->alpha);
}

// dst[0 .. m-rs-1] = src[rs .. m-1], dst[m-rs .. m-1] = src[0 .. rs-1]: from
// the physical ring order of the step columns to the logical one.
void ring_to_logical(double* dst, const double* src, int m, int rs) {
    vec_copy(dst, src + rs, m - rs);
    vec_copy(dst + (m - rs), src, rs);
}

// Applies the rotation (c, s) to the pair (u, v) in place.
inline void rotate_pair(double* u, double* v, double c, double s) {
    double a = *u;
    double b = *v;
    *u = c * a + s * b;
    *v = c * b - s * a;
}

}  // namespace

int basis_start(cg_context_struct* ctx, cg_solve_state* st) {
    subspace_state& sub = st->sub;
    const int n = ctx->n;
    const double alpha = st->alpha;
    const double dnorm = std::sqrt(st->dnorm2);

    sub.basis_factor[0] = alpha * dnorm;
    vec_scale(sub.step_basis, ctx->dir, n, alpha);
    sub.reduced_diffs[0] = (ctx->trial_slope - st->dir_slope) / dnorm;
    sub.red_grad[0] = ctx->trial_slope / dnorm;
    sub.pair_sy[0] = alpha * (ctx->trial_slope - st->dir_slope);
    if (st->since_restart > 1) {
        // The direction was not -g, so g_0 has components outside s_0; keep
        // it for the correction on entry.
        vec_copy(sub.basis_grad0, ctx->g, n);
        sub.basis_g0s0 = st->dir_slope * alpha;
        sub.fresh_basis = 0;
    } else {
        sub.fresh_basis = 1;
    }
    // Like the other updates, leave g_trial.g_trial for the ratio test.
    st->gnorm2 = vec_dot(ctx->g_trial, ctx->g_trial, n);
    sub.left_subspace = 0;
    sub.ring_start = 0;
    sub.newest = 0;
    return 1;
}

int basis_append(cg_context_struct* ctx, cg_solve_state* st) {
    subspace_state& sub = st->sub;
    const int n = ctx->n;
    const int mem = st->mem;
    const int j = sub.mem_used;
    const double alpha = st->alpha;
    const std::ptrdiff_t ld = mem;
    // Scratch: the stored steps times g_trial, then the new reduced gradient.
    double* new_red_grad = sub.scratch.new_red_grad;
    double* R = sub.basis_factor;
    double* col = R + j * ld;
    double* step_col = sub.step_basis + static_cast<std::ptrdiff_t>(j) * n;

    // The products of the old steps with g_trial (and with the new step when
    // direct products are needed) share one pass over the steps, which also
    // leaves g_trial.g_trial in gnorm2 for the ratio test.
    vec_scale(step_col, ctx->dir, n, alpha);
    if (direct_products_needed(st)) {
        dense_mul_trans2(col, step_col, new_red_grad, ctx->g_trial, sub.step_basis, j, n, &st->gnorm2);
        upper_solve(col, R, mem, j, 0);
    } else {
        dense_mul_trans(new_red_grad, sub.step_basis, ctx->g_trial, j, n, &st->gnorm2);
        recurrence_column(col, R + (j - 1) * ld, sub.red_grad, j, st);
    }

    double pp = vec_dot(col, col, j);
    double rr = alpha * alpha * st->dnorm2;
    double diag = new_diagonal(rr, pp);
    col[j] = diag;
    // g_j's component along the new orthonormal direction: s_j = -alpha g_j
    // plus a multiple of s_{j-1}, which lies in the old span.
    sub.reduced_diffs[(j - 1) * ld + j] = -diag / alpha;
    sub.red_grad[j] = -diag / alpha;

    new_red_grad[j] = alpha * ctx->trial_slope;
    upper_solve(new_red_grad, R, mem, j + 1, 0);
    vec_replace_diff(sub.reduced_diffs + j * ld, sub.red_grad, new_red_grad, nullptr, j + 1);

    sub.newest = j;
    sub.ring_start = 0;
    sub.pair_sy[j] = alpha * (ctx->trial_slope - st->dir_slope);
    return j + 1;
}

int basis_replace(cg_context_struct* ctx, cg_solve_state* st) {
    subspace_state& sub = st->sub;
    const int n = ctx->n;
    const int m = st->mem;
    const std::ptrdiff_t ld = m;
    const int rs = sub.ring_start;
    const double alpha = st->alpha;
    double* R = sub.basis_factor;
    double* fnc = sub.factor_new_col;   // column m of the extended factor
    double* Y = sub.reduced_diffs;
    double* red_grad = sub.red_grad;
    // Scratch: the stored steps times the new step (direct products) and
    // times g_trial, the new reduced gradient, then the rotations.
    double* step_products = sub.scratch.basis_products;
    double* trial_products = sub.scratch.trial_products;
    double* new_red_grad = sub.scratch.new_red_grad;

    // 1-3. The new step and its column of the extended factor.
    // As in basis_append, the products with g_trial (used in
    // step 4) share the pass over the steps, and gnorm2 = g_trial.g_trial.
    vec_scale(sub.pending_step, ctx->dir, n, alpha);
    if (direct_products_needed(st)) {
        dense_mul_trans2(step_products, sub.pending_step, trial_products, ctx->g_trial, sub.step_basis, m, n,
                         &st->gnorm2);
        ring_to_logical(fnc, step_products, m, rs);
        upper_solve(fnc, R, m, m, 0);
    } else {
        dense_mul_trans(trial_products, sub.step_basis, ctx->g_trial, m, n, &st->gnorm2);
        recurrence_column(fnc, R + (m - 1) * ld, red_grad, m, st);
    }
    double pp = vec_dot(fnc, fnc, m);
    double rr = alpha * alpha * st->dnorm2;
    double diag = new_diagonal(rr, pp);
    fnc[m] = diag;
    red_grad[m] = -diag / alpha;
    Y[m * ld] = -diag / alpha;   // row m of column m-1

    // 4-5. New reduced gradient in the extended basis, and the new column of
    // Y-hat (m+1 entries after the extra entry of column m-1).
    ring_to_logical(new_red_grad, trial_products, m, rs);
    upper_solve(new_red_grad, R, m, m, 0);
    new_red_grad[m] = (alpha * ctx->trial_slope - vec_dot(new_red_grad, fnc, m)) / diag;
    double* y_new = Y + m * ld + 1;
    vec_replace_diff(y_new, red_grad, new_red_grad, nullptr, m + 1);

    // 6. The new step takes the physical column of the oldest one.
    vec_copy(sub.step_basis + static_cast<std::ptrdiff_t>(rs) * n, sub.pending_step, n);
    sub.ring_start = rs + 1 == m ? 0 : rs + 1;

    // 7. Drop s_0: delete column 0 of the extended matrices and bring the
    // upper Hessenberg factor back to triangular form. The rotations are
    // made column by column; each column receives the rotations 0, 1, ..
    // in order, which gives the same values as applying each rotation to all
    // columns before the next. Their cosines and sines are kept in
    // rotation_cos and rotation_sin (the scratch vectors coef_work and
    // red_new), free once red_grad holds the new reduced gradient.
    double* rot_c = sub.scratch.rotation_cos;
    double* rot_s = sub.scratch.rotation_sin;

    // Factor: new column j is old column j+1 (rows 0..j+1; column m is
    // factor_new_col, contiguous after R). Rotate in the old place, then
    // move rows 0..j one column to the left; every value is read before the
    // move overwrites it.
    for (int j = 0; j < m; j++) {
        double* src = R + (j + 1) * ld;
        for (int i = 0; i < j; i++) rotate_pair(src + i, src + i + 1, rot_c[i], rot_s[i]);
        double a = src[j];
        double b = src[j + 1];
        double rho = std::sqrt(a * a + b * b);
        rot_c[j] = a / rho;
        rot_s[j] = b / rho;
        src[j] = rho;
        double* dst = R + j * ld;
        for (int i = 0; i <= j; i++) dst[i] = src[i];
    }

    // Y-hat: new column k is old column k+1 (band rows 0..k+2, row m of old
    // column m-1 being its extra entry), or the new column for k = m-1
    // (rows 0..m). Entries below the band count as zero. The new column 0
    // receives every rotation and becomes full; the others keep only their
    // band rows 0..k+1, for which rotations up to k+1 suffice. Row m is
    // dropped, so the last rotation of a column needs only its upper value.
    for (int k = 0; k < m; k++) {
        double* src = k + 1 < m ? Y + (k + 1) * ld : y_new;
        int last = k + 1 < m - 1 ? k + 1 : m - 1;   // last rotation this column needs
        if (k == 0) {
            // Old column 1 holds rows 0..2 (mem >= 3); rows 3..m-1 start as
            // zeros and receive what the rotations carry down.
            for (int i = 3; i < m; i++) src[i] = 0.0;
            last = m - 1;
        }
        for (int i = 0; i < last; i++) rotate_pair(src + i, src + i + 1, rot_c[i], rot_s[i]);
        // Row last+1 is the zero row m for column 0 (never stored: that place
        // belongs to old column 2), else the end of the old band.
        double below = k == 0 ? 0.0 : src[last + 1];
        src[last] = rot_c[last] * src[last] + rot_s[last] * below;
        double* dst = Y + k * ld;
        for (int i = 0; i <= last; i++) dst[i] = src[i];
    }

    // red_grad (m+1 entries): the same rotations; row m is dropped.
    for (int i = 0; i < m - 1; i++) rotate_pair(red_grad + i, red_grad + i + 1, rot_c[i], rot_s[i]);
    red_grad[m - 1] = rot_c[m - 1] * red_grad[m - 1] + rot_s[m - 1] * red_grad[m];

    // 8. Pairs shift one place toward the front.
    double* sy = sub.pair_sy;
    for (int k = 1; k < m; k++) sy[k - 1] = sy[k];
    sy[m - 1] = alpha * (ctx->trial_slope - st->dir_slope);
    sub.newest = m - 1;
    return m;
}

void basis_entry_correction(cg_context_struct* ctx, cg_solve_state* st, int c) {
    subspace_state& sub = st->sub;
    const int n = ctx->n;
    if (!sub.fresh_basis && !sub.last_update_replaced) {
        // Column 0 of Y-hat was formed as if g_0 lay along s_0; add the
        // components of g_0 along q_1 .. q_{c-1}. No replacement since the
        // start, so logical and physical column orders agree.
        double* q0 = sub.scratch.grad0_coords;
        q0[0] = sub.basis_g0s0;
        dense_mul_trans(q0 + 1, sub.step_basis + n, sub.basis_grad0, c - 1, n, nullptr);
        upper_solve(q0, sub.basis_factor, st->mem, c, 0);
        sub.reduced_diffs[1] = sub.reduced_diffs[1] - q0[1];
        vec_scale_copy(sub.reduced_diffs + 2, q0 + 2, c - 2, -1.0);
    }
    sub.first_col_full = (sub.fresh_basis && !sub.last_update_replaced) ? 0 : 1;
}
