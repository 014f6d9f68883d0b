// velmo_prepare and velmo_result: velmo()'s argument test, set-up and
// result assembly, done here because each R statement of them counts in a
// short run (see bench/RESULTS-velmo-overhead.md). No C++ object with a
// destructor lives across an R allocation here, so R's errors (out of
// memory) may jump out of these routines.
#include "common_path.h"

#include <cstring>

#include "bounds.h"
#include "recorder.h"

namespace {

// The positions of the tables velmo() hands over when the namespace loads.
enum TableSlot {
    kStatusRows,
    kUnboundedAbove,
    kBestSubstituted,
    kRoutineControls,
    kDefaultMode,
    kNamespace,
    kDefaultHistory,
    kBoundedMessages,
    kTableSlots
};

// The positions of a prepared run (common_path.h).
enum PreparedSlot {
    kObjectiveList,
    kGradientList,
    kStart,
    kControl,
    kRunEnv,
    kParNames,
    kMode,
    kMaximizing,
    kWithHistory,
    kSource,
    kBox,
    kPreparedSlots
};

// The gradient sources, in the order of routine_controls (R/velmo.R).
enum Source { kFunction, kNumerical, kCombinedFn, kCombined, kSources };
const char* const kSourceNames[kSources] = {"function", "numerical", "combined_fn", "combined"};

// The result's fields, in their order.
const char* const kResultNames[] = {"par",     "value",      "counts", "convergence", "stopped_by",
                                    "message", "iterations", "method", "history"};
constexpr int kCommonFields = 8;
// The fields a bounded result adds after the common ones.
const char* const kBoundedNames[] = {"projected_gradient", "active"};
constexpr int kBoundedFields = 2;

SEXP tables = nullptr;  // preserved while the library is loaded
SEXP templates[kSources] = {};
SEXP source_names[kSources] = {};
// Per gradient source, the names of its template with "lower" and "upper"
// after them (a bounded run's control list), in one preserved list.
SEXP bounded_names = nullptr;

// Symbols and the print names of symbols are never freed: made once.
struct Symbols {
    SEXP fn, gr, fg, counts, best_par, best_value, best_substituted, iterations, projected_gradient, active;
    SEXP function_text, gradient_text, velmo_text;
    SEXP list_names[2];  // "function.name", "env"
    SEXP result_names[kCommonFields + 1];
    SEXP bounded_names[kBoundedFields];
};

const Symbols& symbols() {
    static Symbols s = [] {
        Symbols t{};
        t.fn = Rf_install("fn");
        t.gr = Rf_install("gr");
        t.fg = Rf_install("fg");
        t.counts = Rf_install("counts");
        t.best_par = Rf_install("best_par");
        t.best_value = Rf_install("best_value");
        t.best_substituted = Rf_install("best_substituted");
        t.iterations = Rf_install("iterations");
        t.projected_gradient = Rf_install("projected_gradient");
        t.active = Rf_install("active");
        for (int i = 0; i < kBoundedFields; ++i) t.bounded_names[i] = PRINTNAME(Rf_install(kBoundedNames[i]));
        t.function_text = PRINTNAME(Rf_install("function"));
        t.gradient_text = PRINTNAME(Rf_install("gradient"));
        t.velmo_text = PRINTNAME(Rf_install("velmo"));
        t.list_names[0] = PRINTNAME(Rf_install("function.name"));
        t.list_names[1] = PRINTNAME(Rf_install("env"));
        for (int i = 0; i <= kCommonFields; ++i) t.result_names[i] = PRINTNAME(Rf_install(kResultNames[i]));
        return t;
    }();
    return s;
}

bool IsFunctionOrNull(SEXP f) {
    const int type = TYPEOF(f);
    return type == NILSXP || type == CLOSXP || type == BUILTINSXP || type == SPECIALSXP;
}

// A numeric vector without a class, of length >= 1, every entry finite:
// is.numeric() and all(is.finite()) hold without any method to consult.
bool PlainFinite(SEXP par) {
    if (OBJECT(par)) return false;
    const R_xlen_t n = Rf_xlength(par);
    if (n < 1) return false;
    if (TYPEOF(par) == REALSXP) {
        const double* x = REAL(par);
        for (R_xlen_t i = 0; i < n; ++i) {
            if (!R_FINITE(x[i])) return false;
        }
        return true;
    }
    if (TYPEOF(par) == INTSXP) {
        const int* x = INTEGER(par);
        for (R_xlen_t i = 0; i < n; ++i) {
            if (x[i] == NA_INTEGER) return false;
        }
        return true;
    }
    return false;
}

bool PlainFlag(SEXP x) {
    return TYPEOF(x) == LGLSXP && !OBJECT(x) && Rf_xlength(x) == 1 && LOGICAL(x)[0] != NA_LOGICAL;
}

// list(function.name = name, env = env): a new list whose name vector and
// function name are made once (the routine only reads them; marked so
// that R copies them before any change).
SEXP FunctionList(SEXP name_symbol, SEXP env) {
    static SEXP names = nullptr;
    static SEXP function_names[3] = {};  // fn, gr, fg
    const Symbols& sym = symbols();
    if (names == nullptr) {
        SEXP made = Rf_protect(Rf_allocVector(STRSXP, 2));
        SET_STRING_ELT(made, 0, sym.list_names[0]);
        SET_STRING_ELT(made, 1, sym.list_names[1]);
        MARK_NOT_MUTABLE(made);
        R_PreserveObject(made);
        Rf_unprotect(1);
        names = made;
    }
    const int which = name_symbol == sym.fn ? 0 : name_symbol == sym.gr ? 1 : 2;
    if (function_names[which] == nullptr) {
        SEXP made = Rf_ScalarString(PRINTNAME(name_symbol));
        MARK_NOT_MUTABLE(made);
        R_PreserveObject(made);
        function_names[which] = made;
    }
    SEXP list = Rf_protect(Rf_allocVector(VECSXP, 2));
    SET_VECTOR_ELT(list, 0, function_names[which]);
    SET_VECTOR_ELT(list, 1, env);
    Rf_setAttrib(list, R_NamesSymbol, names);
    Rf_unprotect(1);
    return list;
}

// The binding `symbol` of the record, or R NULL when it has none.
SEXP RecordValue(SEXP env, SEXP symbol) {
    SEXP value = Rf_findVarInFrame(env, symbol);
    return value == R_UnboundValue ? R_NilValue : value;
}

}  // namespace

