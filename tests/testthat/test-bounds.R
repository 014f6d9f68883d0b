# velmo() with lower and upper bounds: answers of bounded problems checked
# against independent ones, the degenerate boxes, the argument checks, that
# no function is ever called outside the box, and that infinite bounds leave
# the unconstrained run exactly as it was.

# A separable quadratic sum(w (x - centre)^2): its bounded minimizer is the
# centre clamped onto the box.
separable <- function(n) {
    w <- seq(1, 10, length.out = n)
    centre <- seq(-3, 3, length.out = n)
    list(fn = function(x) sum(w * (x - centre)^2),
         gr = function(x) 2 * w * (x - centre),
         centre = centre)
}

# Wrappers that count every call made at a point outside [lower, upper].
guarded <- function(f, lower, upper) {
    outside <- 0L
    list(f = function(x, ...) {
             if (any(x < lower | x > upper)) outside <<- outside + 1L
             f(x, ...)
         },
         outside = function() outside)
}

test_that("a separable quadratic is minimized at its centre clamped onto the box, by every method", {
    n <- 20
    q <- separable(n)
    lower <- rep(c(-1, -Inf, 0.5, -2), length.out = n)
    upper <- rep(c(1, 0, Inf, 2.5), length.out = n)
    expected <- pmin(pmax(q$centre, lower), upper)
    start <- pmin(pmax(rep(0.7, n), lower), upper)
    for (method in c("auto", "cg", "lbfgs", "subspace")) {
        # reltol off: the answer to the gradient test's precision. (With the
        # default change test a bounded run stops where an unconstrained one
        # stops, here at a gradient near 1e-5 with f* = 104.)
        r <- velmo(start, q$fn, q$gr, method = method, lower = lower, upper = upper,
                   control = list(reltol = 0))
        expect_identical(r$convergence, 0L, label = method)
        expect_equal(r$par, expected, tolerance = 1e-7, label = method)
        expect_true(all(r$par >= lower & r$par <= upper), label = method)
        expect_lte(r$projected_gradient, 1e-6)
        held <- ifelse(expected == lower, "lower", ifelse(expected == upper, "upper", ""))
        expect_identical(unname(r$active), held, label = method)
    }
    expect_identical(velmo(start, q$fn, q$gr, method = "subspace",
                           lower = lower, upper = upper)$method, "subspace")
})

test_that("bounded Rosenbrock reaches the constrained minimizers", {
    cases <- list(
        # the valley cut at x1 = 0.5: f = 0.25 at (0.5, 0.25)
        list(lower = c(-2, -2), upper = c(0.5, 2), par = c(0.5, 0.25), active = c("upper", "")),
        # x1 >= 1.5: the gradient 1 pushes x1 onto its bound, x2 = x1^2
        list(lower = c(1.5, -Inf), upper = c(Inf, Inf), par = c(1.5, 2.25), active = c("lower", "")),
        # x2 <= 0.5 cuts the valley: x1 = sqrt(0.5) nearly, both constraints
        # matter through the curvature; KKT checked below
        list(lower = c(-Inf, -Inf), upper = c(Inf, 0.5), par = NULL, active = c("", "upper")),
        # the unconstrained minimizer inside the box: no bound active
        list(lower = c(-5, -5), upper = c(5, 5), par = c(1, 1), active = c("", "")))
    for (k in seq_along(cases)) {
        case <- cases[[k]]
        for (method in c("cg", "lbfgs")) {
            info <- sprintf("case %d, %s", k, method)
            start <- pmin(pmax(rosenbrock$start, case$lower), case$upper)
            r <- velmo(start, rosenbrock$fn, rosenbrock$gr, method = method,
                       lower = case$lower, upper = case$upper)
            expect_identical(r$convergence, 0L, info = info)
            if (!is.null(case$par)) expect_equal(r$par, case$par, tolerance = 1e-6, info = info)
            expect_identical(unname(r$active), case$active, info = info)
            # KKT: the free gradient entries vanish, the held ones push outward.
            g <- rosenbrock$gr(r$par)
            free <- case$active == ""
            expect_lt(max(abs(g[free])), 1e-5, label = info)
            expect_true(all(g[case$active == "lower"] >= 0 & g[case$active == "upper"] <= 0),
                        info = info)
        }
    }
})

