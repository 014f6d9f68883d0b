// Evaluator: one evaluation of the user's functions per engine request (or
// none, when a kept result answers it), with the bookkeeping velmo() asks
// for. Each call runs in one protected block, in which nothing holds a C++
// object that needs its destructor; the stops are raised after it.
#include "evaluator.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

#include "checks.h"
#include "run_stop.h"
#include "unwind.h"

namespace VELMO {

namespace {

// Relative step of the central differences: the cube root of the machine
// epsilon balances truncation (h^2) against rounding (eps / h).
const double kDifferenceStep = std::pow(DBL_EPSILON, 1.0 / 3.0);

}  // namespace

Evaluator::Evaluator(RFunctionAdapter& objective, RFunctionAdapter& gradient, const RunOptions& options,
                     RunRecorder* recorder, long n)
    : objective(objective),
      gradient(gradient),
      recorder(recorder),
      n(n),
      source(options.gradient),
      objective_is_combined(options.objective_is_combined),
      checks(options.checks),
      objective_label(options.objective_label.c_str()),
      gradient_label(options.gradient_label.c_str()),
      parscale(nullptr),
      scale_value(options.fnscale != 1.0),
      fnscale(options.fnscale),
      rows(recorder != nullptr && options.history),
      trace(options.trace, options.report, n),
      counted(),
      first_value(true),
      first_gradient(true),
      start_pending(options.gradient == GradientSource::kNumerical),
      start_kept(false),
      start_value(0.0),
      start_user_value(0.0),
      cache_valid(false),
      cache_value(0.0),
      box_lower(nullptr),
      box_upper(nullptr),
      value_kept(false),
      kept_value(0.0),
      stop_code(0),
      stopped_value(NA_REAL) {
    // All ones: the same numbers without the arithmetic.
    const std::vector<double>& scale = options.parscale;
    if (std::any_of(scale.begin(), scale.end(), [](double p) { return p != 1.0; })) parscale = scale.data();
    if (options.monitor != R_NilValue) monitor.emplace(options.monitor, n, options.par_names);
    const std::size_t size = static_cast<std::size_t>(n);
    if (source == GradientSource::kCombined) {
        cache_point.resize(size);
        cache_gradient.resize(size);
    }
    if (source == GradientSource::kNumerical) {
        start_point.resize(size);
        scratch.resize(size);
        stopped_at.resize(size);
    }
}

void Evaluator::SetBox(const double* lower, const double* upper) {
    box_lower = lower;
    box_upper = upper;
    if (source == GradientSource::kNumerical) kept_point.resize(static_cast<std::size_t>(n));
}

void Evaluator::KeepInBox(RFunctionAdapter& adapter) const {
    if (box_lower == nullptr || parscale == nullptr) return;
    const double* x = adapter.point();
    for (long j = 0; j < n; ++j) {
        if (x[j] < box_lower[j]) {
            adapter.SetEntry(j, box_lower[j]);
        } else if (x[j] > box_upper[j]) {
            adapter.SetEntry(j, box_upper[j]);
        }
    }
}

void Evaluator::ToEngineScale(const double* x, double* y) const {
    if (parscale == nullptr) {
        if (n > 0) std::memcpy(y, x, static_cast<std::size_t>(n) * sizeof(double));
        return;
    }
    for (long j = 0; j < n; ++j) y[j] = x[j] / parscale[j];
}

void Evaluator::ToUserScale(const double* y, double* x) const {
    if (parscale == nullptr) {
        if (n > 0) std::memcpy(x, y, static_cast<std::size_t>(n) * sizeof(double));
        return;
    }
    for (long j = 0; j < n; ++j) x[j] = y[j] * parscale[j];
}

bool Evaluator::SamePoint(const double* a, const double* b) const {
    return n == 0 || std::memcmp(a, b, static_cast<std::size_t>(n) * sizeof(double)) == 0;
}

void Evaluator::Stop(const double* x) {
    stopped_at.assign(x, x + n);
    throw RunStop{stop_code};
}

double Evaluator::Value(double* y, long n) {
    if (start_kept) {
        // The start value was computed before the first numerical gradient.
        start_kept = false;
        if (SamePoint(y, start_point.data())) return start_value;
    }
    if (cache_valid && SamePoint(y, cache_point.data())) return cache_value;
    if (value_kept && SamePoint(y, kept_point.data())) return kept_value;
    SEXP call = objective.Call(y, n, parscale);
    KeepInBox(objective);
    SEXP where = objective.environment();
    const double* x = objective.point();
    double engine_value = 0.0;
    UnwindProtect([&] {
        SEXP result = Rf_protect(Rf_eval(call, where));
        if (objective_is_combined) {
            engine_value = TakeCombined(result, y, x, objective_label, nullptr);
        } else {
            const double value = checks ? CheckedValue(result, objective_label) : Rf_asReal(result);
            engine_value = TakeValue(y, x, value);
        }
        Rf_unprotect(1);
    });
    if (!kept_point.empty()) {
        // A one-sided difference at this point needs its value.
        std::memcpy(kept_point.data(), y, static_cast<std::size_t>(n) * sizeof(double));
        kept_value = engine_value;
        value_kept = true;
    }
    if (stop_code != 0) Stop(x);
    return engine_value;
}

double Evaluator::TakeValue(const double* y, const double* x, double value) {
    ++counted.function;
    const double engine_value = FinishValue(x, value, RunRecorder::kValueRow, NA_REAL, objective_label);
    if (start_pending) {
        // The line of the start waits for its numerical gradient.
        start_user_value = value;
    } else {
        trace.NoteValue(y, value, counted.function);
    }
    if (monitor && monitor->Ask(x, value) && stop_code == 0) stop_code = kStatusMonitorStop;
    return engine_value;
}

double Evaluator::FinishValue(const double* x, double value, int kind, double grad_max, const char* label) {
    double engine_value = scale_value ? value / fnscale : value;
    // NaN or NA: the user's "outside the domain", which the engine can
    // step back from.
    if (checks && std::isnan(engine_value)) engine_value = R_PosInf;
    if (recorder != nullptr) {
        recorder->AddRow(kind, value, grad_max, counted);
        if (std::isfinite(engine_value) && recorder->Improves(engine_value)) {
            recorder->SetBest(x, value, engine_value);
        }
    }
    if (checks) {
        if (first_value) CheckStartValue(value, label);
        if (engine_value == R_NegInf) {
            stop_code = kStatusUnboundedBelow;
            stopped_value = value;
        }
    }
    first_value = false;
    if (stop_code == 0) stopped_value = value;
    return engine_value;
}

double Evaluator::TakeCombined(SEXP result, const double* y, const double* x, const char* label, double* g) {
    SEXP value_part = R_NilValue;
    SEXP gradient_part = R_NilValue;
    SplitCombined(result, &value_part, &gradient_part);
    const double value = CheckedValue(value_part, label);
    double* user_gradient = cache_gradient.data();
    CheckedGradient(gradient_part, n, label, user_gradient);
    ++counted.function;
    ++counted.gradient;
    const double grad_max = rows || trace.on() ? MaxAbs(user_gradient, n) : NA_REAL;
    // The row (with the value) goes first: a start check that fails leaves it.
    const double engine_value = FinishValue(x, value, RunRecorder::kCombinedRow, grad_max, label);
    if (checks && first_gradient) CheckStartGradient(user_gradient, n);
    first_gradient = false;
    ToEngineGradient(user_gradient);
    if (n > 0) std::memcpy(cache_point.data(), y, static_cast<std::size_t>(n) * sizeof(double));
    cache_value = engine_value;
    cache_valid = true;
    if (g != nullptr && n > 0) std::memcpy(g, user_gradient, static_cast<std::size_t>(n) * sizeof(double));
    trace.NoteGradient(y, grad_max);
    trace.NoteValueAndGradient(value, grad_max, counted.function);
    if (monitor && monitor->Ask(x, value) && stop_code == 0) stop_code = kStatusMonitorStop;
    return engine_value;
}

void Evaluator::Gradient(double* g, double* y, long n) {
    if (source == GradientSource::kCombined) {
        if (cache_valid && SamePoint(y, cache_point.data())) {
            if (g != nullptr && n > 0) std::memcpy(g, cache_gradient.data(), static_cast<std::size_t>(n) * sizeof(double));
            return;
        }
        ValueGradient(g, y, n);
        return;
    }
    if (source == GradientSource::kNumerical) {
        NumericalGradient(g, y, n);
        return;
    }
    SEXP call = gradient.Call(y, n, parscale);
    KeepInBox(gradient);
    SEXP where = gradient.environment();
    bool usable = true;
    const char* result_type = "";
    R_xlen_t result_length = 0;
    UnwindProtect([&] {
        SEXP result = Rf_protect(Rf_eval(call, where));
        if (g != nullptr) {
            if (checks) {
                CheckedGradient(result, n, gradient_label, g);
            } else {
                usable = ReadGradient(result, n, g, &result_type, &result_length);
            }
        }
        if (usable) TakeGradient(y, g);
        Rf_unprotect(1);
    });
    if (!usable) {
        throw std::runtime_error("The gradient function '" + gradient.name() + "' returned a result of type '" +
                                 result_type + "' and length " + std::to_string(result_length) +
                                 "; expected a numeric vector of length " + std::to_string(n) + ".");
    }
}

void Evaluator::TakeGradient(const double* y, double* g) {
    ++counted.gradient;
    const double grad_max = g == nullptr ? NA_REAL : rows || trace.on() ? MaxAbs(g, n) : NA_REAL;
    if (recorder != nullptr) recorder->AddRow(RunRecorder::kGradientRow, NA_REAL, grad_max, counted);
    if (checks && first_gradient && g != nullptr) CheckStartGradient(g, n);
    first_gradient = false;
    trace.NoteGradient(y, grad_max);
    if (g == nullptr) return;
    ToEngineGradient(g);
}

void Evaluator::ToEngineGradient(double* g) const {
    // One pass; each entry is multiplied, then divided, as always.
    if (parscale != nullptr && scale_value) {
        for (long j = 0; j < n; ++j) g[j] = g[j] * parscale[j] / fnscale;
    } else if (parscale != nullptr) {
        for (long j = 0; j < n; ++j) g[j] *= parscale[j];
    } else if (scale_value) {
        for (long j = 0; j < n; ++j) g[j] /= fnscale;
    }
}

double Evaluator::ValueGradient(double* g, double* y, long n) {
    SEXP call = gradient.Call(y, n, parscale);
    KeepInBox(gradient);
    SEXP where = gradient.environment();
    const double* x = gradient.point();
    double engine_value = 0.0;
    UnwindProtect([&] {
        SEXP result = Rf_protect(Rf_eval(call, where));
        engine_value = TakeCombined(result, y, x, gradient_label, g);
        Rf_unprotect(1);
    });
    if (stop_code != 0) Stop(x);
    return engine_value;
}

double Evaluator::Probe(SEXP call, SEXP where) {
    SEXP result = Rf_protect(Rf_eval(call, where));
    const double value = checks ? CheckedValue(result, objective_label) : Rf_asReal(result);
    Rf_unprotect(1);
    ++counted.function;
    if (recorder != nullptr) recorder->SetCounts(counted);
    const double engine_value = scale_value ? value / fnscale : value;
    if (checks && engine_value == R_NegInf) {
        // Unbounded below where the probe looked: the run ends there, as at
        // an evaluated point that returned -Inf. (The vector was sized in
        // the constructor: nothing here allocates.)
        stop_code = kStatusUnboundedBelow;
        stopped_value = value;
        if (n > 0) std::memcpy(stopped_at.data(), objective.point(), static_cast<std::size_t>(n) * sizeof(double));
    }
    return engine_value;
}

double Evaluator::UserGradientMax(const double* engine_gradient) {
    double* user_gradient = scratch.data();
    for (long j = 0; j < n; ++j) {
        user_gradient[j] = parscale != nullptr ? engine_gradient[j] * (fnscale / parscale[j])
                                               : engine_gradient[j] * fnscale;
    }
    return MaxAbs(user_gradient, n);
}

void Evaluator::NumericalGradient(double* g, double* y, long n) {
    const bool at_start = start_pending;
    if (start_pending) {
        // The value at the start first: a start that is not finite is
        // seen before any probe, and the engine's next request (the value
        // there) is answered from it.
        const double value = Value(y, n);
        start_pending = false;
        if (n > 0) std::memcpy(start_point.data(), y, static_cast<std::size_t>(n) * sizeof(double));
        start_value = value;
        start_kept = true;
    }
    double* out = g != nullptr ? g : scratch.data();
    // In a box, a one-sided difference needs the value at y: computed (and
    // kept for the engine's own request there) before the probes.
    if (box_lower != nullptr && !(value_kept && SamePoint(y, kept_point.data())) && NeedsOneSided(y)) Value(y, n);
    SEXP call = objective.Call(y, n, parscale);
    KeepInBox(objective);
    SEXP where = objective.environment();
    UnwindProtect([&] {
        if (box_lower != nullptr) {
            BoxedDifferences(out, y, call, where);
            if (stop_code != 0) return;
        } else {
            for (long j = 0; j < n; ++j) {
                const double yj = y[j];
                const double h = kDifferenceStep * std::max(std::fabs(yj), 1.0);
                const double up = yj + h;
                const double down = yj - h;
                objective.SetEntry(j, parscale != nullptr ? up * parscale[j] : up);
                const double f_up = Probe(call, where);
                if (stop_code != 0) return;
                objective.SetEntry(j, parscale != nullptr ? down * parscale[j] : down);
                const double f_down = Probe(call, where);
                if (stop_code != 0) return;
                objective.SetEntry(j, parscale != nullptr ? yj * parscale[j] : yj);
                // The difference of the points evaluated, not 2h: x +- h rounds.
                out[j] = (f_up - f_down) / (up - down);
            }
        }
        ++counted.gradient;
        const double grad_max = rows || trace.on() ? UserGradientMax(out) : NA_REAL;
        if (recorder != nullptr) recorder->AddRow(RunRecorder::kGradientRow, NA_REAL, grad_max, counted);
        if (checks && first_gradient) CheckStartGradient(out, n);
        first_gradient = false;
        trace.NoteGradient(y, grad_max);
        if (at_start) trace.NoteValue(y, start_user_value, 1);
    });
    // A probe saw -Inf: stopped_at holds its point.
    if (stop_code != 0) throw RunStop{stop_code};
}

// The step of the differences for entry j, on the user's scale.
double Evaluator::UserStep(const double* y, long j) const {
    const double h = kDifferenceStep * std::max(std::fabs(y[j]), 1.0);
    return parscale != nullptr ? h * parscale[j] : h;
}

bool Evaluator::NeedsOneSided(const double* y) const {
    for (long j = 0; j < n; ++j) {
        const double lo = box_lower[j];
        const double hi = box_upper[j];
        if (lo == hi) continue;
        const double x = parscale != nullptr ? y[j] * parscale[j] : y[j];
        const double h = UserStep(y, j);
        if (!(hi - x >= h && x - lo >= h)) return true;
    }
    return false;
}

// Differences whose probes stay in the box, on the user's scale x (the
// engine's gradient entry is df/dx parscale). Central where both sides have
// room for the usual step; else one-sided to the roomier side, the
// second-order formula through x, x + d1, x + d2 (the step shortened to
// half the room when the box is narrow); a fixed variable gets 0.
void Evaluator::BoxedDifferences(double* out, double* y, SEXP call, SEXP where) {
    for (long j = 0; j < n; ++j) {
        const double lo = box_lower[j];
        const double hi = box_upper[j];
        if (lo == hi) {
            out[j] = 0.0;
            continue;
        }
        const double s = parscale != nullptr ? parscale[j] : 1.0;
        const double x = objective.point()[j];
        const double h = UserStep(y, j);
        const double room_up = hi - x;
        const double room_down = x - lo;
        if (room_up >= h && room_down >= h) {
            const double up = std::min(x + h, hi);
            const double down = std::max(x - h, lo);
            objective.SetEntry(j, up);
            const double f_up = Probe(call, where);
            if (stop_code != 0) return;
            objective.SetEntry(j, down);
            const double f_down = Probe(call, where);
            if (stop_code != 0) return;
            objective.SetEntry(j, x);
            out[j] = parscale != nullptr ? (f_up - f_down) / ((up - down) / s) : (f_up - f_down) / (up - down);
            continue;
        }
        const double side = room_up >= room_down ? 1.0 : -1.0;
        const double room = std::max(room_up, room_down);
        const double step = std::min(h, 0.5 * room);
        const double near = std::min(std::max(x + side * step, lo), hi);
        const double far = std::min(std::max(x + side * 2.0 * step, lo), hi);
        const double f0 = kept_value;
        const double d2 = far - x;
        const double d1 = near - x;
        objective.SetEntry(j, far);
        const double f2 = Probe(call, where);
        if (stop_code != 0) return;
        double slope;
        if (d1 != 0.0 && d1 != d2) {
            objective.SetEntry(j, near);
            const double f1 = Probe(call, where);
            if (stop_code != 0) return;
            slope = (f1 - f0) * d2 / (d1 * (d2 - d1)) - (f2 - f0) * d1 / (d2 * (d2 - d1));
        } else {
            // The room is a few units in the last place: a plain quotient.
            slope = (f2 - f0) / d2;
        }
        objective.SetEntry(j, x);
        out[j] = slope * s;
    }
}

}  // namespace VELMO
