// The record of a run that velmo() asks for, kept in an R environment: the
// evaluation counts and the best point, written there in place while the
// run goes on, the engine's statistics at the end, and the history (one row
// per callback call, thinned evenly once it holds history_max rows), kept
// in the recorder's own memory while the run goes on and bound in the
// environment when it ends. A run that ends in an interrupt or an R error
// leaves everything recorded up to its last completed call; velmo() builds
// its result from these objects.
#ifndef RVELMO2_RECORDER_H
#define RVELMO2_RECORDER_H

#define R_NO_REMAP
#include <Rinternals.h>

#include <chrono>
#include <vector>

namespace VELMO {

// Evaluations really computed so far.
struct Counts {
    int function = 0;
    int gradient = 0;
};

class RunRecorder {
public:
    // Row kinds, as velmo() decodes them.
    static constexpr int kValueRow = 1;
    static constexpr int kGradientRow = 2;
    static constexpr int kCombinedRow = 3;

    // A record for a run with n variables, kept in `env` (an environment);
    // `history`: rows are kept, at most history_max (>= 2) of them; the
    // best point is named by par_names (R NULL: no names). The caller keeps
    // env and par_names protected. Nothing is made before Open().
    RunRecorder(SEXP env, bool history, int history_max, long n, SEXP par_names);
    ~RunRecorder();
    RunRecorder(const RunRecorder&) = delete;
    RunRecorder& operator=(const RunRecorder&) = delete;

    // Binds in the environment: "counts" (integer, named "function" and
    // "gradient"), "best_value" (NA), "iterations" (NA), "final_grad_max"
    // (NA), "status" (NA), "best_substituted" (FALSE) and "rows" (0).
    // "best_par" is bound at the first finite value. With the history, the
    // row vectors "call", "kind", "f", "grad_max", "fn_count", "gr_count"
    // and "elapsed" (one entry per row) and "rows" are bound when the run
    // ends: by Finish(), or by the destructor when the run was left by an
    // exception (an R error or interrupt). Must run under UnwindProtect;
    // should R jump out of it, the destructor still releases what was made.
    void Open();

    // One callback call: a row (when the history is kept) with the counts
    // after it, and the counts. All of the row is written before it counts
    // as a row and "counts" changes, and nothing in between can jump. Never
    // calls R (a longer history may throw std::bad_alloc).
    void AddRow(int kind, double value, double grad_max, const Counts& counts);

    // The counts alone (evaluations that make no row). Never calls R.
    void SetCounts(const Counts& counts);

    // Whether a finite value `engine_value` (the value the engine
    // minimizes) would be a new best point.
    bool Improves(double engine_value) const { return engine_value < best_engine_value; }

    // A new best point: x on the user's scale (n values) and the user's
    // value. Must run under UnwindProtect (the first one allocates).
    void SetBest(const double* x, double value, double engine_value);

    bool has_best() const { return best_par != nullptr; }
    const double* best_point() const { return best_par; }
    double best_user_value() const { return best_value[0]; }
    double best_value_for_engine() const { return best_engine_value; }

    // At the end of a run that produced a result: the status code, the
    // engine's iteration count and final max-abs gradient (NA when the
    // engine did not return them) and whether the best point replaced the
    // engine's; the row vectors are then bound with exactly "rows" entries.
    // Must run under UnwindProtect.
    void Finish(int status, int iterations, double final_grad_max, bool best_substituted);

private:
    enum Slot {
        kRows, kCounts, kBestValue, kBestPar, kIterations, kFinalGradMax, kStatus, kSubstituted,
        kCall, kKind, kValues, kGradMax, kFnCount, kGrCount, kElapsed, kSlots
    };

    void Grow();
    void Compact();
    // Binds the rows kept so far (and "rows") in the environment, once.
    void PublishRows();
    static SEXP SlotSymbol(Slot slot);
    SEXP Bind(Slot slot, SEXPTYPE type, R_xlen_t length);

    SEXP env;
    bool history;
    R_xlen_t history_max;
    long n;
    SEXP par_names;
    SEXP holder;  // preserved list of the bound objects; R NULL until made
    int* rows;
    int* counts;
    double* best_value;
    double* best_par;  // null until the first finite value
    double best_engine_value;  // +Inf before
    int* iterations;
    double* final_grad_max;
    int* status;
    int* substituted;
    // The rows, column by column: each call's row is written in place, and
    // a grown column is a plain copy, with no R object made per row.
    std::vector<int> calls;
    std::vector<int> kinds;
    std::vector<double> values;
    std::vector<double> grad_max;
    std::vector<int> fn_counts;
    std::vector<int> gr_counts;
    std::vector<double> elapsed;
    bool published;     // the rows are bound in the environment
    R_xlen_t capacity;  // rows the columns hold
    R_xlen_t used;      // rows in use
    long long call_count;  // callback calls so far
    long long stride;      // rows kept: calls that are multiples of it...
    bool newest_off_stride;  // ...and the last row, which may be the newest call off it
    std::chrono::steady_clock::time_point start;
    // The rows' clock: the column "elapsed" holds ticks since Open(), the
    // vector published from it seconds (see RowTicks() in recorder.cpp).
    unsigned long long start_ticks;
};

// The largest absolute entry of the n values as R's max(abs(g)) gives it:
// NA when an entry is NA, else NaN when one is NaN; -Inf for n = 0.
double MaxAbs(const double* g, long n);

}  // namespace VELMO

// The .Call routine velmo_history_frame(record): the history data frame of
// a record environment that RunRecorder filled (columns "call", "computed",
// "f", "grad_max", "fn_count", "gr_count", "elapsed"; "computed" is "f",
// "g" or "fg" by row kind), with no rows when the record holds none. The
// columns are the record's vectors; names, row names and class are new, so
// each result owns its frame. Runs no C++ object that needs a destructor,
// so R's errors (out of memory) may jump out of it.
extern "C" SEXP velmo_history_frame(SEXP record);

#endif