test_that("nonnegative least squares matches the best of all 2^p supports", {
    set.seed(12)
    m <- 15
    p <- 6
    A <- matrix(rnorm(m * p), m, p)
    b <- drop(A %*% c(1.5, -2, 0.5, -0.3, 2, -1)) + rnorm(m, sd = 0.1)
    f <- function(x) sum((A %*% x - b)^2)
    g <- function(x) drop(2 * crossprod(A, A %*% x - b))
    # Independent answer: least squares on each support, the feasible one
    # with the lowest residual.
    best <- rep(0, p)
    best_value <- f(best)
    for (mask in 1:(2^p - 1)) {
        s <- which(bitwAnd(mask, 2^(0:(p - 1))) > 0)
        x <- rep(0, p)
        x[s] <- qr.solve(A[, s, drop = FALSE], b)
        if (all(x >= 0) && f(x) < best_value) {
            best <- x
            best_value <- f(x)
        }
    }
    expect_true(any(best == 0))
    for (method in c("cg", "lbfgs", "subspace")) {
        r <- velmo(rep(1, p), f, g, method = method, lower = 0)
        expect_identical(r$convergence, 0L, label = method)
        expect_equal(r$par, best, tolerance = 1e-6, label = method)
        expect_equal(r$value, best_value, tolerance = 1e-10, label = method)
        expect_identical(unname(r$active == "lower"), best == 0, label = method)
    }
    # The numerical gradient finds it too, its one-sided differences at x = 0.
    r <- velmo(rep(1, p), f, lower = 0)
    expect_equal(r$par, best, tolerance = 1e-5)
})

test_that("degenerate boxes: all fixed, a point, infinite bounds, a start held at a bound", {
    q <- separable(3)
    # Every variable fixed: one value, no gradient, par = the bounds (the
    # start moved there).
    expect_warning(r <- velmo(c(0, 0, 0), q$fn, q$gr, lower = c(1, 2, 3), upper = c(1, 2, 3)),
                   "moved onto the nearest bound")
    expect_identical(r$par, c(1, 2, 3))
    expect_identical(r$value, q$fn(c(1, 2, 3)))
    expect_identical(r$convergence, 0L)
    expect_identical(r$counts, c(`function` = 1L, gradient = 0L))
    expect_identical(unname(r$active), rep("fixed", 3))
    expect_identical(r$projected_gradient, 0)
    # A box that is one point, the start already there (no warning), with
    # the numerical gradient and the Hessian: nothing is probed off it.
    calls <- 0L
    f <- function(x) {
        calls <<- calls + 1L
        expect_identical(x, c(0.5, 0.5))
        sum(x^2)
    }
    expect_no_warning(r <- velmo(c(0.5, 0.5), f, lower = 0.5, upper = 0.5, hessian = TRUE))
    expect_identical(r$par, c(0.5, 0.5))
    expect_true(all(is.na(r$hessian)))
    # Some fixed, some free.
    r <- velmo(c(0, 1, 0), q$fn, q$gr, lower = c(-Inf, 1, -Inf), upper = c(Inf, 1, Inf))
    expect_equal(r$par, c(q$centre[1], 1, q$centre[3]), tolerance = 1e-7)
    expect_identical(unname(r$active), c("", "fixed", ""))
    # A start on its bound with the gradient pushing outward: it stays.
    for (gradient in c("gr", "numerical")) {
        gr <- if (gradient == "gr") function(x) 2 * (x + 1) else NULL
        r <- velmo(c(0, 3), function(x) sum((x + 1)^2), gr, lower = 0, upper = 3)
        expect_identical(r$par, c(0, 0), label = gradient)
        expect_identical(unname(r$active), c("lower", "lower"), label = gradient)
        expect_identical(r$convergence, 0L, label = gradient)
    }
})

