# Self-check of the bounded workloads (the MGH variants reuse the checked
# functions of bench/problems/):
#   Rscript bench/bounded-problems/check.R
# Compares the analytic gradient with central differences at the start and
# at a seeded point strictly inside the box (every coordinate when n <= 200,
# else 200 of them), relative to the largest gradient entry, and checks that
# f and g are finite at the start, which for most of them is on a bound.
# Exits with status 1 if a check fails.

file_arg <- sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))
here <- if (length(file_arg)) dirname(normalizePath(file_arg)) else "bench/bounded-problems"
Sys.setenv(RVELMO_BOUNDED_DIR = here)
source(file.path(here, "load.R"))

tolerance <- 1e-5

# Central differences that stay inside the box: the step shrinks to the
# room left on each side, and on a bound the second-order one-sided
# difference is taken.
box_diff <- function(p, x, k) {
  h <- .Machine$double.eps^(1 / 3) * max(1, abs(x[k]))
  up <- min(h, p$upper[k] - x[k]); down <- min(h, x[k] - p$lower[k])
  at <- function(step) { y <- x; y[k] <- x[k] + step; p$fn(y) }
  if (up > 0 && down > 0) return((at(up) - at(-down)) / (up + down))
  s <- if (up > 0) min(h, (p$upper[k] - x[k]) / 2) else -min(h, (x[k] - p$lower[k]) / 2)
  (-3 * p$fn(x) + 4 * at(s) - at(2 * s)) / (2 * s)
}

grad_error <- function(p, x) {
  g <- p$gr(x)
  if (length(g) != p$n || any(!is.finite(g)) || !is.finite(p$fn(x))) return(Inf)
  idx <- if (p$n <= 200) seq_len(p$n) else sort(sample.int(p$n, 200))
  max(abs(g[idx] - vapply(idx, function(k) box_diff(p, x, k), 0))) / max(abs(g), 1e-300)
}

probs <- bounded_workload_collection()
bad <- 0L
for (k in seq_along(probs)) {
  p <- probs[[k]]
  set.seed(3000 + k)
  e0 <- grad_error(p, p$x0)
  # A point inside: the start moved by up to 10 % into the box.
  lo <- ifelse(is.finite(p$lower), p$lower, p$x0 - 1 - abs(p$x0))
  hi <- ifelse(is.finite(p$upper), p$upper, p$x0 + 1 + abs(p$x0))
  x1 <- project_box(p$x0 + 0.1 * (1 + abs(p$x0)) * runif(p$n, -1, 1), lo, hi)
  x1 <- lo + (x1 - lo) * 0.98 + 0.01 * (hi - lo)
  e1 <- grad_error(p, x1)
  ok <- max(e0, e1) <= tolerance
  if (!ok) bad <- bad + 1L
  cat(sprintf("%-30s n=%7d  grad rel.err start %.1e inside %.1e  f(x0) %.10g  %s\n",
              p$name, p$n, e0, e1, p$fn(p$x0), if (ok) "ok" else "FAIL"))
}
cat(sprintf("\n%d workloads; %d failures\n", length(probs), bad))
if (bad) quit(status = 1)
