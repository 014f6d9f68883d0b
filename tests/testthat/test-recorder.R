# What the module does for velmo() when the control list asks for it: the
# record of the run ("recorder", "history", "history_max"), the names on the
# point ("par_names") and numbered point variables ("numbered_names").

# Wraps fn and gr so that every completed call is logged (what was
# computed, the value, the largest absolute gradient entry, the point), runs
# the module with the options in `...` and returns the result, the
# recorder environment and the log.
logged_run <- function(fn, gr, start, ..., control = binding_control()) {
    log <- new.env()
    log$kind <- character()
    log$f <- numeric()
    log$grad_max <- numeric()
    log$x <- list()
    add <- function(kind, f, grad_max, x) {
        log$kind <- c(log$kind, kind)
        log$f <- c(log$f, f)
        log$grad_max <- c(log$grad_max, grad_max)
        log$x <- c(log$x, list(x + 0))
    }
    logged_fn <- function(x) {
        v <- fn(x)
        add("f", v, NA_real_, x)
        v
    }
    logged_gr <- function(x) {
        g <- gr(x)
        add("g", NA_real_, max(abs(g)), x)
        g
    }
    rec <- new.env()
    res <- tryCatch(minimize_in(logged_fn, logged_gr, start,
                                c(control, list(recorder = rec, ...))),
                    error = function(e) e, interrupt = function(i) i)
    list(res = res, rec = rec, log = log)
}

# The record of `run` agrees with its log: rows, counts and best point.
expect_record_matches_log <- function(run, info) {
    rec <- run$rec
    log <- run$log
    rows <- length(log$kind)
    expect_identical(rec$rows, rows, info = info)
    r <- seq_len(rows)
    expect_identical(rec$call[r], r, info = info)
    expect_identical(rec$kind[r], c(f = 1L, g = 2L)[log$kind], ignore_attr = TRUE, info = info)
    expect_identical(rec$fn_count[r], cumsum(log$kind == "f"), info = info)
    expect_identical(rec$gr_count[r], cumsum(log$kind == "g"), info = info)
    expect_identical(rec$f[r], log$f, info = info)
    expect_identical(rec$grad_max[r], log$grad_max, info = info)
    elapsed <- rec$elapsed[r]
    expect_true(all(is.finite(elapsed) & elapsed >= 0 & diff(c(0, elapsed)) >= 0), info = info)
    expect_identical(rec$counts, c(`function` = sum(log$kind == "f"), gradient = sum(log$kind == "g")),
                     info = info)
    finite <- which(is.finite(log$f))
    best <- finite[which.min(log$f[finite])]
    expect_identical(rec$best_value, log$f[best], info = info)
    expect_identical(rec$best_par, log$x[[best]], info = info)
}

test_that("the record holds one row per call, the counts and the best point", {
    d <- 10^seq(0, 4, length.out = 50)
    cases <- list(
        list(name = "plain mode", fn = rosen_fn, gr = rosen_gr, start = c(-1.2, 1, -1.2, 1),
             control = binding_control(memory = 0L)),
        list(name = "limited memory", fn = rosen_fn, gr = rosen_gr, start = c(-1.2, 1, -1.2, 1),
             control = binding_control()),
        # More rows than the first chunk of the row vectors holds.
        list(name = "long run", fn = function(x) sum(d * x^2), gr = function(x) 2 * d * x,
             start = rep(1, 50), control = binding_control(memory = 0L)))
    for (case in cases) {
        run <- logged_run(case$fn, case$gr, case$start, control = case$control)
        res <- run$res
        expect_identical(res[[6]], 0L, info = case$name)
        expect_record_matches_log(run, case$name)
        expect_identical(unname(run$rec$counts), c(res[[3]], res[[4]]), info = case$name)
        if (case$name == "long run") expect_gt(run$rec$rows, 256L)
        # The end of the run: its status and the engine's statistics.
        expect_identical(run$rec$status, 0L, info = case$name)
        expect_type(run$rec$iterations, "integer")
        expect_gt(run$rec$iterations, 0L)
        expect_lte(run$rec$final_grad_max, 1e-8)
        expect_false(run$rec$best_substituted)
        # No data frame is made: velmo() builds it from the vectors.
        expect_null(run$rec$history)
    }
})

test_that("without the history only the counts and the best point are kept", {
    with_rows <- logged_run(rosen_fn, rosen_gr, c(-1.2, 1))
    without <- logged_run(rosen_fn, rosen_gr, c(-1.2, 1), history = FALSE)
    expect_identical(without$res, with_rows$res)
    expect_setequal(ls(without$rec), c("rows", "counts", "best_value", "best_par", "iterations",
                                        "final_grad_max", "status", "best_substituted"))
    expect_identical(without$rec$rows, 0L)
    for (name in c("counts", "best_value", "best_par", "iterations", "final_grad_max", "status")) {
        expect_identical(without$rec[[name]], with_rows$rec[[name]], info = name)
    }
})

