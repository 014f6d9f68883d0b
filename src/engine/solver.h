// Public interface of the conjugate gradient engine: the parameter and
// statistics records, the status codes, cg_default, cg_work_doubles and
// cg_descent.
// Everything else under src/engine/ is internal to the engine.
#ifndef RVELMO2_SOLVER_H
#define RVELMO2_SOLVER_H

#include <functional>

// Tuning values of one solve. Filled by the caller (normally through
// cg_default and then selected overrides) and only read by the engine.
// The fields are declared in this fixed order; `int` fields are 32-bit.
struct cg_parameter_struct {
    int report_final;     // 0: kept for the caller; never read by the engine
    int report_level;     // 0: kept for the caller; never read by the engine
    int report_parms;     // 0: kept for the caller; never read by the engine
    int LBFGS;            // 0: nonzero selects the L-BFGS mode whenever memory is in use
    int memory;           // 11: stored vector pairs; 0 = plain conjugate gradient;
                          //     1, 2 and negative values are rejected (status 12)
    int SubCheck;         // 8: window of the subspace test, in multiples of the memory
    int SubSkip;          // 4: pause of the subspace test, in multiples of the memory
    double eta0;          // 0.001: enter the subspace with a full basis when cos > 1 - eta0
    double eta1;          // 0.9: leave the subspace when cos < 1 - eta1
    double eta2;          // 1e-10: enter with >= 2 columns when cos > 1 - eta2
    int AWolfe;           // 0: nonzero starts with the approximate Wolfe conditions
    double AWolfeFac;     // 0.001: switch to approximate Wolfe once |delta f| < AWolfeFac * average |f|
    double Qdecay;        // 0.7: decay of the weights of the running average of |f|
    int nslow;            // 1000: status 9 after more than nslow + 2n iterations without progress
    int StopRule;         // 1: nonzero: stop when |g|_inf <= max(grad_tol, StopFac*|g0|_inf);
                          //    zero: stop when |g|_inf <= grad_tol * (1 + |f|)
    double StopFac;       // 0.0: see StopRule
    int PertRule;         // 1: nonzero: tolerated rise of f is eps*|f|; zero: eps
    double eps;           // 1e-6: starting size of the tolerated rise
    double egrow;         // 10.0: growth factor of the tolerated rise
    int QuadStep;         // 1: nonzero tries an interpolated first trial step
    double QuadCutOff;    // 1e-12: ... only when the relative change of f exceeds this
    double QuadSafe;      // 1e-10: lower safeguard of the quadratic first trial step
    int UseCubic;         // 1: nonzero allows cubic interpolation in the line search
    double CubicCutOff;   // 1e-12: cubic steps only when the relative change of f is at least this
    double SmallCost;     // 1e-30: times |f(x0)|: level of |f| treated as tiny
    int debug;            // 0: nonzero enables the rise check (status 8)
    double debugtol;      // 1e-10: tolerance of the rise check, in units of average |f|
    double step;          // 0.0: starting step; 0 lets the engine compute it
    int maxit;            // INT_MAX: iteration limit (status 2)
    int ntries;           // 50: retries after a non-finite value; expansion limit (status 3)
    double ExpandSafe;    // 200.0: cap of a secant expansion step, times the current step
    double SecantAmp;     // 1.05: amplification of a secant expansion step
    double RhoGrow;       // 2.0: growth of the expansion rate
    int neps;             // 5: status 6 once the tolerated rise was enlarged more than neps times
    int nshrink;          // 10: iteration limit of one bracket contraction
    int nline;            // 50: iteration limit of the bracketed stage (status 4)
    double restart_fac;   // 6.0: restart after n*restart_fac iterations
    double feps;          // 0.0: status 1 once the predicted decrease is at most feps*|f|
    double feps_grad;     // 0.0: positive: status 1 also needs, at the new point,
                          //    max_i |g_i| max(1, |x_i|) <= feps_grad * max(1, |f|)
                          //    and |g|_inf <= feps_fall * |g(x0)|_inf (bounded: the projected gradient
                          //    in the first, the gradient of the variables not held in the second)
    double feps_fall;     // 1e-3: see feps_grad
    double nan_rho;       // 1.3: expansion rate after an evaluation that needed a step reduction
    double nan_decay;     // 0.1: step reduction factor after a non-finite value
    double decrease_fac;  // 0.1: sufficient-decrease factor of the Wolfe conditions
    double curvature_fac; // 0.9: curvature factor of the Wolfe conditions
    double shrink_fac;    // 0.66: required shrink of a bracket over two interpolation steps
    double expand_fac;    // 5.0: expansion rate after a clean evaluation
    double start_fac;     // 0.01: computed first step = start_fac * |x0|_inf / |g0|_inf
    double quad_fac_lo;   // 0.1: lower clamp of the probe factor of the quadratic trial step
    double quad_fac_hi;   // 10.0: upper clamp of that probe factor
    double trial_fac;     // 1.0: probe factor of the secant first trial step
    double grow_fac;      // 2.0: default first trial step = grow_fac * previous step
    int adaptive_beta;    // 0: nonzero makes the update weight depend on the quadratic fit
    double beta_lower;    // 0.4: factor of the lower bound of the update coefficient
    double beta_theta;    // 1.0: update weight when adaptive_beta is zero
    double quad_eps;      // 1e-12: a step matching a quadratic model exactly
    double quad_rule;     // 1e-8: quadratic-fit threshold of a quadratic-like iteration
    int quad_restart;     // 6: quadratic-like iterations in a row (capped at n) that switch
                          //    the first trial step to its secant form
};

