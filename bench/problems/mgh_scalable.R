# The scalable problems of the Moré–Garbow–Hillstrom collection, written
# with whole-vector operations so that n = 10,000 costs well under a
# millisecond per evaluation. Jacobians are never formed: each gradient is
# 2 J'r assembled from the band or rank-one structure of J.

mgh_ext_rosenbrock <- function(n) {
  stopifnot(n %% 2 == 0)
  odd <- seq(1, n, by = 2)
  fn <- function(x) {
    o <- x[odd]; e <- x[odd + 1]
    sum((10 * (e - o^2))^2 + (1 - o)^2)
  }
  gr <- function(x) {
    o <- x[odd]; e <- x[odd + 1]
    r1 <- 10 * (e - o^2)
    g <- numeric(n)
    g[odd] <- -40 * o * r1 - 2 * (1 - o)
    g[odd + 1] <- 20 * r1
    g
  }
  mgh_problem(paste0("ext_rosenbrock_", n), 21, rep(c(-1.2, 1), n / 2), fn, gr,
              fstar = 0, xstar = rep(1, n))
}

mgh_ext_powell <- function(n) {
  stopifnot(n %% 4 == 0)
  k <- seq(1, n, by = 4)
  s5 <- sqrt(5); s10 <- sqrt(10)
  fn <- function(x) {
    a <- x[k]; b <- x[k + 1]; c3 <- x[k + 2]; d <- x[k + 3]
    sum((a + 10 * b)^2 + 5 * (c3 - d)^2 + (b - 2 * c3)^4 + 10 * (a - d)^4)
  }
  gr <- function(x) {
    a <- x[k]; b <- x[k + 1]; c3 <- x[k + 2]; d <- x[k + 3]
    r1 <- a + 10 * b
    p <- b - 2 * c3
    q <- a - d
    g <- numeric(n)
    g[k] <- 2 * r1 + 40 * q^3
    g[k + 1] <- 20 * r1 + 4 * p^3
    g[k + 2] <- 10 * (c3 - d) - 8 * p^3
    g[k + 3] <- -10 * (c3 - d) - 40 * q^3
    g
  }
  mgh_problem(paste0("ext_powell_", n), 22, rep(c(3, -1, 0, 1), n / 4), fn, gr,
              fstar = 0, xstar = numeric(n))
}

# Penalty I: every stationary point has equal coordinates t with
# 4 n t^3 + (2a - 1) t - 2a = 0, so the minimum comes from that cubic.
mgh_penalty1 <- function(n) {
  a <- 1e-5
  fn <- function(x) a * sum((x - 1)^2) + (sum(x^2) - 0.25)^2
  gr <- function(x) 2 * a * (x - 1) + 4 * (sum(x^2) - 0.25) * x
  roots <- polyroot(c(-2 * a, 2 * a - 1, 0, 4 * n))
  t <- Re(roots[abs(Im(roots)) < 1e-10])
  phi <- n * a * (t - 1)^2 + (n * t^2 - 0.25)^2
  tbest <- t[which.min(phi)]
  mgh_problem(paste0("penalty1_", n), 23, as.numeric(1:n), fn, gr,
              fstar = min(phi), xstar = rep(tbest, n),
              note = "minimum from the one-dimensional reduction")
}

mgh_variably_dimensioned <- function(n) {
  j <- 1:n
  fn <- function(x) {
    s <- sum(j * (x - 1))
    sum((x - 1)^2) + s^2 + s^4
  }
  gr <- function(x) {
    s <- sum(j * (x - 1))
    2 * (x - 1) + (2 * s + 4 * s^3) * j
  }
  mgh_problem(paste0("variably_dim_", n), 25, 1 - j / n, fn, gr,
              fstar = 0, xstar = rep(1, n))
}

