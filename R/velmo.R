# velmo(): the user-facing minimizer. Checks the arguments, merges the
# control list, maps `method` onto the engine's modes, runs the compiled
# routine once and assembles the "velmo" result. Interrupts and monitor
# stops end the run with the best point seen instead of an error.
#
# Two ways to run: with fn and gr and none of scaling, trace or monitor (the
# common case), the routine calls the user's functions directly and keeps
# the history, the counts and the best point itself (run_direct()); every
# other setting goes through the R callbacks of new_callbacks()
# (run_wrapped()).

# Convergence codes of the R layer, beside the engine's 0 to 12.
status_interrupted <- 20L
status_monitor <- 21L

velmo <- function(par, fn, gr = NULL, ..., fg = NULL,
                  method = c("auto", "cg", "lbfgs", "subspace"),
                  control = list(), hessian = FALSE) {
    # match.arg() costs more than a short run's evaluations; it is only
    # needed for a partial or invalid name.
    if (missing(method)) {
        method <- "auto"
    } else if (!(is.character(method) && length(method) == 1L &&
                 method %in% c("auto", "cg", "lbfgs", "subspace"))) {
        method <- match.arg(method)
    }
    if (!is.numeric(par))
        stop(sprintf("'par' must be a numeric vector; got %s",
                     describe_type(par)), call. = FALSE)
    if (any(!is.finite(par)))
        stop("'par' must be finite (no NA, NaN or Inf)", call. = FALSE)
    if (missing(fn)) fn <- NULL
    if (is.null(fn) && is.null(fg))
        stop("'fn' must be a function (or give 'fg', which returns value and gradient)",
             call. = FALSE)
    check_function(fn, "fn")
    check_function(gr, "gr")
    check_function(fg, "fg")
    if (!is.null(fg) && !is.null(gr))
        stop("give either 'gr' or 'fg', not both", call. = FALSE)
    if (!is.logical(hessian) || length(hessian) != 1L || is.na(hessian))
        stop("'hessian' must be TRUE or FALSE", call. = FALSE)
    if (!is.list(control))
        stop(sprintf("'control' must be a list; got %s", describe_type(control)),
             call. = FALSE)
    ctrl <- merge_control(control)

    par_names <- names(par)
    n <- length(par)
    if (n == 0L) return(empty_result(par, fn, fg, ...))
    x0 <- as.double(par)
    parscale <- ctrl$parscale
    if (length(parscale) != 1L && length(parscale) != n)
        stop(sprintf("control key 'parscale' has length %d; it must have length 1 or %d (the length of 'par')",
                     length(parscale), n), call. = FALSE)
    ctrl <- apply_method(method, ctrl, names(control))
    mode <- engine_mode(ctrl, n)

    if (is.null(fg) && !is.null(gr) && ctrl$trace == 0L &&
        is.null(ctrl$monitor) && ctrl$fnscale == 1 && all(parscale == 1))
        return(run_direct(x0, fn, gr, par_names, ctrl, mode, hessian, ...))
    if (length(parscale) == 1L) parscale <- rep(parscale, n)
    run_wrapped(x0, par, fn, gr, fg, par_names, parscale, ctrl, mode, hessian, ...)
}

# The routine calls fn and gr (bound under fixed names in a private
# environment; closures over `...` when there are extra arguments) and
# records into `rec`: the history rows, the counts and the best point,
# which are there even when an interrupt ends the run. Results that are not
# a plain number or a double vector of length n go through the same checks
# as in the R callbacks. The point variables are numbered (x_1, x_2) rather
# than named after the clock, so that repeated runs reuse two symbols
# instead of making new ones, which R would keep for the whole session.
run_direct <- function(x0, fn, gr, par_names, ctrl, mode, hessian, ...) {
    # Enclosed by the package namespace, as the R callbacks are. A few
    # variables: a plain frame is as fast to search as a hashed one and
    # cheaper to make.
    env <- new.env(hash = FALSE, parent = environment(run_direct))
    if (...length()) {
        env$fn <- function(p) fn(p, ...)
        env$gr <- function(p) gr(p, ...)
    } else {
        env$fn <- fn
        env$gr <- gr
    }
    rec <- new.env(hash = FALSE, parent = emptyenv())
    engine_control <- c(ctrl, list(recorder = rec, par_names = par_names,
                                   value_check = direct_value_check,
                                   gradient_check = direct_gradient_check,
                                   numbered_names = TRUE))
    out <- tryCatch(
        .Call(velmou_wrapper, list(function.name = "fn", env = env),
              list(function.name = "gr", env = env), x0, engine_control),
        interrupt = function(e) NULL)

    counts <- rec$counts
    if (is.null(counts)) counts <- c(`function` = 0L, gradient = 0L)
    if (is.null(out)) {
        convergence <- status_interrupted
        message <- "interrupted by the user"
        x <- rec$best_par
        if (is.null(x)) {
            x <- x0
            value <- NA_real_
        } else {
            value <- rec$best_value
        }
        warning(sprintf("velmo was interrupted after %d function evaluations; returning the best point found",
                        counts[["function"]]), call. = FALSE)
    } else {
        x <- out[[1L]]
        value <- out[[2L]]
        convergence <- out[[6L]]
        message <- out[[5L]]
    }
    names(x) <- par_names
    res <- list(par = x, value = value, counts = counts,
                convergence = convergence, message = message, method = mode)
    if (ctrl$history) res$history <- recorded_history(rec)
    if (hessian) {
        n <- length(x0)
        cb <- new_callbacks(n, fn, gr, NULL, par_names, rep(1, n), ctrl, ...)
        res$hessian <- velmo_hessian(cb, unname(x), rep(1, n), 1, par_names,
                                     numeric = FALSE)
    }
    class(res) <- "velmo"
    res
}