// What cg_descent reports on return (when the caller passes a record).
struct cg_stats_struct {
    double final_value;      // f at the returned point; written only for statuses 0 to 9
    double final_grad_norm;  // max-abs gradient there; written only for statuses 0 to 9
    int iterations;          // iteration counter at exit
    int subspace_iterations; // iterations whose direction was computed inside the subspace
    int subspace_entries;    // times the subspace was entered
    int value_evals;         // function values computed (retries included)
    int grad_evals;          // gradients computed (retries included)
};

// Status codes returned by cg_descent.
constexpr int CG_STATUS_CONVERGED = 0;         // gradient within the stopping tolerance
constexpr int CG_STATUS_FEPS = 1;              // predicted decrease at most feps*|f|
constexpr int CG_STATUS_MAXIT = 2;             // iteration counter exceeded maxit
constexpr int CG_STATUS_SLOPE_NEGATIVE = 3;    // bracketing stage hit ntries, slope still negative
constexpr int CG_STATUS_NLINE = 4;             // bracketed stage used nline trials
constexpr int CG_STATUS_NOT_DESCENT = 5;       // new direction is not a descent direction
constexpr int CG_STATUS_NEPS = 6;              // tolerated rise enlarged more than neps times
constexpr int CG_STATUS_BISECTION = 7;         // bisection midpoint equals an end of the bracket
constexpr int CG_STATUS_RISE = 8;              // debug on and f rose by more than debugtol
constexpr int CG_STATUS_NO_PROGRESS = 9;       // no progress in nslow + 2n iterations
constexpr int CG_STATUS_NO_MEMORY = 10;        // work memory could not be allocated
constexpr int CG_STATUS_BAD_VALUE = 11;        // value or slope unusable and not repairable
constexpr int CG_STATUS_BAD_MEMORY = 12;       // memory is 1, 2 or negative

// Assigns every field of *parm its default (the values in the comments above).
void cg_default(cg_parameter_struct* parm);

// Minimizes value() from the starting point x (n entries), improving x in place.
// stats, parm and work may be null. grad(g, x, n) writes the gradient at x into g;
// valgrad(g, x, n) returns f and writes g, and may be empty.
// work, when not null, is a caller-owned array of at least
// cg_work_doubles(n, parm) doubles; the engine uses it instead of allocating,
// reads and writes no double beyond that count, and does not check the
// length (a shorter array is the caller's error). When work is null the
// engine allocates that many doubles itself and releases them on return.
// Returns one of the status codes above.
int cg_descent(double* x, long n, cg_stats_struct* stats, cg_parameter_struct* parm,
               double grad_tol,
               std::function<double(double*, long)> value,
               std::function<void(double*, double*, long)> grad,
               std::function<double(double*, double*, long)> valgrad,
               double* work);

// Number of doubles of work memory that cg_descent needs for n variables and
// the parameters *parm (a null parm stands for the cg_default values):
//   memory 0:                               4n (plain conjugate gradient)
//   memory >= 3 and (LBFGS != 0 or memory >= n), m = min(memory, n):
//                                           2m(n + 1) + 4n (L-BFGS)
//   memory >= 3, LBFGS == 0 and memory < n: (m + 6)n + (3m + 9)m + 5 (subspace)
// Returns 0 for the inputs that cg_descent rejects before using any work
// memory (memory 1, 2 or negative; n < 0 or n > INT_MAX: status 12) and for
// n = 0.
long long cg_work_doubles(long n, const cg_parameter_struct* parm);

// Exported numeric globals, assigned at the start of every cg_descent call.
extern int blas_one;
extern double one;
extern double zero;

#endif