test_that("bad bounds are refused with the argument, index and name", {
    f <- function(x) sum(x^2)
    cases <- list(
        list(lower = c(0, 2, 0), upper = 1, par = c(a = 0, b = 0, c = 0),
             msg = "index 2 ('b'): lower = 2 > upper = 1"),
        list(lower = c(0, 2, 0), upper = 1, par = c(0, 0, 0),
             msg = "index 2: lower = 2 > upper = 1"),
        list(lower = c(0, 0, Inf), upper = Inf, par = c(0, 0, 0), msg = "index 3: lower is Inf"),
        list(lower = -Inf, upper = c(0, -Inf, 0), par = c(0, 0, 0), msg = "index 2: upper is -Inf"),
        list(lower = c(0, NA, 0), upper = Inf, par = c(0, 0, 0),
             msg = "'lower' must not be NA or NaN (entry 2 is NA)"),
        list(lower = -Inf, upper = c(NaN, 1, 1), par = c(0, 0, 0),
             msg = "'upper' must not be NA or NaN (entry 1 is NaN)"),
        list(lower = c(0, 0), upper = Inf, par = c(0, 0, 0),
             msg = "'lower' has length 2; it must have length 1 or 3"),
        list(lower = "0", upper = Inf, par = c(0, 0, 0),
             msg = "'lower' must be a numeric vector; got character"),
        list(lower = -Inf, upper = factor(1), par = 0,
             msg = "'upper' must be a numeric vector; got factor"),
        list(lower = -Inf, upper = list(1), par = 0,
             msg = "'upper' must be a numeric vector; got an unnamed list"))
    for (case in cases) {
        calls <- 0L
        g <- function(x) {
            calls <<- calls + 1L
            f(x)
        }
        expect_error(velmo(case$par, g, lower = case$lower, upper = case$upper),
                     case$msg, fixed = TRUE)
        expect_identical(calls, 0L)
    }
})

test_that("a start outside the box is moved onto it with a warning naming the variables", {
    q <- separable(4)
    expect_warning(r <- velmo(c(a = -5, b = 0, c = 9, d = 0), q$fn, q$gr, lower = -1, upper = 1),
                   "'par' lies outside the box at index 1 ('a'), index 3 ('c'); moved onto the nearest bound",
                   fixed = TRUE)
    expect_equal(unname(r$par), pmin(pmax(q$centre, -1), 1), tolerance = 1e-7)
    # The first value is computed at the moved start.
    first <- NULL
    f <- function(x) {
        if (is.null(first)) first <<- x
        q$fn(x)
    }
    expect_warning(velmo(c(-5, 0, 9, 0), f, q$gr, lower = -1, upper = 1), "index 1, index 3")
    expect_identical(first, c(-1, 0, 1, 0))
    # Many moved: the first ten are named, the rest counted.
    expect_warning(velmo(rep(5, 14), function(x) sum(x^2), lower = -1, upper = 1),
                   "index 10; moved onto the nearest bound (and 4 more)", fixed = TRUE)
})

test_that("fn, gr and fg are never called outside the box, on every setting", {
    # The minimizer presses against the bounds; one variable is fixed, one
    # has a box narrower than a difference step, one starts on its bound.
    lower <- c(0, -1, 2, 1, -Inf, 0.3)
    upper <- c(Inf, 1, 2, 1 + 1e-9, 4, 0.3 + 1e-3)
    centre <- c(-1, 3, 0, 5, -2, 0)
    start <- c(0, 0.5, 2, 1, 3, 0.3)
    expected <- pmin(pmax(centre, lower), upper)
    fn <- function(x) sum((x - centre)^2) + 0.1 * sum(x[1:2] * x[5:6])
    gr <- function(x) 2 * (x - centre) + 0.1 * c(x[5:6], 0, 0, x[1:2])
    settings <- list(
        gr = list(gr = TRUE), numerical = list(), fg = list(fg = TRUE),
        fg_and_fn = list(fg = TRUE, fn = TRUE),
        parscale = list(gr = TRUE, control = list(parscale = c(3, 0.7, 1, 1e-3, 7, 0.3))),
        parscale_numerical = list(control = list(parscale = c(3, 0.7, 1, 1e-3, 7, 0.3))),
        fnscale = list(gr = TRUE, control = list(fnscale = 1e3)),
        hessian = list(gr = TRUE, hessian = TRUE),
        hessian_numerical = list(hessian = TRUE),
        hessian_fg_parscale = list(fg = TRUE, hessian = TRUE,
                                   control = list(parscale = c(3, 0.7, 1, 1e-3, 7, 0.3))))
    for (method in c("cg", "lbfgs", "subspace")) {
        for (name in names(settings)) {
            s <- settings[[name]]
            info <- paste(method, name)
            f_guard <- guarded(fn, lower, upper)
            g_guard <- guarded(gr, lower, upper)
            fg_guard <- guarded(function(x) list(value = fn(x), gradient = gr(x)), lower, upper)
            args <- list(par = start, method = method, lower = lower, upper = upper,
                         control = c(list(), s$control, if (method != "cg") list(memory = 3)))
            if (isTRUE(s$fg)) {
                args$fg <- fg_guard$f
                if (isTRUE(s$fn)) args$fn <- f_guard$f
            } else {
                args$fn <- f_guard$f
                if (isTRUE(s$gr)) args$gr <- g_guard$f
            }
            args$hessian <- isTRUE(s$hessian)
            # The box of variable 4 is narrower than the numerical gradient's
            # step: a numerical Hessian there is said to be inaccurate.
            if (name == "hessian_numerical")
                expect_warning(r <- do.call(velmo, args), "narrower than the step .* at index 4;",
                               info = info)
            else r <- do.call(velmo, args)
            expect_identical(c(f_guard$outside(), g_guard$outside(), fg_guard$outside()),
                             c(0L, 0L, 0L), info = info)
            expect_identical(r$convergence, 0L, info = info)
            expect_true(all(r$par >= lower & r$par <= upper), info = info)
            expect_equal(r$par, expected, tolerance = 1e-5, info = info)
            if (isTRUE(s$hessian)) {
                # The Hessian is 2 I plus the coupling; the fixed variable's
                # row and column are NA.
                H <- diag(2, 6)
                H[cbind(c(1, 2, 5, 6), c(5, 6, 1, 2))] <- 0.1
                H[3, ] <- H[, 3] <- NA
                if (name == "hessian_numerical") {
                    # Differences of differences across a box 1e-9 wide are
                    # below the precision of f: only their finiteness is
                    # asked for there.
                    expect_true(all(is.finite(r$hessian[4, -3])), info = info)
                    expect_equal(r$hessian[-4, -4], H[-4, -4], tolerance = 1e-4, info = info)
                } else {
                    expect_equal(r$hessian, H, tolerance = 1e-4, info = info)
                }
            }
        }
    }
})

