#!/usr/bin/env Rscript
# Benchmark of what users run, for choosing velmo()'s defaults: the
# Moré–Garbow–Hillstrom problems of bench/problems/ (n = 100 and 10,000 as in
# bench/peers.R, plus a few instances at 1e5 and 1e6 variables) and the
# statistical workloads of bench/workloads/, each run with a set of velmo
# configurations (bench/defaults-configs.R) and the peers, side by side.
#
#   Rscript bench/defaults.R --set=methods     one set of configurations
#   Rscript bench/defaults.R --set=final       writes bench/defaults-profile.png
#
# Options:
#   --set=NAME        a set of candidate_sets in bench/defaults-configs.R
#                     (default "final"), or --configs=a,b,c for a list of keys
#   --out=DIR         where <set>.md, <set>.rds and <set>-profile.png go
#                     (default bench/defaults-runs; there the set "final"
#                     also writes bench/defaults-profile.png)
#   --only=REGEX      problems whose name matches
#   --no-peers        velmo configurations only
#   --peers-from=RDS  take the peers' rows from an earlier run's .rds instead
#                     of running them again (for scoring more candidates; the
#                     final table runs everything side by side)
#   --no-large        leave out the instances above 1e4 variables
#   --time-limit=S    wall-clock cap per run in seconds (default 20)
#   --velmo-lib=DIR   library holding Rvelmo2 (default $RVELMO2_LIB, else
#                     build/rlib of this tree)
#
# Peers: bash bench/install-peers.sh installs them; a missing one is skipped
# and listed. Every solver gets the same counting wrappers around fn and gr.
# Solved = f, recomputed at the returned point, within 1e-5 (1 + |f*|) of
# the best known f*: the published minima for the MGH problems (any of
# them), the workloads' references, and any lower f that a run reached.
# The problems are split into two fixed halves by model family (a seeded
# random split, stratified by kind), and every figure is given per half.

args <- commandArgs(trailingOnly = TRUE)
opt <- function(name, default = NULL) {
  hit <- grep(paste0("^--", name, "="), args, value = TRUE)
  if (length(hit)) sub(paste0("^--", name, "="), "", hit[length(hit)]) else default
}
flag <- function(name) paste0("--", name) %in% args

file_arg <- sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))
bench_dir <- if (length(file_arg)) dirname(normalizePath(file_arg)) else "bench"
Sys.setenv(RVELMO_PROBLEMS_DIR = file.path(bench_dir, "problems"),
           RVELMO_WORKLOADS_DIR = file.path(bench_dir, "workloads"))
source(file.path(bench_dir, "problems", "load.R"))
source(file.path(bench_dir, "workloads", "load.R"))
source(file.path(bench_dir, "defaults-configs.R"))
source(file.path(bench_dir, "peer_solvers.R"))
source(file.path(bench_dir, "scoring.R"))

set_name <- opt("set", "final")
config_keys <- if (!is.null(opt("configs"))) {
  set_name <- opt("name", "custom")
  strsplit(opt("configs"), ",", fixed = TRUE)[[1]]
} else {
  if (is.null(candidate_sets[[set_name]]))
    stop("unknown set '", set_name, "'; sets: ", paste(names(candidate_sets), collapse = ", "))
  candidate_sets[[set_name]]
}
unknown <- setdiff(config_keys, names(velmo_configs))
if (length(unknown)) stop("unknown configuration(s): ", paste(unknown, collapse = ", "))

out_dir <- opt("out", file.path(bench_dir, "defaults-runs"))
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)
time_limit <- as.numeric(opt("time-limit", 20))
# Short runs are repeated (counts from the first) and timed by the fastest
# repeat, so that neither the clock's resolution nor the machine's other
# load decides the time column.
min_timing <- 0.1
max_reps <- 30L
maxit <- 10000L
max_evals <- 20000L
dense_limit <- 1000L
split_seed <- 20261222L

velmo_lib <- opt("velmo-lib", Sys.getenv("RVELMO2_LIB",
                                          file.path(dirname(bench_dir), "build", "rlib")))
