# Poisson regression with large counts: the negative log-likelihood (without
# the constant sum(lgamma(y + 1))) of N counts of median about 1000
# (standard normal covariates), so that f is near -2e9 at the optimum and a
# gradient test on the absolute size of the gradient cannot be met there.
#   f(b) = sum(exp(eta) - y * eta),  eta = X b
#   g(b) = X' (exp(eta) - y)
# Start: the intercept at log(mean(y)), the slopes at 0 (what glm() does in
# effect with its starting means). Reference: Newton's method (glm.fit).

workload_poisson <- function(N, p, seed = 2) {
  set.seed(seed)
  X <- cbind(1, matrix(rnorm(N * (p - 1)), N, p - 1))
  beta <- c(log(1000), rnorm(p - 1, sd = 0.2))
  y <- rpois(N, exp(drop(X %*% beta)))
  eta_at <- last_point_cache(function(b) drop(X %*% b))
  fn <- function(b) {
    eta <- eta_at(b)
    sum(exp(eta) - y * eta)
  }
  gr <- function(b) drop(crossprod(X, exp(eta_at(b)) - y))
  reference <- function() {
    fit <- glm.fit(X, y, family = poisson(),
                   control = glm.control(epsilon = 1e-14, maxit = 100))
    fn(fit$coefficients)
  }
  workload(sprintf("poisson_N%s_p%d", format(N, scientific = FALSE), p),
           "poisson", c(log(mean(y)), numeric(p - 1)), fn, gr, reference,
           note = "median count about 1000: f near -2e9; reference by Newton's method")
}
