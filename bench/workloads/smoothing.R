# Penalised smoothing of a noisy signal (a discrete smoothing spline /
# Whittaker smoother): with D the second-difference matrix,
#   f(x) = sum((y - x)^2) + lambda sum((D x)^2)
#   g(x) = -2 (y - x) + 2 lambda D'D x
# a convex quadratic whose condition number is about 1 + 16 lambda. The
# reference is the exact minimizer, from a banded (LDL') solve of
# (I + lambda D'D) x = y.

workload_smoothing <- function(n, lambda, start = c("zero", "data"), seed = 7) {
  start <- match.arg(start)
  set.seed(seed)
  t <- seq(0, 1, length.out = n)
  y <- sin(6 * pi * t) + 0.5 * sin(34 * pi * t^2) + rnorm(n, sd = 0.3)
  dtd <- function(x) {
    d2 <- x[-c(1, 2)] - 2 * x[-c(1, n)] + x[-c(n - 1, n)]
    c(d2, 0, 0) - 2 * c(0, d2, 0) + c(0, 0, d2)
  }
  fn <- function(x) {
    d2 <- x[-c(1, 2)] - 2 * x[-c(1, n)] + x[-c(n - 1, n)]
    sum((y - x)^2) + lambda * sum(d2^2)
  }
  gr <- function(x) -2 * (y - x) + 2 * lambda * dtd(x)
  reference <- function() fn(penta_solve(n, lambda, y))
  x0 <- if (start == "zero") numeric(n) else y
  workload(sprintf("smoothing_%s", format(n, scientific = TRUE)), "smoothing",
           x0, fn, gr, reference,
           note = sprintf("lambda = %g, start at %s", lambda,
                          if (start == "zero") "0" else "the data"))
}

# Solves (I + lambda D'D) x = y by the LDL' factorisation of the
# pentadiagonal matrix: l1, l2 are the first and second subdiagonals of L.
penta_solve <- function(n, lambda, y) {
  main <- numeric(n); off1 <- numeric(n - 1); off2 <- numeric(n - 2)
  main[1:(n - 2)] <- main[1:(n - 2)] + 1
  main[2:(n - 1)] <- main[2:(n - 1)] + 4
  main[3:n] <- main[3:n] + 1
  off1[1:(n - 2)] <- off1[1:(n - 2)] - 2
  off1[2:(n - 1)] <- off1[2:(n - 1)] - 2
  off2[] <- 1
  main <- 1 + lambda * main; off1 <- lambda * off1; off2 <- lambda * off2
  d <- numeric(n); l1 <- numeric(n); l2 <- numeric(n)
  d[1] <- main[1]
  l1[2] <- off1[1] / d[1]
  d[2] <- main[2] - l1[2]^2 * d[1]
  for (i in 3:n) {
    l2[i] <- off2[i - 2] / d[i - 2]
    l1[i] <- (off1[i - 1] - l2[i] * l1[i - 1] * d[i - 2]) / d[i - 1]
    d[i] <- main[i] - l1[i]^2 * d[i - 1] - l2[i]^2 * d[i - 2]
  }
  z <- numeric(n)
  z[1] <- y[1]; z[2] <- y[2] - l1[2] * z[1]
  for (i in 3:n) z[i] <- y[i] - l1[i] * z[i - 1] - l2[i] * z[i - 2]
  w <- z / d
  x <- numeric(n)
  x[n] <- w[n]; x[n - 1] <- w[n - 1] - l1[n] * x[n]
  for (i in (n - 2):1) x[i] <- w[i] - l1[i + 1] * x[i + 1] - l2[i + 2] * x[i + 2]
  x
}