extern "C" SEXP velmo_common_tables(SEXP given) {
    if (TYPEOF(given) != VECSXP || Rf_xlength(given) != kTableSlots) {
        Rf_error("velmo_common_tables: a list of %d tables is needed", static_cast<int>(kTableSlots));
    }
    SEXP controls = VECTOR_ELT(given, kRoutineControls);
    SEXP names = Rf_getAttrib(controls, R_NamesSymbol);
    if (TYPEOF(controls) != VECSXP || TYPEOF(names) != STRSXP) {
        Rf_error("velmo_common_tables: the routine's control templates must be a named list");
    }
    SEXP found[kSources] = {};
    for (int s = 0; s < kSources; ++s) {
        for (R_xlen_t i = 0; i < Rf_xlength(controls); ++i) {
            if (std::strcmp(R_CHAR(STRING_ELT(names, i)), kSourceNames[s]) == 0) {
                found[s] = VECTOR_ELT(controls, i);
                break;
            }
        }
        if (found[s] == nullptr || TYPEOF(found[s]) != VECSXP) {
            Rf_error("velmo_common_tables: no control template for the gradient source \"%s\"", kSourceNames[s]);
        }
    }
    SEXP bounded_messages = VECTOR_ELT(given, kBoundedMessages);
    if (TYPEOF(bounded_messages) != VECSXP ||
        Rf_xlength(bounded_messages) != Rf_xlength(VECTOR_ELT(given, kStatusRows))) {
        Rf_error("velmo_common_tables: the bounded messages must be a list beside the status rows");
    }
    // A namespace loaded again replaces the tables.
    R_PreserveObject(given);
    if (tables != nullptr) R_ReleaseObject(tables);
    tables = given;
    SEXP made = Rf_protect(Rf_allocVector(VECSXP, kSources));
    for (int s = 0; s < kSources; ++s) {
        SEXP from = Rf_getAttrib(found[s], R_NamesSymbol);
        const R_xlen_t length = Rf_xlength(found[s]);
        if (TYPEOF(from) != STRSXP || Rf_xlength(from) != length) {
            Rf_error("velmo_common_tables: the control template for \"%s\" must be a named list", kSourceNames[s]);
        }
        SEXP to = Rf_allocVector(STRSXP, length + 2);
        SET_VECTOR_ELT(made, s, to);
        for (R_xlen_t i = 0; i < length; ++i) SET_STRING_ELT(to, i, STRING_ELT(from, i));
        SET_STRING_ELT(to, length, Rf_mkChar("lower"));
        SET_STRING_ELT(to, length + 1, Rf_mkChar("upper"));
        MARK_NOT_MUTABLE(to);
    }
    R_PreserveObject(made);
    Rf_unprotect(1);
    if (bounded_names != nullptr) R_ReleaseObject(bounded_names);
    bounded_names = made;
    for (int s = 0; s < kSources; ++s) {
        templates[s] = found[s];
        if (source_names[s] == nullptr) {
            source_names[s] = Rf_mkString(kSourceNames[s]);
            R_PreserveObject(source_names[s]);
        }
    }
    return R_NilValue;
}

