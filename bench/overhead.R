# Per-evaluation overhead of calling R functions through the module.
#
# For each problem size, one minimization with memory = 0 fixes the number of
# objective and gradient evaluations; every path below then performs that
# same work and is timed, and the table reports seconds per evaluation and
# the ratio to the direct path (fn and gr called from a plain R loop).
#
#   Rscript bench/overhead.R [library]
#
# `library` is where Rvelmo2 is installed (default: the usual library paths).
# To time another path, add a function to `paths`: it receives the problem
# and the evaluation counts of the reference run, performs the minimization
# (or the equivalent work) once, and returns nothing.

args <- commandArgs(trailingOnly = TRUE)
if (length(args) >= 1L) .libPaths(c(args[1], .libPaths()))
suppressPackageStartupMessages(library(Rvelmo2))
velmou_wrapper <- Rvelmo2:::velmou_wrapper

# ---- problem: extended Rosenbrock --------------------------------------
ext_rosenbrock <- function(n) {
    odd <- seq.int(1L, n, by = 2L)
    even <- odd + 1L
    list(
        name = "extended Rosenbrock",
        n = n,
        start = rep(c(-1.2, 1), n / 2),
        fn = function(x) sum(100 * (x[even] - x[odd]^2)^2 + (1 - x[odd])^2),
        gr = function(x) {
            t <- x[even] - x[odd]^2
            g <- numeric(length(x))
            g[odd] <- -400 * x[odd] * t - 2 * (1 - x[odd])
            g[even] <- 200 * t
            g
        })
}

# ---- control list: the engine defaults, plain conjugate gradient ---------
engine_control <- function(...) {
    ctl <- list(
        LBFGS = 0L, memory = 11L, SubCheck = 8L, SubSkip = 4L, eta0 = 0.001,
        eta1 = 0.9, eta2 = 1e-10, AWolfe = 0L, AWolfeFac = 0.001, Qdecay = 0.7,
        nslow = 1000L, StopRule = TRUE, StopFac = 0, PertRule = TRUE,
        eps = 1e-6, egrow = 10, QuadStep = TRUE, QuadCutOff = 1e-12,
        QuadSafe = 1e-10, UseCubic = TRUE, CubicCutOff = 1e-12,
        SmallCost = 1e-30, debug = FALSE, debugtol = 1e-10, step = 0,
        maxit = .Machine$integer.max, ntries = 50L, ExpandSafe = 200,
        SecantAmp = 1.05, RhoGrow = 2, neps = 5L, nshrink = 10L, nline = 50L,
        restart_fac = 6, nan_rho = 1.3, nan_decay = 0.1)
    over <- list(...)
    ctl[names(over)] <- over
    ctl
}
# Point variables numbered x_1, x_2 (an option of the routine, which velmo()
# uses too) instead of named after the clock: R keeps every symbol for the
# whole session and each garbage collection walks all of them, so the
# 10^5 runs of this script would otherwise slow every path measured after
# them.
control <- engine_control(memory = 0L, numbered_names = TRUE)
start_control <- engine_control(memory = 0L, maxit = 0L, numbered_names = TRUE)

run_module <- function(problem) {
    env <- new.env()
    env$fn <- problem$fn
    env$gr <- problem$gr
    .Call(velmou_wrapper, list(function.name = "fn", env = env),
          list(function.name = "gr", env = env), problem$start, control)
}

# ---- timed paths -----------------------------------------------------------
paths <- list(
    direct = function(problem, counts) {
        fn <- problem$fn
        gr <- problem$gr
        x <- problem$start
        for (i in seq_len(counts[["value"]])) fn(x)
        for (i in seq_len(counts[["gradient"]])) gr(x)
        invisible(NULL)
    },
    module = function(problem, counts) {
        run_module(problem)
        invisible(NULL)
    },
    # velmo() with its defaults (history, best-point tracking); "cg" makes it
    # run the same plain conjugate gradient solve as the paths above.
    velmo = function(problem, counts) {
        velmo(problem$start, problem$fn, problem$gr, method = "cg")
        invisible(NULL)
    },
    velmo_no_history = function(problem, counts) {
        velmo(problem$start, problem$fn, problem$gr, method = "cg",
              control = list(history = FALSE))
        invisible(NULL)
    })

# ---- problem: a costly objective -------------------------------------------
# The extended Rosenbrock function at n = 10 plus `micros` microseconds of
# work in both fn and gr: a busy wait on the wall clock, so that an
# evaluation costs that long however fast the (shared) machine runs at the
# moment; reading the clock puts a few microseconds on top.
costly <- function(problem, micros = 100) {
    seconds <- micros * 1e-6
    work <- compiler::cmpfun(function() {
        until <- unclass(Sys.time()) + seconds
        while (unclass(Sys.time()) < until) NULL
        0
    })
    fn <- problem$fn
    gr <- problem$gr
    problem$fn <- function(x) fn(x) + work()
    problem$gr <- function(x) gr(x) + work()
    problem$name <- sprintf("extended Rosenbrock + %d us of work", micros)
    problem
}

