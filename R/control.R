# velmo_control(): the complete, validated control list of velmo().
# It knows every key, its default, its R type and the values the engine
# accepts; velmo() merges the user's `control` through it. The list it
# returns records which keys were given (attribute "given"), so that only
# those can contradict velmo()'s `method`.

# One row per key: name, kind ("int", "dbl", "lgl", "fun"), default, and the
# accepted range. `lo_open` makes the lower bound strict; `extra` holds a
# predicate for the rare key whose rule is not a plain interval.
control_key <- function(name, kind, default, lo = -Inf, hi = Inf,
                        lo_open = FALSE, extra = NULL, rule = NULL) {
    list(name = name, kind = kind, default = default, lo = lo, hi = hi,
         lo_open = lo_open, extra = extra, rule = rule)
}

# The engine keys, in the order the binding reads them.
engine_keys <- list(
    control_key("LBFGS", "lgl", FALSE),
    control_key("memory", "int", 11L,
                extra = function(v) v == 0L || v >= 3L,
                rule = "0 (plain conjugate gradient) or at least 3"),
    control_key("SubCheck", "int", 8L, lo = 0),
    control_key("SubSkip", "int", 4L, lo = 0),
    control_key("eta0", "dbl", 0.001, lo = 0, hi = 1, lo_open = TRUE),
    control_key("eta1", "dbl", 0.9, lo = 0, hi = 1, lo_open = TRUE),
    control_key("eta2", "dbl", 1e-10, lo = 0, hi = 1, lo_open = TRUE),
    control_key("AWolfe", "lgl", FALSE),
    control_key("AWolfeFac", "dbl", 0.001, lo = 0, lo_open = TRUE),
    control_key("Qdecay", "dbl", 0.7, lo = 0, hi = 1),
    control_key("nslow", "int", 1000L, lo = 0),
    control_key("StopRule", "lgl", TRUE),
    control_key("StopFac", "dbl", 0, lo = 0),
    control_key("PertRule", "lgl", TRUE),
    control_key("eps", "dbl", 1e-6, lo = 0, lo_open = TRUE),
    control_key("egrow", "dbl", 10, lo = 0, lo_open = TRUE),
    control_key("QuadStep", "lgl", TRUE),
    control_key("QuadCutOff", "dbl", 1e-12, lo = 0),
    control_key("QuadSafe", "dbl", 1e-10, lo = 0),
    control_key("UseCubic", "lgl", TRUE),
    control_key("CubicCutOff", "dbl", 1e-12, lo = 0),
    control_key("SmallCost", "dbl", 1e-30, lo = 0),
    control_key("debug", "lgl", FALSE),
    control_key("debugtol", "dbl", 1e-10, lo = 0, lo_open = TRUE),
    control_key("step", "dbl", 0, lo = 0),
    control_key("maxit", "int", .Machine$integer.max, lo = 0),
    control_key("ntries", "int", 50L, lo = 0),
    control_key("ExpandSafe", "dbl", 200, lo = 0, lo_open = TRUE),
    control_key("SecantAmp", "dbl", 1.05, lo = 0, lo_open = TRUE),
    control_key("RhoGrow", "dbl", 2, lo = 0, lo_open = TRUE),
    control_key("neps", "int", 5L, lo = 0),
    control_key("nshrink", "int", 10L, lo = 0),
    control_key("nline", "int", 50L, lo = 0),
    control_key("restart_fac", "dbl", 6, lo = 0, lo_open = TRUE),
    control_key("nan_rho", "dbl", 1.3, lo = 0, lo_open = TRUE),
    control_key("nan_decay", "dbl", 0.1, lo = 0, hi = 1, lo_open = TRUE)
)

# Keys handled by velmo() and the routine's optional elements; grad_tol is
# passed on to the engine as it is, reltol as the engine's feps.
r_keys <- list(
    control_key("grad_tol", "dbl", 1e-8, lo = 0, lo_open = TRUE),
    control_key("reltol", "dbl", 0, lo = 0),
    # TRUE and FALSE are accepted as levels 1 and 0.
    control_key("trace", "level", 0L, lo = 0, hi = 2),
    control_key("REPORT", "int", 10L, lo = 1),
    control_key("fnscale", "dbl", 1,
                extra = function(v) v != 0, rule = "a nonzero number"),
    control_key("parscale", "dblvec", 1, lo = 0, lo_open = TRUE),
    control_key("history", "lgl", TRUE),
    control_key("history_max", "int", 10000L, lo = 2),
    control_key("monitor", "fun", NULL)
)

all_keys <- c(engine_keys, r_keys)
names(all_keys) <- vapply(all_keys, `[[`, "", "name")
engine_key_names <- vapply(engine_keys, `[[`, "", "name")
# What the compiled routine reads: the engine keys and the gradient tolerance.
engine_control_keys <- c(engine_key_names, "grad_tol")

control_defaults <- lapply(all_keys, `[[`, "default")