extern "C" SEXP velmo_prepare(SEXP par, SEXP fn, SEXP gr, SEXP fg, SEXP hessian, SEXP control, SEXP wrapped,
                              SEXP lower, SEXP upper) {
    if (tables == nullptr) return R_NilValue;
    SEXP mode = VECTOR_ELT(tables, kDefaultMode);
    // (The default mode depends on the number of variables when NULL.)
    if (mode == R_NilValue) return R_NilValue;
    if (!PlainFinite(par) || !IsFunctionOrNull(fn) || !IsFunctionOrNull(gr) || !IsFunctionOrNull(fg) ||
        (fn == R_NilValue && fg == R_NilValue) || (fg != R_NilValue && gr != R_NilValue) || !PlainFlag(hessian) ||
        !(TYPEOF(control) == VECSXP || TYPEOF(control) == LISTSXP) || Rf_xlength(control) != 0) {
        return R_NilValue;
    }
    if (wrapped != R_NilValue &&
        (TYPEOF(wrapped) != VECSXP || Rf_xlength(wrapped) != 3)) {
        return R_NilValue;
    }
    const Symbols& sym = symbols();
    int protected_count = 0;

    // as.double(par): par itself when it is a double vector without
    // attributes, else a new vector without them.
    SEXP x0 = par;
    if (TYPEOF(par) != REALSXP || ATTRIB(par) != R_NilValue) {
        const R_xlen_t n = Rf_xlength(par);
        x0 = Rf_protect(Rf_allocVector(REALSXP, n));
        ++protected_count;
        double* to = REAL(x0);
        if (TYPEOF(par) == REALSXP) {
            std::memcpy(to, REAL(par), static_cast<std::size_t>(n) * sizeof(double));
        } else {
            const int* from = INTEGER(par);
            for (R_xlen_t i = 0; i < n; ++i) to[i] = from[i];
        }
    }
    // names(par): always a character vector (or NULL) for a vector
    // without a class.
    SEXP par_names = Rf_getAttrib(par, R_NamesSymbol);
    if (par_names != R_NilValue) {
        Rf_protect(par_names);
        ++protected_count;
    }

    const Source source = fg == R_NilValue ? (gr == R_NilValue ? kNumerical : kFunction)
                                           : (fn == R_NilValue ? kCombined : kCombinedFn);

    // The bounds in the compiled check velmo_box() makes first: NULL (the
    // full path then checks them in R, with its messages and warnings),
    // FALSE (no finite bound, as with the defaults: the unconstrained
    // run), or the box, the start inside it.
    // (The defaults, -Inf and Inf, need no pass over the start.)
    const bool no_bounds = TYPEOF(lower) == REALSXP && Rf_xlength(lower) == 1 && ATTRIB(lower) == R_NilValue &&
                           REAL(lower)[0] == R_NegInf && TYPEOF(upper) == REALSXP && Rf_xlength(upper) == 1 &&
                           ATTRIB(upper) == R_NilValue && REAL(upper)[0] == R_PosInf;
    SEXP box = R_NilValue;
    if (!no_bounds) {
        box = velmo_box_check(lower, upper, x0);
        if (box == R_NilValue) {
            Rf_unprotect(protected_count);
            return R_NilValue;
        }
        if (TYPEOF(box) != VECSXP) {
            box = R_NilValue;
        } else {
            Rf_protect(box);
            ++protected_count;
        }
    }
    // A bounded run's control list: the template with the bounds after
    // it, as velmo_full() makes it (the routine reads them by name).
    SEXP control_list = templates[source];
    if (box != R_NilValue) {
        const R_xlen_t length = Rf_xlength(control_list);
        SEXP made = Rf_protect(Rf_allocVector(VECSXP, length + 2));
        ++protected_count;
        for (R_xlen_t i = 0; i < length; ++i) SET_VECTOR_ELT(made, i, VECTOR_ELT(control_list, i));
        SET_VECTOR_ELT(made, length, VECTOR_ELT(box, 0));
        SET_VECTOR_ELT(made, length + 1, VECTOR_ELT(box, 1));
        Rf_setAttrib(made, R_NamesSymbol, VECTOR_ELT(bounded_names, source));
        control_list = made;
    }

    // The run's environment: the user's functions (or the closures that
    // pass `...` on) under fixed names, a function not given being NULL.
    SEXP env = Rf_protect(R_NewEnv(VECTOR_ELT(tables, kNamespace), FALSE, 0));
    ++protected_count;
    Rf_defineVar(sym.fn, wrapped == R_NilValue ? fn : VECTOR_ELT(wrapped, 0), env);
    Rf_defineVar(sym.gr, wrapped == R_NilValue ? gr : VECTOR_ELT(wrapped, 1), env);
    Rf_defineVar(sym.fg, wrapped == R_NilValue ? fg : VECTOR_ELT(wrapped, 2), env);

    SEXP prepared = Rf_protect(Rf_allocVector(VECSXP, kPreparedSlots));
    ++protected_count;
    SET_VECTOR_ELT(prepared, kRunEnv, env);
    SEXP objective = FunctionList(fn == R_NilValue ? sym.fg : sym.fn, env);
    SET_VECTOR_ELT(prepared, kObjectiveList, objective);
    SEXP gradient = source == kNumerical || source == kCombined
                        ? objective
                        : FunctionList(source == kFunction ? sym.gr : sym.fg, env);
    SET_VECTOR_ELT(prepared, kGradientList, gradient);
    SET_VECTOR_ELT(prepared, kStart, x0);
    // The template itself: the routine takes the run's environment and
    // names from the prepared run (velmo_run).
    SET_VECTOR_ELT(prepared, kControl, control_list);
    SET_VECTOR_ELT(prepared, kParNames, par_names);
    SET_VECTOR_ELT(prepared, kMode, mode);
    SET_VECTOR_ELT(prepared, kMaximizing, Rf_ScalarLogical(FALSE));
    SET_VECTOR_ELT(prepared, kWithHistory, Rf_ScalarLogical(Rf_asLogical(VECTOR_ELT(tables, kDefaultHistory))));
    SET_VECTOR_ELT(prepared, kSource, source_names[source]);
    SET_VECTOR_ELT(prepared, kBox, box);
    Rf_unprotect(protected_count);
    return prepared;
}

