# gradient = "combined": fg returns the value and the gradient; one fg call
# answers the engine's value-and-gradient request, and a gradient request
# at the point of the last fg call is answered from what it returned.

# The three forms of fg for fn and gr, and a log of its calls.
combined_pair <- function(fn, gr, form = c("attribute", "list")) {
    form <- match.arg(form)
    log <- new.env()
    log$fg <- 0L
    log$fn <- 0L
    log$points <- list()
    list(fg = function(x) {
             log$fg <- log$fg + 1L
             log$points[[log$fg]] <- x + 0
             if (form == "attribute") structure(fn(x), gradient = gr(x))
             else list(value = fn(x), gradient = gr(x))
         },
         fn = function(x) {
             log$fn <- log$fn + 1L
             fn(x)
         },
         log = log)
}

combined_run <- function(pair, start, with_fn, ..., control = binding_control()) {
    env <- new.env()
    env$fg <- pair$fg
    env$fn <- pair$fn
    rec <- new.env()
    objective <- if (with_fn) "fn" else "fg"
    options <- list(recorder = rec, checks = TRUE, gradient = "combined",
                    objective_is_combined = !with_fn,
                    function_labels = c(objective = objective, gradient = "fg"))
    res <- tryCatch(velmou(list(function.name = objective, env = env), list(function.name = "fg", env = env),
                           start, c(control, list(...), options)),
                    error = identity)
    list(res = res, rec = rec)
}

test_that("one fg call per value and gradient, counted as one of each", {
    plain <- checked_run(rosen_fn, rosen_gr, c(-1.2, 1))
    for (form in c("attribute", "list")) {
        for (with_fn in c(FALSE, TRUE)) {
            pair <- combined_pair(rosen_fn, rosen_gr, form)
            run <- combined_run(pair, c(-1.2, 1), with_fn)
            info <- paste(form, if (with_fn) "with fn" else "fg alone")
            # The same values reach the engine, so the run is the same.
            expect_identical(run$res[c(1, 2, 5, 6)], plain$res[c(1, 2, 5, 6)], info = info)
            rows <- record_rows(run$rec)
            calls <- pair$log$fg + pair$log$fn
            expect_identical(length(rows$call), calls, info = info)
            expect_identical(sum(rows$kind == 3L), pair$log$fg, info = info)
            expect_identical(sum(rows$kind == 1L), pair$log$fn, info = info)
            expect_identical(run$rec$counts, c(`function` = calls, gradient = pair$log$fg), info = info)
            # No point is computed twice in a row: a gradient request at the
            # point of the last fg call is answered from it.
            points <- pair$log$points
            repeated <- vapply(seq_along(points)[-1], function(i) identical(points[[i]], points[[i - 1L]]), TRUE)
            expect_false(any(repeated), info = info)
            expect_identical(rows$grad_max[rows$kind == 1L], rep(NA_real_, pair$log$fn), info = info)
        }
    }
})

test_that("fg results of another shape are refused with what they were", {
    cases <- list(
        list(function(x) list(val = 1, gradient = c(0, 0)),
             "'fg' in velmo must return a number with a \"gradient\" attribute or a list with elements \"value\" and \"gradient\"; it returned a list with elements \"val\", \"gradient\""),
        list(function(x) 1,
             "'fg' in velmo must return a number with a \"gradient\" attribute or a list with elements \"value\" and \"gradient\"; it returned double"),
        list(function(x) list(1, c(0, 0)),
             "'fg' in velmo must return a number with a \"gradient\" attribute or a list with elements \"value\" and \"gradient\"; it returned an unnamed list"),
        list(function(x) list(value = 1:2, gradient = c(0, 0)),
             "objective function 'fg' in velmo evaluates to length 2 not 1"),
        list(function(x) structure(1, gradient = c(0, 0, 0)),
             "gradient from 'fg' in velmo is of length 3, not 2 (the length of 'par')"),
        list(function(x) list(value = quote(stop("ran")), gradient = c(0, 0)),
             "objective function 'fg' in velmo returned a value of type language, not a number"),
        list(function(x) structure(Inf, gradient = c(0, 0)),
             "velmo: the objective 'fg' is not finite at the starting point (it returned Inf)"),
        list(function(x) structure(1, gradient = c(0, NaN)),
             "velmo: the gradient is not finite at the starting point (entry 2 is NaN)"))
    for (case in cases) {
        run <- combined_run(list(fg = case[[1]], fn = NULL), c(1, 1), FALSE)
        expect_s3_class(run$res, "error")
        expect_identical(conditionMessage(run$res), case[[2]], info = case[[2]])
    }
})
