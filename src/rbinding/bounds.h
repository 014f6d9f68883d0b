// Box constraints for a run: reading the control elements "lower" and
// "upper", running the engine's bounded solver through the evaluator, and
// the end of a bounded run's record (the returned point kept in the box, the
// projected gradient on the user's scale, the active counts). The evaluator
// keeps its own evaluations inside the box (evaluator.h).
#ifndef RVELMO2_BOUNDS_H
#define RVELMO2_BOUNDS_H

#define R_NO_REMAP
#include <Rinternals.h>

#include <vector>

#include "bounded.h"
#include "evaluator.h"
#include "recorder.h"
#include "run_options.h"
#include "solver.h"

namespace VELMO {

// The box of a run, on the user's scale and on the engine's (divided by
// parscale). Empty vectors: the run has no box.
struct RunBox {
    std::vector<double> lower;
    std::vector<double> upper;
    std::vector<double> engine_lower;
    std::vector<double> engine_upper;
    bool present() const { return !lower.empty(); }
};

// Reads "lower" and "upper" from the control list: both absent (or NULL)
// give no box; either present needs both, each a double vector of length n
// with no NaN and lower <= upper entry by entry (velmo() has checked and
// recycled them; a std::runtime_error names a malformed one).
RunBox ReadRunBox(SEXP control_list, long n, const RunOptions& options);

// What a bounded run reports beside the plain record.
struct BoundedReport {
    cg_bounded_stats stats;
    double projected_gradient;  // max-abs on the user's scale; NA when not known
    bool has_projected_gradient;
    std::vector<double> at_point;  // the point it belongs to, on the user's scale
};

// Runs cg_descent_bounded over the box from `point` (engine scale) with the
// evaluator's callables, and fills *stats with the figures SettleOutcome
// reads (iterations: projection steps plus engine iterations; the final
// gradient norm: the engine's projected gradient). A RunStop or an R jump
// passes out unchanged.
int RunBoundedSolve(double* point, long n, const RunBox& box, cg_parameter_struct* parm, double grad_tol,
                    Evaluator& evaluator, const RunOptions& options, cg_stats_struct* stats,
                    BoundedReport* report);

// After SettleOutcome: moves the returned point (user scale) onto the box
// where rounding of the scaling left it a hair outside, and binds
// "projected_gradient", "active" (per variable "lower", "upper", "fixed"
// or "" at the returned point), "at_lower" and "at_upper" in the record's
// environment (`env`, R NULL: none). `status` is the run's code; `stopped`:
// the run ended with a RunStop (the engine's figures are then not known: NA).
void FinishBoundedRun(const RunBox& box, const BoundedReport& report, int status, bool stopped, SEXP env,
                      double* point, long n);

}  // namespace VELMO

// The .Call routine velmo_box_check(lower, upper, par): velmo()'s check of
// its bounds on the common path, in one pass. `par` is the start (a double
// vector of length n). It returns list(lower =, upper =, par =) with both
// bounds of length n (length 1 recycled) when both are plain double vectors
// (no attribute) of length 1 or n without NaN, every lower <= upper, no
// lower of Inf nor upper of -Inf, some bound finite and `par` inside the
// box; FALSE when all that holds but no bound is finite; NULL for anything
// else, which velmo() then checks in R, with the message that names the
// culprit or the warning about a start moved into the box. It never
// raises an error and never evaluates its arguments.
extern "C" SEXP velmo_box_check(SEXP lower, SEXP upper, SEXP par);

#endif
