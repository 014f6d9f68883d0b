// Dense products built from the named kernels, one column at a time. The
// engine itself uses the fused forms (dense_mul_trans, dense_mul_trans2,
// dense_mul_cols_blocked); these plain forms are the references the tests
// compare them with bit for bit.
#ifndef RVELMO2_REFERENCE_KERNELS_H
#define RVELMO2_REFERENCE_KERNELS_H

#include <cstddef>

#include "kernels.h"

// y = A x with A nrows by ncols, columns contiguous: vec_scale_copy of column
// 0 with x[0], then vec_add_scaled of column j with x[j]. Needs ncols >= 1.
inline void dense_mul_cols(double* y, const double* A, const double* x, int ncols, int nrows) {
    vec_scale_copy(y, A, nrows, x[0]);
    for (int j = 1; j < ncols; j++) {
        vec_add_scaled(y, A + static_cast<std::ptrdiff_t>(j) * nrows, nrows, x[j]);
    }
}

// which != 0: y = A x as dense_mul_cols; which == 0: y = A^T x, one vec_dot
// per column (y has ncols entries, x has nrows).
inline void dense_mul(double* y, const double* A, const double* x, int ncols, int nrows, int which) {
    if (which != 0) {
        dense_mul_cols(y, A, x, ncols, nrows);
        return;
    }
    for (int j = 0; j < ncols; j++) y[j] = vec_dot(A + static_cast<std::ptrdiff_t>(j) * nrows, x, nrows);
}

#endif
