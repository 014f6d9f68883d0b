# The .Call entry routine: the result list, the order in which faults of
# its arguments are reported, the status texts, and R errors, interrupts
# and other jumps out of the user's functions.

status_texts <- c(
    "0" = "(convergence tolerance satisfied)",
    "2" = "(total iterations exceeded maxit)",
    "3" = "(slope always negative in line search)",
    "4" = "(number secant iterations exceed nsecant)",
    "11" = "(function value or slope is not finite and could not be repaired)",
    "12" = "(memory must be 0 or at least 3)")

test_that("a run returns six unnamed elements of fixed types", {
    for (n in c(0L, 1L, 4L)) {
        for (memory in c(0L, 11L)) {
            res <- expect_balanced(minimize_in(quad_fn, quad_gr, numeric(n), binding_control(memory = memory)))
            info <- sprintf("n = %d, memory = %d", n, memory)
            expect_type(res, "list")
            expect_null(attributes(res))
            expect_length(res, 6L)
            expect_identical(vapply(res, typeof, ""),
                             c("double", "double", "integer", "integer", "character", "integer"), info = info)
            expect_identical(lengths(res), c(n, 1L, 1L, 1L, 1L, 1L), info = info)
            expect_identical(res[[6]], 0L, info = info)
            expect_identical(res[[5]], status_texts[["0"]], info = info)
            expect_equal(res[[1]], as.double(seq_len(n)), tolerance = 1e-8, info = info)
            expect_identical(res[[2]], quad_fn(res[[1]]), info = info)
            expect_gte(res[[3]], 1L)
            expect_gte(res[[4]], 1L)
        }
    }
})

test_that("the starting point is copied, not changed in place", {
    x0 <- c(4, 5, 6)
    res <- minimize_in(quad_fn, quad_gr, x0)
    expect_identical(x0, c(4, 5, 6))
    expect_false(identical(res[[1]], x0))
})

test_that("statuses come with their texts, and a value only when the engine wrote one", {
    cases <- list(
        list(name = "converged", fn = quad_fn, gr = quad_gr, control = list(), status = 0L),
        list(name = "maxit 0", fn = quad_fn, gr = quad_gr, control = list(maxit = 0L), status = 2L),
        list(name = "unbounded below", fn = function(x) -sum(x), gr = function(x) rep(-1, length(x)),
             control = list(ntries = 3L), status = 3L),
        list(name = "nline 0", fn = rosen_fn, gr = rosen_gr, control = list(nline = 0L), status = 4L),
        list(name = "NaN at the start", fn = function(x) NaN, gr = quad_gr, control = list(), status = 11L),
        list(name = "memory 2", fn = quad_fn, gr = quad_gr, control = list(memory = 2L), status = 12L),
        list(name = "memory -1", fn = quad_fn, gr = quad_gr, control = list(memory = -1L), status = 12L))
    x0 <- c(-1.2, 1)
    for (case in cases) {
        res <- minimize_in(case$fn, case$gr, x0, do.call(binding_control, case$control))
        expect_identical(res[[6]], case$status, info = case$name)
        expect_identical(res[[5]], status_texts[[as.character(case$status)]], info = case$name)
        if (case$status >= 10L) {
            expect_identical(res[[2]], NA_real_, info = case$name)
        } else {
            expect_identical(res[[2]], case$fn(res[[1]]), info = case$name)
        }
    }
    rejected <- minimize_in(quad_fn, quad_gr, x0, binding_control(memory = 2L))
    expect_identical(rejected[c(1, 3, 4)], list(x0, 0L, 0L))
    stopped <- minimize_in(quad_fn, quad_gr, x0, binding_control(maxit = 0L))
    expect_identical(stopped[1:4], list(x0, quad_fn(x0), 1L, 1L))
})