# Seconds per call of each path: in every round the paths run one after the
# other, each repeated until `min_seconds` have passed, so that slow drifts
# of the machine's load hit all of them alike. Reports the median over the
# rounds of the time per call and of the ratio to the first path.
time_paths <- function(problem, counts, min_seconds = 0.2, rounds = 11L) {
    per_call <- matrix(NA_real_, rounds, length(paths), dimnames = list(NULL, names(paths)))
    for (r in seq_len(rounds)) {
        for (p in names(paths)) {
            path <- paths[[p]]
            gc(FALSE)
            calls <- 0L
            started <- proc.time()[["elapsed"]]
            repeat {
                path(problem, counts)
                calls <- calls + 1L
                elapsed <- proc.time()[["elapsed"]] - started
                if (elapsed >= min_seconds) break
            }
            per_call[r, p] <- elapsed / calls
        }
    }
    list(seconds = apply(per_call, 2, median),
         ratio = apply(per_call / per_call[, 1], 2, median))
}

measure <- function(problem) {
    reference <- run_module(problem)
    stopifnot(reference[[6]] == 0L)
    counts <- c(value = reference[[3]], gradient = reference[[4]])
    # The velmo paths must do exactly the work of the reference run.
    check <- velmo(problem$start, problem$fn, problem$gr, method = "cg")
    stopifnot(identical(unname(check$counts), unname(counts)),
              identical(check$par, reference[[1]]))
    evaluations <- sum(counts)
    timing <- time_paths(problem, counts)
    data.frame(problem = problem$name, n = problem$n, path = names(paths),
               evaluations = evaluations, seconds_per_eval = timing$seconds / evaluations,
               ratio_to_direct = timing$ratio, row.names = NULL)
}

set.seed(1)
problems <- list(ext_rosenbrock(10L), ext_rosenbrock(10000L),
                 costly(ext_rosenbrock(10L), 100))
results <- do.call(rbind, lapply(problems, measure))

cat(sprintf("R %s, %s\n\n", paste(R.version$major, R.version$minor, sep = "."), R.version$platform))
cat("| problem | n | path | evaluations | µs per evaluation | ratio to direct |\n")
cat("|---|---:|---|---:|---:|---:|\n")
for (i in seq_len(nrow(results))) {
    with(results[i, ], cat(sprintf("| %s | %d | %s | %d | %.3f | %.3f |\n", problem, n, path,
                                   evaluations, 1e6 * seconds_per_eval, ratio_to_direct)))
}

# ---- velmo(): fixed cost of a call and cost per evaluation ------------------
# A call of velmo() has a fixed cost (checking arguments, building the
# control list and the callbacks, assembling the history and the result)
# besides its cost per evaluation. Timing the same call with maxit = 0 (one
# value and one gradient at the start) separates the two: per-evaluation cost
# = (full run - start-only run) / (evaluations - 2).
fixed_and_marginal <- function(problem, counts) {
    run <- function(maxit, history)
        velmo(problem$start, problem$fn, problem$gr, method = "cg",
              control = list(maxit = maxit, history = history))
    saved <- paths
    on.exit(paths <<- saved)
    paths <<- list(
        direct = saved$direct,
        module = saved$module,
        module_start = function(problem, counts) {
            env <- new.env()
            env$fn <- problem$fn
            env$gr <- problem$gr
            .Call(velmou_wrapper, list(function.name = "fn", env = env),
                  list(function.name = "gr", env = env), problem$start,
                  start_control)
        },
        velmo = function(problem, counts) run(.Machine$integer.max, TRUE),
        velmo_start = function(problem, counts) run(0L, TRUE),
        velmo_no_history = function(problem, counts) run(.Machine$integer.max, FALSE),
        velmo_no_history_start = function(problem, counts) run(0L, FALSE))
    s <- time_paths(problem, counts)$seconds
    evals <- sum(counts)
    direct <- s[["direct"]] / evals
    marginal <- function(full, start) (s[[full]] - s[[start]]) / (evals - 2)
    data.frame(
        problem = problem$name, n = problem$n,
        path = c("module", "velmo", "velmo_no_history"),
        fixed_us = 1e6 * c(s[["module_start"]], s[["velmo_start"]],
                           s[["velmo_no_history_start"]]),
        per_eval_us = 1e6 * c(marginal("module", "module_start"),
                              marginal("velmo", "velmo_start"),
                              marginal("velmo_no_history", "velmo_no_history_start")),
        direct_per_eval_us = 1e6 * direct)
}

cat("\nvelmo(): fixed cost per call (maxit = 0) and cost per evaluation beyond it\n\n")
cat("| problem | n | path | fixed µs per call | µs per evaluation | ratio to direct |\n")
cat("|---|---:|---|---:|---:|---:|\n")
for (problem in problems) {
    reference <- run_module(problem)
    counts <- c(value = reference[[3]], gradient = reference[[4]])
    fm <- fixed_and_marginal(problem, counts)
    for (i in seq_len(nrow(fm))) {
        with(fm[i, ], cat(sprintf("| %s | %d | %s | %.1f | %.3f | %.3f |\n", problem, n, path,
                                  fixed_us, per_eval_us, per_eval_us / direct_per_eval_us)))
    }
}
