# velmo(): the user-facing minimizer. Checks the arguments once, merges the
# control list, maps `method` onto the engine's modes, calls the compiled
# routine once and assembles the "velmo" result.
#
# Every setting takes the same path: the routine calls the user's functions
# itself and applies the scaling, the numerical gradient, the fg cache, the
# result checks, the trace and the monitor, and it keeps the run's record
# (counts, best point, history) in a private environment. The result is
# assembled from that record by compiled code (velmo_result,
# src/rbinding/common_path.cpp), also after an interrupt; the common case
# (the defaults, plain arguments, bounds that pass the compiled box check)
# is tested and set up by compiled code too (velmo_prepare), every other
# call by velmo_full().

method_names <- c("auto", "cg", "lbfgs", "subspace")

# What the routine calls the user's functions in its messages, by the
# gradient source ("function": fn and gr; "numerical": fn alone;
# "combined": fg, with or without fn for values alone).
function_labels <- list(
    "function" = c(objective = "fn", gradient = "gr"),
    numerical = c(objective = "fn", gradient = "fn"),
    combined_fn = c(objective = "fn", gradient = "fg"),
    combined = c(objective = "fg", gradient = "fg"))

# The settings velmo() reads itself, taken out of the merged control list
# in one step: each `$` on the whole list searches all its names.
setting_keys <- c("reltol", "history", "history_max", "parscale", "fnscale",
                  "trace", "REPORT", "monitor", "precision_tol")

# The templates below are made from the control defaults by
# make_routine_templates() when the namespace loads (R/zzz.R).
# engine_defaults: the engine keys and grad_tol at their defaults, what an
# empty `control` passes on. routine_controls: the routine's control list
# for each gradient source (the names of function_labels): the engine keys,
# then the elements every run passes, with function_labels, gradient and
# objective_is_combined of that source already set. The common path passes
# a template as it is, the full path a copy with its settings set by
# position (cheaper than building the list each time); at_*: those
# positions. The recorder of a template is a placeholder: the routine takes
# the run's environment and the names of par from the prepared run
# (velmo_run), and reads the history settings only beside a recorder.
engine_defaults <- NULL
default_settings <- NULL
routine_controls <- NULL
at_engine <- NULL
at_feps <- NULL
at_feps_grad <- NULL
at_history <- NULL
at_history_max <- NULL
default_mode <- NULL

make_routine_templates <- function() {
    engine_defaults <<- control_defaults[engine_control_keys]
    default_settings <<- control_defaults[setting_keys]
    routine <- c(engine_defaults,
                 list(feps = default_settings$reltol,
                      feps_grad = change_test_confirmation(default_settings$reltol,
                                                           default_settings$precision_tol),
                      feps_fall = precision_fall, recorder = emptyenv(),
                      history = default_settings$history,
                      history_max = default_settings$history_max,
                      numbered_names = TRUE, point_name = "par", checks = TRUE))
    routine_controls <<- lapply(names(function_labels), function(source) {
        ctrl <- c(routine, list(function_labels = function_labels[[source]],
                                gradient = if (source == "combined_fn") "combined" else source))
        if (source == "combined") ctrl$objective_is_combined <- TRUE
        ctrl
    })
    names(routine_controls) <<- names(function_labels)
    at_engine <<- seq_along(engine_defaults)
    at_feps <<- match("feps", names(routine))
    at_feps_grad <<- match("feps_grad", names(routine))
    at_history <<- match("history", names(routine))
    at_history_max <<- match("history_max", names(routine))
    # The mode of a run with the defaults when it does not depend on the
    # number of variables (NULL when it does: velmo_prepare() then leaves
    # such runs to the full path).
    default_mode <<- if (engine_defaults$LBFGS || engine_defaults$memory == 0L)
                         engine_mode(engine_defaults, 1L)
    invisible()
}

