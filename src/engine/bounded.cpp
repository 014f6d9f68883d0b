// cg_descent_bounded: minimization over a box by an active-set method built
// around cg_descent, which it calls through its public interface only.
//
// Design. The call alternates two phases until the projected gradient
// pg(x) = max_i |x_i - P(x_i - g_i)| (P the projection on the box) passes the
// stopping test.
//
// 1. Projection phase: gradient-projection steps x <- P(x - t g) with a
//    sufficient-decrease (Armijo) test along the projection path,
//    f(P(x - t g)) <= f(x) + 1e-4 g.(P(x - t g) - x), backtracking by a
//    safeguarded quadratic fit of f along the path (never below a tenth, never
//    above half of the failed step; a tenth after a value that is not finite).
//    The trial step is the Barzilai-Borwein step s.s / s.y of the last pair of
//    points and gradients (the previous projection step or the whole free
//    phase before), which scales itself to the curvature, so a step is
//    usually accepted at once; the first one is parm->step, or
//    max(1, |x|_inf) / |g|_inf, which moves the largest gradient entry by
//    the size of x. One step can add or drop many bounds at once, which the
//    free phase cannot: that is why it identifies the active set.
//    The call's first step is dropped where, from a start at which nothing is
//    held, it puts more than kCornerShare (nine tenths) of the variables that
//    are not fixed onto bounds they were not on: that face comes from the
//    signs of the start's gradient alone, with no curvature known yet, and on
//    a coupled problem a variable's gradient keeps pushing outward at its
//    bound until its neighbours have moved, so that the free phases on that
//    face end on rule a and the projection steps between them release the
//    held variables one or two per outer pass. The call then starts with a
//    free phase at the start with nothing held and the engine's own first
//    step, solved to the tolerance as on a confirmed face (with nothing held,
//    a point where the free gradient passes is one where the projected
//    gradient does); a variable that the engine pushes against a bound is
//    flat there and leaves it once its gradient turns. The dropped point
//    costs one value call. (Measured, pairs of runs on the same problems: the
//    banded Broyden function in the bounded benchmark's box that holds the
//    start and x*, 100 variables: the first step put 93 on their upper
//    bounds, 422 gradients at the defaults -> 20, where the unconstrained
//    solve needs 20; at 1e4 variables not solved within the benchmark's 8 s
//    (3,833 gradients) -> solved in 19 (23 in the plain and subspace modes);
//    nothing else of the bounded R benchmark changed in any method, and the
//    collection in 90 random boxes is bit for bit as before (its starts,
//    moved into the box, have held variables). A share of a half also dropped
//    the step of helical_valley_box (2 of 3 variables; 19 -> 22 gradients),
//    of a logistic regression in a tight box (165 of 200, about 98 active at
//    the solution; 42 -> 55) and of the separable quadratic in random boxes,
//    whose face one projection step finds exactly (1 to 3 gradients more); a
//    quarter, judged at the first trial point, lost gulf_cut and took
//    meyer_box from 1,429 to 6,181 gradients; every call starting with a free
//    phase where nothing is held at the start: 5,923 -> 10,133 gradients on
//    the commonly solved set (meyer_box) and gulf_cut lost. A first trial at
//    the engine's own scale, start_fac |x|_inf / |g|_inf: geometric means of
//    the per-problem ratios 1.07 to 1.10 on the collection. The rule does not
//    catch the banded Broyden function at 20 or 50 variables, where the first
//    step puts all but 7 on bounds: 100 and 237 gradients in the plain mode
//    where the unconstrained solve needs 20.)
//    Switching rule to the free phase: the set of variables held at a bound
//    (on a bound with the gradient pushing outward, or fixed) came out of the
//    last step unchanged, or the last step gained less than a quarter of the
//    best gain of the phase (identification has slowed down), or
//    kProjectionSteps steps were made.
// 2. Free phase: cg_descent, in the mode the caller's parameters choose,
//    minimizes phi(z) = f(P(x with x_F = z)) over the free variables F (those
//    not held); the held ones keep their values. Every point the engine asks
//    for, trial points of its line search included, is projected before the
//    user's functions see it, so they are never evaluated outside the box,
//    and the engine's line search becomes a search along the projected path
//    that lands exactly on bounds. The gradient handed to the engine is
//    g(P(z)) on F with the entries of variables at or beyond a bound with the
//    gradient pushing outward set to 0 (phi is flat there), so that the
//    steepest-descent part of the engine's directions leaves a free variable
//    that has reached its bound on it.
//    The engine's first step. The engine, handed step 0, scales its first
//    line search by |z|_inf / |g|_inf, and with its quadratic first trial on
//    (QuadStep) probes f at up to grow_fac * quad_fac_hi times its starting
//    step before fitting a quadratic along -g. The free phase hands it the
//    step that caps that probe at kProbeShare (a half) of the projection
//    phase's Barzilai-Borwein step, where no free variable reaches its bound
//    along -g before the BB step; where one does, step 0 (the engine's own):
//    a probe past the first break point of the projected path samples a
//    kink, not the quadratic. The BB step measures the curvature along the
//    last step, so the probe stays inside the region where the fit holds.
//    (Measured, pairs of runs on the same problems: the collection in 90
//    random boxes, seeds 0 to 89, memory 11, with the rule of rule a below:
//    gradients 2.6 / 2.1 / 0.3 % fewer in the plain / L-BFGS / subspace
//    modes, geometric mean of the per-problem ratios 0.987 / 0.988 / 0.989,
//    10 / 4 / 9 solves ending at a lower local minimum against 4 / 5 / 6 at
//    a higher one; memory 5: 2.6 % fewer, 0.05 % more, 1.7 % fewer. The
//    bounded R benchmark: 7,253 -> 5,923 gradients at the defaults on the
//    commonly solved set (discrete_bv_100_box 5,142 -> 3,894, meyer_box
//    1,508 -> 1,429), no problem solved before lost in any method. Handing
//    the BB step itself: geometric means 1.02 to 1.03 and meyer_box 1,508 ->
//    8,910; BB / grow_fac: 1.01; the probe capped at the whole BB step:
//    lost meyer_box in the plain mode; the cap also where a bound comes
//    first: lost broyden_tridiag_10000_cut at the defaults; the larger of
//    the capped step and the engine's own: no gain.)
//    Switching rules back. The engine is never interrupted: a rule that
//    fires makes the gradient handed to it zero from then on, so it stops
//    (status 0, its own gradient test) at its next point of sufficient
//    decrease, which the outer loop takes as usual.
//    a. A held variable's projected gradient (its gradient has turned
//       inward) exceeds both the tolerance and kHeldShare times the largest
//       gradient entry handed to the engine at that point: the face no longer
//       holds the solution, and the projection step that follows releases
//       the variable. While the free variables are still far from solved,
//       a barely inward held gradient buys little when released, and ending
//       there costs a projection step and an engine restart; once the free
//       gradient has come down to it, the release is worth the restart, and
//       near the solution (free gradient below the tolerance) the rule falls
//       back to the tolerance; the outer test reads every variable's
//       projected gradient, so no call stops on a wrong face.
//       (Measured, pairs of runs on the same problems, against ending as soon
//       as the tolerance is exceeded: the collection in 90 random boxes of
//       the bounded benchmark's kind, seeds 0 to 89, 2,160 solves per mode,
//       memory 11: 7 % fewer gradients in the plain and subspace modes, the
//       same in the L-BFGS mode (4 % fewer with memory 5), geometric mean of
//       the per-problem ratios 0.99 in every mode, and 16 to 21 solves per
//       mode ending at a lower local minimum against 10 to 12 at a higher
//       one; 48 nonnegative least squares problems (10 to 500 columns), the
//       coupled quadratic and bounded Rosenbrock: 2 to 4 % fewer. Shares
//       0.03 to 0.2 measured alike; 0.3 (least squares) and 1 (collection)
//       no better than ending at once.)
//       The rule is not read at a point where the largest free gradient
//       entry has grown beyond kGradientGrowth (10) times its value at the
//       phase start: such a point is a line-search trial far past the
//       minimizer along the direction, which the search rejects, and a held
//       gradient turned inward there says nothing about the face at the
//       iterate. (Read there, it ended free phases whose face the next
//       projection step kept, hundreds of times in a row: the variably
//       dimensioned function cut at 100 variables took 3,287 gradients at
//       the defaults, 724 with the guard alone; on the collection in 90
//       boxes the guard alone changes 0 to 0.5 % of the gradients, on the
//       bounded R benchmark it lowers them by 15 % at the defaults over the
//       problems solved before and after; factors 3 and 100 measured
//       alike.)
//    b. A free variable comes back onto its bound after having left it: the
//       engine's directions zig-zag across the kink of phi there, which ruins
//       its line searches (a separable quadratic in a box took over 1,000
//       gradients in one failing solve). Ending at the first contact with a
//       bound, the textbook rule, stops the engine before the contact point
//       as often as at it and costs a restart per bound reached (bounded
//       Rosenbrock in the plain mode: 47 gradients instead of 33).
//       The contact counts only at a point whose f is at most the lowest f
//       of the phase plus the rise the engine tolerates (parm->eps): a
//       point above that is a line-search trial far along the direction,
//       which the search rejects, and its contact with a bound says nothing
//       about where the iterates go. (Counted at such trials, the rule
//       ended free phases that the next projection step took up again on
//       the same face, over and over: the cut Brown almost-linear function
//       at n = 100 took 459 gradients at the defaults, 50 with the guard;
//       the cut helical valley 53 -> 29, the cut Watson function at 9
//       variables 354 -> 185. Measured in pairs on the same problems: the
//       collection in 90 random boxes, 2,169 solves per mode, memory 11:
//       gradients 0.7 / 0.4 / 0.1 % fewer in the plain / L-BFGS /
//       subspace modes, geometric mean of the per-problem ratios 0.994 /
//       0.994 / 0.995, no status-0 solve lost or won, lower / higher local
//       minima 1/0, 2/1, 1/0; the bounded R benchmark's 96 problems solved
//       at n <= 1e4: geometric mean 0.948 at the defaults, 0.938 cg, 0.963
//       subspace, no problem lost at the defaults, L-BFGS or subspace.
//       Meyer's problem in its box rose in that run (1,429 -> 6,861 at the
//       defaults) and its cg run, at the 10,000-iteration budget before and
//       after, ended above the solved line; over 30 starts perturbed by
//       1e-6 (bench/bounded-spread.R) its gradients at the defaults have
//       median 1,565 before and 1,482 after, means 3,256 and 4,069, and
//       quartiles up to 4,495 and 6,747: the benchmark's one start is a
//       draw from that spread, which the rule leaves where it was. Over
//       the same starts the cut variably dimensioned function at 100
//       variables went from a median of 763 to 415. Reading rule a only at
//       such points as well gained nothing, 0.996 on the benchmark; its
//       own far-trial guard above stays.)
//    c. The engine's gradient over the free variables is at most
//       max(tol, kInnerShare * pg(x at the phase start)), on a face that the
//       last projection step did not confirm (it changed the held set, or
//       the phase ended for slow gain, step limit or no step): stopping there
//       costs one projection step, solving a wrong face to the end a whole
//       solve. When the last projection step left the held set as it was,
//       the face is confirmed and the free phase solves it to tol: a restart
//       of the engine on the same face would pay its start-up (first step,
//       memory) again. (Measured: a share of 1e-2 against 1e-3 and 1e-1; the
//       confirmed-face rule saved 10 to 25 % of the evaluations on the least
//       squares and quadratic problems.)
//    d. The engine's own tests (maxit budget, feps, line search failures).
//    The point the free phase returns is taken when its f is lower, or its
//    pg smaller with f within the rise the engine itself tolerates
//    (parm->eps): near the minimizer f stops resolving progress before pg.
//
// Evaluations: the last evaluated point is cached with its value and full
// gradient, so the free phase's start evaluation (the point the projection
// phase has just evaluated) and the return of the free phase's last point
// cost no user call.
//
// Stopping. Converged (0) when pg <= tol (StopRule nonzero) or
// pg <= tol (1 + |f|) (StopRule zero), tol = grad_tol or StopFac pg(x0) when
// larger under StopRule: the same rule as cg_descent's gradient test with the
// gradient replaced by the projected gradient, which is the gradient when no
// bound is active. feps > 0: status 1 when an outer pass lowers f by at most
// feps |f|; with feps_grad > 0 only where the projected gradient at the new
// point also passes the confirmation cg_descent applies to its own change
// test, max_i |pg_i| max(1, |x_i|) <= feps_grad max(1, |f|) and
// gf(x) <= feps_fall gf(x0), so that a slow pass far from the answer goes
// on (a bounded Meyer problem with feps 1e-4 stopped at 140 times its
// minimum). gf is the largest |g_i| over the variables not held, the
// gradient on the face: cg_descent's own measure when no bound is active.
// (The projected gradient is no measure of how far the gradient has fallen:
// each of its entries is at most the distance to the bound the gradient
// points at, so a start a little way inside the box gave a reference of
// that width, and a call that had met the change test at the minimizer went
// on to the gradient tolerance: Jennrich and Sampson's function in a box of
// width 1, 52 gradients where cg_descent stops on the change test after
// 14. Read at the iterate as well, it passes a variable 1e-9 inside the
// bound its gradient pushes it onto, where that gradient has not fallen.)
// Also status 1, at the projection phase of a pass, when the free phase before
// it ended on cg_descent's own change test (status 1) and the projection
// phase kept that face (its last step left the held set as it was, or it
// found no step that lowers f) while lowering f by at most feps |f|: both
// phases then find nothing left to gain at that precision, which is where
// cg_descent stops on the same test, and a new engine solve on the face
// would start again without its memory (Powell's badly scaled function in a
// box it never touches: that restart ran into the engine's stall on it,
// over 3,000 gradients in the L-BFGS mode where cg_descent stops after
// about 130; Brown and Dennis's function, whose f = 85,822 at its minimizer
// leaves no projection step a decrease, 58 gradients where cg_descent
// stops after 15). That stop needs the
// same confirmation, measured from the call's start. The free phases pass
// feps and its confirmation to cg_descent as they are: there the fall is
// measured from the phase's start gradient (the reduced one), which is sound
// because it can only end a free phase, never the call. maxit counts
// projection steps and engine iterations together (status 2). A pass that
// lowers f by nothing stops the call: with 9, or with the status of its free
// phase when that was a line search failure. An unusable value or gradient
// that the engine of a free phase met and could not back out of (11) stops
// the call only when that pass lowered f by nothing: it was met at a trial
// point, and the point the phase returned is sound, so the projection phase
// goes on from there (Meyer's problem with x1 <= 0.02 and the other
// variables free, whose exp() overflows where t + x3 nears 0, ended with 11
// after 1,650 plain iterations at 190 times f*).
//
// Special cases: no finite bound at all hands the call to cg_descent as it
// is (bit-identical results: the method above would add a projection step);
// every variable fixed evaluates f once and stops.
//
// Memory: one block of 7n doubles plus the work of cg_descent at n (the
// largest any free set needs), and one of n indices (free and held
// variables) and n bytes (bound contacts), obtained once per call; the
// phases and evaluations allocate nothing.
#include "bounded.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "box.h"

