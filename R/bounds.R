# Box constraints of velmo(): the checks of `lower` and `upper` against
# `par`, the start moved into the box, the fields a bounded result adds, and
# the differences that keep the Hessian's probes inside the box. The
# bounded solve itself is the compiled routine's (control elements "lower"
# and "upper").

# The box of a run: list(lower, upper, par) with both bounds of length n and
# `par` the start moved into the box, or NULL when no bound is finite (the
# run then takes the unconstrained path, exactly as without bounds).
velmo_box <- function(lower, upper, x0, par_names) {
    # Plain double bounds that pass every check, with the start inside, are
    # checked in one compiled pass (velmo_box_check: the box, or FALSE when
    # no bound is finite); anything else is checked below, which gives the
    # messages.
    box <- .Call(velmo_box_check, lower, upper, x0)
    if (!is.null(box)) return(if (is.list(box)) box)
    n <- length(x0)
    lower <- check_bound(lower, "lower", n)
    upper <- check_bound(upper, "upper", n)
    # One pass over the bounds on the common path; which() and the message
    # only for a box that is empty somewhere (no NA is left to care about).
    if (!all(lower <= upper & lower != Inf & upper != -Inf)) {
        i <- which(lower > upper | lower == Inf | upper == -Inf)[1L]
        why <- if (lower[i] > upper[i])
            sprintf("lower = %s > upper = %s", format(lower[i]), format(upper[i]))
        else if (lower[i] == Inf) "lower is Inf" else "upper is -Inf"
        stop(sprintf("the box is empty at %s: %s (no value of the variable lies within its bounds)",
                     variable_label(i, par_names), why), call. = FALSE)
    }
    if (!any(is.finite(lower)) && !any(is.finite(upper))) return(NULL)
    if (!all(x0 >= lower & x0 <= upper)) {
        moved <- which(x0 < lower | x0 > upper)
        shown <- moved[seq_len(min(length(moved), 10L))]
        warning(sprintf("'par' lies outside the box at %s; moved onto the nearest bound%s",
                        paste(vapply(shown, variable_label, "", par_names), collapse = ", "),
                        if (length(moved) > length(shown))
                            sprintf(" (and %d more)", length(moved) - length(shown)) else ""),
                call. = FALSE)
        x0 <- pmin(pmax(x0, lower), upper)
    }
    list(lower = lower, upper = upper, par = x0)
}

# A bound as a double vector of length n (recycled from length 1); an error
# naming the argument when it is not numeric, of another length, or NA.
check_bound <- function(v, what, n) {
    if (!is.numeric(v) || is.object(v))
        stop(sprintf("'%s' must be a numeric vector; got %s", what, describe_class(v)),
             call. = FALSE)
    if (length(v) != 1L && length(v) != n)
        stop(sprintf("'%s' has length %d; it must have length 1 or %d (the length of 'par')",
                     what, length(v), n), call. = FALSE)
    if (anyNA(v)) {
        i <- which(is.na(v))[1L]
        stop(sprintf("'%s' must not be NA or NaN (entry %d is %s); use %s for no bound",
                     what, i, format(v[i]), if (what == "lower") "-Inf" else "Inf"),
             call. = FALSE)
    }
    # as.double() drops the names (and any other attribute) as well.
    v <- as.double(v)
    if (length(v) == 1L) rep.int(v, n) else v
}

# "index 2" or "index 2 ('sigma')" for messages.
variable_label <- function(i, par_names) {
    if (is.null(par_names) || is.na(par_names[i]) || !nzchar(par_names[i]))
        sprintf("index %d", i)
    else sprintf("index %d ('%s')", i, par_names[i])
}

# The fields of a bounded result: the max-abs projected gradient at the
# returned point (from the run's record; NA when the run did not end with
# the engine's figures) and, per variable, which bound holds it (from the
# record, which the routine writes for the point it returns; computed here
# when an interrupt ended the run before that). A run that ended in the
# routine gets these fields from velmo_result (src/rbinding/common_path.cpp,
# with the messages of projected_text() handed over when the namespace
# loads); velmo() calls this after an interrupt.
bounded_fields <- function(res, limits, run) {
    pg <- run$projected_gradient
    res$projected_gradient <- if (is.null(pg)) NA_real_ else pg
    active <- run$active
    if (is.null(active)) {
        res$active <- active_bounds(res$par, limits)
    } else {
        names(active) <- names(res$par)
        res$active <- active
    }
    if (res$stopped_by == "grad_tol") res$message <- projected_text(res$message)
    res
}

# The message of a grad_tol stop with "max-abs projected gradient" for
# "max-abs gradient". Nearly every bounded run ends with the same message,
# so the last one and its rewrite are kept: sub() once instead of per run.
projected_text <- local({
    from <- NULL
    to <- NULL
    function(message) {
        if (!identical(message, from)) {
            to <<- sub("max-abs gradient", "max-abs projected gradient", message, fixed = TRUE)
            from <<- message
        }
        to
    }
})

# "fixed" (lower == upper), "lower", "upper" or "" per variable, named as par.
active_bounds <- function(x, limits) {
    lower <- limits$lower
    upper <- limits$upper
    # Assigned in the reverse order of precedence: "fixed" over "lower"
    # over "upper"; a variable whose value is NA stays NA unless fixed.
    active <- character(length(x))
    active[x >= upper] <- "upper"
    active[x <= lower] <- "lower"
    active[is.na(x)] <- NA_character_
    active[lower == upper] <- "fixed"
    names(active) <- names(x)
    active
}

# Print lines of a bounded result (nothing for an unconstrained one), the
# label padded to `width` characters as the other labels of the printout.
print_bounds <- function(x, digits, width = 13L) {
    if (is.null(x$active)) return(invisible())
    held <- table(factor(x$active, levels = c("lower", "upper", "fixed")))
    cat(sprintf("%-*s%d at lower, %d at upper, %d fixed; max-abs projected gradient %s\n",
                width, "bounds:", held[["lower"]], held[["upper"]], held[["fixed"]],
                format(x$projected_gradient, digits = digits)))
    invisible()
}

# The derivative along coordinate j at y of `fun` (a function of the point,
# scalar or vector valued) from probes within [lo, hi]: central with step h
# where both sides have room, else the second-order one-sided formula
# through y, y + d1, y + d2 towards the roomier side (the step shortened to
# half the room in a narrow box). `f0` gives fun(y) when one-sided needs it.
box_derivative <- function(fun, y, j, h, lo, hi, f0) {
    yj <- y[j]
    if (yj + h <= hi && yj - h >= lo) {
        up <- y
        down <- y
        up[j] <- yj + h
        down[j] <- yj - h
        return((fun(up) - fun(down)) / (up[j] - down[j]))
    }
    room_up <- hi - yj
    room_down <- yj - lo
    side <- if (room_up >= room_down) 1 else -1
    step <- min(h, 0.5 * max(room_up, room_down))
    near <- y
    far <- y
    near[j] <- min(max(yj + side * step, lo), hi)
    far[j] <- min(max(yj + side * 2 * step, lo), hi)
    d1 <- near[j] - yj
    d2 <- far[j] - yj
    base <- f0()
    if (d1 == 0 || d1 == d2) return((fun(far) - base) / d2)
    (fun(near) - base) * d2 / (d1 * (d2 - d1)) - (fun(far) - base) * d1 / (d2 * (d2 - d1))
}
