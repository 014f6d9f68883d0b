# The fixed-dimension problems of the Moré–Garbow–Hillstrom collection
# (ACM TOMS 7, 1981, 17-41), written from their least-squares definitions.
# Each builder returns one problem instance (see define.R); minima are the
# values the collection publishes.

mgh_rosenbrock <- function() {
  ls_problem("rosenbrock", 1, c(-1.2, 1),
    function(x) c(10 * (x[2] - x[1]^2), 1 - x[1]),
    function(x) rbind(c(-20 * x[1], 10), c(-1, 0)),
    fstar = 0, xstar = c(1, 1))
}

mgh_freudenstein_roth <- function() {
  ls_problem("freudenstein_roth", 2, c(0.5, -2),
    function(x) c(-13 + x[1] + ((5 - x[2]) * x[2] - 2) * x[2],
                  -29 + x[1] + ((x[2] + 1) * x[2] - 14) * x[2]),
    function(x) rbind(c(1, 10 * x[2] - 3 * x[2]^2 - 2),
                      c(1, 3 * x[2]^2 + 2 * x[2] - 14)),
    fstar = c(0, 48.9842), xstar = c(5, 4),
    note = "local minimum 48.9842 at (11.41, -0.8968)")
}

mgh_powell_badly_scaled <- function() {
  ls_problem("powell_badly_scaled", 3, c(0, 1),
    function(x) c(1e4 * x[1] * x[2] - 1, exp(-x[1]) + exp(-x[2]) - 1.0001),
    function(x) rbind(c(1e4 * x[2], 1e4 * x[1]), c(-exp(-x[1]), -exp(-x[2]))),
    fstar = 0)
}

mgh_brown_badly_scaled <- function() {
  ls_problem("brown_badly_scaled", 4, c(1, 1),
    function(x) c(x[1] - 1e6, x[2] - 2e-6, x[1] * x[2] - 2),
    function(x) rbind(c(1, 0), c(0, 1), c(x[2], x[1])),
    fstar = 0, xstar = c(1e6, 2e-6))
}

mgh_beale <- function() {
  y <- c(1.5, 2.25, 2.625)
  i <- 1:3
  ls_problem("beale", 5, c(1, 1),
    function(x) y - x[1] * (1 - x[2]^i),
    function(x) cbind(-(1 - x[2]^i), x[1] * i * x[2]^(i - 1)),
    fstar = 0, xstar = c(3, 0.5))
}

mgh_jennrich_sampson <- function() {
  i <- 1:10
  ls_problem("jennrich_sampson", 6, c(0.3, 0.4),
    function(x) 2 + 2 * i - (exp(i * x[1]) + exp(i * x[2])),
    function(x) cbind(-i * exp(i * x[1]), -i * exp(i * x[2])),
    fstar = 124.362, note = "m = 10; minimizer x1 = x2 = 0.2578")
}

mgh_helical_valley <- function() {
  theta <- function(x) {
    if (x[1] > 0) atan(x[2] / x[1]) / (2 * pi)
    else if (x[1] < 0) atan(x[2] / x[1]) / (2 * pi) + 0.5
    else 0.25 * sign(x[2])
  }
  ls_problem("helical_valley", 7, c(-1, 0, 0),
    function(x) c(10 * (x[3] - 10 * theta(x)),
                  10 * (sqrt(x[1]^2 + x[2]^2) - 1), x[3]),
    function(x) {
      r2 <- x[1]^2 + x[2]^2
      r <- sqrt(r2)
      rbind(c(100 * x[2] / (2 * pi * r2), -100 * x[1] / (2 * pi * r2), 10),
            c(10 * x[1] / r, 10 * x[2] / r, 0),
            c(0, 0, 1))
    },
    fstar = 0, xstar = c(1, 0, 0))
}

mgh_bard <- function() {
  y <- c(0.14, 0.18, 0.22, 0.25, 0.29, 0.32, 0.35, 0.39, 0.37, 0.58, 0.73,
         0.96, 1.34, 2.10, 4.39)
  u <- 1:15
  v <- 16 - u
  w <- pmin(u, v)
  ls_problem("bard", 8, c(1, 1, 1),
    function(x) y - (x[1] + u / (v * x[2] + w * x[3])),
    function(x) {
      d2 <- (v * x[2] + w * x[3])^2
      cbind(-1, u * v / d2, u * w / d2)
    },
    fstar = c(8.21487e-3, 17.4286),
    note = "second value is the limit as x2, x3 go to -Inf")
}

