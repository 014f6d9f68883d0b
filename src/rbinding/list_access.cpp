// Look-up of a named element of an R list (getListElement).
#include <stdexcept>

#include "binding.h"
#include "unwind.h"

namespace VELMO {

SEXP getListElement(SEXP list, const std::string& name, bool required) {
    SEXP element = R_NilValue;
    bool has_names = true;
    // R's accessors raise R errors on objects that are not lists; keep
    // those jumps from skipping the C++ frames above.
    UnwindProtect([&] {
        SEXP names = Rf_getAttrib(list, R_NamesSymbol);
        if (Rf_isNull(names)) {
            has_names = false;
            return;
        }
        const int count = Rf_length(list);
        for (int i = 0; i < count; ++i) {
            if (name == R_CHAR(STRING_ELT(names, i))) {
                element = VECTOR_ELT(list, i);
                break;
            }
        }
    });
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
