// RunRecorder: the counts, best point, final statistics and history rows of
// a run, bound in an environment. Rows are added in place in the recorder's
// columns, which grow by doubling up to history_max rows; a full history
// keeps every other row and then records every other call, so no call pays
// for more than writing its row and memory stays bounded. The columns
// become R vectors once, when the run ends.
#include "recorder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace VELMO {

namespace {

// Rows the columns hold at first.
constexpr R_xlen_t kFirstCapacity = 64;

// The names the record's objects are bound under, by slot.
const char* const kSlotNames[] = {"rows", "counts", "best_value", "best_par", "iterations", "final_grad_max",
                                  "status", "best_substituted", "call", "kind", "f", "grad_max", "fn_count",
                                  "gr_count", "elapsed"};

template <typename T>
void CopyRows(T* to, const T* from, R_xlen_t rows) {
    if (rows > 0) std::memcpy(to, from, static_cast<std::size_t>(rows) * sizeof(T));
}

template <typename T>
void Resize(std::vector<T>& column, R_xlen_t rows) {
    column.resize(static_cast<std::size_t>(rows));
}

// The clock of the rows, read once per row. On x86 the processor's
// time-stamp counter: a read costs a third of a steady_clock read, which
// is a percent or two of a cheap evaluation. Its ticks are turned into
// seconds when the rows are published, by the steady_clock time of the
// run so far over the ticks counted meanwhile; elsewhere the ticks are
// steady_clock's own.
inline unsigned long long RowTicks() {
#if defined(__x86_64__) || defined(__i386__)
    return __rdtsc();
#else
    return static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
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
      calls(),
      kinds(),
      values(),
      grad_max(),
      fn_counts(),
      gr_counts(),
      elapsed(),
      published(false),
      capacity(0),
      used(0),
      call_count(0),
      stride(1),
      newest_off_stride(false),
      start(std::chrono::steady_clock::now()),
      start_ticks(RowTicks()) {}

void RunRecorder::Open() {
    start = std::chrono::steady_clock::now();
    start_ticks = RowTicks();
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
    // (The strings are the print names of symbols, never freed: looked up
    // once instead of at every run.)
    static SEXP function_text = nullptr;
    static SEXP gradient_text = nullptr;
    if (function_text == nullptr) {
        function_text = PRINTNAME(Rf_install("function"));
        gradient_text = PRINTNAME(Rf_install("gradient"));
    }
    SEXP count_names = Rf_protect(Rf_allocVector(STRSXP, 2));
    SET_STRING_ELT(count_names, 0, function_text);
    SET_STRING_ELT(count_names, 1, gradient_text);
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
    rows = INTEGER(Bind(kRows, INTSXP, 1));
    rows[0] = 0;
}

RunRecorder::~RunRecorder() {
    if (holder == R_NilValue) return;
    if (history && !published && rows != nullptr) {
        // The run was left by an exception (an R error or interrupt, or a
        // failure of the routine): the rows recorded so far stay readable.
        // Not through UnwindProtect: its token holds the pending jump. Should
        // binding them fail in turn (out of memory), the record keeps no
        // rows and the first failure is the one reported.
        R_ToplevelExec([](void* recorder) { static_cast<RunRecorder*>(recorder)->PublishRows(); }, this);
    }
    R_ReleaseObject(holder);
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
    // Each column is resized before the row is written: an allocation
    // failure leaves the rows so far intact.
    Resize(calls, grown);
    Resize(kinds, grown);
    Resize(values, grown);
    Resize(grad_max, grown);
    Resize(fn_counts, grown);
    Resize(gr_counts, grown);
    Resize(elapsed, grown);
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
        const unsigned long long now = RowTicks();
        elapsed[slot] = now > start_ticks ? static_cast<double>(now - start_ticks) : 0.0;
        // The stride is a power of 2.
        newest_off_stride = (call_count & (stride - 1)) != 0;
        used = slot + 1;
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
    if (history) PublishRows();
}

void RunRecorder::PublishRows() {
    if (published) return;
    CopyRows(INTEGER(Bind(kCall, INTSXP, used)), calls.data(), used);
    CopyRows(INTEGER(Bind(kKind, INTSXP, used)), kinds.data(), used);
    CopyRows(REAL(Bind(kValues, REALSXP, used)), values.data(), used);
    CopyRows(REAL(Bind(kGradMax, REALSXP, used)), grad_max.data(), used);
    CopyRows(INTEGER(Bind(kFnCount, INTSXP, used)), fn_counts.data(), used);
    CopyRows(INTEGER(Bind(kGrCount, INTSXP, used)), gr_counts.data(), used);
    // Ticks to seconds since Open(). (Should the counter not have moved,
    // every row is at 0.)
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const unsigned long long now = RowTicks();
    const unsigned long long ticks = now > start_ticks ? now - start_ticks : 0;
    const double per_tick = ticks > 0 ? seconds / static_cast<double>(ticks) : 0.0;
    double* seconds_column = REAL(Bind(kElapsed, REALSXP, used));
    for (R_xlen_t i = 0; i < used; ++i) seconds_column[i] = elapsed[i] * per_tick;
    // "rows" last: velmo() reads no rows until all of them are bound.
    rows[0] = static_cast<int>(used);
    published = true;
}

namespace {

// The frame's columns, and the record slots they come from ("computed":
// decoded from the kinds).
constexpr int kFrameColumns = 7;
const char* const kFrameNames[kFrameColumns] = {"call", "computed", "f", "grad_max", "fn_count", "gr_count",
                                                "elapsed"};
const char* const kFrameSources[kFrameColumns] = {"call", "kind", "f", "grad_max", "fn_count", "gr_count",
                                                  "elapsed"};
constexpr SEXPTYPE kFrameTypes[kFrameColumns] = {INTSXP, STRSXP, REALSXP, REALSXP, INTSXP, INTSXP, REALSXP};
// The "computed" texts of the row kinds 1 to 3.
const char* const kKindTexts[3] = {"f", "g", "fg"};

// The record's vector `symbol` when it is of `type` with `rows` entries.
bool HasColumn(SEXP record, SEXP symbol, SEXPTYPE type, R_xlen_t rows) {
    SEXP column = Rf_findVarInFrame(record, symbol);
    return TYPEOF(column) == type && Rf_xlength(column) == rows;
}

}  // namespace

}  // namespace VELMO

// Built here rather than by data.frame() or attribute assignments in R,
// which cost more than a short run.
extern "C" SEXP velmo_history_frame(SEXP record) {
    using VELMO::kFrameColumns;
    // Symbols and the print names of symbols are never freed: made once.
    static SEXP sources[kFrameColumns] = {};
    static SEXP names_text[kFrameColumns] = {};
    static SEXP kind_text[3] = {};
    static SEXP rows_symbol = nullptr;
    static SEXP frame_class = nullptr;
    if (frame_class == nullptr) {
        for (int i = 0; i < kFrameColumns; ++i) {
            sources[i] = Rf_install(VELMO::kFrameSources[i]);
            names_text[i] = PRINTNAME(Rf_install(VELMO::kFrameNames[i]));
        }
        for (int i = 0; i < 3; ++i) kind_text[i] = PRINTNAME(Rf_install(VELMO::kKindTexts[i]));
        rows_symbol = Rf_install("rows");
        frame_class = PRINTNAME(Rf_install("data.frame"));
    }
    if (!Rf_isEnvironment(record)) Rf_error("velmo_history_frame: the record must be an environment");
    // The routine binds the columns with exactly `rows` entries when the
    // run ends, however it ends; none when it could not bind them.
    SEXP rows_value = Rf_findVarInFrame(record, rows_symbol);
    R_xlen_t rows = TYPEOF(rows_value) == INTSXP && Rf_xlength(rows_value) == 1 && INTEGER(rows_value)[0] > 0
                        ? INTEGER(rows_value)[0]
                        : 0;
    for (int i = 0; i < kFrameColumns && rows > 0; ++i) {
        const SEXPTYPE type = i == 1 ? INTSXP : VELMO::kFrameTypes[i];
        if (!VELMO::HasColumn(record, sources[i], type, rows)) rows = 0;
    }
    SEXP frame = Rf_protect(Rf_allocVector(VECSXP, kFrameColumns));
    for (int i = 0; i < kFrameColumns; ++i) {
        if (rows == 0) {
            SET_VECTOR_ELT(frame, i, Rf_allocVector(VELMO::kFrameTypes[i], 0));
        } else if (i != 1) {
            SET_VECTOR_ELT(frame, i, Rf_findVarInFrame(record, sources[i]));
        }
    }
    if (rows > 0) {
        const int* kinds = INTEGER(Rf_findVarInFrame(record, sources[1]));
        SEXP computed = Rf_allocVector(STRSXP, rows);
        SET_VECTOR_ELT(frame, 1, computed);
        for (R_xlen_t i = 0; i < rows; ++i) {
            const int kind = kinds[i];
            SET_STRING_ELT(computed, i, kind >= 1 && kind <= 3 ? kind_text[kind - 1] : NA_STRING);
        }
    }
    SEXP names = Rf_protect(Rf_allocVector(STRSXP, kFrameColumns));
    for (int i = 0; i < kFrameColumns; ++i) SET_STRING_ELT(names, i, names_text[i]);
    Rf_setAttrib(frame, R_NamesSymbol, names);
    // Compact row names, as R stores 1..rows; none for no rows.
    SEXP row_names = Rf_protect(Rf_allocVector(INTSXP, rows > 0 ? 2 : 0));
    if (rows > 0) {
        INTEGER(row_names)[0] = NA_INTEGER;
        INTEGER(row_names)[1] = -static_cast<int>(rows);
    }
    Rf_setAttrib(frame, R_RowNamesSymbol, row_names);
    SEXP klass = Rf_protect(Rf_allocVector(STRSXP, 1));
    SET_STRING_ELT(klass, 0, frame_class);
    Rf_setAttrib(frame, R_ClassSymbol, klass);
    Rf_unprotect(4);
    return frame;
}

namespace VELMO {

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
