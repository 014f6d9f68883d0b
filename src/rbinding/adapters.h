// The adapter through which the routine calls an R function known by name
// and environment: it binds the point to an R variable in that environment
// and builds the call "<function_name>(<variable>)" once. Evaluating the
// call and reading its result is the evaluator's (evaluator.h).
#ifndef RVELMO2_ADAPTERS_H
#define RVELMO2_ADAPTERS_H

#define R_NO_REMAP
#include <Rinternals.h>

#include <string>

namespace VELMO {

class PointVariables;

// How velmo() wants the point variables made; both parts optional. The R
// object is kept protected by the caller.
struct CallOptions {
    SEXP par_names = R_NilValue;       // names put on the point vector (length n)
    // Name the point variables x_1, x_2, ... (the first free ones) instead
    // of after the clock. R never frees a symbol, and every garbage
    // collection walks all of them: a new name per run slows a session
    // that runs many minimizations down for good. Meant for a fresh
    // environment per run: the search for a free name starts at 1.
    bool numbered_names = false;
    // Bind the point under this name (a plain name, e.g. "par") in a frame
    // of the adapter's own, enclosed by the adapter's environment, and
    // evaluate the call there: an error in the user's function then names
    // the call as the user knows it ("fn(par)"), the environment gets no
    // variable, and the look-ups of the point and of the function (whose
    // binding in the environment is copied into the frame when the run
    // starts) end in a frame of at most two bindings.
    // Null: the "x_<digits>" variables above, in the environment itself.
    const char* point_name = nullptr;
};

// Whether `text` is a name that R parses as a symbol in every locale: an
// ASCII letter followed by ASCII letters, digits, dots and underscores, and
// no reserved word.
bool IsPlainName(const std::string& text);

// Ties an R double vector to a variable: the point reaches R through it.
struct RVariableBinding {
    int protect_count;  // R objects held protected: 0, then 2 (vector, and symbol or private frame); +2 per re-creation at n = 0
    SEXP env;           // where the variable is defined, and the call evaluated
    std::string name;   // "x_" followed by digits; empty until created
    SEXP symbol;        // installed symbol of `name`; R NULL until created
    SEXP vector;        // the bound double vector; R NULL until created
    double* data;       // element storage of `vector`; null until created
    int length;         // length of `vector`; 0: not created
    PROTECT_INDEX vector_index;  // protection slot of `vector`, reused when a fresh vector is bound
};

class RFunctionAdapter {
public:
    RFunctionAdapter(const std::string& function_name, SEXP env);
    RFunctionAdapter(const RFunctionAdapter&) = delete;
    RFunctionAdapter& operator=(const RFunctionAdapter&) = delete;
    ~RFunctionAdapter();

    // Options for the calls to come (null: none); `options` must outlive
    // the adapter.
    void SetOptions(const CallOptions* options);

    // Where the adapter records each variable it defines, for the routine
    // to remove them when the call ends (null: nothing records them);
    // `variables` must outlive the adapter.
    void SetPointVariables(PointVariables* variables);

    // Writes the point into the bound vector (binding it at the first
    // call): y[j] * scale[j], or y itself when scale is null. Returns the
    // call to evaluate in environment(); the adapter keeps it protected.
    SEXP Call(const double* y, long n, const double* scale);

    // Sets entry j of the point written by the last Call (a difference
    // quotient's probe); the rest of the point stays.
    void SetEntry(long j, double value);

    // The point written last, on the user's scale.
    const double* point() const { return binding.data; }
    // Where the call returned by Call() is evaluated.
    SEXP environment() const { return binding.env; }
    const std::string& name() const { return function_name; }

private:
    // The set-up of the first call: the binding, the call.
    void Prepare(long n);
    void CreateBinding(long n);
    void CreatePrivateBinding(long n);
    void RebindFreshVector();
    void ParseExpression();

    std::string function_name;
    SEXP env;
    std::string expression;
    RVariableBinding binding;
    SEXP parsed_call;  // parsed `expression`, preserved until destruction; R NULL before
    SEXP call;         // its one element, the call Call() returns; R NULL before
    const CallOptions* options;  // null: a plain adapter
    PointVariables* variables;   // null: the variables are not recorded
};

}  // namespace VELMO

#endif
