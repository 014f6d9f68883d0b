// RunRecorder: the counts, best point, final statistics and history rows of
// a run, kept in R vectors bound in an environment. Rows are added in place;
// the row vectors grow by doubling up to history_max rows, and a full
// history keeps every other row and then records every other call, so no
// call pays for more than writing its row and memory stays bounded.
#include "recorder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace VELMO {

namespace {

// Rows the row vectors hold at first: small vectors come from R's pools,
// which most runs of a cheap problem never leave.
constexpr R_xlen_t kFirstCapacity = 32;

// The names the record's objects are bound under, by slot.
const char* const kSlotNames[] = {"rows", "counts", "best_value", "best_par", "iterations", "final_grad_max",
                                  "status", "best_substituted", "call", "kind", "f", "grad_max", "fn_count",
                                  "gr_count", "elapsed"};

template <typename T>
void CopyRows(T* to, const T* from, R_xlen_t rows) {
    if (rows > 0) std::memcpy(to, from, static_cast<std::size_t>(rows) * sizeof(T));
}

}  // namespace

SEXP RunRecorder::SlotSymbol(Slot slot) {
    static_assert(sizeof kSlotNames / sizeof kSlotNames[0] == kSlots, "a name for every slot");
    // Symbols are never freed: installed once per session.
    static SEXP symbols[kSlots] = {};
    if (symbols[slot] == nullptr) symbols[slot] = Rf_install(kSlotNames[slot]);
    return symbols[slot];
}

RunRecorder::RunRecorder(SEXP env, bool history, int history_max, long n, SEXP par_names)
    : env(env),
      history(history),
      history_max(history_max),
      n(n),
      par_names(par_names),
      holder(R_NilValue),
      rows(nullptr),
      counts(nullptr),
      best_value(nullptr),
      best_par(nullptr),
      best_engine_value(R_PosInf),
      iterations(nullptr),
      final_grad_max(nullptr),
      status(nullptr),
      substituted(nullptr),
      calls(nullptr),
      kinds(nullptr),
      values(nullptr),
      grad_max(nullptr),
      fn_counts(nullptr),
      gr_counts(nullptr),
      elapsed(nullptr),
      capacity(0),
      used(0),
      call_count(0),
      stride(1),
      newest_off_stride(false),
      start(std::chrono::steady_clock::now()) {}

void RunRecorder::Open() {
    start = std::chrono::steady_clock::now();
    SEXP list = Rf_protect(Rf_allocVector(VECSXP, kSlots));
    R_PreserveObject(list);
    holder = list;
    Rf_unprotect(1);
    SEXP count_vector = Bind(kCounts, INTSXP, 2);
    counts = INTEGER(count_vector);
    counts[0] = 0;
    counts[1] = 0;
    // Each record names its own counts: a result must not share objects
    // with another one.
    SEXP count_names = Rf_protect(Rf_allocVector(STRSXP, 2));
    SET_STRING_ELT(count_names, 0, Rf_mkChar("function"));
    SET_STRING_ELT(count_names, 1, Rf_mkChar("gradient"));
    Rf_setAttrib(count_vector, R_NamesSymbol, count_names);
    Rf_unprotect(1);
    best_value = REAL(Bind(kBestValue, REALSXP, 1));
    best_value[0] = NA_REAL;
    iterations = INTEGER(Bind(kIterations, INTSXP, 1));
    iterations[0] = NA_INTEGER;
    final_grad_max = REAL(Bind(kFinalGradMax, REALSXP, 1));
    final_grad_max[0] = NA_REAL;
    status = INTEGER(Bind(kStatus, INTSXP, 1));
    status[0] = NA_INTEGER;
    substituted = LOGICAL(Bind(kSubstituted, LGLSXP, 1));
    substituted[0] = FALSE;
    if (history) Grow();
    rows = INTEGER(Bind(kRows, INTSXP, 1));
    rows[0] = 0;
}

RunRecorder::~RunRecorder() {
    if (holder != R_NilValue) R_ReleaseObject(holder);
}

SEXP RunRecorder::Bind(Slot slot, SEXPTYPE type, R_xlen_t length) {
    SEXP vector = Rf_allocVector(type, length);
    // Held by `holder` before anything else allocates.
    SET_VECTOR_ELT(holder, slot, vector);
    Rf_defineVar(SlotSymbol(slot), vector, env);
    return vector;
}

