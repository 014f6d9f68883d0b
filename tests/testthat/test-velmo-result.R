# velmo()'s result is assembled by compiled code (velmo_result, from the
# routine's result list and the run's record), and the common case (the
# defaults, plain arguments) is tested and set up by compiled code too
# (velmo_prepare). The results must be those the R assembly gave, field by
# field, on every way a result is made.

test_that("every way of ending a run gives the result the R assembly gave", {
    source(test_path("fixtures", "velmo-result-cases.R"), local = TRUE)
    expected <- readRDS(test_path("fixtures", "velmo-results.rds"))
    expect_setequal(names(result_cases), names(expected))
    for (case in names(result_cases))
        expect_identical(run_result_case(result_cases[[case]]), expected[[case]], label = case)
})

test_that("the common path and the full path make the same result", {
    # Giving `method` (even its default) takes the full path in R.
    fr <- function(x, k = 1) k * (100 * (x[2] - x[1]^2)^2 + (1 - x[1])^2)
    gr <- function(x, k = 1) k * c(-400 * x[1] * (x[2] - x[1]^2) - 2 * (1 - x[1]), 200 * (x[2] - x[1]^2))
    fg <- function(x, k = 1) list(value = fr(x, k), gradient = gr(x, k))
    settings <- list(
        list(c(a = -1.2, b = 1), fr, gr),
        list(c(-1.2, 1), fr),
        list(c(u = -1.2, v = 1), fg = fg, k = 2),
        list(c(-1L, 2L), fr, fg = fg, hessian = TRUE),
        list(c(-1.2, 1), function(x) if (x[1] > 0.5) NaN else fr(x), gr))
    for (args in settings) {
        common <- do.call(velmo, args)
        full <- do.call(velmo, c(args, list(method = "auto")))
        common$history$elapsed <- full$history$elapsed <- NULL
        expect_identical(common, full)
    }
})

test_that("each result owns its names and class", {
    address <- function(x) {
        a <- tryCatch(tracemem(x), error = function(e) NA_character_)
        if (!is.na(a)) untracemem(x)
        a
    }
    skip_if(is.na(address(1:2)), "R built without memory profiling")
    fr <- function(x) sum((x - 1)^2)
    # An in-place change of one result's attributes (as data.table's
    # setattr() makes) must not reach another result.
    for (args in list(list(c(0, 0), fr), list(c(0, 0), fr, control = list(maxit = 10)))) {
        r1 <- do.call(velmo, args)
        r2 <- do.call(velmo, args)
        expect_false(identical(address(names(r1)), address(names(r2))))
        expect_false(identical(address(class(r1)), address(class(r2))))
    }
})

