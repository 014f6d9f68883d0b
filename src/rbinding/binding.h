// Reading R lists and converting between R objects and engine data. Faults
// are thrown as std::runtime_error (the entry routine turns them into R
// errors); a missing required list element is only an R warning.
#ifndef RVELMO2_BINDING_H
#define RVELMO2_BINDING_H

#define R_NO_REMAP
#include <Rinternals.h>

#include <string>

#include "solver.h"

namespace VELMO {

// The first element of `list` named exactly `name`, or R NULL. Throws when
// the list has no names; warns when `required` and the result is R NULL.
SEXP getListElement(SEXP list, const std::string& name, bool required);

// Sets the three report fields to 0 and each of the 36 keyed fields of *parm
// from the element of `control` bearing its name (R's NA when absent).
void FillControlParams(SEXP control, cg_parameter_struct* parm);

// Text of a CHARSXP, or of the first string of a non-empty character vector.
std::string ToString(SEXP x);

// A new, unprotected character vector of length 1 holding `s`.
SEXP ToRString(const std::string& s);

// A new, unprotected double vector holding the n values.
SEXP ToRVector(const double* values, long n);

}  // namespace VELMO

#endif
