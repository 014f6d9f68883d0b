// Adapters that let the engine call R functions known by name and
// environment: the objective (RScalarFunctionAdapter, the engine's `value`
// callable) and the gradient (RVectorFunctionAdapter, its `grad` callable).
// All R evaluation runs under VELMO::UnwindProtect. Options (CallOptions)
// let velmo() have the adapters record the run, name the point and check
// the results on its behalf; without them the adapters do nothing more than
// evaluate.
#ifndef RVELMO2_ADAPTERS_H
#define RVELMO2_ADAPTERS_H

#define R_NO_REMAP
#include <Rinternals.h>

#include <string>

namespace VELMO {

class RunRecorder;

// What velmo() asks of the adapters besides evaluating; every part is
// optional. The R objects belong to the caller's control list.
struct CallOptions {
    RunRecorder* recorder = nullptr;   // records every call when set
    SEXP par_names = R_NilValue;       // names put on the point vector (length n)
    SEXP value_check = R_NilValue;     // R function(v): a value that is not a plain number
    SEXP gradient_check = R_NilValue;  // R function(g, n): a gradient that is not n doubles
    // Name the point variables x_1, x_2, ... (the first free ones) instead
    // of after the clock. R never frees a symbol, and every garbage
    // collection walks all of them: a new name per run slows a session
    // that runs many minimizations down for good. Meant for a fresh
    // environment per run: the search for a free name starts at 1.
    bool numbered_names = false;
};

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

    // Options for the calls to come (null: none); `options` must outlive
    // the adapter and every copy made from it afterwards.
    void SetOptions(const CallOptions* options);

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
    const CallOptions* options;  // null: a plain adapter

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
