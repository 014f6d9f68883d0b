# The R functions that the compiled engine calls during a run of velmo()
# that needs more than fn and gr called as they are (scaling, numerical
# gradients, fg, a monitor, the trace; run_direct() covers the rest).
# new_callbacks() builds them in a fresh environment: they call the user's
# fn, gr or fg with the user's `...`, apply parscale and fnscale, check what
# comes back, count what was really computed, record the history, track the
# best point, call the monitor and print trace lines. The engine finds them
# there by the fixed names "value_callback" and "gradient_callback"; nothing
# of the user's text is ever pasted into a call.
#
# Per-evaluation cost matters (a cheap objective is called thousands of
# times), so every option is decided once and the callbacks test plain
# logical flags; the history lives in preallocated vectors that grow by
# doubling, and the clock is read only every so often (see stamp()). The
# state lives in a hashed environment: look-up in a function frame is a
# linear search, and every `<<-` of a callback paid for it. The callbacks
# are byte code compiled once, when the package is installed, and evaluated
# in that environment for each run (defining them in new_callbacks() and
# moving them with `environment<-` would drop their byte code).

# Row kinds of the history, coded 0 to 4. Rows of kinds 1 ("f" from fn) and
# 2 ("g" from gr) are the count of those evaluations when the history is
# recorded, so the hot paths need no counter besides the row number; kinds 3
# (fg) and 4 (numerical gradient) are counted in nf and ng as they happen.
history_kinds <- c("cached", "f", "g", "fg", "g")

# Relative step of the central differences for gradients: the cube root of
# the machine epsilon balances truncation (h^2) against rounding (eps / h).
numgrad_step <- .Machine$double.eps^(1 / 3)

new_callbacks <- function(n, fn, gr, fg, par_names, parscale, ctrl, ...) {
    # The user's functions with `...` bound: closures of this frame, which
    # holds the dots; without extra arguments the functions themselves.
    dots <- ...length() > 0L
    state <- new.env(hash = TRUE, parent = topenv())
    state$n <- n
    state$fn <- fn
    state$gr <- gr
    state$fg <- fg
    state$call_fn <- if (dots) function(p) fn(p, ...) else fn
    state$call_gr <- if (dots) function(p) gr(p, ...) else gr
    state$call_fg <- if (dots) function(p) fg(p, ...) else fg
    state$par_names <- par_names
    state$parscale <- parscale
    state$ctrl <- ctrl
    eval(callback_code, state)
    state
}

