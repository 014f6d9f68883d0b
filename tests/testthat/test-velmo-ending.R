# How a run ends and what velmo() then returns: the best point seen, the
# start checks, values outside the domain, -Inf, results that are not data,
# the change-of-f test and the texts of the codes.

fr <- function(x) 100 * (x[2] - x[1]^2)^2 + (1 - x[1])^2
grr <- function(x) c(-400 * x[1] * (x[2] - x[1]^2) - 2 * (1 - x[1]),
                     200 * (x[2] - x[1]^2))

# The values the history holds for f (rows of kind "f" and "fg").
history_values <- function(r) r$history$f[r$history$computed != "g"]

test_that("the result is the best point seen, on failing codes too", {
    wrong_sign <- function(x) grr(x) * c(1, -1)
    set.seed(3)
    y <- rnorm(40, 5, 2)
    normal_nll <- function(p) -sum(dnorm(y, p[1], p[2], log = TRUE))
    normal_gr <- function(p) {
        z <- (y - p[1]) / p[2]
        c(-sum(z) / p[2], length(y) / p[2] - sum(z^2) / p[2])
    }
    cases <- list(
        list("wrong gradient sign", c(-1.2, 1), fr, wrong_sign, list()),
        list("NA beyond x1 = 0.5", c(-1.2, 1),
             function(x) if (x[1] > 0.5) NA else fr(x), grr, list()),
        list("Inf beyond x1 = 0.5", c(-1.2, 1),
             function(x) if (x[1] > 0.5) Inf else fr(x), grr, list()),
        list("normal likelihood, free sigma", c(0, 1), normal_nll, normal_gr, list()),
        list("rosenbrock, converged", c(-1.2, 1), fr, grr, list()),
        list("rosenbrock, maxit", c(-1.2, 1), fr, grr, list(maxit = 3)))
    substituted <- 0L
    for (case in cases) {
        r <- suppressWarnings(velmo(case[[2]], case[[3]], case[[4]], control = case[[5]]))
        label <- case[[1]]
        seen <- history_values(r)
        best <- min(seen[is.finite(seen)])
        expect_identical(r$value, best, label = label)
        expect_identical(case[[3]](r$par), r$value, label = label)
        was_substituted <- grepl("the best point seen was returned", r$message, fixed = TRUE)
        # The engine's last point is the best one unless the message says so.
        if (was_substituted) substituted <- substituted + 1L
    }
    # The wrong gradient sign ends at a point far worse than the best one.
    r <- velmo(c(-1.2, 1), fr, wrong_sign)
    expect_false(r$convergence == 0L)
    expect_lt(r$value, fr(c(-1.2, 1)))
    expect_match(r$message, "; the best point seen was returned$")
    expect_gt(substituted, 0L)
})

test_that("value is NA only when no finite value was seen", {
    # An interrupt before the first value: the start, and NA.
    g <- function(x) signalCondition(interrupt_condition())
    r <- suppressWarnings(velmo(c(1, 2), fr, g))
    expect_identical(r$value, NA_real_)
    expect_identical(r$par, c(1, 2))
    # Any finite value seen is returned.
    k <- 0L
    f <- function(x) {
        k <<- k + 1L
        if (k == 2L) signalCondition(interrupt_condition())
        fr(x)
    }
    r <- suppressWarnings(velmo(c(1, 2), f, grr))
    expect_identical(r$value, fr(c(1, 2)))
})

test_that("a value or gradient that is not finite at the start ends the call at once", {
    values <- list(NA, NA_real_, NaN, Inf, -Inf)
    shown <- c("NA", "NA", "NaN", "Inf", "-Inf")
    for (i in seq_along(values)) {
        for (setting in c("gr", "numerical", "fg")) {
            calls <- c(fn = 0L, gr = 0L, fg = 0L)
            fn <- function(x) {
                calls[["fn"]] <<- calls[["fn"]] + 1L
                values[[i]]
            }
            gr <- function(x) {
                calls[["gr"]] <<- calls[["gr"]] + 1L
                c(1, 1)
            }
            fg <- function(x) {
                calls[["fg"]] <<- calls[["fg"]] + 1L
                structure(values[[i]], gradient = c(1, 1))
            }
            label <- paste(shown[i], setting)
            run <- switch(setting,
                          gr = function() velmo(c(-1.2, 1), fn, gr),
                          numerical = function() velmo(c(-1.2, 1), fn),
                          fg = function() velmo(c(-1.2, 1), fg = fg))
            err <- tryCatch(run(), error = function(e) conditionMessage(e))
            name <- if (setting == "fg") "fg" else "fn"
            expect_identical(err, sprintf("velmo: the objective '%s' is not finite at the starting point (it returned %s)",
                                          name, shown[i]), label = label)
            # Nothing beyond what was needed to see it: one value, and no
            # probes of a numerical gradient.
            expect_identical(calls[[name]], 1L, label = label)
            expect_lte(calls[["gr"]], 1L, label = label)
        }
    }
    bad_gradient <- function(x) c(1, NaN, 3, 4, NaN)
    expect_error(velmo(1:5 + 0, function(x) sum(x^2), bad_gradient),
                 "velmo: the gradient is not finite at the starting point (entries 2, 5 are NaN)",
                 fixed = TRUE)
    # Not finite later is not an error (see "values away from the start").
})