test_that("faults in several arguments are reported in argument order", {
    env <- new.env()
    env$fn <- quad_fn
    env$gr <- quad_gr
    good_fn <- list(function.name = "fn", env = env)
    good_gr <- list(function.name = "gr", env = env)
    no_names <- paste0("Attempt to use getListElement in a list with no 'names' attribute.\n",
                       "You were searching for the name: %s\n")
    to_string <- "ToString could not convert its argument to a string"
    missing <- "Could not find list element named: %s"
    cases <- list(
        list(name = "objective without names",
             args = list(NULL, NULL, "x", NULL),
             error = sprintf(no_names, "function.name"), warnings = character()),
        list(name = "objective without function.name, gradient without names",
             args = list(list(env = env), NULL, "x", NULL),
             error = to_string, warnings = sprintf(missing, "function.name")),
        list(name = "function.name NULL",
             args = list(list(function.name = NULL, env = env), good_gr, c(1, 1), binding_control()),
             error = to_string, warnings = sprintf(missing, "function.name")),
        list(name = "objective without env, gradient without function.name",
             args = list(list(function.name = "fn"), list(env = env), c(1, 1), NULL),
             error = to_string, warnings = sprintf(missing, "function.name")),
        list(name = "objective a named character vector",
             args = list(c(function.name = "fn"), NULL, "x", NULL),
             error = "VECTOR_ELT() can only be applied to a 'list', not a 'character'",
             warnings = character()),
        list(name = "gradient without names, bad start point",
             args = list(good_fn, list(), "x", NULL),
             error = sprintf(no_names, "function.name"), warnings = character()),
        list(name = "start point not double, control without names",
             args = list(good_fn, good_gr, 1:2, NULL),
             error = "start_point must be a double vector (it is of type 'integer').", warnings = character()),
        list(name = "control without names",
             args = list(good_fn, good_gr, c(1, 1), unname(binding_control())),
             error = sprintf(no_names, "LBFGS"), warnings = character()),
        list(name = "objective env NULL after a missing control key",
             args = list(list(function.name = "fn", env = NULL), good_gr, c(1, 1),
                         binding_control()[control_keys != "nline"]),
             error = "The element \"env\" given for the function 'fn' is not an environment",
             warnings = sprintf(missing, "nline")))
    for (case in cases) {
        res <- collect_warnings(tryCatch(do.call(velmou, case$args), error = conditionMessage))
        expect_type(res$value, "character")
        expect_true(grepl(case$error, res$value, fixed = TRUE), info = paste(case$name, ":", res$value))
        expect_identical(res$warnings, case$warnings, info = case$name)
    }
    # The binding's own faults carry the module's prefix; R's do not.
    expect_error(velmou(NULL, NULL, 1, NULL),
                 "^Caught an exception with the following error message: \nAttempt")
    expect_identical(minimize_in(quad_fn, quad_gr, c(1, 1))[[6]], 0L)
})

test_that("jumps out of the user's functions reach the caller unchanged", {
    # Each case fails on the given evaluation of fn or gr: the first one
    # (while the module builds its R variables) or a later one (inside the
    # line search, with the engine's memory allocated).
    my_condition <- structure(class = c("my_failure", "error", "condition"),
                              list(message = "the model diverged", call = NULL, detail = 42))
    jump <- function(kind) switch(kind,
        error = stop("my own error"),
        condition = stop(my_condition),
        restart = invokeRestart("give_up", "gave up"),
        interrupt = {
            tools::pskill(Sys.getpid(), tools::SIGINT)
            Sys.sleep(5)
        })
    catch <- function(expr) withRestarts(
        tryCatch(expr, my_failure = identity, error = identity, interrupt = function(i) "interrupted"),
        give_up = function(why) why)
    failing <- function(base, kind, at) {
        calls <- 0L
        function(x) {
            calls <<- calls + 1L
            if (calls == at) jump(kind)
            base(x)
        }
    }
    kinds <- c("error", "condition", "restart", "interrupt")
    if (!real_interrupts_allowed()) kinds <- setdiff(kinds, "interrupt")
    for (kind in kinds) {
        for (at in c(1L, 5L)) {
            for (which in c("fn", "gr")) {
                fn <- if (which == "fn") failing(rosen_fn, kind, at) else rosen_fn
                gr <- if (which == "gr") failing(rosen_gr, kind, at) else rosen_gr
                info <- sprintf("%s in %s at call %d", kind, which, at)
                out <- expect_balanced(catch(minimize_in(fn, gr, c(-1.2, 1))))
                switch(kind,
                    error = {
                        expect_s3_class(out, "simpleError")
                        expect_identical(conditionMessage(out), "my own error", info = info)
                        expect_identical(deparse(conditionCall(out)[[1]]), "jump", info = info)
                    },
                    condition = expect_identical(out, my_condition, info = info),
                    restart = expect_identical(out, "gave up", info = info),
                    interrupt = expect_identical(out, "interrupted", info = info))
                # The module is in a good state: the next run is complete.
                expect_identical(minimize_in(rosen_fn, rosen_gr, c(-1.2, 1))[[6]], 0L, info = info)
            }
        }
    }
})

test_that("minimizations can be nested, including an inner one that fails", {
    # The outer objective runs an inner minimization at every evaluation;
    # every third inner run fails and the outer function recovers.
    inner_runs <- 0L
    outer_fn <- function(x) {
        inner_runs <<- inner_runs + 1L
        inner_gr <- if (inner_runs %% 3L == 0L) function(y) stop("inner failure") else quad_gr
        inner <- tryCatch(minimize_in(quad_fn, inner_gr, c(0, 0))[[2]],
                          error = function(e) {
                              stopifnot(identical(conditionMessage(e), "inner failure"))
                              0
                          })
        rosen_fn(x) + 0 * inner   # NA from a broken inner run would show
    }
    nested <- expect_balanced(minimize_in(outer_fn, rosen_gr, c(-1.2, 1)))
    plain <- minimize_in(rosen_fn, rosen_gr, c(-1.2, 1))
    expect_identical(inner_runs, plain[[3]])
    expect_identical(nested, plain)
})