# Run in the state environment of new_callbacks(): sets up the state and
# defines the callbacks.
callback_code <- compiler::compile(quote({
    fscale <- ctrl$fnscale
    scaled <- any(parscale != 1)
    fscaled <- fscale != 1
    named <- !is.null(par_names)
    record <- ctrl$history
    trace <- ctrl$trace
    report_every <- if (trace >= 2L) 1L else ctrl$REPORT
    monitor <- ctrl$monitor
    has_monitor <- !is.null(monitor)
    has_fn <- !is.null(fn)
    after <- has_monitor || trace > 0L
    short <- n <= 100L # see max_abs()

    # Evaluations not represented by history rows of kinds 1 and 2; see
    # evaluation_counts().
    nf <- 0L
    ng <- 0L
    fn_rows <- 0L

    # History: one row per callback call, in chunks that double in size.
    i <- 0L
    cap <- 256L
    h_kind <- integer(cap)
    h_f <- rep(NA_real_, cap)
    h_g <- rep(NA_real_, cap)
    h_t <- rep(NA_real_, cap)
    # Reading the clock costs about as much as a cheap objective, so rows are
    # time-stamped every `stride` calls, with the stride adapted so that
    # stamps come roughly every millisecond; rows in between are
    # interpolated when the history is assembled.
    t_next <- 1L
    stride <- 1L
    t_start <- unclass(Sys.time())
    t_last <- t_start

    best_f <- Inf # on the engine's scale (divided by fnscale)
    best_p <- NULL # on the user's scale, with names

    last_gmax <- NA_real_
    report_next <- 1L

    # fg: the last point and its results, so that the engine's usual pair
    # (gradient, then value at the same point) costs one call.
    cache_x <- NULL
    cache_f <- NA_real_
    cache_g <- NULL

    stamp <- function() {
        now <- unclass(Sys.time())
        h_t[i] <<- now
        if (now - t_last < 1e-3) {
            if (stride < 4096L) stride <<- 2L * stride
        } else if (now - t_last > 1e-2 && stride > 1L) {
            stride <<- stride %/% 2L
        }
        t_last <<- now
        if (i >= cap) {
            cap <<- 2L * cap
            length(h_kind) <<- cap
            length(h_f) <<- cap
            length(h_g) <<- cap
            length(h_t) <<- cap
        }
        t_next <<- min(i + stride, cap)
    }

    # `from_fn`: the evaluation came from fn_value_callback, which counts it
    # only through its history row.
    after_value <- function(p, v, from_fn) {
        if (from_fn && record) fn_rows <<- fn_rows + 1L
        if (has_monitor) {
            stop_now <- monitor(p, v)
            if (isTRUE(stop_now)) stop(monitor_stop())
        }
        count <- nf + fn_rows
        if (trace > 0L && count >= report_next) {
            cat(sprintf("velmo %8d evaluations  f = %-17.10g max|g| = %.4g\n",
                        count, v, last_gmax))
            report_next <<- count + report_every
        }
    }

    fn_value_callback <- function(x) {
        p <- x
        if (scaled) p <- x * parscale
        if (named) names(p) <- par_names
        v <- call_fn(p)
        if (!is.numeric(v) || length(v) != 1L) v <- check_value(v, "fn")
        if (record) {
            i <<- i + 1L
            if (i >= t_next) stamp()
            h_kind[i] <<- 1L
            h_f[i] <<- v
        } else {
            nf <<- nf + 1L
        }
        u <- v
        if (fscaled) v <- v / fscale
        # NA < best_f && FALSE is FALSE: only a finite value can be the best.
        if (v < best_f && is.finite(v)) {
            best_f <<- v
            best_p <<- p
        }
        if (after) after_value(p, u, TRUE)
        v
    }

    fn_gradient_callback <- function(x) {
        p <- x
        if (scaled) p <- x * parscale
        if (named) names(p) <- par_names
        g <- call_gr(p)
        if (!is.double(g) || length(g) != n) g <- check_gradient(g, "gr", n)
        if (record) {
            i <<- i + 1L
            if (i >= t_next) stamp()
            h_kind[i] <<- 2L
            h_g[i] <<- if (short) max(abs(g)) else max(max(g), -min(g))
        } else {
            ng <<- ng + 1L
        }
        if (trace > 0L) last_gmax <<- max_abs(g)
        if (scaled) g <- g * parscale
        if (fscaled) g <- g / fscale
        g
    }

    # The same two for the default settings (history on; no scaling,
    # monitor or trace): the flags above cost time at every call.
    default_value_callback <- function(x) {
        p <- x
        if (named) names(p) <- par_names
        v <- call_fn(p)
        if (!is.numeric(v) || length(v) != 1L) v <- check_value(v, "fn")
        i <<- i + 1L
        if (i >= t_next) stamp()
        h_kind[i] <<- 1L
        h_f[i] <<- v
        if (v < best_f && is.finite(v)) {
            best_f <<- v
            best_p <<- p
        }
        v
    }

    default_gradient_callback <- function(x) {
        p <- x
        if (named) names(p) <- par_names
        g <- call_gr(p)
        if (!is.double(g) || length(g) != n) g <- check_gradient(g, "gr", n)
        i <<- i + 1L
        if (i >= t_next) stamp()
        h_kind[i] <<- 2L
        h_g[i] <<- if (short) max(abs(g)) else max(max(g), -min(g))
        g
    }

    # The objective on the engine's scale, for difference quotients: counted,
    # but not recorded, tracked or monitored.
    plain_value <- function(x) {
        p <- x
        if (scaled) p <- x * parscale
        if (named) names(p) <- par_names
        v <- call_fn(p)
        if (!is.numeric(v) || length(v) != 1L) v <- check_value(v, "fn")
        nf <<- nf + 1L
        if (fscaled) v / fscale else v
    }

    # Central differences on the engine's scale with the step
    # h_j = eps^(1/3) * max(|x_j|, 1); dividing by the difference of the two
    # points actually evaluated removes the rounding of x_j +- h_j.
    difference_gradient <- function(x, rel_step = numgrad_step) {
        g <- numeric(n)
        h <- rel_step * pmax(abs(x), 1)
        w <- x + 0 # a private copy that is perturbed in place
        for (j in seq_len(n)) {
            xj <- x[j]
            up <- xj + h[j]
            down <- xj - h[j]
            w[j] <- up
            f_up <- plain_value(w)
            w[j] <- down
            f_down <- plain_value(w)
            w[j] <- xj
            g[j] <- (f_up - f_down) / (up - down)
        }
        g
    }

    numeric_gradient_callback <- function(x) {
        g <- difference_gradient(x)
        ng <<- ng + 1L
        if (record || trace > 0L) {
            gmax <- max_abs(g * (fscale / parscale))
            last_gmax <<- gmax
            if (record) {
                i <<- i + 1L
                if (i >= t_next) stamp()
                h_kind[i] <<- 4L
                h_g[i] <<- gmax
            }
        }
        g
    }

    fg_compute <- function(x) {
        p <- x
        if (scaled) p <- x * parscale
        if (named) names(p) <- par_names
        r <- call_fg(p)
        if (is.list(r)) {
            v <- r[["value"]]
            g <- r[["gradient"]]
        } else {
            g <- attr(r, "gradient", exact = TRUE)
            v <- as.vector(r)
        }
        if (!is.numeric(v) || length(v) != 1L) v <- check_value(v, "fg", r)
        if (!is.double(g) || length(g) != n) g <- check_gradient(g, "fg", n)
        nf <<- nf + 1L
        ng <<- ng + 1L
        if (record || trace > 0L) {
            gmax <- max_abs(g)
            last_gmax <<- gmax
            if (record) {
                i <<- i + 1L
                if (i >= t_next) stamp()
                h_kind[i] <<- 3L
                h_f[i] <<- v
                h_g[i] <<- gmax
            }
        }
        u <- v
        if (scaled) g <- g * parscale
        if (fscaled) {
            v <- v / fscale
            g <- g / fscale
        }
        cache_x <<- x
        cache_f <<- v
        cache_g <<- as.vector(g)
        if (v < best_f && is.finite(v)) {
            best_f <<- v
            best_p <<- p
        }
        if (after) after_value(p, u, FALSE)
        NULL
    }

    cached_row <- function() {
        i <<- i + 1L
        if (i >= t_next) stamp()
        h_kind[i] <<- 0L
    }

    fg_value_callback <- function(x) {
        if (identical(x, cache_x)) {
            if (record) cached_row()
            return(cache_f)
        }
        if (has_fn) return(fn_value_callback(x))
        fg_compute(x)
        cache_f
    }

    fg_gradient_callback <- function(x) {
        if (identical(x, cache_x)) {
            if (record) cached_row()
            return(cache_g)
        }
        fg_compute(x)
        cache_g
    }

    # The gradient on the engine's scale without any bookkeeping (Hessian).
    plain_gradient <- function(x, rel_step) {
        if (!is.null(fg)) {
            fg_compute(x)
            return(cache_g)
        }
        if (is.null(gr)) return(difference_gradient(x, rel_step))
        p <- x
        if (scaled) p <- x * parscale
        if (named) names(p) <- par_names
        g <- call_gr(p)
        if (!is.double(g) || length(g) != n) g <- check_gradient(g, "gr", n)
        g * (parscale / fscale)
    }

    # The two names the engine calls.
    defaults <- record && !scaled && !fscaled && !after
    value_callback <- if (!is.null(fg)) fg_value_callback
        else if (defaults) default_value_callback
        else fn_value_callback
    gradient_callback <- if (!is.null(fg)) fg_gradient_callback
        else if (is.null(gr)) numeric_gradient_callback
        else if (defaults) default_gradient_callback
        else fn_gradient_callback
}), env = topenv())

