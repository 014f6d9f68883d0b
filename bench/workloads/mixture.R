# Two-component normal mixture: the negative log-likelihood of N draws in
# the variables (mu1, mu2, log s1, log s2, logit of the first weight):
#   f = -sum log(w phi((y - mu1)/s1)/s1 + (1 - w) phi((y - mu2)/s2)/s2)
# evaluated on the log scale (log-sum-exp) so that far-out starts do not
# underflow. The gradient is the responsibility-weighted sum of the
# components' scores. Start: the quartiles as means, the sample standard
# deviation for both components, equal weights.

workload_mixture <- function(N = 10000, seed = 6) {
  set.seed(seed)
  z <- runif(N) < 0.3
  y <- ifelse(z, rnorm(N, -1, 0.6), rnorm(N, 1.5, 1.2))
  parts <- last_point_cache(function(x) {
    w <- plogis(x[5])
    l1 <- log(w) + dnorm(y, x[1], exp(x[3]), log = TRUE)
    l2 <- log1p(-w) + dnorm(y, x[2], exp(x[4]), log = TRUE)
    m <- pmax(l1, l2)
    lse <- m + log(exp(l1 - m) + exp(l2 - m))
    list(lse = lse, r1 = exp(l1 - lse), r2 = exp(l2 - lse), w = w)
  })
  fn <- function(x) -sum(parts(x)$lse)
  gr <- function(x) {
    q <- parts(x)
    s1 <- exp(x[3]); s2 <- exp(x[4])
    z1 <- (y - x[1]) / s1; z2 <- (y - x[2]) / s2
    -c(sum(q$r1 * z1) / s1, sum(q$r2 * z2) / s2,
       sum(q$r1 * (z1^2 - 1)), sum(q$r2 * (z2^2 - 1)),
       sum(q$r1) * (1 - q$w) - sum(q$r2) * q$w)
  }
  x0 <- c(unname(quantile(y, c(0.25, 0.75))), rep(log(sd(y)), 2), 0)
  truth <- c(-1, 1.5, log(0.6), log(1.2), qlogis(0.3))
  reference <- function() tight_reference(fn, gr, list(x0, truth))
  workload("normal_mixture_2", "mixture", x0, fn, gr, reference,
           note = sprintf("N = %d; log scales and logit weight", N))
}
