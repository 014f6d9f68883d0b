# The checks the module applies for velmo() ("checks" = TRUE): results read
# as data, never evaluated; the texts of the errors that refuse them; NaN
# handed to the engine as +Inf; -Inf ending the run; the starting point
# tested before anything else is evaluated; and "feps".

# The message of the R error raised by the module, which must come without
# the prefix of the module's C++ faults and without a call.
expect_velmo_error <- function(run, text, info = NULL) {
    expect_s3_class(run$res, "error")
    expect_identical(conditionMessage(run$res), text, info = info)
    expect_null(conditionCall(run$res))
}

test_that("objective results are numbers, or refused naming fn and what it returned", {
    ran <- new.env()
    cases <- list(
        list("a", "objective function 'fn' in velmo returned a value of type character, not a number"),
        list(c(1, 2), "objective function 'fn' in velmo evaluates to length 2 not 1"),
        list(numeric(0), "objective function 'fn' in velmo evaluates to length 0 not 1"),
        list(1:3, "objective function 'fn' in velmo evaluates to length 3 not 1"),
        list(list(1), "objective function 'fn' in velmo returned a value of type list, not a number"),
        list(factor("a"), "objective function 'fn' in velmo returned a value of type factor, not a number"),
        list(NULL, "objective function 'fn' in velmo returned a value of type NULL, not a number"),
        list(TRUE, "objective function 'fn' in velmo returned a value of type logical, not a number"),
        list(c(NA, NA), "objective function 'fn' in velmo returned a value of type logical, not a number"),
        list(quote(x), "objective function 'fn' in velmo returned a value of type symbol, not a number"),
        # Code is data: it is never run.
        list(quote({assign("ran", TRUE, envir = ran); 1}),
             "objective function 'fn' in velmo returned a value of type language, not a number"))
    for (case in cases) {
        result <- case[[1]]
        run <- checked_run(function(x) result, quad_gr, c(1, 1))
        expect_velmo_error(run, case[[2]], info = case[[2]])
    }
    expect_false(exists("ran", envir = ran, inherits = FALSE))
    # Accepted: integers, numbers with attributes or a class, and NA.
    accepted <- list(list(3L, 3), list(structure(2.5, class = "measured"), 2.5),
                     list(c(total = 4), 4), list(matrix(7), 7))
    for (case in accepted) {
        result <- case[[1]]
        run <- checked_run(function(x) result, function(x) c(1, 1), c(0, 0),
                           control = binding_control(maxit = 0L))
        expect_identical(run$res[[6]], 2L)
        expect_identical(run$res[[2]], case[[2]])
        expect_identical(run$rec$f[1:2], c(NA, case[[2]]))
    }
    # The user's names for the functions are the ones in the messages.
    run <- checked_run(function(x) "a", quad_gr, c(1, 1),
                       function_labels = c(objective = "loss", gradient = "slope"))
    expect_velmo_error(run, "objective function 'loss' in velmo returned a value of type character, not a number")
})

test_that("gradient results are n numbers, or refused naming gr and what it returned", {
    ran <- new.env()
    cases <- list(
        list(c("a", "b"), "gradient from 'gr' in velmo is of type character, not numeric"),
        list(1, "gradient from 'gr' in velmo is of length 1, not 2 (the length of 'par')"),
        # Longer results are refused too (the plain .Call reads the first n).
        list(c(1, 2, 3), "gradient from 'gr' in velmo is of length 3, not 2 (the length of 'par')"),
        list(list(1, 2), "gradient from 'gr' in velmo is of type list, not numeric"),
        list(factor(1:2), "gradient from 'gr' in velmo is of type factor, not numeric"),
        list(NULL, "gradient from 'gr' in velmo is of type NULL, not numeric"),
        list(c(TRUE, NA), "gradient from 'gr' in velmo is of type logical, not numeric"),
        list(NA, "gradient from 'gr' in velmo is of type logical, not numeric"),
        # Not taken for a zero gradient, and never run.
        list(quote(c(0, 0)), "gradient from 'gr' in velmo is of type language, not numeric"),
        list(quote({assign("ran", TRUE, envir = ran); c(0, 0)}),
             "gradient from 'gr' in velmo is of type language, not numeric"))
    for (case in cases) {
        result <- case[[1]]
        run <- checked_run(quad_fn, function(x) result, c(1, 1))
        expect_velmo_error(run, case[[2]], info = case[[2]])
    }
    expect_false(exists("ran", envir = ran, inherits = FALSE))
    run <- checked_run(quad_fn, function(x) "a", c(1, 1),
                       function_labels = c(objective = "loss", gradient = "slope"))
    expect_velmo_error(run, "gradient from 'slope' in velmo is of type character, not numeric")
    # Integer gradients are used as doubles.
    reference <- checked_run(quad_fn, quad_gr, c(0, 0))
    integral <- checked_run(quad_fn, function(x) {
        g <- quad_gr(x)
        if (all(g == round(g))) as.integer(g) else g
    }, c(0, 0))
    expect_identical(integral$res, reference$res)
})

