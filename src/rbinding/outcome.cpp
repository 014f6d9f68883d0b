// SettleOutcome: the returned point and value of a run, and the end of its
// record.
#include "outcome.h"

#include <cmath>
#include <cstring>

#include "run_stop.h"
#include "unwind.h"

namespace VELMO {

namespace {

void CopyPoint(double* to, const double* from, long n) {
    if (n > 0) std::memcpy(to, from, static_cast<std::size_t>(n) * sizeof(double));
}

}  // namespace

RunOutcome SettleOutcome(int status, bool stopped, const cg_stats_struct& stats, const Evaluator& evaluator,
                         RunRecorder* recorder, double* point, long n) {
    RunOutcome outcome{status, NA_REAL, stats.value_evals, stats.grad_evals};
    bool substituted = false;
    if (stopped) {
        // The engine did not return: its counts were never written.
        outcome.value_evals = evaluator.counts().function;
        outcome.grad_evals = evaluator.counts().gradient;
        if (status == kStatusMonitorStop && recorder != nullptr && recorder->has_best()) {
            CopyPoint(point, recorder->best_point(), n);
            outcome.value = recorder->best_user_value();
        } else {
            CopyPoint(point, evaluator.stop_point().data(), n);
            outcome.value = evaluator.stop_value();
        }
    } else {
        evaluator.ToUserScale(point, point);
        // The engine leaves the value unwritten for statuses 10 to 12.
        const bool value_written = status < 10 || status > 12;
        const double engine_value = value_written ? stats.final_value : NA_REAL;
        outcome.value = value_written ? evaluator.ToUserValue(engine_value) : NA_REAL;
        // A gradient of zero where fn returned NA or Inf (a minimum outside
        // its domain) passes the gradient test there; that is no answer.
        const bool converged = status == CG_STATUS_CONVERGED || status == CG_STATUS_FEPS;
        if (recorder != nullptr && converged && !std::isfinite(engine_value)) {
            outcome.status = CG_STATUS_BAD_VALUE;
        }
        // A converged point stands: it passed the test, and at convergence
        // the line search accepts a rise of f at its rounding level, so an
        // earlier point may be a few ulps lower. On every other ending the
        // best point seen replaces a worse or non-finite one.
        const bool stands = outcome.status == CG_STATUS_CONVERGED || outcome.status == CG_STATUS_FEPS;
        if (recorder != nullptr && recorder->has_best() && !stands &&
            !(std::isfinite(engine_value) && engine_value <= recorder->best_value_for_engine())) {
            CopyPoint(point, recorder->best_point(), n);
            outcome.value = recorder->best_user_value();
            substituted = true;
        }
    }
    if (recorder != nullptr) {
        // The engine writes its final gradient norm for statuses 0 to 9.
        const bool norm_written = !stopped && status >= 0 && status <= 9;
        const int iterations = stopped ? NA_INTEGER : stats.iterations;
        const double final_grad_max = norm_written ? stats.final_grad_norm : NA_REAL;
        UnwindProtect([&] { recorder->Finish(outcome.status, iterations, final_grad_max, substituted); });
    }
    return outcome;
}

}  // namespace VELMO
