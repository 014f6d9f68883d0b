// Vector kernels and the small dense routines of the subspace code. These are
// the only loops over vectors in the engine. Each loop handles the first
// n mod 5 entries singly and the rest in groups of five, which fixes the order
// of the additions in every reduction.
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
void dense_mul_cols(double* y, const double* A, const double* x, int ncols, int nrows);
void dense_mul(double* y, const double* A, const double* x, int ncols, int nrows, int which);

#endif
