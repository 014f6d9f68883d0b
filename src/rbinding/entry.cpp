// The module's face towards R: the .Call routine velmou_wrapper, which runs
// one minimization and returns its six-element result list, and the
// registration function R_init_Rvelmo2. This is the one place where C++
// failures and interrupted R jumps are turned back into R errors and jumps,
// always after every C++ object of the run is gone.
#define R_NO_REMAP
#include <R_ext/Rdynload.h>
#include <R_ext/Visibility.h>
#include <Rinternals.h>

#include <climits>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "adapters.h"
#include "binding.h"
#include "bounds.h"
#include "common_path.h"
#include "evaluator.h"
#include "kept_objects.h"
#include "outcome.h"
#include "point_variables.h"
#include "recorder.h"
#include "run_options.h"
#include "run_stop.h"
#include "solver.h"
#include "status_text.h"
#include "unwind.h"

namespace {

enum class Outcome { kResult, kUnwind, kException, kUnknownException };

// R's own error messages are limited to 8192 bytes.
constexpr std::size_t kMessageCapacity = 8192;

// The gradient tolerance when the control list has no numeric "grad_tol".
constexpr double kDefaultGradTol = 1e-8;

void CopyMessage(const char* text, char* message) {
    std::strncpy(message, text, kMessageCapacity - 1);
    message[kMessageCapacity - 1] = '\0';
}

// The bounds of a bounded run, read by ReadRunBox when either is present.
const char* const kBoundNames[] = {"lower", "upper"};

// Every name the routine reads from the control list: the control keys,
// then the optional elements and the bounds, none of which a list needs to
// have.
constexpr int kControlListNameCount = VELMO::kControlKeyCount + VELMO::kOptionalCount + 2;
static_assert(kControlListNameCount <= VELMO::ListIndex::kCapacity, "the control list index is too small");

const char* const* ControlListNames() {
    static const char* names[kControlListNameCount];
    static const bool filled = [] {
        for (int k = 0; k < VELMO::kControlKeyCount; ++k) names[k] = VELMO::kControlKeys[k].name;
        for (int k = 0; k < VELMO::kOptionalCount; ++k) {
            names[VELMO::kControlKeyCount + k] = VELMO::kOptionalElements[k];
        }
        names[VELMO::kControlKeyCount + VELMO::kOptionalCount] = kBoundNames[0];
        names[VELMO::kControlKeyCount + VELMO::kOptionalCount + 1] = kBoundNames[1];
        return true;
    }();
    (void)filled;
    return names;
}

double ReadGradTol(VELMO::ListIndex& control) {
    SEXP element = control.get("grad_tol", false);
    if ((TYPEOF(element) == REALSXP || TYPEOF(element) == INTSXP) && Rf_xlength(element) >= 1) {
        return Rf_asReal(element);
    }
    return kDefaultGradTol;
}

// "class 'factor'" for an object with a class, "type 'integer'" otherwise.
std::string KindText(SEXP x) {
    SEXP klass = OBJECT(x) ? Rf_getAttrib(x, R_ClassSymbol) : R_NilValue;
    if (TYPEOF(klass) == STRSXP && Rf_xlength(klass) > 0) {
        return std::string("class '") + R_CHAR(STRING_ELT(klass, 0)) + "'";
    }
    return std::string("type '") + Rf_type2char(TYPEOF(x)) + "'";
}

// The objects of a prepared run that replace the control list's
// "recorder" and "par_names" (R NULL: none replaced; common_path.h).
struct RunObjects {
    SEXP recorder_env = R_NilValue;
    SEXP par_names = R_NilValue;
};

// The run itself (see RunMinimization); the adapters record the point
// variables they define in *point_variables.
Outcome RunRecordingVariables(SEXP objective_list, SEXP gradient_list, SEXP start_point,
                              SEXP control_list, const RunObjects& run_objects, SEXP unwind_token, SEXP* result,
                              int* result_protect_count, char* message,
                              VELMO::PointVariables* point_variables) noexcept {
    try {
        VELMO::UnwindTokenScope token_scope(unwind_token);

        VELMO::KeptObjects kept;
        kept.Keep(objective_list);
        kept.Keep(gradient_list);

        const std::string objective_name =
            VELMO::ToString(VELMO::getListElement(objective_list, "function.name", true));
        SEXP objective_env = kept.Keep(VELMO::getListElement(objective_list, "env", false));
        VELMO::RFunctionAdapter objective(objective_name, objective_env);
        objective.SetPointVariables(point_variables);

        const std::string gradient_name =
            VELMO::ToString(VELMO::getListElement(gradient_list, "function.name", true));
        SEXP gradient_env = kept.Keep(VELMO::getListElement(gradient_list, "env", false));
        VELMO::RFunctionAdapter gradient(gradient_name, gradient_env);
        gradient.SetPointVariables(point_variables);

        // The engine counts the variables in an int. (R's compact sequences
        // such as 1:2^31 are longer without taking any memory.)
        if (TYPEOF(start_point) != REALSXP) {
            throw std::runtime_error("start_point must be a double vector (it is of " + KindText(start_point) + ").");
        }
        if (Rf_xlength(start_point) > INT_MAX) {
            throw std::runtime_error("start_point has " + std::to_string(Rf_xlength(start_point)) +
                                     " elements; at most " + std::to_string(INT_MAX) +
                                     " variables can be minimized.");
        }
        const long n = static_cast<long>(Rf_xlength(start_point));
        const double* start_values = REAL(start_point);
        std::unique_ptr<double[]> point(n > 0 ? new double[n] : nullptr);
        if (n > 0) std::memcpy(point.get(), start_values, static_cast<std::size_t>(n) * sizeof(double));

        cg_parameter_struct parm;
        cg_default(&parm);
        VELMO::ListIndex control(control_list, ControlListNames(), kControlListNameCount);
        VELMO::FillControlParams(control, &parm);
        const double grad_tol = ReadGradTol(control);
        VELMO::RunOptions options = VELMO::ReadRunOptions(control, n);
        // A prepared run's control list is a template shared by every run
        // (its recorder a placeholder, so that the history settings are
        // read): the run's own environment and names come beside it.
        if (run_objects.recorder_env != R_NilValue) {
            if (options.recorder_env == R_NilValue || !Rf_isEnvironment(run_objects.recorder_env)) {
                throw std::runtime_error("a prepared run needs a recorder in its control list and an environment");
            }
            options.recorder_env = run_objects.recorder_env;
        }
        if (run_objects.par_names != R_NilValue) {
            if (TYPEOF(run_objects.par_names) != STRSXP || Rf_xlength(run_objects.par_names) != n) {
                throw std::runtime_error("the names of a prepared run must be a character vector of length " +
                                         std::to_string(n));
            }
            options.par_names = run_objects.par_names;
        }
        kept.Keep(options.recorder_env);
        kept.Keep(options.par_names);
        kept.Keep(options.monitor);
        if (options.has_feps) parm.feps = options.feps;
        if (options.has_feps_grad) parm.feps_grad = options.feps_grad;
        if (options.has_feps_fall) parm.feps_fall = options.feps_fall;

        VELMO::CallOptions call_options;
        call_options.par_names = options.par_names;
        call_options.numbered_names = options.numbered_names;
        call_options.point_name = options.point_name.empty() ? nullptr : options.point_name.c_str();
        objective.SetOptions(&call_options);
        gradient.SetOptions(&call_options);
        std::optional<VELMO::RunRecorder> recorder;
        if (options.recorder_env != R_NilValue) {
            recorder.emplace(options.recorder_env, options.history, options.history_max, n, options.par_names);
            VELMO::RunRecorder* opened = &*recorder;
            VELMO::UnwindProtect([opened] { opened->Open(); });
        }
        VELMO::Evaluator evaluator(objective, gradient, options, recorder ? &*recorder : nullptr, n);
        // Found through the index (as ReadRunBox would find them): an
        // unbounded run does not search the list for them again.
        const bool bounded = !Rf_isNull(control.get(kBoundNames[0], false)) ||
                             !Rf_isNull(control.get(kBoundNames[1], false));
        const VELMO::RunBox box = bounded ? VELMO::ReadRunBox(control_list, n, options) : VELMO::RunBox();
        if (box.present()) evaluator.SetBox(box.lower.data(), box.upper.data());
        VELMO::BoundedReport bounded_report;
        // The engine works on the point divided by parscale.
        evaluator.ToEngineScale(point.get(), point.get());

        // The engine leaves final_value and final_grad_norm unwritten for
        // statuses 10 to 12; give them a defined content beforehand.
        cg_stats_struct stats{};
        stats.final_value = NA_REAL;
        stats.final_grad_norm = NA_REAL;

        int status = 0;
        bool stopped = false;
        try {
            VELMO::Evaluator* e = &evaluator;
            std::function<double(double*, long)> value = [e](double* y, long m) { return e->Value(y, m); };
            std::function<void(double*, double*, long)> grad = [e](double* g, double* y, long m) {
                e->Gradient(g, y, m);
            };
            std::function<double(double*, double*, long)> valgrad;
            if (options.gradient == VELMO::GradientSource::kCombined) {
                valgrad = [e](double* g, double* y, long m) { return e->ValueGradient(g, y, m); };
            }
            if (box.present()) {
                status = VELMO::RunBoundedSolve(point.get(), n, box, &parm, grad_tol, evaluator, options, &stats,
                                                &bounded_report);
            } else {
                status = cg_descent(point.get(), n, &stats, &parm, grad_tol, value, grad, valgrad, nullptr);
            }
        } catch (const VELMO::RunStop& stop) {
            // velmo's own stop: the engine has unwound and freed its memory.
            status = stop.code;
            stopped = true;
        }

        const VELMO::RunOutcome outcome =
            VELMO::SettleOutcome(status, stopped, stats, evaluator, recorder ? &*recorder : nullptr, point.get(), n);
        if (box.present()) VELMO::FinishBoundedRun(box, bounded_report, outcome.status, stopped, options.recorder_env,
                                                 point.get(), n);

        const std::string status_message = VELMO::TranslateReturnStatus(outcome.status);

        VELMO::UnwindProtect([&] {
            int& count = *result_protect_count;
            SEXP elements[6];
            elements[0] = Rf_protect(VELMO::ToRVector(point.get(), n));
            ++count;
            elements[1] = Rf_protect(Rf_ScalarReal(outcome.value));
            ++count;
            elements[2] = Rf_protect(Rf_ScalarInteger(outcome.value_evals));
            ++count;
            elements[3] = Rf_protect(Rf_ScalarInteger(outcome.grad_evals));
            ++count;
            elements[4] = Rf_protect(VELMO::ToRString(status_message));
            ++count;
            elements[5] = Rf_protect(Rf_ScalarInteger(outcome.status));
            ++count;
            SEXP list = Rf_protect(Rf_allocVector(VECSXP, 6));
            ++count;
            for (int i = 0; i < 6; ++i) SET_VECTOR_ELT(list, i, elements[i]);
            *result = list;
        });
        return Outcome::kResult;
    } catch (const VELMO::RUnwindException&) {
        return Outcome::kUnwind;
    } catch (const std::exception& e) {
        CopyMessage(e.what(), message);
        return Outcome::kException;
    } catch (...) {
        return Outcome::kUnknownException;
    }
}

// Everything of one call that involves C++ objects. On success the result
// list is left on R's protection stack with *result_protect_count entries.
// Never throws: failures come back as the outcome (and the message). The
// point variables the adapters defined are removed however the run ended
// (after the adapters are gone, and before R's jump or error goes on). The
// run no longer keeps their environments then, but nothing after it
// allocates R memory, so the garbage collector cannot have run.
Outcome RunMinimization(SEXP objective_list, SEXP gradient_list, SEXP start_point,
                        SEXP control_list, const RunObjects& run_objects, SEXP unwind_token, SEXP* result,
                        int* result_protect_count, char* message) noexcept {
    VELMO::PointVariables point_variables;
    const Outcome outcome =
        RunRecordingVariables(objective_list, gradient_list, start_point, control_list, run_objects, unwind_token,
                              result, result_protect_count, message, &point_variables);
    point_variables.RemoveAll();
    return outcome;
}

// The .Call routines' common body.
SEXP Run(SEXP objective_list, SEXP gradient_list, SEXP start_point, SEXP control_list,
         const RunObjects& run_objects) {
    int token_protect_count = 0;
    SEXP unwind_token = Rf_protect(R_MakeUnwindCont());
    ++token_protect_count;

    int result_protect_count = 0;
    SEXP result = R_NilValue;
    char message[kMessageCapacity];
    message[0] = '\0';

    const Outcome outcome =
        RunMinimization(objective_list, gradient_list, start_point, control_list, run_objects, unwind_token,
                        &result, &result_protect_count, message);

    // No C++ object of the run exists any more. R's jumps restore its
    // protection stack, which also drops the token.
    if (outcome == Outcome::kUnwind) R_ContinueUnwind(unwind_token);
    if (outcome == Outcome::kException) {
        Rf_error("Caught an exception with the following error message: \n%s", message);
    }
    if (outcome == Outcome::kUnknownException) Rf_error("Caught an unknown exception");
    Rf_unprotect(result_protect_count + token_protect_count);
    return result;
}

}  // namespace

