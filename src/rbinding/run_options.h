// What velmo() adds to a plain run, read from the optional elements of the
// control list. Every element is read only when present (an absent or NULL
// element keeps the plain behaviour) and a malformed one is refused with a
// std::runtime_error naming it.
#ifndef RVELMO2_RUN_OPTIONS_H
#define RVELMO2_RUN_OPTIONS_H

#define R_NO_REMAP
#include <Rinternals.h>

#include <climits>
#include <string>
#include <vector>

#include "binding.h"

namespace VELMO {

// Where gradients come from.
enum class GradientSource {
    kFunction,   // the function named by the gradient list
    kNumerical,  // central differences of the objective
    kCombined,   // the gradient list names fg, which returns value and gradient
};

struct RunOptions {
    SEXP recorder_env = R_NilValue;  // "recorder": an environment for the record
    bool history = true;             // "history"
    int history_max = INT_MAX;       // "history_max": rows kept at most (>= 2)
    SEXP par_names = R_NilValue;     // "par_names": character, length n
    bool numbered_names = false;     // "numbered_names"
    std::string point_name;          // "point_name": a plain name; empty when absent
    bool has_feps = false;           // "feps" (>= 0) given
    double feps = 0.0;
    bool has_feps_grad = false;      // "feps_grad" (>= 0): the change test's confirmation
    double feps_grad = 0.0;
    bool has_feps_fall = false;      // "feps_fall" (> 0)
    double feps_fall = 0.0;
    std::vector<double> parscale;    // "parscale": n values > 0; empty when absent
    double fnscale = 1.0;            // "fnscale": finite, nonzero
    GradientSource gradient = GradientSource::kFunction;  // "gradient"
    bool objective_is_combined = false;  // "objective_is_combined"
    int trace = 0;                   // "trace": 0, 1 or 2
    int report = 10;                 // "REPORT": >= 1
    SEXP monitor = R_NilValue;       // "monitor": an R function
    bool checks = false;             // "checks"
    std::string objective_label = "fn";  // "function_labels": c(objective =, gradient =)
    std::string gradient_label = "gr";
};

// The names of the optional elements, in the order velmo() writes them.
constexpr int kOptionalCount = 19;
extern const char* const kOptionalElements[kOptionalCount];

// Reads the optional elements (all but "grad_tol") from an index of the
// control list; n is the number of variables.
RunOptions ReadRunOptions(ListIndex& control, long n);

}  // namespace VELMO

#endif