namespace {

using value_fn = std::function<double(double*, long)>;
using grad_fn = std::function<void(double*, double*, long)>;
using valgrad_fn = std::function<double(double*, double*, long)>;

constexpr double kArmijo = 1e-4;           // sufficient-decrease factor of the projection steps
constexpr double kBacktrackLow = 0.1;      // backtracking keeps at least this share of the step
constexpr double kBacktrackHigh = 0.5;     // ... and at most this share
constexpr int kProjectionSteps = 5;        // most projection steps in one phase
constexpr double kSlowGain = 0.25;         // a step gaining less than this share of the best is slow
constexpr double kInnerShare = 1e-2;       // a free phase on an unconfirmed face stops at this share of pg
constexpr double kHeldShare = 0.1;         // a held variable is released at this share of the free gradient
constexpr double kGradientGrowth = 10.0;   // rule a is not judged where the free gradient grew this much
constexpr double kProbeShare = 0.5;        // the engine's first probe goes at most this share of the BB step
constexpr double kCornerShare = 0.9;       // a first step putting more than this share on bounds is dropped

// Doubles of cg_descent's work memory that a free set of at most n variables
// needs (its mode table): the plain mode needs 4 per variable; the L-BFGS
// mode grows with the free set; the subspace mode runs only for free sets
// larger than memory, and smaller ones run the L-BFGS mode with as many pairs
// as variables.
long long engine_work_doubles(long long n, const cg_parameter_struct& parm) {
    if (parm.memory == 0) return 4 * n;
    long long mem = parm.memory < n ? parm.memory : n;
    long long lbfgs = 2 * mem * (n + 1) + 4 * n;
    if (parm.LBFGS != 0 || parm.memory >= n) return lbfgs;
    long long subspace = (mem + 6) * n + (3 * mem + 9) * mem + 5;
    long long small_lbfgs = 2 * mem * (mem + 1) + 4 * mem;
    return subspace > small_lbfgs ? subspace : small_lbfgs;
}

// Frees what it holds on every way out, an exception from a callback
// included.
struct owned_memory {
    double* doubles = nullptr;
    void* indices = nullptr;  // n ints, then n bytes
    ~owned_memory() {
        std::free(doubles);
        std::free(indices);
    }
};

// One call's problem: the box, the user's callables, the counts of their
// calls and the cache of the last evaluated point.
struct bounded_problem {
    int n = 0;
    box_bounds box{nullptr, nullptr};
    value_fn value;
    grad_fn grad;
    valgrad_fn valgrad;
    int value_count = 0;
    int grad_count = 0;

