test_that("velmo_control() holds every key at its default", {
    ctrl <- velmo_control()
    engine <- c("LBFGS", "memory", "SubCheck", "SubSkip", "eta0", "eta1", "eta2",
                "AWolfe", "AWolfeFac", "Qdecay", "nslow", "StopRule", "StopFac",
                "PertRule", "eps", "egrow", "QuadStep", "QuadCutOff", "QuadSafe",
                "UseCubic", "CubicCutOff", "SmallCost", "debug", "debugtol", "step",
                "maxit", "ntries", "ExpandSafe", "SecantAmp", "RhoGrow", "neps",
                "nshrink", "nline", "restart_fac", "nan_rho", "nan_decay")
    expect_named(ctrl, c(engine, "grad_tol", "reltol", "precision_tol", "trace", "REPORT", "fnscale",
                         "parscale", "history", "history_max", "monitor"))
    expected <- list(
        LBFGS = TRUE, memory = 11L, SubCheck = 8L, SubSkip = 4L, eta0 = 0.001,
        eta1 = 0.9, eta2 = 1e-10, AWolfe = FALSE, AWolfeFac = 0.001, Qdecay = 0.7,
        nslow = 1000L, StopRule = TRUE, StopFac = 0, PertRule = TRUE, eps = 1e-6,
        egrow = 10, QuadStep = TRUE, QuadCutOff = 1e-12, QuadSafe = 1e-10,
        UseCubic = TRUE, CubicCutOff = 1e-12, SmallCost = 1e-30, debug = FALSE,
        debugtol = 1e-10, step = 0, maxit = 50000L, ntries = 50L,
        ExpandSafe = 200, SecantAmp = 1.05, RhoGrow = 2, neps = 5L,
        nshrink = 10L, nline = 50L, restart_fac = 6, nan_rho = 1.3,
        nan_decay = 0.1, grad_tol = 1e-8, reltol = 1e-10, precision_tol = 1e-4, trace = 0L, REPORT = 10L,
        fnscale = 1, parscale = 1, history = TRUE, history_max = 10000L, monitor = NULL)
    # The list records which keys were given: none.
    expect_identical(ctrl, structure(expected, given = character()))
    expect_identical(attr(velmo_control(maxit = 3, eps = 1), "given"), c("maxit", "eps"))
})

test_that("given keys are converted to their stored types", {
    ctrl <- velmo_control(memory = 5, maxit = 100, LBFGS = 1, debug = TRUE,
                          eps = 1L, trace = 2, parscale = c(1, 2, 4),
                          monitor = function(p, v) FALSE)
    expect_identical(ctrl$memory, 5L)
    expect_identical(ctrl$maxit, 100L)
    expect_identical(ctrl$LBFGS, TRUE)
    expect_identical(ctrl$debug, TRUE)
    expect_identical(ctrl$eps, 1)
    expect_identical(ctrl$trace, 2L)
    expect_identical(velmo_control(trace = TRUE)$trace, 1L)
    expect_identical(velmo_control(trace = FALSE)$trace, 0L)
    expect_identical(velmo_control(reltol = 1e-10, history_max = 50)[c("reltol", "history_max")],
                     list(reltol = 1e-10, history_max = 50L))
    expect_identical(ctrl$parscale, c(1, 2, 4))
    expect_true(is.function(ctrl$monitor))
    expect_identical(velmo_control(memory = 0)$memory, 0L)
    expect_identical(velmo_control(maxit = 0)$maxit, 0L)
    expect_identical(velmo_control(fnscale = -1)$fnscale, -1)
})

test_that("bad keys and values are rejected with a message naming the key", {
    cases <- list(
        list(list(memroy = 5), "unknown control key 'memroy'; did you mean 'memory'\\?"),
        list(list(gradtol = 1e-6), "unknown control key 'gradtol'; did you mean 'grad_tol'\\?"),
        list(list(lbfgs = TRUE), "unknown control key 'lbfgs'; did you mean 'LBFGS'\\?"),
        list(list(xyzzy_foo_bar = 1), "^unknown control key 'xyzzy_foo_bar'$"),
        list(list(1), "every argument of velmo_control\\(\\) must be named"),
        list(list(maxit = 1, maxit = 2), "control key 'maxit' is given more than once"),
        list(list(memory = 1), "'memory' must be 0 \\(plain conjugate gradient\\) or at least 3; got 1"),
        list(list(memory = 2), "'memory' must be 0 .* got 2"),
        list(list(memory = -4), "'memory' must be 0 .* got -4"),
        list(list(memory = 3.5), "'memory' must be a whole number"),
        list(list(maxit = -1), "'maxit' must be >= 0; got -1"),
        list(list(maxit = 3e9), "'maxit' must be a whole number within the integer range"),
        list(list(eps = 0), "'eps' must be > 0; got 0"),
        list(list(grad_tol = -1e-8), "'grad_tol' must be > 0"),
        list(list(debugtol = 0), "'debugtol' must be > 0"),
        list(list(eta1 = 1.5), "'eta1' must be > 0 and <= 1; got 1.5"),
        list(list(nan_decay = 0), "'nan_decay' must be > 0 and <= 1"),
        list(list(trace = 3), "'trace' must be >= 0 and <= 2; got 3"),
        list(list(trace = NA), "control key 'trace' must not be NA"),
        list(list(reltol = -1), "'reltol' must be >= 0; got -1"),
        list(list(precision_tol = -1), "'precision_tol' must be >= 0; got -1"),
        list(list(history_max = 1), "'history_max' must be >= 2; got 1"),
        list(list(history_max = 2.5), "'history_max' must be a whole number"),
        list(list(REPORT = 0), "'REPORT' must be >= 1"),
        list(list(fnscale = 0), "'fnscale' must be a nonzero number; got 0"),
        list(list(parscale = c(1, 0)), "'parscale' must be > 0; got 1 0"),
        list(list(parscale = character(0)), "'parscale' must be a numeric vector; got character of length 0"),
        list(list(eps = NA), "control key 'eps' must not be NA"),
        list(list(LBFGS = NA), "control key 'LBFGS' must not be NA"),
        list(list(eps = Inf), "'eps' must be finite"),
        list(list(eps = c(1, 2)), "'eps' must be a single value; got numeric of length 2"),
        list(list(maxit = NULL), "'maxit' must be a single value; got NULL of length 0"),
        list(list(maxit = "10"), "'maxit' must be numeric; got character of length 1"),
        list(list(StopRule = "yes"), "'StopRule' must be TRUE or FALSE; got character"),
        list(list(StopRule = 2), "'StopRule' must be TRUE or FALSE; got numeric"),
        list(list(history = c(TRUE, FALSE)), "'history' must be a single value"),
        list(list(monitor = 1), "'monitor' must be a function or NULL; got numeric"))
    for (case in cases)
        expect_error(do.call(velmo_control, case[[1]]), case[[2]],
                     label = names(case[[1]])[1])
})

