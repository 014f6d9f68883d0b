// The record of a run that velmo() asks the adapters to keep: one row per
// callback call (what was computed, the value or the largest absolute
// gradient entry, the elapsed seconds), the numbers of value and gradient
// calls, and the best point evaluated so far. Everything lives in R vectors
// bound in an R environment from the start and is written in place, so a
// run that ends in an interrupt or an R error leaves all that was recorded
// up to its last completed call in that environment.
#ifndef RVELMO2_RECORDER_H
#define RVELMO2_RECORDER_H

#define R_NO_REMAP
#include <Rinternals.h>

#include <chrono>

namespace VELMO {

class RunRecorder {
public:
    // Row kinds, as velmo() decodes them.
    static constexpr int kValueRow = 1;
    static constexpr int kGradientRow = 2;

    // A record for a run with n variables, kept in `env` (an environment);
    // `history`: one row per call. Nothing is made before Open().
    RunRecorder(SEXP env, bool history, long n);

    // Binds in the environment: "rows" (integer, rows recorded), "counts"
    // (integer, named "function" and "gradient") and "best_value" (double,
    // NA until a best point exists); with the history also the row vectors
    // "kind", "f", "grad_max" and "elapsed", whose first "rows" entries are
    // the rows. "best_par" (the best point, n doubles) is bound when the
    // first finite value arrives. Must run under UnwindProtect; should R
    // jump out of it, the destructor still releases what was made.
    void Open();
    ~RunRecorder();
    RunRecorder(const RunRecorder&) = delete;
    RunRecorder& operator=(const RunRecorder&) = delete;

    // A value computed at x (n doubles). It becomes the best point when it
    // is finite and below the best value so far. Must run under
    // UnwindProtect (a longer history or the first best point allocates).
    void RecordValue(const double* x, double value);

    // A gradient computed (n doubles; null when the engine discarded it).
    // Must run under UnwindProtect.
    void RecordGradient(const double* g);

    // At the normal end of a run, with the history: binds "history", the
    // rows as a data frame with columns call (1, 2, ...), computed ("f" or
    // "g"), f, grad_max and elapsed. Must run under UnwindProtect.
    void Finish();

private:
    // Slots of `holder`, which keeps every R object of the record
    // protected however the environment is changed.
    enum Slot { kRows, kCounts, kBestValue, kBestPar, kKind, kValues, kGradMax, kElapsed, kSlots };

    void AddRow(int kind, double value, double grad_max);
    void Grow();
    SEXP Bind(Slot slot, const char* name, SEXPTYPE type, R_xlen_t length);

    SEXP env;
    bool history;
    long n;
    SEXP holder;  // preserved list of the bound objects; R NULL until made
    int* rows;
    int* counts;
    double* best_value;
    double* best_par;  // null until the first best point
    double best;       // best value so far; +Inf before
    int* kinds;
    double* values;
    double* grad_max;
    double* elapsed;
    R_xlen_t capacity;  // rows the row vectors hold
    R_xlen_t used;      // rows recorded
    std::chrono::steady_clock::time_point start;
};

// The largest absolute entry of the n values as R's max(abs(g)) gives it:
// NA when an entry is NA, else NaN when one is NaN; -Inf for n = 0.
double MaxAbs(const double* g, long n);

}  // namespace VELMO

#endif
