test_that("classic problems converge with every method", {
    cases <- list(
        list("rosenbrock", rosenbrock, "auto"),
        list("rosenbrock", rosenbrock, "cg"),
        list("beale", beale, "lbfgs"),
        list("powell singular", powell_singular, "auto"),
        list("powell singular", powell_singular, "cg"),
        list("ext rosenbrock 1000", ext_rosenbrock(1000), "auto"),
        list("ext rosenbrock 1000", ext_rosenbrock(1000), "cg"),
        list("ext rosenbrock 1000", ext_rosenbrock(1000), "lbfgs"),
        list("ext rosenbrock 1000", ext_rosenbrock(1000), "subspace"))
    for (case in cases) {
        p <- case[[2]]
        r <- velmo(p$start, p$fn, p$gr, method = case[[3]])
        label <- paste(case[[1]], case[[3]])
        expect_s3_class(r, "velmo")
        expect_identical(r$convergence, 0L, label = label)
        expect_lt(r$value - p$fmin, 1e-8)
        # Powell's singular minimum is degenerate: x is only accurate to ~1e-2.
        tol <- if (case[[1]] == "powell singular") 5e-2 else 1e-4
        expect_equal(r$par, p$xmin, tolerance = tol, label = label)
        expect_identical(r$value, p$fn(r$par))
    }
})

test_that("method maps onto the engine's modes", {
    p <- ext_rosenbrock(100)
    cases <- list(
        list("cg", list(memory = 0L), "cg"),
        list("lbfgs", list(LBFGS = TRUE), "lbfgs"),
        list("subspace", list(LBFGS = FALSE), "subspace"),
        list("auto", list(), "lbfgs"))
    for (case in cases) {
        r <- velmo(p$start, p$fn, p$gr, method = case[[1]],
                   control = list(history = FALSE))
        raw <- do.call(raw_run, c(list(p$fn, p$gr, p$start), case[[2]]))
        expect_identical(r$method, case[[3]])
        expect_identical(unname(r$counts), c(raw[[3]], raw[[4]]),
                         label = case[[1]])
        expect_identical(r$par, raw[[1]], label = case[[1]])
    }
    # The three modes really differ on this problem.
    counts <- sapply(c("cg", "lbfgs", "subspace"), function(m)
        velmo(p$start, p$fn, p$gr, method = m)$counts[["gradient"]])
    expect_true(length(unique(counts)) > 1L)
    # Partial names are matched as by match.arg().
    expect_identical(velmo(p$start, p$fn, p$gr, method = "lb")$method, "lbfgs")
    # "auto" runs L-BFGS at every n (velmo's default LBFGS = TRUE), and the
    # subspace scheme when LBFGS is turned off and n > memory.
    expect_identical(velmo(rosenbrock$start, rosenbrock$fn, rosenbrock$gr)$method,
                     "lbfgs")
    expect_identical(velmo(p$start, p$fn, p$gr, control = list(LBFGS = FALSE))$method,
                     "subspace")
    # So does "subspace" when its subspace would be the whole space: the same
    # run as "lbfgs" (n = 2 with the default memory; n = memory = 100).
    for (case in list(list(rosenbrock, list()), list(p, list(memory = 100L)))) {
        q <- case[[1]]
        sub <- velmo(q$start, q$fn, q$gr, method = "subspace", control = case[[2]])
        lbfgs <- velmo(q$start, q$fn, q$gr, method = "lbfgs", control = case[[2]])
        expect_identical(sub$method, "lbfgs")
        expect_identical(sub$convergence, 0L)
        expect_identical(sub[c("par", "value", "counts")],
                         lbfgs[c("par", "value", "counts")])
    }
})

test_that("a control that contradicts method is an error", {
    p <- rosenbrock
    cases <- list(
        list("cg", list(memory = 5), "contradicts control\\$memory = 5"),
        list("cg", list(LBFGS = TRUE), "contradicts control\\$LBFGS = TRUE"),
        list("lbfgs", list(memory = 0), "contradicts control\\$memory = 0"),
        list("lbfgs", list(LBFGS = FALSE), "contradicts control\\$LBFGS = FALSE"),
        list("subspace", list(LBFGS = TRUE), "contradicts control\\$LBFGS = TRUE"),
        list("subspace", list(memory = 0), "contradicts control\\$memory = 0"))
    for (case in cases)
        expect_error(velmo(p$start, p$fn, p$gr, method = case[[1]],
                           control = case[[2]]), case[[3]])
    # Settings that agree with the method are fine.
    expect_identical(velmo(p$start, p$fn, p$gr, method = "cg",
                           control = list(memory = 0))$method, "cg")
})

