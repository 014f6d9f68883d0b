# Reading of the control list: the 36 keys in their order, their R
# conversions, missing and duplicated keys, and the optional "grad_tol".

start <- rep(c(-1.2, 1), 3)

test_that("a complete control list is read without warnings and drives the engine", {
    res <- collect_warnings(minimize_in(rosen_fn, rosen_gr, start))
    expect_identical(res$warnings, character())
    expect_identical(res$value[[6]], 0L)
    # Elements that the routine does not read are ignored.
    extra <- collect_warnings(minimize_in(rosen_fn, rosen_gr, start,
                                          binding_control(other = "x", reltol = 1)))
    expect_identical(extra$warnings, character())
    expect_identical(extra$value, res$value)
})

test_that("every missing key warns once, in the order the keys are read", {
    res <- collect_warnings(minimize_in(quad_fn, quad_gr, c(0, 0), list(unrelated = 1)))
    expect_identical(res$warnings, paste0("Could not find list element named: ", control_keys))
})

test_that("a missing key is NA, not its default", {
    # memory NA (a negative integer) is rejected; maxit NA (below 1) stops at once.
    cases <- list(
        list(key = "memory", status = 12L, value_evals = 0L),
        list(key = "maxit", status = 2L, value_evals = 1L))
    for (case in cases) {
        for (how in c("absent", "NULL", "other case")) {
            ctl <- binding_control()
            if (how == "absent") ctl[[case$key]] <- NULL
            if (how == "NULL") ctl[case$key] <- list(NULL)
            if (how == "other case") names(ctl)[names(ctl) == case$key] <- toupper(case$key)
            res <- collect_warnings(minimize_in(quad_fn, quad_gr, c(0, 0), ctl))
            info <- paste(case$key, how)
            expect_identical(res$warnings, paste0("Could not find list element named: ", case$key), info = info)
            expect_identical(res$value[[6]], case$status, info = info)
            expect_identical(res$value[[3]], case$value_evals, info = info)
        }
    }
})

test_that("the first of two elements with the same name is used", {
    stop_at_once <- c(binding_control(maxit = 0L), list(maxit = 1000L))
    run_fully <- c(binding_control(maxit = 1000L), list(maxit = 0L))
    expect_identical(minimize_in(quad_fn, quad_gr, c(0, 0), stop_at_once)[[6]], 2L)
    expect_identical(minimize_in(quad_fn, quad_gr, c(0, 0), run_fully)[[6]], 0L)
})

test_that("values go through R's integer, double and logical coercions", {
    reference <- function(...) minimize_in(rosen_fn, rosen_gr, start, binding_control(...))
    # Rf_asInteger truncates doubles and parses strings.
    expect_identical(reference(maxit = 3.9), reference(maxit = 3L))
    expect_identical(reference(maxit = "3"), reference(maxit = 3L))
    expect_false(identical(reference(maxit = 4L), reference(maxit = 3L)))
    # Rf_asLogical: any nonzero number is TRUE.
    expect_identical(reference(QuadStep = 0), reference(QuadStep = FALSE))
    expect_identical(reference(QuadStep = 7), reference(QuadStep = TRUE))
    expect_false(identical(reference(QuadStep = FALSE), reference(QuadStep = TRUE)))
    # Rf_asReal on integers and strings.
    expect_identical(reference(restart_fac = 1L), reference(restart_fac = 1))
    expect_identical(reference(restart_fac = "1"), reference(restart_fac = 1))
    # Only the first element of a longer vector counts.
    expect_identical(reference(memory = c(0L, 11L)), reference(memory = 0L))
})

test_that("a control list without names is rejected at its first key", {
    for (ctl in list(NULL, unname(binding_control()))) {
        expect_error(minimize_in(quad_fn, quad_gr, c(0, 0), ctl),
                     paste0("Caught an exception with the following error message: \n",
                            "Attempt to use getListElement in a list with no 'names' attribute.\n",
                            "You were searching for the name: LBFGS\n"), fixed = TRUE)
    }
})

test_that("a coercion warning turned into an error leaves a working module", {
    ctl <- binding_control(maxit = "many")
    expect_warning(res <- minimize_in(quad_fn, quad_gr, c(0, 0), ctl), "NAs introduced by coercion")
    expect_identical(res[[6]], 2L)
    expect_warning(res <- minimize_in(quad_fn, quad_gr, c(0, 0), binding_control(maxit = 1e10)),
                   "NAs introduced by coercion to integer range")
    expect_identical(res[[6]], 2L)
    old <- options(warn = 2)
    on.exit(options(old))
    expect_error(minimize_in(quad_fn, quad_gr, c(0, 0), ctl), "NAs introduced by coercion")
    options(old)
    expect_identical(minimize_in(quad_fn, quad_gr, c(0, 0))[[6]], 0L)
})

test_that("grad_tol is optional, read without a warning, and used when numeric", {
    f <- function(x) sum(exp(x) - x)      # minimum at 0, gradient exp(x) - 1
    g <- function(x) exp(x) - 1
    x0 <- c(1, -0.5, 2)
    run <- function(ctl) collect_warnings(minimize_in(f, g, x0, ctl))
    absent <- run(binding_control())
    expect_identical(absent$warnings, character())
    cases <- list(
        list(tol = 1e-8, same_as_absent = TRUE),
        list(tol = "loose", same_as_absent = TRUE),
        list(tol = NULL, same_as_absent = TRUE),
        list(tol = 0.5, same_as_absent = FALSE),
        list(tol = 1L, same_as_absent = FALSE))
    for (case in cases) {
        ctl <- binding_control()
        ctl["grad_tol"] <- list(case$tol)
        res <- run(ctl)
        info <- paste("grad_tol =", deparse(case$tol))
        expect_identical(res$warnings, character(), info = info)
        expect_identical(identical(res$value, absent$value), case$same_as_absent, info = info)
        expect_identical(res$value[[6]], 0L, info = info)
        if (is.numeric(case$tol)) {
            # The gradient test the engine applied: max-abs gradient within grad_tol.
            expect_lte(max(abs(g(res$value[[1]]))), case$tol)
        }
    }
    loose <- run(binding_control(grad_tol = 0.5))
    expect_lt(loose$value[[4]], absent$value[[4]])
})