if (dir.exists(velmo_lib)) .libPaths(c(velmo_lib, .libPaths()))
suppressPackageStartupMessages(library(Rvelmo2))
have_pkg <- function(pkg) suppressWarnings(requireNamespace(pkg, quietly = TRUE))
pkg_version <- function(pkg) as.character(utils::packageVersion(pkg))

# ---- solvers -------------------------------------------------------------

# velmo runs capped at `maxit` iterations like the peers, unless the
# configuration (or velmo's own default) sets a smaller budget.
velmo_solver <- function(key) {
  cfg <- velmo_configs[[key]]
  ctrl <- cfg$control
  own_maxit <- if (!is.null(ctrl$maxit)) ctrl$maxit else velmo_control()$maxit
  if (own_maxit > maxit) ctrl$maxit <- maxit
  shown <- if (is.null(cfg$method)) "no method, no control" else
    sprintf('method = "%s"%s', cfg$method,
            if (length(cfg$control)) paste0(", ", paste(names(cfg$control), "=",
              vapply(cfg$control, format, ""), collapse = ", ")) else "")
  list(label = cfg$label, pkg = "Rvelmo2", velmo = TRUE, dense = FALSE,
       settings = sprintf("%s%s", shown,
                          if (!is.null(ctrl$maxit) && is.null(cfg$control$maxit))
                            sprintf(" (maxit capped at %d)", maxit) else ""),
       run = function(x0, fn, gr) {
         r <- if (is.null(cfg$method)) velmo(x0, fn, gr, control = ctrl)
         else velmo(x0, fn, gr, method = cfg$method, control = ctrl)
         list(par = r$par, code = r$convergence, message = r$message,
              iterations = if (!is.null(r$iterations)) r$iterations else NA)
       })
}

peer_solvers <- peer_solver_table(maxit, max_evals)

solvers <- lapply(setNames(config_keys, config_keys), velmo_solver)
missing_peers <- character()
if (!flag("no-peers")) {
  ok <- vapply(peer_solvers, function(s) s$pkg == "stats" || have_pkg(s$pkg), TRUE)
  missing_peers <- names(peer_solvers)[!ok]
  solvers <- c(solvers, peer_solvers[ok])
}
if (length(missing_peers))
  message("peers not installed (bash bench/install-peers.sh): ",
          paste(missing_peers, collapse = ", "))
solver_keys <- names(solvers)
velmo_keys <- config_keys
peer_keys <- setdiff(solver_keys, velmo_keys)

# ---- problems ------------------------------------------------------------

large_mgh <- function() {
  list(mgh_ext_rosenbrock(1e5), mgh_ext_powell(1e5), mgh_penalty1(1e5),
       mgh_broyden_tridiagonal(1e5), mgh_broyden_banded(1e5),
       mgh_discrete_ie(1e5), mgh_linear_full_rank(1e6))
}
with_kind <- function(ps, kind) lapply(ps, function(p) {
  p$kind <- kind
  if (is.null(p$family)) p$family <- sub("_[0-9e+]+$", "", p$name)
  p
})
large <- !flag("no-large")
probs <- c(with_kind(mgh_fixed_set(), "mgh"),
           with_kind(mgh_scalable_set(c(100, 10000)), "mgh"),
           if (large) with_kind(large_mgh(), "mgh"),
           with_kind(workload_collection(large = large), "workload"))
names(probs) <- vapply(probs, `[[`, "", "name")

halves <- split_halves(probs, split_seed)
for (i in seq_along(probs)) probs[[i]]$half <- halves[i]

only <- opt("only")
if (!is.null(only)) probs <- probs[grepl(only, names(probs))]
if (!length(probs)) stop("no problem matches --only")

# Workload references: the best f known before any run.
for (i in seq_along(probs)) {
  if (is.null(probs[[i]]$fstar)) probs[[i]]$fstar <- probs[[i]]$reference()
}

# ---- running -------------------------------------------------------------

clock <- function() as.numeric(Sys.time())

run_once <- function(p, s) {
  counts <- c(f = 0, g = 0)
  fn <- function(x) { counts[["f"]] <<- counts[["f"]] + 1; p$fn(x) }
  gr <- function(x) { counts[["g"]] <<- counts[["g"]] + 1; p$gr(x) }
  t0 <- clock()
  setTimeLimit(elapsed = time_limit, transient = TRUE)
  out <- tryCatch(withCallingHandlers(s$run(p$x0, fn, gr),
                                      warning = function(w) invokeRestart("muffleWarning")),
                  error = function(e) list(error = conditionMessage(e)))
  setTimeLimit()
  list(out = out, counts = counts, elapsed = clock() - t0)
}

