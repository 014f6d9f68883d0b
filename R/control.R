# velmo_control(): the complete, validated control list of velmo().
# It knows every key, its default, its R type and the values the engine
# accepts (the engine keys and their defaults as the compiled code reports
# them); velmo() merges the user's `control` through it. The list it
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

# The engine keys, their order, R types and defaults are the compiled key
# table's and cg_default's: velmo_engine_defaults() reports them when the
# namespace loads (engine_key_rows()). What R adds to them is kept here.

# The values velmo accepts for an engine key, by name; a key without an
# entry accepts any value of its type.
engine_key_ranges <- list(
    memory = list(extra = function(v) v == 0L || v >= 3L,
                  rule = "0 (plain conjugate gradient) or at least 3"),
    SubCheck = list(lo = 0),
    SubSkip = list(lo = 0),
    eta0 = list(lo = 0, hi = 1, lo_open = TRUE),
    eta1 = list(lo = 0, hi = 1, lo_open = TRUE),
    eta2 = list(lo = 0, hi = 1, lo_open = TRUE),
    AWolfeFac = list(lo = 0, lo_open = TRUE),
    Qdecay = list(lo = 0, hi = 1),
    nslow = list(lo = 0),
    StopFac = list(lo = 0),
    eps = list(lo = 0, lo_open = TRUE),
    egrow = list(lo = 0, lo_open = TRUE),
    QuadCutOff = list(lo = 0),
    QuadSafe = list(lo = 0),
    CubicCutOff = list(lo = 0),
    SmallCost = list(lo = 0),
    debugtol = list(lo = 0, lo_open = TRUE),
    step = list(lo = 0),
    maxit = list(lo = 0),
    ntries = list(lo = 0),
    ExpandSafe = list(lo = 0, lo_open = TRUE),
    SecantAmp = list(lo = 0, lo_open = TRUE),
    RhoGrow = list(lo = 0, lo_open = TRUE),
    neps = list(lo = 0),
    nshrink = list(lo = 0),
    nline = list(lo = 0),
    restart_fac = list(lo = 0, lo_open = TRUE),
    nan_rho = list(lo = 0, lo_open = TRUE),
    nan_decay = list(lo = 0, hi = 1, lo_open = TRUE)
)

# Engine keys read as integers whose only use is on or off: velmo takes and
# keeps them as TRUE or FALSE.
engine_switch_keys <- c("LBFGS", "AWolfe")

# Keys handled by velmo() and the routine's optional elements; grad_tol is
# passed on to the engine as it is, reltol as the engine's feps.
r_keys <- list(
    control_key("grad_tol", "dbl", 1e-8, lo = 0, lo_open = TRUE),
    # 1e-10: chosen on the defaults benchmark (bench/RESULTS-defaults.md):
    # with the precision stop's confirmation it halves the gradients of half
    # A (2,461 against 4,987) and saves 42 % on half B, solving the same
    # problems, every one with code 0; 1e-8 saves more but stops Powell's
    # badly scaled problem at 80 % of the benchmark's bound on f.
    control_key("reltol", "dbl", 1e-10, lo = 0),
    # The precision stop (R/precision.R); 0 turns it off.
    control_key("precision_tol", "dbl", 1e-4, lo = 0),
    # TRUE and FALSE are accepted as levels 1 and 0.
    control_key("trace", "level", 0L, lo = 0, hi = 2),
    control_key("REPORT", "int", 10L, lo = 1),
    control_key("fnscale", "dbl", 1,
                extra = function(v) v != 0, rule = "a nonzero number"),
    control_key("parscale", "dblvec", 1, lo = 0, lo_open = TRUE),
    control_key("history", "lgl", TRUE),
    control_key("history_max", "int", 10000L, lo = 2),
    # Called as monitor(par, value).
    control_key("monitor", "fun", NULL, extra = function(v) takes_arguments(v, 2L),
                rule = "a function of two arguments (par, value)")
)

# Can `f` be called with `k` unnamed arguments? Its formals, or `...`,
# must have room for them (a primitive's are those of args()).
takes_arguments <- function(f, k) {
    formal <- names(formals(if (is.primitive(f)) args(f) else f))
    if (is.null(formal) && is.primitive(f)) return(TRUE)
    any(formal == "...") || length(formal) >= k
}

# velmo's own defaults of engine keys, where they differ from cg_default's
# (the .Call routine keeps the engine's); they replace the engine's when the
# namespace loads. (The R-only keys carry theirs in their rows above.)
# Chosen on the benchmark of bench/defaults.R, on each of two halves of its
# problems; figures in bench/RESULTS-defaults.md.
#   LBFGS  TRUE: "auto" runs L-BFGS at every n. The subspace scheme needed
#          more gradients on the commonly solved problems of both halves
#          (3,261 against 3,176 and 18,812 against 4,093) and solved no more.
#   maxit  50,000 iterations, so that no run is without end: no solved run
#          of the benchmark needs more than 1,652; an objective with kinks
#          that ran for millions of calls ends with code 2.
# Left at the engine's, with the reason: StopRule (the test relative to
# 1 + |f| calls the start converged when |f| is large there). velmo's
# reltol (the engine's feps, off there) is on, confirmed by the precision
# stop's tests (R/precision.R): unconfirmed it stopped Meyer's problem far
# from its minimum with code 0.
velmo_engine_key_defaults <- list(LBFGS = TRUE, maxit = 50000L)