test_that("arguments are checked with messages naming them", {
    f <- rosenbrock$fn
    g <- rosenbrock$gr
    x <- rosenbrock$start
    cases <- list(
        list(quote(velmo("a", f)), "'par' must be a numeric vector; got character"),
        list(quote(velmo(factor(c("a", "b")), f)), "'par' must be a numeric vector; got factor$"),
        list(quote(velmo(data.frame(a = 1), f)), "'par' must be a numeric vector; got data.frame$"),
        list(quote(velmo(list(1, 2), f)), "'par' must be a numeric vector; got an unnamed list"),
        list(quote(velmo(c(1, NA), f)), "'par' must be finite"),
        list(quote(velmo(c(1, Inf), f)), "'par' must be finite"),
        list(quote(velmo(x)), "'fn' must be a function \\(or give 'fg'"),
        list(quote(velmo(x, "f")), "'fn' must be a function; got character"),
        list(quote(velmo(x, f, gr = 3)), "'gr' must be a function; got double"),
        list(quote(velmo(x, fg = 3)), "'fg' must be a function; got double"),
        list(quote(velmo(x, fg = f, gr = g)), "give either 'gr' or 'fg', not both"),
        list(quote(velmo(x, f, method = "bfgs")),
             "'method' must be one of \"auto\", \"cg\", \"lbfgs\" or \"subspace\"; got \"bfgs\""),
        list(quote(velmo(x, f, method = 1)), "'method' must be one of .*; got double"),
        list(quote(velmo(x, f, control = 1)), "'control' must be a list; got double"),
        list(quote(velmo(x, f, control = list(memroy = 3))), "did you mean 'memory'"),
        list(quote(velmo(x, f, hessian = NA)), "'hessian' must be TRUE or FALSE"),
        list(quote(velmo(x, f, control = list(parscale = c(1, 2, 3)))),
             "'parscale' has length 3; it must have length 1 or 2"))
    for (case in cases) expect_error(eval(case[[1]]), case[[2]])
})

test_that("bad results of fn, gr and fg stop with the function and what it returned", {
    x <- c(1, 2)
    f <- function(x) sum(x^2)
    g <- function(x) 2 * x
    cases <- list(
        list(function(x) "a", g, NULL,
             "objective function 'fn' in velmo returned a value of type character, not a number"),
        list(function(x) c(1, 2), g, NULL,
             "objective function 'fn' in velmo evaluates to length 2 not 1"),
        list(function(x) numeric(0), g, NULL,
             "objective function 'fn' in velmo evaluates to length 0 not 1"),
        list(function(x) list(1), g, NULL,
             "objective function 'fn' in velmo returned a value of type list, not a number"),
        list(function(x) factor("a"), g, NULL,
             "objective function 'fn' in velmo returned a value of type factor, not a number"),
        list(f, function(x) factor(c("a", "b")), NULL,
             "gradient from 'gr' in velmo is of type factor, not numeric"),
        list(f, function(x) 1, NULL,
             "gradient from 'gr' in velmo is of length 1, not 2 \\(the length of 'par'\\)"),
        list(f, function(x) c("a", "b"), NULL,
             "gradient from 'gr' in velmo is of type character, not numeric"),
        list(f, function(x) NULL, NULL, "gradient from 'gr' in velmo is of type NULL"),
        list(NULL, NULL, function(x) sum(x^2),
             "'fg' in velmo must return a number with a \"gradient\" attribute or a list with elements \"value\" and \"gradient\"; it returned"),
        list(NULL, NULL, function(x) list(val = 1, gradient = x),
             "'fg' in velmo must return a number with a \"gradient\" attribute or a list with elements \"value\" and \"gradient\"; it returned a list with elements \"val\", \"gradient\""),
        list(NULL, NULL, function(x) structure(1, gradient = 1:3),
             "gradient from 'fg' in velmo is of length 3, not 2"),
        list(NULL, NULL, function(x) list(value = 1:2, gradient = x),
             "objective function 'fg' in velmo evaluates to length 2 not 1"))
    for (case in cases)
        expect_error(velmo(x, case[[1]], case[[2]], fg = case[[3]]), case[[4]])
    # Numerical gradient: fn is checked there too.
    expect_error(velmo(x, function(x) 1:2), "'fn' in velmo evaluates to length 2")
    # Integer results are accepted.
    r <- velmo(c(1, 2), function(x) sum(round(x)^2),
               function(x) as.integer(2 * round(x)))
    expect_identical(r$value, 0)
})

