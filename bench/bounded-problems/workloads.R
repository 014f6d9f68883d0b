# Statistical workloads with the bounds their models have: a variance >= 0
# (or >= a small positive value) on the natural scale, a mixing weight in
# [0, 1], nonnegative rates and amplitudes, nonnegative least squares, and
# regressions whose coefficients are held in a box that binds. Data are
# simulated under set.seed() in each builder. Some of them reuse a model of
# bench/workloads/ with bounds added; the others are written here on the
# natural scale, where the bounds mean something.

bounded_workload <- function(base, name, family, lower, upper, x0 = base$x0, note = "")
  bounded_problem(base, name, lower, upper, "model", family = family,
                  kind = "workload", x0 = x0, note = note)

# Random-intercept linear model on the natural scale: the variables are b,
# sigma^2 >= 1e-4 and tau^2 >= 0 (the marginal likelihood of
# bench/workloads/random_effects.R). With tau = 0 in the simulation the
# maximum-likelihood tau^2 is on its bound for this seed.
bounded_random_intercept <- function(tau, groups = 2000, p = 5, seed = 5) {
  set.seed(seed)
  size <- sample(2:15, groups, replace = TRUE)
  g <- rep(seq_len(groups), size)
  N <- length(g)
  X <- cbind(1, matrix(rnorm(N * (p - 1)), N, p - 1))
  beta <- c(2, seq(-1, 1, length.out = p - 1))
  y <- drop(X %*% beta) + rnorm(groups, sd = tau)[g] + rnorm(N, sd = 0.5)
  parts <- last_point_cache(function(x) {
    r <- y - drop(X %*% x[1:p])
    s2 <- x[p + 1]; t2 <- x[p + 2]
    S <- rowsum(r, g, reorder = FALSE)[, 1]
    A <- rowsum(r^2, g, reorder = FALSE)[, 1]
    list(r = r, s2 = s2, t2 = t2, S = S, A = A, D = s2 + size * t2)
  })
  fn <- function(x) {
    q <- parts(x)
    0.5 * sum((size - 1) * log(q$s2) + log(q$D) + (q$A - q$t2 * q$S^2 / q$D) / q$s2)
  }
  gr <- function(x) {
    q <- parts(x)
    c_i <- q$t2 / q$D
    w <- (q$r - (c_i * q$S)[g]) / q$s2
    d_s2 <- 0.5 * sum((size - 1) / q$s2 + 1 / q$D - (q$A - c_i * q$S^2) / q$s2^2 +
                        q$t2 * q$S^2 / (q$D^2 * q$s2))
    d_t2 <- 0.5 * sum(size / q$D - q$S^2 / q$D^2)
    c(-drop(crossprod(X, w)), d_s2, d_t2)
  }
  base <- list(fn = fn, gr = gr, x0 = c(numeric(p), 1, 1))
  bounded_workload(base, sprintf("random_intercept_tau%g", tau), "random_effects_natural",
                   c(rep(-Inf, p), 1e-4, 0), Inf,
                   note = sprintf("%d obs. in %d groups; sigma^2 >= 1e-4, tau^2 >= 0 (true tau %g)",
                                  N, groups, tau))
}

# Two-component normal mixture on the natural scale: (mu1, mu2, s1, s2, w)
# with s1, s2 >= 0.05 and w in [0, 1]. The log-density is written so that
# w = 0 and w = 1 are finite points with finite gradients.
bounded_mixture <- function(N = 10000, seed = 6) {
  set.seed(seed)
  z <- runif(N) < 0.3
  y <- ifelse(z, rnorm(N, -1, 0.6), rnorm(N, 1.5, 1.2))
  parts <- last_point_cache(function(x) {
    lp1 <- dnorm(y, x[1], x[3], log = TRUE)
    lp2 <- dnorm(y, x[2], x[4], log = TRUE)
    a1 <- log(x[5]) + lp1
    a2 <- log1p(-x[5]) + lp2
    m <- pmax(a1, a2)
    lse <- m + log(exp(a1 - m) + exp(a2 - m))
    list(lse = lse, r1 = exp(a1 - lse), r2 = exp(a2 - lse),
         q1 = exp(lp1 - lse), q2 = exp(lp2 - lse))
  })
  fn <- function(x) -sum(parts(x)$lse)
  gr <- function(x) {
    q <- parts(x)
    z1 <- (y - x[1]) / x[3]; z2 <- (y - x[2]) / x[4]
    -c(sum(q$r1 * z1) / x[3], sum(q$r2 * z2) / x[4],
       sum(q$r1 * (z1^2 - 1)) / x[3], sum(q$r2 * (z2^2 - 1)) / x[4],
       sum(q$q1 - q$q2))
  }
  x0 <- c(unname(quantile(y, c(0.25, 0.75))), rep(sd(y), 2), 0.5)
  bounded_workload(list(fn = fn, gr = gr, x0 = x0), "normal_mixture_natural",
                   "mixture_natural", c(-Inf, -Inf, 0.05, 0.05, 0), c(Inf, Inf, Inf, Inf, 1),
                   note = sprintf("N = %d; s >= 0.05, w in [0, 1]", N))
}