test_that("a run ended by an R error or an interrupt leaves what it recorded", {
    stops <- list(error = function() stop("model diverged"),
                  interrupt = function() signalCondition(interrupt_condition()))
    for (kind in names(stops)) {
        for (at in c(1L, 30L)) {
            calls <- 0L
            failing_fn <- function(x) {
                calls <<- calls + 1L
                if (calls == at) stops[[kind]]()
                rosen_fn(x)
            }
            run <- logged_run(failing_fn, rosen_gr, c(-1.2, 1))
            info <- sprintf("%s at value call %d", kind, at)
            expect_s3_class(run$res, if (kind == "error") "simpleError" else "interrupt")
            expect_identical(sum(run$log$kind == "f"), at - 1L, info = info)
            # The engine did not return: no status, no statistics.
            expect_identical(run$rec$status, NA_integer_, info = info)
            expect_identical(run$rec$iterations, NA_integer_, info = info)
            if (at == 1L) {
                # Only the first gradient came back: no value, no best point.
                expect_identical(run$log$kind, "g", info = info)
                expect_null(run$rec$best_par)
                expect_identical(run$rec$best_value, NA_real_, info = info)
            } else {
                expect_record_matches_log(run, info)
            }
        }
    }
    expect_identical(minimize_in(rosen_fn, rosen_gr, c(-1.2, 1))[[6]], 0L)
})

test_that("values that are not finite never become the best point", {
    # Beyond x = 2 the objective is -Inf, NaN or NA; a long first step lands there.
    for (bad in list(-Inf, NaN, NA_real_)) {
        fn <- function(x) if (any(x > 2)) bad else sum((x - 1.5)^2)
        run <- logged_run(fn, function(x) 2 * (x - 1.5), c(0, 0),
                          control = binding_control(step = 10))
        info <- paste("value", bad)
        expect_true(any(!is.finite(run$log$f) & run$log$kind == "f"), info = info)
        expect_record_matches_log(run, info)
        expect_true(is.finite(run$rec$best_value), info = info)
    }
})

test_that("the largest absolute gradient entry follows R's max(abs(g))", {
    gradients <- list(c(1, -3), c(NaN, -3), c(NA, NaN, 1), c(NaN, NA, 1), c(-Inf, 1), c(0, -0))
    for (g in gradients) {
        run <- logged_run(function(x) sum(x^2), function(x) g, seq_along(g) + 0,
                          control = binding_control(maxit = 0L))
        expect_identical(run$log$kind[1], "g")
        expect_identical(run$rec$grad_max[1], max(abs(g)), info = deparse(g))
    }
})

test_that("par_names name the point at every call, also after a fresh vector is bound", {
    seen <- list()
    kept <- NULL
    fn <- function(x) {
        seen[[length(seen) + 1L]] <<- names(x)
        kept <<- x # keeps the bound vector: the module binds a fresh one
        rosen_fn(x)
    }
    env <- new.env()
    res <- minimize_in(fn, rosen_gr, c(-1.2, 1),
                       c(binding_control(), list(par_names = c("a", "b"))), env = env)
    plain <- minimize_in(rosen_fn, rosen_gr, c(-1.2, 1))
    expect_identical(res, plain)
    expect_gt(length(seen), 10L)
    expect_true(all(vapply(seen, identical, TRUE, c("a", "b"))))
    for (var in point_variables(env)) expect_named(get(var, env), c("a", "b"))
})

