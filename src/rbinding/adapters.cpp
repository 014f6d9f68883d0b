// The R function adapter: binding the point to an R variable (a fresh
// vector when the user's function kept the old one), naming it, and
// building the call once.
#include "adapters.h"

#include <R_ext/Parse.h>
#include <Rversion.h>

#include <cstring>
#include <ctime>
#include <stdexcept>

#include "binding.h"
#include "point_variables.h"
#include "unwind.h"

namespace VELMO {

namespace {

RVariableBinding EmptyBinding(SEXP env) {
    return RVariableBinding{0, env, std::string(), R_NilValue, R_NilValue, nullptr, 0, 0};
}

// Fills in a binding just created: its variable `name` (`symbol`) holds
// `vector`, protected at `index`; its two protections are counted.
void AdoptVector(RVariableBinding& binding, const char* name, SEXP symbol, SEXP vector,
                 PROTECT_INDEX index, long n) {
    binding.protect_count += 2;
    binding.name = name;
    binding.symbol = symbol;
    binding.vector = vector;
    binding.vector_index = index;
    binding.data = REAL(vector);
    binding.length = static_cast<int>(n);
}

// "x_" followed by the decimal digits of `number` (>= 0) into `name`, which
// holds at least 24 characters. (snprintf costs more than the rest of the
// binding's set-up of a variable.)
void FormatName(long long number, char* name) {
    char digits[20];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number > 0);
    name[0] = 'x';
    name[1] = '_';
    for (int i = 0; i < count; ++i) name[2 + i] = digits[count - 1 - i];
    name[2 + count] = '\0';
}

// R's reserved words that are spelt like names.
const char* const kReservedWords[] = {
    "if", "else", "repeat", "while", "function", "for", "next", "break", "in", "TRUE", "FALSE",
    "NULL", "Inf", "NaN", "NA", "NA_integer_", "NA_real_", "NA_character_", "NA_complex_"};

// A new unhashed environment enclosed by `enclosure`.
SEXP NewFrame(SEXP enclosure) {
#if R_VERSION >= R_Version(4, 1, 0)
    return R_NewEnv(enclosure, FALSE, 0);
#else
    return Rf_NewEnvironment(R_NilValue, R_NilValue, enclosure);
#endif
}

}  // namespace

bool IsPlainName(const std::string& text) {
    if (text.empty()) return false;
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!letter(text[0])) return false;
    for (char c : text) {
        if (!letter(c) && !(c >= '0' && c <= '9') && c != '.' && c != '_') return false;
    }
    for (const char* word : kReservedWords) {
        if (text == word) return false;
    }
    return true;
}

RFunctionAdapter::RFunctionAdapter(const std::string& function_name, SEXP env)
    : function_name(function_name),
      env(env),
      expression(),
      binding(EmptyBinding(env)),
      parsed_call(R_NilValue),
      call(R_NilValue),
      options(nullptr),
      variables(nullptr) {}

void RFunctionAdapter::SetOptions(const CallOptions* call_options) { options = call_options; }

void RFunctionAdapter::SetPointVariables(PointVariables* point_variables) { variables = point_variables; }

RFunctionAdapter::~RFunctionAdapter() {
    if (parsed_call != R_NilValue) R_ReleaseObject(parsed_call);
    if (binding.protect_count > 0) Rf_unprotect(binding.protect_count);
}

void RFunctionAdapter::CreateBinding(long n) {
    // Defining a variable in R NULL does not fail: it corrupts R's NULL.
    if (!Rf_isEnvironment(env)) {
        throw std::runtime_error("The element \"env\" given for the function '" + function_name +
                                 "' is not an environment (it is of type '" +
                                 Rf_type2char(TYPEOF(env)) + "').");
    }
    if (options != nullptr && options->point_name != nullptr) {
        CreatePrivateBinding(n);
        return;
    }
    long long reading = 1;
    if (options == nullptr || !options->numbered_names) {
        reading = static_cast<long long>(std::clock());
        if (reading < 0) reading = 0;  // clock() failed: still digits only
    }
    char name[32];
    SEXP symbol = R_NilValue;
    SEXP vector = R_NilValue;
    PROTECT_INDEX vector_index = 0;
    SEXP target = env;
    SEXP names = options != nullptr ? options->par_names : R_NilValue;
    // The protections made here stay on R's stack after a normal return; a
    // jump drops them, so the count is only taken over afterwards.
    UnwindProtect([&] {
        // The two adapters of one run may read the same clock tick (or both
        // count from 1) and share the environment: take the first
        // "x_<digits>" not bound there yet.
        for (;; ++reading) {
            FormatName(reading, name);
            symbol = Rf_install(name);
            // Without reading the value: an active binding is not called.
            if (!R_existsVarInFrame(target, symbol)) break;
        }
        vector = Rf_allocVector(REALSXP, static_cast<R_xlen_t>(n));
        R_ProtectWithIndex(vector, &vector_index);
        Rf_protect(symbol);
        if (names != R_NilValue) Rf_setAttrib(vector, R_NamesSymbol, names);
        Rf_defineVar(symbol, vector, target);
    });
    if (variables != nullptr) variables->Add(target, symbol);
    AdoptVector(binding, name, symbol, vector, vector_index, n);
}