# Hands velmo_prepare() and velmo_result() their tables, once: the status
# rows and texts of R/status.R, the templates above and the message of each
# row for a bounded run (the grad_tol stop names the projected gradient;
# projected_text(), R/bounds.R) (the order is the one
# src/rbinding/common_path.h lists).
register_common_tables <- function()
    .Call(velmo_common_tables,
          list(status_rows, unbounded_above_text, best_substituted_text, routine_controls,
               default_mode, topenv(), default_settings$history,
               lapply(status_rows, function(row)
                   if (!is.null(row))
                       if (row$stopped_by == "grad_tol") projected_text(row$message) else row$message)))

# The private environment of a run: a new environment (the frame of this
# call, cheaper to make than new.env() and three assignments) in which the
# routine finds the user's functions under fixed names, a function not
# given being NULL and never called, and keeps the run's record.
run_environment <- function(fn, gr, fg) environment()

velmo <- function(par, fn, gr = NULL, ..., fg = NULL,
                  method = c("auto", "cg", "lbfgs", "subspace"),
                  control = list(), hessian = FALSE, lower = -Inf, upper = Inf) {
    if (missing(fn)) fn <- NULL
    # `...` is captured here, once: the routine and the Hessian call these
    # closures with the point alone, so no name in `...` can meet an
    # argument of an internal function. (NULL: no `...`, the user's
    # functions are called as they are.)
    wrapped <- if (...length())
                   list(if (!is.null(fn)) function(par) fn(par, ...),
                        if (!is.null(gr)) function(par) gr(par, ...),
                        if (!is.null(fg)) function(par) fg(par, ...))
    # The common case, the defaults with plain arguments and bounds that
    # pass the compiled box check, is tested and set up by compiled code
    # (velmo_prepare, src/rbinding/common_path.cpp); anything else, and
    # every argument that is not acceptable, takes the full path, which
    # names the culprit.
    run <- if (missing(method))
               .Call(velmo_prepare, par, fn, gr, fg, hessian, control, wrapped, lower, upper)
    if (is.null(run))
        return(velmo_full(par, fn, gr, fg, wrapped, if (missing(method)) "auto" else method,
                          control, hessian, lower, upper, missing(lower) && missing(upper)))
    out <- call_routine(run)
    res <- .Call(velmo_result, out, run)
    if (is.null(out)) {
        res <- unusual_result(res, out)
        if (!is.null(run[[11L]])) res <- interrupted_box(res, run[[11L]], run[[5L]], run[[9L]])
    } else if (!is.list(res)) res <- unusual_result(res, out)
    # (out[[6L]], the routine's code, is NULL after an interrupt; run[[11L]]
    # the box of a bounded run.)
    if (hessian || any(out[[6L]] == precision_codes)) {
        if (is.null(wrapped)) wrapped <- list(fn, gr, fg)
        if (any(out[[6L]] == precision_codes))
            res <- precision_stop(res, run[[3L]], wrapped[[1L]], wrapped[[2L]], wrapped[[3L]],
                                  default_settings$parscale, default_settings$fnscale,
                                  default_settings$precision_tol, run[[11L]])
        if (hessian)
            res$hessian <- velmo_hessian(unname(res$par), wrapped[[1L]], wrapped[[2L]], wrapped[[3L]],
                                         default_settings$parscale, default_settings$fnscale,
                                         run[[6L]], function_labels[[run[[10L]]]], run[[11L]])
    }
    res
}

# The bounded fields and the history of a bounded run that an interrupt
# ended (velmo_result adds them to every other bounded result), in the
# order velmo_result gives them.
interrupted_box <- function(res, limits, run, history) {
    res <- bounded_fields(res, limits, run)
    if (history) res$history <- history_frame(run)
    res
}