test_that("velmo() merges its control through velmo_control()", {
    p <- rosenbrock
    expect_error(velmo(p$start, p$fn, p$gr, control = list(maxit = -2)),
                 "control key 'maxit' must be >= 0")
    expect_error(velmo(p$start, p$fn, p$gr, control = list(tarce = 1)),
                 "did you mean 'trace'")
    # maxit = 0 reaches the engine: it stops after evaluating the start.
    r <- velmo(p$start, p$fn, p$gr, control = list(maxit = 0))
    expect_identical(r$convergence, 2L)
    expect_identical(r$par, p$start)
    expect_identical(unname(r$counts), c(1L, 1L))
    # grad_tol reaches the engine.
    loose <- velmo(p$start, p$fn, p$gr, control = list(grad_tol = 1e-2))
    tight <- velmo(p$start, p$fn, p$gr)
    expect_identical(loose$convergence, 0L)
    expect_lt(loose$counts[["gradient"]], tight$counts[["gradient"]])
    expect_gt(max(abs(p$gr(tight$par))), 0)
    expect_lte(max(abs(p$gr(loose$par))), 1e-2)
    expect_lte(max(abs(p$gr(tight$par))), 1e-8)
})

test_that("only the keys the user set can contradict method", {
    p <- rosenbrock
    # velmo_control()'s own output, with every other key at its default.
    for (method in c("cg", "lbfgs", "subspace", "auto")) {
        r <- velmo(p$start, p$fn, p$gr, method = method,
                   control = velmo_control(grad_tol = 1e-10))
        expect_identical(r$convergence, 0L, label = method)
        expect_identical(r[c("par", "counts")],
                         velmo(p$start, p$fn, p$gr, method = method,
                               control = list(grad_tol = 1e-10))[c("par", "counts")],
                         label = method)
    }
    # A key given to velmo_control(), or changed in its output afterwards,
    # still contradicts.
    expect_error(velmo(p$start, p$fn, p$gr, method = "cg",
                       control = velmo_control(memory = 5)),
                 "contradicts control\\$memory = 5")
    changed <- velmo_control()
    changed$LBFGS <- FALSE
    expect_error(velmo(p$start, p$fn, p$gr, method = "lbfgs", control = changed),
                 "contradicts control\\$LBFGS = FALSE")
    # Keys of such a list are checked as in any list.
    changed <- velmo_control()
    changed$maxit <- -1
    expect_error(velmo(p$start, p$fn, p$gr, control = changed), "'maxit' must be >= 0")
})

test_that("velmo's own defaults differ from the engine's in LBFGS and maxit only", {
    # binding_control(): the engine's defaults, which the routine keeps.
    engine <- binding_control()
    mine <- velmo_control()[names(engine)]
    same <- mapply(function(a, b) as.double(a) == as.double(b), engine, mine)
    expect_identical(names(engine)[!same], c("LBFGS", "maxit"))
    expect_identical(velmo_control()[c("LBFGS", "maxit", "reltol", "StopRule")],
                     list(LBFGS = TRUE, maxit = 50000L, reltol = 1e-10, StopRule = TRUE))
})

test_that("a default run ends: an objective with kinks stops at the budget with code 2", {
    # This draw made millions of calls without end under the engine's
    # maxit (the largest integer).
    set.seed(4)
    w <- runif(10, 0.5, 2)
    cc <- rnorm(10)
    x0 <- rnorm(10, sd = 3)
    r <- velmo(x0, function(x) sum(w * abs(x - cc)), function(x) w * sign(x - cc),
               method = "cg")
    expect_identical(r$convergence, 2L)
    expect_identical(r$stopped_by, "maxit")
    # The engine counts the iteration that met the limit.
    expect_true(r$iterations %in% c(50000L, 50001L))
    expect_lt(r$value, sum(w * abs(x0 - cc)))
})