    // Cache: the last point the user's functions were called at, with f and
    // the full gradient where computed. `next` is where the following point
    // is built; a miss swaps the two.
    double* cache_x = nullptr;
    double* cache_g = nullptr;
    double* next = nullptr;
    bool cache_used = false;
    bool cache_has_f = false;
    bool cache_has_g = false;
    double cache_f = 0.0;

    // The free phase: the current iterate and the free variables, with
    // their bounds side by side, so that the evaluations of the phase read
    // the bounds of the free variables only, in order.
    const double* x = nullptr;
    const int* free_index = nullptr;
    const double* free_lower = nullptr;
    const double* free_upper = nullptr;
    int nfree = 0;

    // During a free phase, `next` and `cache_x` both hold the current
    // iterate's values of the held variables, so that building a point and
    // comparing it with the cached one touch the free variables only.
    bool free_only = false;

    // The free phase is ended from outside once a switching rule fires:
    // from then on the engine is given a zero gradient, so it stops (status
    // 0) at its next point of sufficient decrease.
    bool phase_over = false;
    // Per free variable: 0 not yet pushed against its bound, 1 pushed against
    // it, 2 back inside after that.
    char* bound_contact = nullptr;

    void start_free_phase() {
        size_t bytes = static_cast<size_t>(n) * sizeof(double);
        std::memcpy(next, x, bytes);
        if (!cache_used || std::memcmp(cache_x, x, bytes) != 0) {
            std::memcpy(cache_x, x, bytes);
            cache_used = false;
        }
        free_only = true;
        phase_over = false;
        std::memset(bound_contact, 0, static_cast<size_t>(nfree));
    }