# Dense quasi-Newton codes are not run above dense_limit variables.
attempted <- function(key, q) {
  s <- if (key %in% names(solvers)) solvers[[key]] else peer_solvers[[key]]
  n <- probs[[q]]$n
  !(isTRUE(s$dense) && n > dense_limit) && !(!is.null(s$max_n) && n > s$max_n)
}

run_case <- function(p, key) {
  s <- solvers[[key]]
  base <- list(problem = p$name, n = p$n, half = p$half, kind = p$kind,
               solver = key, f = NA_real_, nf = NA_real_, ng = NA_real_,
               time = NA_real_, status = "", code = NA_real_,
               iterations = NA_real_, message = "")
  if (!attempted(key, p$name)) {
    base$status <- "skipped"
    return(base)
  }
  invisible(gc(FALSE))
  first <- run_once(p, s)
  base$nf <- first$counts[["f"]]
  base$ng <- first$counts[["g"]]
  base$time <- first$elapsed
  if (!is.null(first$out$error)) {
    base$status <- if (grepl("time limit", first$out$error)) "timeout" else "error"
    base$message <- first$out$error
    return(base)
  }
  par <- first$out$par
  if (length(par) == p$n && all(is.finite(par))) base$f <- p$fn(par)
  code <- suppressWarnings(as.numeric(first$out$code))
  base$code <- if (length(code)) code[1] else NA_real_
  if (!is.null(first$out$iterations)) base$iterations <- as.numeric(first$out$iterations)
  base$message <- paste(first$out$message, collapse = " ")
  base$status <- "done"
  base$time <- fastest_of_repeats(first$elapsed, function() run_once(p, s)$elapsed,
                                  min_timing, max_reps)
  base
}

peers_from <- opt("peers-from")
reused <- NULL
if (!is.null(peers_from)) {
  earlier <- readRDS(peers_from)$res
  reused <- earlier[earlier$solver %in% peer_keys & earlier$problem %in% names(probs),
                    setdiff(names(earlier), c("solved", "evals", "size", "success"))]
}
t_start <- clock()
rows <- if (is.null(reused)) list() else list(reused)
for (p in probs) {
  for (key in if (is.null(reused)) solver_keys else velmo_keys) {
    r <- run_case(p, key)
    rows[[length(rows) + 1]] <- as.data.frame(r, stringsAsFactors = FALSE)
    cat(sprintf("%-24s %-18s %-7s f=%-14.8g nf=%-6s ng=%-6s code=%-3s %8.1f ms\n",
                p$name, key, r$status, r$f, format(r$nf), format(r$ng),
                format(r$code), 1000 * r$time))
  }
}
res <- do.call(rbind, rows)
total_time <- clock() - t_start

# ---- the nonsmooth example: does each configuration end? ------------------

# sum(w * |x - c|) at n = 10 with method "cg" ran without end under the
# defaults of today. Each configuration with a finite budget of its own
# (not the benchmark's cap) runs it under a wall-clock cap; its memory
# settings are left out, as "cg" keeps none.
nonsmooth_cap <- 20
nonsmooth <- do.call(rbind, lapply(velmo_keys, function(key) {
  cfg <- velmo_configs[[key]]
  ctrl <- cfg$control[setdiff(names(cfg$control), c("memory", "LBFGS"))]
  budget <- if (!is.null(ctrl$maxit)) ctrl$maxit else velmo_control()$maxit
  if (budget == .Machine$integer.max)
    return(data.frame(solver = key, budget = "none", ended = NA, calls = NA_real_,
                      code = NA_real_, time = NA_real_, stringsAsFactors = FALSE))
  # This draw and start run without end under today's defaults (about a
  # million calls in 3 s, no code); most other draws end with code 0 or 4.
  set.seed(4)
  w <- runif(10, 0.5, 2); cc <- rnorm(10); x0 <- rnorm(10, sd = 3)
  calls <- 0
  fn <- function(x) { calls <<- calls + 1; sum(w * abs(x - cc)) }
  gr <- function(x) w * sign(x - cc)
  t0 <- clock()
  setTimeLimit(elapsed = nonsmooth_cap, transient = TRUE)
  r <- tryCatch(velmo(x0, fn, gr, method = "cg", control = ctrl),
                error = function(e) NULL)
  setTimeLimit()
  data.frame(solver = key, budget = format(budget), ended = !is.null(r), calls = calls,
             code = if (is.null(r)) NA else r$convergence,
             time = clock() - t0, stringsAsFactors = FALSE)
}))

