// The module's face towards R: the .Call routine velmou_wrapper, which runs
// one minimization and returns its six-element result list, and the
// registration function R_init_Rvelmo2. This is the one place where C++
// failures and interrupted R jumps are turned back into R errors and jumps,
// always after every C++ object of the run is gone.
#define R_NO_REMAP
#include <R_ext/Rdynload.h>
#include <R_ext/Visibility.h>
#include <Rinternals.h>

#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "adapters.h"
#include "binding.h"
#include "recorder.h"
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

// Every name the routine reads from the control list: the 36 keys, then
// the optional elements, none of which a list needs to have.
constexpr int kOptionalCount = 7;
const char* const kOptionalElements[kOptionalCount] = {
    "grad_tol", "recorder", "history", "par_names", "value_check", "gradient_check", "numbered_names"};

const char* const* ControlListNames() {
    static const char* names[36 + kOptionalCount];
    static const bool filled = [] {
        for (int k = 0; k < 36; ++k) names[k] = VELMO::kControlKeys[k];
        for (int k = 0; k < kOptionalCount; ++k) names[36 + k] = kOptionalElements[k];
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

std::string TypeText(SEXP x) { return Rf_type2char(TYPEOF(x)); }

// What velmo() adds to a plain run (see VELMO::CallOptions): read from the
// optional elements "recorder" (an environment that receives the record of
// the run), "history" (whether the record keeps one row per call; TRUE when
// absent), "par_names" (a character vector of length n), "value_check" and
// "gradient_check" (functions), "numbered_names" (TRUE or FALSE; FALSE when
// absent). All absent: a plain run.
struct RunOptions {
    VELMO::CallOptions call;
    SEXP recorder_env = R_NilValue;
    bool history = true;
};

RunOptions ReadRunOptions(VELMO::ListIndex& control, long n) {
    RunOptions options;
    SEXP recorder = control.get("recorder", false);
    if (!Rf_isNull(recorder)) {
        if (!Rf_isEnvironment(recorder)) {
            throw std::runtime_error("The control element \"recorder\" must be an environment (it is of type '" +
                                     TypeText(recorder) + "').");
        }
        options.recorder_env = recorder;
        SEXP history = control.get("history", false);
        if (!Rf_isNull(history)) {
            const int type = TYPEOF(history);
            const int flag = (type == LGLSXP || type == INTSXP || type == REALSXP) && Rf_xlength(history) == 1
                                 ? Rf_asLogical(history)
                                 : NA_LOGICAL;
            if (flag == NA_LOGICAL) throw std::runtime_error("The control element \"history\" must be TRUE or FALSE.");
            options.history = flag != 0;
        }
    }
    SEXP par_names = control.get("par_names", false);
    if (!Rf_isNull(par_names)) {
        if (TYPEOF(par_names) != STRSXP || Rf_xlength(par_names) != n) {
            throw std::runtime_error("The control element \"par_names\" must be a character vector of length " +
                                     std::to_string(n) + " (it is of type '" + TypeText(par_names) +
                                     "' and length " + std::to_string(Rf_xlength(par_names)) + ").");
        }
        options.call.par_names = par_names;
    }
    SEXP numbered = control.get("numbered_names", false);
    if (!Rf_isNull(numbered)) {
        if (TYPEOF(numbered) != LGLSXP || Rf_xlength(numbered) != 1 || LOGICAL(numbered)[0] == NA_LOGICAL) {
            throw std::runtime_error("The control element \"numbered_names\" must be TRUE or FALSE.");
        }
        options.call.numbered_names = LOGICAL(numbered)[0] != 0;
    }
    const char* const check_names[2] = {"value_check", "gradient_check"};
    SEXP* check_slots[2] = {&options.call.value_check, &options.call.gradient_check};
    for (int k = 0; k < 2; ++k) {
        SEXP check = control.get(check_names[k], false);
        if (Rf_isNull(check)) continue;
        if (!Rf_isFunction(check)) {
            throw std::runtime_error(std::string("The control element \"") + check_names[k] +
                                     "\" must be a function (it is of type '" + TypeText(check) + "').");
        }
        *check_slots[k] = check;
    }
    return options;
}

// Everything of one call that involves C++ objects. On success the result
// list is left on R's protection stack with *result_protect_count entries.
// Never throws: failures come back as the outcome (and the message).
Outcome RunMinimization(SEXP objective_list, SEXP gradient_list, SEXP start_point,
                        SEXP control_list, SEXP unwind_token, SEXP* result,
                        int* result_protect_count, char* message) noexcept {
    try {
        VELMO::UnwindTokenScope token_scope(unwind_token);

        const std::string objective_name =
            VELMO::ToString(VELMO::getListElement(objective_list, "function.name", true));
        SEXP objective_env = VELMO::getListElement(objective_list, "env", false);
        VELMO::RScalarFunctionAdapter value_adapter(objective_name, objective_env);

        const std::string gradient_name =
            VELMO::ToString(VELMO::getListElement(gradient_list, "function.name", true));
        SEXP gradient_env = VELMO::getListElement(gradient_list, "env", false);
        VELMO::RVectorFunctionAdapter gradient_adapter(gradient_name, gradient_env);

        const std::function<double(double*, double*, long)> no_valgrad;

        // R's own checks (a start point that is not a double vector) may jump.
        long n = 0;
        const double* start_values = nullptr;
        VELMO::UnwindProtect([&] {
            n = Rf_length(start_point);
            start_values = REAL(start_point);
        });
        std::unique_ptr<double[]> point(n > 0 ? new double[n] : nullptr);
        if (n > 0) std::memcpy(point.get(), start_values, static_cast<std::size_t>(n) * sizeof(double));

        cg_parameter_struct parm;
        cg_default(&parm);
        VELMO::ListIndex control(control_list, ControlListNames(), 36 + kOptionalCount);
        VELMO::FillControlParams(control, &parm);
        const double grad_tol = ReadGradTol(control);
        RunOptions options = ReadRunOptions(control, n);
        std::optional<VELMO::RunRecorder> recorder;
        if (options.recorder_env != R_NilValue) {
            recorder.emplace(options.recorder_env, options.history, n);
            VELMO::RunRecorder* opened = &*recorder;
            VELMO::UnwindProtect([opened] { opened->Open(); });
            options.call.recorder = opened;
        }
        value_adapter.SetOptions(&options.call);
        gradient_adapter.SetOptions(&options.call);

        // The engine leaves final_value and final_grad_norm unwritten for
        // statuses 10 to 12; give them a defined content beforehand.
        cg_stats_struct stats{};
        stats.final_value = NA_REAL;
        stats.final_grad_norm = NA_REAL;

        int status;
        {
            std::function<double(double*, long)> value(value_adapter);
            std::function<void(double*, double*, long)> grad(gradient_adapter);
            std::function<double(double*, double*, long)> valgrad(no_valgrad);
            status = cg_descent(point.get(), n, &stats, &parm, grad_tol, value, grad, valgrad, nullptr);
        }

        if (recorder) {
            VELMO::RunRecorder* finished = &*recorder;
            VELMO::UnwindProtect([finished] { finished->Finish(); });
        }

        const std::string status_message = VELMO::TranslateReturnStatus(status);
        const bool value_written = status < 10 || status > 12;
        const double final_value = value_written ? stats.final_value : NA_REAL;

        VELMO::UnwindProtect([&] {
            int& count = *result_protect_count;
            SEXP elements[6];
            elements[0] = Rf_protect(VELMO::ToRVector(point.get(), n));
            ++count;
            elements[1] = Rf_protect(Rf_ScalarReal(final_value));
            ++count;
            elements[2] = Rf_protect(Rf_ScalarInteger(stats.value_evals));
            ++count;
            elements[3] = Rf_protect(Rf_ScalarInteger(stats.grad_evals));
            ++count;
            elements[4] = Rf_protect(VELMO::ToRString(status_message));
            ++count;
            elements[5] = Rf_protect(Rf_ScalarInteger(status));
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

}  // namespace

extern "C" attribute_visible SEXP velmou_wrapper(SEXP objective_list, SEXP gradient_list,
                                                 SEXP start_point, SEXP control_list) {
    int token_protect_count = 0;
    SEXP unwind_token = Rf_protect(R_MakeUnwindCont());
    ++token_protect_count;

    int result_protect_count = 0;
    SEXP result = R_NilValue;
    char message[kMessageCapacity];
    message[0] = '\0';

    const Outcome outcome =
        RunMinimization(objective_list, gradient_list, start_point, control_list, unwind_token,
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

namespace {

const R_CallMethodDef kCallMethods[] = {
    {"velmou_wrapper", reinterpret_cast<DL_FUNC>(&velmou_wrapper), 4},
    {nullptr, nullptr, 0},
};

}  // namespace

extern "C" attribute_visible void R_init_Rvelmo2(DllInfo* dll) {
    R_registerRoutines(dll, nullptr, kCallMethods, nullptr, nullptr);
    R_useDynamicSymbols(dll, FALSE);
}