# Function and gradient evaluations really computed so far.
evaluation_counts <- function(cb) {
    kinds <- cb$h_kind[seq_len(cb$i)]
    c(`function` = cb$nf + sum(kinds == 1L),
      gradient = cb$ng + sum(kinds == 2L))
}

# The condition through which a monitor that returned TRUE ends the run.
monitor_stop <- function()
    structure(class = c("velmo_monitor_stop", "condition"),
              list(message = "stopped by the monitor", call = NULL))

# The largest absolute entry. Short vectors: abs() and max(); long ones:
# max() and min(), which do not allocate (for n = 10,000 they take a third of
# the time).
max_abs <- function(g)
    if (length(g) <= 100L) max(abs(g)) else max(max(g), -min(g))

# Slow paths of the result checks: accept what can be used (an integer, a
# logical NA), otherwise stop with a message naming the function and what it
# returned.
check_value <- function(v, what, whole = v) {
    if (length(v) == 1L && is.logical(v) && is.na(v)) return(NA_real_)
    if (is.null(v) && what == "fg")
        stop(fg_shape_message(whole), call. = FALSE)
    if (!is.numeric(v))
        stop(sprintf("objective function '%s' in velmo returned a value of type %s, not a number",
                     what, describe_type(v)), call. = FALSE)
    stop(sprintf("objective function '%s' in velmo evaluates to length %d not 1",
                 what, length(v)), call. = FALSE)
}

check_gradient <- function(g, what, n) {
    if (is.null(g) && what == "fg")
        stop(sprintf("'fg' in velmo returned no gradient: give it as the \"gradient\" attribute of the value or as element \"gradient\" of a list"),
             call. = FALSE)
    if (is.logical(g) && length(g) == n && all(is.na(g)))
        return(rep(NA_real_, n))
    if (!is.numeric(g))
        stop(sprintf("gradient from '%s' in velmo is of type %s, not numeric",
                     what, describe_type(g)), call. = FALSE)
    if (length(g) != n)
        stop(sprintf("gradient from '%s' in velmo is of length %d, not %d (the length of 'par')",
                     what, length(g), n), call. = FALSE)
    as.double(g)
}

fg_shape_message <- function(r)
    sprintf("'fg' in velmo must return a number with a \"gradient\" attribute or a list with elements \"value\" and \"gradient\"; it returned %s",
            describe_type(r))

describe_type <- function(v) {
    if (is.list(v) && !is.null(names(v)))
        return(sprintf("a list with elements %s",
                       paste0("\"", names(v), "\"", collapse = ", ")))
    if (is.list(v)) return("an unnamed list")
    typeof(v)
}
