# The history of a run: bounded by history_max, owned by each result, and
# drawn by plot() as it is.

fr <- function(x) 100 * (x[2] - x[1]^2)^2 + (1 - x[1])^2
grr <- function(x) c(-400 * x[1] * (x[2] - x[1]^2) - 2 * (1 - x[1]),
                     200 * (x[2] - x[1]^2))

test_that("a long run keeps at most history_max rows, thinned evenly, the last call kept", {
    d <- 10^seq(0, 3, length.out = 200)
    f <- function(x) sum(d * x^2)
    g <- function(x) 2 * d * x
    full <- velmo(rep(1, 200), f, g, method = "cg")
    calls <- nrow(full$history)
    expect_gt(calls, 200L)
    for (cap in c(2L, 10L, 64L, 100L)) {
        r <- velmo(rep(1, 200), f, g, method = "cg", control = list(history_max = cap))
        h <- r$history
        label <- paste("history_max", cap)
        expect_identical(r[c("par", "value", "counts")], full[c("par", "value", "counts")],
                         label = label)
        expect_lte(nrow(h), cap, label = label)
        expect_gte(nrow(h), cap %/% 2L, label = label)
        expect_true(all(diff(h$call) > 0L), label = label)
        # Each row is the row of the full history with the same call number.
        columns <- c("call", "computed", "f", "grad_max", "fn_count", "gr_count")
        same <- full$history[h$call, columns]
        row.names(same) <- NULL
        expect_identical(h[columns], same, label = label)
        expect_identical(h$call[nrow(h)], calls, label = label)
        # Thinned evenly: no gap between kept calls is much wider than the
        # average that history_max rows allow.
        expect_lte(max(diff(h$call)), 4 * calls / cap + 1, label = label)
    }
})

test_that("every result owns its history and counts", {
    address <- function(x) {
        a <- tryCatch(tracemem(x), error = function(e) NA_character_)
        if (!is.na(a)) untracemem(x)
        a
    }
    skip_if(is.na(address(1:2)), "R built without memory profiling")
    r1 <- velmo(c(-1.2, 1), fr, grr)
    r2 <- velmo(c(-1.2, 1), fr, grr)
    expect_false(identical(address(names(r1$history)), address(names(r2$history))))
    for (column in names(r1$history))
        expect_false(identical(address(r1$history[[column]]), address(r2$history[[column]])),
                     label = column)
    expect_false(identical(address(r1$counts), address(r2$counts)))
    expect_false(identical(address(names(r1$counts)), address(names(r2$counts))))
})

test_that("plot() shows f and the gradient against evaluations counted as in counts", {
    grDevices::pdf(NULL)
    on.exit(grDevices::dev.off())
    # Interrupted far from the minimum: f stays high to the end, not a dive.
    k <- 0L
    f <- function(x) {
        k <<- k + 1L
        if (k == 12L) signalCondition(interrupt_condition())
        fr(x)
    }
    r <- suppressWarnings(velmo(c(-1.2, 1), f, grr))
    panels <- Rvelmo2:::convergence_panels(r)
    h <- r$history
    values <- h$computed == "f"
    expect_identical(panels$f$ylab, "f")
    expect_identical(panels$f$y, h$f[values])
    expect_identical(panels$f$x, h$fn_count[values])
    expect_identical(max(panels$f$x), r$counts[["function"]])
    expect_identical(panels$gradient$x, h$fn_count[h$computed == "g"])
    expect_identical(panels$gradient$y, h$grad_max[h$computed == "g"])
    expect_invisible(plot(r))
    # f not all positive: f - min f, and the label says so.
    neg <- velmo(c(0, 0), function(x) sum((x - 1)^2) - 5, function(x) 2 * (x - 1))
    p <- Rvelmo2:::convergence_panels(neg)
    expect_match(p$f$ylab, "^f - min over the run \\(-5\\)$")
    fvals <- neg$history$f[neg$history$computed == "f"]
    expect_equal(p$f$y, (fvals - min(fvals))[fvals > min(fvals)])
    expect_invisible(plot(neg))
    # A maximization is drawn as the minimization of -f.
    maxi <- velmo(c(0, 0), function(x) -1 - sum((x - 1)^2), control = list(fnscale = -1))
    expect_identical(Rvelmo2:::convergence_panels(maxi)$f$ylab, "-f")
    expect_invisible(plot(maxi))
    expect_error(plot(velmo(c(0, 0), function(x) sum(x^2), control = list(history = FALSE))),
                 "no history to plot")
})

test_that("a run interrupted before its first row returns an empty history of the same columns", {
    # The run's first call is the gradient at the start.
    interrupted <- function(x) signalCondition(interrupt_condition())
    r <- suppressWarnings(velmo(c(-1.2, 1), fr, interrupted))
    expect_identical(r$counts, c(`function` = 0L, gradient = 0L))
    empty <- data.frame(call = integer(), computed = character(), f = numeric(),
                        grad_max = numeric(), fn_count = integer(), gr_count = integer(),
                        elapsed = numeric(), stringsAsFactors = FALSE)
    expect_identical(r$history, empty)
    # Interrupted in the first value: one row, the gradient's.
    one <- suppressWarnings(velmo(c(-1.2, 1), interrupted, grr))
    expect_identical(vapply(one$history, typeof, ""), vapply(empty, typeof, ""))
    expect_identical(one$history$computed, "g")
    expect_identical(.row_names_info(one$history), -1L)
})