    bool next_is_cached() const {
        if (!cache_used) return false;
        if (!free_only) return std::memcmp(next, cache_x, static_cast<size_t>(n) * sizeof(double)) == 0;
        for (int k = 0; k < nfree; ++k) {
            int i = free_index[k];
            if (std::memcmp(next + i, cache_x + i, sizeof(double)) != 0) return false;
        }
        return true;
    }

    // Makes `next` the cached point, with f and/or g computed there.
    void evaluate_next(bool need_f, bool need_g) {
        if (!next_is_cached()) {
            std::swap(next, cache_x);
            cache_used = true;
            cache_has_f = false;
            cache_has_g = false;
        }
        evaluate_cached(need_f, need_g);
    }

    // Computes f and/or g at the cached point where not known yet.
    void evaluate_cached(bool need_f, bool need_g) {
        if (need_f && need_g && valgrad && !cache_has_f && !cache_has_g) {
            ++value_count;
            ++grad_count;
            cache_f = valgrad(cache_g, cache_x, n);
            cache_has_f = true;
            cache_has_g = true;
            if (free_only && cache_f < phase_low) phase_low = cache_f;
            return;
        }
        // As cg_descent without a combined callback: gradient first.
        if (need_g && !cache_has_g) {
            ++grad_count;
            grad(cache_g, cache_x, n);
            cache_has_g = true;
        }
        if (need_f && !cache_has_f) {
            ++value_count;
            cache_f = value(cache_x, n);
            cache_has_f = true;
            if (free_only && cache_f < phase_low) phase_low = cache_f;
        }
    }

    // next = the current iterate with the free variables at P(z).
    void build_from_free(const double* z) {
        for (int k = 0; k < nfree; ++k) next[free_index[k]] = box_clamp(z[k], free_lower[k], free_upper[k]);
    }

    // The engine's gradient of phi at z from the cached full gradient, and
    // the two switching rules that end the free phase.
    void reduce_gradient(double* gz, const double* z) {
        double free_max = 0.0;  // largest entry of the gradient handed to the engine
        bool end = false;       // a switching rule would end the phase here
        for (int k = 0; k < nfree && !phase_over; ++k) {
            double lo = free_lower[k], up = free_upper[k], gi = cache_g[free_index[k]];
            bool pushed = (z[k] <= lo && gi > 0.0) || (z[k] >= up && gi < 0.0);
            if (pushed) {
                // Back on its bound after having left it: the engine's
                // directions are zig-zagging across the kink of phi there.
                if (bound_contact[k] == 2) end = true;
                bound_contact[k] = 1;
            } else if (bound_contact[k] == 1 && z[k] > lo && z[k] < up) {
                bound_contact[k] = 2;
            }
            bool flat = pushed || z[k] < lo || z[k] > up;
            gz[k] = flat ? 0.0 : gi;
            if (std::fabs(gz[k]) > free_max) free_max = std::fabs(gz[k]);
        }
        // Not judged at a point where the free gradient has grown more than
        // kGradientGrowth times over its value at the phase start: such a
        // point is a line-search trial far past the minimizer along the
        // direction, which the search rejects, and a held gradient there
        // says nothing about the face at the iterate.
        if (!phase_over && !(free_max > kGradientGrowth * start_free_max)) {
            // A held variable whose gradient has turned inward by more than
            // the tolerance and a share of the free gradient: the face cannot
            // hold the solution any more. The sign test reads the gradient
            // alone; the bounds only when it points inward.
            double release = kHeldShare * free_max;
            if (release < held_tol) release = held_tol;
            for (int h = 0; h < nheld; ++h) {
                int i = held_index[h];
                double gi = cache_g[i];
                if (held_at_lower[h] != 0 ? !(gi < 0.0) : !(gi > 0.0)) continue;
                double d = std::fabs(cache_x[i] - box_clamp(cache_x[i] - gi, box.lo(i), box.up(i)));
                if (d > release) {
                    phase_over = true;
                    break;
                }
            }
        }
        // A return to a bound ends the phase only at a point the engine's
        // line search could accept: f not above the phase's lowest value by
        // more than the rise the engine tolerates. Above that, the point is
        // a trial far along the direction, which the search rejects, and
        // the contact says nothing about the path of the iterates. The value
        // is computed here if the engine asked for the gradient alone (a
        // contact is rare; the engine usually asks for the value next, which
        // then costs nothing).
        if (end) {
            evaluate_cached(true, false);
            if (cache_f <= phase_low + phase_rise) phase_over = true;
        }
        if (phase_over) std::memset(gz, 0, static_cast<size_t>(nfree) * sizeof(double));
    }

