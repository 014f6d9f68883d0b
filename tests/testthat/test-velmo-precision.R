# The precision stop (R/precision.R): a run that the line search ends at an
# answer reports convergence; one that it ends short of the answer, or with
# a gradient that does not match fn, keeps its failure code.

# velmo()'s result of a run that the line search ended (code 4) at x, as
# precision_stop() reads it.
given_up_at <- function(fn, x)
    list(par = x, value = fn(x), convergence = 4L, stopped_by = "nline", message = "line search failed")

# Poisson regression with counts near 1e5: f is about -2.2e9 at the answer,
# where the rounding of the gradient keeps max|g| above 1e-8.
poisson_large <- local({
    set.seed(2)
    X <- cbind(1, matrix(rnorm(2000 * 2), 2000, 2))
    y <- rpois(2000, exp(drop(X %*% c(log(1e5), 0.2, -0.1))))
    fit <- glm.fit(X, y, family = poisson())
    fn <- function(b) { eta <- drop(X %*% b); sum(exp(eta) - y * eta) }
    list(fn = fn, gr = function(b) drop(crossprod(X, exp(drop(X %*% b)) - y)),
         start = c(log(mean(y)), 0, 0), fmin = fn(fit$coefficients))
})

# Meyer's problem (Moré, Garbow and Hillstrom 1981, problem 10): minimum
# 87.9458 after a long, slow descent from f = 1.69e9.
meyer <- local({
    y <- c(34780, 28610, 23650, 19630, 16370, 13720, 11540, 9744, 8261,
           7030, 6005, 5147, 4427, 3820, 3307, 2872)
    t <- 45 + 5 * (1:16)
    list(fn = function(x) sum((x[1] * exp(x[2] / (t + x[3])) - y)^2),
         gr = function(x) {
             e <- exp(x[2] / (t + x[3]))
             r <- x[1] * e - y
             c(sum(2 * r * e), sum(2 * r * x[1] * e / (t + x[3])),
               sum(-2 * r * x[1] * e * x[2] / (t + x[3])^2))
         },
         start = c(0.02, 4000, 250), fmin = 87.9458)
})

# Brown's badly scaled problem: f = 1e12 at the start (1, 1), where
# max |g_i| max(1, |x_i|) is only 2e-6 max(1, |f|).
brown_badly_scaled <- list(
    fn = function(x) (x[1] - 1e6)^2 + (x[2] - 2e-6)^2 + (x[1] * x[2] - 2)^2,
    gr = function(x) c(2 * (x[1] - 1e6) + 2 * (x[1] * x[2] - 2) * x[2],
                       2 * (x[2] - 2e-6) + 2 * (x[1] * x[2] - 2) * x[1]),
    start = c(1, 1))

# Penalty function I at n = 1000: f = 1.1e17 at the start.
penalty1 <- local({
    n <- 1000
    list(fn = function(x) 1e-5 * sum((x - 1)^2) + (sum(x^2) - 0.25)^2,
         gr = function(x) 2e-5 * (x - 1) + 4 * (sum(x^2) - 0.25) * x,
         start = as.double(1:n))
})

negated <- function(gr) function(x) -gr(x)
first_negated <- function(gr) function(x) { g <- gr(x); g[1] <- -g[1]; g }

test_that("a run the line search ends at the answer reports convergence; the run itself is unchanged", {
    # reltol = 0: the change test, which ends most of these runs first by
    # default, is off, so the line search is what ends them.
    big <- function(x) 1e12 * (1 + sum((x - 1)^2))
    cases <- list(
        list(name = "Poisson, f = -2.2e9", args = list(poisson_large$start, poisson_large$fn, poisson_large$gr),
             fmin = poisson_large$fmin),
        list(name = "Poisson through fg", fmin = poisson_large$fmin,
             args = list(poisson_large$start, fg = function(b)
                 list(value = poisson_large$fn(b), gradient = poisson_large$gr(b)))),
        list(name = "Poisson maximized", fmin = -poisson_large$fmin,
             args = list(poisson_large$start, function(b) -poisson_large$fn(b),
                         function(b) -poisson_large$gr(b)), control = list(fnscale = -1)),
        list(name = "1e12 (1 + |x - 1|^2), numerical gradient", args = list(c(3, -2), big),
             fmin = 1e12))
    for (case in cases) {
        off <- do.call(velmo, c(case$args, list(control = c(case$control,
                                                            list(reltol = 0, precision_tol = 0)))))
        on <- do.call(velmo, c(case$args, list(control = c(case$control, list(reltol = 0)))))
        expect_true(off$convergence %in% c(4L, 6L, 7L, 9L), info = case$name)
        expect_identical(on$convergence, 0L, info = case$name)
        expect_identical(on$stopped_by, "precision", info = case$name)
        expect_identical(on$message, sprintf(
            "converged to the precision f allows: the run ended on %s where the gradient is small relative to f and x and far below its start value",
            off$stopped_by), info = case$name)
        expect_equal(on$value, case$fmin, tolerance = 1e-6, info = case$name)
        # Only the label changes: the point, the value, the counts and the
        # history are the engine's run.
        expect_identical(on[c("par", "value", "counts", "iterations")],
                         off[c("par", "value", "counts", "iterations")], info = case$name)
        expect_identical(on$history[names(on$history) != "elapsed"],
                         off$history[names(off$history) != "elapsed"], info = case$name)
    }
})

