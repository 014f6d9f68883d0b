// Status code to message. The texts for -2, -1, 0 to 7 and 10 are the
// historical ones; 8, 9, 11 and 12 carry texts that describe what the engine
// means by those codes (the rise check, the no-progress stop, an unusable
// value or slope, an invalid memory setting); 13 is the bounded solver's
// unusable bounds.
#include "status_text.h"

namespace VELMO {

std::string TranslateReturnStatus(int status) {
    switch (status) {
    case -2: return " (function value became nan)";
    case -1: return "(starting function value is nan)";
    case 0: return "(convergence tolerance satisfied)";
    case 1: return "(change in func <= feps*|f|)";
    case 2: return "(total iterations exceeded maxit)";
    case 3: return "(slope always negative in line search)";
    case 4: return "(number secant iterations exceed nsecant)";
    case 5: return "(search direction not a descent direction)";
    case 6: return "(line search fails in initial interval)";
    case 7: return "(line search fails during bisection)";
    case 8: return "(debugger is on and the function value increases)";
    case 9: return "(no decrease in f or gradient norm in nslow + 2n iterations)";
    case 10: return "(out of memory)";
    case 11: return "(function value or slope is not finite and could not be repaired)";
    case 12: return "(memory must be 0 or at least 3)";
    case 13: return "(the bounds admit no point: lower > upper, lower = +inf, upper = -inf or NaN)";
    default: return "unrecognized return status";
    }
}

}  // namespace VELMO