# velmo() with any settings: `method` as given (or "auto"), `no_box` when
# neither bound was given. `wrapped` as in velmo().
velmo_full <- function(par, fn, gr, fg, wrapped, method, control, hessian, lower, upper, no_box) {
    # The checks are written as few tests (each test costs time in short
    # runs); bad_arguments() finds the culprit.
    if (!identical(method, "auto")) method <- check_method(method)
    if (!is.numeric(par) || !all(is.finite(par)) ||
        !(is.function(fn) || is.null(fn)) || !(is.function(gr) || is.null(gr)) ||
        !(is.null(fg) || is.function(fg)) || (is.null(fn) && is.null(fg)) ||
        !(is.null(fg) || is.null(gr)) ||
        !(is.logical(hessian) && length(hessian) == 1L && !is.na(hessian)) ||
        !is.list(control))
        bad_arguments(par, fn, gr, fg, hessian, control)

    n <- length(par)
    if (length(control)) {
        given <- given_control(control)
        ctrl <- merge_control(given)
        if (method != "auto") ctrl <- apply_method(method, ctrl, names(given))
        engine_ctrl <- ctrl[engine_control_keys]
        settings <- ctrl[setting_keys]
        parscale <- settings$parscale
        if (length(parscale) != 1L && length(parscale) != n)
            stop(sprintf("control key 'parscale' has length %d; it must have length 1 or %d (the length of 'par')",
                         length(parscale), n), call. = FALSE)
    } else {
        engine_ctrl <- if (method == "auto") engine_defaults
                       else apply_method(method, engine_defaults, character())
        settings <- default_settings
        parscale <- settings$parscale
    }
    par_names <- names(par)
    if (!is.null(par_names)) par_names <- as.character(par_names)
    x0 <- as.double(par)
    box <- if (no_box) NULL else velmo_box(lower, upper, x0, par_names)
    if (!is.null(box)) x0 <- box$par

    if (is.null(wrapped)) {
        fn1 <- fn
        gr1 <- gr
        fg1 <- fg
    } else {
        fn1 <- wrapped[[1L]]
        gr1 <- wrapped[[2L]]
        fg1 <- wrapped[[3L]]
    }
    if (n == 0L) return(empty_result(x0, fn1, fg1))

    run <- run_environment(fn1, gr1, fg1)
    if (is.null(fg)) {
        objective_list <- list(function.name = "fn", env = run)
        if (is.null(gr)) {
            gradient_list <- objective_list
            source <- "numerical"
        } else {
            gradient_list <- list(function.name = "gr", env = run)
            source <- "function"
        }
    } else {
        gradient_list <- list(function.name = "fg", env = run)
        if (is.null(fn)) {
            objective_list <- gradient_list
            source <- "combined"
        } else {
            objective_list <- list(function.name = "fn", env = run)
            source <- "combined_fn"
        }
    }

    routine_ctrl <- routine_controls[[source]]
    fnscale <- settings$fnscale
    trace <- settings$trace
    if (length(control) || method != "auto") routine_ctrl[at_engine] <- engine_ctrl
    if (length(control)) {
        routine_ctrl[[at_feps]] <- settings$reltol
        routine_ctrl[[at_feps_grad]] <- change_test_confirmation(settings$reltol, settings$precision_tol)
        routine_ctrl[[at_history]] <- settings$history
        routine_ctrl[[at_history_max]] <- settings$history_max
        if (any(parscale != 1))
            routine_ctrl$parscale <- if (length(parscale) == 1L) rep(parscale, n) else parscale
        if (fnscale != 1) routine_ctrl$fnscale <- fnscale
        if (trace > 0L) {
            routine_ctrl$trace <- trace
            routine_ctrl$REPORT <- settings$REPORT
        }
        if (!is.null(settings$monitor)) routine_ctrl$monitor <- settings$monitor
    }
    if (!is.null(box)) routine_ctrl[c("lower", "upper")] <- box[c("lower", "upper")]
    mode <- engine_mode(engine_ctrl, n)

    if (trace > 0L)
        cat(sprintf("velmo: %s method, %d variable%s\n", mode, n, plural(n)))
    # Laid out as velmo_prepare() makes a run (src/rbinding/common_path.h).
    prepared <- list(objective_list, gradient_list, x0, routine_ctrl, run, par_names,
                     mode, fnscale < 0, settings$history, source, box)
    out <- call_routine(prepared)
    res <- .Call(velmo_result, out, prepared)
    if (is.null(out)) {
        res <- unusual_result(res, out)
        if (!is.null(box)) res <- interrupted_box(res, box, run, settings$history)
    } else if (!is.list(res)) res <- unusual_result(res, out)

    if (any(res$convergence == precision_codes))
        res <- precision_stop(res, x0, fn1, gr1, fg1, parscale, fnscale, settings$precision_tol, box)
    if (hessian)
        res$hessian <- velmo_hessian(unname(res$par), fn1, gr1, fg1, parscale,
                                     fnscale, par_names, function_labels[[source]], box)
    if (trace > 0L) {
        counts <- res$counts
        cat(sprintf("velmo: stopped with code %d, %s; f = %.10g after %d function evaluation%s and %d gradient evaluation%s\n",
                    res$convergence, res$message, res$value,
                    counts[["function"]], plural(counts[["function"]]),
                    counts[["gradient"]], plural(counts[["gradient"]])))
    }
    res
}