test_that("NA, NaN and Inf values away from the start are not errors", {
    # The objective is undefined beyond x = 2: a long first step lands there.
    for (bad in list(NA, NaN, Inf, NA_real_)) {
        f <- function(x) if (any(x > 2)) bad else sum((x - 1.5)^2)
        r <- velmo(c(0, 0), f, function(x) 2 * (x - 1.5),
                   control = list(step = 10))
        expect_identical(r$convergence, 0L)
        expect_equal(r$par, c(1.5, 1.5), tolerance = 1e-6)
    }
})

test_that("an R error in fn or gr propagates unchanged, and the next run works", {
    f <- rosenbrock$fn
    g <- rosenbrock$gr
    boom <- function(x) stop("boom in user code")
    expect_error(velmo(rosenbrock$start, boom, g), "boom in user code")
    expect_error(velmo(rosenbrock$start, f, boom), "boom in user code")
    expect_error(velmo(rosenbrock$start, fg = boom), "boom in user code")
    cls <- tryCatch(velmo(rosenbrock$start, function(x)
        stop(structure(class = c("my_error", "error", "condition"),
                       list(message = "mine", call = NULL))), g),
        my_error = function(e) "caught")
    expect_identical(cls, "caught")
    expect_identical(velmo(rosenbrock$start, f, g)$convergence, 0L)
})

test_that("an R error in a user's function names its call as the user wrote the function", {
    f <- rosenbrock$fn
    g <- rosenbrock$gr
    fg <- function(x) structure(f(x), gradient = g(x))
    # Fails at its k-th call (the k-th probe or value with a numerical gradient).
    failing <- function(h, k = 1L) {
        calls <- 0L
        function(x, ...) {
            calls <<- calls + 1L
            if (calls >= k) stop("boom") else h(x)
        }
    }
    start <- rosenbrock$start
    # Calls made by the run itself: the next one is the Hessian's first.
    gr_calls <- velmo(start, f, g)$counts[["gradient"]]
    fn_calls <- velmo(start, f)$counts[["function"]]
    cases <- list(
        fn = list(quote(velmo(start, failing(f), g)), "fn(par)"),
        gr = list(quote(velmo(start, f, failing(g))), "gr(par)"),
        numerical_value = list(quote(velmo(start, failing(f))), "fn(par)"),
        numerical_probe = list(quote(velmo(start, failing(f, 3L))), "fn(par)"),
        fg = list(quote(velmo(start, fg = failing(fg))), "fg(par)"),
        fn_beside_fg = list(quote(velmo(start, failing(f, 2L), fg = fg)), "fn(par)"),
        fg_beside_fn = list(quote(velmo(start, f, fg = failing(fg))), "fg(par)"),
        scaled = list(quote(velmo(start, failing(f, 5L), g, control = list(parscale = c(2, 3)))),
                      "fn(par)"),
        bounded = list(quote(velmo(start, failing(f, 5L), g, lower = -2, upper = 2)), "fn(par)"),
        bounded_numerical = list(quote(velmo(c(-2, 1), failing(f, 4L), lower = -2)), "fn(par)"),
        hessian = list(quote(velmo(start, f, failing(g, gr_calls + 1L), hessian = TRUE)), "gr(par)"),
        hessian_numerical = list(quote(velmo(start, failing(f, fn_calls + 1L), hessian = TRUE)),
                                 "fn(par)"),
        no_variables = list(quote(velmo(numeric(), failing(f))), "fn(par)"),
        # Extra arguments: the call of velmo's closure over them, as optim has it.
        fn_dots = list(quote(velmo(start, failing(f), function(x, a) g(x), a = 1)), "fn(par, ...)"),
        gr_dots = list(quote(velmo(start, function(x, a) f(x), failing(g), a = 1)), "gr(par, ...)"),
        fg_dots = list(quote(velmo(start, fg = failing(fg), a = 1)), "fg(par, ...)"))
    for (name in names(cases)) {
        err <- tryCatch(eval(cases[[name]][[1]]), error = identity)
        expect_s3_class(err, "error")
        expect_identical(conditionMessage(err), "boom", info = name)
        expect_identical(deparse(conditionCall(err)), cases[[name]][[2]], info = name)
    }
})