test_that("the numerical gradient near a bound is one-sided and accurate", {
    # At x = lower the central difference would step outside; the
    # second-order one-sided difference keeps the accuracy of the central one.
    f <- function(x) sum(exp(x) + x^3)
    g <- function(x) exp(x) + 3 * x^2
    probes <- numeric()
    fr <- function(x) {
        probes <<- c(probes, x)
        f(x)
    }
    # A start at the bounds, with the gradient pushing inward: the first
    # step needs the right slope there. maxit 1 keeps the run at the start.
    r <- velmo(c(1, 2, 0.5), fr, lower = c(1, -Inf, 0.5 - 1e-12), upper = c(Inf, 2, 0.5),
               control = list(maxit = 1))
    expect_true(all(probes[c(TRUE, FALSE, FALSE)] >= 1))
    expect_true(all(probes[c(FALSE, TRUE, FALSE)] <= 2))
    # The history has the max-abs numerical gradient of the start.
    expect_equal(r$history$grad_max[!is.na(r$history$grad_max)][1],
                 max(abs(g(c(1, 2, 0.5)))), tolerance = 1e-9)
    # One variable at a time, so that the max-abs is that entry: on, near
    # and away from each bound, and in boxes narrower than the step
    # (6e-6 at x = 1).
    cases <- list(at_lower = c(1, 1, Inf), near_lower = c(1 + 2e-6, 1, Inf),
                  at_upper = c(1, -Inf, 1), near_upper = c(1 - 2e-6, -Inf, 1),
                  narrow_at_lower = c(1, 1, 1 + 1e-6), narrow_inside = c(1, 1 - 4e-7, 1 + 6e-7),
                  interior = c(1, 0, 2))
    for (name in names(cases)) {
        v <- cases[[name]]
        probes <- numeric()
        r <- velmo(v[1], fr, lower = v[2], upper = v[3], control = list(maxit = 1))
        expect_true(all(probes >= v[2] & probes <= v[3]), label = name)
        first <- r$history$grad_max[!is.na(r$history$grad_max)][1]
        expect_equal(first, abs(g(v[1])), tolerance = 1e-8, label = name)
    }
})