    // The held variables of the free phase (fixed ones not included), and
    // for each whether it is held at its lower bound.
    const int* held_index = nullptr;
    const char* held_at_lower = nullptr;
    int nheld = 0;
    double held_tol = 0.0;  // the stopping tolerance at the phase start
    double phase_low = 0.0;   // the lowest value evaluated in the phase
    double phase_rise = 0.0;  // the rise of f the engine tolerates at the phase start
    double start_free_max = 0.0;  // the largest free gradient entry at the phase start
};

bool all_finite(const double* v, int n) {
    for (int i = 0; i < n; ++i) {
        if (!std::isfinite(v[i])) return false;
    }
    return true;
}

// The iterate of the outer loop and what the phases share.
struct outer_state {
    double* x = nullptr;   // the caller's array
    double* g = nullptr;   // gradient at x
    double* z = nullptr;   // free variables for the engine
    double* free_lower = nullptr;  // their bounds
    double* free_upper = nullptr;
    int* free_index = nullptr;   // free variables from the front, held ones from the back
    char* held_at_lower = nullptr;  // beside the held ones: held at the lower bound
    double* engine_work = nullptr;
    double f = 0.0;
    double pg = 0.0;
    double start_scale = 0.0;   // largest gradient entry not held at the start: the change test's reference
    double stop_tol = 0.0;
    double step = 0.0;          // trial step of the next projection step
    int budget = 0;             // projection steps and engine iterations left (maxit)
    bool face_confirmed = false;  // the last projection step left the held set as it was
    bool face_kept = false;       // the last projection phase ended on the face it started on
    bool engine_first_step = false;  // the next free phase takes the engine's own first step
    int projection_steps = 0;
    int inner_solves = 0;
    int inner_iterations = 0;
};

// The change test of the outer loop: f lowered by at most feps |f| since
// `before` (off when feps is 0).
bool small_change(const outer_state& s, double before, const cg_parameter_struct& parm) {
    return parm.feps > 0.0 && before - s.f <= parm.feps * std::fabs(s.f);
}

// The confirmation of the change test at the iterate (true when feps_grad is
// 0): the projected gradient is small relative to f and x, and the gradient
// of the variables not held has fallen to feps_fall times its start value.
bool change_test_confirmed(const bounded_problem& p, const outer_state& s, const cg_parameter_struct& parm) {
    if (!(parm.feps_grad > 0.0)) return true;
    double weighted = 0.0;
    for (int i = 0; i < p.n; ++i) {
        double pg = std::fabs(s.x[i] - box_clamp(s.x[i] - s.g[i], p.box.lo(i), p.box.up(i)));
        double ax = std::fabs(s.x[i]);
        double w = ax > 1.0 ? pg * ax : pg;
        if (w != w) return false;  // NaN: no evidence
        if (w > weighted) weighted = w;
    }
    double f = std::fabs(s.f);
    return box_free_grad_norm(s.x, s.g, p.box, p.n) <= parm.feps_fall * s.start_scale &&
           weighted <= parm.feps_grad * (f > 1.0 ? f : 1.0);
}

bool converged(const outer_state& s, const cg_parameter_struct& parm) {
    if (parm.StopRule != 0) return s.pg <= s.stop_tol;
    return s.pg <= s.stop_tol * (1.0 + std::fabs(s.f));
}

// The Barzilai-Borwein step s.s / s.y from the pair (x, g) -> (x_new,
// g_new), or `fallback` when the pair shows no positive curvature.
double bb_step(const double* x, const double* g, const double* x_new, const double* g_new, int n,
               double fallback) {
    double ss = 0.0, sy = 0.0;
    for (int i = 0; i < n; ++i) {
        double s = x_new[i] - x[i];
        ss += s * s;
        sy += s * (g_new[i] - g[i]);
    }
    if (sy > 0.0 && ss > 0.0) {
        double t = ss / sy;
        if (std::isfinite(t) && t > 0.0) return t;
    }
    return fallback;
}

// Takes the cached point and gradient as the new iterate.
void accept_cached(bounded_problem& p, outer_state& s) {
    s.step = bb_step(s.x, s.g, p.cache_x, p.cache_g, p.n, s.step);
    std::memcpy(s.x, p.cache_x, static_cast<size_t>(p.n) * sizeof(double));
    std::memcpy(s.g, p.cache_g, static_cast<size_t>(p.n) * sizeof(double));
    s.f = p.cache_f;
    s.pg = box_pgrad_norm(s.x, s.g, p.box, p.n);
}

// The call's first projection step from a start where nothing is held, at
// its accepted point: true when it has put more than kCornerShare of the
// variables that are not fixed onto bounds that they were not on.
bool lands_in_a_corner(const bounded_problem& p, const outer_state& s) {
    int movable = 0, newly = 0;
    for (int i = 0; i < p.n; ++i) {
        double lo = p.box.lo(i), up = p.box.up(i);
        if (lo == up) continue;
        if (box_held(s.x[i], s.g[i], lo, up)) return false;
        ++movable;
        newly += s.x[i] > lo && s.x[i] < up && (p.cache_x[i] <= lo || p.cache_x[i] >= up);
    }
    return newly > kCornerShare * movable;
}

// Projection phase. Returns 0 to go on to the free phase, -1 when the stopping
// test passed, -2 when the call's first step was dropped (lands_in_a_corner;
// the cache holds the iterate again), or a status: 11 (unusable value or
// gradient at an accepted point), 2 (budget).
int projection_phase(bounded_problem& p, outer_state& s, const cg_parameter_struct& parm) {
    const int n = p.n;
    double best_gain = 0.0;
    s.face_confirmed = false;
    s.face_kept = true;
    for (int steps = 0; steps < kProjectionSteps; ++steps) {
        if (s.budget <= 0) return CG_STATUS_MAXIT;
        double t = s.step;
        double f_new = 0.0;
        bool accepted = false;
        for (int tries = 0; tries <= parm.ntries; ++tries) {
            box_step(p.next, s.x, s.g, t, p.box, n);
            double slope = 0.0;
            bool moved = false;
            for (int i = 0; i < n; ++i) {
                double d = p.next[i] - s.x[i];
                slope += s.g[i] * d;
                moved = moved || d != 0.0;
            }
            // The path has shrunk to the point itself: no projection step
            // can lower f any more.
            if (!moved) return 0;
            p.evaluate_next(true, false);
            f_new = p.cache_f;
            if (std::isfinite(f_new) && f_new <= s.f + kArmijo * slope) {
                accepted = true;
                break;
            }
            if (!std::isfinite(f_new)) {
                t *= parm.nan_decay;
                continue;
            }
            // Minimizer of the quadratic through f(x), the slope along the
            // chord and f_new, kept within [0.1 t, 0.5 t].
            double curvature = f_new - s.f - slope;
            double fit = curvature > 0.0 ? -slope * t / (2.0 * curvature) : kBacktrackHigh * t;
            if (!(fit >= kBacktrackLow * t)) fit = kBacktrackLow * t;
            if (fit > kBacktrackHigh * t) fit = kBacktrackHigh * t;
            t = fit;
        }
        if (!accepted) return 0;
        if (s.projection_steps == 0 && s.inner_solves == 0 && lands_in_a_corner(p, s)) {
            // Dropped before its gradient is asked for; the iterate, whose
            // value and gradient are known, goes back into the cache so that
            // the free phase starts from it without a call.
            std::memcpy(p.cache_x, s.x, static_cast<size_t>(n) * sizeof(double));
            std::memcpy(p.cache_g, s.g, static_cast<size_t>(n) * sizeof(double));
            p.cache_f = s.f;
            p.cache_has_f = true;
            p.cache_has_g = true;
            return -2;
        }
        p.evaluate_cached(false, true);
        if (!all_finite(p.cache_g, n)) return CG_STATUS_BAD_VALUE;
        --s.budget;
        ++s.projection_steps;

        int held_changes = 0;
        for (int i = 0; i < n; ++i) {
            double lo = p.box.lo(i), up = p.box.up(i);
            held_changes += box_held(s.x[i], s.g[i], lo, up) != box_held(p.cache_x[i], p.cache_g[i], lo, up);
        }
        double gain = s.f - f_new;
        // The step that was accepted is the fallback when the new pair shows
        // no curvature.
        s.step = t;
        accept_cached(p, s);
        if (converged(s, parm)) return -1;
        s.face_confirmed = held_changes == 0;
        s.face_kept = held_changes == 0;
        if (held_changes == 0) return 0;
        if (gain < kSlowGain * best_gain) return 0;
        if (gain > best_gain) best_gain = gain;
    }
    return 0;
}

// Free phase. Returns the status of the engine's solve (negative when there
// was nothing to solve), after taking its point when that is no worse.
int free_phase(bounded_problem& p, outer_state& s, const cg_parameter_struct& parm) {
    const int n = p.n;
    int nfree = 0, nheld = 0;
    for (int i = 0; i < n; ++i) {
        double lo = p.box.lo(i), up = p.box.up(i);
        if (!box_held(s.x[i], s.g[i], lo, up)) {
            s.free_index[nfree] = i;
            s.free_lower[nfree] = lo;
            s.free_upper[nfree] = up;
            s.z[nfree] = s.x[i];
            ++nfree;
        } else if (lo != up) {
            ++nheld;
            s.free_index[n - nheld] = i;
            s.held_at_lower[n - nheld] = s.x[i] <= lo ? 1 : 0;
        }
    }
    if (nfree == 0) return -1;
    // The largest free gradient entry, and the first break point of the
    // projected path along -g: the step at which a free variable reaches
    // its bound.
    double start_free_max = 0.0;
    double break_step = std::numeric_limits<double>::infinity();
    for (int k = 0; k < nfree; ++k) {
        double gi = s.g[s.free_index[k]];
        double a = std::fabs(gi);
        if (a > start_free_max) start_free_max = a;
        if (gi == 0.0) continue;
        double room = gi > 0.0 ? s.z[k] - s.free_lower[k] : s.free_upper[k] - s.z[k];
        if (room / a < break_step) break_step = room / a;
    }
    p.x = s.x;
    p.free_index = s.free_index;
    p.free_lower = s.free_lower;
    p.free_upper = s.free_upper;
    p.nfree = nfree;
    p.held_index = s.free_index + (n - nheld);
    p.held_at_lower = s.held_at_lower + (n - nheld);
    p.nheld = nheld;
    p.start_free_phase();

    cg_parameter_struct inner = parm;
    double tol = parm.StopRule != 0 ? s.stop_tol : s.stop_tol * (1.0 + std::fabs(s.f));
    double phase_tol = s.face_confirmed ? 0.0 : kInnerShare * s.pg;
    p.held_tol = tol;
    p.start_free_max = start_free_max;
    p.phase_low = s.f;
    p.phase_rise = parm.PertRule != 0 ? parm.eps * std::fabs(s.f) : parm.eps;
    inner.StopRule = 1;
    inner.StopFac = 0.0;
    inner.maxit = s.budget;
    // The engine's first step: with its quadratic first trial on, the step
    // that puts its probe at most at kProbeShare times the Barzilai-Borwein
    // step of the projection phase (the probe is at most grow_fac *
    // quad_fac_hi times the step), where no free variable reaches its bound
    // before the BB step; else, and after a dropped first projection step
    // (no BB step yet), the engine's own.
    inner.step = 0.0;
    if (parm.QuadStep != 0 && break_step >= s.step && !s.engine_first_step) {
        double first = kProbeShare * s.step / (parm.grow_fac * parm.quad_fac_hi);
        if (std::isfinite(first) && first > 0.0) inner.step = first;
    }

    bounded_problem* pp = &p;
    value_fn value = [pp](double* z, long) {
        pp->build_from_free(z);
        pp->evaluate_next(true, false);
        return pp->cache_f;
    };
    grad_fn grad = [pp](double* gz, double* z, long) {
        pp->build_from_free(z);
        pp->evaluate_next(false, true);
        pp->reduce_gradient(gz, z);
    };
    valgrad_fn valgrad;
    if (p.valgrad) {
        valgrad = [pp](double* gz, double* z, long) {
            pp->build_from_free(z);
            pp->evaluate_next(true, true);
            pp->reduce_gradient(gz, z);
            return pp->cache_f;
        };
    }
    cg_stats_struct inner_stats{};
    int status = cg_descent(s.z, nfree, &inner_stats, &inner, phase_tol > tol ? phase_tol : tol,
                            std::move(value), std::move(grad), std::move(valgrad), s.engine_work);
    ++s.inner_solves;
    if (status == CG_STATUS_BAD_MEMORY || status == CG_STATUS_NO_MEMORY) return status;
    int used = inner_stats.iterations < s.budget ? inner_stats.iterations : s.budget;
    s.inner_iterations += inner_stats.iterations;
    s.budget -= used;

    // The engine's point, if no worse: a lower f, or a smaller projected
    // gradient with f within the rise the engine itself tolerates (near the
    // minimizer f stops resolving progress before the gradient does).
    p.build_from_free(s.z);
    p.evaluate_next(true, true);
    p.free_only = false;
    if (std::isfinite(p.cache_f) && all_finite(p.cache_g, n)) {
        double rise = parm.PertRule != 0 ? parm.eps * std::fabs(s.f) : parm.eps;
        bool better = p.cache_f < s.f ||
                      (p.cache_f <= s.f + rise && box_pgrad_norm(p.cache_x, p.cache_g, p.box, n) < s.pg);
        if (better) accept_cached(p, s);
    }
    return status;
}

}  // namespace

