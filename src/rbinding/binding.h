// Reading R lists and converting between R objects and engine data. Faults
// are thrown as std::runtime_error (the entry routine turns them into R
// errors); a missing required list element is only an R warning.
#ifndef RVELMO2_BINDING_H
#define RVELMO2_BINDING_H

#define R_NO_REMAP
#include <Rinternals.h>

#include <cstddef>
#include <string>

#include "solver.h"

namespace VELMO {

// The first element of `list` named exactly `name`, or R NULL. Throws when
// the list has no names; warns when `required` and the result is R NULL.
SEXP getListElement(SEXP list, const std::string& name, bool required);

// The elements of a fixed set of names in an R list, located in one pass
// over the list's names and then read one at a time, each as
// getListElement(list, name, required) would read it (the first element of
// a name, the same warning for a missing required one). A list that is not
// a VECSXP with names is read through getListElement itself, so its faults
// are reported exactly as there, at the first name read.
class ListIndex {
public:
    static constexpr int kCapacity = 64;
    // `names` (count of them, at most kCapacity) must outlive the index.
    ListIndex(SEXP list, const char* const* names, int count);
    ListIndex(const ListIndex&) = delete;
    ListIndex& operator=(const ListIndex&) = delete;
    // `name` must be one of the names given to the constructor.
    SEXP get(const char* name, bool required);

private:
    SEXP list;
    const char* const* names;
    int count;
    bool indexed;  // false: every get goes through getListElement
    int next;      // where the search for the next name starts
    R_xlen_t positions[kCapacity];  // first element of each name; -1 if none
    std::size_t lengths[kCapacity];
};

// The names of the 36 control keys in their reading order.
extern const char* const kControlKeys[36];

// Sets the three report fields to 0 and each of the 36 keyed fields of *parm
// from the element of `control` bearing its name (R's NA when absent).
void FillControlParams(SEXP control, cg_parameter_struct* parm);

// The same, reading through an index of the control list that holds the 36
// keys (and possibly further names).
void FillControlParams(ListIndex& control, cg_parameter_struct* parm);

// Text of a CHARSXP, or of the first string of a non-empty character vector.
std::string ToString(SEXP x);

// A new, unprotected character vector of length 1 holding `s`.
SEXP ToRString(const std::string& s);

// A new, unprotected double vector holding the n values.
SEXP ToRVector(const double* values, long n);

}  // namespace VELMO

#endif
