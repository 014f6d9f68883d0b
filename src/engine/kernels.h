// Vector kernels, the triangular solves of the subspace code and the fused
// kernels built from them. These are the only loops over vectors in the
// engine. vec_dot adds the first n mod 5 products one by one and then the
// sums of groups of five, which fixes the order of its additions; every
// other sum adds its terms one by one in index order.
#ifndef RVELMO2_KERNELS_H
#define RVELMO2_KERNELS_H

double vec_norm_inf(const double* x, int n);
void vec_scale_copy(double* y, const double* x, int n, double a);
void vec_scale(double* y, const double* x, int n, double a);
void vec_add_scaled(double* y, const double* x, int n, double a);
double vec_dot(const double* x, const double* y, int n);
void vec_copy(double* y, const double* x, int n);
void vec_add_scaled_into(double* z, const double* y, const double* x, double a, int n);
double vec_copy_negate_sumsq(double* dest, const double* src, double* neg, int n);
double vec_copy_negate_max(double* dest, const double* src, double* neg, int n);
double vec_copy_negate_norms(double* dest, const double* src, double* neg, double* sumsq, int n);
double vec_replace_diff_stats(double* old_vals, const double* new_vals, double* sumsq_diff,
                              double* dot_new_diff, int n);
double vec_scale_sub_sumsq(double* x, const double* y, double* sumsq_y, double a, int n);
void vec_replace_diff(double* diff, double* old_vals, const double* new_vals, double* sumsq, int n);

void upper_back_solve(double* b, const double* R, int ld, int m);
void upper_solve(double* b, const double* R, int ld, int m, int which);

// Fused kernels. Each does in one pass over its vectors what a sequence of
// the kernels above does in several, with bit-identical results: every
// element-wise value comes from the same operations in the same order, and
// every sum is accumulated exactly as vec_dot or the named kernel orders it
// (n mod 5 leading terms singly, then groups of five). At large n the engine
// is bound by memory traffic, so fewer passes are faster.

// y[j] = vec_dot(column j of A, x, nrows) for j < ncols (A column-major with
// nrows rows, columns contiguous), four columns per pass over x. If xx is not null, also
// *xx = vec_dot(x, x, nrows) (in the first pass).
void dense_mul_trans(double* y, const double* A, const double* x, int ncols, int nrows, double* xx);
// Two transposed products with the same matrix: y = A^T x and z = A^T w
// (each entry as vec_dot), so every column of A is read once for both; if
// ww is not null, also *ww = vec_dot(w, w, nrows).
void dense_mul_trans2(double* y, const double* x, double* z, const double* w, const double* A,
                      int ncols, int nrows, double* ww);
// y = A x, formed as vec_scale_copy of column 0 with x[0] and then
// vec_add_scaled of columns 1 .. with x[1] .., applied block of rows by block
// of rows, so that y stays in
// cache while the columns stream through. Needs ncols >= 1.
void dense_mul_cols_blocked(double* y, const double* A, const double* x, int ncols, int nrows);

// The pair pass of the L-BFGS direction: s = x_new - x and y = g_new - g (as
// vec_add_scaled_into with a = -1), then x = x_new and g = g_new.
// *gnorm2 = sum of g_new[i]^2 (as vec_copy_negate_sumsq), *yy = vec_dot(y, y)
// of the new y; returns vec_dot(s, g_new) of the new s.
double vec_pair_accept(double* s, double* y, double* x, const double* x_new, double* g,
                       const double* g_new, double* gnorm2, double* yy, int n);
// vec_add_scaled(y, x, n, a) followed by vec_dot(w, y, n) of the new y.
double vec_add_scaled_dot(double* y, const double* x, int n, double a, const double* w);
// vec_add_scaled(y, x, n, a), vec_scale(y, y, n, s), then vec_dot(w, y, n);
// w may be x.
double vec_add_scaled_scale_dot(double* y, const double* x, int n, double a, double s,
                                const double* w);
// vec_add_scaled(y, x, n, a), then *sumsq = vec_copy_negate_sumsq(nullptr,
// y, neg, n) (neg = -y, sum of squares term by term) and the result
// vec_dot(w, y, n).
double vec_add_scaled_negate_dot(double* y, const double* x, int n, double a, double* neg,
                                 double* sumsq, const double* w);

#endif
