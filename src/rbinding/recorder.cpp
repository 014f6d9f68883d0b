// RunRecorder: the rows, counts and best point of a run, kept in R vectors
// in an environment. Rows are added in place; the row vectors grow by
// doubling, so no call pays for more than writing its row.
#include "recorder.h"

#include <cmath>
#include <cstring>

namespace VELMO {

namespace {

// Rows the row vectors hold at first.
constexpr R_xlen_t kFirstCapacity = 256;

// The names of "counts", made once and shared by every record (R copies an
// attribute before changing it).
SEXP CountNames() {
    static SEXP names = nullptr;
    if (names == nullptr) {
        SEXP made = Rf_protect(Rf_allocVector(STRSXP, 2));
        SET_STRING_ELT(made, 0, Rf_mkChar("function"));
        SET_STRING_ELT(made, 1, Rf_mkChar("gradient"));
        R_PreserveObject(made);
        Rf_unprotect(1);
        names = made;
    }
    return names;
}

// A character vector made once and kept (the names and the class of the
// history frame); `texts` holds `count` strings.
SEXP KeptStrings(SEXP* slot, const char* const* texts, int count) {
    if (*slot == nullptr) {
        SEXP made = Rf_protect(Rf_allocVector(STRSXP, count));
        for (int i = 0; i < count; ++i) SET_STRING_ELT(made, i, Rf_mkChar(texts[i]));
        R_PreserveObject(made);
        Rf_unprotect(1);
        *slot = made;
    }
    return *slot;
}

SEXP CopyOf(const double* values, R_xlen_t count) {
    SEXP copy = Rf_allocVector(REALSXP, count);
    if (count > 0) std::memcpy(REAL(copy), values, static_cast<std::size_t>(count) * sizeof(double));
    return copy;
}

}  // namespace

RunRecorder::RunRecorder(SEXP env, bool history, long n)
    : env(env),
      history(history),
      n(n),
      holder(R_NilValue),
      rows(nullptr),
      counts(nullptr),
      best_value(nullptr),
      best_par(nullptr),
      best(R_PosInf),
      kinds(nullptr),
      values(nullptr),
      grad_max(nullptr),
      elapsed(nullptr),
      capacity(0),
      used(0),
      start(std::chrono::steady_clock::now()) {}

void RunRecorder::Open() {
    start = std::chrono::steady_clock::now();
    SEXP list = Rf_protect(Rf_allocVector(VECSXP, kSlots));
    R_PreserveObject(list);
    holder = list;
    Rf_unprotect(1);
    rows = INTEGER(Bind(kRows, "rows", INTSXP, 1));
    rows[0] = 0;
    SEXP count_vector = Bind(kCounts, "counts", INTSXP, 2);
    counts = INTEGER(count_vector);
    counts[0] = 0;
    counts[1] = 0;
    Rf_setAttrib(count_vector, R_NamesSymbol, CountNames());
    best_value = REAL(Bind(kBestValue, "best_value", REALSXP, 1));
    best_value[0] = NA_REAL;
    if (history) Grow();
}

RunRecorder::~RunRecorder() {
    if (holder != R_NilValue) R_ReleaseObject(holder);
}

SEXP RunRecorder::Bind(Slot slot, const char* name, SEXPTYPE type, R_xlen_t length) {
    SEXP vector = Rf_allocVector(type, length);
    // Held by `holder` before anything else allocates.
    SET_VECTOR_ELT(holder, slot, vector);
    Rf_defineVar(Rf_install(name), vector, env);
    return vector;
}

void RunRecorder::Grow() {
    const R_xlen_t grown = capacity == 0 ? kFirstCapacity : 2 * capacity;
    // Each vector is complete (the old rows copied) before it replaces the
    // old one, so an allocation failure leaves a consistent record.
    const std::size_t kept = static_cast<std::size_t>(used);
    SEXP kind_vector = Bind(kKind, "kind", INTSXP, grown);
    if (kept > 0) std::memcpy(INTEGER(kind_vector), kinds, kept * sizeof(int));
    kinds = INTEGER(kind_vector);
    SEXP value_vector = Bind(kValues, "f", REALSXP, grown);
    if (kept > 0) std::memcpy(REAL(value_vector), values, kept * sizeof(double));
    values = REAL(value_vector);
    SEXP grad_vector = Bind(kGradMax, "grad_max", REALSXP, grown);
    if (kept > 0) std::memcpy(REAL(grad_vector), grad_max, kept * sizeof(double));
    grad_max = REAL(grad_vector);
    SEXP elapsed_vector = Bind(kElapsed, "elapsed", REALSXP, grown);
    if (kept > 0) std::memcpy(REAL(elapsed_vector), elapsed, kept * sizeof(double));
    elapsed = REAL(elapsed_vector);
    capacity = grown;
}

void RunRecorder::AddRow(int kind, double value, double gmax) {
    if (used == capacity) Grow();
    kinds[used] = kind;
    values[used] = value;
    grad_max[used] = gmax;
    elapsed[used] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ++used;
    rows[0] = static_cast<int>(used);
}

void RunRecorder::RecordValue(const double* x, double value) {
    if (history) AddRow(kValueRow, value, NA_REAL);
    ++counts[0];
    if (std::isfinite(value) && value < best) {
        if (best_par == nullptr) best_par = REAL(Bind(kBestPar, "best_par", REALSXP, n));
        if (n > 0) std::memcpy(best_par, x, static_cast<std::size_t>(n) * sizeof(double));
        best = value;
        best_value[0] = value;
    }
}

void RunRecorder::RecordGradient(const double* g) {
    if (history) AddRow(kGradientRow, NA_REAL, g != nullptr ? MaxAbs(g, n) : NA_REAL);
    ++counts[1];
}

void RunRecorder::Finish() {
    if (!history) return;
    static SEXP column_names = nullptr;
    static SEXP frame_class = nullptr;
    const char* const columns[5] = {"call", "computed", "f", "grad_max", "elapsed"};
    const char* const data_frame[1] = {"data.frame"};
    int protect_count = 0;
    SEXP frame = Rf_protect(Rf_allocVector(VECSXP, 5));
    ++protect_count;
    SEXP call = Rf_allocVector(INTSXP, used);
    SET_VECTOR_ELT(frame, 0, call);
    for (R_xlen_t i = 0; i < used; ++i) INTEGER(call)[i] = static_cast<int>(i + 1);
    SEXP computed = Rf_allocVector(STRSXP, used);
    SET_VECTOR_ELT(frame, 1, computed);
    SEXP value_text = Rf_protect(Rf_mkChar("f"));
    SEXP gradient_text = Rf_protect(Rf_mkChar("g"));
    protect_count += 2;
    for (R_xlen_t i = 0; i < used; ++i) {
        SET_STRING_ELT(computed, i, kinds[i] == kValueRow ? value_text : gradient_text);
    }
    SET_VECTOR_ELT(frame, 2, CopyOf(values, used));
    SET_VECTOR_ELT(frame, 3, CopyOf(grad_max, used));
    SET_VECTOR_ELT(frame, 4, CopyOf(elapsed, used));
    Rf_setAttrib(frame, R_NamesSymbol, KeptStrings(&column_names, columns, 5));
    // Row names in R's compact form c(NA, -rows); none for no rows.
    SEXP row_names = Rf_protect(Rf_allocVector(INTSXP, used > 0 ? 2 : 0));
    ++protect_count;
    if (used > 0) {
        INTEGER(row_names)[0] = NA_INTEGER;
        INTEGER(row_names)[1] = -static_cast<int>(used);
    }
    Rf_setAttrib(frame, R_RowNamesSymbol, row_names);
    Rf_setAttrib(frame, R_ClassSymbol, KeptStrings(&frame_class, data_frame, 1));
    Rf_defineVar(Rf_install("history"), frame, env);
    Rf_unprotect(protect_count);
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