# velmo()'s own defaults where they differ from the engine's (the .Call
# routine keeps the engine's). Chosen on the benchmark of bench/defaults.R,
# on each of two halves of its problems; figures in bench/RESULTS-defaults.md.
#   LBFGS  TRUE: "auto" runs L-BFGS at every n. The subspace scheme needed
#          more gradients on the commonly solved problems of both halves
#          (3,261 against 3,176 and 18,812 against 4,093) and solved no more.
#   maxit  50,000 iterations, so that no run is without end: no solved run
#          of the benchmark needs more than 1,652; an objective with kinks
#          that ran for millions of calls ends with code 2.
# Left at the engine's, with the reason: StopRule (the test relative to
# 1 + |f| calls the start converged when |f| is large there) and reltol
# (off: it stops Meyer's problem far from its minimum with code 0).
velmo_own_defaults <- list(LBFGS = TRUE, maxit = 50000L)
control_defaults[names(velmo_own_defaults)] <- velmo_own_defaults

control_key_names <- names(all_keys)

velmo_control <- function(...) {
    given <- list(...)
    ctrl <- merge_control(given)
    attr(ctrl, "given") <- if (length(given)) names(given) else character()
    ctrl
}

# The entries of a `control` argument that the user set: all of a plain
# list; of a list made by velmo_control(), the keys given to it and any
# entry changed since (a value that is no longer the default).
given_control <- function(control) {
    given <- attr(control, "given", exact = TRUE)
    if (is.null(given)) return(control)
    keys <- names(control)
    changed <- vapply(seq_along(control), function(i) {
        at <- match(keys[i], control_key_names)
        is.na(at) || !identical(control[[i]], control_defaults[[at]])
    }, TRUE)
    control[keys %in% given | changed]
}

# The defaults overridden by the checked entries of `given`, a list.
merge_control <- function(given) {
    if (!length(given)) return(control_defaults)
    keys <- names(given)
    if (is.null(keys) || !all(nzchar(keys)))
        stop("every argument of velmo_control() must be named (key = value)",
             call. = FALSE)
    at <- match(keys, control_key_names)
    if (anyNA(at))
        stop(unknown_key_message(keys[is.na(at)][1L]), call. = FALSE)
    if (length(at) > 1L) {
        dup <- anyDuplicated(at)
        if (dup)
            stop(sprintf("control key '%s' is given more than once", keys[dup]),
                 call. = FALSE)
    }
    out <- control_defaults
    for (i in seq_along(at)) {
        # `out[k] <- list(v)` keeps a NULL monitor as an element.
        out[at[i]] <- list(check_control_value(all_keys[[at[i]]], given[[i]]))
    }
    out
}

unknown_key_message <- function(key) {
    valid <- names(all_keys)
    d <- utils::adist(key, valid, ignore.case = TRUE)[1L, ]
    best <- valid[which.min(d)]
    msg <- sprintf("unknown control key '%s'", key)
    # Suggest only a plausible neighbour, not an arbitrary key.
    if (min(d) <= max(2, nchar(key) %/% 2))
        msg <- sprintf("%s; did you mean '%s'?", msg, best)
    msg
}

# The value `v` given for the key described by `key_def`, converted to the
# key's type; an error naming the key when it is not acceptable.
check_control_value <- function(key_def, v) {
    kind <- key_def$kind
    if (kind == "fun") {
        if (!is.null(v) && !is.function(v))
            bad_control(key_def, "must be a function or NULL; got %s", v)
        return(v)
    }
    if (kind == "dblvec") {
        if (!is.numeric(v) || length(v) < 1L)
            bad_control(key_def, "must be a numeric vector; got %s", v)
    } else if (length(v) != 1L) {
        bad_control(key_def, "must be a single value; got %s", v)
    }
    if (anyNA(v)) bad_control(key_def, "must not be NA")
    if (kind == "level" && is.logical(v)) return(as.integer(v))
    if (kind == "lgl") {
        if (is.logical(v)) return(v)
        if (is.numeric(v) && (v == 0 || v == 1)) return(v == 1)
        bad_control(key_def, "must be TRUE or FALSE; got %s", v)
    }
    if (!is.numeric(v)) bad_control(key_def, "must be numeric; got %s", v)
    if (!all(is.finite(v))) bad_control(key_def, "must be finite")
    if (kind == "int" || kind == "level") {
        if (v != round(v) || abs(v) > .Machine$integer.max)
            bad_control(key_def, sprintf("must be a whole number within the integer range; got %s",
                                      format(v)))
        v <- as.integer(v)
    } else {
        v <- as.double(v)
    }
    lo <- key_def$lo
    in_range <- (if (key_def$lo_open) all(v > lo) else all(v >= lo)) &&
        all(v <= key_def$hi)
    extra <- key_def$extra
    if (!in_range || (!is.null(extra) && !extra(v)))
        bad_control(key_def, sprintf("must be %s; got %s", range_text(key_def),
                                  paste(format(v), collapse = " ")))
    v
}

# Stops with "control key '<name>' <what>"; a "%s" in `what` becomes the
# class and length of `v`.
bad_control <- function(key_def, what, v) {
    if (!missing(v))
        what <- sprintf(what, sprintf("%s of length %d", class(v)[1L], length(v)))
    stop(sprintf("control key '%s' %s", key_def$name, what), call. = FALSE)
}

range_text <- function(key_def) {
    if (!is.null(key_def$rule)) return(key_def$rule)
    lo <- if (is.finite(key_def$lo))
        sprintf("%s %s", if (key_def$lo_open) ">" else ">=", format(key_def$lo))
    hi <- if (is.finite(key_def$hi)) sprintf("<= %s", format(key_def$hi))
    paste(c(lo, hi), collapse = " and ")
}

# engine_mode() reads LBFGS and memory by position.
stopifnot(identical(engine_key_names[1:2], c("LBFGS", "memory")))