mgh_gaussian <- function() {
  y <- c(0.0009, 0.0044, 0.0175, 0.0540, 0.1295, 0.2420, 0.3521, 0.3989,
         0.3521, 0.2420, 0.1295, 0.0540, 0.0175, 0.0044, 0.0009)
  t <- (8 - 1:15) / 2
  ls_problem("gaussian", 9, c(0.4, 1, 0),
    function(x) x[1] * exp(-x[2] * (t - x[3])^2 / 2) - y,
    function(x) {
      e <- exp(-x[2] * (t - x[3])^2 / 2)
      cbind(e, -x[1] * e * (t - x[3])^2 / 2, x[1] * e * x[2] * (t - x[3]))
    },
    fstar = 1.12793e-8)
}

mgh_meyer <- function() {
  y <- c(34780, 28610, 23650, 19630, 16370, 13720, 11540, 9744, 8261, 7030,
         6005, 5147, 4427, 3820, 3307, 2872)
  t <- 45 + 5 * (1:16)
  ls_problem("meyer", 10, c(0.02, 4000, 250),
    function(x) x[1] * exp(x[2] / (t + x[3])) - y,
    function(x) {
      e <- exp(x[2] / (t + x[3]))
      cbind(e, x[1] * e / (t + x[3]), -x[1] * e * x[2] / (t + x[3])^2)
    },
    fstar = 87.9458)
}

mgh_gulf <- function() {
  m <- 99
  t <- (1:m) / 100
  y <- 25 + (-50 * log(t))^(2 / 3)
  ls_problem("gulf", 11, c(5, 2.5, 0.15),
    function(x) exp(-abs(y - x[2])^x[3] / x[1]) - t,
    function(x) {
      a <- abs(y - x[2])
      p <- a^x[3]
      e <- exp(-p / x[1])
      # d|y - x2|^x3 / dx2 = -x3 |y - x2|^(x3 - 1) sign(y - x2)
      dp2 <- ifelse(a > 0, -x[3] * a^(x[3] - 1) * sign(y - x[2]), 0)
      dp3 <- ifelse(a > 0, p * log(a), 0)
      cbind(e * p / x[1]^2, -e * dp2 / x[1], -e * dp3 / x[1])
    },
    fstar = 0, xstar = c(50, 25, 1.5), note = "m = 99")
}

mgh_box3d <- function() {
  t <- 0.1 * (1:10)
  ls_problem("box3d", 12, c(0, 10, 20),
    function(x) exp(-t * x[1]) - exp(-t * x[2]) - x[3] * (exp(-t) - exp(-10 * t)),
    function(x) cbind(-t * exp(-t * x[1]), t * exp(-t * x[2]),
                      -(exp(-t) - exp(-10 * t))),
    fstar = 0, xstar = c(1, 10, 1),
    note = "m = 10; also zero at (10, 1, -1) and on x1 = x2, x3 = 0")
}

mgh_powell_singular <- function() {
  s5 <- sqrt(5); s10 <- sqrt(10)
  ls_problem("powell_singular", 13, c(3, -1, 0, 1),
    function(x) c(x[1] + 10 * x[2], s5 * (x[3] - x[4]), (x[2] - 2 * x[3])^2,
                  s10 * (x[1] - x[4])^2),
    function(x) rbind(c(1, 10, 0, 0), c(0, 0, s5, -s5),
                      c(0, 2 * (x[2] - 2 * x[3]), -4 * (x[2] - 2 * x[3]), 0),
                      c(2 * s10 * (x[1] - x[4]), 0, 0, -2 * s10 * (x[1] - x[4]))),
    fstar = 0, xstar = c(0, 0, 0, 0))
}

mgh_wood <- function() {
  s90 <- sqrt(90); s10 <- sqrt(10)
  ls_problem("wood", 14, c(-3, -1, -3, -1),
    function(x) c(10 * (x[2] - x[1]^2), 1 - x[1], s90 * (x[4] - x[3]^2),
                  1 - x[3], s10 * (x[2] + x[4] - 2), (x[2] - x[4]) / s10),
    function(x) rbind(c(-20 * x[1], 10, 0, 0), c(-1, 0, 0, 0),
                      c(0, 0, -2 * s90 * x[3], s90), c(0, 0, -1, 0),
                      c(0, s10, 0, s10), c(0, 1 / s10, 0, -1 / s10)),
    fstar = 0, xstar = c(1, 1, 1, 1))
}

mgh_kowalik_osborne <- function() {
  y <- c(0.1957, 0.1947, 0.1735, 0.1600, 0.0844, 0.0627, 0.0456, 0.0342,
         0.0323, 0.0235, 0.0246)
  u <- c(4, 2, 1, 0.5, 0.25, 0.167, 0.125, 0.1, 0.0833, 0.0714, 0.0625)
  ls_problem("kowalik_osborne", 15, c(0.25, 0.39, 0.415, 0.39),
    function(x) y - x[1] * (u^2 + u * x[2]) / (u^2 + u * x[3] + x[4]),
    function(x) {
      num <- u^2 + u * x[2]
      den <- u^2 + u * x[3] + x[4]
      cbind(-num / den, -x[1] * u / den, x[1] * num * u / den^2,
            x[1] * num / den^2)
    },
    fstar = c(3.07505e-4, 1.02734e-3),
    note = "second value is approached as x1 -> +Inf, x3, x4 -> -Inf")
}

