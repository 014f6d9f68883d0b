# What velmo() costs beyond the user's functions, measured side by side in
# one run:
#
# 1. Per evaluation, on every setting (fn and gr; numerical gradient; fg;
#    parscale and fnscale; history off), at n = 10: the extra time of a full
#    run over a run stopped at the start (maxit = 0), divided by the extra
#    calls of the user's functions, against the time of one such call from
#    a plain R loop ("direct").
# 2. The fixed cost of one call on a trivial problem, against nlminb() and
#    optim(method = "L-BFGS-B") on the same problem.
# 3. The same with a finite box (velmo, nlminb and L-BFGS-B given lower and
#    upper; velmo without bounds beside them): a box that holds the
#    minimizer and one that cuts it off. The per-evaluation figures of 1
#    also have bounded settings (box_gr, box_numerical: the Rosenbrock
#    function in a box whose bounds x[2i] <= 0.5 are active at the end).
#
#   Rscript bench/overhead.R [library [rounds]]
#
# `library` is where Rvelmo2 is installed (default: the usual library paths);
# `rounds` the number of interleaved rounds (default 25). In every round
# each path runs until `min_seconds` have passed, one after the other, so
# that slow drifts of the machine's load hit all of them alike; the tables
# report the median over the rounds and, for the ratios, the spread (the
# quartiles over the rounds). The machine's load average is printed at the
# start and at the end.

args <- commandArgs(trailingOnly = TRUE)
if (length(args) >= 1L && nzchar(args[1])) .libPaths(c(args[1], .libPaths()))
default_rounds <- if (length(args) >= 2L) as.integer(args[2]) else 25L
load_average <- function() {
    if (!file.exists("/proc/loadavg")) return("unknown")
    paste(strsplit(readLines("/proc/loadavg", n = 1L), " ")[[1]][1:3], collapse = " ")
}
load_at_start <- load_average()
# "q1 to q3" of the ratios of the rounds.
spread <- function(r) paste(sprintf("%.3f", quantile(r, c(0.25, 0.75), names = FALSE)), collapse = " to ")
suppressPackageStartupMessages(library(Rvelmo2))

# ---- problem: extended Rosenbrock ------------------------------------------
ext_rosenbrock <- function(n) {
    odd <- seq.int(1L, n, by = 2L)
    even <- odd + 1L
    fn <- function(x) sum(100 * (x[even] - x[odd]^2)^2 + (1 - x[odd])^2)
    gr <- function(x) {
        t <- x[even] - x[odd]^2
        g <- numeric(length(x))
        g[odd] <- -400 * x[odd] * t - 2 * (1 - x[odd])
        g[even] <- 200 * t
        g
    }
    list(n = n, start = rep(c(-1.2, 1), n / 2), fn = fn, gr = gr,
         fg = function(x) structure(fn(x), gradient = gr(x)))
}

# Seconds per call of each path in each of `rounds` interleaved rounds (a
# matrix: rounds x paths). Ratios are taken within a round, then their
# median, so that the machine's load drifting between rounds cancels out.
time_paths <- function(paths, min_seconds = 0.2, rounds = default_rounds) {
    per_call <- matrix(NA_real_, rounds, length(paths), dimnames = list(NULL, names(paths)))
    for (r in seq_len(rounds)) {
        for (p in names(paths)) {
            path <- paths[[p]]
            gc(FALSE)
            calls <- 0L
            started <- proc.time()[["elapsed"]]
            repeat {
                path()
                calls <- calls + 1L
                elapsed <- proc.time()[["elapsed"]] - started
                if (elapsed >= min_seconds) break
            }
            per_call[r, p] <- elapsed / calls
        }
    }
    per_call
}

# ---- 1. per evaluation, every setting ---------------------------------------
p <- ext_rosenbrock(10L)
scaled <- list(parscale = rep(2, p$n), fnscale = 3)
# The start of the bounded settings: inside their box (x[2i] <= 0.5).
box_start <- rep(c(-1.2, 0.4), p$n / 2)
settings <- list(
    gr = list(args = list(p$start, p$fn, p$gr), control = list()),
    numerical = list(args = list(p$start, p$fn), control = list()),
    fg = list(args = list(p$start, fg = p$fg), control = list()),
    parscale_fnscale = list(args = list(p$start, p$fn, p$gr), control = scaled),
    history_off = list(args = list(p$start, p$fn, p$gr), control = list(history = FALSE)),
    box_gr = list(args = list(box_start, p$fn, p$gr, lower = -2, upper = rep(c(2, 0.5), p$n / 2)),
                  control = list()),
    box_numerical = list(args = list(box_start, p$fn, lower = -2, upper = rep(c(2, 0.5), p$n / 2)),
                         control = list()))

