# The record as velmo() uses it: the best point replacing a worse end
# point, the history thinned evenly once it is full, and the objects the
# routine keeps surviving a caller that drops them during the run.

# fn and gr wrapped so that every completed call is logged (kind, value,
# point), as in test-recorder.R, for the record to be compared with.
logging_pair <- function(fn, gr) {
    log <- new.env()
    log$kind <- character()
    log$f <- numeric()
    log$x <- list()
    list(fn = function(x) {
             v <- fn(x)
             log$kind <- c(log$kind, "f")
             log$f <- c(log$f, v)
             log$x <- c(log$x, list(x + 0))
             v
         },
         gr = function(x) {
             g <- gr(x)
             log$kind <- c(log$kind, "g")
             log$f <- c(log$f, NA)
             log$x <- c(log$x, list(x + 0))
             g
         },
         log = log)
}

test_that("a run that ends worse than its best point returns the best point", {
    wrong_sign <- function(x) {
        g <- rosen_gr(x)
        g[2] <- -g[2]
        g
    }
    cases <- list(
        # A gradient with a wrong sign: the line search fails far uphill.
        list(name = "wrong gradient", fn = rosen_fn, gr = wrong_sign, start = c(-1.2, 1),
             substituted = TRUE),
        # NA beyond x1 = 0.5 without the checks' repair: the engine gives up
        # with no value (code 11).
        list(name = "NA outside", fn = function(x) if (x[1] > 0.5) NA else rosen_fn(x), gr = rosen_gr,
             start = c(-1.2, 1), substituted = TRUE, checks = FALSE),
        list(name = "converged", fn = rosen_fn, gr = rosen_gr, start = c(-1.2, 1), substituted = FALSE))
    for (case in cases) {
        pair <- logging_pair(case$fn, case$gr)
        run <- checked_run(pair$fn, pair$gr, case$start, checks = !identical(case$checks, FALSE))
        log <- pair$log
        plain <- minimize_in(case$fn, case$gr, case$start)
        values <- ifelse(log$kind == "f", log$f, NA)
        best <- which(values == min(values[is.finite(values)]))[1]
        expect_identical(run$rec$best_substituted, case$substituted, info = case$name)
        expect_identical(run$rec$best_value, log$f[best], info = case$name)
        expect_identical(run$rec$status, plain[[6]], info = case$name)
        if (case$substituted) {
            expect_false(isTRUE(plain[[2]] <= log$f[best]), info = case$name)
            expect_identical(run$res[[1]], log$x[[best]], info = case$name)
            expect_identical(run$res[[2]], log$f[best], info = case$name)
            expect_identical(run$res[-(1:2)], plain[-(1:2)], info = case$name)
        } else {
            expect_identical(run$res, plain, info = case$name)
        }
    }
})

test_that("a full history keeps every other row, then every other call, and the newest", {
    d <- 10^seq(0, 4, length.out = 50)
    fn <- function(x) sum(d * x^2)
    gr <- function(x) 2 * d * x
    control <- binding_control(memory = 0L)
    full <- checked_run(fn, gr, rep(1, 50), control = control)
    all_rows <- record_rows(full$rec)
    calls <- full$rec$rows
    expect_gt(calls, 300L)
    expect_identical(all_rows$call, seq_len(calls))
    for (history_max in c(2L, 7L, 10L, 256L, 300L)) {
        run <- checked_run(fn, gr, rep(1, 50), control = control, history_max = history_max)
        info <- paste("history_max", history_max)
        expect_identical(run$res, full$res, info = info)
        expect_identical(run$rec$counts, full$rec$counts, info = info)
        rows <- record_rows(run$rec)
        kept <- rows$call
        expect_lte(length(kept), history_max)
        # The newest call is the last row; the others are evenly spaced,
        # every stride-th call for a power of two.
        expect_identical(kept[length(kept)], calls, info = info)
        grid <- kept[-length(kept)]
        stride <- grid[1]
        expect_identical(stride, as.integer(2^round(log2(stride))), info = info)
        expect_identical(grid, stride * seq_along(grid), info = info)
        # More than half the rows are in use once the history is full.
        expect_true(length(kept) >= history_max %/% 2L, info = info)
        # Every row is the row of that call.
        for (column in names(rows)) {
            expect_identical(rows[[column]], all_rows[[column]][kept], info = paste(info, column))
        }
        elapsed <- run$rec$elapsed[seq_along(kept)]
        expect_true(all(diff(elapsed) >= 0), info = info)
    }
})

