// The result checks: what a value, a gradient or an fg result must look
// like, the texts of the R errors that refuse the rest, and the test of the
// starting point.
#include "checks.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace VELMO {

namespace {

// R's messages are limited to 8192 bytes.
constexpr std::size_t kTextCapacity = 8192;

// R stores a factor as integer codes with a class, so the type test alone would let the codes pass
// as numbers.
bool IsFactor(SEXP x) { return TYPEOF(x) == INTSXP && Rf_inherits(x, "factor"); }

// Looks at the type and not at the length. The checks below use it once a result is already
// refused, to choose between the message about type and the one about length.
bool IsNumber(SEXP x) { return TYPEOF(x) == REALSXP || (TYPEOF(x) == INTSXP && !IsFactor(x)); }

// typeof(x), but "factor" for a factor.
const char* TypeName(SEXP x) { return IsFactor(x) ? "factor" : Rf_type2char(TYPEOF(x)); }

// What an fg result was: 'a list with elements "a", "b"', 'an unnamed
// list', else its type. Written into `text` (kTextCapacity bytes).
void DescribeResult(SEXP x, char* text) {
    if (TYPEOF(x) != VECSXP && TYPEOF(x) != LISTSXP) {
        std::snprintf(text, kTextCapacity, "%s", TypeName(x));
        return;
    }
    SEXP names = Rf_getAttrib(x, R_NamesSymbol);
    if (TYPEOF(names) != STRSXP) {
        std::snprintf(text, kTextCapacity, "an unnamed list");
        return;
    }
    // snprintf returns the length the full text would have had, so after a cut `used` can exceed
    // the capacity. The loop condition then ends the listing before `kTextCapacity - used` could
    // wrap around, and the text stays terminated.
    std::size_t used = static_cast<std::size_t>(std::snprintf(text, kTextCapacity, "a list with elements "));
    const R_xlen_t count = Rf_xlength(names);
    for (R_xlen_t i = 0; i < count && used < kTextCapacity - 1; ++i) {
        const int written = std::snprintf(text + used, kTextCapacity - used, "%s\"%s\"", i > 0 ? ", " : "",
                                          R_CHAR(STRING_ELT(names, i)));
        if (written < 0) break;
        used += static_cast<std::size_t>(written);
    }
}

// The element of list x named exactly `name` (the first), or null.
SEXP NamedElement(SEXP x, const char* name) {
    // Reads with VECTOR_ELT, so x must be a generic vector, which SplitCombined tests first. A
    // null pointer means there is no such name; an element that holds R NULL comes back as
    // R_NilValue, which is not null.
    SEXP names = Rf_getAttrib(x, R_NamesSymbol);
    if (TYPEOF(names) != STRSXP) return nullptr;
    const R_xlen_t count = Rf_xlength(names);
    for (R_xlen_t i = 0; i < count; ++i) {
        if (std::strcmp(R_CHAR(STRING_ELT(names, i)), name) == 0) return VECTOR_ELT(x, i);
    }
    return nullptr;
}

// "NA", "NaN", "Inf" or "-Inf" for a value that is not finite.
const char* NonFiniteText(double v) {
    // R's NA is itself a NaN with a particular payload, so it must be tested before isnan, which
    // would report it as "NaN".
    if (R_IsNA(v)) return "NA";
    if (std::isnan(v)) return "NaN";
    return v > 0 ? "Inf" : "-Inf";
}

}  // namespace

void RaiseError(const char* format, ...) {
    // A plain array, because Rf_errorcall jumps out without running destructors. Longer text is
    // cut to fit.
    char text[kTextCapacity];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    // The finished text goes through "%s", so a percent sign in a label or an element name is not
    // read as a format.
    Rf_errorcall(R_NilValue, "%s", text);
}

double CheckedValue(SEXP result, const char* label) {
    const int type = TYPEOF(result);
    // Each usable result returns from inside this block; whatever falls out of it is an error. A
    // single TRUE falls through and is refused for its type, c(1, 2) for its length.
    if (Rf_xlength(result) == 1) {
        if (type == REALSXP) return REAL(result)[0];
        if (type == INTSXP && !IsFactor(result)) {
            const int v = INTEGER(result)[0];
            // NA_INTEGER is the smallest int, so a plain cast would turn a missing value into
            // -2147483648.
            return v == NA_INTEGER ? NA_REAL : static_cast<double>(v);
        }
        if (type == LGLSXP && LOGICAL(result)[0] == NA_LOGICAL) return NA_REAL;
    }
    // The type is tested before the length: a character vector of length 2 is reported as
    // character, not as having the wrong length.
    if (!IsNumber(result)) {
        RaiseError("objective function '%s' in velmo returned a value of type %s, not a number", label,
                   TypeName(result));
    }
    RaiseError("objective function '%s' in velmo evaluates to length %lld not 1", label,
               static_cast<long long>(Rf_xlength(result)));
}

void CheckedGradient(SEXP result, long n, const char* label, double* g) {
    const int type = TYPEOF(result);
    const R_xlen_t length = Rf_xlength(result);
    if (length == n) {
        if (type == REALSXP) {
            if (n > 0) std::memcpy(g, REAL(result), static_cast<std::size_t>(n) * sizeof(double));
            return;
        }
        if (type == INTSXP && !IsFactor(result)) {
            const int* values = INTEGER(result);
            // The same mapping of the integer NA as in CheckedValue, entry by entry.
            for (long j = 0; j < n; ++j) g[j] = values[j] == NA_INTEGER ? NA_REAL : values[j];
            return;
        }
        if (type == LGLSXP) {
            const int* values = LOGICAL(result);
            bool all_na = true;
            // Stops at the first entry that is not NA. One TRUE or FALSE among NAs is enough to
            // refuse the vector, and the message then names its type, since its length was right.
            for (long j = 0; j < n && all_na; ++j) all_na = values[j] == NA_LOGICAL;
            if (all_na) {
                for (long j = 0; j < n; ++j) g[j] = NA_REAL;
                return;
            }
        }
    }
    if (!IsNumber(result)) {
        RaiseError("gradient from '%s' in velmo is of type %s, not numeric", label, TypeName(result));
    }
    RaiseError("gradient from '%s' in velmo is of length %lld, not %ld (the length of 'par')", label,
               static_cast<long long>(length), n);
}

