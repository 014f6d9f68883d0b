// The trace of velmo() (control$trace 1 or 2): a line per REPORT-th
// function evaluation (every one at level 2), printed with Rprintf, with the
// value and the largest absolute gradient entry at the same point, or "."
// when no gradient is known there.
#ifndef RVELMO2_TRACE_H
#define RVELMO2_TRACE_H

#include <vector>

namespace VELMO {

class TraceLog {
public:
    // level 0 prints nothing; `report` >= 1.
    TraceLog(int level, int report, long n);

    bool on() const { return level > 0; }

    // A gradient computed at the engine's point y (n values) whose largest
    // absolute entry on the user's scale is grad_max.
    void NoteGradient(const double* y, double grad_max);

    // The function value computed at y, after `count` function evaluations:
    // a line when one is due.
    void NoteValue(const double* y, double value, int count);

    // Value and gradient computed together (fg).
    void NoteValueAndGradient(double value, double grad_max, int count);

private:
    void Print(double value, bool gradient_known, double grad_max, int count);

    int level;
    int report;
    long n;
    int next_count;  // the function count at which the next line is due
    std::vector<double> gradient_point;  // where the last gradient was computed
    bool gradient_known;
    double gradient_max;
};

}  // namespace VELMO

#endif
