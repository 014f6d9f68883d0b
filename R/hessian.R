# hessian = TRUE: the Hessian of fn at the solution, by central differences
# of the gradient on the engine's scale (y = par / parscale, f / fnscale),
# then returned on the user's scale and symmetrized. The gradient is gr,
# the gradient of fg, or itself a central difference of fn. These
# evaluations are not part of the run: no counts, history, trace or monitor.
# In a box (`limits`, from velmo_box()) every probe stays inside it: one-sided
# differences at or near a bound (box_derivative()), and the row and column
# of a fixed variable are NA (it cannot move, so f has no curvature along it
# that could be measured).

# Relative step of central differences for gradients: the cube root of the
# machine epsilon balances truncation (h^2) against rounding (eps / h).
gradient_step <- .Machine$double.eps^(1 / 3)

# A numerical gradient is itself a difference quotient: its difference
# quotient takes the larger step 1e-4 * max(|y_j|, 1).
hessian_step_numerical <- 1e-4

# The user's functions called as fn(par), gr(par) and fg(par), as the
# routine calls them: the call an error inside them names.
call_fn <- function(fn, par) fn(par)
call_gr <- function(gr, par) gr(par)
call_fg <- function(fg, par) fg(par)

velmo_hessian <- function(x, fn1, gr1, fg1, parscale, fnscale, par_names, labels,
                          limits = NULL) {
    n <- length(x)
    if (length(parscale) == 1L) parscale <- rep(parscale, n)
    y <- x / parscale
    user_point <- if (is.null(limits)) function(y) {
        p <- y * parscale
        names(p) <- par_names
        p
    } else function(y) {
        # y * parscale may round a hair past a bound.
        p <- pmin(pmax(y * parscale, limits$lower), limits$upper)
        names(p) <- par_names
        p
    }
    value_e <- function(y) {
        v <- call_fn(fn1, user_point(y))
        if (!(is.numeric(v) || is.logical(v)) || length(v) != 1L)
            stop(sprintf("hessian = TRUE: '%s' returned %s of length %d, not a number",
                         labels[["objective"]], describe_class(v), length(v)),
                 call. = FALSE)
        as.double(v) / fnscale
    }
    gradient_user <- function(p) {
        if (!is.null(gr1)) return(call_gr(gr1, p))
        r <- call_fg(fg1, p)
        if (is.list(r)) r[["gradient"]] else attr(r, "gradient", exact = TRUE)
    }
    if (!is.null(limits)) {
        lo <- limits$lower / parscale
        hi <- limits$upper / parscale
        fixed <- limits$lower == limits$upper
        if (is.null(gr1) && is.null(fg1)) warn_narrow_box(y, lo, hi, fixed, par_names)
    }
    gradient_e <- if (is.null(gr1) && is.null(fg1) && !is.null(limits)) {
        function(y) {
            h <- gradient_step * pmax(abs(y), 1)
            g <- numeric(n)
            f0 <- NULL
            base <- function() {
                if (is.null(f0)) f0 <<- value_e(y)
                f0
            }
            for (j in which(!fixed)) g[j] <- box_derivative(value_e, y, j, h[j], lo[j], hi[j], base)
            g
        }
    } else if (is.null(gr1) && is.null(fg1)) {
        function(y) {
            h <- gradient_step * pmax(abs(y), 1)
            g <- numeric(n)
            for (j in seq_len(n)) {
                up <- y
                down <- y
                up[j] <- y[j] + h[j]
                down[j] <- y[j] - h[j]
                g[j] <- (value_e(up) - value_e(down)) / (up[j] - down[j])
            }
            g
        }
    } else {
        function(y) {
            g <- gradient_user(user_point(y))
            if (!(is.numeric(g) || is.logical(g)) || length(g) != n)
                stop(sprintf("hessian = TRUE: '%s' returned a gradient that is %s of length %d, not a numeric vector of length %d",
                             labels[["gradient"]], describe_class(g), length(g), n),
                     call. = FALSE)
            as.double(g) * parscale / fnscale
        }
    }
    rel <- if (is.null(gr1) && is.null(fg1)) hessian_step_numerical else gradient_step
    h <- rel * pmax(abs(y), 1)
    H <- matrix(0, n, n)
    if (is.null(limits)) {
        for (j in seq_len(n)) {
            up <- y
            down <- y
            up[j] <- y[j] + h[j]
            down[j] <- y[j] - h[j]
            H[, j] <- (gradient_e(up) - gradient_e(down)) / (up[j] - down[j])
        }
    } else {
        g0 <- NULL
        base <- function() {
            if (is.null(g0)) g0 <<- gradient_e(y)
            g0
        }
        for (j in which(!fixed)) H[, j] <- box_derivative(gradient_e, y, j, h[j], lo[j], hi[j], base)
    }
    H <- 0.5 * (H + t(H))
    if (!is.null(limits)) H[fixed, ] <- H[, fixed] <- NA_real_
    H <- H * fnscale / outer(parscale, parscale)
    if (!is.null(par_names)) dimnames(H) <- list(par_names, par_names)
    H
}

# With a numerical gradient the Hessian is a difference of differences of
# f. Across a box narrower than the gradient's own step both differences
# are shortened, and their rounding error (about eps |f| / width^2) swamps
# the curvature: the entries are still returned, with a warning naming the
# variables, since gr would make them accurate.
warn_narrow_box <- function(y, lo, hi, fixed, par_names) {
    narrow <- which(!fixed & hi - lo < gradient_step * pmax(abs(y), 1))
    if (!length(narrow)) return(invisible())
    shown <- narrow[seq_len(min(length(narrow), 10L))]
    warning(sprintf("hessian = TRUE: the box is narrower than the step of the numerical gradient at %s%s; the Hessian's rows and columns there are at the precision of f only (give gr for an accurate Hessian)",
                    paste(vapply(shown, variable_label, "", par_names), collapse = ", "),
                    if (length(narrow) > length(shown))
                        sprintf(" (and %d more)", length(narrow) - length(shown)) else ""),
            call. = FALSE)
}