# r_i = n - sum(cos x_j) + i (1 - cos x_i) - sin x_i, evaluated through
# 1 - cos x = 2 sin(x/2)^2: near the start (x = 1/n) the direct form loses
# about half the digits of r to cancellation against n.
mgh_trigonometric <- function(n) {
  i <- 1:n
  resid <- function(x) {
    one_minus_cos <- 2 * sin(x / 2)^2
    sum(one_minus_cos) + i * one_minus_cos - sin(x)
  }
  fn <- function(x) sum(resid(x)^2)
  gr <- function(x) {
    r <- resid(x)
    2 * (sum(r) * sin(x) + r * (i * sin(x) - cos(x)))
  }
  mgh_problem(paste0("trigonometric_", n), 26, rep(1 / n, n), fn, gr,
              fstar = 0, note = "has other local minima")
}

mgh_discrete_bv <- function(n) {
  h <- 1 / (n + 1)
  t <- (1:n) * h
  resid <- function(x) {
    2 * x - shift_vec(x, -1) - shift_vec(x, 1) + h^2 * (x + t + 1)^3 / 2
  }
  fn <- function(x) sum(resid(x)^2)
  gr <- function(x) {
    r <- resid(x)
    diag_j <- 2 + 1.5 * h^2 * (x + t + 1)^2
    2 * (diag_j * r - shift_vec(r, -1) - shift_vec(r, 1))
  }
  mgh_problem(paste0("discrete_bv_", n), 28, t * (t - 1), fn, gr, fstar = 0)
}

mgh_discrete_ie <- function(n) {
  h <- 1 / (n + 1)
  t <- (1:n) * h
  resid <- function(x) {
    c3 <- (x + t + 1)^3
    lower <- cumsum(t * c3)                      # sum over j <= i
    upper <- sum((1 - t) * c3) - cumsum((1 - t) * c3)  # sum over j > i
    x + h * ((1 - t) * lower + t * upper) / 2
  }
  fn <- function(x) sum(resid(x)^2)
  gr <- function(x) {
    r <- resid(x)
    dc <- 3 * (x + t + 1)^2
    tail_sum <- rev(cumsum(rev((1 - t) * r)))    # sum over i >= k
    head_sum <- c(0, cumsum(t * r)[-n])          # sum over i < k
    2 * r + h * dc * (t * tail_sum + (1 - t) * head_sum)
  }
  mgh_problem(paste0("discrete_ie_", n), 29, t * (t - 1), fn, gr, fstar = 0)
}

mgh_broyden_tridiagonal <- function(n) {
  resid <- function(x) (3 - 2 * x) * x - shift_vec(x, -1) - 2 * shift_vec(x, 1) + 1
  fn <- function(x) sum(resid(x)^2)
  gr <- function(x) {
    r <- resid(x)
    2 * ((3 - 4 * x) * r - shift_vec(r, 1) - 2 * shift_vec(r, -1))
  }
  mgh_problem(paste0("broyden_tridiag_", n), 30, rep(-1, n), fn, gr, fstar = 0)
}

# Broyden banded with lower bandwidth 5 and upper bandwidth 1.
mgh_broyden_banded <- function(n) {
  resid <- function(x) {
    u <- x * (1 + x)
    band <- shift_vec(u, 1)
    for (d in 1:5) band <- band + shift_vec(u, -d)
    x * (2 + 5 * x^2) + 1 - band
  }
  fn <- function(x) sum(resid(x)^2)
  gr <- function(x) {
    r <- resid(x)
    # x_k enters residual i for i = k - 1 and i = k + 1, ..., k + 5
    users <- shift_vec(r, -1)
    for (d in 1:5) users <- users + shift_vec(r, d)
    2 * (r * (2 + 15 * x^2) - (1 + 2 * x) * users)
  }
  mgh_problem(paste0("broyden_banded_", n), 31, rep(-1, n), fn, gr, fstar = 0)
}

# Linear function, full rank, with m = 2n residuals; minimum m - n at x = -1.
mgh_linear_full_rank <- function(n) {
  m <- 2 * n
  fn <- function(x) {
    c1 <- 2 * sum(x) / m + 1
    sum((x - c1)^2) + (m - n) * c1^2
  }
  gr <- function(x) {
    c1 <- 2 * sum(x) / m + 1
    r <- x - c1
    total <- sum(r) - (m - n) * c1
    2 * r - 4 * total / m
  }
  mgh_problem(paste0("linear_full_rank_", n), 32, rep(1, n), fn, gr,
              fstar = m - n, xstar = rep(-1, n), note = "m = 2n")
}