test_that("extra arguments reach fn, gr and fg; names are kept", {
    seen <- new.env()
    fq <- function(x, a, b) {
        seen$fn <- names(x)
        sum((x - a)^2) * b
    }
    gq <- function(x, a, b) {
        seen$gr <- names(x)
        2 * (x - a) * b
    }
    start <- c(alpha = 0, beta = 0, gamma = 0)
    a <- c(1, 2, 3)
    r <- velmo(start, fq, gq, a = a, b = 2, hessian = TRUE)
    expect_equal(r$par, c(alpha = 1, beta = 2, gamma = 3), tolerance = 1e-8)
    expect_identical(names(r$par), names(start))
    expect_identical(seen$fn, names(start))
    expect_identical(seen$gr, names(start))
    expect_identical(dimnames(r$hessian), list(names(start), names(start)))
    expect_equal(r$hessian, diag(4, 3), tolerance = 1e-6, ignore_attr = TRUE)
    # The same through the numerical gradient and through fg.
    r2 <- velmo(start, fq, a = a, b = 2)
    expect_equal(r2$par, r$par, tolerance = 1e-6)
    fgq <- function(x, a, b) list(value = fq(x, a, b), gradient = gq(x, a, b))
    r3 <- velmo(start, fg = fgq, a = a, b = 2)
    expect_equal(r3$par, r$par, tolerance = 1e-8)
    expect_identical(names(r3$par), names(start))
    # Arguments named like velmo's own after `...` are not swallowed.
    r4 <- velmo(c(0, 0), function(x, scale) sum((x - scale)^2),
                function(x, scale) 2 * (x - scale), scale = 4)
    expect_equal(r4$par, c(4, 4), tolerance = 1e-8)
})

test_that("fg: one call per point, counts what was computed, same path as fn and gr", {
    p <- ext_rosenbrock(100)
    calls <- 0L
    fg <- function(x) {
        calls <<- calls + 1L
        structure(p$fn(x), gradient = p$gr(x))
    }
    r <- velmo(p$start, fg = fg)
    ref <- velmo(p$start, p$fn, p$gr)
    expect_identical(r$par, ref$par)
    expect_identical(r$value, ref$value)
    expect_identical(unname(r$counts), c(calls, calls))
    expect_lt(calls, ref$counts[["function"]] + ref$counts[["gradient"]])
    # One history row per call of fg; requests served from the cache make none.
    h <- r$history
    expect_identical(h$computed, rep("fg", calls))
    expect_identical(h$fn_count, seq_len(calls))
    expect_identical(h$gr_count, seq_len(calls))
    # With fn as well, value-only requests at new points go to fn.
    nfn <- 0L
    f_counted <- function(x) {
        nfn <<- nfn + 1L
        p$fn(x)
    }
    calls <- 0L
    r2 <- velmo(p$start, f_counted, fg = fg)
    expect_identical(r2$par, ref$par)
    expect_identical(unname(r2$counts), c(calls + nfn, calls))
    # deriv() output is accepted as it is.
    d <- deriv(~ (a - 1)^2 + 10 * (b - a^2)^2, c("a", "b"), function(a, b) NULL)
    r3 <- velmo(c(a = -1, b = 1), fg = function(x) d(x[1], x[2]))
    expect_equal(r3$par, c(a = 1, b = 1), tolerance = 1e-6)
})

