# Nonlinear least squares: a sum of two exponential decays fitted to noisy
# measurements, the rates on the log scale so that the problem is
# unconstrained:
#   m(t) = a1 exp(-exp(l1) t) + a2 exp(-exp(l2) t)
#   f = sum((y - m(t))^2)
# The two rates differ by a factor of 10 and the start is a guess a user
# would make (both rates near the slow one), which makes the fit
# ill-conditioned. Reference: tight quasi-Newton runs from the start and
# from the simulated truth.

workload_decay <- function(N = 500, seed = 3) {
  set.seed(seed)
  t <- seq(0, 10, length.out = N)
  truth <- c(a1 = 3, l1 = log(1.5), a2 = 1, l2 = log(0.15))
  model <- function(x) {
    e1 <- exp(-exp(x[2]) * t); e2 <- exp(-exp(x[4]) * t)
    list(m = x[1] * e1 + x[3] * e2, e1 = e1, e2 = e2)
  }
  y <- model(truth)$m + rnorm(N, sd = 0.02)
  fn <- function(x) sum((y - model(x)$m)^2)
  gr <- function(x) {
    m <- model(x)
    r <- y - m$m
    k1 <- exp(x[2]); k2 <- exp(x[4])
    -2 * c(sum(r * m$e1), sum(r * x[1] * m$e1 * (-k1 * t)),
           sum(r * m$e2), sum(r * x[3] * m$e2 * (-k2 * t)))
  }
  x0 <- c(1, log(0.5), 1, log(0.2))
  reference <- function() tight_reference(fn, gr, list(x0, unname(truth)))
  workload("biexp_decay", "decay", x0, fn, gr, reference,
           note = "N = 500, noise sd 0.02; rates on the log scale")
}

# Michaelis–Menten kinetics, V x / (K + x), with log V and log K as the
# variables and a multiplicative (log-normal) error fitted on the raw scale.
workload_michaelis <- function(N = 200, seed = 4) {
  set.seed(seed)
  s <- exp(seq(log(0.02), log(20), length.out = N))
  truth <- c(lV = log(200), lK = log(0.5))
  rate <- function(x) exp(x[1]) * s / (exp(x[2]) + s)
  y <- rate(truth) * exp(rnorm(N, sd = 0.05))
  fn <- function(x) sum((y - rate(x))^2)
  gr <- function(x) {
    v <- rate(x)
    r <- y - v
    K <- exp(x[2])
    -2 * c(sum(r * v), sum(r * (-v * K / (K + s))))
  }
  x0 <- c(log(max(y)), log(median(s)))
  reference <- function() tight_reference(fn, gr, list(x0, unname(truth)))
  workload("michaelis_menten", "michaelis", x0, fn, gr, reference,
           note = "N = 200; log V and log K")
}