test_that("objects the routine keeps survive the caller dropping them during the run", {
    # .Call does not count its arguments as references: a callback can
    # change the control list in place and let the collector take what the
    # routine still uses. A finalizer tells whether an object was collected.
    collected <- new.env()
    watched <- function(name) {
        e <- new.env()
        reg.finalizer(e, function(e) assign(name, TRUE, envir = collected))
        e
    }
    env <- new.env()
    dropped <- FALSE
    env$fn <- function(x) {
        if (!dropped) {
            dropped <<- TRUE
            ctl$recorder <<- NULL
            objective$env <<- NULL
            gradient$env <<- NULL
            gc()
            gc()
        }
        rosen_fn(x)
    }
    env$gr <- rosen_gr
    ctl <- c(binding_control(), list(recorder = watched("recorder"), checks = TRUE))
    objective <- list(function.name = "fn", env = env)
    gradient <- list(function.name = "gr", env = env)
    env <- NULL
    res <- .Call(Rvelmo2:::velmou_wrapper, objective, gradient, c(-1.2, 1), ctl)
    expect_true(dropped)
    expect_identical(ls(collected), character())
    expect_identical(res, minimize_in(rosen_fn, rosen_gr, c(-1.2, 1)))
    # Released when the run is over.
    gc()
    expect_true(isTRUE(collected$recorder))
})

test_that("an interrupt leaves rows and counts in agreement", {
    # Interrupted at every call from the 2nd to the 40th: the record holds
    # exactly the calls completed before it, with the counts after them.
    for (at in 2:40) {
        calls <- 0L
        count_call <- function() {
            calls <<- calls + 1L
            if (calls == at) signalCondition(interrupt_condition())
        }
        fn <- function(x) { count_call(); rosen_fn(x) }
        gr <- function(x) { count_call(); rosen_gr(x) }
        rec <- new.env()
        env <- new.env()
        env$fn <- fn
        env$gr <- gr
        out <- tryCatch(velmou(list(function.name = "fn", env = env), list(function.name = "gr", env = env),
                               c(-1.2, 1), c(binding_control(), list(recorder = rec, checks = TRUE, history_max = 8L))),
                        interrupt = function(i) "interrupted")
        info <- paste("interrupt at call", at)
        expect_identical(out, "interrupted", info = info)
        rows <- record_rows(rec)
        n_rows <- length(rows$call)
        expect_identical(rows$call[n_rows], at - 1L, info = info)
        expect_identical(c(rows$fn_count[n_rows], rows$gr_count[n_rows]), unname(rec$counts), info = info)
        expect_identical(sum(rec$counts), at - 1L, info = info)
    }
})

test_that("every way a velmo run ends leaves R's protection stack balanced", {
    calls <- 0L
    endings <- list(
        normal = list(fn = rosen_fn, options = list()),
        monitor = list(fn = rosen_fn, options = list(monitor = function(par, value) TRUE)),
        unbounded = list(fn = function(x) if (x[1] > 0) -Inf else rosen_fn(x), options = list()),
        start = list(fn = function(x) NaN, options = list()),
        check = list(fn = function(x) "a", options = list()),
        monitor_answer = list(fn = rosen_fn, options = list(monitor = function(par, value) NA)),
        numerical = list(fn = rosen_fn, options = list(gradient = "numerical",
                                                       parscale = c(2, 3), fnscale = 5)),
        user_error = list(fn = function(x) stop("diverged"), options = list()))
    for (name in names(endings)) {
        ending <- endings[[name]]
        run <- expect_balanced(do.call(checked_run, c(list(ending$fn, rosen_gr, c(-1.2, 1)), ending$options)))
        expect_true(is.list(run$res), info = name)
        expect_identical(checked_run(rosen_fn, rosen_gr, c(-1.2, 1))$res[[6]], 0L, info = name)
    }
})

test_that("a run that returns leaves its row vectors with exactly one entry per row", {
    d <- 10^seq(0, 4, length.out = 50)
    endings <- list(
        short = list(fn = rosen_fn, gr = rosen_gr, start = c(-1.2, 1), options = list()),
        long = list(fn = function(x) sum(d * x^2), gr = function(x) 2 * d * x, start = rep(1, 50),
                    options = list(control = binding_control(memory = 0L))),
        thinned = list(fn = function(x) sum(d * x^2), gr = function(x) 2 * d * x, start = rep(1, 50),
                       options = list(history_max = 11L, control = binding_control(memory = 0L))),
        monitor = list(fn = rosen_fn, gr = rosen_gr, start = c(-1.2, 1),
                       options = list(monitor = function(par, value) value < 5)),
        unbounded = list(fn = function(x) if (x[1] > 0) -Inf else rosen_fn(x), gr = rosen_gr,
                         start = c(-1.2, 1), options = list()))
    columns <- c("call", "kind", "f", "grad_max", "fn_count", "gr_count", "elapsed")
    for (name in names(endings)) {
        ending <- endings[[name]]
        run <- do.call(checked_run, c(list(ending$fn, ending$gr, ending$start), ending$options))
        expect_true(is.list(run$res), info = name)
        expect_gt(run$rec$rows, 2L)
        for (column in columns) expect_length(run$rec[[column]], run$rec$rows)
    }
})
