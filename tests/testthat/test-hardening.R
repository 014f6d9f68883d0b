# The routine as a hostile caller uses it: R objects of its arguments
# replaced while it runs, the point variables it leaves behind however the
# call ends, call texts that are not one function call, start points it
# cannot use, and active bindings among the names it searches.

# Runs the fixture `script` in a fresh Rscript with the library this session
# loaded the package from, the binding helpers and `args`; returns the exit
# status and the output (stdout and stderr together).
run_in_child <- function(script, args) {
    library_path <- dirname(system.file(package = "Rvelmo2"))
    helper <- normalizePath(test_path("helper-binding.R"))
    output <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"),
                                       shQuote(c("--vanilla", test_path("fixtures", script),
                                                 library_path, helper, args)),
                                       stdout = TRUE, stderr = TRUE))
    status <- attr(output, "status")
    list(status = if (is.null(status)) 0L else status, output = paste(output, collapse = "\n"))
}

test_that("objects the caller replaces in its lists during a run stay usable", {
    # While the routine held these by raw pointers, the recorder case
    # crashed R (segfault) and the environments were looked up in reused
    # cells ("could not find function", "'rho' must be an environment").
    # The run must end normally.
    for (case in c("recorder", "objective_env", "gradient_env")) {
        child <- run_in_child("replaced-while-running.R", case)
        expect_identical(child$status, 0L, info = paste(case, child$output, sep = "\n"))
        expect_match(child$output, "status 0", fixed = TRUE, info = case)
    }
})

test_that("the routine removes the point variables it made, and only those, however the call ends", {
    # The third value call ends the run: fn returns (normal end), raises an
    # R error, receives a real SIGINT, or gr returns a result of the wrong
    # length (the binding's C++ exception). Both adapters have bound their
    # variables by then. The user's own x_1 and x_7 must survive untouched.
    ends <- c("normal", "error", "exception", if (real_interrupts_allowed()) "interrupt")
    run_ending <- function(end, control, env) {
        value_calls <- 0L
        fn <- function(x) {
            value_calls <<- value_calls + 1L
            if (value_calls == 3L) {
                if (end == "error") stop("the model diverged")
                if (end == "interrupt") {
                    tools::pskill(Sys.getpid(), tools::SIGINT)
                    Sys.sleep(5)
                }
            }
            rosen_fn(x)
        }
        gr <- function(x) if (end == "exception" && value_calls >= 3L) 1 else rosen_gr(x)
        tryCatch(minimize_in(fn, gr, c(-1.2, 1), control = control, env = env),
                 error = function(e) conditionMessage(e),
                 interrupt = function(i) "interrupted")
    }
    for (numbered in c(FALSE, TRUE)) {
        control <- binding_control()
        if (numbered) control$numbered_names <- TRUE
        for (end in ends) {
            info <- sprintf("%s end, %s names", end, if (numbered) "numbered" else "clock")
            env <- new.env()
            env$x_1 <- "user's"
            env$x_7 <- 7
            out <- run_ending(end, control, env)
            switch(end,
                normal = expect_identical(out[[6]], 0L, info = info),
                error = expect_identical(out, "the model diverged", info = info),
                exception = expect_match(out, "Caught an exception", fixed = TRUE, info = info),
                interrupt = expect_identical(out, "interrupted", info = info))
            expect_setequal(point_variables(env), c("x_1", "x_7"))
            expect_identical(env$x_1, "user's", info = info)
            expect_identical(env$x_7, 7, info = info)
        }
    }
    # The global environment, where R also caches where a name is bound:
    # nothing is left there, and a later look-up of the names finds nothing.
    pair <- recording_pair()
    before <- point_variables(globalenv())
    assign("hardening_fn", pair$fn, envir = globalenv())
    assign("hardening_gr", pair$gr, envir = globalenv())
    on.exit(rm(list = c("hardening_fn", "hardening_gr"), envir = globalenv()), add = TRUE)
    out <- velmou(list(function.name = "hardening_fn", env = globalenv()),
                  list(function.name = "hardening_gr", env = globalenv()), c(-1.2, 1), binding_control())
    expect_identical(out[[6]], 0L)
    expect_identical(setdiff(point_variables(globalenv()), before), character())
    for (name in c(pair$seen$fn_var, pair$seen$gr_var)) expect_false(exists(name), info = name)
})

test_that("a function name that does not make one complete call is refused, and nothing runs in its place", {
    env <- new.env()
    env$fn <- quad_fn
    env$gr <- quad_gr
    env$obj <- list(fn = quad_fn)
    env$fr <- function(x) stop("fr must never be called")
    run_named <- function(name)
        tryCatch(velmou(list(function.name = name, env = env), list(function.name = "gr", env = env),
                        c(5, -3, 0.5), binding_control()),
                 error = function(e) conditionMessage(e))
    # The name goes in front of "(x_<digits>)". Each of these ran something
    # else than a call of a function: the point itself (""), the constant 0
    # ("0\nfr", "0;fr"), and fn(1) with the rest of the text ignored.
    prefix <- "Caught an exception with the following error message: \nCould not parse expression: "
    for (name in c("", "0\nfr", "0;fr", "fn(1)\n)")) {
        out <- run_named(name)
        refused <- is.character(out) && startsWith(out, paste0(prefix, name, "(x_")) &&
            grepl("^\\(x_[0-9]+\\)$", substring(out, nchar(prefix) + nchar(name) + 1L))
        expect_true(refused, info = paste(deparse(name), "gave:",
            if (is.list(out)) sprintf("status %d, value %g", out[[6]], out[[2]]) else out))
    }
    # Names that are R code for a function still work as before.
    plain <- run_named("fn")
    for (name in c("obj$fn", "(fn)", "`fn`")) {
        expect_identical(run_named(name)[1:3], plain[1:3], info = name)
    }
})

test_that("start points the routine cannot use are refused with their class or length", {
    env <- new.env()
    env$fn <- quad_fn
    env$gr <- quad_gr
    run_from <- function(start)
        tryCatch(velmou(list(function.name = "fn", env = env), list(function.name = "gr", env = env),
                        start, binding_control()),
                 error = function(e) conditionMessage(e))
    # A factor was reported as R's "not a 'integer'".
    expect_match(run_from(factor(c("a", "b"))), "factor", fixed = TRUE)
    # More variables than the engine counts (R's compact sequence: no
    # memory is used): R's "long vectors not supported yet", or the engine's
    # status about `memory` where the length reaches it.
    out <- run_from(1:2^31)
    expect_match(out, "start_point", fixed = TRUE)
    expect_match(out, "2147483648", fixed = TRUE)
    expect_match(out, "2147483647", fixed = TRUE)
    # velmo() names the class of a par that is not numeric.
    for (par in list(as.Date("2024-01-01") + 0:1, factor(c("a", "b")))) {
        out <- tryCatch(velmo(par, quad_fn, quad_gr), error = function(e) conditionMessage(e))
        expect_match(out, class(par)[1], fixed = TRUE)
    }
})

test_that("the search for a free variable name does not call active bindings", {
    env <- new.env()
    calls <- 0L
    makeActiveBinding("x_1", function(value) {
        calls <<- calls + 1L
        "bound"
    }, env)
    out <- minimize_in(quad_fn, quad_gr, c(5, -3, 0.5),
                       control = c(binding_control(), list(numbered_names = TRUE)), env = env)
    expect_identical(out[[6]], 0L)
    expect_identical(calls, 0L)
    expect_true(bindingIsActive("x_1", env))
})