test_that("a value or gradient that is not finite at the start ends the call at once", {
    # The engine asks for the gradient first, then the value: a bad gradient
    # is seen before the value is computed.
    cases <- list(
        list(fn = function(x) Inf, gr = quad_gr, counts = c(1L, 1L),
             text = "velmo: the objective 'fn' is not finite at the starting point (it returned Inf)"),
        list(fn = function(x) -Inf, gr = quad_gr, counts = c(1L, 1L),
             text = "velmo: the objective 'fn' is not finite at the starting point (it returned -Inf)"),
        list(fn = function(x) NA, gr = quad_gr, counts = c(1L, 1L),
             text = "velmo: the objective 'fn' is not finite at the starting point (it returned NA)"),
        list(fn = function(x) NaN, gr = quad_gr, counts = c(1L, 1L),
             text = "velmo: the objective 'fn' is not finite at the starting point (it returned NaN)"),
        list(fn = quad_fn, gr = function(x) replace(x, c(2, 5), NaN), counts = c(0L, 1L),
             text = "velmo: the gradient is not finite at the starting point (entries 2, 5 are NaN)"),
        list(fn = quad_fn, gr = function(x) replace(x, 6, Inf), counts = c(0L, 1L),
             text = "velmo: the gradient is not finite at the starting point (entry 6 is Inf)"),
        list(fn = quad_fn, gr = function(x) rep(NA_real_, 6), counts = c(0L, 1L),
             text = "velmo: the gradient is not finite at the starting point (entries 1, 2, 3, 4, 5 and 1 more are NA)"),
        list(fn = quad_fn, gr = function(x) c(-Inf, 1, NaN, 1, 1, NA), counts = c(0L, 1L),
             text = "velmo: the gradient is not finite at the starting point (entries 1 (-Inf), 3 (NaN), 6 (NA) are not finite)"))
    for (case in cases) {
        run <- checked_run(case$fn, case$gr, as.double(1:6))
        expect_velmo_error(run, case$text, info = case$text)
        # The record holds what was computed, the bad result included.
        expect_identical(unname(run$rec$counts), case$counts, info = case$text)
        expect_identical(run$rec$rows, sum(case$counts), info = case$text)
    }
    # Without the checks the engine sees them as before.
    expect_identical(minimize_in(function(x) NaN, quad_gr, c(1, 2))[[6]], 11L)
})

test_that("NaN from fn is outside the domain: the engine steps back as from +Inf", {
    fn <- function(x) suppressWarnings(x - log(x))
    gr <- function(x) 1 - 1 / x
    run <- checked_run(fn, gr, 5)
    expect_identical(run$res[[6]], 0L)
    expect_equal(run$res[[1]], 1, tolerance = 1e-8)
    # The history holds what fn returned.
    rows <- record_rows(run$rec)
    expect_true(any(is.nan(rows$f)))
    # Without the checks NaN ends the run (code 11).
    expect_identical(minimize_in(fn, gr, 5)[[6]], 11L)
})

test_that("-Inf from fn ends the run with code 22 at that point", {
    points <- list()
    fn <- function(x) {
        points[[length(points) + 1L]] <<- x + 0
        if (any(x > 2)) -Inf else sum((x - 1.5)^2)
    }
    gr <- function(x) 2 * (x - 1.5)
    run <- checked_run(fn, gr, c(0, 0), control = binding_control(step = 10))
    res <- run$res
    expect_identical(res[[6]], 22L)
    expect_identical(res[[1]], points[[length(points)]])
    expect_true(any(res[[1]] > 2))
    expect_identical(res[[2]], -Inf)
    expect_identical(c(res[[3]], res[[4]]), unname(run$rec$counts))
    expect_identical(res[[3]], length(points))
    expect_identical(run$rec$status, 22L)
    expect_identical(run$rec$iterations, NA_integer_)
    # The best point stays the best finite one.
    expect_true(is.finite(run$rec$best_value))
    # Without the checks the engine goes on.
    expect_false(minimize_in(fn, gr, c(0, 0), binding_control(step = 10))[[6]] == 22L)
})

test_that("feps sets the engine's test on the change of f", {
    plain <- checked_run(rosen_fn, rosen_gr, c(-1.2, 1))
    expect_identical(plain$res[[6]], 0L)
    expect_identical(checked_run(rosen_fn, rosen_gr, c(-1.2, 1), feps = 0)$res, plain$res)
    loose <- checked_run(rosen_fn, rosen_gr, c(-1.2, 1), feps = 0.1)
    expect_identical(loose$res[[6]], 1L)
    expect_identical(loose$res[[5]], "(change in func <= feps*|f|)")
    expect_lt(loose$res[[3]], plain$res[[3]])
    # feps_grad confirms the change test: it stands only where
    # max |g_i| max(1, |x_i|) <= feps_grad max(1, |f|) and the gradient has
    # fallen to feps_fall times its start value; feps_grad = 0 is the plain test.
    expect_identical(checked_run(rosen_fn, rosen_gr, c(-1.2, 1), feps = 0.1, feps_grad = 0)$res,
                     loose$res)
    confirmed <- checked_run(rosen_fn, rosen_gr, c(-1.2, 1), feps = 0.1, feps_grad = 1e-4,
                             feps_fall = 1e-3)
    expect_true(confirmed$res[[6]] %in% c(0L, 1L))
    expect_gt(confirmed$res[[3]], loose$res[[3]])
    x <- confirmed$res[[1]]
    expect_lte(max(abs(rosen_gr(x)) * pmax(1, abs(x))), 1e-4 * max(1, abs(rosen_fn(x))))
})