void RunRecorder::Grow() {
    const R_xlen_t grown = std::min(capacity == 0 ? kFirstCapacity : 2 * capacity, history_max);
    // Each vector is complete (the old rows copied) before it replaces the
    // old one, so an allocation failure leaves a consistent record.
    SEXP call_vector = Bind(kCall, INTSXP, grown);
    CopyRows(INTEGER(call_vector), calls, used);
    calls = INTEGER(call_vector);
    SEXP kind_vector = Bind(kKind, INTSXP, grown);
    CopyRows(INTEGER(kind_vector), kinds, used);
    kinds = INTEGER(kind_vector);
    SEXP value_vector = Bind(kValues, REALSXP, grown);
    CopyRows(REAL(value_vector), values, used);
    values = REAL(value_vector);
    SEXP grad_vector = Bind(kGradMax, REALSXP, grown);
    CopyRows(REAL(grad_vector), grad_max, used);
    grad_max = REAL(grad_vector);
    SEXP fn_vector = Bind(kFnCount, INTSXP, grown);
    CopyRows(INTEGER(fn_vector), fn_counts, used);
    fn_counts = INTEGER(fn_vector);
    SEXP gr_vector = Bind(kGrCount, INTSXP, grown);
    CopyRows(INTEGER(gr_vector), gr_counts, used);
    gr_counts = INTEGER(gr_vector);
    SEXP elapsed_vector = Bind(kElapsed, REALSXP, grown);
    CopyRows(REAL(elapsed_vector), elapsed, used);
    elapsed = REAL(elapsed_vector);
    capacity = grown;
}

// The rows are the calls that are multiples of `stride`: keep those that
// are multiples of twice the stride (every other row, the rows of even
// rank), in place, and record only those calls from now on.
void RunRecorder::Compact() {
    const long long kept_stride = 2 * stride;
    R_xlen_t kept = 0;
    for (R_xlen_t i = 0; i < used; ++i) {
        if (calls[i] % kept_stride != 0) continue;
        calls[kept] = calls[i];
        kinds[kept] = kinds[i];
        values[kept] = values[i];
        grad_max[kept] = grad_max[i];
        fn_counts[kept] = fn_counts[i];
        gr_counts[kept] = gr_counts[i];
        elapsed[kept] = elapsed[i];
        ++kept;
    }
    stride = kept_stride;
    used = kept;
    rows[0] = static_cast<int>(used);
}

void RunRecorder::AddRow(int kind, double value, double gmax, const Counts& after) {
    ++call_count;
    if (history) {
        // The newest call always has a row: one off the stride takes the
        // place of the previous newest call if that was off the stride too.
        R_xlen_t slot;
        if (newest_off_stride) {
            slot = used - 1;
        } else {
            if (used == history_max) Compact();
            if (used == capacity) Grow();
            slot = used;
        }
        calls[slot] = static_cast<int>(call_count);
        kinds[slot] = kind;
        values[slot] = value;
        grad_max[slot] = gmax;
        fn_counts[slot] = after.function;
        gr_counts[slot] = after.gradient;
        elapsed[slot] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        newest_off_stride = call_count % stride != 0;
        used = slot + 1;
        rows[0] = static_cast<int>(used);
    }
    SetCounts(after);
}

void RunRecorder::SetCounts(const Counts& after) {
    counts[0] = after.function;
    counts[1] = after.gradient;
}

void RunRecorder::SetBest(const double* x, double value, double engine_value) {
    if (best_par == nullptr) {
        SEXP point = Bind(kBestPar, REALSXP, n);
        if (par_names != R_NilValue) Rf_setAttrib(point, R_NamesSymbol, par_names);
        best_par = REAL(point);
    }
    if (n > 0) std::memcpy(best_par, x, static_cast<std::size_t>(n) * sizeof(double));
    best_engine_value = engine_value;
    best_value[0] = value;
}

void RunRecorder::Finish(int code, int iteration_count, double final_max, bool best_substituted) {
    status[0] = code;
    iterations[0] = iteration_count;
    final_grad_max[0] = final_max;
    substituted[0] = best_substituted ? TRUE : FALSE;
    if (!history || used == capacity) return;
    calls = INTEGER(Trim(kCall));
    kinds = INTEGER(Trim(kKind));
    values = REAL(Trim(kValues));
    grad_max = REAL(Trim(kGradMax));
    fn_counts = INTEGER(Trim(kFnCount));
    gr_counts = INTEGER(Trim(kGrCount));
    elapsed = REAL(Trim(kElapsed));
    capacity = used;
}

SEXP RunRecorder::Trim(Slot slot) {
    SEXP old = VECTOR_ELT(holder, slot);
    SEXP trimmed = Rf_allocVector(TYPEOF(old), used);
    // The old vector stays held until the copy is complete.
    if (TYPEOF(old) == REALSXP) {
        CopyRows(REAL(trimmed), REAL(old), used);
    } else {
        CopyRows(INTEGER(trimmed), INTEGER(old), used);
    }
    SET_VECTOR_ELT(holder, slot, trimmed);
    Rf_defineVar(SlotSymbol(slot), trimmed, env);
    return trimmed;
}

double MaxAbs(const double* g, long n) {
    if (n <= 0) return R_NegInf;
    double largest = 0.0;
    bool not_a_number = false;
    for (long i = 0; i < n; ++i) {
        const double a = std::fabs(g[i]);
        largest = a > largest ? a : largest;
        not_a_number |= std::isnan(a);
    }
    if (!not_a_number) return largest;
    // As in R's max(): NA wins over NaN.
    for (long i = 0; i < n; ++i) {
        if (R_IsNA(g[i])) return NA_REAL;
    }
    return R_NaN;
}

}  // namespace VELMO
