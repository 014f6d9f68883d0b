// Look-up of named elements of an R list: getListElement for one name, and
// ListIndex for a fixed set of names read one after the other (the control
// list), which finds all of them in one pass over the list's names.
#include <cstring>
#include <stdexcept>

#include "binding.h"
#include "unwind.h"

namespace VELMO {

namespace {

// Whether the CHARSXP `c` holds exactly the `length` characters of `name`.
// Comparing lengths first rejects most names without reading them.
bool SameName(SEXP c, const char* name, std::size_t length) {
    return static_cast<std::size_t>(LENGTH(c)) == length && std::memcmp(R_CHAR(c), name, length) == 0;
}

// Index of the first name equal to `name`, -1 if none; -2 if no names.
R_xlen_t FindName(SEXP list, const char* name) {
    SEXP names = Rf_getAttrib(list, R_NamesSymbol);
    if (Rf_isNull(names)) return -2;
    const std::size_t length = std::strlen(name);
    const int count = Rf_length(list);
    for (int i = 0; i < count; ++i) {
        if (SameName(STRING_ELT(names, i), name, length)) return i;
    }
    return -1;
}

void WarnMissing(const char* name) {
    // A calling handler may turn the warning into a jump.
    UnwindProtect([name] { Rf_warning("Could not find list element named: %s\n", name); });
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
    if (required && Rf_isNull(element)) WarnMissing(name.c_str());
    return element;
}

ListIndex::ListIndex(SEXP list, const char* const* names, int count)
    : list(list), names(names), count(count), indexed(false), next(0) {
    if (count > kCapacity) throw std::logic_error("ListIndex: too many names");
    for (int k = 0; k < count; ++k) {
        positions[k] = -1;
        lengths[k] = std::strlen(names[k]);
    }
    // Lists of other types and lists without names are left to
    // getListElement, which reports them as it always does.
    if (TYPEOF(list) != VECSXP) return;
    SEXP list_names = Rf_getAttrib(list, R_NamesSymbol);
    if (TYPEOF(list_names) != STRSXP) return;
    indexed = true;
    const R_xlen_t size = Rf_xlength(list);
    int unfound = count;
    for (R_xlen_t i = 0; i < size && unfound > 0; ++i) {
        SEXP c = STRING_ELT(list_names, i);
        // A list written in reading order (velmo's is) matches at once.
        int k = i < count ? static_cast<int>(i) : -1;
        if (k < 0 || !SameName(c, names[k], lengths[k])) {
            k = -1;
            for (int j = 0; j < count; ++j) {
                if (SameName(c, names[j], lengths[j])) {
                    k = j;
                    break;
                }
            }
        }
        // Only the first element of a name counts.
        if (k >= 0 && positions[k] < 0) {
            positions[k] = i;
            --unfound;
        }
    }
}

SEXP ListIndex::get(const char* name, bool required) {
    if (!indexed) return getListElement(list, name, required);
    // Names are mostly read in the order given: start after the last one.
    int k = -1;
    for (int step = 0; step < count; ++step) {
        const int j = (next + step) % count;
        // The callers pass the very strings of the table, mostly.
        if (names[j] == name || std::strcmp(names[j], name) == 0) {
            k = j;
            break;
        }
    }
    if (k < 0) throw std::logic_error(std::string("ListIndex: name not indexed: ") + name);
    next = k + 1 < count ? k + 1 : 0;
    SEXP element = positions[k] >= 0 ? VECTOR_ELT(list, positions[k]) : R_NilValue;
    if (required && Rf_isNull(element)) WarnMissing(name);
    return element;
}

}  // namespace VELMO
