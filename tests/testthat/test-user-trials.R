# Cases found by using velmo() as a user coming from optim() and nlminb()
# would: each one a mistake or a surprise that velmo() must answer with a
# clear message or a truthful result.

fr <- function(x) 100 * (x[2] - x[1]^2)^2 + (1 - x[1])^2
grr <- function(x) c(-400 * x[1] * (x[2] - x[1]^2) - 2 * (1 - x[1]), 200 * (x[2] - x[1]^2))

test_that("a monitor that cannot take (par, value) is refused before the run, by name", {
    # Called as monitor(par, value): a function of one argument used to fail
    # inside the run with R's "unused argument (24.2)", naming nothing.
    calls <- 0L
    counted <- function(x) {
        calls <<- calls + 1L
        fr(x)
    }
    for (monitor in list(function(p) FALSE, function() FALSE)) {
        expect_error(velmo(c(-1.2, 1), counted, grr, control = list(monitor = monitor)),
                     "control key 'monitor' must be a function of two arguments \\(par, value\\)")
        expect_error(velmo_control(monitor = monitor), "control key 'monitor'")
    }
    expect_identical(calls, 0L)
    # Two arguments, more with defaults, or `...`: accepted, and called.
    for (monitor in list(function(p, v) FALSE, function(p, v, extra = 1) FALSE,
                         function(...) FALSE, function(p, ...) FALSE)) {
        r <- velmo(c(-1.2, 1), fr, grr, control = list(monitor = monitor))
        expect_identical(r$convergence, 0L)
    }
})

test_that("the bounds line of print() and summary() lines up with the other lines", {
    r <- velmo(c(0.5, 0.5), fr, grr, lower = 0.2, upper = 0.8)
    for (shown in list(r, summary(r))) {
        lines <- capture.output(print(shown))
        # Column where the figures of the "label:   figure" lines start.
        starts <- function(label) {
            line <- grep(paste0("^", label, ":"), lines, value = TRUE)
            regexpr("[^ ]", substring(line, nchar(label) + 2L)) + nchar(label) + 1L
        }
        expect_identical(starts("bounds"), starts("convergence"))
    }
})

test_that("a control key of optim() or nlminb() gets velmo's counterpart or is said to have none", {
    # The nearest key by spelling misled: 'ndeps' was offered 'neps' (a
    # line search setting), 'abstol' 'reltol', 'step.min' 'step'.
    cases <- list(
        list("pgtol", "optim.*velmo's counterpart is 'grad_tol'"),
        list("factr", "optim.*velmo's counterpart is 'reltol'"),
        list("lmm", "optim.*velmo's counterpart is 'memory'"),
        list("iter.max", "nlminb.*velmo's counterpart is 'maxit'"),
        list("rel.tol", "nlminb.*velmo's counterpart is 'reltol'"),
        list("eval.max", "nlminb.*'maxit'"),
        list("ndeps", "optim.*no counterpart"),
        list("abstol", "optim.*no counterpart"),
        list("beta", "optim.*no counterpart"),
        list("temp", "optim.*no counterpart"),
        list("step.min", "nlminb.*no counterpart"),
        list("xf.tol", "nlminb.*no counterpart"))
    for (case in cases) {
        key <- case[[1]]
        msg <- tryCatch(velmo(c(-1.2, 1), fr, grr, control = structure(list(1), names = key)),
                        error = conditionMessage)
        expect_match(msg, sprintf("^unknown control key '%s'", key), fixed = FALSE, info = key)
        expect_match(msg, case[[2]], info = key)
        expect_no_match(msg, "did you mean", info = key)
    }
    # A misspelt key of velmo's own still gets its neighbour.
    expect_error(velmo_control(maxiter = 10), "did you mean 'maxit'")
})

test_that("a numerical Hessian across a box narrower than the gradient's step says it is inaccurate", {
    # Differences of differences of f over a box 1e-10 wide are rounding
    # noise: the Hessian's (1, 1) entry came out 2.1e6 (for 29.6) with nothing
    # said. gr makes it accurate; a wide box needs no word.
    f <- function(p) sum(exp(2 * p)) + 3 * p[1] * p[2]
    g <- function(p) c(2 * exp(2 * p[1]) + 3 * p[2], 2 * exp(2 * p[2]) + 3 * p[1])
    lower <- c(a = 1, b = -1)
    upper <- c(1 + 1e-10, 1)
    start <- c(a = 1, b = 0)
    expect_warning(r <- velmo(start, f, lower = lower, upper = upper, hessian = TRUE),
                   "hessian = TRUE: the box is narrower than the step of the numerical gradient at index 1 \\('a'\\)")
    expect_true(all(is.finite(r$hessian)))
    expect_no_warning(r <- velmo(start, f, g, lower = lower, upper = upper, hessian = TRUE))
    expect_equal(r$hessian[1, 1], 4 * exp(2), tolerance = 1e-4, ignore_attr = TRUE)
    expect_no_warning(velmo(start, f, lower = lower, upper = c(1 + 1e-3, 1), hessian = TRUE))
    # Without the Hessian the narrow box is no concern.
    expect_no_warning(velmo(start, f, lower = lower, upper = upper))
})
