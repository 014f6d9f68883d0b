# The adapters that call the user's R functions: the variables they bind,
# the point vector they write into, the gradient results they accept, the
# environments they check and the call text they parse.

test_that("each adapter binds one x_<digits> variable to its point while the run lasts", {
    env <- new.env()
    seen <- list()
    look <- function(x) {
        var <- as.character(sys.call(-1)[[2]])
        seen[[length(seen) + 1L]] <<- list(var = var, bound = identical(get(var, env), x),
                                           vars = point_variables(env))
    }
    fn <- function(x) {
        look(x)
        quad_fn(x)
    }
    gr <- function(x) {
        look(x)
        quad_gr(x)
    }
    res <- minimize_in(fn, gr, c(5, -3, 0.5), env = env)
    expect_identical(res[[6]], 0L)
    vars <- unique(vapply(seen, `[[`, "", "var"))
    expect_length(vars, 2L)
    expect_match(vars, "^x_[0-9]+$")
    expect_true(all(vapply(seen, `[[`, TRUE, "bound")))
    # No other point variable exists meanwhile.
    expect_true(all(vapply(seen, function(s) all(s$vars %in% vars), TRUE)))
    # The run removed them; so does a second run in the same environment.
    expect_identical(point_variables(env), character())
    minimize_in(fn, gr, c(1, 1, 1), env = env)
    expect_identical(point_variables(env), character())
})

test_that("with point_name each adapter binds the point in a frame of its own", {
    env <- new.env()
    seen <- list()
    look <- function(x) {
        frame <- parent.frame(2)
        name <- as.character(sys.call(-1)[[1]])
        seen[[length(seen) + 1L]] <<- list(call = deparse(sys.call(-1)), frame = frame,
                                           vars = sort(ls(frame, all.names = TRUE)),
                                           expected_vars = sort(c(name, "par")),
                                           bound = identical(frame$par, x),
                                           function_bound = identical(frame[[name]], env[[name]]),
                                           enclosure = identical(parent.env(frame), env))
    }
    fn <- function(x) {
        look(x)
        quad_fn(x)
    }
    gr <- function(x) {
        look(x)
        quad_gr(x)
    }
    control <- c(binding_control(), list(point_name = "par"))
    res <- minimize_in(fn, gr, c(5, -3, 0.5), control, env = env)
    # The engine's results do not depend on where the point is bound.
    expect_identical(res, minimize_in(quad_fn, quad_gr, c(5, -3, 0.5)))
    calls <- vapply(seen, `[[`, "", "call")
    expect_setequal(calls, c("fn(par)", "gr(par)"))
    # The frame holds the point and the function's own binding in env.
    for (s in seen) {
        expect_identical(s$vars, s$expected_vars)
        expect_true(s$bound)
        expect_true(s$function_bound)
        expect_true(s$enclosure)
    }
    # One frame per adapter, kept for the whole run.
    frames <- lapply(split(seen, calls), function(group) unique(lapply(group, `[[`, "frame")))
    expect_identical(lengths(frames, use.names = FALSE), c(1L, 1L))
    expect_false(identical(frames[[1]][[1]], frames[[2]][[1]]))
    # The environment got nothing, during the run or after it.
    expect_setequal(ls(env, all.names = TRUE), c("fn", "gr"))
    # A function that keeps its argument sees every point intact.
    kept <- list()
    keeping <- function(x) {
        kept[[length(kept) + 1L]] <<- x
        rosen_fn(x)
    }
    res <- minimize_in(keeping, rosen_gr, c(-1.2, 1), control)
    expect_identical(res, minimize_in(rosen_fn, rosen_gr, c(-1.2, 1)))
    logged <- list()
    minimize_in(function(x) { logged[[length(logged) + 1L]] <<- x + 0; rosen_fn(x) }, rosen_gr,
                c(-1.2, 1), control)
    expect_identical(kept, logged)
})

test_that("the two adapters bind distinct names even when their clock readings collide", {
    # Bind every name x_T .. x_(T+width) before the clock reaches T, then
    # start the run once it has: both adapters read the clock inside the
    # window, and both have to walk past it to the same first free name.
    cpu_us <- function() round(sum(proc.time()[1:2]) * 1e6)
    bind_names <- function(names, env) list2env(setNames(as.list(seq_along(names)), names), envir = env)
    width <- 40000
    # Time the binding of names first (much slower under valgrind, say).
    started <- cpu_us()
    bind_names(sprintf("y_%d", 1:10000), new.env())
    per_name <- max(cpu_us() - started, 1000) / 10000
    first <- cpu_us() + 3 * per_name * width + 1e5
    sentinels <- sprintf("x_%.0f", first + 0:width)
    env <- new.env()
    bind_names(sentinels, env)
    pair <- recording_pair()
    # Compile both closures now: R compiles a closure at its first call,
    # which would put time between the two readings.
    pair$fn(c(2, 2))
    pair$gr(c(2, 2))
    while (cpu_us() < first + 5000) NULL
    res <- minimize_in(pair$fn, pair$gr, c(2, 2), env = env)
    expect_identical(res[[6]], 0L)
    # Nothing of the user's was overwritten, and the names differ.
    expect_identical(mget(sentinels, env), setNames(as.list(seq_along(sentinels)), sentinels))
    expect_false(pair$seen$fn_var == pair$seen$gr_var)
    # The run removed its own two variables and nothing else.
    expect_setequal(point_variables(env), sentinels)
    # The gradient adapter, called first, took the first free name after
    # the window; the value adapter then had to pass that one as well. (When
    # walking past the window costs more than a microsecond per name, as
    # under valgrind, the second reading lands beyond the window instead.)
    number <- function(var) as.numeric(sub("^x_", "", var))
    end <- first + width
    skip_if_not(number(pair$seen$gr_var) == end + 1 && number(pair$seen$fn_var) <= end + 2,
                "the clock readings did not both fall inside the prepared window")
    expect_identical(number(pair$seen$fn_var), end + 2)
})