test_that("numerical gradients are accurate and counted", {
    cases <- list(
        list(function(x) sum(exp(x) * sin(2 * x)),
             function(x) exp(x) * (sin(2 * x) + 2 * cos(2 * x)), c(-1, 0.3, 2)),
        list(rosenbrock$fn, rosenbrock$gr, c(-1.2, 1)),
        list(function(x) sum(x^4) / 4, function(x) x^3, c(1e3, -2e4, 0.5)),
        list(function(x) sum(log1p(x^2)), function(x) 2 * x / (1 + x^2),
             c(1e-8, -1e-3, 7)))
    # The gradient at the start (its max-abs entry, in the history): f at the
    # start is computed once, before the 2n probes, and serves the engine's
    # value request there.
    for (case in cases) {
        x0 <- case[[3]]
        n <- length(x0)
        r <- velmo(x0, case[[1]], control = list(maxit = 0))
        h <- r$history
        expect_identical(unname(r$counts), c(1L + 2L * n, 1L))
        expect_identical(h$computed, c("f", "g"))
        expect_identical(h$f[1], case[[1]](x0))
        expect_equal(h$grad_max[2], max(abs(case[[2]](x0))), tolerance = 1e-8)
    }
    # In a run: counts["function"] holds the value requests plus 2n per gradient.
    p <- powell_singular
    r <- velmo(p$start, p$fn)
    h <- r$history
    expect_identical(r$counts[["function"]],
                     sum(h$computed == "f") + 2L * 4L * sum(h$computed == "g"))
    expect_identical(r$counts[["gradient"]], sum(h$computed == "g"))
    expect_lt(r$value, 1e-8)
})

test_that("fnscale = -1 maximizes and parscale rescales", {
    r <- velmo(c(0, 0), function(x) -sum((x - c(1, -2))^2) + 5,
               function(x) -2 * (x - c(1, -2)), control = list(fnscale = -1))
    expect_equal(r$par, c(1, -2), tolerance = 1e-8)
    expect_equal(r$value, 5)
    r <- velmo(c(0, 0), function(x) -sum((x - c(1, -2))^2) + 5,
               control = list(fnscale = -2))
    expect_equal(r$par, c(1, -2), tolerance = 1e-6)
    # A badly scaled problem: parscale turns it into a round one.
    f <- function(x) (x[1] / 1e4 - 1)^2 + (x[2] * 1e2 - 1)^2
    g <- function(x) c(2 * (x[1] / 1e4 - 1) / 1e4, 2 * (x[2] * 1e2 - 1) * 1e2)
    first <- NULL
    f_seen <- function(x) {
        if (is.null(first)) first <<- x
        f(x)
    }
    scaled <- velmo(c(1, 0.1), f_seen, g, hessian = TRUE,
                    control = list(parscale = c(1e4, 1e-2)))
    expect_identical(first, c(1, 0.1)) # fn sees the user's scale
    expect_equal(scaled$par, c(1e4, 1e-2), tolerance = 1e-8)
    expect_lte(scaled$counts[["gradient"]], 5L)
    expect_equal(scaled$hessian, diag(c(2e-8, 2e4)), tolerance = 1e-5)
    plain <- velmo(c(1, 0.1), f, g)
    expect_gt(plain$counts[["gradient"]], scaled$counts[["gradient"]])
})

test_that("a monitor that never stops changes nothing, also when interrupted", {
    never <- list(monitor = function(par, value) FALSE)
    fields <- c("par", "value", "counts", "convergence", "stopped_by", "message",
                "iterations", "method")
    shifted <- function(x, k) sum((x - k)^2) + prod(cos(x))
    shifted_gr <- function(x, k) {
        g <- 2 * (x - k)
        for (j in seq_along(x)) g[j] <- g[j] - sin(x[j]) * prod(cos(x[-j]))
        g
    }
    cases <- list(
        list(start = rosenbrock$start, fn = rosenbrock$fn, gr = rosenbrock$gr, method = "auto"),
        list(start = ext_rosenbrock(100)$start, fn = ext_rosenbrock(100)$fn,
             gr = ext_rosenbrock(100)$gr, method = "cg"),
        list(start = c(a = 0.5, b = -1, c = 2), fn = shifted, gr = shifted_gr,
             method = "lbfgs", dots = list(k = 1.5)))
    for (case in cases) {
        run <- function(control = list())
            do.call(velmo, c(list(case$start, case$fn, case$gr, method = case$method,
                                  control = control), case$dots))
        direct <- run()
        wrapped <- run(never)
        expect_identical(direct$convergence, 0L)
        expect_identical(direct[fields], wrapped[fields], label = case$method)
        expect_identical(direct$history[1:6], wrapped$history[1:6], label = case$method)
    }
    # Interrupted at the same call: the same best point and record.
    interrupted <- function(control) {
        k <- 0L
        f <- function(x) {
            k <<- k + 1L
            if (k == 20L) signalCondition(interrupt_condition())
            rosenbrock$fn(x)
        }
        suppressWarnings(velmo(c(u = -1.2, v = 1), f, rosenbrock$gr, control = control))
    }
    direct <- interrupted(list())
    wrapped <- interrupted(never)
    expect_identical(direct$convergence, 20L)
    expect_identical(direct[fields], wrapped[fields])
    expect_identical(direct$history[1:6], wrapped$history[1:6])
})