test_that("without a finite bound the run is the unconstrained one, bit for bit", {
    fr <- rosenbrock$fn
    grr <- rosenbrock$gr
    fgr <- function(x) list(value = fr(x), gradient = grr(x))
    strip <- function(r) {
        r$history$elapsed <- NULL
        r
    }
    runs <- list(
        gr = function(...) velmo(c(-1.2, 1), fr, grr, ...),
        numerical = function(...) velmo(c(-1.2, 1), fr, ...),
        fg = function(...) velmo(c(-1.2, 1), fg = fgr, ...),
        cg_parscale = function(...) velmo(c(-1.2, 1), fr, grr, method = "cg",
                                          control = list(parscale = c(2, 3)), ...),
        hessian = function(...) velmo(c(-1.2, 1), fr, grr, hessian = TRUE, ...))
    for (name in names(runs)) {
        plain <- strip(runs[[name]]())
        for (bounds in list(list(), list(lower = -Inf), list(upper = Inf),
                            list(lower = c(-Inf, -Inf), upper = c(Inf, Inf)))) {
            bounded <- strip(do.call(runs[[name]], bounds))
            expect_identical(bounded, plain, label = name)
        }
        expect_null(plain$active)
        expect_null(plain$projected_gradient)
    }
})

test_that("names are kept on par, active, the Hessian and in the points passed", {
    q <- separable(3)
    seen <- NULL
    f <- function(x) {
        seen <<- names(x)
        q$fn(unname(x))
    }
    r <- velmo(c(u = 0, v = 1, w = 0), f, lower = c(-1, 1, -Inf), upper = c(1, 1, 0.5),
               hessian = TRUE)
    expect_identical(seen, c("u", "v", "w"))
    expect_identical(names(r$par), c("u", "v", "w"))
    expect_identical(r$active, c(u = "lower", v = "fixed", w = "upper"))
    expect_identical(dimnames(r$hessian), list(c("u", "v", "w"), c("u", "v", "w")))
    # Names on the bounds themselves are dropped; par's are the ones kept.
    r <- velmo(c(u = 2, v = 0), function(x) sum(x^2), lower = c(a = 1, b = -1))
    expect_identical(names(r$active), c("u", "v"))
})

test_that("a normal likelihood with sigma >= 1e-8 never evaluates log(sigma) at sigma <= 0", {
    set.seed(42)
    z <- rnorm(50, mean = 3, sd = 0.5)
    sigmas <- numeric()
    nll <- function(p) {
        sigmas <<- c(sigmas, p[["sigma"]])
        length(z) * log(p[["sigma"]]) + sum((z - p[["mu"]])^2) / (2 * p[["sigma"]]^2)
    }
    start <- c(mu = 0, sigma = 10)
    # Unconstrained, the first steps leave the domain (log of a negative).
    suppressWarnings(velmo(start, nll))
    expect_lt(min(sigmas), 0)
    mle <- c(mu = mean(z), sigma = sqrt(mean((z - mean(z))^2)))
    for (method in c("cg", "lbfgs")) {
        sigmas <- numeric()
        r <- velmo(start, nll, method = method, lower = c(-Inf, 1e-8))
        expect_gte(min(sigmas), 1e-8)
        expect_identical(r$convergence, 0L)
        expect_equal(r$par, mle, tolerance = 1e-6)
        expect_identical(r$active, c(mu = "", sigma = ""))
    }
})

test_that("the bounded result reports the projected gradient on the user's scale", {
    # f = sum((x - c)^2), c = (-1, 2): at the solution (0, 2) with x1 >= 0 the
    # projected gradient is 0 however parscale and fnscale scale the engine's.
    f <- function(x) sum((x - c(-1, 2))^2)
    g <- function(x) 2 * (x - c(-1, 2))
    for (control in list(list(), list(parscale = c(10, 0.1)), list(fnscale = 100),
                         list(parscale = c(10, 0.1), fnscale = 0.01))) {
        r <- velmo(c(3, 3), f, g, lower = c(0, -Inf), control = control)
        info <- paste(names(control), collapse = ",")
        expect_equal(r$par, c(0, 2), tolerance = 1e-8, info = info)
        expect_lte(r$projected_gradient, 1e-6)
        # It is the measure the user would compute from par and gr.
        pg <- max(abs(r$par - pmin(pmax(r$par - g(r$par), c(0, -Inf)), Inf)))
        expect_equal(r$projected_gradient, pg, tolerance = 1e-12, info = info)
    }
    # Stopped early: the figure says how far from a KKT point the run ended.
    r <- velmo(c(3, 3), f, g, lower = c(0, -Inf), control = list(maxit = 1))
    expect_identical(r$convergence, 2L)
    pg <- max(abs(r$par - pmin(pmax(r$par - g(r$par), c(0, -Inf)), Inf)))
    expect_equal(r$projected_gradient, pg)
    # Maximizing: the gradient of -fn is the one projected.
    r <- velmo(c(3, 3), function(x) -f(x), function(x) -g(x), lower = c(0, -Inf),
               control = list(fnscale = -1))
    expect_equal(r$par, c(0, 2), tolerance = 1e-8)
    expect_lte(r$projected_gradient, 1e-6)
    out <- capture.output(print(r))
    expect_match(out, "bounds: +1 at lower, 0 at upper, 0 fixed; max-abs projected gradient", all = FALSE)
    expect_match(capture.output(print(summary(r))), "bounds:", all = FALSE)
    # The trace's last line names the test that ended the run.
    out <- capture.output(r <- velmo(c(3, 3), f, g, lower = c(0, -Inf), control = list(trace = 1)))
    expect_match(out[length(out)], "code 0, converged: max-abs projected gradient <= grad_tol",
                 fixed = TRUE)
})

