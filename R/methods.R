# S3 methods for the "velmo" result: a short print() summary and a plot()
# of the convergence history.

print.velmo <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
    n <- length(x$par)
    cat(sprintf("velmo: %s method, %d variable%s\n", x$method, n,
                if (n == 1L) "" else "s"))
    cat(sprintf("convergence: %d %s\n", x$convergence, x$message))
    cat("value:      ", format(x$value, digits = digits), "\n")
    cat(sprintf("counts:      %d function, %d gradient evaluations\n",
                x$counts[["function"]], x$counts[["gradient"]]))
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

# f minus its final value on a log axis, against the callback calls at which
# f was computed, with the best value so far as a line.
plot.velmo <- function(x, y, ...,
                       main = "velmo convergence",
                       xlab = "evaluation (callback call)",
                       ylab = "f - final f") {
    h <- x$history
    if (is.null(h))
        stop("no history to plot: run velmo() with control = list(history = TRUE)",
             call. = FALSE)
    rows <- h[!is.na(h$f), , drop = FALSE]
    if (nrow(rows) == 0L) stop("the history holds no function values", call. = FALSE)
    # On a maximization (fnscale < 0) the gap is measured the other way.
    sign <- if (isTRUE(x$value > rows$f[1L])) -1 else 1
    gap <- sign * (rows$f - x$value)
    best <- cummin(ifelse(is.na(gap), Inf, gap))
    keep <- is.finite(gap) & gap > 0
    if (!any(keep)) {
        # Every value equals the final one: draw the level of the last one.
        gap <- rep(1, nrow(rows))
        keep <- rep(TRUE, nrow(rows))
    }
    graphics::plot(rows$call[keep], gap[keep], log = "y", pch = 20, cex = 0.6,
                   col = "grey40", main = main, xlab = xlab, ylab = ylab, ...)
    ok <- is.finite(best) & best > 0
    if (any(ok))
        graphics::lines(rows$call[ok], best[ok], type = "s", col = "firebrick")
    invisible(x)
}