test_that("the point vector is reused, unless the user's function kept it", {
    addresses <- function(fn_body) {
        seen <- character()
        fn <- function(x) {
            seen <<- c(seen, tracemem(x))
            untracemem(x)
            fn_body(x)
        }
        res <- minimize_in(fn, rosen_gr, c(-1.2, 1))
        list(res = res, distinct = length(unique(seen)), calls = length(seen))
    }
    skip_if_not(capabilities("profmem"), "R was built without memory profiling")
    pure <- addresses(rosen_fn)
    expect_gt(pure$calls, 10L)
    expect_identical(pure$distinct, 1L)
    kept <- NULL
    keeping <- addresses(function(x) { kept <<- x; rosen_fn(x) })
    expect_identical(keeping$distinct, keeping$calls)
    expect_identical(keeping$res, pure$res)
})

test_that("a memoizing objective and gradient pair sees every new point", {
    # Residuals of the Rosenbrock function, computed once per point and
    # shared between fn and gr through a cache keyed by the point itself.
    residual_pair <- function() {
        cache_x <- NULL
        cache_r <- NULL
        computed <- 0L
        residuals <- function(x) {
            if (!identical(x, cache_x)) {
                cache_x <<- x
                cache_r <<- c(10 * (x[2] - x[1]^2), 1 - x[1])
                computed <<- computed + 1L
            }
            cache_r
        }
        list(fn = function(x) sum(residuals(x)^2),
             gr = function(x) {
                 r <- residuals(x)
                 2 * c(-20 * x[1] * r[1] - r[2], 10 * r[1])
             },
             computed = function() computed)
    }
    for (memory in c(0L, 11L)) {
        pair <- residual_pair()
        res <- minimize_in(pair$fn, pair$gr, c(-1.2, 1), binding_control(memory = memory))
        reference <- minimize_in(rosen_fn, rosen_gr, c(-1.2, 1), binding_control(memory = memory))
        expect_equal(res[[1]], reference[[1]], tolerance = 1e-10)
        expect_identical(res[3:6], reference[3:6])
        expect_lt(max(abs(res[[1]] - 1)), 1e-6)
        # Value and gradient at the same point shared one computation.
        expect_lt(pair$computed(), res[[3]] + res[[4]])
    }
})

test_that("gradient results that are not usable end the call with a clear error", {
    n <- 3L
    cases <- list(
        list(result = function(x) 2 * x[1:2], type = "double", length = 2),
        list(result = function(x) as.list(2 * x), type = "list", length = 3),
        list(result = function(x) NULL, type = "NULL", length = 0),
        list(result = function(x) as.character(x), type = "character", length = 3),
        list(result = function(x) x > 0, type = "logical", length = 3),
        list(result = function(x) factor(1:3), type = "factor", length = 3),
        list(result = function(x) 1:2, type = "integer", length = 2),
        list(result = function(x) numeric(0), type = "double", length = 0))
    for (case in cases) {
        env <- new.env()
        expected <- sprintf(paste0("The gradient function 'gr' returned a result of type '%s' ",
                                   "and length %d; expected a numeric vector of length %d."),
                            case$type, case$length, n)
        err <- expect_error(minimize_in(quad_fn, case$result, c(1, 2, 4), env = env))
        expect_identical(conditionMessage(err),
                         paste0("Caught an exception with the following error message: \n", expected))
    }
    # The session carries on normally.
    expect_identical(minimize_in(quad_fn, quad_gr, c(1, 2, 4))[[6]], 0L)
})

test_that("integer gradients are converted and longer ones truncated to n", {
    # The gradient of quad_fn is integral at integral points (the start):
    # return it as an integer vector there.
    reference <- minimize_in(quad_fn, quad_gr, c(0, 0, 0))
    integer_results <- 0L
    as_integer <- minimize_in(quad_fn, function(x) {
        g <- quad_gr(x)
        if (any(g != round(g))) return(g)
        integer_results <<- integer_results + 1L
        as.integer(g)
    }, c(0, 0, 0))
    expect_gt(integer_results, 0L)
    expect_identical(as_integer, reference)
    longer <- minimize_in(quad_fn, function(x) c(quad_gr(x), 99, -99), c(0, 0, 0))
    expect_identical(longer, reference)
})

