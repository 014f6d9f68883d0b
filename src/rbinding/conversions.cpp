// Conversions between R objects and program data: ToString, ToRString,
// ToRVector. The two makers release their own protection before returning;
// the caller protects the result at once.
#include <cstring>
#include <stdexcept>

#include "binding.h"

namespace VELMO {

std::string ToString(SEXP x) {
    if (TYPEOF(x) == CHARSXP) return R_CHAR(x);
    // A character vector of length 0 has no first string to read.
    if (Rf_isString(x) && Rf_xlength(x) > 0) return R_CHAR(STRING_ELT(x, 0));
    throw std::runtime_error("ToString could not convert its argument to a string");
}

SEXP ToRString(const std::string& s) {
    int protect_count = 0;
    SEXP result = Rf_protect(Rf_allocVector(STRSXP, 1));
    ++protect_count;
    SET_STRING_ELT(result, 0, Rf_mkChar(s.c_str()));
    Rf_unprotect(protect_count);
    return result;
}

SEXP ToRVector(const double* values, long n) {
    int protect_count = 0;
    SEXP result = Rf_protect(Rf_allocVector(REALSXP, n));
    ++protect_count;
    if (n > 0) std::memcpy(REAL(result), values, static_cast<std::size_t>(n) * sizeof(double));
    Rf_unprotect(protect_count);
    return result;
}

}  // namespace VELMO