# ---- analysis ------------------------------------------------------------

# Best known f: the references, lowered by any run that went below them.
fstar_of <- vapply(probs, function(p) p$fstar[1], 0)
for (pn in names(probs)) {
  fs <- res$f[res$problem == pn]
  fs <- fs[is.finite(fs)]
  ref <- probs[[pn]]$fstar
  if (length(fs) && min(fs) < ref[1]) probs[[pn]]$fstar[1] <- min(fs)
}
res$solved <- mapply(function(pn, f) {
  fstar <- probs[[pn]]$fstar
  is.finite(f) && any(f - fstar <= solved_tolerance(fstar))
}, res$problem, res$f)
res$evals <- res$nf + res$ng
res$size <- ifelse(res$n <= dense_limit, "small", "large")
res$success <- res$solver %in% velmo_keys & res$code %in% 0

prob_names <- names(probs)
metric_matrix <- function(what) solved_matrix(res, what, prob_names, solver_keys)
time_m <- metric_matrix("time")
time_m[is.finite(time_m)] <- pmax(time_m[is.finite(time_m)], 1e-5)
grad_m <- metric_matrix("ng")
eval_m <- metric_matrix("evals")
p_half <- vapply(probs, `[[`, "", "half")
p_size <- ifelse(vapply(probs, `[[`, 0, "n") <= dense_limit, "small", "large")

board <- list(prob_names = prob_names, res = res, grad_m = grad_m, eval_m = eval_m,
              time_m = time_m, attempted = attempted,
              labels = lapply(solvers, `[[`, "label"),
              own_keys = velmo_keys, peer_keys = peer_keys)
summary_for <- function(rows, keys) score_summary(board, rows, keys)

# ---- report --------------------------------------------------------------

lines_out <- character()
add <- function(...) lines_out <<- c(lines_out, ...)
git_rev <- tryCatch(system2("git", c("-C", bench_dir, "rev-parse", "--short", "HEAD"),
                            stdout = TRUE, stderr = FALSE), error = function(e) "?")
add(sprintf("# Defaults benchmark, set \"%s\"", set_name), "",
    sprintf("Generated by `Rscript bench/defaults.R --set=%s` on %s (commit %s); %d problems, total run time %.0f s.",
            set_name, format(Sys.time(), "%Y-%m-%d %H:%M"), paste(git_rev, collapse = ""),
            length(probs), total_time),
    sprintf("Solved: f within 1e-5 (1 + |f*|) of the best known. Iterations capped at %d, evaluations at %d where the solver has such a cap, %g s wall clock per run; optim BFGS, nlminb and ucminf only up to n = %d.",
            maxit, max_evals, time_limit, dense_limit), "")
settings <- data.frame(key = solver_keys,
                       solver = vapply(solvers, `[[`, "", "label"),
                       settings = vapply(solvers, `[[`, "", "settings"),
                       stringsAsFactors = FALSE)
add(md_table(settings), "")
if (!is.null(peers_from))
  add(sprintf("The peers' rows (counts and times) are those of the earlier run in `%s`; the velmo rows are from this run.",
              basename(peers_from)), "")
if (length(missing_peers))
  add(sprintf("Not run (package not installed): %s.", paste(missing_peers, collapse = ", ")), "")

add("## Summary per half", "",
    "*missed* = problems that some peer solved and this solver did not; *solved, code 0* = solved runs that",
    "velmo reported as converged; *common* = the problems of that block solved by every solver that attempted",
    "them; time ratios per problem (unsolved = ∞) to the fastest solver of the run and to the fastest peer;",
    "*max gr* = the most gradients of a solved run (velmo makes at least one per iteration, so this bounds the",
    "iterations needed).", "")
