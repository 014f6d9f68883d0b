# The precision stop: velmo()'s reading of a run that the line search ended
# (codes 4, 6, 7 and 9: f could not be lowered further) at a point that is
# an answer to the precision f allows. velmo() calls precision_stop() once
# the result is built; the engine and the routine's codes are left as they
# are, only the result's code, stopped_by and message change.
#
# Two tests at the returned point x, on the engine's scale (y = x / parscale,
# f / fnscale), both of which must hold:
#   small:  max_i |g_i| max(parscale_i, |x_i|) <= precision_tol max(|fnscale|, |f|),
#           i.e. with no scaling max_i |g_i| max(1, |x_i|) <= tol max(1, |f|):
#           a relative change of any coordinate changes f by a tiny
#           relative amount, so that the line search meets the rounding
#           of f before it meets a decrease;
#   fallen: the largest gradient entry (engine scale) has fallen to at most
#           precision_fall times its value at the start.
# The first alone passes where f is huge and badly scaled far from any
# answer (Brown's badly scaled problem at its start: 2e-6); a gradient
# that does not match fn makes the line search give up where it is not
# small (a wrong sign at the start) or where it has not fallen, so the
# second keeps such runs at their failure code. The figures behind both
# constants are in bench/RESULTS-defaults.md (bench/precision.R).
#
# A bounded run (`limits`, from velmo_box()) is read the same way with the
# projected gradient pg_i = y_i - P(y_i - g_i) (engine scale, P the
# projection on the box) in place of the gradient in the first test (at an
# answer on a bound the gradient itself is not small, its projection is),
# and the gradient of the variables not held at a bound in the second
# (face_gradient()), as the bounded method confirms its change test.
# A numerical gradient there probes inside the box only, with the rule of
# the Hessian (box_derivative(): one-sided at a bound, 0 for a fixed
# variable).
#
# The gradients at x and at the start are computed here, after the run:
# like the Hessian's, these evaluations are not part of the run (no counts,
# history, trace or monitor). An error or interrupt in them leaves the
# run's result as it is.

precision_codes <- c(4L, 6L, 7L, 9L)

# The largest fall of the gradient's largest entry from the start that
# counts as "fallen".
precision_fall <- 1e-3

precision_stopped_by <- "precision"

# The same two tests confirm the change-of-f test (reltol) inside the run:
# the engine's feps stop stands only where the gradient at the new point
# is small relative to f and x (feps_grad = precision_tol) and has fallen
# to precision_fall times its start value (feps_fall). Meyer's problem meets
# the change test at f = 112,123, 1,300 times its minimum, with a relative
# gradient of 5; the smoother and the logistic regressions meet it at 1e-6.
# With reltol off the engine's test stays as it is (feps_grad = 0).
change_test_confirmation <- function(reltol, tol) if (reltol > 0) tol else 0

# `ended_on`: the engine's stopped_by (nline, neps, bracket or nslow);
# `measure`: "gradient", or "projected gradient" in a bounded run.
precision_message <- function(ended_on, measure = "gradient")
    sprintf("converged to the precision f allows: the run ended on %s where the %s is small relative to f and x and far below its start value",
            ended_on, measure)