test_that("hessian = TRUE matches the analytic Hessian", {
    q <- quadratic(5)
    r <- velmo(q$start, q$fn, q$gr, hessian = TRUE)
    expect_equal(r$hessian, q$A, tolerance = 1e-7)
    expect_true(isSymmetric(r$hessian))
    rn <- velmo(q$start, q$fn, hessian = TRUE)
    expect_equal(rn$hessian, q$A, tolerance = 1e-5)
    # Rosenbrock at its minimum.
    r <- velmo(rosenbrock$start, rosenbrock$fn, rosenbrock$gr, hessian = TRUE)
    expect_equal(r$hessian, matrix(c(802, -400, -400, 200), 2), tolerance = 1e-6)
    # The Hessian's evaluations are not counted.
    r0 <- velmo(q$start, q$fn, q$gr)
    expect_identical(r$counts, velmo(rosenbrock$start, rosenbrock$fn,
                                     rosenbrock$gr)$counts)
    expect_identical(velmo(q$start, q$fn, q$gr, hessian = TRUE)$counts, r0$counts)
})

test_that("an empty par returns at once", {
    r <- velmo(numeric(0), function(x) 42)
    expect_identical(r$par, numeric(0))
    expect_identical(r$value, 42)
    expect_identical(r$convergence, 0L)
    expect_identical(unname(r$counts), c(1L, 0L))
    expect_output(print(r), "0 variables")
})

test_that("an interrupt returns the best point with its own code and a warning", {
    best <- Inf
    best_x <- NULL
    k <- 0L
    f <- function(x) {
        k <<- k + 1L
        if (k == 40L) signalCondition(interrupt_condition())
        v <- rosenbrock$fn(x)
        if (v < best) {
            best <<- v
            best_x <<- x
        }
        v
    }
    expect_warning(r <- velmo(rosenbrock$start, f, rosenbrock$gr),
                   "interrupted after 39 function evaluations")
    expect_identical(r$convergence, 20L)
    expect_identical(r$message, "interrupted by the user")
    expect_identical(r$value, best)
    expect_identical(r$par, best_x)
    expect_identical(r$counts[["function"]], 39L)
    expect_identical(sum(r$history$computed == "f"), 39L)
    expect_identical(r$iterations, NA_integer_)
    expect_output(print(r), "convergence: 20 interrupted by the user")
    expect_output(print(summary(r)), "iterations: +NA")
    # Interrupted in the gradient of the first point: no point was evaluated.
    g <- function(x) signalCondition(interrupt_condition())
    expect_warning(r <- velmo(c(a = 3, b = 4), rosenbrock$fn, g), "interrupted")
    expect_identical(r$par, c(a = 3, b = 4))
    expect_identical(r$value, NA_real_)
    # Only a finite value can be the best, with or without a monitor.
    for (control in list(list(), list(monitor = function(par, value) FALSE))) {
        k <- 0L
        f <- function(x) {
            k <<- k + 1L
            if (k == 3L) return(NaN)
            if (k == 4L) return(Inf)
            if (k == 10L) signalCondition(interrupt_condition())
            rosenbrock$fn(x)
        }
        r <- suppressWarnings(velmo(rosenbrock$start, f, rosenbrock$gr, control = control))
        f_seen <- r$history$f[r$history$computed == "f"]
        expect_identical(f_seen[3:4], c(NaN, Inf))
        expect_identical(r$value, min(f_seen[is.finite(f_seen)]))
    }
})

test_that("a real SIGINT during a run is turned into the interrupt result", {
    skip_on_os("windows")
    k <- 0L
    f <- function(x) {
        k <<- k + 1L
        if (k == 25L) {
            tools::pskill(Sys.getpid(), tools::SIGINT)
            Sys.sleep(1)
        }
        rosenbrock$fn(x)
    }
    expect_warning(r <- velmo(rosenbrock$start, f, rosenbrock$gr), "interrupted")
    expect_identical(r$convergence, 20L)
    expect_lte(r$value, rosenbrock$fn(rosenbrock$start))
})