test_that("runs that end short of the answer or with a wrong gradient keep their failure code", {
    cases <- list(
        # Slow progress: with nline = 2 the line search gives up at
        # f = 1.1e5, where reltol = 1e-10 reported convergence.
        list(name = "Meyer, nline = 2", args = list(meyer$start, meyer$fn, meyer$gr),
             control = list(nline = 2L)),
        list(name = "penalty I from f = 1.1e17, nline = 0",
             args = list(penalty1$start, penalty1$fn, penalty1$gr), control = list(nline = 0L)),
        list(name = "Rosenbrock, gradient negated",
             args = list(rosenbrock$start, rosenbrock$fn, negated(rosenbrock$gr))),
        list(name = "Meyer, first entry negated",
             args = list(meyer$start, meyer$fn, first_negated(meyer$gr))),
        list(name = "Poisson, gradient negated",
             args = list(poisson_large$start, poisson_large$fn, negated(poisson_large$gr))),
        # The relative gradient is 2e-6 at the start: the fall from the
        # start value is what keeps this one.
        list(name = "Brown badly scaled, gradient negated",
             args = list(brown_badly_scaled$start, brown_badly_scaled$fn,
                         negated(brown_badly_scaled$gr))),
        list(name = "penalty I from f = 1.1e17, gradient negated",
             args = list(penalty1$start, penalty1$fn, negated(penalty1$gr))))
    for (case in cases) {
        # reltol = 0 in both: with precision_tol = 0 the change test would
        # stand alone.
        r <- do.call(velmo, c(case$args, list(control = c(case$control, list(reltol = 0)))))
        off <- do.call(velmo, c(case$args, list(control = c(case$control,
                                                            list(reltol = 0, precision_tol = 0)))))
        expect_true(r$convergence %in% c(4L, 6L, 7L, 9L), info = case$name)
        expect_identical(r[c("convergence", "stopped_by", "message", "par")],
                         off[c("convergence", "stopped_by", "message", "par")], info = case$name)
    }
    # The start of penalty I meets the test relative to 1 + |f|; it is not
    # reported as an answer.
    r <- velmo(penalty1$start, penalty1$fn, negated(penalty1$gr))
    expect_gt(r$value, 1e16)
})

test_that("an error or interrupt in the check's own evaluations leaves the run's result", {
    x0 <- poisson_large$start
    calls_at_start <- 0L
    # The engine evaluates the gradient at the start once; the check's
    # second call there fails.
    gr <- function(b) {
        if (identical(b, x0)) {
            calls_at_start <<- calls_at_start + 1L
            if (calls_at_start > 1L) stop("gradient unavailable")
        }
        poisson_large$gr(b)
    }
    # reltol = 0: the line search, not the change test, ends the run.
    no_change_test <- list(reltol = 0)
    plain <- velmo(x0, poisson_large$fn, poisson_large$gr,
                   control = list(reltol = 0, precision_tol = 0))
    r <- velmo(x0, poisson_large$fn, gr, control = no_change_test)
    expect_identical(calls_at_start, 2L)
    expect_identical(r[c("par", "convergence", "stopped_by", "counts")],
                     plain[c("par", "convergence", "stopped_by", "counts")])
    calls_at_start <- 0L
    gr_interrupted <- function(b) {
        if (identical(b, x0)) {
            calls_at_start <<- calls_at_start + 1L
            if (calls_at_start > 1L) signalCondition(structure(class = c("interrupt", "condition"),
                                                               list()))
        }
        poisson_large$gr(b)
    }
    r <- velmo(x0, poisson_large$fn, gr_interrupted, control = no_change_test)
    expect_identical(r$convergence, plain$convergence)
    # A gradient of the wrong length there is no evidence either.
    short <- function(b) if (identical(b, x0) && (calls_at_start <<- calls_at_start + 1L) > 1L)
        1 else poisson_large$gr(b)
    calls_at_start <- 0L
    expect_identical(velmo(x0, poisson_large$fn, short, control = no_change_test)$convergence,
                     plain$convergence)
    # The module is in order afterwards.
    expect_identical(velmo(rosenbrock$start, rosenbrock$fn, rosenbrock$gr)$convergence, 0L)
})

