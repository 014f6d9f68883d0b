# Self-check of the test-problem collection.
#   Rscript bench/problems/check.R            all problems
#   Rscript bench/problems/check.R --no-solve skip the reference solves
# For every problem it
#  1. compares the analytic gradient with central differences at the
#     standard start and at a seeded random point near it (all coordinates
#     when n <= 200; otherwise 200 random coordinates plus the directional
#     derivative along a random direction), reporting the error relative to
#     the largest component of the whole gradient, for the best of three step sizes
#     (h = c eps^(1/3) max(1, |x_k|), c = 1, 0.1, 0.01: with tiny gradients or
#     strong curvature the largest step's truncation error dominates);
#  2. evaluates f at the known minimizer, where there is one, and compares
#     it with the published minimum;
#  3. (informational) minimizes from the start with a reference solver and
#     says which published minimum, if any, was reached.
# It exits with status 1 if a gradient or a minimizer check fails.

args <- commandArgs(trailingOnly = TRUE)
do_solve <- !("--no-solve" %in% args)

file_arg <- sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))
here <- if (length(file_arg)) dirname(normalizePath(file_arg)) else "bench/problems"
Sys.setenv(RVELMO_PROBLEMS_DIR = here)
source(file.path(here, "load.R"))

grad_tol <- 1e-5      # central differences with h ~ eps^(1/3) give ~1e-9
step_factors <- c(1, 0.1, 0.01)

central_diff <- function(fn, x, idx, c) {
  h <- c * .Machine$double.eps^(1 / 3) * pmax(1, abs(x))
  vapply(idx, function(k) {
    xp <- x; xm <- x
    xp[k] <- x[k] + h[k]; xm[k] <- x[k] - h[k]
    (fn(xp) - fn(xm)) / (xp[k] - xm[k])
  }, 0)
}

rel_err <- function(g, d, scale = max(abs(g), abs(d))) {
  if (scale == 0) 0 else max(abs(g - d)) / scale
}

grad_error <- function(p, x) {
  g <- p$gr(x)
  if (length(g) != p$n || any(!is.finite(g))) return(Inf)
  if (p$n <= 200) {
    idx <- seq_len(p$n)
    return(min(vapply(step_factors, function(c)
      rel_err(g, central_diff(p$fn, x, idx, c)), 0)))
  }
  idx <- sort(sample.int(p$n, 200))
  e_coord <- min(vapply(step_factors, function(c)
    rel_err(g[idx], central_diff(p$fn, x, idx, c), max(abs(g))), 0))
  # directional derivative along a unit direction d
  d <- rnorm(p$n); d <- d / sqrt(sum(d^2))
  gd <- sum(g * d)
  e_dir <- min(vapply(step_factors, function(c) {
    h <- c * .Machine$double.eps^(1 / 3) * max(1, sqrt(sum(x^2)) / sqrt(p$n))
    dd <- (p$fn(x + h * d) - p$fn(x - h * d)) / (2 * h)
    abs(gd - dd) / max(abs(gd), abs(dd), sqrt(sum(g^2)) * 1e-3, 1e-300)
  }, 0))
  max(e_coord, e_dir)
}

random_point <- function(p) p$x0 + 0.1 * (1 + abs(p$x0)) * runif(p$n, -1, 1)

reference_solve <- function(p) {
  if (p$n <= 100) {
    r <- optim(p$x0, p$fn, p$gr, method = "BFGS",
               control = list(maxit = 20000, reltol = 1e-14))
    r2 <- nlminb(p$x0, p$fn, p$gr,
                 control = list(eval.max = 20000, iter.max = 10000,
                                rel.tol = 1e-14))
    min(r$value, r2$objective)
  } else {
    optim(p$x0, p$fn, p$gr, method = "L-BFGS-B",
          control = list(maxit = 20000, factr = 10, pgtol = 0))$value
  }
}

matched_min <- function(f, fstar) {
  hit <- which(f - fstar <= 1e-5 * (1 + abs(fstar)))
  if (length(hit)) format(fstar[hit[1]], digits = 6) else "none"
}

probs <- mgh_collection()
rows <- list()
for (k in seq_along(probs)) {
  p <- probs[[k]]
  set.seed(1000 + k)
  e0 <- grad_error(p, p$x0)
  er <- grad_error(p, random_point(p))
  xs_ok <- NA
  if (!is.null(p$xstar)) {
    fx <- p$fn(p$xstar)
    xs_ok <- abs(fx - p$fstar[1]) <= 1e-5 * (1 + abs(p$fstar[1]))
  }
  ref <- if (do_solve) reference_solve(p) else NA
  rows[[k]] <- data.frame(problem = p$name, n = p$n,
                          err_start = e0, err_random = er,
                          grad_ok = max(e0, er) <= grad_tol,
                          xstar_ok = xs_ok,
                          ref_f = ref,
                          ref_reached = if (do_solve) matched_min(ref, p$fstar) else NA,
                          stringsAsFactors = FALSE)
  r <- rows[[k]]
  cat(sprintf("%-26s n=%5d  grad rel.err start %.1e random %.1e %s  x* %s  ref f %s -> %s\n",
              r$problem, r$n, r$err_start, r$err_random,
              if (r$grad_ok) "ok" else "FAIL",
              if (is.na(r$xstar_ok)) "-" else if (r$xstar_ok) "ok" else "FAIL",
              format(r$ref_f, digits = 8), r$ref_reached))
}
res <- do.call(rbind, rows)
bad <- res[!res$grad_ok | (!is.na(res$xstar_ok) & !res$xstar_ok), ]
cat(sprintf("\n%d problems; max gradient relative error %.2e; %d failures\n",
            nrow(res), max(res$err_start, res$err_random), nrow(bad)))
if (nrow(bad)) {
  print(bad)
  quit(status = 1)
}
