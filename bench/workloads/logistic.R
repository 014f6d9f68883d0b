# Logistic regression: the negative log-likelihood of N binary outcomes with
# p coefficients (an intercept and p - 1 standard normal covariates, some
# correlated), written as users write it: a sum over observations, so f
# grows with N.
#   f(b) = sum(log(1 + exp(eta)) - y * eta),  eta = X b
#   g(b) = X' (plogis(eta) - y)
# The reference is Newton's method (glm.fit) to a relative deviance change
# of 1e-14.

workload_logistic <- function(N, p, seed = 1) {
  set.seed(seed)
  Z <- matrix(rnorm(N * (p - 1)), N, p - 1)
  # Neighbouring covariates share a factor: correlation 0.5.
  if (p > 2) Z[, -1] <- sqrt(0.5) * Z[, -1] + sqrt(0.5) * Z[, -(p - 1)]
  X <- cbind(1, Z)
  beta <- c(-0.5, rnorm(p - 1, sd = 1 / sqrt(p)))
  y <- rbinom(N, 1, plogis(drop(X %*% beta)))
  eta_at <- last_point_cache(function(b) drop(X %*% b))
  fn <- function(b) {
    eta <- eta_at(b)
    # log(1 + exp(eta)) without overflow
    sum(pmax(eta, 0) + log1p(exp(-abs(eta))) - y * eta)
  }
  gr <- function(b) drop(crossprod(X, plogis(eta_at(b)) - y))
  reference <- function() {
    fit <- glm.fit(X, y, family = binomial(),
                   control = glm.control(epsilon = 1e-14, maxit = 100))
    fn(fit$coefficients)
  }
  workload(sprintf("logistic_N%s_p%d", format(N, scientific = FALSE), p),
           "logistic", numeric(p), fn, gr, reference,
           note = "start at b = 0; reference by Newton's method")
}