test_that("by default the change test on f stands only where the precision stop's tests hold", {
    # Unconfirmed, reltol = 1e-10 stops Meyer's problem after 15 iterations
    # at f = 112,123 (its minimum is 87.9458), with code 0.
    unconfirmed <- velmo(meyer$start, meyer$fn, meyer$gr,
                         control = list(reltol = 1e-10, precision_tol = 0))
    expect_identical(unconfirmed$stopped_by, "reltol")
    expect_gt(unconfirmed$value, 1e5)
    cases <- list(
        list(name = "Meyer", p = meyer),
        list(name = "Poisson", p = poisson_large),
        list(name = "Rosenbrock", p = rosenbrock))
    for (case in cases) {
        p <- case$p
        r <- velmo(p$start, p$fn, p$gr)
        expect_identical(r$convergence, 0L, info = case$name)
        expect_lte(abs(r$value - p$fmin), 1e-5 * (1 + abs(p$fmin)), label = case$name)
        # The test holds at the engine's point; the best point seen, when
        # the binding returns it instead, lies a line-search step away.
        if (r$stopped_by == "reltol" && !grepl("best point seen", r$message)) {
            g <- p$gr(r$par)
            expect_lte(max(abs(g) * pmax(1, abs(r$par))), 1e-4 * max(1, abs(r$value)))
        }
    }
})

# Bounded runs: the same two tests on the projected gradient.

test_that("a bounded run the line search ends at the answer reports convergence; a wrong gradient keeps its code", {
    p <- poisson_large
    maximized <- list(function(b) -p$fn(b), function(b) -p$gr(b))
    cases <- list(
        # The last coefficient (-0.1 unconstrained) held at its bound 0.
        list(name = "Poisson, active bound", args = list(p$start, p$fn, p$gr, lower = c(-Inf, -Inf, 0))),
        list(name = "Poisson, inactive bound", args = list(p$start, p$fn, p$gr, lower = c(-Inf, 0, -Inf))),
        list(name = "Poisson maximized, active bound",
             args = c(list(p$start), maximized, list(lower = c(-Inf, -Inf, 0))),
             control = list(fnscale = -1)),
        list(name = "Poisson, a fixed variable",
             args = list(replace(p$start, 2, 0.2), p$fn, p$gr, lower = c(-Inf, 0.2, -Inf),
                         upper = c(Inf, 0.2, Inf))))
    for (case in cases) {
        # reltol = 0: the line search, not the change test, ends these runs.
        off <- do.call(velmo, c(case$args, list(control = c(case$control,
                                                            list(reltol = 0, precision_tol = 0)))))
        on <- do.call(velmo, c(case$args, list(control = c(case$control, list(reltol = 0)))))
        expect_true(off$convergence %in% c(4L, 6L, 7L, 9L), info = case$name)
        expect_identical(on$convergence, 0L, info = case$name)
        expect_identical(on$stopped_by, "precision", info = case$name)
        # Only the label changes.
        expect_identical(on[c("par", "value", "counts", "projected_gradient", "active")],
                         off[c("par", "value", "counts", "projected_gradient", "active")],
                         info = case$name)
    }
    # With velmo's defaults the run with its rate held at 0 reports success
    # at the answer: the bounded method stops on the confirmed change test
    # once a free phase ended on it and the projection phase keeps its face.
    r <- velmo(p$start, p$fn, p$gr, lower = c(-Inf, -Inf, 0))
    expect_identical(r$convergence, 0L)
    expect_identical(r$stopped_by, "reltol")
    ref <- velmo(p$start, p$fn, p$gr, lower = c(-Inf, -Inf, 0), control = list(reltol = 0))
    expect_lte(abs(r$value - ref$value), 1e-12 * abs(ref$value))
    # The precision stop's message, on the run the line search ends.
    expect_identical(ref$stopped_by, "precision")
    expect_match(ref$message, "^converged to the precision f allows: the run ended on n[a-z]+ where the projected gradient is small relative to f and x and far below its start value$")
    expect_identical(unname(r$active), c("", "", "lower"))
    wrong <- list(
        list(name = "Poisson, gradient negated",
             args = list(p$start, p$fn, negated(p$gr), lower = c(-Inf, -Inf, 0))),
        list(name = "Rosenbrock in a box, gradient negated",
             args = list(rosenbrock$start, rosenbrock$fn, negated(rosenbrock$gr), upper = c(0.5, Inf))),
        list(name = "Meyer, x >= 0, first entry negated",
             args = list(meyer$start, meyer$fn, first_negated(meyer$gr), lower = 0)))
    for (case in wrong) {
        r <- do.call(velmo, c(case$args, list(control = list(reltol = 0))))
        off <- do.call(velmo, c(case$args, list(control = list(reltol = 0, precision_tol = 0))))
        expect_true(r$convergence != 0L, info = case$name)
        expect_identical(r[c("convergence", "stopped_by", "message", "par")],
                         off[c("convergence", "stopped_by", "message", "par")], info = case$name)
    }
})