# velmo_result()'s result `res` for the routine's result `out` when the
# run was interrupted (out is NULL; res is the best point seen) or ended
# with a code that has no status row (res is the code).
unusual_result <- function(res, out) {
    if (!is.list(res)) unknown_code(res)
    evaluations <- res$counts[["function"]]
    warning(sprintf("velmo was interrupted after %d function evaluation%s; returning the best point found",
                    evaluations, plural(evaluations)),
            call. = FALSE)
    res
}

# Stops with the message about the first argument that is not acceptable.
bad_arguments <- function(par, fn, gr, fg, hessian, control) {
    if (!is.numeric(par))
        stop(sprintf("'par' must be a numeric vector; got %s", describe_class(par)),
             call. = FALSE)
    if (!all(is.finite(par)))
        stop("'par' must be finite (no NA, NaN or Inf)", call. = FALSE)
    if (is.null(fn) && is.null(fg))
        stop("'fn' must be a function (or give 'fg', which returns value and gradient)",
             call. = FALSE)
    functions <- list(fn = fn, gr = gr, fg = fg)
    for (what in names(functions)) {
        f <- functions[[what]]
        if (!is.null(f) && !is.function(f))
            stop(sprintf("'%s' must be a function; got %s", what, describe_class(f)),
                 call. = FALSE)
    }
    if (!is.null(fg) && !is.null(gr))
        stop("give either 'gr' or 'fg', not both", call. = FALSE)
    if (!(is.logical(hessian) && length(hessian) == 1L && !is.na(hessian)))
        stop(sprintf("'hessian' must be TRUE or FALSE; got %s", describe_class(hessian)),
             call. = FALSE)
    stop(sprintf("'control' must be a list; got %s", describe_class(control)),
         call. = FALSE)
}

# The routine's result list, or NULL when an interrupt ended the run. The
# handler leaves through a promise that returns from this function: the
# same jump as tryCatch(interrupt = ) makes (the routine's C++ frames are
# unwound on the way), at a third of its cost, which counts in short runs.
# The promise is the default of an argument no caller gives (as cheap as a
# promise gets; delayedAssign() costs as much as the handler itself).
call_routine <- function(run, interrupted = return(NULL))
    withCallingHandlers(.Call(velmo_run, run), interrupt = function(e) interrupted)

# The plural ending for a count (NA, as the iterations of an interrupted
# run, is plural: "NA iterations").
plural <- function(k) if (!is.na(k) && k == 1L) "" else "s"