test_that("an 'env' that is not an environment is refused at the adapter's first call", {
    cases <- list(
        list(objective = list(function.name = "fn"), gradient = "env", type = "NULL", name = "fn"),
        list(objective = "env", gradient = list(function.name = "gr", env = list(1)), type = "list", name = "gr"),
        list(objective = list(function.name = "fn", env = "globalenv"), gradient = "env", type = "character", name = "fn"))
    env <- new.env()
    env$fn <- quad_fn
    env$gr <- quad_gr
    described <- function(description, name) if (identical(description, "env")) list(function.name = name, env = env) else description
    for (case in cases) {
        res <- collect_warnings(tryCatch(
            velmou(described(case$objective, "fn"), described(case$gradient, "gr"), c(1, 1), binding_control()),
            error = conditionMessage))
        expect_identical(res$warnings, character())
        expect_identical(res$value, paste0(
            "Caught an exception with the following error message: \n",
            "The element \"env\" given for the function '", case$name,
            "' is not an environment (it is of type '", case$type, "')."))
    }
    # R's NULL object is intact and the next call works.
    expect_null(attributes(NULL))
    expect_length(NULL, 0L)
    expect_identical(minimize_in(quad_fn, quad_gr, c(1, 1))[[6]], 0L)
})

test_that("the function name is taken from function.name as the module reads strings", {
    env <- new.env()
    env$fn <- quad_fn
    env$gr <- quad_gr
    ok <- function(objective) velmou(objective, list(function.name = "gr", env = env), c(3, 3), binding_control())
    reference <- ok(list(function.name = "fn", env = env))
    # The first of several strings, and the first of two function.name elements.
    expect_identical(ok(list(function.name = c("fn", "gr"), env = env)), reference)
    expect_identical(ok(list(function.name = "fn", env = env, function.name = "gr")), reference)
    # Call text pasted from the name: any R expression that yields a function.
    expect_identical(ok(list(function.name = "(function(x) fn(x))", env = env)), reference)
    not_strings <- list(1, character(0), list("fn"), quote(fn), TRUE)
    for (name in not_strings) {
        expect_error(ok(list(function.name = name, env = env)),
                     "Caught an exception with the following error message: \nToString could not convert its argument to a string",
                     fixed = TRUE, info = deparse(name))
    }
})

test_that("the function is called with the call its text parses into", {
    # Plain names are turned into the call without the parser; any other
    # text is parsed. Either way the function sees the same call.
    env <- new.env()
    calls <- list()
    env$fn <- function(x) {
        calls[[length(calls) + 1L]] <<- sys.call()
        quad_fn(x)
    }
    env$fn.b_2 <- env$fn
    env$gr <- quad_gr
    for (name in c("fn", "fn.b_2", "`fn`", "(fn)", "fn ")) {
        calls <- list()
        res <- velmou(list(function.name = name, env = env),
                      list(function.name = "gr", env = env), c(1, 3), binding_control())
        expect_identical(res[[6]], 0L, info = name)
        text <- paste0(name, "(", as.character(calls[[1]][[2]]), ")")
        expect_true(all(vapply(calls, identical, TRUE, str2lang(text))), info = name)
    }
    # A reserved word is not a name: parsed, it calls TRUE.
    expect_error(velmou(list(function.name = "TRUE", env = env),
                        list(function.name = "gr", env = env), c(1, 3), binding_control()),
                 "attempt to apply non-function")
})

test_that("a call text that does not parse fails with the text, an unknown function with R's error", {
    env <- new.env()
    env$gr <- quad_gr
    run <- function(name) velmou(list(function.name = name, env = env),
                                 list(function.name = "gr", env = env), c(1, 1), binding_control())
    err <- expect_error(run("fn("))
    expect_match(conditionMessage(err),
                 "^Caught an exception with the following error message: \nCould not parse expression: fn\\(\\(x_[0-9]+\\)$")
    expect_error(run("# nothing"), "Could not parse expression: # nothing(x_", fixed = TRUE)
    expect_error(run("no_such_function"), 'could not find function "no_such_function"', fixed = TRUE)
    env$fn <- quad_fn
    expect_identical(run("fn")[[6]], 0L)
})

test_that("functions see the point as a plain double vector and may modify it freely", {
    env <- new.env()
    res <- minimize_in(function(x) {
        stopifnot(is.double(x), is.null(attributes(x)))
        x[1] <- x[1] + 100          # a local copy: the engine's point is unaffected
        quad_fn(x) - 2 * 100 * (x[1] - 100 - 1) - 100^2
    }, quad_gr, c(0, 0), env = env)
    expect_identical(res[[6]], 0L)
    expect_equal(res[[1]], c(1, 2), tolerance = 1e-8)
})
