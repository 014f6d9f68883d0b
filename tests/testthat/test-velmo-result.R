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
