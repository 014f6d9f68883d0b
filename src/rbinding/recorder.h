// The record of a run that velmo() asks for, kept in an R environment and
// written in place while the run goes on: the evaluation counts, the best
// point, the engine's statistics at the end, and the history (one row per
// callback call, thinned evenly once it holds history_max rows). A run that
// ends in an interrupt or an R error leaves everything recorded up to its
// last completed call; velmo() builds its result from these objects.
#ifndef RVELMO2_RECORDER_H
#define RVELMO2_RECORDER_H

#define R_NO_REMAP
#include <Rinternals.h>

#include <chrono>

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
    // (NA), "status" (NA), "best_substituted" (FALSE) and "rows" (0); with
    // the history also the row vectors "call", "kind", "f", "grad_max",
    // "fn_count", "gr_count" and "elapsed", whose first "rows" entries are
    // the rows. "best_par" is bound at the first finite value. Must run
    // under UnwindProtect; should R jump out of it, the destructor still
    // releases what was made.
    void Open();

    // One callback call: a row (when the history is kept) with the counts
    // after it, and the counts. All of the row is written before "rows" and
    // "counts" change, and nothing in between can jump. Must run under
    // UnwindProtect (a longer history allocates).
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
    SEXP Trim(Slot slot);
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
    int* calls;
    int* kinds;
    double* values;
    double* grad_max;
    int* fn_counts;
    int* gr_counts;
    double* elapsed;
    R_xlen_t capacity;  // rows the row vectors hold
    R_xlen_t used;      // rows in use
    long long call_count;  // callback calls so far
    long long stride;      // rows kept: calls that are multiples of it...
    bool newest_off_stride;  // ...and the last row, which may be the newest call off it
    std::chrono::steady_clock::time_point start;
};

// The largest absolute entry of the n values as R's max(abs(g)) gives it:
// NA when an entry is NA, else NaN when one is NaN; -Inf for n = 0.
double MaxAbs(const double* g, long n);

}  // namespace VELMO

#endif