# Two-exponential decay on the natural scale, amplitudes and rates >= 0.
bounded_decay <- function(N = 500, seed = 3) {
  set.seed(seed)
  t <- seq(0, 10, length.out = N)
  model <- function(x) {
    e1 <- exp(-x[2] * t); e2 <- exp(-x[4] * t)
    list(m = x[1] * e1 + x[3] * e2, e1 = e1, e2 = e2)
  }
  y <- model(c(3, 1.5, 1, 0.15))$m + rnorm(N, sd = 0.02)
  fn <- function(x) sum((y - model(x)$m)^2)
  gr <- function(x) {
    m <- model(x)
    r <- y - m$m
    -2 * c(sum(r * m$e1), sum(r * x[1] * m$e1 * (-t)),
           sum(r * m$e2), sum(r * x[3] * m$e2 * (-t)))
  }
  bounded_workload(list(fn = fn, gr = gr, x0 = c(1, 0.5, 1, 0.2)), "biexp_decay_nonneg",
                   "decay_natural", 0, Inf, note = "N = 500; amplitudes and rates >= 0")
}

# Poisson deconvolution: counts y_i ~ Poisson(b0 + (K theta)_i) with K a
# blur of width 9 (zero outside the signal) and theta >= 0 a sparse train
# of spikes, the intensity estimated by maximum likelihood (identity link,
# the constant sum(lgamma(y + 1)) left out):
#   f = sum(lambda - y log lambda),  g = K' (1 - y / lambda)
# K is symmetric, so K' = K. Most of theta is on its bound at the optimum.
bounded_poisson_deconvolution <- function(n, seed = 8) {
  set.seed(seed)
  kernel <- dnorm(-4:4, sd = 1.5); kernel <- kernel / sum(kernel)
  blur <- function(v) {
    out <- kernel[5] * v
    for (d in 1:4) out <- out + kernel[5 + d] * (shift_vec(v, d) + shift_vec(v, -d))
    out
  }
  b0 <- 2
  theta <- numeric(n)
  spikes <- sample.int(n, max(1, n %/% 20))
  theta[spikes] <- rexp(length(spikes), 1 / 50)
  y <- rpois(n, b0 + blur(theta))
  lambda_at <- last_point_cache(function(x) b0 + blur(x))
  fn <- function(x) {
    lam <- lambda_at(x)
    sum(lam - y * log(lam))
  }
  gr <- function(x) blur(1 - y / lambda_at(x))
  x0 <- rep(max(mean(y) - b0, 1), n)
  bounded_workload(list(fn = fn, gr = gr, x0 = x0),
                   sprintf("poisson_deconv_%s", format(n, scientific = n >= 1e5)),
                   "poisson_deconvolution", 0, Inf,
                   note = "identity link, background 2, blur width 9; theta >= 0")
}

# Nonnegative least squares 1/2 |A x - b|^2, x >= 0, from x = 0, with A and
# b normal deviates: about half the variables end on their bound.
bounded_nnls <- function(m, n, seed = 9) {
  set.seed(seed)
  A <- matrix(rnorm(m * n), m, n)
  b <- rnorm(m)
  res_at <- last_point_cache(function(x) drop(A %*% x) - b)
  fn <- function(x) 0.5 * sum(res_at(x)^2)
  gr <- function(x) drop(crossprod(A, res_at(x)))
  bounded_workload(list(fn = fn, gr = gr, x0 = numeric(n)), sprintf("nnls_%dx%d", m, n),
                   "nnls", 0, Inf, note = "A, b normal deviates; x >= 0 from 0")
}

# The logistic regressions of bench/workloads/logistic.R with the slopes
# held in [-c, c] (the intercept free): c is below most fitted slopes, so
# most of these bounds bind.
bounded_logistic <- function(N, p, c) {
  w <- workload_logistic(N, p)
  bounded_workload(w, sprintf("%s_box%g", w$name, c), "logistic_box",
                   c(-Inf, rep(-c, p - 1)), c(Inf, rep(c, p - 1)),
                   note = sprintf("slopes in [-%g, %g]", c, c))
}

# The smoother of bench/workloads/smoothing.R with a nonnegative signal:
# the data dip below zero, so a large part of the solution is on the bound.
bounded_smoothing <- function(n, lambda, start) {
  w <- workload_smoothing(n, lambda, start)
  bounded_workload(w, sprintf("%s_nonneg", w$name), "smoothing_nonneg", 0, Inf,
                   note = sprintf("%s; x >= 0", w$note))
}

bounded_workload_collection <- function(large = TRUE) {
  w <- list(bounded_random_intercept(2), bounded_random_intercept(0),
            bounded_mixture(), bounded_decay(),
            bounded_poisson_deconvolution(1000), bounded_nnls(2000, 500),
            bounded_logistic(5e3, 200, 0.05), bounded_logistic(2e5, 20, 0.1),
            bounded_smoothing(1e4, 1e3, "zero"),
            bounded_poisson_deconvolution(1e4))
  # At 1e6 variables (lambda = 10 or 1) no solver ended within 10 s per run
  # (L-BFGS-B: 114 and 54 calls), nor did any on the Poisson deconvolution
  # at 1e5 (L-BFGS-B: 662 calls); the smoother enters at 1e5.
  if (large) w <- c(w, list(bounded_smoothing(1e5, 10, "data")))
  w
}