test_that("the monitor, -Inf, errors and interrupts end a bounded run as an unconstrained one", {
    q <- separable(3)
    lower <- c(0, -Inf, -1)
    upper <- c(Inf, 0, 1)
    # The monitor's stop: code 21, the best point seen, in the box.
    r <- velmo(c(1, -1, 0.5), q$fn, q$gr, lower = lower, upper = upper,
               control = list(monitor = function(par, value) value < 60))
    expect_identical(r$convergence, 21L)
    expect_lt(r$value, 60)
    expect_true(all(r$par >= lower & r$par <= upper))
    expect_identical(r$projected_gradient, NA_real_)
    # -Inf: code 22.
    r <- velmo(c(1, -1, 0.5), function(x) if (x[1] < 0.5) -Inf else q$fn(x), q$gr,
               lower = lower, upper = upper)
    expect_identical(r$convergence, 22L)
    # An R error in fn reaches the caller; the next bounded run works.
    k <- 0L
    f <- function(x) {
        k <<- k + 1L
        if (k == 3L) stop("boom in fn")
        q$fn(x)
    }
    expect_error(velmo(c(1, -1, 0.5), f, lower = lower, upper = upper), "boom in fn")
    # An interrupt: code 20 and the best point so far, with its fields.
    k <- 0L
    f <- function(x) {
        k <<- k + 1L
        if (k == 3L) signalCondition(interrupt_condition())
        q$fn(x)
    }
    expect_warning(r <- velmo(c(1, -1, 0.5), f, q$gr, lower = lower, upper = upper),
                   "interrupted")
    expect_identical(r$convergence, 20L)
    expect_true(all(r$par >= lower & r$par <= upper))
    expect_identical(r$active[[2]], if (r$par[2] == 0) "upper" else "")
    r <- velmo(c(1, -1, 0.5), q$fn, q$gr, lower = lower, upper = upper)
    expect_equal(r$par, pmin(pmax(q$centre, lower), upper), tolerance = 1e-7)
})

test_that("parscale never rounds a point at a bound to outside it", {
    # (0.7 / 0.3) * 0.3 > 0.7 and (0.9 / 0.3) * 0.3 < 0.9 in doubles: the
    # engine's point on its bound, scaled back, lies a hair outside.
    stopifnot((0.7 / 0.3) * 0.3 > 0.7, (0.9 / 0.3) * 0.3 < 0.9)
    lower <- c(-Inf, 0.9)
    upper <- c(0.7, Inf)
    fn <- function(x) sum((x - c(2, 0))^2)
    gr <- function(x) 2 * (x - c(2, 0))
    for (gradient in c("gr", "numerical")) {
        f_guard <- guarded(fn, lower, upper)
        g_guard <- guarded(gr, lower, upper)
        r <- velmo(c(0, 1), f_guard$f, if (gradient == "gr") g_guard$f, lower = lower,
                   upper = upper, control = list(parscale = c(0.3, 0.3)), hessian = TRUE)
        expect_identical(c(f_guard$outside(), g_guard$outside()), c(0L, 0L), label = gradient)
        expect_identical(r$par, c(0.7, 0.9), label = gradient)
        expect_identical(unname(r$active), c("upper", "lower"), label = gradient)
    }
})