test_that("NaN means outside the domain; -Inf ends the run as unbounded", {
    # x - log(x) is NaN for x < 0, where a long first step lands.
    r <- suppressWarnings(velmo(5, function(x) x - log(x), function(x) 1 - 1 / x))
    expect_identical(r$convergence, 0L)
    expect_equal(r$par, 1, tolerance = 1e-6)
    # The NaN values are in the history as returned.
    expect_true(any(is.nan(history_values(r))))
    # Unbounded: f = -x until x > 10, then -Inf.
    f <- function(x) if (x > 10) -Inf else -x
    r <- velmo(1, f, function(x) -1)
    expect_identical(r$convergence, 22L)
    expect_identical(r$stopped_by, "unbounded")
    expect_identical(r$value, -Inf)
    expect_gt(r$par, 10)
    expect_identical(f(r$par), -Inf)
    expect_match(r$message, "^unbounded below")
})

test_that("-Inf seen only by a probe of the numerical gradient ends the run as unbounded", {
    # f = (x1 - 3)^2 + x2^2 has a zero derivative in x2 at x2 = 0, so no
    # step moves x2 off 0 and every point the engine evaluates has x2 = 0;
    # only the probes of x2 see x2 != 0. Beyond x1 = 1 (after the first
    # step, not at the start) f is -Inf there.
    f <- function(x) if (x[2] != 0 && x[1] > 1) -Inf else (x[1] - 3)^2 + x[2]^2
    cases <- list(
        free = list(args = list(), sign = 1, message = "^unbounded below"),
        # One-sided probes above the bound x2 >= 0.
        bounded = list(args = list(lower = c(-Inf, 0)), sign = 1, message = "^unbounded below"),
        # Maximizing -f: +Inf at the probe is the engine's -Inf.
        maximizing = list(args = list(control = list(fnscale = -1)), sign = -1,
                          message = "^unbounded above"),
        scaled = list(args = list(control = list(parscale = c(2, 0.5))), sign = 1,
                      message = "^unbounded below"))
    for (name in names(cases)) {
        case <- cases[[name]]
        calls <- 0L
        user_f <- function(x) {
            calls <<- calls + 1L
            case$sign * f(x)
        }
        r <- do.call(velmo, c(list(c(0, 0), user_f), case$args))
        expect_identical(r$convergence, 22L, info = name)
        expect_identical(r$stopped_by, "unbounded", info = name)
        expect_match(r$message, case$message, info = name)
        # The point returned is the probe that saw it, with its value.
        expect_identical(r$value, case$sign * -Inf, info = name)
        expect_identical(f(r$par), -Inf, info = name)
        expect_gt(r$par[2], 0)
        # Every call counted, the probe that ended the run the last one.
        expect_identical(r$counts[["function"]], calls, info = name)
        expect_true(all(is.finite(history_values(r))), info = name)
    }
})

test_that("results are checked as data and never evaluated", {
    marker <- tempfile()
    on.exit(unlink(marker))
    code <- bquote({file.create(.(marker)); 0})
    cases <- list(
        list(function(x) code, grr, "objective function 'fn' in velmo returned a value of type language, not a number"),
        list(function(x) quote(x), grr, "objective function 'fn' in velmo returned a value of type symbol, not a number"),
        list(fr, function(x) quote(c(0, 0)), "gradient from 'gr' in velmo is of type language, not numeric"),
        list(fr, function(x) expression(1, 2), "gradient from 'gr' in velmo is of type expression, not numeric"))
    for (case in cases)
        expect_error(velmo(c(-1.2, 1), case[[1]], case[[2]]), case[[3]], fixed = TRUE)
    expect_error(velmo(c(-1.2, 1), fg = function(x) code), "'fg' in velmo must return")
    expect_false(file.exists(marker))
})