extern "C" attribute_visible SEXP velmou_wrapper(SEXP objective_list, SEXP gradient_list,
                                                 SEXP start_point, SEXP control_list) {
    return Run(objective_list, gradient_list, start_point, control_list, RunObjects());
}

// The routine on a run prepared by velmo_prepare or by velmo()'s full path
// (common_path.h): its lists and start, its control list, with its
// environment and names beside it.
extern "C" SEXP velmo_run(SEXP prepared) {
    if (TYPEOF(prepared) != VECSXP || Rf_xlength(prepared) < 6) Rf_error("velmo_run: not a prepared run");
    RunObjects run_objects;
    run_objects.recorder_env = VECTOR_ELT(prepared, 4);
    run_objects.par_names = VECTOR_ELT(prepared, 5);
    return Run(VECTOR_ELT(prepared, 0), VECTOR_ELT(prepared, 1), VECTOR_ELT(prepared, 2), VECTOR_ELT(prepared, 3),
               run_objects);
}

namespace {

const R_CallMethodDef kCallMethods[] = {
    {"velmou_wrapper", reinterpret_cast<DL_FUNC>(&velmou_wrapper), 4},
    {"velmo_run", reinterpret_cast<DL_FUNC>(&velmo_run), 1},
    {"velmo_prepare", reinterpret_cast<DL_FUNC>(&velmo_prepare), 9},
    {"velmo_result", reinterpret_cast<DL_FUNC>(&velmo_result), 2},
    {"velmo_common_tables", reinterpret_cast<DL_FUNC>(&velmo_common_tables), 1},
    {"velmo_engine_defaults", reinterpret_cast<DL_FUNC>(&velmo_engine_defaults), 0},
    {"velmo_history_frame", reinterpret_cast<DL_FUNC>(&velmo_history_frame), 1},
    {"velmo_box_check", reinterpret_cast<DL_FUNC>(&velmo_box_check), 3},
    {nullptr, nullptr, 0},
};

}  // namespace

extern "C" attribute_visible void R_init_Rvelmo2(DllInfo* dll) {
    R_registerRoutines(dll, nullptr, kCallMethods, nullptr, nullptr);
    R_useDynamicSymbols(dll, FALSE);
}
