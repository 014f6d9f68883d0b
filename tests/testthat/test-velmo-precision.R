# The precision stop (R/precision.R): a run that the line search ends at an
# answer reports convergence; one that it ends short of the answer, or with
# a gradient that does not match fn, keeps its failure code.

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
