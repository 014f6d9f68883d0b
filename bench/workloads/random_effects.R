# Random-intercept linear model: y_ij = x_ij' b + u_i + e_ij with
# u_i ~ N(0, tau^2) and e_ij ~ N(0, sigma^2), fitted by maximum likelihood
# on the marginal likelihood of each group (compound-symmetric covariance
# V_i = sigma^2 I + tau^2 11'). The variables are b, log sigma and log tau,
# so the problem is unconstrained. With r = y - X b, S_i = sum of r over
# group i, A_i = sum of r^2, n_i its size, s2 = sigma^2, t2 = tau^2 and
# D_i = s2 + n_i t2:
#   f = 1/2 sum_i [(n_i - 1) log s2 + log D_i + (A_i - t2 S_i^2 / D_i) / s2]
# (the constant N/2 log(2 pi) left out). The start is b = 0 and
# sigma = tau = 1, far from the simulated values.

workload_random_effects <- function(groups = 2000, p = 5, seed = 5) {
  set.seed(seed)
  size <- sample(2:15, groups, replace = TRUE)
  g <- rep(seq_len(groups), size)
  N <- length(g)
  X <- cbind(1, matrix(rnorm(N * (p - 1)), N, p - 1))
  beta <- c(2, seq(-1, 1, length.out = p - 1))
  sigma <- 0.5; tau <- 2
  y <- drop(X %*% beta) + rnorm(groups, sd = tau)[g] + rnorm(N, sd = sigma)
  parts <- last_point_cache(function(x) {
    r <- y - drop(X %*% x[1:p])
    s2 <- exp(2 * x[p + 1]); t2 <- exp(2 * x[p + 2])
    S <- rowsum(r, g, reorder = FALSE)[, 1]
    A <- rowsum(r^2, g, reorder = FALSE)[, 1]
    list(r = r, s2 = s2, t2 = t2, S = S, A = A, D = s2 + size * t2)
  })
  fn <- function(x) {
    q <- parts(x)
    0.5 * sum((size - 1) * log(q$s2) + log(q$D) +
                (q$A - q$t2 * q$S^2 / q$D) / q$s2)
  }
  gr <- function(x) {
    q <- parts(x)
    c_i <- q$t2 / q$D
    # V^-1 r, observation by observation
    w <- (q$r - (c_i * q$S)[g]) / q$s2
    d_s2 <- 0.5 * sum((size - 1) / q$s2 + 1 / q$D -
                        (q$A - c_i * q$S^2) / q$s2^2 +
                        q$t2 * q$S^2 / (q$D^2 * q$s2))
    d_t2 <- 0.5 * sum(size / q$D - q$S^2 / q$D^2)
    c(-drop(crossprod(X, w)), 2 * q$s2 * d_s2, 2 * q$t2 * d_t2)
  }
  x0 <- c(numeric(p), 0, 0)
  truth <- c(beta, log(sigma), log(tau))
  reference <- function() tight_reference(fn, gr, list(x0, truth))
  workload(sprintf("random_intercept_G%d", groups), "random_effects",
           x0, fn, gr, reference,
           note = sprintf("%d observations in %d groups; log sigma and log tau", N, groups))
}