mgh_brown_dennis <- function() {
  t <- (1:20) / 5
  ls_problem("brown_dennis", 16, c(25, 5, -5, -1),
    function(x) (x[1] + t * x[2] - exp(t))^2 + (x[3] + x[4] * sin(t) - cos(t))^2,
    function(x) {
      a <- x[1] + t * x[2] - exp(t)
      b <- x[3] + x[4] * sin(t) - cos(t)
      cbind(2 * a, 2 * a * t, 2 * b, 2 * b * sin(t))
    },
    fstar = 85822.2, note = "m = 20")
}

mgh_osborne1 <- function() {
  y <- c(0.844, 0.908, 0.932, 0.936, 0.925, 0.908, 0.881, 0.850, 0.818,
         0.784, 0.751, 0.718, 0.685, 0.658, 0.628, 0.603, 0.580, 0.558,
         0.538, 0.522, 0.506, 0.490, 0.478, 0.467, 0.457, 0.448, 0.438,
         0.431, 0.424, 0.420, 0.414, 0.411, 0.406)
  t <- 10 * (0:32)
  ls_problem("osborne1", 17, c(0.5, 1.5, -1, 0.01, 0.02),
    function(x) y - (x[1] + x[2] * exp(-t * x[4]) + x[3] * exp(-t * x[5])),
    function(x) {
      e4 <- exp(-t * x[4]); e5 <- exp(-t * x[5])
      cbind(-1, -e4, -e5, x[2] * t * e4, x[3] * t * e5)
    },
    fstar = 5.46489e-5)
}

mgh_biggs_exp6 <- function() {
  t <- 0.1 * (1:13)
  y <- exp(-t) - 5 * exp(-10 * t) + 3 * exp(-4 * t)
  ls_problem("biggs_exp6", 18, c(1, 2, 1, 1, 1, 1),
    function(x) x[3] * exp(-t * x[1]) - x[4] * exp(-t * x[2]) +
                x[6] * exp(-t * x[5]) - y,
    function(x) {
      e1 <- exp(-t * x[1]); e2 <- exp(-t * x[2]); e5 <- exp(-t * x[5])
      cbind(-t * x[3] * e1, t * x[4] * e2, e1, -e2, -t * x[6] * e5, e5)
    },
    fstar = c(0, 5.65565e-3), xstar = c(1, 10, 1, 5, 4, 3),
    note = "m = 13; local minimum 5.65565e-3")
}

mgh_osborne2 <- function() {
  y <- c(1.366, 1.191, 1.112, 1.013, 0.991, 0.885, 0.831, 0.847, 0.786,
         0.725, 0.746, 0.679, 0.608, 0.655, 0.616, 0.606, 0.602, 0.626,
         0.651, 0.724, 0.649, 0.649, 0.694, 0.644, 0.624, 0.661, 0.612,
         0.558, 0.533, 0.495, 0.500, 0.423, 0.395, 0.375, 0.372, 0.391,
         0.396, 0.405, 0.428, 0.429, 0.523, 0.562, 0.607, 0.653, 0.672,
         0.708, 0.633, 0.668, 0.645, 0.632, 0.591, 0.559, 0.597, 0.625,
         0.739, 0.710, 0.729, 0.720, 0.636, 0.581, 0.428, 0.292, 0.162,
         0.098, 0.054)
  t <- (0:64) / 10
  ls_problem("osborne2", 19, c(1.3, 0.65, 0.65, 0.7, 0.6, 3, 5, 7, 2, 4.5, 5.5),
    function(x) y - (x[1] * exp(-t * x[5]) + x[2] * exp(-(t - x[9])^2 * x[6]) +
                     x[3] * exp(-(t - x[10])^2 * x[7]) +
                     x[4] * exp(-(t - x[11])^2 * x[8])),
    function(x) {
      e1 <- exp(-t * x[5])
      e2 <- exp(-(t - x[9])^2 * x[6])
      e3 <- exp(-(t - x[10])^2 * x[7])
      e4 <- exp(-(t - x[11])^2 * x[8])
      -cbind(e1, e2, e3, e4, -t * x[1] * e1,
             -(t - x[9])^2 * x[2] * e2, -(t - x[10])^2 * x[3] * e3,
             -(t - x[11])^2 * x[4] * e4,
             2 * (t - x[9]) * x[6] * x[2] * e2,
             2 * (t - x[10]) * x[7] * x[3] * e3,
             2 * (t - x[11]) * x[8] * x[4] * e4)
    },
    fstar = 4.01377e-2)
}