check_method <- function(method) {
    if (identical(method, method_names)) return("auto")
    if (is.character(method) && length(method) == 1L && !is.na(method) && nzchar(method)) {
        hit <- pmatch(method, method_names)
        if (!is.na(hit)) return(method_names[hit])
    }
    stop(sprintf("'method' must be one of \"auto\", \"cg\", \"lbfgs\" or \"subspace\"; got %s",
                 if (is.character(method) && length(method) == 1L)
                     sprintf("\"%s\"", method) else describe_class(method)),
         call. = FALSE)
}

# What an argument is, for messages: the class of an object (a factor is
# "factor", a data frame "data.frame"), the names of a list, else the type.
describe_class <- function(v) {
    if (is.object(v)) return(class(v)[1L])
    if (is.list(v) && !is.null(names(v)))
        return(sprintf("a list with elements %s",
                       paste0("\"", names(v), "\"", collapse = ", ")))
    if (is.list(v)) return("an unnamed list")
    typeof(v)
}

# No variables: nothing to optimize; the objective is evaluated once.
empty_result <- function(x0, fn1, fg1) {
    label <- if (is.null(fn1)) "fg" else "fn"
    r <- if (is.null(fn1)) call_fg(fg1, x0) else call_fn(fn1, x0)
    v <- if (is.null(fn1) && is.list(r)) r[["value"]] else r
    if (!(is.numeric(v) || (is.logical(v) && all(is.na(v)))) || length(v) != 1L)
        stop(sprintf("objective function '%s' in velmo must return a single number; it returned %s of length %d",
                     label, describe_class(v), length(v)), call. = FALSE)
    structure(list(par = x0, value = as.double(v),
                   counts = c(`function` = 1L, gradient = 0L),
                   convergence = 0L, stopped_by = "no_variables",
                   message = "no variables to optimize", iterations = 0L,
                   method = "none"),
              class = "velmo")
}

# "cg" is memory = 0, "lbfgs" sets LBFGS, "subspace" keeps LBFGS off. A
# control entry the user set (`given`: the names of those entries) that
# says otherwise is an error rather than being overridden; the defaults
# give way.
apply_method <- function(method, ctrl, given) {
    if (method == "cg") {
        if (ctrl$memory != 0L && any(given == "memory"))
            method_contradiction(method, ctrl, "memory",
                                 "the plain conjugate gradient method keeps no memory")
        if (ctrl$LBFGS && any(given == "LBFGS"))
            method_contradiction(method, ctrl, "LBFGS",
                                 "L-BFGS needs memory, which \"cg\" turns off")
        ctrl$memory <- 0L
    } else if (method == "lbfgs") {
        if (!ctrl$LBFGS && any(given == "LBFGS"))
            method_contradiction(method, ctrl, "LBFGS", "\"lbfgs\" turns it on")
        if (ctrl$memory == 0L)
            method_contradiction(method, ctrl, "memory",
                                 "L-BFGS needs a memory of at least 3")
        ctrl$LBFGS <- TRUE
    } else if (method == "subspace") {
        if (ctrl$LBFGS && any(given == "LBFGS"))
            method_contradiction(method, ctrl, "LBFGS",
                                 "the subspace scheme runs with LBFGS off")
        if (ctrl$memory == 0L)
            method_contradiction(method, ctrl, "memory",
                                 "the subspace scheme needs a memory of at least 3")
        # With n <= memory the subspace would be the whole space: the
        # engine then runs its quasi-Newton iteration over all of it.
        ctrl$LBFGS <- FALSE
    }
    ctrl
}

method_contradiction <- function(method, ctrl, key, why)
    stop(sprintf("method = \"%s\" contradicts control$%s = %s: %s",
                 method, key, format(ctrl[[key]]), why), call. = FALSE)

# The mode the engine runs with these settings (`ctrl`: the engine keys,
# of which LBFGS and memory come first).
engine_mode <- function(ctrl, n) {
    memory <- ctrl[[2L]]
    if (memory == 0L) return("cg")
    if (ctrl[[1L]] || memory >= n) return("lbfgs")
    "subspace"
}