# `res`: velmo()'s result with the engine's code in res$convergence;
# `x0` the start (user scale, in the box); `tol` control$precision_tol (0:
# off); `limits` the box of a bounded run (NULL: none).
precision_stop <- function(res, x0, fn1, gr1, fg1, parscale, fnscale, tol,
                           limits = NULL) {
    if (!(tol > 0) || !is.finite(res$value)) return(res)
    n <- length(x0)
    if (length(parscale) == 1L) parscale <- rep(parscale, n)
    x <- as.double(res$par)
    checked <- tryCatch({
        g_end <- precision_gradient(x, fn1, gr1, fg1, parscale, names(res$par), limits)
        g_start <- if (is.null(g_end)) NULL
                   else precision_gradient(x0, fn1, gr1, fg1, parscale,
                                           names(res$par), limits)
        if (is.null(g_start)) NULL else list(g_end, g_start)
    }, error = function(e) NULL, interrupt = function(e) NULL)
    if (is.null(checked)) return(res)
    # Engine scale: g_y = g parscale / fnscale.
    scale_y <- parscale / fnscale
    gy_end <- checked[[1L]] * scale_y
    gy_start <- checked[[2L]] * scale_y
    if (is.null(limits)) {
        measure_end <- fall_end <- abs(gy_end)
        fall_start <- abs(gy_start)
    } else {
        measure_end <- projected_step(x, gy_end, limits, parscale)
        fall_end <- face_gradient(x, gy_end, limits)
        fall_start <- face_gradient(x0, gy_start, limits)
    }
    r <- max(measure_end * pmax(1, abs(x) / parscale)) / max(1, abs(res$value / fnscale))
    small <- r <= tol
    fallen <- max(fall_end) <= precision_fall * max(fall_start)
    if (!(small && fallen)) return(res)
    res$message <- precision_message(res$stopped_by,
                                     if (is.null(limits)) "gradient" else "projected gradient")
    res$convergence <- 0L
    res$stopped_by <- precision_stopped_by
    res
}

# |y - P(y - g_y)| per entry, on the engine's scale (y = x / parscale), for
# the gradient g_y there: the projected gradient of a bounded run.
projected_step <- function(x, gy, limits, parscale) {
    y <- x / parscale
    abs(y - pmin(pmax(y - gy, limits$lower / parscale), limits$upper / parscale))
}

# |g_y| per entry with the variables held at x set to 0 (fixed, or on a
# bound with the gradient pushing outward): the gradient on the face, whose
# fall a bounded run is read by. (The projected gradient is cut by the
# distance to the bound it points at: at a start a little way inside the
# box it is that width, not the gradient.)
face_gradient <- function(x, gy, limits) {
    held <- limits$lower == limits$upper |
        (x <= limits$lower & gy > 0) | (x >= limits$upper & gy < 0)
    ifelse(held, 0, abs(gy))
}

# The gradient at the user's point p, or NULL when it is not a finite
# vector of length(p): gr, the gradient of fg, or central differences of fn
# with the step of the Hessian's numerical gradient; in a box (`limits`)
# the in-box differences of box_derivative(), 0 for a fixed variable.
precision_gradient <- function(p, fn1, gr1, fg1, parscale, par_names = names(p),
                               limits = NULL) {
    p <- as.double(p)
    names(p) <- par_names
    n <- length(p)
    g <- if (!is.null(gr1)) {
        call_gr(gr1, p)
    } else if (!is.null(fg1)) {
        v <- call_fg(fg1, p)
        if (is.list(v)) v[["gradient"]] else attr(v, "gradient", exact = TRUE)
    } else if (!is.null(limits)) {
        h <- gradient_step * pmax(abs(p), parscale)
        value <- function(q) as.double(call_fn(fn1, q))
        f0 <- NULL
        base <- function() {
            if (is.null(f0)) f0 <<- value(p)
            f0
        }
        fixed <- limits$lower == limits$upper
        vapply(seq_len(n), function(j) {
            if (fixed[j]) 0
            else box_derivative(value, p, j, h[j], limits$lower[j], limits$upper[j], base)
        }, 0)
    } else {
        h <- gradient_step * pmax(abs(p), parscale)
        vapply(seq_len(n), function(j) {
            up <- p
            down <- p
            up[j] <- p[j] + h[j]
            down[j] <- p[j] - h[j]
            (as.double(call_fn(fn1, up)) - as.double(call_fn(fn1, down))) / (up[j] - down[j])
        }, 0)
    }
    if (!is.numeric(g) || length(g) != n || !all(is.finite(g))) return(NULL)
    as.double(g)
}