# The rows of the engine keys: one per key of `engine` (the list that
# velmo_engine_defaults() returns), in its order, with the kind of its R
# type, its engine default, and its range from engine_key_ranges; then
# velmo's own defaults on top, each checked as a given value would be.
engine_key_rows <- function(engine) {
    keys <- names(engine)
    unknown <- setdiff(c(names(engine_key_ranges), engine_switch_keys,
                         names(velmo_engine_key_defaults)), keys)
    if (length(unknown))
        stop(sprintf("velmo's control settings name keys the engine does not have: %s",
                     paste(unknown, collapse = ", ")), call. = FALSE)
    rows <- lapply(keys, function(key) {
        value <- engine[[key]]
        kind <- if (is.logical(value) || key %in% engine_switch_keys) "lgl"
                else if (is.integer(value)) "int" else "dbl"
        if (kind == "lgl") value <- value != 0
        do.call(control_key, c(list(key, kind, value), engine_key_ranges[[key]]))
    })
    names(rows) <- keys
    for (key in names(velmo_engine_key_defaults))
        rows[[key]]$default <- check_control_value(rows[[key]], velmo_engine_key_defaults[[key]])
    unname(rows)
}

# The tables of all keys, made by make_control_tables() when the namespace
# loads (R/zzz.R): the engine keys first, in the engine's order, then the
# R-only keys.
all_keys <- NULL
engine_key_names <- NULL
# What the compiled routine reads: the engine keys and the gradient tolerance.
engine_control_keys <- NULL
control_defaults <- NULL
control_key_names <- NULL

make_control_tables <- function(engine) {
    keys <- c(engine_key_rows(engine), r_keys)
    names(keys) <- vapply(keys, `[[`, "", "name")
    all_keys <<- keys
    engine_key_names <<- names(engine)
    engine_control_keys <<- c(engine_key_names, "grad_tol")
    control_defaults <<- lapply(keys, `[[`, "default")
    control_key_names <<- names(keys)
    # engine_mode() reads LBFGS and memory by position.
    stopifnot(identical(engine_key_names[1:2], c("LBFGS", "memory")))
    invisible()
}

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

# The control keys of optim() and nlminb() that velmo does not have, by
# name: the solver they belong to, and velmo's counterpart ("" for none).
# A user coming from those solvers is told what to use instead; the nearest
# key by spelling would mislead (ndeps is not neps, abstol is not reltol).
peer_keys <- local({
    rows <- list(
        c("pgtol", "optim()'s L-BFGS-B", "grad_tol"),
        c("factr", "optim()'s L-BFGS-B", "reltol"),
        c("lmm", "optim()'s L-BFGS-B", "memory"),
        c("ndeps", "optim()", ""),
        c("abstol", "optim()", ""),
        c("type", "optim()'s CG", ""),
        c("alpha", "optim()'s Nelder-Mead", ""),
        c("beta", "optim()'s Nelder-Mead", ""),
        c("gamma", "optim()'s Nelder-Mead", ""),
        c("warn.1d.NelderMead", "optim()", ""),
        c("temp", "optim()'s SANN", ""),
        c("tmax", "optim()'s SANN", ""),
        c("iter.max", "nlminb()", "maxit"),
        c("eval.max", "nlminb()", "maxit"),
        c("rel.tol", "nlminb()", "reltol"),
        c("abs.tol", "nlminb()", ""),
        c("x.tol", "nlminb()", ""),
        c("xf.tol", "nlminb()", ""),
        c("step.min", "nlminb()", ""),
        c("step.max", "nlminb()", ""),
        c("sing.tol", "nlminb()", ""),
        c("scale.init", "nlminb()", ""),
        c("diff.g", "nlminb()", ""))
    list(key = vapply(rows, `[`, "", 1L), solver = vapply(rows, `[`, "", 2L),
         counterpart = vapply(rows, `[`, "", 3L))
})

# What is said of a peer's key beyond "unknown": a note for the keys whose
# counterpart is not a plain renaming.
peer_key_notes <- c(
    factr = " (reltol is about factr times 2.2e-16)",
    eval.max = " (velmo limits iterations, not evaluations)",
    ndeps = " (the step of the numerical gradient is fixed, see ?velmo)")

unknown_key_message <- function(key) {
    msg <- sprintf("unknown control key '%s'", key)
    peer <- match(key, peer_keys$key)
    if (!is.na(peer)) {
        counterpart <- peer_keys$counterpart[peer]
        note <- peer_key_notes[key]
        return(sprintf("%s: it is a key of %s; %s%s", msg, peer_keys$solver[peer],
                       if (nzchar(counterpart))
                           sprintf("velmo's counterpart is '%s'", counterpart)
                       else "velmo has no counterpart",
                       if (is.na(note)) "" else note))
    }
    valid <- names(all_keys)
    d <- utils::adist(key, valid, ignore.case = TRUE)[1L, ]
    best <- valid[which.min(d)]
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
        extra <- key_def$extra
        if (!is.null(v) && !is.null(extra) && !extra(v))
            bad_control(key_def, sprintf("must be %s; got function(%s)", key_def$rule,
                                         paste(names(formals(v)), collapse = ", ")))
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
