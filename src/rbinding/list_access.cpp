// Look-up of a named element of an R list (getListElement).
#include <cstring>
#include <stdexcept>

#include "binding.h"
#include "unwind.h"

namespace VELMO {

namespace {

// Index of the first name equal to `name`, -1 if none; -2 if no names.
R_xlen_t FindName(SEXP list, const char* name) {
    SEXP names = Rf_getAttrib(list, R_NamesSymbol);
    if (Rf_isNull(names)) return -2;
    const int count = Rf_length(list);
    for (int i = 0; i < count; ++i) {
        if (std::strcmp(R_CHAR(STRING_ELT(names, i)), name) == 0) return i;
    }
    return -1;
}

}  // namespace

SEXP getListElement(SEXP list, const std::string& name, bool required) {
    SEXP element = R_NilValue;
    R_xlen_t index = -1;
    if (TYPEOF(list) == VECSXP) {
        // Names and elements of a list are read without any R error.
        index = FindName(list, name.c_str());
        if (index >= 0) element = VECTOR_ELT(list, index);
    } else {
        // R's accessors raise R errors on objects that are not lists; keep
        // those jumps from skipping the C++ frames above.
        UnwindProtect([&] {
            index = FindName(list, name.c_str());
            if (index >= 0) element = VECTOR_ELT(list, index);
        });
    }
    const bool has_names = index != -2;
    if (!has_names) {
        throw std::runtime_error("Attempt to use getListElement in a list with"
                                 " no 'names' attribute.\nYou were searching for the name: " +
                                 name + "\n");
    }
    if (required && Rf_isNull(element)) {
        // A calling handler may turn the warning into a jump.
        const char* text = name.c_str();
        UnwindProtect([text] { Rf_warning("Could not find list element named: %s\n", text); });
    }
    return element;
}

}  // namespace VELMO