extern "C" SEXP velmo_result(SEXP out, SEXP prepared) {
    if (tables == nullptr || TYPEOF(prepared) != VECSXP || Rf_xlength(prepared) != kPreparedSlots) {
        Rf_error("velmo_result: not a prepared run");
    }
    const Symbols& sym = symbols();
    SEXP env = VECTOR_ELT(prepared, kRunEnv);
    SEXP par_names = VECTOR_ELT(prepared, kParNames);
    int protected_count = 0;

    SEXP counts = RecordValue(env, sym.counts);
    if (counts == R_NilValue) {
        counts = Rf_protect(Rf_allocVector(INTSXP, 2));
        ++protected_count;
        INTEGER(counts)[0] = 0;
        INTEGER(counts)[1] = 0;
        SEXP names = Rf_protect(Rf_allocVector(STRSXP, 2));
        SET_STRING_ELT(names, 0, sym.function_text);
        SET_STRING_ELT(names, 1, sym.gradient_text);
        Rf_setAttrib(counts, R_NamesSymbol, names);
        Rf_unprotect(1);
    }

    SEXP x;
    SEXP value;
    int code;
    if (out == R_NilValue) {
        // Interrupted: the best point seen, else the start.
        code = 20;
        SEXP best = RecordValue(env, sym.best_par);
        if (best == R_NilValue) {
            x = VECTOR_ELT(prepared, kStart);
            value = Rf_ScalarReal(NA_REAL);
        } else {
            x = best;
            value = RecordValue(env, sym.best_value);
        }
        Rf_protect(value);
        ++protected_count;
        // The result's own copy when it gets names (the start may be the
        // user's par itself).
        if (par_names != R_NilValue) x = Rf_duplicate(x);
        Rf_protect(x);
        ++protected_count;
    } else {
        if (TYPEOF(out) != VECSXP || Rf_xlength(out) != 6) Rf_error("velmo_result: not a result of the routine");
        x = VECTOR_ELT(out, 0);
        value = VECTOR_ELT(out, 1);
        code = Rf_asInteger(VECTOR_ELT(out, 5));
    }
    if (par_names != R_NilValue) Rf_setAttrib(x, R_NamesSymbol, par_names);

    // The code's row in status_rows (indexed by code + 1; NULL where a code
    // does not occur).
    SEXP rows = VECTOR_ELT(tables, kStatusRows);
    SEXP row = code != NA_INTEGER && code >= 0 && code < Rf_xlength(rows) ? VECTOR_ELT(rows, code) : R_NilValue;
    if (TYPEOF(row) != VECSXP || Rf_xlength(row) != 3) {
        Rf_unprotect(protected_count);
        return Rf_ScalarInteger(code);
    }
    // A bounded run that ended in the routine gets the bounded fields from
    // the record (after an interrupt velmo() adds them: bounded_fields).
    const bool bounded = VECTOR_ELT(prepared, kBox) != R_NilValue && out != R_NilValue;
    SEXP message = code == 22 && LOGICAL(VECTOR_ELT(prepared, kMaximizing))[0] == TRUE
                       ? VECTOR_ELT(tables, kUnboundedAbove)
                   : bounded ? VECTOR_ELT(VECTOR_ELT(tables, kBoundedMessages), code)
                             : VECTOR_ELT(row, 2);
    SEXP substituted = RecordValue(env, sym.best_substituted);
    if (TYPEOF(substituted) == LGLSXP && Rf_xlength(substituted) >= 1 && LOGICAL(substituted)[0] == TRUE) {
        // In R's transient memory (freed when the .Call returns), so that
        // an allocation failure leaks nothing.
        const char* head = Rf_translateCharUTF8(STRING_ELT(message, 0));
        const char* tail = Rf_translateCharUTF8(STRING_ELT(VECTOR_ELT(tables, kBestSubstituted), 0));
        const std::size_t head_length = std::strlen(head);
        const std::size_t tail_length = std::strlen(tail);
        char* text = R_alloc(head_length + tail_length + 1, 1);
        std::memcpy(text, head, head_length);
        std::memcpy(text + head_length, tail, tail_length + 1);
        message = Rf_protect(Rf_ScalarString(Rf_mkCharCE(text, CE_UTF8)));
        ++protected_count;
    }
    SEXP iterations = RecordValue(env, sym.iterations);
    if (iterations == R_NilValue) {
        iterations = Rf_protect(Rf_ScalarInteger(NA_INTEGER));
        ++protected_count;
    }

    SEXP projected_gradient = R_NilValue;
    SEXP active = R_NilValue;
    if (bounded) {
        projected_gradient = RecordValue(env, sym.projected_gradient);
        if (projected_gradient == R_NilValue) {
            projected_gradient = Rf_protect(Rf_ScalarReal(NA_REAL));
            ++protected_count;
        }
        // The result's own copy, named as par.
        active = RecordValue(env, sym.active);
        if (TYPEOF(active) != STRSXP) Rf_error("velmo_result: the bounded run left no active bounds in its record");
        active = Rf_protect(Rf_duplicate(active));
        ++protected_count;
        Rf_setAttrib(active, R_NamesSymbol, par_names);
    }

    // The history comes after the bounded fields: after an interrupt of a
    // bounded run velmo() adds both.
    const bool with_history = LOGICAL(VECTOR_ELT(prepared, kWithHistory))[0] == TRUE &&
                              (VECTOR_ELT(prepared, kBox) == R_NilValue || bounded);
    const int bounded_at = kCommonFields;
    const int history_at = kCommonFields + (bounded ? kBoundedFields : 0);
    const int fields = history_at + (with_history ? 1 : 0);
    SEXP result = Rf_protect(Rf_allocVector(VECSXP, fields));
    ++protected_count;
    SET_VECTOR_ELT(result, 0, x);
    SET_VECTOR_ELT(result, 1, value);
    SET_VECTOR_ELT(result, 2, counts);
    SET_VECTOR_ELT(result, 3, VECTOR_ELT(row, 0));
    SET_VECTOR_ELT(result, 4, VECTOR_ELT(row, 1));
    SET_VECTOR_ELT(result, 5, message);
    SET_VECTOR_ELT(result, 6, iterations);
    SET_VECTOR_ELT(result, 7, VECTOR_ELT(prepared, kMode));
    if (bounded) {
        SET_VECTOR_ELT(result, bounded_at, projected_gradient);
        SET_VECTOR_ELT(result, bounded_at + 1, active);
    }
    if (with_history) SET_VECTOR_ELT(result, history_at, velmo_history_frame(env));
    // Each result has its own names and class.
    SEXP names = Rf_protect(Rf_allocVector(STRSXP, fields));
    for (int i = 0; i < kCommonFields; ++i) SET_STRING_ELT(names, i, sym.result_names[i]);
    if (bounded) {
        SET_STRING_ELT(names, bounded_at, sym.bounded_names[0]);
        SET_STRING_ELT(names, bounded_at + 1, sym.bounded_names[1]);
    }
    if (with_history) SET_STRING_ELT(names, history_at, sym.result_names[kCommonFields]);
    Rf_setAttrib(result, R_NamesSymbol, names);
    SEXP klass = Rf_protect(Rf_allocVector(STRSXP, 1));
    SET_STRING_ELT(klass, 0, sym.velmo_text);
    Rf_setAttrib(result, R_ClassSymbol, klass);
    Rf_unprotect(protected_count + 2);
    return result;
}