long long cg_bounded_work_doubles(long n, const cg_parameter_struct* parm) {
    cg_parameter_struct defaults;
    if (parm == nullptr) {
        cg_default(&defaults);
        parm = &defaults;
    }
    long long nn = n < 0 ? 0 : n;
    return 7 * nn + engine_work_doubles(nn, *parm);
}

int cg_descent_bounded(double* x, long n_arg, const double* lower, const double* upper,
                       cg_bounded_stats* stats, cg_parameter_struct* parm, double grad_tol,
                       std::function<double(double*, long)> value,
                       std::function<void(double*, double*, long)> grad,
                       std::function<double(double*, double*, long)> valgrad, double* work) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    cg_bounded_stats out;
    out.final_value = nan;
    out.final_pgrad_norm = nan;
    out.at_lower = out.at_upper = out.fixed = out.moved_at_start = -1;
    out.bad_bound = -1;
    out.outer_iterations = out.projection_steps = out.inner_solves = out.inner_iterations = -1;
    out.value_evals = out.grad_evals = 0;

    cg_parameter_struct defaults;
    if (parm == nullptr) {
        cg_default(&defaults);
        parm = &defaults;
    }
    auto finish = [&](int status) {
        if (stats != nullptr) *stats = out;
        return status;
    };
    if (parm->memory == 1 || parm->memory == 2 || parm->memory < 0) return finish(CG_STATUS_BAD_MEMORY);
    if (n_arg < 0 || n_arg > INT_MAX) return finish(CG_STATUS_BAD_MEMORY);
    const int n = static_cast<int>(n_arg);
    const box_bounds box{lower, upper};

    out.bad_bound = box_first_bad(box, n);
    if (out.bad_bound >= 0) return finish(CG_STATUS_BAD_BOUNDS);
    out.fixed = box_fixed_count(box, n);

    if (!box_has_finite(box, n)) {
        cg_stats_struct plain;
        plain.final_value = nan;
        plain.final_grad_norm = nan;
        int status = cg_descent(x, n, &plain, parm, grad_tol, std::move(value), std::move(grad),
                                std::move(valgrad), work);
        out.moved_at_start = 0;
        out.final_value = plain.final_value;
        out.final_pgrad_norm = plain.final_grad_norm;
        out.at_lower = out.at_upper = 0;
        out.outer_iterations = 0;
        out.projection_steps = 0;
        out.inner_solves = 1;
        out.inner_iterations = plain.iterations;
        out.value_evals = plain.value_evals;
        out.grad_evals = plain.grad_evals;
        return finish(status);
    }

    // A NaN entry has no nearest point in the box to be moved to.
    for (int i = 0; i < n; ++i) {
        if (x[i] != x[i]) return finish(CG_STATUS_BAD_VALUE);
    }
    out.moved_at_start = box_project(x, box, n);
    out.outer_iterations = out.projection_steps = out.inner_solves = out.inner_iterations = 0;

    bounded_problem p;
    p.n = n;
    p.box = box;
    p.value = std::move(value);
    p.grad = std::move(grad);
    p.valgrad = std::move(valgrad);
    auto count_calls = [&]() {
        out.value_evals = p.value_count;
        out.grad_evals = p.grad_count;
    };

    if (out.fixed == n) {
        ++p.value_count;
        double f = p.value(x, n);
        count_calls();
        box_active_counts(x, box, n, &out.at_lower, &out.at_upper);
        if (!std::isfinite(f)) return finish(CG_STATUS_BAD_VALUE);
        out.final_value = f;
        out.final_pgrad_norm = 0.0;
        return finish(CG_STATUS_CONVERGED);
    }

    owned_memory memory;
    if (work == nullptr) {
        long long count = cg_bounded_work_doubles(n, parm);
        if (static_cast<unsigned long long>(count) > SIZE_MAX / sizeof(double)) return finish(CG_STATUS_NO_MEMORY);
        memory.doubles = static_cast<double*>(std::malloc(static_cast<size_t>(count) * sizeof(double)));
        if (memory.doubles == nullptr) return finish(CG_STATUS_NO_MEMORY);
        work = memory.doubles;
    }
    memory.indices = std::malloc(static_cast<size_t>(n) * (sizeof(int) + 1));
    if (memory.indices == nullptr) return finish(CG_STATUS_NO_MEMORY);

    const long long nn = n;
    outer_state s;
    s.x = x;
    s.g = work;
    s.z = work + nn;
    p.cache_x = work + 2 * nn;
    p.cache_g = work + 3 * nn;
    p.next = work + 4 * nn;
    s.free_lower = work + 5 * nn;
    s.free_upper = work + 6 * nn;
    s.engine_work = work + 7 * nn;
    s.free_index = static_cast<int*>(memory.indices);
    // The bytes after the indices: bound contacts of the free variables from
    // the front, the side of the held ones from the back (as the indices).
    p.bound_contact = reinterpret_cast<char*>(s.free_index + n);
    s.held_at_lower = p.bound_contact;
    s.budget = parm->maxit;

    // The start, evaluated as cg_descent evaluates it.
    std::memcpy(p.next, x, static_cast<size_t>(n) * sizeof(double));
    p.evaluate_next(true, true);
    count_calls();
    if (!std::isfinite(p.cache_f) || !all_finite(p.cache_g, n)) {
        box_active_counts(x, box, n, &out.at_lower, &out.at_upper);
        return finish(CG_STATUS_BAD_VALUE);
    }
    std::memcpy(s.g, p.cache_g, static_cast<size_t>(n) * sizeof(double));
    s.f = p.cache_f;
    s.pg = box_pgrad_norm(x, s.g, box, n);
    s.start_scale = box_free_grad_norm(x, s.g, box, n);
    s.stop_tol = grad_tol;
    if (parm->StopRule != 0 && parm->StopFac * s.pg > grad_tol) s.stop_tol = parm->StopFac * s.pg;
    if (parm->step != 0.0) {
        s.step = parm->step;
    } else {
        double xnorm = 0.0, gnorm = 0.0;
        for (int i = 0; i < n; ++i) {
            if (std::fabs(x[i]) > xnorm) xnorm = std::fabs(x[i]);
            if (std::fabs(s.g[i]) > gnorm) gnorm = std::fabs(s.g[i]);
        }
        s.step = gnorm > 0.0 ? (xnorm > 1.0 ? xnorm : 1.0) / gnorm : 1.0;
    }

    int status = CG_STATUS_CONVERGED;
    int inner_status = -1;  // status of the last free phase (-1: none yet)
    while (!converged(s, *parm)) {
        if (s.budget <= 0) {
            status = CG_STATUS_MAXIT;
            break;
        }
        ++out.outer_iterations;
        double pass_start_f = s.f;
        int phase = projection_phase(p, s, *parm);
        if (phase == -1) break;
        if (phase == -2) {
            // The free phase starts at the start with nothing held: its
            // solve ends at a point where the free gradient, and so the
            // projected gradient, passes the tolerance, or on a switching
            // rule; there is no Barzilai-Borwein step yet to scale it by.
            phase = 0;
            s.face_confirmed = true;
            s.engine_first_step = true;
        }
        if (phase > 0) {
            status = phase;
            break;
        }
        // The last free phase ended on the engine's change test and this
        // projection phase kept its face for no gain at that precision. The
        // engine confirmed its test against the phase's start gradient; the
        // call stops only where it holds against the call's.
        if (inner_status == CG_STATUS_FEPS && s.face_kept && small_change(s, pass_start_f, *parm) &&
            change_test_confirmed(p, s, *parm)) {
            status = CG_STATUS_FEPS;
            break;
        }
        if (s.budget <= 0) {
            status = CG_STATUS_MAXIT;
            break;
        }
        inner_status = free_phase(p, s, *parm);
        s.engine_first_step = false;
        if (inner_status == CG_STATUS_NO_MEMORY || inner_status == CG_STATUS_BAD_MEMORY) {
            status = inner_status;
            break;
        }
        // An unusable value or gradient that the engine could not back out
        // of ends the call only when the pass gained nothing: it was met at
        // a trial point, and the iterate the free phase returned is sound,
        // so the projection phase goes on from there.
        if (inner_status == CG_STATUS_BAD_VALUE && !(s.f < pass_start_f)) {
            status = inner_status;
            break;
        }
        if (converged(s, *parm)) break;
        if (!(s.f < pass_start_f)) {
            bool search_failed = inner_status >= CG_STATUS_SLOPE_NEGATIVE && inner_status <= CG_STATUS_RISE;
            status = search_failed ? inner_status : CG_STATUS_NO_PROGRESS;
            break;
        }
        if (small_change(s, pass_start_f, *parm) && change_test_confirmed(p, s, *parm)) {
            status = CG_STATUS_FEPS;
            break;
        }
        if (inner_status == CG_STATUS_MAXIT || s.budget <= 0) {
            status = CG_STATUS_MAXIT;
            break;
        }
    }

    count_calls();
    out.projection_steps = s.projection_steps;
    out.inner_solves = s.inner_solves;
    out.inner_iterations = s.inner_iterations;
    box_active_counts(x, box, n, &out.at_lower, &out.at_upper);
    if (status <= 9) {
        out.final_value = s.f;
        out.final_pgrad_norm = s.pg;
    }
    return finish(status);
}
