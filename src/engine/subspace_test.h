// The state of the subspace mode and its test. The state holds the basis of
// recent steps with what it keeps in orthonormal coordinates, the memory of
// the iteration inside the subspace (all views into the work memory), the
// test schedule and the bookkeeping of the basis and of the subspace memory.
// The test (subspace_test.cpp) runs once per iteration: its schedule of
// windows and pauses, the basis update, the ratio test with the entry into
// the subspace, and the leave test inside it. The basis updates are in
// subspace_basis.h, the iteration inside the subspace in subspace_iteration.h.
#ifndef RVELMO2_SUBSPACE_TEST_H
#define RVELMO2_SUBSPACE_TEST_H

#include "context.h"

struct subspace_state {
    // Arrays, m = mem (layout in work_layout.cpp).
    double* step_basis;      // n by m: the stored steps alpha*dir, a ring of columns
    double* pending_step;    // n: the new step while a full basis is updated
    double* basis_grad0;     // n: gradient where the basis was started (not after a restart)
    double* reduced_steps;   // m by m: steps of the subspace memory, orthonormal coordinates
    double* basis_factor;    // m by m: upper triangular R of the basis, logical column order
    double* factor_new_col;  // m+1, directly after R: new step's R column and diagonal
    double* reduced_diffs;   // m*m + m + 2: Y-hat, its extra entry, then a new column
    double* pair_sy;         // m: s.y of each pair
    double* pair_coef;       // m: first-loop coefficients
    double* reduced_dir;     // m: last direction inside the subspace, orthonormal coordinates
    double* red_grad;        // m+1: orthonormal coordinates of the gradient at x
    double* red_work;        // m: coordinates of the new gradient; two-loop work vector
    double* red_new;         // m+1: scratch, used under the names below
    double* coef_work;       // m: scratch, used under the names below

    // The uses of the two scratch vectors. Each name is a view of red_new or
    // coef_work, and no two uses of one vector overlap in time.
    struct scratch_views {
        double* basis_products;  // red_new: stored steps (physical order) times g_trial or a step
        double* new_red_grad;    // red_new: the new reduced gradient of a basis update
        double* rotation_sin;    // red_new: sines of the Givens rotations of a replacement
        double* grad0_coords;    // red_new: Q^T g_0 in the entry correction
        double* physical_coef;   // red_new: a direction's coefficients on the step columns
        double* trial_products;  // coef_work: stored steps times g_trial in a replacement
        double* rotation_cos;    // coef_work: cosines of the Givens rotations
        double* logical_coef;    // coef_work: a direction's coefficients on the basis steps
    } scratch;

    // Basis columns outside, pairs of the subspace memory inside.
    int mem_used;
    int newest;               // logical index of the newest basis column
    double h0_scale;          // scale of the initial inverse Hessian inside
    double hh;                // squared norm of the reduced gradient from the test

    // Test schedule and the states of the mode.
    int test_active, test_start, skip_len, skip_start;
    int in_subspace, left_subspace, grad_in_span;
    int space_dim, inside_count, inside_restart_at;

    // Basis bookkeeping.
    int ring_start, fresh_basis, first_col_full;
    double basis_g0s0;
    int last_update_replaced;  // the basis update of this test was a replacement

    // Subspace-memory bookkeeping.
    int entry_pairs, entry_newest, newest_phys;

    // Counters reported in cg_stats_struct.
    int subspace_iterations;
    int subspace_entries;
};

struct cg_solve_state;

// Start values of the subspace state (clearing basis_factor), once its
// arrays are laid out.
void subspace_state_start(subspace_state* sub, int mem);

// Step A of the subspace mode: test schedule, basis update, ratio test,
// entry and leave tests; when the test does not run, the restart decision of
// the plain method.
void subspace_test(cg_context_struct* ctx, cg_solve_state* st);

#endif
