// The checks of what the user's functions return, for velmo(): results are
// read as data (never evaluated), and a result that cannot be used ends the
// run with an R error naming the function as the user knows it ("fn",
// "gr", "fg"). Also the reading of a gradient without those checks (the
// plain .Call), which reports a fault as a C++ exception instead.
//
// Every function that raises an R error must run under VELMO::UnwindProtect
// and is called where no C++ object with a destructor is alive between it
// and the protected block.
#ifndef RVELMO2_CHECKS_H
#define RVELMO2_CHECKS_H

#define R_NO_REMAP
#include <Rinternals.h>

namespace VELMO {

// Raises an R error with the formatted text and no call, so that the user
// sees exactly the text.
[[noreturn]] void RaiseError(const char* format, ...);

// A value: a double or integer (not factor) vector of length 1, attributes
// ignored; a logical NA of length 1 is NA. Anything else is an R error.
double CheckedValue(SEXP result, const char* label);

// A gradient of n entries into g: a double or integer (not factor) vector
// of length n, or a logical vector of length n that is all NA (NA entries).
// Anything else is an R error.
void CheckedGradient(SEXP result, long n, const char* label, double* g);

// The value and gradient parts of an fg result: a number with a "gradient"
// attribute, or a list with elements "value" and "gradient". Anything else
// is an R error.
void SplitCombined(SEXP result, SEXP* value, SEXP* gradient);

// At the starting point: an R error when the value is not finite, or when
// an entry of the gradient (n entries) is not finite.
void CheckStartValue(double value, const char* label);
void CheckStartGradient(const double* g, long n);

// The gradient as the plain .Call reads it: integer results (not factors)
// converted, the first n entries of a longer result used. False when the
// result is not usable; *type and *length then describe it. Must run under
// VELMO::UnwindProtect (the conversion allocates).
bool ReadGradient(SEXP result, long n, double* g, const char** type, R_xlen_t* length);

}  // namespace VELMO

#endif