test_that("unusable options end the call with a clear error, and the next call works", {
    prefix <- "Caught an exception with the following error message: \n"
    point_name_text <- "The control element \"point_name\" must be a syntactic R name (a letter, then letters, digits, '.' or '_')."
    cases <- list(
        list(list(recorder = list()), "The control element \"recorder\" must be an environment (it is of type 'list')."),
        list(list(recorder = new.env(), history = NA), "The control element \"history\" must be TRUE or FALSE."),
        list(list(recorder = new.env(), history = "yes"), "The control element \"history\" must be TRUE or FALSE."),
        list(list(par_names = "a"),
             "The control element \"par_names\" must be a character vector of length 2 (it is of type 'character' and length 1)."),
        list(list(par_names = 1:2),
             "The control element \"par_names\" must be a character vector of length 2 (it is of type 'integer' and length 2)."),
        list(list(recorder = new.env(), history_max = 1L), "The control element \"history_max\" must be a whole number of at least 2."),
        list(list(recorder = new.env(), history_max = 2.5), "The control element \"history_max\" must be a whole number of at least 2."),
        list(list(feps = -1), "The control element \"feps\" must be a finite number >= 0."),
        list(list(feps = "0"), "The control element \"feps\" must be a finite number >= 0."),
        list(list(feps_grad = -1), "The control element \"feps_grad\" must be a finite number >= 0."),
        list(list(feps_grad = Inf), "The control element \"feps_grad\" must be a finite number >= 0."),
        list(list(feps_fall = 0), "The control element \"feps_fall\" must be a finite number > 0."),
        list(list(feps_fall = NA_real_), "The control element \"feps_fall\" must be a finite number > 0."),
        list(list(parscale = c(1, 0)), "The control element \"parscale\" must be a numeric vector of length 2 with entries > 0."),
        list(list(parscale = 1), "The control element \"parscale\" must be a numeric vector of length 2 with entries > 0."),
        list(list(parscale = c(1, NA)), "The control element \"parscale\" must be a numeric vector of length 2 with entries > 0."),
        list(list(fnscale = 0), "The control element \"fnscale\" must be a finite nonzero number."),
        list(list(fnscale = Inf), "The control element \"fnscale\" must be a finite nonzero number."),
        list(list(gradient = "numeric"), "The control element \"gradient\" must be \"function\", \"numerical\" or \"combined\"."),
        list(list(gradient = c("function", "numerical")), "The control element \"gradient\" must be \"function\", \"numerical\" or \"combined\"."),
        list(list(objective_is_combined = TRUE), "The control element \"objective_is_combined\" must be FALSE unless \"gradient\" is \"combined\"."),
        list(list(trace = 3L), "The control element \"trace\" must be 0, 1 or 2."),
        list(list(trace = TRUE), "The control element \"trace\" must be 0, 1 or 2."),
        list(list(REPORT = 0L), "The control element \"REPORT\" must be a whole number of at least 1."),
        list(list(monitor = "stop"), "The control element \"monitor\" must be a function (it is of type 'character')."),
        list(list(checks = NA), "The control element \"checks\" must be TRUE or FALSE."),
        list(list(function_labels = c("fn", "gr")),
             "The control element \"function_labels\" must be a character vector with elements \"objective\" and \"gradient\"."),
        list(list(function_labels = c(objective = "fn")),
             "The control element \"function_labels\" must be a character vector with elements \"objective\" and \"gradient\"."),
        list(list(numbered_names = NA), "The control element \"numbered_names\" must be TRUE or FALSE."),
        list(list(numbered_names = 1), "The control element \"numbered_names\" must be TRUE or FALSE."),
        list(list(point_name = "x y"), point_name_text),
        list(list(point_name = "if"), point_name_text),
        list(list(point_name = c("par", "p")), point_name_text),
        list(list(point_name = NA_character_), point_name_text),
        list(list(point_name = quote(par)), point_name_text))
    for (case in cases) {
        err <- expect_error(minimize_in(quad_fn, quad_gr, c(1, 1), c(binding_control(), case[[1]])))
        expect_identical(conditionMessage(err), paste0(prefix, case[[2]]))
    }
    # Absent or NULL options are a plain run.
    optional <- c("recorder", "history", "history_max", "par_names", "numbered_names", "point_name", "feps",
                  "feps_grad", "feps_fall",
                  "parscale", "fnscale", "gradient", "objective_is_combined", "trace", "REPORT",
                  "monitor", "checks", "function_labels")
    nulls <- setNames(vector("list", length(optional)), optional)
    expect_identical(minimize_in(quad_fn, quad_gr, c(1, 1), c(binding_control(), nulls)),
                     minimize_in(quad_fn, quad_gr, c(1, 1)))
})

test_that("numbered point variables take the first free x_<k>", {
    pair <- recording_pair()
    control <- c(binding_control(), list(numbered_names = TRUE))
    env <- new.env()
    minimize_in(pair$fn, pair$gr, c(5, -3), control, env = env)
    # The gradient is evaluated first.
    expect_identical(c(pair$seen$gr_var, pair$seen$fn_var), c("x_1", "x_2"))
    # The run removed them: the next run in the same environment reuses them.
    expect_identical(point_variables(env), character())
    minimize_in(pair$fn, pair$gr, c(5, -3), control, env = env)
    expect_identical(c(pair$seen$gr_var, pair$seen$fn_var), c("x_1", "x_2"))
    # Names already bound are left alone.
    env <- new.env()
    env$x_1 <- "mine"
    env$x_3 <- "mine too"
    minimize_in(pair$fn, pair$gr, c(5, -3), control, env = env)
    expect_identical(c(pair$seen$gr_var, pair$seen$fn_var), c("x_2", "x_4"))
    expect_identical(mget(c("x_1", "x_3"), env), list(x_1 = "mine", x_3 = "mine too"))
    expect_setequal(point_variables(env), c("x_1", "x_3"))
})
