#!/usr/bin/env Rscript
# Evidence for the tolerance of velmo's precision stop: the relative gradient
#   r(x) = max_i |g_i| max(1, |x_i|) / max(1, |f|)
# at every gradient evaluation of velmo's runs on the problems of
# bench/defaults.R (n <= 1e4), split by whether f there is already within
# the benchmark's criterion of the best known f (1e-5 (1 + |f*|)), per half;
# and r at the end of the runs whose line search gave up (codes 4, 6, 7, 9),
# with the correct gradient and with three wrong ones.
#
#   Rscript bench/precision.R [--methods=auto,cg,subspace] [--out=FILE]
#   Rscript bench/precision.R --from=bench/defaults-runs/precision.rds   (tables only)
#
# A tolerance eps separates the two when every run that gave up at the
# answer has r <= eps and no point short of the answer has r <= eps; the
# halves (bench/defaults-runs/final.rds) tell whether one half's choice
# holds on the other.

args <- commandArgs(trailingOnly = TRUE)
opt <- function(name, default) {
  hit <- grep(paste0("^--", name, "="), args, value = TRUE)
  if (length(hit)) sub(paste0("^--", name, "="), "", hit[length(hit)]) else default
}
file_arg <- sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))
bench_dir <- if (length(file_arg)) dirname(normalizePath(file_arg)) else "bench"
Sys.setenv(RVELMO_PROBLEMS_DIR = file.path(bench_dir, "problems"),
           RVELMO_WORKLOADS_DIR = file.path(bench_dir, "workloads"))
source(file.path(bench_dir, "problems", "load.R"))
source(file.path(bench_dir, "workloads", "load.R"))
velmo_lib <- Sys.getenv("RVELMO2_LIB", file.path(dirname(bench_dir), "build", "rlib"))
if (dir.exists(velmo_lib)) .libPaths(c(velmo_lib, .libPaths()))
suppressPackageStartupMessages(library(Rvelmo2))

methods <- strsplit(opt("methods", "auto,cg,subspace"), ",", fixed = TRUE)[[1]]
out_file <- opt("out", file.path(bench_dir, "defaults-runs", "precision.rds"))
giving_up <- c(4, 6, 7, 9)

probs <- c(mgh_fixed_set(), mgh_scalable_set(c(100, 10000)),
           workload_collection(large = FALSE))
names(probs) <- vapply(probs, `[[`, "", "name")
earlier <- readRDS(file.path(bench_dir, "defaults-runs", "final.rds"))$res
half_of <- tapply(earlier$half, earlier$problem, `[`, 1)
# The best f known: the published minima, the workloads' references and
# the lowest f any solver of the final run reached.
best_f <- tapply(earlier$f, earlier$problem, function(f) min(f[is.finite(f)]))

relative_gradient <- function(x, f, g) max(abs(g) * pmax(1, abs(x))) / max(1, abs(f))

# Wrong gradients: the sign of all of it, the sign of its first entry, its
# first entry doubled.
wrong <- list(
  correct = function(g) g,
  negated = function(g) -g,
  first_negated = function(g) { g[1] <- -g[1]; g },
  first_doubled = function(g) { g[1] <- 2 * g[1]; g })


# The rule of R/precision.R applied to every run that gave up: how many it
# would report as converged, at the answer and short of it, per half, for
# a grid of the two constants (precision_tol, precision_fall).
summarise <- function(points, ends) {
  give <- ends[ends$code %in% giving_up, ]
  cat(sprintf("%d runs, %d gave up (codes 4, 6, 7, 9)\n\n", nrow(ends), nrow(give)))
  cat("tol     fall   | per half: relabelled at the answer (of them with the correct gradient / runs of the correct gradient that gave up there), relabelled short of the answer (correct gradient)\n")
  for (tol in c(1e-6, 1e-5, 2e-5, 3e-5, 1e-4, 3e-4, 1e-3)) for (fall in c(1e-3, 1)) {
    pass <- give$r_end <= tol & give$fall <= fall
    cat(sprintf("%-7g %-6g", tol, fall))
    for (h in c("A", "B")) {
      k <- give$half == h
      right <- give$gradient == "correct"
      cat(sprintf(" | %s: %d (%d/%d), short %d (%d)", h, sum(pass & k & give$solved),
                  sum(pass & k & give$solved & right), sum(k & give$solved & right),
                  sum(pass & k & !give$solved), sum(pass & k & !give$solved & right)))
    }
    cat("\n")
  }
  cols <- c("problem", "half", "method", "gradient", "code", "r_end", "fall")
  cat("\nGave up at the answer with the correct gradient:\n")
  print(give[give$solved & give$gradient == "correct", cols], row.names = FALSE)
  short <- give[!give$solved, ]
  cat("\nGave up short of the answer, the smallest r:\n")
  print(head(short[order(short$r_end), cols], 12), row.names = FALSE)
  for (h in c("A", "B")) {
    k <- points$half == h
    cat(sprintf("\nHalf %s, correct gradient: smallest r at any point short of the answer, by method\n", h))
    print(tapply(points$min_r_short[k], points$method[k], min, na.rm = TRUE))
  }
}

from <- opt("from", "")
if (nzchar(from)) {
  saved <- readRDS(from)
  summarise(saved$points, saved$ends)
  quit(save = "no")
}

points <- list()
ends <- list()
for (p in probs) {
  fstar <- min(p$fstar, best_f[[p$name]], if (!is.null(p$reference)) p$reference())
  solved <- function(f) is.finite(f) && f - fstar <= 1e-5 * (1 + abs(fstar))
  for (m in methods) for (w in names(wrong)) {
    r_seen <- numeric(); at_answer <- logical()
    gr <- function(x) {
      g <- wrong[[w]](p$gr(x))
      if (w == "correct") {
        f <- p$fn(x)
        r_seen[length(r_seen) + 1L] <<- relative_gradient(x, f, g)
        at_answer[length(at_answer) + 1L] <<- solved(f)
      }
      g
    }
    # precision_tol = 0: the engine's own code, to which the rule is applied below.
    run <- tryCatch(velmo(p$x0, p$fn, gr, method = m, control = list(maxit = 10000L, precision_tol = 0)),
                    error = function(e) NULL)
    if (is.null(run)) next
    code <- run$convergence
    if (w == "correct" && length(r_seen))
      points[[length(points) + 1L]] <- data.frame(
        problem = p$name, half = half_of[[p$name]], method = m,
        min_r_short = if (any(!at_answer)) min(r_seen[!at_answer]) else NA_real_,
        stringsAsFactors = FALSE)
    g_end <- wrong[[w]](p$gr(run$par))
    g_start <- wrong[[w]](p$gr(p$x0))
    ends[[length(ends) + 1L]] <- data.frame(
      problem = p$name, n = p$n, half = half_of[[p$name]], method = m, gradient = w,
      code = code, solved = solved(p$fn(run$par)), f = run$value,
      r_end = relative_gradient(run$par, run$value, g_end),
      fall = max(abs(g_end)) / max(abs(g_start)), stringsAsFactors = FALSE)
    cat(sprintf("%-26s %-9s %-14s code=%-2d solved=%-5s r_end=%-9.3g fall=%.3g\n", p$name, m, w,
                code, ends[[length(ends)]]$solved, ends[[length(ends)]]$r_end,
                ends[[length(ends)]]$fall))
  }
}
points <- do.call(rbind, points)
ends <- do.call(rbind, ends)
saveRDS(list(points = points, ends = ends), out_file)
summarise(points, ends)