test_that("bounded calls make the same result on the common path and the full path", {
    fr <- function(x, k = 1) k * (100 * (x[2] - x[1]^2)^2 + (1 - x[1])^2)
    gr <- function(x, k = 1) k * c(-400 * x[1] * (x[2] - x[1]^2) - 2 * (1 - x[1]), 200 * (x[2] - x[1]^2))
    fg <- function(x, k = 1) list(value = fr(x, k), gradient = gr(x, k))
    nan_beyond <- function(x) if (x[2] > 0.9) NaN else fr(x)
    # One row per call: the functions given, the bounds (NULL: not given),
    # other arguments, and whether velmo_prepare takes the call (bounds
    # that pass the compiled box check) or leaves it to the full path.
    # An fn that interrupts at its k-th call, new for each call of velmo.
    interrupting <- function(k) function() {
        calls <- 0L
        function(x) {
            calls <<- calls + 1L
            if (calls == k) signalCondition(interrupt_condition())
            fr(x)
        }
    }
    # `fresh`: makes the fn of each call (an fn with a state).
    case <- function(par, lower = NULL, upper = NULL, fn = fr, gr = NULL, fg = NULL, more = list(),
                     common = TRUE, fresh = NULL)
        list(par = par, lower = lower, upper = upper, functions = list(fn, gr, fg), more = more,
             common = common, fresh = fresh)
    cases <- list(
        lower_only = case(c(a = 1.5, b = 2), lower = c(1.2, -2), gr = gr),
        upper_only_numerical = case(c(-1.2, 0.5), upper = 0.8),
        both_length_1 = case(c(-1.2, 0.5), lower = -1.5, upper = 0.8, gr = gr),
        fixed_variable = case(c(x = -1.2, y = 1), lower = c(-2, 1), upper = c(2, 1), gr = gr),
        infinite_side = case(c(-1.2, 0.5), lower = -Inf, upper = c(Inf, 0.5), gr = gr),
        no_finite_bound = case(c(-1.2, 1), lower = c(-Inf, -Inf), upper = Inf, gr = gr),
        point_box = case(c(0.5, 0.25), lower = c(0.5, 0.25), upper = c(0.5, 0.25), gr = gr),
        fg_dots = case(c(u = -1.2, v = 1), lower = -2, upper = c(2, 1), fn = NULL, fg = fg,
                       more = list(k = 2)),
        fn_fg_hessian = case(c(-1, 0.5), lower = -2, upper = 0.8, fg = fg, more = list(hessian = TRUE)),
        failing_code = case(c(-1.2, 0.5), lower = -2, fn = nan_beyond, gr = gr),
        integer_par = case(c(-1L, 0L), lower = -2, upper = 0.5, gr = gr),
        interrupted = case(c(a = -1.2, b = 0.5), lower = -2, upper = 0.8, gr = gr,
                           fresh = interrupting(4L)),
        interrupted_at_once = case(c(-1.2, 0.5), upper = c(0, 0.8), gr = gr, fresh = interrupting(1L)),
        # R converts these, or warns: the full path in both calls.
        named_bounds = case(c(-1.2, 1), lower = c(a = -2, b = -2), gr = gr, common = FALSE),
        integer_bounds = case(c(-1.2, 1), lower = -2L, upper = 2L, gr = gr, common = FALSE),
        start_outside = case(c(a = -1.2, b = 1), lower = 0, gr = gr, common = FALSE))
    call_args <- function(k)
        c(list(k$par, if (is.null(k$fresh)) k$functions[[1L]] else k$fresh(), k$functions[[2L]],
               fg = k$functions[[3L]]),
          k$more, Filter(Negate(is.null), list(lower = k$lower, upper = k$upper)))
    warned <- function(expr) {
        message <- NULL
        value <- withCallingHandlers(expr, warning = function(w) {
            message <<- conditionMessage(w)
            invokeRestart("muffleWarning")
        })
        list(value, message)
    }
    codes <- list()
    for (name in names(cases)) {
        k <- cases[[name]]
        bounds <- list(if (is.null(k$lower)) -Inf else k$lower, if (is.null(k$upper)) Inf else k$upper)
        prepared <- .Call(Rvelmo2:::velmo_prepare, k$par, k$functions[[1L]], k$functions[[2L]],
                          k$functions[[3L]], FALSE, list(), k$functions, bounds[[1L]], bounds[[2L]])
        expect_identical(!is.null(prepared), k$common, label = name)
        if (!is.null(prepared) && any(is.finite(unlist(bounds))))
            expect_identical(unname(prepared[[11L]][1:2]), lapply(bounds, rep_len, length(k$par)), label = name)
        args <- call_args(k)
        common <- warned(do.call(velmo, args))
        full <- warned(do.call(velmo, c(call_args(k), list(method = "auto"))))
        common[[1L]]$history$elapsed <- full[[1L]]$history$elapsed <- NULL
        expect_identical(common, full, label = name)
        codes[[name]] <- common[[1L]]$convergence
    }
    # The table has a run that ends with a failing code, and interrupts.
    expect_true(codes[["failing_code"]] != 0L)
    expect_identical(codes[c("interrupted", "interrupted_at_once")], list(interrupted = 20L, interrupted_at_once = 20L))
})
