// Adapters that let the engine call R functions known by name and
// environment: the objective (RScalarFunctionAdapter, the engine's `value`
// callable) and the gradient (RVectorFunctionAdapter, its `grad` callable).
// All R evaluation runs under VELMO::UnwindProtect.
#ifndef RVELMO2_ADAPTERS_H
#define RVELMO2_ADAPTERS_H

#define R_NO_REMAP
#include <Rinternals.h>

#include <string>

namespace VELMO {

// Ties an R double vector to a variable: the point reaches R through it.
struct RVariableBinding {
    int protect_count;  // R objects held protected: 0, then 2 (vector, symbol); +2 per re-creation at n = 0
    SEXP env;           // where the variable is defined
    std::string name;   // "x_" followed by digits; empty until created
    SEXP symbol;        // installed symbol of `name`; R NULL until created
    SEXP vector;        // the bound double vector; R NULL until created
    double* data;       // element storage of `vector`; null until created
    int length;         // length of `vector`; 0: not created
    PROTECT_INDEX vector_index;  // protection slot of `vector`, reused when a fresh vector is bound
};

// The common part: naming and binding the variable, building and parsing
// the call text "<function_name>(<variable>)".
class RFunctionAdapter {
public:
    RFunctionAdapter(const std::string& function_name, SEXP env);
    // A copy never shares R objects with its source: it gets an empty
    // binding and creates its own at its first call. (Copies are made only
    // before the first call, where this is the same as copying every field.)
    RFunctionAdapter(const RFunctionAdapter& other);
    RFunctionAdapter& operator=(const RFunctionAdapter&) = delete;
    ~RFunctionAdapter();

    // Writes the point into the bound vector (binding it at the first call)
    // and returns the parsed call, an expression vector whose element 0 is
    // the call. The parsed call is kept protected by the adapter.
    SEXP function_call(double* x, long n);

protected:
    std::string function_name;
    SEXP env;
    std::string expression;
    RVariableBinding binding;
    SEXP parsed_call;  // parsed `expression`, preserved until destruction; R NULL before

private:
    void CreateBinding(long n);
    void RebindFreshVector();
    void ParseExpression();
};

class RScalarFunctionAdapter : public RFunctionAdapter {
public:
    using RFunctionAdapter::RFunctionAdapter;
    // The objective at x: the R result converted with Rf_asReal.
    double operator()(double* x, long n);
};

class RVectorFunctionAdapter : public RFunctionAdapter {
public:
    using RFunctionAdapter::RFunctionAdapter;
    // Writes the gradient at x into g (which may be null: the function is
    // then evaluated and its result discarded).
    void operator()(double* g, double* x, long n);
};

}  // namespace VELMO

#endif