test_that("reltol ends a run on the change of f; the result names the test", {
    big <- function(x) 1e12 * (1 + sum((x - 1)^2))
    # With the gradient test alone (here with a numerical gradient; reltol
    # and the precision stop off) this ends on a failing code at the
    # solution: |f| is too large for max|g| <= 1e-8.
    plain <- velmo(c(3, -2), big, control = list(reltol = 0, precision_tol = 0))
    expect_false(plain$convergence == 0L)
    expect_match(plain$message, "f may be at the precision it allows")
    expect_equal(plain$par, c(1, 1), tolerance = 1e-8)
    r <- velmo(c(3, -2), big, control = list(reltol = 1e-10))
    expect_identical(r$convergence, 0L)
    expect_identical(r$stopped_by, "reltol")
    expect_identical(r$message, "converged: relative change of f below reltol")
    expect_equal(r$par, c(1, 1), tolerance = 1e-8)
    g <- velmo(c(-1.2, 1), fr, grr)
    expect_identical(g$stopped_by, "grad_tol")
    expect_identical(g$message, "converged: max-abs gradient <= grad_tol")
    # Rosenbrock meets the gradient test before the default change test:
    # the same run as with reltol off.
    expect_identical(velmo(c(-1.2, 1), fr, grr, control = list(reltol = 0))[c("par", "counts")],
                     g[c("par", "counts")])
})

test_that("messages are velmo's own: no parentheses, no settings velmo lacks", {
    tab <- Rvelmo2:::status_table
    expect_identical(anyDuplicated(tab$code[!is.na(tab$code)]), 0L)
    expect_true(all(c(0:12, 20:22) %in% tab$code))
    expect_false(any(grepl("[()]", tab$message)))
    expect_false(any(grepl("feps|nsecant|debugger", tab$message)))
    # Codes the engine can reach quickly give those texts.
    r <- velmo(c(-1.2, 1), fr, grr, control = list(maxit = 2))
    expect_identical(r$convergence, 2L)
    expect_identical(r$stopped_by, "maxit")
    expect_identical(r$message, "iteration limit maxit reached")
    expect_type(r$iterations, "integer")
    expect_lte(r$iterations, 3L)
    full <- velmo(c(-1.2, 1), fr, grr)
    expect_gt(full$iterations, 5L)
    expect_lte(full$iterations, full$counts[["gradient"]])
})

test_that("a gradient test passed where fn is not finite is not reported as converged", {
    # The minimum (1, 1) lies where fn returns NA (outside its domain), and
    # the gradient is exactly zero there: the engine's gradient test passes
    # at a point whose value is +Inf to it. The answer is the best finite
    # point seen, and the code says the run did not converge.
    g <- function(x) 2 * (x - 1)
    for (outside in list(NA, NaN, Inf)) {
        f <- function(x) if (x[1] > 0.5) outside else sum((x - 1)^2)
        r <- velmo(c(-1, -1), f, g)
        info <- format(outside)
        expect_false(r$convergence == 0L, info = info)
        expect_identical(r$stopped_by, "not_finite", info = info)
        expect_true(is.finite(r$value), info = info)
        expect_identical(f(r$par), r$value, info = info)
        expect_match(r$message, "; the best point seen was returned$")
    }
})

test_that("a converged run returns the point that passed the test", {
    # At convergence f is at its rounding level and the line search accepts
    # a rise within it, so the last point may be a few ulps above an earlier
    # one. That point passed the gradient test; replacing it by the earlier
    # one read like a failure ("the best point seen was returned") and, in
    # a box, withheld the projected gradient.
    ext_rosen <- function(x) {
        i <- seq(1, length(x), by = 2)
        sum(100 * (x[i + 1] - x[i]^2)^2 + (1 - x[i])^2)
    }
    set.seed(11)
    cases <- list(list(c(1, 2), fr, -Inf), list(c(1, 2), fr, 0))
    for (k in 1:8) {
        n <- 2L * sample(1:5, 1)
        cases[[length(cases) + 1L]] <- list(pmax(rnorm(n), -0.4), ext_rosen, if (k %% 2) -Inf else -0.5)
    }
    for (case in cases) {
        r <- velmo(case[[1]], case[[2]], lower = case[[3]])
        label <- paste(deparse(round(case[[1]], 3)), "lower", case[[3]])
        expect_identical(r$convergence, 0L, label = label)
        expect_false(grepl("best point seen", r$message, fixed = TRUE), label = label)
        expect_identical(case[[2]](r$par), r$value, label = label)
        seen <- history_values(r)
        expect_lte(r$value - min(seen[is.finite(seen)]), 1e-6 * max(1, abs(r$value)), label = label)
        if (is.finite(case[[3]])) expect_false(is.na(r$projected_gradient), label = label)
    }
})