test_that("a monitor returning TRUE stops the run at the best point", {
    seen <- 0L
    mon <- function(par, value) {
        seen <<- seen + 1L
        expect_named(par, c("a", "b"))
        value < 1
    }
    x0 <- c(a = -1.2, b = 1)
    r <- expect_silent(velmo(x0, rosenbrock$fn, rosenbrock$gr,
                             control = list(monitor = mon)))
    expect_identical(r$convergence, 21L)
    expect_identical(r$message, "stopped by the monitor")
    expect_identical(r$stopped_by, "monitor")
    expect_lt(r$value, 1)
    expect_identical(r$value, unname(rosenbrock$fn(r$par)))
    expect_identical(seen, r$counts[["function"]])
    f_hist <- r$history$f[!is.na(r$history$f)]
    expect_identical(r$value, min(f_hist))
    expect_identical(f_hist[length(f_hist)] < 1, TRUE)
    # A monitor that never says stop changes nothing.
    quiet <- velmo(x0, rosenbrock$fn, rosenbrock$gr,
                   control = list(monitor = function(par, value) FALSE))
    expect_identical(quiet$par, velmo(x0, rosenbrock$fn, rosenbrock$gr)$par)
    # An error in the monitor is an error, and so is an answer other than
    # TRUE or FALSE, with the monitor's own text.
    expect_error(velmo(x0, rosenbrock$fn, rosenbrock$gr,
                       control = list(monitor = function(par, value) stop("mon"))),
                 "mon")
    answers <- list(NA, 1, c(TRUE, FALSE), NULL, "yes", logical(0))
    for (answer in answers) {
        err <- tryCatch(velmo(x0, rosenbrock$fn, rosenbrock$gr,
                              control = list(monitor = function(par, value) answer)),
                        error = function(e) conditionMessage(e))
        expect_match(err, "^control\\$monitor must return TRUE or FALSE; it returned ",
                     label = deparse(answer))
    }
})

test_that("the history records every callback call with the counts after it", {
    p <- ext_rosenbrock(50)
    r <- velmo(p$start, p$fn, p$gr)
    h <- r$history
    expect_named(h, c("call", "computed", "f", "grad_max", "fn_count", "gr_count", "elapsed"))
    expect_identical(h$call, seq_len(nrow(h)))
    expect_identical(h$fn_count, cumsum(h$computed == "f"))
    expect_identical(h$gr_count, cumsum(h$computed == "g"))
    expect_identical(sum(h$computed == "f"), r$counts[["function"]])
    expect_identical(sum(h$computed == "g"), r$counts[["gradient"]])
    expect_identical(is.na(h$f), h$computed == "g")
    expect_identical(is.na(h$grad_max), h$computed == "f")
    expect_identical(h$f[nrow(h)], r$value)
    expect_identical(h$f[2], p$fn(p$start))
    expect_identical(h$grad_max[1], max(abs(p$gr(p$start))))
    expect_true(all(diff(h$elapsed) >= 0) && all(h$elapsed >= 0))
    # An ill-conditioned quadratic needs more rows than the first chunk holds.
    d <- 10^seq(0, 4, length.out = 1000)
    big <- velmo(rep(1, 1000), function(x) sum(d * x^2), function(x) 2 * d * x,
                 method = "cg")
    expect_gt(nrow(big$history), 1024L)
    expect_identical(sum(big$history$computed == "g"), big$counts[["gradient"]])
    expect_null(velmo(p$start, p$fn, p$gr, control = list(history = FALSE))$history)
})