for (h in c("A", "B")) {
  for (sz in c("small", "large")) {
    rows <- p_half == h & p_size == sz
    if (!any(rows)) next
    tab <- summary_for(rows, solver_keys)
    add(sprintf("### Half %s, %s (%d problems; common set %d)", h,
                if (sz == "small") "n <= 1000" else "n > 1000", sum(rows), attr(tab, "common")), "",
        md_table(tab), "")
  }
  # The velmo configurations among themselves: their common set is larger.
  rows <- p_half == h
  tab <- summary_for(rows, velmo_keys)
  add(sprintf("### Half %s, velmo configurations on every size (%d problems; solved by all of them: %d)",
              h, sum(rows), attr(tab, "common")), "", md_table(tab), "")
}

add("## The nonsmooth example", "",
    sprintf("`sum(w * abs(x - c))`, n = 10, method \"cg\", each configuration's own budget, %g s cap.", nonsmooth_cap), "",
    md_table(nonsmooth), "")

add("## Halves", "",
    sprintf("Half A: %s.", paste(prob_names[p_half == "A"], collapse = ", ")), "",
    sprintf("Half B: %s.", paste(prob_names[p_half == "B"], collapse = ", ")), "")

add("## Per-problem results", "",
    "Cell: ✓/✗ solved, then fn/gr evaluations, convergence code, time in ms; *skip* = not attempted.", "")
per <- do.call(rbind, lapply(prob_names, function(pn) {
  row <- data.frame(problem = pn, n = probs[[pn]]$n, half = probs[[pn]]$half,
                    `f*` = formatC(probs[[pn]]$fstar[1], digits = 8, format = "g"),
                    check.names = FALSE, stringsAsFactors = FALSE)
  for (k in solver_keys) {
    r <- res[res$problem == pn & res$solver == k, ]
    row[[k]] <- if (r$status == "skipped") "skip" else if (r$status != "done")
      sprintf("%s %s/%s", r$status, format(r$nf), format(r$ng))
    else sprintf("%s %d/%d c%s %s", if (r$solved) "✓" else "✗", as.integer(r$nf),
                 as.integer(r$ng), format(r$code), fmt(1000 * r$time))
  }
  row
}))
add(md_table(per), "")

# ---- performance profile -------------------------------------------------

plot_profile_here <- function(m, main)
  plot_profile(m, main, vapply(solvers, `[[`, "", "label"), length(velmo_keys))
png_path <- file.path(out_dir, sprintf("%s-profile.png", set_name))
png(png_path, width = 1600, height = 1200, res = 110)
par(mfrow = c(2, 2), mar = c(4.5, 4.5, 3, 1))
for (h in c("A", "B")) {
  rows <- p_half == h
  plot_profile_here(grad_m[rows, , drop = FALSE], sprintf("Gradient evaluations, half %s (%d problems)", h, sum(rows)))
  plot_profile_here(time_m[rows, , drop = FALSE], sprintf("Time, half %s (%d problems)", h, sum(rows)))
}
invisible(dev.off())
if (set_name == "final" && is.null(opt("out"))) file.copy(png_path, file.path(bench_dir, "defaults-profile.png"), overwrite = TRUE)
add("## Performance profiles", "", sprintf("![profiles](%s)", basename(png_path)), "",
    "For each problem a solver's ratio is its gradient count (or time) over the best of all solvers of the run;",
    "the curve is the fraction of the half's problems solved within ratio τ (unsolved never counts).", "")

writeLines(lines_out, file.path(out_dir, sprintf("%s.md", set_name)))
saveRDS(list(res = res, nonsmooth = nonsmooth, probs = lapply(probs, function(p)
  p[c("name", "n", "half", "kind", "family", "fstar")]), solvers = solver_keys,
  velmo_keys = velmo_keys, peer_keys = peer_keys, total_time = total_time),
  file.path(out_dir, sprintf("%s.rds", set_name)))
cat(sprintf("\nwrote %s (%.0f s)\n", file.path(out_dir, sprintf("%s.md", set_name)), total_time))
