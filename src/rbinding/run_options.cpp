// Reading and validating velmo()'s optional control elements.
#include "run_options.h"

#include <cmath>
#include <stdexcept>

#include "adapters.h"

namespace VELMO {

// In the order velmo() writes them, which the list index then matches at
// once (grad_tol is read by the entry routine).
const char* const kOptionalElements[kOptionalCount] = {
    "grad_tol", "feps",       "feps_grad",  "feps_fall", "recorder",  "history",  "history_max",
    "numbered_names", "point_name", "checks", "function_labels", "gradient", "par_names", "objective_is_combined",
    "parscale", "fnscale",  "trace",      "REPORT",     "monitor"};

namespace {

std::string TypeText(SEXP x) { return Rf_type2char(TYPEOF(x)); }

// Throws a C++ exception rather than raising an R error, so the strings and the partly filled
// options are destroyed as the stack unwinds. It never returns, which lets callers end on it
// without a return statement. For "feps" the text reads: The control element "feps" must be a
// finite number >= 0.
[[noreturn]] void Refuse(const char* name, const std::string& what) {
    throw std::runtime_error(std::string("The control element \"") + name + "\" must be " + what + ".");
}

// A factor is stored as integer codes, so without the last test its codes would pass as numbers.
// Logicals are not numeric here: TRUE is refused where a number is wanted.
bool IsNumeric(SEXP x) { return (TYPEOF(x) == REALSXP || TYPEOF(x) == INTSXP) && !Rf_isFactor(x); }

// A number of length 1 (integer or double, not NA); NaN when it is not one.
double ReadNumber(SEXP x) {
    // NaN is the one failure signal; callers must test so that NaN fails, as !(v >= 0) does.
    if (!IsNumeric(x) || Rf_xlength(x) != 1) return R_NaN;
    // NA_INTEGER is an ordinary int in C++ (the smallest one) and would otherwise be read as
    // -2147483648.
    if (TYPEOF(x) == INTSXP) return INTEGER(x)[0] == NA_INTEGER ? R_NaN : INTEGER(x)[0];
    // A double NA is itself a NaN and needs no test. Infinities pass through, so a caller that
    // wants a finite number checks that itself.
    return REAL(x)[0];
}

// TRUE or FALSE (a logical of length 1, not NA).
bool ReadFlag(SEXP x, const char* name) {
    // Type and length are tested before the element is read, since logical(0) has none. NA_LOGICAL
    // is nonzero and would otherwise count as TRUE.
    if (TYPEOF(x) != LGLSXP || Rf_xlength(x) != 1 || LOGICAL(x)[0] == NA_LOGICAL) Refuse(name, "TRUE or FALSE");
    return LOGICAL(x)[0] != 0;
}

// A whole number in [low, high].
int ReadWhole(SEXP x, const char* name, double low, double high, const std::string& what) {
    const double v = ReadNumber(x);
    // The negated range test also catches NaN. With low and high inside the range of int, the cast
    // below cannot overflow: 1e10 is refused against INT_MAX, and 2.5 is refused because its floor
    // is 2.
    if (!(v >= low && v <= high) || v != std::floor(v)) Refuse(name, what);
    return static_cast<int>(v);
}

// The first string of `labels` named `name`; throws when there is none.
std::string Label(SEXP labels, const char* name) {
    SEXP names = Rf_getAttrib(labels, R_NamesSymbol);
    for (R_xlen_t i = 0; i < Rf_xlength(labels); ++i) {
        // An NA entry is passed over and the search goes on, so c(objective = NA, objective = "f")
        // yields "f".
        if (std::string(R_CHAR(STRING_ELT(names, i))) == name && STRING_ELT(labels, i) != NA_STRING) {
            return R_CHAR(STRING_ELT(labels, i));
        }
    }
    Refuse("function_labels", "a character vector with elements \"objective\" and \"gradient\"");
}

}  // namespace

// An element that reads as NULL leaves its default in place, and the first bad one throws, so
// later ones are not looked at. The environment, names and monitor are stored as plain SEXPs with
// no protection added here; the caller must keep them alive as long as the options are used.
RunOptions ReadRunOptions(ListIndex& control, long n) {
    RunOptions options;
    SEXP feps = control.get("feps", false);
    if (!Rf_isNull(feps)) {
        const double v = ReadNumber(feps);
        // Zero is accepted, and has_feps tells a given 0 from an absent element.
        if (!(v >= 0) || !std::isfinite(v)) Refuse("feps", "a finite number >= 0");
        options.has_feps = true;
        options.feps = v;
    }
    SEXP feps_grad = control.get("feps_grad", false);
    if (!Rf_isNull(feps_grad)) {
        const double v = ReadNumber(feps_grad);
        if (!(v >= 0) || !std::isfinite(v)) Refuse("feps_grad", "a finite number >= 0");
        options.has_feps_grad = true;
        options.feps_grad = v;
    }
    SEXP feps_fall = control.get("feps_fall", false);
    if (!Rf_isNull(feps_fall)) {
        const double v = ReadNumber(feps_fall);
        // Unlike the two tolerances above, 0 is refused here.
        if (!(v > 0) || !std::isfinite(v)) Refuse("feps_fall", "a finite number > 0");
        options.has_feps_fall = true;
        options.feps_fall = v;
    }
    SEXP recorder = control.get("recorder", false);
    // "history" and "history_max" are read only when there is a recorder; without one, even
    // invalid values for them go unnoticed.
    if (!Rf_isNull(recorder)) {
        if (!Rf_isEnvironment(recorder)) {
            throw std::runtime_error("The control element \"recorder\" must be an environment (it is of type '" +
                                     TypeText(recorder) + "').");
        }
        options.recorder_env = recorder;
        SEXP history = control.get("history", false);
        if (!Rf_isNull(history)) {
            const int type = TYPEOF(history);
            // Looser than ReadFlag: numbers count too, so 0 gives FALSE and 1 gives TRUE. The type
            // test comes first because Rf_asLogical would also convert strings such as "TRUE".
            const int flag = (type == LGLSXP || type == INTSXP || type == REALSXP) && Rf_xlength(history) == 1
                                 ? Rf_asLogical(history)
                                 : NA_LOGICAL;
            if (flag == NA_LOGICAL) throw std::runtime_error("The control element \"history\" must be TRUE or FALSE.");
            options.history = flag != 0;
        }
        SEXP history_max = control.get("history_max", false);
        if (!Rf_isNull(history_max)) {
            options.history_max = ReadWhole(history_max, "history_max", 2, INT_MAX, "a whole number of at least 2");
        }
    }
    SEXP numbered = control.get("numbered_names", false);
    if (!Rf_isNull(numbered)) options.numbered_names = ReadFlag(numbered, "numbered_names");
    SEXP point_name = control.get("point_name", false);
    if (!Rf_isNull(point_name)) {
        // The order matters: each test makes the next one valid. The text of NA_STRING is "NA", so
        // a missing name has to be caught before its characters are examined.
        if (TYPEOF(point_name) != STRSXP || Rf_xlength(point_name) != 1 || STRING_ELT(point_name, 0) == NA_STRING ||
            !IsPlainName(R_CHAR(STRING_ELT(point_name, 0)))) {
            Refuse("point_name", "a syntactic R name (a letter, then letters, digits, '.' or '_')");
        }
        options.point_name = R_CHAR(STRING_ELT(point_name, 0));
    }
    SEXP checks = control.get("checks", false);
    if (!Rf_isNull(checks)) options.checks = ReadFlag(checks, "checks");
    SEXP labels = control.get("function_labels", false);
    if (!Rf_isNull(labels)) {
        // Label() reads the names as a character vector, so an unnamed one must be stopped here.
        if (TYPEOF(labels) != STRSXP || Rf_getAttrib(labels, R_NamesSymbol) == R_NilValue) {
            Refuse("function_labels", "a character vector with elements \"objective\" and \"gradient\"");
        }
        // Once the element is given, both labels are required; one alone is refused.
        options.objective_label = Label(labels, "objective");
        options.gradient_label = Label(labels, "gradient");
    }
    SEXP gradient = control.get("gradient", false);
    if (!Rf_isNull(gradient)) {
        const std::string what = "\"function\", \"numerical\" or \"combined\"";
        if (TYPEOF(gradient) != STRSXP || Rf_xlength(gradient) != 1 || STRING_ELT(gradient, 0) == NA_STRING) {
            Refuse("gradient", what);
        }
        const std::string source = R_CHAR(STRING_ELT(gradient, 0));
        if (source == "function") {
            options.gradient = GradientSource::kFunction;
        } else if (source == "numerical") {
            options.gradient = GradientSource::kNumerical;
        } else if (source == "combined") {
            options.gradient = GradientSource::kCombined;
        } else {
            // The match is exact: "Numerical" or "num" ends here.
            Refuse("gradient", what);
        }
    }
    SEXP par_names = control.get("par_names", false);
    if (!Rf_isNull(par_names)) {
        // There must be one name per variable. For n = 3, c("a", "b") is refused with a message
        // giving type 'character' and length 2.
        if (TYPEOF(par_names) != STRSXP || Rf_xlength(par_names) != n) {
            throw std::runtime_error("The control element \"par_names\" must be a character vector of length " +
                                     std::to_string(n) + " (it is of type '" + TypeText(par_names) +
                                     "' and length " + std::to_string(Rf_xlength(par_names)) + ").");
        }
        options.par_names = par_names;
    }
    SEXP combined = control.get("objective_is_combined", false);
    if (!Rf_isNull(combined)) options.objective_is_combined = ReadFlag(combined, "objective_is_combined");
    // Compares two options, so it has to come after "gradient" has been read.
    if (options.objective_is_combined && options.gradient != GradientSource::kCombined) {
        Refuse("objective_is_combined", "FALSE unless \"gradient\" is \"combined\"");
    }
    SEXP parscale = control.get("parscale", false);
    if (!Rf_isNull(parscale)) {
        if (!IsNumeric(parscale) || Rf_xlength(parscale) != n) {
            Refuse("parscale", "a numeric vector of length " + std::to_string(n) + " with entries > 0");
        }
        options.parscale.resize(static_cast<std::size_t>(n));
        for (long j = 0; j < n; ++j) {
            // Integer and double vectors are both taken. An integer NA becomes NaN, which the test
            // below refuses like any other bad entry.
            const double v = TYPEOF(parscale) == REALSXP ? REAL(parscale)[j]
                             : INTEGER(parscale)[j] == NA_INTEGER ? R_NaN
                                                                  : INTEGER(parscale)[j];
            if (!(v > 0) || !std::isfinite(v)) {
                Refuse("parscale", "a numeric vector of length " + std::to_string(n) + " with entries > 0");
            }
            options.parscale[static_cast<std::size_t>(j)] = v;
        }
    }
    SEXP fnscale = control.get("fnscale", false);
    if (!Rf_isNull(fnscale)) {
        const double v = ReadNumber(fnscale);
        // Negative values are accepted: -1 passes, while 0, NaN and the infinities do not.
        if (!std::isfinite(v) || v == 0) Refuse("fnscale", "a finite nonzero number");
        options.fnscale = v;
    }
    SEXP trace = control.get("trace", false);
    if (!Rf_isNull(trace)) options.trace = ReadWhole(trace, "trace", 0, 2, "0, 1 or 2");
    SEXP report = control.get("REPORT", false);
    if (!Rf_isNull(report)) options.report = ReadWhole(report, "REPORT", 1, INT_MAX, "a whole number of at least 1");
    SEXP monitor = control.get("monitor", false);
    if (!Rf_isNull(monitor)) {
        // True for closures and for primitives such as sum alike.
        if (!Rf_isFunction(monitor)) {
            throw std::runtime_error("The control element \"monitor\" must be a function (it is of type '" +
                                     TypeText(monitor) + "').");
        }
        options.monitor = monitor;
    }
    return options;
}

}  // namespace VELMO