# The checks of run_direct(), applied by the routine to results that are
# not plain: they return what can be used or stop as the R callbacks do.
direct_value_check <- function(v)
    if (is.numeric(v) && length(v) == 1L) v else check_value(v, "fn")

direct_gradient_check <- function(g, n)
    if (is.double(g) && length(g) == n) g else check_gradient(g, "gr", n)

# The history data frame: made by the routine at the end of a run, else
# (the run was interrupted) assembled from the rows it recorded in `rec`.
recorded_history <- function(rec) {
    h <- rec$history
    if (!is.null(h)) return(h)
    rows <- rec$rows
    if (is.null(rows) || rows == 0L) return(empty_history())
    r <- seq_len(rows)
    # Built directly: data.frame() costs more than a short run.
    h <- list(call = r, computed = history_kinds[rec$kind[r] + 1L],
              f = rec$f[r], grad_max = rec$grad_max[r],
              elapsed = rec$elapsed[r])
    attr(h, "row.names") <- c(NA_integer_, -rows)
    class(h) <- "data.frame"
    h
}

empty_history <- function() {
    h <- list(call = integer(), computed = character(), f = numeric(),
              grad_max = numeric(), elapsed = numeric())
    attr(h, "row.names") <- integer()
    class(h) <- "data.frame"
    h
}

# Every other setting: the R callbacks of new_callbacks() apply the scaling,
# compute numerical gradients, serve fg, call the monitor and print the
# trace; they record the history and the best point themselves.
run_wrapped <- function(x0, par, fn, gr, fg, par_names, parscale, ctrl, mode,
                        hessian, ...) {
    n <- length(x0)
    cb <- new_callbacks(n, fn, gr, fg, par_names, parscale, ctrl, ...)
    engine_control <- c(ctrl[engine_control_keys], list(numbered_names = TRUE))
    if (ctrl$trace > 0L)
        cat(sprintf("velmo: %s method, %d variable%s\n", mode, n,
                    if (n == 1L) "" else "s"))

    run <- function()
        .Call(velmou_wrapper,
              list(function.name = "value_callback", env = cb),
              list(function.name = "gradient_callback", env = cb),
              x0 / parscale, engine_control)
    # Each handler costs time to set up; the monitor's only when there is one.
    out <- if (is.null(ctrl$monitor))
        tryCatch(run(), interrupt = function(e) status_interrupted)
    else
        tryCatch(run(), interrupt = function(e) status_interrupted,
                 velmo_monitor_stop = function(e) status_monitor)

    if (is.list(out)) {
        x <- out[[1L]] * parscale
        names(x) <- par_names
        value <- out[[2L]] * ctrl$fnscale
        convergence <- out[[6L]]
        message <- out[[5L]]
    } else {
        # Stopped early: the best point seen, or the start if none was.
        convergence <- out
        if (is.null(cb$best_p)) {
            x <- par
            value <- NA_real_
        } else {
            x <- cb$best_p
            value <- as.vector(cb$best_f) * ctrl$fnscale
        }
        x <- as.double(x)
        names(x) <- par_names
        message <- if (convergence == status_interrupted)
            "interrupted by the user" else "stopped by the monitor"
        if (convergence == status_interrupted)
            warning(sprintf("velmo was interrupted after %d function evaluations; returning the best point found",
                            evaluation_counts(cb)[["function"]]), call. = FALSE)
    }

    counts <- evaluation_counts(cb)
    res <- list(par = x, value = value, counts = counts,
                convergence = convergence, message = message, method = mode)
    if (ctrl$history) res$history <- assemble_history(cb)
    if (hessian)
        res$hessian <- velmo_hessian(cb, x / parscale, parscale, ctrl$fnscale,
                                     par_names, numeric = is.null(gr) && is.null(fg))
    if (ctrl$trace > 0L)
        cat(sprintf("velmo: stopped with code %d %s; f = %.10g after %d function and %d gradient evaluations\n",
                    convergence, message, value, counts[["function"]],
                    counts[["gradient"]]))
    class(res) <- "velmo"
    res
}