# Calls of the user's functions in a run: fn and gr, fn alone (values and
# the 2n probes of each gradient), or fg.
user_calls <- function(setting, r) {
    if (setting %in% c("numerical", "fg", "box_numerical")) return(c(fn = r$counts[["function"]], gr = 0L))
    c(fn = r$counts[["function"]], gr = r$counts[["gradient"]])
}

per_eval <- list()
for (setting in names(settings)) {
    s <- settings[[setting]]
    # The same number of control keys in both runs, so that merging them
    # costs the same.
    run <- function(maxit)
        do.call(velmo, c(s$args, list(method = "cg",
                                      control = c(s$control, list(maxit = maxit)))))
    full <- run(.Machine$integer.max)
    start <- run(0L)
    stopifnot(full$convergence == 0L)
    calls_full <- user_calls(setting, full)
    calls_start <- user_calls(setting, start)
    one <- if (setting == "fg") p$fg else p$fn
    x <- p$start
    nf <- calls_full[["fn"]]
    ng <- calls_full[["gr"]]
    direct <- function() {
        for (i in seq_len(nf)) one(x)
        for (i in seq_len(ng)) p$gr(x)
        invisible(NULL)
    }
    s_t <- time_paths(list(direct = direct,
                           velmo = function() run(.Machine$integer.max),
                           velmo_start = function() run(0L)))
    extra_calls <- sum(calls_full) - sum(calls_start)
    direct_per_call <- s_t[, "direct"] / sum(calls_full)
    marginal <- (s_t[, "velmo"] - s_t[, "velmo_start"]) / extra_calls
    per_eval[[setting]] <- data.frame(
        setting = setting, calls = sum(calls_full),
        direct_us = 1e6 * median(direct_per_call), velmo_us = 1e6 * median(marginal),
        ratio = median(marginal / direct_per_call),
        ratio_spread = spread(marginal / direct_per_call),
        whole_call_ratio = median(s_t[, "velmo"] / s_t[, "direct"]))
}
per_eval <- do.call(rbind, per_eval)

cat(sprintf("R %s, %s; %d rounds; load average at the start %s\n\n",
            paste(R.version$major, R.version$minor, sep = "."), R.version$platform,
            default_rounds, load_at_start))
cat("Per evaluation, extended Rosenbrock n = 10, method = \"cg\"\n\n")
cat("| setting | calls of the user's functions | direct µs per call | velmo µs per call beyond its fixed cost | ratio | ratio, quartiles | whole call / direct calls |\n")
cat("|---|---:|---:|---:|---:|---:|---:|\n")
for (i in seq_len(nrow(per_eval))) {
    with(per_eval[i, ], cat(sprintf("| %s | %d | %.3f | %.3f | %.3f | %s | %.3f |\n", setting, calls,
                                    direct_us, velmo_us, ratio, ratio_spread, whole_call_ratio)))
}

# ---- 2. fixed cost of a call ---------------------------------------------
# A trivial problem: a separable quadratic in two variables from (0, 0).
fq <- function(x) sum((x - 1)^2)
gq <- function(x) 2 * (x - 1)
x0 <- c(0, 0)
counted <- function(solve) {
    nf <- 0L
    ng <- 0L
    r <- solve(function(x) { nf <<- nf + 1L; fq(x) }, function(x) { ng <<- ng + 1L; gq(x) })
    c(fn = nf, gr = ng)
}
solvers <- list(
    velmo = function(f, g) velmo(x0, f, g),
    nlminb = function(f, g) nlminb(x0, f, g),
    optim_LBFGSB = function(f, g) optim(x0, f, g, method = "L-BFGS-B"))
calls <- lapply(solvers, counted)
# The user's functions alone, 100 calls per path call (so that the call of
# the path itself does not count).
rounds <- time_paths(c(lapply(solvers, function(solve) function() solve(fq, gq)),
                       list(one_fn = function() for (i in 1:100) fq(x0),
                            one_gr = function() for (i in 1:100) gq(x0))),
                     min_seconds = 0.1)