void RFunctionAdapter::CreatePrivateBinding(long n) {
    const char* name = options->point_name;
    SEXP names = options->par_names;
    SEXP enclosure = env;
    const char* function = IsPlainName(function_name) ? function_name.c_str() : nullptr;
    SEXP frame = R_NilValue;
    SEXP symbol = R_NilValue;
    SEXP vector = R_NilValue;
    PROTECT_INDEX vector_index = 0;
    // As in CreateBinding: the count is taken over after a normal return.
    UnwindProtect([&] {
        frame = Rf_protect(NewFrame(enclosure));
        symbol = Rf_install(name);
        vector = Rf_allocVector(REALSXP, static_cast<R_xlen_t>(n));
        R_ProtectWithIndex(vector, &vector_index);
        if (names != R_NilValue) Rf_setAttrib(vector, R_NamesSymbol, names);
        Rf_defineVar(symbol, vector, frame);
        // The function's binding in the environment, when it has one, is
        // bound in the frame too: the same object (a promise stays the same
        // promise, forced once), so the call finds what it would find in
        // the environment, without searching its frame at every call.
        // (An active binding is left where it is: reading it would call it.)
        if (function != nullptr) {
            SEXP function_symbol = Rf_install(function);
            if (function_symbol != symbol && R_existsVarInFrame(enclosure, function_symbol) &&
                !R_BindingIsActive(function_symbol, enclosure)) {
                Rf_defineVar(function_symbol, Rf_findVarInFrame(enclosure, function_symbol), frame);
            }
        }
    });
    // The frame is the adapter's alone: nothing to record for removal.
    binding.env = frame;
    AdoptVector(binding, name, symbol, vector, vector_index, n);
}

void RFunctionAdapter::RebindFreshVector() {
    SEXP fresh = R_NilValue;
    RVariableBinding& current = binding;
    SEXP names = options != nullptr ? options->par_names : R_NilValue;
    UnwindProtect([&] {
        fresh = Rf_allocVector(REALSXP, current.length);
        R_Reprotect(fresh, current.vector_index);
        if (names != R_NilValue) Rf_setAttrib(fresh, R_NamesSymbol, names);
        Rf_defineVar(current.symbol, fresh, current.env);
    });
    binding.vector = fresh;
    binding.data = REAL(fresh);
}

void RFunctionAdapter::ParseExpression() {
    SEXP parsed = R_NilValue;
    const std::string& text = expression;
    // "name(x_digits)" with a plain name parses into the call of that
    // symbol on the variable's symbol: build it without the parser.
    if (IsPlainName(function_name)) {
        const char* name = function_name.c_str();
        SEXP variable = binding.symbol;
        UnwindProtect([&] {
            int protect_count = 0;
            SEXP call = Rf_protect(Rf_lang2(Rf_install(name), variable));
            ++protect_count;
            SEXP result = Rf_protect(Rf_allocVector(EXPRSXP, 1));
            ++protect_count;
            SET_VECTOR_ELT(result, 0, call);
            R_PreserveObject(result);
            parsed = result;
            Rf_unprotect(protect_count);
        });
        parsed_call = parsed;
        return;
    }
    // The name is R code placed in front of the parenthesis. The whole text
    // must be one expression, with nothing before or after the call, and
    // an empty name would make it the point itself.
    if (!function_name.empty()) {
        UnwindProtect([&] {
            int protect_count = 0;
            SEXP text_vector = Rf_protect(ToRString(text));
            ++protect_count;
            ParseStatus status = PARSE_NULL;
            // -1: parse the whole text, not just its first expression.
            SEXP result = Rf_protect(R_ParseVector(text_vector, -1, &status, R_NilValue));
            ++protect_count;
            if (status == PARSE_OK && TYPEOF(result) == EXPRSXP && Rf_xlength(result) == 1) {
                R_PreserveObject(result);
                parsed = result;
            }
            Rf_unprotect(protect_count);
        });
    }
    if (parsed == R_NilValue) throw std::runtime_error("Could not parse expression: " + expression);
    parsed_call = parsed;
}

void RFunctionAdapter::Prepare(long n) {
    if (binding.length == 0) CreateBinding(n);
    if (n != binding.length) throw std::runtime_error("Wrong size assignment to non-empty vector adapter.");
    if (expression.empty()) expression = function_name + "(" + binding.name + ")";
    // The call text never changes, so it is parsed once per adapter.
    if (parsed_call == R_NilValue) {
        ParseExpression();
        call = VECTOR_ELT(parsed_call, 0);
    }
}

SEXP RFunctionAdapter::Call(const double* y, long n, const double* scale) {
    // Every call after the first of a run (n > 0) takes none of this.
    if (n != binding.length || binding.length == 0 || call == R_NilValue) Prepare(n);
    // The user's function kept the vector of the previous call (a memo
    // cache, say): writing into it would change the user's copy.
    if (MAYBE_SHARED(binding.vector)) RebindFreshVector();
    if (scale == nullptr) {
        if (n > 0) std::memcpy(binding.data, y, static_cast<std::size_t>(n) * sizeof(double));
    } else {
        for (long j = 0; j < n; ++j) binding.data[j] = y[j] * scale[j];
    }
    return call;
}

void RFunctionAdapter::SetEntry(long j, double value) {
    if (MAYBE_SHARED(binding.vector)) {
        // The fresh vector starts as a copy of the kept one.
        const double* kept = binding.data;
        RebindFreshVector();
        std::memcpy(binding.data, kept, static_cast<std::size_t>(binding.length) * sizeof(double));
    }
    binding.data[j] = value;
}

}  // namespace VELMO