void SplitCombined(SEXP result, SEXP* value, SEXP* gradient) {
    // A list must have both names, and its attributes are not consulted when one is lacking. The
    // parts are only located here: a list whose gradient is R NULL passes, and CheckedGradient
    // refuses it. Both outputs point into `result`, so they stay valid only while the caller keeps
    // it protected.
    if (TYPEOF(result) == VECSXP) {
        SEXP v = NamedElement(result, "value");
        SEXP g = NamedElement(result, "gradient");
        if (v != nullptr && g != nullptr) {
            *value = v;
            *gradient = g;
            return;
        }
    } else if (TYPEOF(result) != LISTSXP) {
        // The value is the whole result with its attribute still on, which CheckedValue ignores.
        // Pairlists never get here and are always refused.
        SEXP g = Rf_getAttrib(result, Rf_install("gradient"));
        if (g != R_NilValue) {
            *value = result;
            *gradient = g;
            return;
        }
    }
    char what[kTextCapacity];
    DescribeResult(result, what);
    RaiseError("'fg' in velmo must return a number with a \"gradient\" attribute or a list with elements "
               "\"value\" and \"gradient\"; it returned %s",
               what);
}

void CheckStartValue(double value, const char* label) {
    // Covers NA, NaN and both infinities, since none of them is finite.
    if (std::isfinite(value)) return;
    RaiseError("velmo: the objective '%s' is not finite at the starting point (it returned %s)", label,
               NonFiniteText(value));
}

void CheckStartGradient(const double* g, long n) {
    // At most five entries are listed, but `bad` counts all of them, so the message stays short
    // for a long gradient.
    constexpr int kNamed = 5;
    long entries[kNamed];
    int named = 0;
    long bad = 0;
    const char* kind = nullptr;
    bool one_kind = true;
    for (long j = 0; j < n; ++j) {
        if (std::isfinite(g[j])) continue;
        const char* text = NonFiniteText(g[j]);
        if (kind == nullptr) kind = text;
        // Stays true while every bad entry has the same text as the first. The kind is then said
        // once, as in "entries 2, 5 are NaN"; otherwise each entry carries its own, as in "2 (NA),
        // 5 (Inf)".
        one_kind = one_kind && std::strcmp(kind, text) == 0;
        if (named < kNamed) entries[named++] = j;
        ++bad;
    }
    if (bad == 0) return;
    char list[512];
    std::size_t used = 0;
    for (int i = 0; i < named; ++i) {
        const char* separator = i > 0 ? ", " : "";
        // Entries are numbered from 1, as the user indexes them in R.
        const long entry = entries[i] + 1;
        const int written =
            one_kind ? std::snprintf(list + used, sizeof list - used, "%s%ld", separator, entry)
                     : std::snprintf(list + used, sizeof list - used, "%s%ld (%s)", separator, entry,
                                     NonFiniteText(g[entries[i]]));
        // Five entries, each with a separator, a long and a short kind, stay far below 512 bytes,
        // so `used` cannot pass the end of the list.
        used += static_cast<std::size_t>(written);
    }
    // With seven bad entries the list ends in " and 2 more".
    if (bad > named) std::snprintf(list + used, sizeof list - used, " and %ld more", bad - named);
    if (!one_kind) {
        RaiseError("velmo: the gradient is not finite at the starting point (entries %s are not finite)", list);
    }
    RaiseError("velmo: the gradient is not finite at the starting point (%s %s %s %s)",
               bad > 1 ? "entries" : "entry", list, bad > 1 ? "are" : "is", kind);
}

bool ReadGradient(SEXP result, long n, double* g, const char** type, R_xlen_t* length) {
    SEXP values = result;
    // Only a shorter result fails on length: with n = 3, a result of length 5 is accepted and its
    // last two entries are ignored, where CheckedGradient would refuse it.
    const bool long_enough = Rf_xlength(values) >= n;
    int protect_count = 0;
    // Integer gradients are exact in double: accept them.
    if (long_enough && TYPEOF(values) == INTSXP && !Rf_isFactor(values)) {
        // The converted vector is new and referenced from nowhere else, so it is protected until
        // its entries are copied. The conversion also turns an integer NA into a double NA.
        values = Rf_protect(Rf_coerceVector(values, REALSXP));
        ++protect_count;
    }
    // A converted vector always passes this test, so on failure `values` is still the user's own
    // result and the type and length reported are the original ones. On success neither output is
    // written.
    const bool usable = long_enough && TYPEOF(values) == REALSXP;
    if (usable) {
        if (n > 0) std::memcpy(g, REAL(values), static_cast<std::size_t>(n) * sizeof(double));
    } else {
        *type = Rf_isFactor(values) ? "factor" : Rf_type2char(TYPEOF(values));
        *length = Rf_xlength(values);
    }
    // The count is 0 or 1, which keeps R's protection stack balanced on both paths.
    Rf_unprotect(protect_count);
    return usable;
}

}  // namespace VELMO
