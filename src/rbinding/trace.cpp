// TraceLog: when a trace line is due and what it says. The engine asks for
// the gradient and then the value at one point, so the line of a value
// shows the gradient only when the last gradient was computed at exactly
// that point; a gradient of another point is never shown beside a value.
#include "trace.h"

#define R_NO_REMAP
#include <R_ext/Print.h>

#include <cstring>

namespace VELMO {

TraceLog::TraceLog(int level, int report, long n)
    : level(level),
      report(level >= 2 ? 1 : report),
      n(n),
      next_count(1),
      gradient_point(level > 0 ? static_cast<std::size_t>(n) : 0),
      gradient_known(false),
      gradient_max(0.0) {}

void TraceLog::NoteGradient(const double* y, double grad_max) {
    if (level <= 0) return;
    if (n > 0) std::memcpy(gradient_point.data(), y, static_cast<std::size_t>(n) * sizeof(double));
    gradient_known = true;
    gradient_max = grad_max;
}

void TraceLog::NoteValue(const double* y, double value, int count) {
    if (level <= 0 || count < next_count) return;
    const bool same_point =
        gradient_known &&
        (n == 0 || std::memcmp(gradient_point.data(), y, static_cast<std::size_t>(n) * sizeof(double)) == 0);
    Print(value, same_point, gradient_max, count);
}

void TraceLog::NoteValueAndGradient(double value, double grad_max, int count) {
    if (level <= 0 || count < next_count) return;
    Print(value, true, grad_max, count);
}

void TraceLog::Print(double value, bool known, double grad_max, int count) {
    next_count = count + report;
    const char* plural = count == 1 ? "" : "s";
    if (known) {
        Rprintf("velmo %8d evaluation%s  f = %-17.10g max|g| = %.4g\n", count, plural, value, grad_max);
    } else {
        Rprintf("velmo %8d evaluation%s  f = %-17.10g max|g| = .\n", count, plural, value);
    }
}

}  // namespace VELMO
