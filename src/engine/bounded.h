// Public interface of the box-constrained solver: cg_descent_bounded, its
// statistics record, its own status and the size of its work memory. It
// minimizes f over lower <= x <= upper by an active-set method built around
// cg_descent (bounded.cpp); the parameter record and the statuses are those of
// solver.h.
#ifndef RVELMO2_BOUNDED_H
#define RVELMO2_BOUNDED_H

#include <functional>

#include "solver.h"

// What cg_descent_bounded reports on return (when the caller passes a
// record; it is written once, at the end of the call). A field the call has
// no value for is NaN (the two doubles) or -1 (the counts), so that it can
// never pass for a real one; value_evals and grad_evals are always written.
struct cg_bounded_stats {
    double final_value;       // f at the returned point; statuses 0 to 9 only
    double final_pgrad_norm;  // max_i |x_i - P(x_i - g_i)| at the returned point (P the
                              //   projection on the box, g the gradient): the first-order
                              //   optimality measure; statuses 0 to 9 only (0 when every
                              //   variable is fixed)
    int at_lower;             // variables at the returned point equal to a lower bound
                              //   below their upper bound (fixed ones not included)
    int at_upper;             // the same at an upper bound
    int fixed;                // variables with lower == upper
    int moved_at_start;       // entries of the starting point outside the box, moved onto it
    int bad_bound;            // first index i with an unusable pair of bounds (status 13);
                              //   -1 when the bounds are usable
    int outer_iterations;     // passes of the outer loop (projection phase + free phase)
    int projection_steps;     // accepted gradient-projection steps
    int inner_solves;         // cg_descent calls over the free variables
    int inner_iterations;     // sum of their iteration counters
    int value_evals;          // calls of value() plus calls of valgrad() made by this call
    int grad_evals;           // calls of grad() plus calls of valgrad() made by this call
};

// Status of cg_descent_bounded beside those of solver.h: some pair of bounds
// admits no finite point (lower > upper, lower = +inf, upper = -inf, or a NaN
// bound). stats->bad_bound names the first such index; nothing is evaluated
// and x is left as it was.
constexpr int CG_STATUS_BAD_BOUNDS = 13;

// Doubles of work memory that cg_descent_bounded needs for n variables with
// these parameters (parm null: the defaults). A caller that passes `work`
// passes at least this many; with no finite bound the call needs only what
// cg_descent needs and hands `work` to it.
long long cg_bounded_work_doubles(long n, const cg_parameter_struct* parm);

// Minimizes value() over the box lower <= x <= upper from the starting point
// x (n entries), improving x in place. lower and upper may be null (no bound
// on that side); their entries may be -inf / +inf; lower[i] == upper[i] fixes
// variable i. A starting entry outside the box is moved onto its nearest
// bound before anything is evaluated. The callbacks are those of cg_descent
// and are never called at a point outside the box.
//
// The stopping test is on the projected gradient: with pg = max-abs of
// x - P(x - g), the call converges (status 0) when pg <= tol if
// parm->StopRule is nonzero, or pg <= tol * (1 + |f|) if it is zero, where
// tol = grad_tol, or StopFac * pg(x0) when StopRule is nonzero and that is
// larger. A positive parm->feps also stops (status 1) an outer pass whose
// decrease of f is at most feps * |f|, or the call after a free phase that
// ended on cg_descent's change test when the projection step after it keeps
// the face for such a decrease (bounded.cpp). parm->maxit bounds the projection
// steps plus the engine iterations of the whole call (status 2). A nonzero
// parm->step is the first projection step. The solves over the free
// variables get *parm as it is (mode, line search, feps), except StopRule,
// StopFac, step and maxit, which the method sets (bounded.cpp).
//
// Statuses: those of solver.h, with these meanings here: 0, 1, 2 as above;
// 9 when a whole outer pass lowered f by nothing; 3 to 8 passed on from an
// inner solve when that pass made no progress; 10 work memory; 11 a NaN
// entry in the starting point (nothing evaluated), or an unusable value or
// gradient at the start or in the projection phase (or passed on from an
// inner solve in a pass that lowered f by nothing); 12 memory 1, 2 or
// negative; 13 bad bounds.
// On return with 12, 13 or a NaN start, x is as the caller passed it;
// otherwise it holds a point of the box: the starting point moved into the
// box for 10 and for 11 at the start, else the best point found.
//
// When no entry of lower or upper is finite, the call is cg_descent itself:
// the same callbacks at the same points, the same result and status; the
// statistics then report its counts (outer_iterations 0, inner_solves 1).
//
// When every variable is fixed, the call evaluates value() once (to report
// f), no gradient, and returns 0 (or 11 if that value is not finite).
//
// Exceptions thrown by a callback pass out unchanged; work memory the call
// allocated is released on the way, and stats is not written.
int cg_descent_bounded(double* x, long n, const double* lower, const double* upper,
                       cg_bounded_stats* stats, cg_parameter_struct* parm, double grad_tol,
                       std::function<double(double*, long)> value,
                       std::function<void(double*, double*, long)> grad,
                       std::function<double(double*, double*, long)> valgrad, double* work);

#endif
