// Monitor: the call of the user's monitor and the reading of its answer.
// The point and the value reach it in two vectors placed in the call; they
// are reused from call to call unless the monitor kept one of them (a log of
// the points, say), which then keeps what it saw.
#include "monitor.h"

#include <cstring>

#include "checks.h"

namespace VELMO {

namespace {

SEXP NamedPoint(long n, SEXP par_names) {
    SEXP point = Rf_allocVector(REALSXP, n);
    if (par_names != R_NilValue) {
        Rf_protect(point);
        Rf_setAttrib(point, R_NamesSymbol, par_names);
        Rf_unprotect(1);
    }
    return point;
}

}  // namespace

Monitor::Monitor(SEXP function, long n, SEXP par_names)
    : function(function), n(n), par_names(par_names), call(R_NilValue) {}

Monitor::~Monitor() {
    if (call != R_NilValue) R_ReleaseObject(call);
}

bool Monitor::Ask(const double* x, double value) {
    if (call == R_NilValue) {
        SEXP point = Rf_protect(NamedPoint(n, par_names));
        SEXP number = Rf_protect(Rf_allocVector(REALSXP, 1));
        SEXP made = Rf_protect(Rf_lang3(function, point, number));
        R_PreserveObject(made);
        call = made;
        Rf_unprotect(3);
    }
    // The call holds one reference to each vector; any other means that the
    // monitor kept it.
    SEXP point_cell = CDR(call);
    SEXP value_cell = CDR(point_cell);
    if (MAYBE_SHARED(CAR(point_cell))) SETCAR(point_cell, NamedPoint(n, par_names));
    if (MAYBE_SHARED(CAR(value_cell))) SETCAR(value_cell, Rf_allocVector(REALSXP, 1));
    if (n > 0) std::memcpy(REAL(CAR(point_cell)), x, static_cast<std::size_t>(n) * sizeof(double));
    REAL(CAR(value_cell))[0] = value;
    SEXP answer = Rf_protect(Rf_eval(call, R_GlobalEnv));
    const bool flag = TYPEOF(answer) == LGLSXP && Rf_xlength(answer) == 1 && LOGICAL(answer)[0] != NA_LOGICAL;
    if (flag) {
        const bool stop = LOGICAL(answer)[0] != 0;
        Rf_unprotect(1);
        return stop;
    }
    const char* type = Rf_inherits(answer, "factor") ? "factor" : Rf_type2char(TYPEOF(answer));
    if (answer == R_NilValue) {
        RaiseError("control$monitor must return TRUE or FALSE; it returned NULL");
    }
    if (TYPEOF(answer) == LGLSXP && Rf_xlength(answer) == 1) {
        RaiseError("control$monitor must return TRUE or FALSE; it returned NA");
    }
    const bool vector = TYPEOF(answer) != VECSXP && !Rf_inherits(answer, "factor");
    RaiseError("control$monitor must return TRUE or FALSE; it returned %s %s%s of length %lld",
               std::strchr("aeiou", type[0]) != nullptr ? "an" : "a", type, vector ? " vector" : "",
               static_cast<long long>(Rf_xlength(answer)));
}

}  // namespace VELMO