test_that("print and plot", {
    r <- velmo(c(x = -1.2, y = 1), rosenbrock$fn, rosenbrock$gr)
    expect_output(print(r), "velmo: lbfgs method, 2 variables")
    expect_output(print(r), "convergence: 0 ")
    expect_output(print(r), sprintf("counts: +[0-9]+ function, [0-9]+ gradient evaluations; %d iterations",
                                    r$iterations))
    expect_output(print(summary(r)), "convergence: +0 \\(grad_tol\\) converged")
    expect_output(print(summary(r)), sprintf("iterations: +%d", r$iterations))
    expect_output(print(r), "par: +x = 1 +y = 1")
    big <- velmo(ext_rosenbrock(100)$start, ext_rosenbrock(100)$fn,
                 ext_rosenbrock(100)$gr)
    expect_output(print(big), "\\.\\.\\. \\(94 more\\)")
    grDevices::pdf(NULL)
    on.exit(grDevices::dev.off())
    expect_invisible(plot(r))
    maxi <- velmo(c(0, 0), function(x) -sum((x - 1)^2), control = list(fnscale = -1))
    expect_invisible(plot(maxi))
    expect_error(plot(velmo(c(0, 0), function(x) sum(x^2),
                            control = list(history = FALSE))),
                 "no history to plot")
})

test_that("trace prints a line every REPORT evaluations, or every one", {
    p <- rosenbrock
    out <- capture.output(r <- velmo(p$start, p$fn, p$gr,
                                     control = list(trace = 1, REPORT = 5)))
    expect_match(out[1], "^velmo: lbfgs method, 2 variables$")
    lines <- out[-c(1, length(out))]
    expect_true(all(grepl("^velmo +[0-9]+ evaluations? +f = \\S+ +max\\|g\\| = \\S+$", lines)))
    evals <- as.integer(sub("^velmo +([0-9]+) .*", "\\1", lines))
    expect_identical(evals, seq.int(1L, by = 5L, length.out = length(evals)))
    expect_identical(length(evals), (r$counts[["function"]] - 1L) %/% 5L + 1L)
    expect_match(out[length(out)], "^velmo: stopped with code 0, converged: .* after [0-9]+ function evaluations and [0-9]+ gradient evaluations$")
    expect_match(lines[1], sprintf("f = %s ", format(p$fn(p$start), digits = 10)),
                 fixed = TRUE)
    out2 <- capture.output(r2 <- velmo(p$start, p$fn, p$gr,
                                       control = list(trace = 2)))
    expect_identical(length(out2), r2$counts[["function"]] + 2L)
    expect_silent(velmo(p$start, p$fn, p$gr))
})

test_that("nested runs inside fn work", {
    inner <- function(a) velmo(0, function(x) (x - a)^2, function(x) 2 * (x - a))$par
    outer <- function(x) (inner(x[1]) - 2)^2 + (x[2] - 1)^2
    r <- velmo(c(0, 0), outer, control = list(grad_tol = 1e-6))
    expect_equal(r$par, c(2, 1), tolerance = 1e-5)
})

test_that("trace = 2 prints beside each value the gradient at that same point", {
    # For each value: the max-abs entry of the last gradient computed before
    # it, when that gradient is at the same point; else "." .
    expected <- character()
    last_gradient <- NULL
    f <- function(x) {
        expected[length(expected) + 1L] <<-
            if (!is.null(last_gradient) && identical(last_gradient$x, x))
                sprintf("%.4g", max(abs(last_gradient$g))) else "."
        rosenbrock$fn(x)
    }
    g <- function(x) {
        last_gradient <<- list(x = x, g = rosenbrock$gr(x))
        last_gradient$g
    }
    out <- capture.output(r <- velmo(rosenbrock$start, f, g, control = list(trace = 2)))
    lines <- out[-c(1, length(out))]
    expect_identical(sub("^.*max\\|g\\| = ", "", lines), expected)
    # Both kinds of line are seen: values with and without a gradient at
    # their point.
    expect_true(any(expected == ".") && any(expected != "."))
})

test_that("trace = TRUE is level 1; one evaluation is singular", {
    p <- rosenbrock
    one <- capture.output(r <- velmo(p$start, p$fn, p$gr, control = list(trace = TRUE, REPORT = 5)))
    five <- capture.output(r <- velmo(p$start, p$fn, p$gr, control = list(trace = 1, REPORT = 5)))
    expect_identical(one, five)
    out <- capture.output(r <- velmo(p$start, p$fn, p$gr, control = list(trace = 1, maxit = 0)))
    expect_match(out[length(out)], "after 1 function evaluation and 1 gradient evaluation$")
    expect_warning(velmo(p$start, function(x) {
        if (identical(x, p$start)) return(p$fn(x))
        signalCondition(interrupt_condition())
    }, p$gr), "interrupted after 1 function evaluation;")
})