check_function <- function(f, what) {
    if (!is.null(f) && !is.function(f))
        stop(sprintf("'%s' must be a function; got %s", what, describe_type(f)),
             call. = FALSE)
}

# No variables: nothing to optimize; the objective is evaluated once.
empty_result <- function(par, fn, fg, ...) {
    if (!is.null(fn)) {
        v <- fn(par, ...)
    } else {
        r <- fg(par, ...)
        v <- if (is.list(r)) r[["value"]] else as.vector(r)
    }
    if (!is.numeric(v) || length(v) != 1L)
        v <- check_value(v, if (is.null(fn)) "fg" else "fn")
    structure(list(par = as.double(par), value = as.double(v),
                   counts = c(`function` = 1L, gradient = 0L),
                   convergence = 0L, message = "no variables to optimize",
                   method = "none"),
              class = "velmo")
}

# "cg" is memory = 0, "lbfgs" sets LBFGS, "subspace" keeps LBFGS off;
# "auto" leaves both as they are. A control entry the user gave that says
# otherwise is an error rather than being overridden. (`given`: the names
# of the user's control list.)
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

# The mode the engine runs with these settings.
engine_mode <- function(ctrl, n) {
    if (ctrl$memory == 0L) return("cg")
    if (ctrl$LBFGS || ctrl$memory >= n) return("lbfgs")
    "subspace"
}

assemble_history <- function(cb) {
    rows <- cb$i
    if (rows == 0L) return(empty_history())
    r <- seq_len(rows)
    stamps <- cb$h_t[r]
    if (is.na(stamps[rows])) stamps[rows] <- unclass(Sys.time())
    # Rows between two stamped rows (the first and the last are stamped) are
    # interpolated linearly in the row number.
    known <- !is.na(stamps)
    if (all(known)) {
        elapsed <- stamps - cb$t_start
    } else {
        lo <- cummax(r * known)
        up <- r
        up[!known] <- rows
        hi <- rev(cummin(rev(up)))
        span <- hi - lo
        span[span == 0L] <- 1L
        elapsed <- stamps[lo] + (r - lo) / span * (stamps[hi] - stamps[lo]) -
            cb$t_start
    }
    # Built directly: data.frame() costs more than a short run.
    structure(list(call = r,
                   computed = history_kinds[cb$h_kind[r] + 1L],
                   f = cb$h_f[r],
                   grad_max = cb$h_g[r],
                   elapsed = elapsed),
              class = "data.frame", row.names = c(NA_integer_, -rows))
}

# Hessian of fn at the solution by central differences of the gradient, on
# the engine's scale, then returned on the user's scale and symmetrized. The
# step is eps^(1/3) * max(|x_j|, 1) with an analytic gradient and 1e-4 *
# max(|x_j|, 1) when the gradient is itself a difference quotient. These
# evaluations are not part of `counts`.
velmo_hessian <- function(cb, x, parscale, fnscale, par_names, numeric) {
    n <- length(x)
    rel <- if (numeric) 1e-4 else numgrad_step
    h <- rel * pmax(abs(x), 1)
    # These evaluations are not part of the run: no history, monitor or trace.
    cb$record <- FALSE
    cb$has_monitor <- FALSE
    cb$trace <- 0L
    cb$after <- FALSE
    H <- matrix(0, n, n)
    w <- x + 0
    for (j in seq_len(n)) {
        up <- x[j] + h[j]
        down <- x[j] - h[j]
        w[j] <- up
        g_up <- cb$plain_gradient(w, numgrad_step)
        w[j] <- down
        g_down <- cb$plain_gradient(w, numgrad_step)
        w[j] <- x[j]
        H[, j] <- (g_up - g_down) / (up - down)
    }
    H <- 0.5 * (H + t(H))
    H <- H * fnscale / outer(parscale, parscale)
    if (!is.null(par_names)) dimnames(H) <- list(par_names, par_names)
    H
}
