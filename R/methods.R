# S3 methods for the "velmo" result: print(), summary() and a plot() of
# the convergence history.

print.velmo <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
    n <- length(x$par)
    cat(sprintf("velmo: %s method, %d variable%s\n", x$method, n, plural(n)))
    cat(sprintf("convergence: %d %s\n", x$convergence, x$message))
    cat("value:      ", format(x$value, digits = digits), "\n")
    cat(sprintf("counts:      %d function, %d gradient evaluation%s; %s iteration%s\n",
                x$counts[["function"]], x$counts[["gradient"]],
                plural(x$counts[["gradient"]]), format(x$iterations),
                plural(x$iterations)))
    print_bounds(x, digits)
    if (n > 0L) {
        shown <- min(n, 6L)
        p <- format(x$par[seq_len(shown)], digits = digits)
        if (!is.null(names(x$par)))
            p <- paste0(names(x$par)[seq_len(shown)], " = ", p)
        cat("par:        ", paste(p, collapse = "  "),
            if (n > shown) sprintf(" ... (%d more)", n - shown), "\n")
    }
    invisible(x)
}

# The facts of a run in one object: how it ended, the counts, the final
# max-abs gradient seen in the history, the run time and the point.
summary.velmo <- function(object, ...) {
    h <- object$history
    last_gradient <- NA_real_
    seconds <- NA_real_
    if (!is.null(h) && nrow(h) > 0L) {
        g <- h$grad_max[!is.na(h$grad_max)]
        if (length(g)) last_gradient <- g[length(g)]
        seconds <- h$elapsed[nrow(h)]
    }
    structure(list(method = object$method, n = length(object$par),
                   convergence = object$convergence,
                   stopped_by = object$stopped_by, message = object$message,
                   value = object$value, counts = object$counts,
                   iterations = object$iterations,
                   last_grad_max = last_gradient, seconds = seconds,
                   history_rows = if (is.null(h)) NA_integer_ else nrow(h),
                   par = object$par, active = object$active,
                   projected_gradient = object$projected_gradient),
              class = "summary.velmo")
}

print.summary.velmo <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
    cat(sprintf("velmo: %s method, %d variable%s\n", x$method, x$n, plural(x$n)))
    cat(sprintf("convergence:   %d (%s) %s\n", x$convergence, x$stopped_by, x$message))
    cat("value:        ", format(x$value, digits = digits), "\n")
    cat(sprintf("iterations:    %s\n", format(x$iterations)))
    cat(sprintf("evaluations:   %d function, %d gradient\n",
                x$counts[["function"]], x$counts[["gradient"]]))
    cat("last max|g|:  ", format(x$last_grad_max, digits = digits),
        "(largest absolute gradient entry of the last gradient computed)\n")
    print_bounds(x, digits, width = 15L)
    if (!is.na(x$seconds))
        cat(sprintf("time:          %s s; history of %d rows\n",
                    format(x$seconds, digits = 3), x$history_rows))
    if (x$n > 0L) {
        shown <- min(x$n, 10L)
        p <- x$par[seq_len(shown)]
        if (is.null(names(p))) names(p) <- paste0("[", seq_len(shown), "]")
        cat("par:\n")
        print(p, digits = digits)
        if (x$n > shown) cat(sprintf("... (%d more)\n", x$n - shown))
    }
    invisible(x)
}

# Two panels against the function evaluations counted as in `counts`
# (a gradient row sits at the count it was computed at): f, on a log axis
# when every value is positive, else f minus its smallest value over the
# run (said so on the axis), with the best value so far as a line; and the
# largest absolute gradient entry. convergence_panels() says what is drawn.
plot.velmo <- function(x, y, ..., main = "velmo convergence",
                       xlab = "function evaluations") {
    panels <- convergence_panels(x)
    old <- graphics::par(mfrow = c(2L, 1L), mar = c(4, 4.5, 2, 1))
    on.exit(graphics::par(old))
    f <- panels$f
    graphics::plot(f$x, f$y, log = "y", pch = 20, cex = 0.6, col = "grey40",
                   main = main, xlab = xlab, ylab = f$ylab, ...)
    if (length(f$best)) graphics::lines(f$best_x, f$best, type = "s", col = "firebrick")
    g <- panels$gradient
    if (length(g$x)) {
        graphics::plot(g$x, g$y, log = "y", type = "o", pch = 20, cex = 0.5,
                       col = "steelblue", xlab = xlab, ylab = g$ylab)
    } else {
        graphics::plot.new()
        graphics::title(xlab = xlab, ylab = g$ylab)
    }
    invisible(x)
}

# The points of the two panels of plot(): x (function evaluations), y and
# the axis label, and for f the best value so far. Points that a log axis
# cannot show (f - min f = 0, a zero gradient) are left out.
convergence_panels <- function(x) {
    h <- x$history
    if (is.null(h))
        stop("no history to plot: run velmo() with control = list(history = TRUE)",
             call. = FALSE)
    with_f <- is.finite(h$f)
    if (!any(with_f)) stop("the history holds no finite function values", call. = FALSE)
    evals <- h$fn_count[with_f]
    f <- h$f[with_f]
    # A maximization (fnscale < 0) is drawn as the minimization of -f.
    maximized <- isTRUE(x$value > min(f))
    name <- "f"
    if (maximized) {
        f <- -f
        name <- "-f"
    }
    if (all(f > 0)) {
        shown <- f
        ylab <- name
    } else {
        shown <- f - min(f)
        ylab <- sprintf("%s - min over the run (%s)", name, format(min(f), digits = 6))
    }
    best <- cummin(shown)
    keep <- shown > 0
    keep_best <- best > 0
    with_g <- is.finite(h$grad_max) & h$grad_max > 0
    list(f = list(x = evals[keep], y = shown[keep], ylab = ylab,
                  best_x = evals[keep_best], best = best[keep_best]),
         gradient = list(x = h$fn_count[with_g], y = h$grad_max[with_g],
                         ylab = "max |gradient|"))
}