rounds[, c("one_fn", "one_gr")] <- rounds[, c("one_fn", "one_gr")] / 100
s_f <- apply(rounds, 2, median)
to_nlminb <- apply(rounds[, names(solvers)] / rounds[, "nlminb"], 2, median)
to_nlminb_spread <- apply(rounds[, names(solvers)] / rounds[, "nlminb"], 2, spread)
cat("\nFixed cost of a call: sum((x - 1)^2) from (0, 0), fn and gr given, default settings\n\n")
cat("| solver | fn calls | gr calls | µs per call | µs without the user's calls | ratio to nlminb | ratio, quartiles |\n")
cat("|---|---:|---:|---:|---:|---:|---:|\n")
for (solver in names(solvers)) {
    k <- calls[[solver]]
    total <- s_f[[solver]]
    net <- total - k[["fn"]] * s_f[["one_fn"]] - k[["gr"]] * s_f[["one_gr"]]
    cat(sprintf("| %s | %d | %d | %.1f | %.1f | %.2f | %s |\n", solver, k[["fn"]], k[["gr"]],
                1e6 * total, 1e6 * net, to_nlminb[[solver]], to_nlminb_spread[[solver]]))
}

# ---- 3. fixed cost of a bounded call ---------------------------------------
# The same problem in a box that holds its minimizer (1, 1) and in one that
# cuts it off (x <= 0.5, both bounds active at the end).
boxes <- list(inside = list(lower = c(-5, -5), upper = c(5, 5)),
              active = list(lower = c(-5, -5), upper = c(0.5, 0.5)))
for (b in names(boxes)) {
    lo <- boxes[[b]]$lower
    up <- boxes[[b]]$upper
    boxed <- list(
        velmo_unbounded = function(f, g) velmo(x0, f, g),
        velmo = function(f, g) velmo(x0, f, g, lower = lo, upper = up),
        nlminb = function(f, g) nlminb(x0, f, g, lower = lo, upper = up),
        optim_LBFGSB = function(f, g) optim(x0, f, g, method = "L-BFGS-B", lower = lo, upper = up))
    calls <- lapply(boxed, counted)
    rounds <- time_paths(c(lapply(boxed, function(solve) function() solve(fq, gq)),
                           list(one_fn = function() for (i in 1:100) fq(x0),
                                one_gr = function() for (i in 1:100) gq(x0))),
                         min_seconds = 0.1)
    rounds[, c("one_fn", "one_gr")] <- rounds[, c("one_fn", "one_gr")] / 100
    s_f <- apply(rounds, 2, median)
    net <- function(solver) {
        k <- calls[[solver]]
        rounds[, solver] - k[["fn"]] * rounds[, "one_fn"] - k[["gr"]] * rounds[, "one_gr"]
    }
    to_nlminb <- apply(rounds[, names(boxed)] / rounds[, "nlminb"], 2, median)
    to_nlminb_spread <- apply(rounds[, names(boxed)] / rounds[, "nlminb"], 2, spread)
    cat(sprintf("\nFixed cost of a bounded call: sum((x - 1)^2) from (0, 0) in [%s] x [%s] (%s), fn and gr given, default settings\n\n",
                paste(lo, collapse = ", "), paste(up, collapse = ", "),
                if (b == "inside") "the minimizer inside" else "the minimizer cut off"))
    cat("| solver | fn calls | gr calls | µs per call | µs without the user's calls | ratio to nlminb | ratio, quartiles |\n")
    cat("|---|---:|---:|---:|---:|---:|---:|\n")
    for (solver in names(boxed)) {
        k <- calls[[solver]]
        cat(sprintf("| %s | %d | %d | %.1f | %.1f | %.2f | %s |\n", solver, k[["fn"]], k[["gr"]],
                    1e6 * s_f[[solver]], 1e6 * median(net(solver)), to_nlminb[[solver]],
                    to_nlminb_spread[[solver]]))
    }
    extra <- rounds[, "velmo"] - rounds[, "velmo_unbounded"]
    cat(sprintf("\nvelmo bounded beyond velmo unbounded: %.1f µs per call (quartiles %s µs; the calls of the user's functions differ by %+d)\n",
                1e6 * median(extra),
                paste(sprintf("%.1f", 1e6 * quantile(extra, c(0.25, 0.75), names = FALSE)), collapse = " to "),
                sum(calls$velmo) - sum(calls$velmo_unbounded)))
}
cat(sprintf("\nLoad average at the end: %s\n", load_average()))