test_that("the routine reads lower and upper: refuses malformed ones, 13 for a box without a point", {
    e <- new.env()
    e$f <- function(x) sum(x^2)
    e$g <- function(x) 2 * x
    ctrl <- velmo_control()[c(Rvelmo2:::engine_key_names, "grad_tol")]
    routine <- function(lower, upper)
        .Call(Rvelmo2:::velmou_wrapper, list(function.name = "f", env = e),
              list(function.name = "g", env = e), c(1, 1), c(ctrl, list(lower = lower, upper = upper)))
    for (bad in list(list(c(0, 0, 0), c(1, 1)), list(c(0, NaN), c(1, 1)), list(c(2, 0), c(1, 1)),
                     list(c(0L, 0L), c(1, 1)))) {
        expect_error(routine(bad[[1]], bad[[2]]), "The control element \"lower\" must be a double vector of length 2",
                     fixed = TRUE)
    }
    out <- routine(c(Inf, 0), c(Inf, 1))
    expect_identical(out[[6]], 13L)
    expect_identical(out[[5]], "(the bounds admit no point: lower > upper, lower = +inf, upper = -inf or NaN)")
    expect_identical(out[[1]], c(1, 1))
    expect_identical(out[[3]], 0L)
    # velmo's own text for the code.
    tab <- Rvelmo2:::status_table
    expect_identical(tab$stopped_by[14], "bounds")
    # A well-formed box: the bounded solve.
    out <- routine(c(0.5, -Inf), c(Inf, Inf))
    expect_identical(out[[6]], 0L)
    expect_equal(out[[1]], c(0.5, 0))
})

test_that("the compiled box check gives the box of the checks in R, or leaves the case to them", {
    # `fast`: "box" (the compiled pass returns the box), "none" (no finite
    # bound: FALSE) or "R" (returns NULL: the checks in R decide, with their
    # messages and warnings).
    cases <- list(
        list(lower = 0, upper = Inf, par = c(1, 2), fast = "box"),
        list(lower = c(-1, 0), upper = c(1, 0), par = c(0, 0), fast = "box"),
        list(lower = -Inf, upper = c(Inf, 3), par = c(0, 3), fast = "box"),
        list(lower = -Inf, upper = Inf, par = c(5, 6), fast = "none"),
        list(lower = c(-Inf, -Inf), upper = Inf, par = c(5, 6), fast = "none"),
        # named or integer bounds: R drops the names and converts
        list(lower = c(a = 0, b = 0), upper = Inf, par = c(1, 1), fast = "R"),
        list(lower = 0L, upper = 2L, par = c(1, 1), fast = "R"),
        # the cases with a message or a warning
        list(lower = c(0, NaN), upper = Inf, par = c(1, 1), fast = "R"),
        list(lower = c(0, 2), upper = 1, par = c(1, 1), fast = "R"),
        list(lower = Inf, upper = Inf, par = c(1, 1), fast = "R"),
        list(lower = -Inf, upper = -Inf, par = c(1, 1), fast = "R"),
        list(lower = c(0, 0, 0), upper = Inf, par = c(1, 1), fast = "R"),
        list(lower = 0, upper = 1, par = c(0.5, 2), fast = "R"),
        list(lower = 0, upper = 1, par = c(-1e-300, 0.5), fast = "R"))
    for (case in cases) {
        info <- deparse(case[c("lower", "upper", "par")])
        fast <- .Call(Rvelmo2:::velmo_box_check, case$lower, case$upper, case$par)
        switch(case$fast,
               box = expect_identical(fast, list(lower = rep_len(case$lower, 2L),
                                                 upper = rep_len(case$upper, 2L),
                                                 par = case$par), info = info),
               none = expect_false(fast, info = info),
               R = expect_null(fast, info = info))
    }
    # Both paths give the same box for bounds R converts.
    expect_identical(Rvelmo2:::velmo_box(c(a = 0, b = 0), 2L, c(1, 1), NULL),
                     list(lower = c(0, 0), upper = c(2, 2), par = c(1, 1)))
})

test_that("active marks fixed before lower before upper, and NA where the value is NA", {
    limits <- list(lower = c(0, 0, 0, 1, -Inf, 2, 0), upper = c(1, 1, 1, 1, Inf, 2, 1))
    x <- c(0, 1, 0.5, 1, 3, 2, NA)
    expect_identical(Rvelmo2:::active_bounds(x, limits),
                     c("lower", "upper", "", "fixed", "", "fixed", NA))
    named <- c(u = 0, v = 1)
    expect_identical(Rvelmo2:::active_bounds(named, list(lower = c(0, 0), upper = c(1, 1))),
                     c(u = "lower", v = "upper"))
    # The routine's own marks for the point it returns are the same, at the
    # end of a run and at a stop by the monitor.
    q <- separable(4)
    box <- list(lower = c(0, 1, -Inf, -1), upper = c(Inf, 1, 0, 1))
    par <- c(a = 1, b = 1, c = -1, d = 0)
    for (monitor in list(NULL, function(par, value) value < 100)) {
        r <- velmo(par, q$fn, q$gr, lower = box$lower, upper = box$upper,
                   control = list(monitor = monitor))
        expect_identical(r$active, Rvelmo2:::active_bounds(r$par, box))
    }
    expect_identical(r$convergence, 21L)
    r <- velmo(par, q$fn, q$gr, lower = box$lower, upper = box$upper)
    expect_identical(r$active, c(a = "lower", b = "fixed", c = "upper", d = "upper"))
})

