# Self-check of the workloads.
#   Rscript bench/workloads/check.R
# For every workload it compares the analytic gradient with central
# differences at the start and at a seeded random point near it (every
# coordinate when n <= 200; otherwise 200 random coordinates and the
# directional derivative along a random direction), reporting the error
# relative to the largest gradient entry for the best of three step sizes,
# and prints the reference optimum beside f at the start. Exits with
# status 1 if a gradient check fails or the reference is not below f(x0).

file_arg <- sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))
here <- if (length(file_arg)) dirname(normalizePath(file_arg)) else "bench/workloads"
Sys.setenv(RVELMO_WORKLOADS_DIR = here)
source(file.path(here, "load.R"))

tolerance <- 1e-5
step_factors <- c(1, 0.1, 0.01)

central_diff <- function(fn, x, idx, c) {
  h <- c * .Machine$double.eps^(1 / 3) * pmax(1, abs(x))
  vapply(idx, function(k) {
    xp <- x; xm <- x
    xp[k] <- x[k] + h[k]; xm[k] <- x[k] - h[k]
    (fn(xp) - fn(xm)) / (xp[k] - xm[k])
  }, 0)
}

grad_error <- function(p, x) {
  g <- p$gr(x)
  if (length(g) != p$n || any(!is.finite(g))) return(Inf)
  scale <- max(abs(g))
  idx <- if (p$n <= 200) seq_len(p$n) else sort(sample.int(p$n, 200))
  e_coord <- min(vapply(step_factors, function(c)
    max(abs(g[idx] - central_diff(p$fn, x, idx, c))) / scale, 0))
  if (p$n <= 200) return(e_coord)
  d <- rnorm(p$n); d <- d / sqrt(sum(d^2))
  gd <- sum(g * d)
  e_dir <- min(vapply(step_factors, function(c) {
    h <- c * .Machine$double.eps^(1 / 3) * max(1, sqrt(sum(x^2) / p$n))
    dd <- (p$fn(x + h * d) - p$fn(x - h * d)) / (2 * h)
    abs(gd - dd) / max(abs(gd), sqrt(sum(g^2)) * 1e-3)
  }, 0))
  max(e_coord, e_dir)
}

probs <- workload_collection()
bad <- 0L
for (k in seq_along(probs)) {
  p <- probs[[k]]
  set.seed(2000 + k)
  e0 <- grad_error(p, p$x0)
  x1 <- p$x0 + 0.1 * (1 + abs(p$x0)) * runif(p$n, -1, 1)
  e1 <- grad_error(p, x1)
  f0 <- p$fn(p$x0)
  ref <- p$reference()
  ok <- max(e0, e1) <= tolerance && is.finite(ref) && ref < f0
  if (!ok) bad <- bad + 1L
  cat(sprintf("%-24s n=%7d  grad rel.err start %.1e random %.1e  f(x0) %.10g  reference %.10g  %s\n",
              p$name, p$n, e0, e1, f0, ref, if (ok) "ok" else "FAIL"))
}
cat(sprintf("\n%d workloads; %d failures\n", length(probs), bad))
if (bad) quit(status = 1)
