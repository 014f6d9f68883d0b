// The R function adapters: binding the point to an R variable, parsing the
// call once, evaluating it under unwind protection and taking the result
// back (value as a double, gradient copied into the engine's array).
#include "adapters.h"

#include <R_ext/Parse.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "binding.h"
#include "unwind.h"

namespace VELMO {

namespace {

RVariableBinding EmptyBinding(SEXP env) {
    return RVariableBinding{0, env, std::string(), R_NilValue, R_NilValue, nullptr, 0, 0};
}

}  // namespace

RFunctionAdapter::RFunctionAdapter(const std::string& function_name, SEXP env)
    : function_name(function_name),
      env(env),
      expression(),
      binding(EmptyBinding(env)),
      parsed_call(R_NilValue) {}

RFunctionAdapter::RFunctionAdapter(const RFunctionAdapter& other)
    : function_name(other.function_name),
      env(other.env),
      expression(),
      binding(EmptyBinding(other.env)),
      parsed_call(R_NilValue) {}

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
    long long reading = static_cast<long long>(std::clock());
    if (reading < 0) reading = 0;  // clock() failed: still digits only
    char name[32];
    SEXP symbol = R_NilValue;
    SEXP vector = R_NilValue;
    PROTECT_INDEX vector_index = 0;
    SEXP target = env;
    // The protections made here stay on R's stack after a normal return; a
    // jump drops them, so the count is only taken over afterwards.
    UnwindProtect([&] {
        // The two adapters of one run may read the same clock tick and share
        // the environment: take the first "x_<digits>" not bound there yet.
        for (;; ++reading) {
            std::snprintf(name, sizeof name, "x_%lld", reading);
            symbol = Rf_install(name);
            if (Rf_findVarInFrame3(target, symbol, FALSE) == R_UnboundValue) break;
        }
        vector = Rf_allocVector(REALSXP, static_cast<R_xlen_t>(n));
        R_ProtectWithIndex(vector, &vector_index);
        Rf_protect(symbol);
        Rf_defineVar(symbol, vector, target);
    });
    binding.protect_count += 2;
    binding.name = name;
    binding.symbol = symbol;
    binding.vector = vector;
    binding.vector_index = vector_index;
    binding.data = REAL(vector);
    binding.length = static_cast<int>(n);
}

void RFunctionAdapter::RebindFreshVector() {
    SEXP fresh = R_NilValue;
    RVariableBinding& current = binding;
    UnwindProtect([&] {
        fresh = Rf_allocVector(REALSXP, current.length);
        R_Reprotect(fresh, current.vector_index);
        Rf_defineVar(current.symbol, fresh, current.env);
    });
    binding.vector = fresh;
    binding.data = REAL(fresh);
}

void RFunctionAdapter::ParseExpression() {
    SEXP parsed = R_NilValue;
    const std::string& text = expression;
    UnwindProtect([&] {
        int protect_count = 0;
        SEXP text_vector = Rf_protect(ToRString(text));
        ++protect_count;
        ParseStatus status = PARSE_NULL;
        SEXP result = Rf_protect(R_ParseVector(text_vector, 1, &status, R_NilValue));
        ++protect_count;
        if (status == PARSE_OK && TYPEOF(result) == EXPRSXP && Rf_xlength(result) >= 1) {
            R_PreserveObject(result);
            parsed = result;
        }
        Rf_unprotect(protect_count);
    });
    if (parsed == R_NilValue) throw std::runtime_error("Could not parse expression: " + expression);
    parsed_call = parsed;
}

SEXP RFunctionAdapter::function_call(double* x, long n) {
    if (binding.length == 0) CreateBinding(n);
    if (n != binding.length) throw std::runtime_error("Wrong size assignment to non-empty vector adapter.");
    // The user's function kept the vector of the previous call (a memo
    // cache, say): writing into it would change the user's copy.
    if (MAYBE_SHARED(binding.vector)) RebindFreshVector();
    if (n > 0) std::memcpy(binding.data, x, static_cast<std::size_t>(n) * sizeof(double));
    if (expression.empty()) expression = function_name + "(" + binding.name + ")";
    // The call text never changes, so it is parsed once per adapter.
    if (parsed_call == R_NilValue) ParseExpression();
    return parsed_call;
}

double RScalarFunctionAdapter::operator()(double* x, long n) {
    SEXP call = VECTOR_ELT(function_call(x, n), 0);
    SEXP where = env;
    double value = 0.0;
    UnwindProtect([&] {
        int protect_count = 0;
        SEXP result = Rf_protect(Rf_eval(call, where));
        ++protect_count;
        value = Rf_asReal(result);
        Rf_unprotect(protect_count);
    });
    return value;
}

void RVectorFunctionAdapter::operator()(double* g, double* x, long n) {
    SEXP call = VECTOR_ELT(function_call(x, n), 0);
    SEXP where = env;
    bool usable = true;
    const char* result_type = "";
    R_xlen_t result_length = 0;
    UnwindProtect([&] {
        int protect_count = 0;
        SEXP result = Rf_protect(Rf_eval(call, where));
        ++protect_count;
        if (g != nullptr) {
            const bool long_enough = Rf_xlength(result) >= n;
            SEXP values = result;
            // Integer gradients are exact in double: accept them.
            if (long_enough && TYPEOF(result) == INTSXP && !Rf_isFactor(result)) {
                values = Rf_protect(Rf_coerceVector(result, REALSXP));
                ++protect_count;
            }
            if (long_enough && TYPEOF(values) == REALSXP) {
                if (n > 0) std::memcpy(g, REAL(values), static_cast<std::size_t>(n) * sizeof(double));
            } else {
                usable = false;
                result_type = Rf_isFactor(result) ? "factor" : Rf_type2char(TYPEOF(result));
                result_length = Rf_xlength(result);
            }
        }
        Rf_unprotect(protect_count);
    });
    if (!usable) {
        throw std::runtime_error("The gradient function '" + function_name +
                                 "' returned a result of type '" + result_type +
                                 "' and length " + std::to_string(result_length) +
                                 "; expected a numeric vector of length " + std::to_string(n) + ".");
    }
}

}  // namespace VELMO