test_that("a bounded run's fall is read on the gradient of the variables not held", {
    # f = 1e6 (x1 - 0.3)^2 + 1e3 + x2^2, x2 on its lower bound 0 with the
    # gradient 0 there.
    fn <- function(x) 1e6 * (x[1] - 0.3)^2 + 1e3 + x[2]^2
    gr <- function(x) c(2e6 * (x[1] - 0.3), 2 * x[2])
    cases <- list(
        # In [0, 1]^2 from (0.9, 0), whose gradient 1.2e6 the box cuts to a
        # projected gradient of 0.9 (the distance to the lower bound): at
        # 1e-8 from the minimizer the gradient has fallen to 0.02, 2e-5 of
        # f, an answer to the precision f allows, though above 1e-3 of the
        # start's projected gradient.
        list(name = "1e-8 from the minimizer", upper = c(1, 1), x0 = c(0.9, 0),
             x = c(0.3 + 1e-8, 0), converged = TRUE),
        # With x1 <= 0.2, from (0.15, 0): 1e-9 inside the bound the
        # projected gradient is 1e-9, the gradient pushing onto the bound
        # 2e5, two thirds of the start's: the run stopped short of the
        # bound, which f resolves, and it is no answer.
        list(name = "1e-9 inside the bound it is pushed onto", upper = c(0.2, 1), x0 = c(0.15, 0),
             x = c(0.2 - 1e-9, 0), converged = FALSE))
    for (case in cases) {
        limits <- list(lower = c(0, 0), upper = case$upper)
        res <- precision_stop(given_up_at(fn, case$x), case$x0, fn, gr, NULL, rep(1, 2), 1, 1e-4, limits)
        expect_identical(res$convergence == 0L, case$converged, info = case$name)
    }
})

test_that("the check's numerical gradient probes inside the box only, one-sided at a bound", {
    # f = 1e12 (1 + |x - 1|^2) in a box that holds x1 at 2, fixes x3 at 0.5
    # and leaves x2 a width of 1e-7 (narrower than the step), with a check
    # at the bounded minimizer (2, 1 - 5e-8, 0.5), every variable on or near
    # a bound.
    lower <- c(2, 1 - 1e-7, 0.5)
    upper <- c(Inf, 1, 0.5)
    limits <- list(lower = lower, upper = upper)
    outside <- 0L
    calls <- 0L
    fn <- function(x) {
        calls <<- calls + 1L
        if (any(x < lower | x > upper)) outside <<- outside + 1L
        1e12 * (1 + sum((x - 1)^2))
    }
    x0 <- c(5, 1, 0.5)
    cases <- list(
        list(name = "at the bounded minimizer", x = c(2, 1 - 5e-8, 0.5), converged = TRUE),
        list(name = "on the upper bound of x2", x = c(2, 1, 0.5), converged = TRUE),
        # The gradient points into the box along x1: not an answer.
        list(name = "x1 inside, away from its minimum", x = c(3, 1, 0.5), converged = FALSE))
    for (case in cases) {
        res <- precision_stop(given_up_at(fn, case$x), x0, fn, NULL, NULL, rep(1, 3), 1, 1e-4, limits)
        expect_identical(res$convergence == 0L, case$converged, info = case$name)
    }
    expect_gt(calls, 10L)
    expect_identical(outside, 0L)
    # The rule itself: the derivative along x1 at its bound (2e12 exactly) is
    # found from one side; a fixed variable has 0.
    g <- precision_gradient(c(2, 1, 0.5), fn, NULL, NULL, rep(1, 3), limits = limits)
    expect_equal(g[1], 2e12, tolerance = 1e-6)
    expect_identical(g[3], 0)
    expect_identical(outside, 0L)
})
