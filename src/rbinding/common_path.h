// velmo()'s common path in compiled code: the argument test and the set-up
// of a run with the default settings (velmo_prepare), and the assembly of
// the "velmo" result from the routine's result list and the run's record
// (velmo_result), which every run uses. The tables they read (the status
// rows and texts, the routine's control templates, the default mode) are
// R's (R/status.R, R/velmo.R), handed over once when the namespace loads
// (velmo_common_tables).
//
// A prepared run is an unnamed list read by position:
//   1 objective list, 2 gradient list, 3 start point (double, no
//   attributes), 4 the routine's control list (its "recorder" any
//   environment, its "par_names" absent: velmo_run, src/rbinding/entry.cpp,
//   passes 5 and 6 beside it), 5 the run's environment (the user's
//   functions as fn, gr, fg; the record), 6 the names of par (character
//   of length n, or NULL), 7 the mode (character), 8 TRUE when maximizing
//   (fnscale < 0: code 22 then means unbounded above), 9 TRUE when the
//   result gets its history frame (at once, but after an interrupt of a
//   bounded run: velmo() then adds it after the bounded fields), 10 the gradient source (a name
//   of function_labels), 11 the box of a bounded run (list(lower, upper,
//   par) as velmo_box() gives it, the control list then holding "lower"
//   and "upper"), or NULL.
#ifndef RVELMO2_COMMON_PATH_H
#define RVELMO2_COMMON_PATH_H

#define R_NO_REMAP
#include <Rinternals.h>

// tables: list(status_rows, unbounded_above_text, best_substituted_text,
// routine_controls, default_mode or NULL, the namespace environment,
// the default history setting, the message of each status row for a
// bounded run (beside status_rows)).
// Returns NULL.
extern "C" SEXP velmo_common_tables(SEXP tables);

// The prepared run (see above) when the arguments are those of the common
// case with the defaults: par a plain (no class) finite double or integer
// vector of length >= 1; fn, gr and fg functions or NULL, with fn or fg
// given and not both gr and fg; hessian a plain TRUE or FALSE; control an
// empty list. `wrapped`: NULL, or list(fn1, gr1, fg1), the functions the
// run calls (the closures that pass velmo()'s `...` on). `lower`, `upper`:
// velmo()'s bounds (their defaults -Inf and Inf when not given), which
// must pass velmo_box_check (src/rbinding/bounds.h); when no bound is
// finite the run is the unconstrained one. R NULL for anything else:
// velmo() then takes its full path, which tests every argument and names
// the culprit (and checks the bounds with their messages and warnings).
extern "C" SEXP velmo_prepare(SEXP par, SEXP fn, SEXP gr, SEXP fg, SEXP hessian, SEXP control,
                              SEXP wrapped, SEXP lower, SEXP upper);

// The "velmo" result of a prepared run: `out` is the routine's result list,
// or NULL when an interrupt ended the run (code 20, the record's best point
// or the start). Fields par, value, counts, convergence, stopped_by,
// message, iterations, method, and history when the prepared run says so;
// for a bounded run that ended in the routine (not interrupted) also
// projected_gradient and active from the record (active named as par) and
// the bounded message of the code; class "velmo". An integer (the code)
// when the code has no status row.
extern "C" SEXP velmo_result(SEXP out, SEXP prepared);

#endif
