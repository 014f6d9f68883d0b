// The user's monitor, control$monitor(par, value) of velmo(): called after
// every function value computed with the point on the user's scale (with
// its names) and the user's value; TRUE asks to end the run.
#ifndef RVELMO2_MONITOR_H
#define RVELMO2_MONITOR_H

#define R_NO_REMAP
#include <Rinternals.h>

namespace VELMO {

class Monitor {
public:
    // `function` (an R function) and `par_names` (R NULL: none) are kept
    // protected by the caller.
    Monitor(SEXP function, long n, SEXP par_names);
    ~Monitor();
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

    // Calls the monitor at x (n values) with `value`; true when it returned
    // TRUE. Any result but TRUE or FALSE is an R error. Must run under
    // UnwindProtect.
    bool Ask(const double* x, double value);

private:
    SEXP function;
    long n;
    SEXP par_names;
    SEXP call;  // function(point, value), preserved; R NULL until the first call
};

}  // namespace VELMO

#endif