test_that("the bounded grad_tol message names the projected gradient, whatever came before", {
    run <- new.env()
    run$projected_gradient <- 1e-9
    limits <- list(lower = 0, upper = 1)
    plain <- list(par = 0.5, stopped_by = "grad_tol",
                  message = "converged: max-abs gradient <= grad_tol")
    substituted <- plain
    substituted$message <- paste0(plain$message, "; the best point seen was returned")
    for (res in list(plain, substituted, plain)) {
        out <- Rvelmo2:::bounded_fields(res, limits, run)
        expect_identical(out$message, sub("max-abs gradient", "max-abs projected gradient",
                                          res$message, fixed = TRUE))
    }
    other <- list(par = 0.5, stopped_by = "reltol", message = "max-abs gradient kept")
    expect_identical(Rvelmo2:::bounded_fields(other, limits, run)$message, other$message)
})

test_that("reltol ends a bounded run at the minimizer, as it ends the unconstrained one", {
    # Least-squares problems in the bounded benchmark's boxes, with velmo's
    # defaults. At each start the projected gradient is cut to the distance
    # to a bound (0.66, 1, 10), far below the gradient there (8.7e4, 2e6,
    # 1.8e6), and the change of f meets reltol at the minimizer, where
    # Brown and Dennis's f = 85,822 leaves no projection step a decrease.
    # The run without reltol reaches the same f with more gradients.
    least_squares <- function(residual, jacobian) {
        list(fn = function(x) sum(residual(x)^2),
             gr = function(x) 2 * drop(crossprod(jacobian(x), residual(x))))
    }
    i <- 1:10
    t <- (1:20) / 5
    cases <- list(
        list(name = "Jennrich and Sampson, box holds the minimizer", par = c(0.3, 0.4),
             lower = c(-0.24639226438524503, -0.25639226499239143),
             upper = c(0.80421747858047676, 0.91421747863567193),
             f = least_squares(function(x) 2 + 2 * i - (exp(i * x[1]) + exp(i * x[2])),
                               function(x) cbind(-i * exp(i * x[1]), -i * exp(i * x[2])))),
        list(name = "Brown badly scaled, x1 <= 499999.9", par = c(1, 1),
             lower = -Inf, upper = c(499999.9, Inf),
             f = least_squares(function(x) c(x[1] - 1e6, x[2] - 2e-6, x[1] * x[2] - 2),
                               function(x) rbind(c(1, 0), c(0, 1), c(x[2], x[1])))),
        list(name = "Brown and Dennis, box holds the minimizer", par = c(25, 5, -5, -1),
             lower = c(-15.753884690291944, 3.6796369463728973, -5.9596560606049849, -1.6236781143689907),
             upper = c(29.159444062753813, 14.523993589898129, 0.5562166666548356, 0.86045925805889789),
             f = least_squares(function(x) (x[1] + t * x[2] - exp(t))^2 + (x[3] + x[4] * sin(t) - cos(t))^2,
                               function(x) {
                                   a <- x[1] + t * x[2] - exp(t)
                                   b <- x[3] + x[4] * sin(t) - cos(t)
                                   cbind(2 * a, 2 * a * t, 2 * b, 2 * b * sin(t))
                               })))
    for (case in cases) {
        r <- velmo(case$par, case$f$fn, case$f$gr, lower = case$lower, upper = case$upper)
        tight <- velmo(case$par, case$f$fn, case$f$gr, lower = case$lower, upper = case$upper,
                       control = list(reltol = 0))
        expect_identical(r$convergence, 0L, info = case$name)
        expect_identical(r$stopped_by, "reltol", info = case$name)
        expect_lte(abs(r$value - tight$value), 1e-10 * tight$value)
        expect_lt(r$counts[["gradient"]], tight$counts[["gradient"]], label = case$name)
    }
})
