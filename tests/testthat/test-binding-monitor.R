# control$monitor(par, value): called after every function value computed,
# with the user's point (named) and value; TRUE ends the run with code 21
# at the best point, FALSE goes on, anything else is an error.

test_that("the monitor sees every value and can end the run at the best point", {
    for (stop_at in c(0L, 1L, 7L, 30L)) {
        seen <- list()
        values <- numeric()
        monitor <- function(par, value) {
            seen[[length(seen) + 1L]] <<- par
            values <<- c(values, value)
            length(values) == stop_at
        }
        fn_points <- list()
        fn <- function(x) {
            fn_points[[length(fn_points) + 1L]] <<- x + 0
            rosen_fn(x)
        }
        run <- checked_run(fn, rosen_gr, c(-1.2, 1), monitor = monitor, par_names = c("a", "b"))
        info <- paste("stop at", stop_at)
        expect_identical(length(seen), length(fn_points), info = info)
        expect_identical(lapply(seen, unname), lapply(fn_points, unname), info = info)
        expect_true(all(vapply(seen, function(p) identical(names(p), c("a", "b")), TRUE)), info = info)
        expect_identical(values, vapply(fn_points, rosen_fn, 0), info = info)
        if (stop_at == 0L) {
            expect_identical(run$res, minimize_in(rosen_fn, rosen_gr, c(-1.2, 1)), info = info)
            next
        }
        res <- run$res
        expect_identical(res[[6]], 21L, info = info)
        expect_identical(length(values), stop_at, info = info)
        best <- which.min(values)
        expect_identical(res[[1]], unname(seen[[best]]), info = info)
        expect_identical(res[[2]], values[best], info = info)
        expect_identical(c(res[[3]], res[[4]]), unname(run$rec$counts), info = info)
        expect_identical(run$rec$status, 21L, info = info)
        expect_identical(run$rec$rows, res[[3]] + res[[4]], info = info)
    }
})

test_that("the monitor sees the user's scale and keeps what it stores", {
    kept <- list()
    monitor <- function(par, value) {
        kept[[length(kept) + 1L]] <<- list(par = par, value = value)
        FALSE
    }
    p <- c(4, 0.5)
    run <- checked_run(rosen_fn, rosen_gr, c(-1.2, 1), monitor = monitor, parscale = p, fnscale = 2,
                       control = binding_control(maxit = 3L))
    expect_identical(run$res[[6]], 2L)
    # Every stored point and value is still what it was when it was seen.
    expect_identical(vapply(kept, function(k) rosen_fn(k$par), 0), vapply(kept, `[[`, 0, "value"))
    expect_identical(kept[[1]]$par, c(-1.2, 1))
    expect_identical(length(unique(lapply(kept, `[[`, "par"))), length(kept))
})

test_that("a monitor that answers anything but TRUE or FALSE is an error", {
    cases <- list(
        list(NA, "control$monitor must return TRUE or FALSE; it returned NA"),
        list(NULL, "control$monitor must return TRUE or FALSE; it returned NULL"),
        list(1, "control$monitor must return TRUE or FALSE; it returned a double vector of length 1"),
        list(1L, "control$monitor must return TRUE or FALSE; it returned an integer vector of length 1"),
        list(c(TRUE, FALSE), "control$monitor must return TRUE or FALSE; it returned a logical vector of length 2"),
        list(list(TRUE), "control$monitor must return TRUE or FALSE; it returned a list of length 1"),
        list("yes", "control$monitor must return TRUE or FALSE; it returned a character vector of length 1"))
    for (case in cases) {
        answer <- case[[1]]
        run <- checked_run(rosen_fn, rosen_gr, c(-1.2, 1), monitor = function(par, value) answer)
        expect_s3_class(run$res, "error")
        expect_identical(conditionMessage(run$res), case[[2]], info = case[[2]])
        expect_null(conditionCall(run$res))
        # The value it was asked about is in the record.
        expect_identical(unname(run$rec$counts), c(1L, 1L))
    }
    # A named TRUE is TRUE.
    run <- checked_run(rosen_fn, rosen_gr, c(-1.2, 1), monitor = function(par, value) c(stop = TRUE))
    expect_identical(run$res[[6]], 21L)
})

test_that("the monitor survives being dropped from the control list during the run", {
    collected <- new.env()
    tally <- new.env()
    tally$calls <- 0L
    monitor <- local({
        reg.finalizer(environment(), function(e) assign("monitor", TRUE, envir = collected))
        function(par, value) {
            tally$calls <- tally$calls + 1L
            FALSE
        }
    })
    env <- new.env()
    dropped <- FALSE
    env$fn <- function(x) {
        if (!dropped) {
            dropped <<- TRUE
            ctl$monitor <<- NULL
            monitor <<- NULL
            gc()
        }
        rosen_fn(x)
    }
    env$gr <- rosen_gr
    ctl <- c(binding_control(), list(monitor = monitor, checks = TRUE))
    res <- .Call(Rvelmo2:::velmou_wrapper, list(function.name = "fn", env = env),
                 list(function.name = "gr", env = env), c(-1.2, 1), ctl)
    expect_true(dropped)
    expect_identical(ls(collected), character())
    expect_identical(tally$calls, res[[3]])
    gc()
    expect_true(isTRUE(collected$monitor))
})