# Watson: n between 2 and 31, m = 31.
mgh_watson <- function(n) {
  fstar <- switch(as.character(n), "6" = 2.28767e-3, "9" = 1.39976e-6,
                  "12" = 4.72238e-10, stop("no published minimum for n = ", n))
  t <- (1:29) / 29
  j <- 1:n
  # powers[i, j] = t_i^(j - 1)
  powers <- outer(t, j - 1, `^`)
  dpowers <- cbind(0, outer(t, j[-1] - 2, `^`) %*% diag(j[-1] - 1, n - 1))
  ls_problem(paste0("watson_", n), 20, numeric(n),
    function(x) {
      s <- drop(powers %*% x)
      c(drop(dpowers %*% x) - s^2 - 1, x[1], x[2] - x[1]^2 - 1)
    },
    function(x) {
      s <- drop(powers %*% x)
      rbind(dpowers - 2 * s * powers,
            c(1, numeric(n - 1)),
            c(-2 * x[1], 1, numeric(n - 2)))
    },
    fstar = fstar)
}

# Penalty II: m = 2n; exp(i/10) overflows for large n, so it is used at
# the sizes for which the minimum is published.
mgh_penalty2 <- function(n) {
  fstar <- switch(as.character(n), "4" = 9.37629e-6, "10" = 2.93660e-4,
                  stop("no published minimum for n = ", n))
  a <- 1e-5
  sa <- sqrt(a)
  i <- 2:n
  y <- exp(i / 10) + exp((i - 1) / 10)
  w <- n - (1:n) + 1
  ls_problem(paste0("penalty2_", n), 24, rep(0.5, n),
    function(x) c(x[1] - 0.2,
                  sa * (exp(x[i] / 10) + exp(x[i - 1] / 10) - y),
                  sa * (exp(x[2:n] / 10) - exp(-1 / 10)),
                  sum(w * x^2) - 1),
    function(x) {
      e <- exp(x / 10) / 10
      J <- matrix(0, 2 * n, n)
      J[1, 1] <- 1
      J[cbind(i, i)] <- sa * e[i]
      J[cbind(i, i - 1)] <- sa * e[i - 1]
      J[cbind(n + 1:(n - 1), 2:n)] <- sa * e[2:n]
      J[2 * n, ] <- 2 * w * x
      J
    },
    fstar = fstar)
}

# Chebyquad with m = n: residual i is the mean of the shifted Chebyshev
# polynomial T_i over the x_j minus its integral over [0, 1].
mgh_chebyquad <- function(n) {
  fstar <- switch(as.character(n), "8" = 3.51687e-3, "9" = 0, "10" = 6.50395e-3,
                  stop("no published minimum for n = ", n))
  i <- 1:n
  integral <- ifelse(i %% 2 == 0, -1 / (i^2 - 1), 0)
  # Returns T (n x n: T[i, j] = T_i(x_j)) and its derivative matrix.
  cheb <- function(x) {
    y <- 2 * x - 1
    T <- dT <- matrix(0, n, n)
    tm1 <- rep(1, n); dtm1 <- numeric(n)
    tk <- y; dtk <- rep(2, n)
    T[1, ] <- tk; dT[1, ] <- dtk
    for (k in seq_len(n - 1)) {
      tn <- 2 * y * tk - tm1
      dtn <- 4 * tk + 2 * y * dtk - dtm1
      tm1 <- tk; dtm1 <- dtk; tk <- tn; dtk <- dtn
      T[k + 1, ] <- tk; dT[k + 1, ] <- dtk
    }
    list(T = T, dT = dT)
  }
  ls_problem(paste0("chebyquad_", n), 35, i / (n + 1),
    function(x) rowMeans(cheb(x)$T) - integral,
    function(x) cheb(x)$dT / n,
    fstar = fstar)
}

# Brown almost-linear is scalable, but the product of all x_j underflows at
# the start for large n, so it is used at n = 10 and 100.
mgh_brown_almost_linear <- function(n) {
  x0 <- rep(0.5, n)
  resid <- function(x) c(x[-n] + sum(x) - (n + 1), prod(x) - 1)
  # prod over j != k, without dividing by x_k
  prod_except <- function(x) {
    left <- c(1, cumprod(x[-n]))
    right <- rev(c(1, cumprod(rev(x)[-n])))
    left * right
  }
  fn <- function(x) sum(resid(x)^2)
  gr <- function(x) {
    r <- resid(x)
    s <- sum(r[-n])
    2 * (s + c(r[-n], 0)) + 2 * r[n] * prod_except(x)
  }
  mgh_problem(paste0("brown_almost_linear_", n), 27, x0, fn, gr,
              fstar = c(0, 1),
              note = "f = 1 at (0, ..., 0, n + 1)")
}
