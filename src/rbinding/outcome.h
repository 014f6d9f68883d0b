// What a run returns: the point, its value and the counts, chosen once the
// engine has returned or velmo's stop has unwound it. The record's best
// point replaces an end point that is not finite or worse (codes 0 to 12);
// the monitor's stop (21) returns the best point, -Inf (22) its own point.
// With a record, a converging code (0, 1) at a point whose value is not
// finite becomes 11: the test passed where fn could not be evaluated.
// The record's final entries are written here too.
#ifndef RVELMO2_OUTCOME_H
#define RVELMO2_OUTCOME_H

#include "evaluator.h"
#include "recorder.h"
#include "solver.h"

namespace VELMO {

struct RunOutcome {
    int status;       // the code returned (result element 5)
    double value;     // the user's value at the returned point (NA: none)
    int value_evals;  // result elements 2 and 3
    int grad_evals;
};

// `point` (n values) holds the engine's point after a normal return; it
// receives the point to return, on the user's scale. `stopped`: the run
// ended with a RunStop of code `status`. `recorder` may be null.
RunOutcome SettleOutcome(int status, bool stopped, const cg_stats_struct& stats, const Evaluator& evaluator,
                         RunRecorder* recorder, double* point, long n);

}  // namespace VELMO

#endif
