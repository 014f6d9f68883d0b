# gradient = "numerical": central differences of the objective on the
# engine's scale, each probe a counted function evaluation that makes no
# history row and is never a best point.

# The difference quotient as written in R (the rule the module follows).
difference_gradient <- function(f) function(y) {
    h <- .Machine$double.eps^(1 / 3) * pmax(abs(y), 1)
    vapply(seq_along(y), function(j) {
        up <- y[j] + h[j]
        down <- y[j] - h[j]
        w_up <- y
        w_up[j] <- up
        w_down <- y
        w_down[j] <- down
        (f(w_up) - f(w_down)) / (up - down)
    }, 0)
}

# Runs fn with numerical gradients through the module, logging every call.
numerical_run <- function(fn, start, ...) {
    seen <- list()
    logged <- function(x) {
        seen[[length(seen) + 1L]] <<- x + 0
        fn(x)
    }
    run <- checked_run(logged, NULL, start, gradient = "numerical", ...)
    run$seen <- seen
    run
}

test_that("numerical gradients are the central differences, counted as evaluations", {
    fn <- function(x) rosen_fn(x) + sum(x^2) / 7
    x0 <- c(-1.2, 1, -1.2, 1)
    n <- length(x0)
    cases <- list(list(name = "unscaled", parscale = rep(1, n), fnscale = 1),
                  list(name = "scaled", parscale = c(2, 0.5, 3, 10), fnscale = 4))
    for (case in cases) {
        p <- case$parscale
        s <- case$fnscale
        options <- list(fnscale = s)
        if (any(p != 1)) options$parscale <- p
        run <- do.call(numerical_run, c(list(fn, x0), options))
        engine_fn <- function(y) fn(y * p) / s
        reference <- checked_run(engine_fn, difference_gradient(engine_fn), x0 / p)
        info <- case$name
        expect_identical(run$res[[1]], reference$res[[1]] * p, info = info)
        expect_identical(run$res[[2]], reference$res[[2]] * s, info = info)
        # The engine's own counts are the same; the record counts the probes.
        expect_identical(run$res[3:6], reference$res[3:6], info = info)
        grads <- reference$res[[4]]
        # The engine's value request at the start is served by the value
        # computed before the first probes.
        expect_identical(run$rec$counts, c(`function` = reference$res[[3]] + 2L * n * grads,
                                            gradient = grads), info = info)
        expect_identical(length(run$seen), run$rec$counts[["function"]], info = info)
        expect_identical(run$seen[[1]], x0, info = info)
        # One row per value and per gradient; no probe is a row or the best point.
        rows <- record_rows(run$rec)
        expect_identical(sum(rows$kind == 2L), grads, info = info)
        expect_identical(sum(rows$kind == 1L), reference$res[[3]], info = info)
        values <- rows$f[rows$kind == 1L]
        expect_identical(run$rec$best_value, min(values), info = info)
        # The gradient rows hold the user's gradient.
        gradient_rows <- which(rows$kind == 2L)
        expect_identical(rows$fn_count[gradient_rows] - c(1L, rows$fn_count[gradient_rows[-grads]]) >= 2L * n,
                         rep(TRUE, grads), info = info)
    }
})

test_that("with numerical gradients a start that is not finite is seen before any probe", {
    run <- numerical_run(function(x) NA, c(1, 2, 3))
    expect_identical(conditionMessage(run$res),
                     "velmo: the objective 'fn' is not finite at the starting point (it returned NA)")
    expect_length(run$seen, 1L)
    expect_identical(unname(run$rec$counts), c(1L, 0L))
    # A difference quotient that is not finite at the start.
    run <- numerical_run(function(x) if (x[2] > 2) Inf else sum(x^2), c(1, 2, 3))
    expect_identical(conditionMessage(run$res),
                     "velmo: the gradient is not finite at the starting point (entry 2 is Inf)")
    expect_length(run$seen, 7L)
    # A probe below the start value is not the best point.
    run <- numerical_run(quad_fn, c(0, 0), control = binding_control(maxit = 0L))
    expect_lt(min(vapply(run$seen, quad_fn, 0)), quad_fn(c(0, 0)))
    expect_identical(run$rec$best_value, quad_fn(c(0, 0)))
    expect_identical(unname(run$rec$best_par), c(0, 0))
})

test_that("probes are not shown to the monitor, nor counted by the trace", {
    asked <- 0L
    monitor <- function(par, value) {
        asked <<- asked + 1L
        FALSE
    }
    lines <- capture.output(run <- numerical_run(rosen_fn, c(-1.2, 1), monitor = monitor, trace = 2L))
    rows <- record_rows(run$rec)
    expect_identical(asked, sum(rows$kind == 1L))
    expect_length(lines, asked)
    expect_gt(length(run$seen), 3L * asked)
})

test_that("an objective that keeps its arguments sees every probe point intact", {
    # Keeping x makes the module bind a fresh vector for the next probe; the
    # kept vectors must still hold the points they were given.
    kept <- list()
    keeping <- function(x) {
        kept[[length(kept) + 1L]] <<- x
        rosen_fn(x)
    }
    run <- numerical_run(keeping, c(-1.2, 1), control = binding_control(maxit = 5L))
    plain <- numerical_run(rosen_fn, c(-1.2, 1), control = binding_control(maxit = 5L))
    expect_identical(run$res, plain$res)
    expect_identical(kept, plain$seen)
})
