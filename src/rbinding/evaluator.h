// The engine's value, gradient and value-and-gradient callables for one
// run: they call the user's R functions through the adapters and apply what
// velmo() asked for: the result checks, the scaling (parscale, fnscale),
// central differences when there is no gradient function (one-sided at the
// bounds of a bounded run, whose points all stay in the box), the fg cache,
// the record, the trace and the monitor. Without any of these the callables
// evaluate and read the results exactly as the plain .Call always has.
#ifndef RVELMO2_EVALUATOR_H
#define RVELMO2_EVALUATOR_H

#define R_NO_REMAP
#include <Rinternals.h>

#include <optional>
#include <vector>

#include "adapters.h"
#include "monitor.h"
#include "recorder.h"
#include "run_options.h"
#include "trace.h"

namespace VELMO {

class Evaluator {
public:
    // The adapters, the options and the record (null: none) must outlive
    // the evaluator; n is the number of variables.
    Evaluator(RFunctionAdapter& objective, RFunctionAdapter& gradient, const RunOptions& options,
              RunRecorder* recorder, long n);
    Evaluator(const Evaluator&) = delete;
    Evaluator& operator=(const Evaluator&) = delete;

    // The engine's callables, at the engine's point y (n values). Each may
    // end the run with a RunStop (velmo's codes 21 and 22), an
    // RUnwindException (an R error or interrupt) or a std::runtime_error.
    double Value(double* y, long n);
    void Gradient(double* g, double* y, long n);
    double ValueGradient(double* g, double* y, long n);

    // Keeps every evaluation inside the box lower <= x <= upper (user's
    // scale, n entries each, infinite entries allowed; both must outlive the
    // evaluator): points that the scaling rounds a hair outside are put
    // back on the bound, and the numerical gradient probes only inside,
    // with one-sided differences near a bound and none for a fixed
    // variable.
    void SetBox(const double* lower, const double* upper);

    // The engine's point for a point on the user's scale, and back.
    void ToEngineScale(const double* x, double* y) const;
    void ToUserScale(const double* y, double* x) const;
    // The user's value for a value the engine minimized.
    double ToUserValue(double engine_value) const { return scale_value ? engine_value * fnscale : engine_value; }

    const Counts& counts() const { return counted; }
    // After a RunStop: the point (user's scale) and the user's value of the
    // evaluation that raised it.
    const std::vector<double>& stop_point() const { return stopped_at; }
    double stop_value() const { return stopped_value; }

private:
    // The steps after a value (or value and gradient) came back, inside the
    // protected block of the call: counts, record, best point, start check,
    // stop tests, trace and monitor. Return the value for the engine.
    double TakeValue(const double* y, const double* x, double value);
    double TakeCombined(SEXP result, const double* y, const double* x, const char* label, double* g);
    void TakeGradient(const double* y, double* g);
    // Common to both: the value as the engine sees it, the row and best
    // point, the start check, the stop test. `kind` is the row kind,
    // `label` the function's name in messages.
    double FinishValue(const double* x, double value, int kind, double grad_max, const char* label);

    // A gradient on the user's scale (n values) made the engine's, in place.
    void ToEngineGradient(double* g) const;
    void NumericalGradient(double* g, double* y, long n);
    void BoxedDifferences(double* out, double* y, SEXP call, SEXP where);
    bool NeedsOneSided(const double* y) const;
    double UserStep(const double* y, long j) const;
    // Puts the entries of the point last written by `adapter` that lie
    // outside the box back on it (needed with parscale only).
    void KeepInBox(RFunctionAdapter& adapter) const;
    double Probe(SEXP call, SEXP where);
    [[noreturn]] void Stop(const double* x);
    bool SamePoint(const double* a, const double* b) const;
    double UserGradientMax(const double* engine_gradient);

    RFunctionAdapter& objective;
    RFunctionAdapter& gradient;
    RunRecorder* recorder;
    long n;
    GradientSource source;
    bool objective_is_combined;
    bool checks;
    const char* objective_label;
    const char* gradient_label;
    const double* parscale;  // null: no parameter scaling
    bool scale_value;        // fnscale != 1
    double fnscale;
    bool rows;               // the record keeps a history
    TraceLog trace;
    std::optional<Monitor> monitor;

    Counts counted;
    bool first_value;     // no value computed yet: the start check is due
    bool first_gradient;  // no gradient computed yet
    bool start_pending;   // numerical gradients: the start value is not yet computed
    bool start_kept;      // ...and then kept for the engine's value request at the start
    double start_value;
    double start_user_value;  // ...and its trace line printed once its gradient is known
    std::vector<double> start_point;
    bool cache_valid;     // fg: the point, value and gradient of the last fg call
    double cache_value;
    std::vector<double> cache_point;
    std::vector<double> cache_gradient;
    std::vector<double> scratch;  // numerical: a gradient on the user's scale; an unwanted gradient
    const double* box_lower;  // null: no box
    const double* box_upper;
    bool value_kept;      // box and numerical: the engine value at kept_point is known
    double kept_value;
    std::vector<double> kept_point;

    int stop_code;        // 0, or the code of a stop to raise after the protected block
    double stopped_value;
    std::vector<double> stopped_at;
};

}  // namespace VELMO

#endif
