# The R functions that the compiled engine calls during one run of velmo().
# new_callbacks() builds them in a fresh environment (its own frame): they
# call the user's fn, gr or fg with the user's `...`, apply parscale and
# fnscale, check what comes back, count what was really computed, record the
# history, track the best point, call the monitor and print trace lines.
# The engine finds them there by the fixed names "value_callback" and
# "gradient_callback"; nothing of the user's text is ever pasted into a call.
#
# Per-evaluation cost matters (a cheap objective is called thousands of
# times), so every option is decided once here and the callbacks test plain
# logical flags; the history lives in preallocated vectors that grow by
# doubling, and the clock is read only every so often (see stamp()).

# Row kinds of the history.
history_kinds <- c("cached", "f", "g", "fg")

# Relative step of the central differences for gradients: the cube root of
# the machine epsilon balances truncation (h^2) against rounding (eps / h).
numgrad_step <- .Machine$double.eps^(1 / 3)

new_callbacks <- function(n, fn, gr, fg, par_names, parscale, ctrl, ...) {
    dots <- ...length() > 0L
    scaled <- any(parscale != 1)
    fscale <- ctrl$fnscale
    fscaled <- fscale != 1
    named <- !is.null(par_names)
    record <- ctrl$history
    trace <- ctrl$trace
    report_every <- if (trace >= 2L) 1L else ctrl$REPORT
    monitor <- ctrl$monitor
    has_monitor <- !is.null(monitor)
    has_fn <- !is.null(fn)

    # Counts of what was really computed.
    nf <- 0L
    ng <- 0L

    # History: one row per callback call, in chunks that double in size.
    i <- 0L
    cap <- 1024L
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

    after_value <- function(p, v) {
        if (has_monitor) {
            stop_now <- monitor(p, v)
            if (isTRUE(stop_now)) stop(monitor_stop())
        }
        if (trace > 0L && nf >= report_next) {
            cat(sprintf("velmo %8d evaluations  f = %-17.10g max|g| = %.4g\n",
                        nf, v, last_gmax))
            report_next <<- nf + report_every
        }
    }

    fn_value_callback <- function(x) {
        p <- x
        if (scaled) p <- x * parscale
        if (named) names(p) <- par_names
        v <- if (dots) fn(p, ...) else fn(p)
        if (!is.numeric(v) || length(v) != 1L) v <- check_value(v, "fn")
        nf <<- nf + 1L
        if (record) {
            i <<- i + 1L
            if (i >= t_next) stamp()
            h_kind[i] <<- 1L
            h_f[i] <<- v
        }
        u <- v
        if (fscaled) v <- v / fscale
        if (!is.na(v) && v < best_f) {
            best_f <<- v
            best_p <<- p
        }
        if (has_monitor || trace > 0L) after_value(p, u)
        v
    }

    fn_gradient_callback <- function(x) {
        p <- x
        if (scaled) p <- x * parscale
        if (named) names(p) <- par_names
        g <- if (dots) gr(p, ...) else gr(p)
        if (!is.double(g) || length(g) != n) g <- check_gradient(g, "gr", n)
        ng <<- ng + 1L
        if (record) {
            i <<- i + 1L
            if (i >= t_next) stamp()
            h_kind[i] <<- 2L
            h_g[i] <<- max(abs(g))
        }
        if (trace > 0L) last_gmax <<- max(abs(g))
        if (scaled) g <- g * parscale
        if (fscaled) g <- g / fscale
        g
    }

    # The objective on the engine's scale, for difference quotients: counted,
    # but not recorded, tracked or monitored.
    plain_value <- function(x) {
        p <- x
        if (scaled) p <- x * parscale
        if (named) names(p) <- par_names
        v <- if (dots) fn(p, ...) else fn(p)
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
            gmax <- max(abs(g * (fscale / parscale)))
            last_gmax <<- gmax
            if (record) {
                i <<- i + 1L
                if (i >= t_next) stamp()
                h_kind[i] <<- 2L
                h_g[i] <<- gmax
            }
        }
        g
    }

    fg_compute <- function(x) {
        p <- x
        if (scaled) p <- x * parscale
        if (named) names(p) <- par_names
        r <- if (dots) fg(p, ...) else fg(p)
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
            gmax <- max(abs(g))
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
        if (!is.na(v) && v < best_f) {
            best_f <<- v
            best_p <<- p
        }
        if (has_monitor || trace > 0L) after_value(p, u)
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
        g <- if (dots) gr(p, ...) else gr(p)
        if (!is.double(g) || length(g) != n) g <- check_gradient(g, "gr", n)
        g * (parscale / fscale)
    }

    # The two names the engine calls.
    value_callback <- if (is.null(fg)) fn_value_callback else fg_value_callback
    gradient_callback <- if (!is.null(fg)) fg_gradient_callback
        else if (is.null(gr)) numeric_gradient_callback
        else fn_gradient_callback
    environment()
}

# The condition through which a monitor that returned TRUE ends the run.
monitor_stop <- function()
    structure(class = c("velmo_monitor_stop", "condition"),
              list(message = "stopped by the monitor", call = NULL))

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
