# Bounded variants of the Moré–Garbow–Hillstrom collection of bench/problems/.
# Each box is derived from an unconstrained minimizer x* (the published one
# where the problem gives it, else the point of a tight unconstrained run):
#   cut  a seeded third of the variables (at least one) is cut off from x*,
#        half of them from above (upper = x* - 0.5 |x*| - 0.1) and half from
#        below (lower = x* + 0.5 |x*| + 0.1), the others free: x* is outside
#        the box and some bounds are active at the bounded minimizer;
#   box  every variable in [min(x0, x*) - d, max(x0, x*) + d] with
#        d = 0.5 + 0.1 |x0 - x*|: the box holds the start and x*, so the
#        bounds matter only on the way.
# Plus the classic bounded Rosenbrock: every second variable <= 0.5, whose
# minimizer has all of those on their bound (f = n / 8).

bounded_seed <- 20261222L

# The unconstrained minimizer used to place a box.
mgh_minimizer <- function(p) {
  if (!is.null(p$xstar)) return(p$xstar)
  if (p$n <= 100) {
    r <- nlminb(p$x0, p$fn, p$gr, control = list(eval.max = 20000, iter.max = 10000,
                                                 rel.tol = 1e-15, x.tol = 1e-15))
    return(r$par)
  }
  optim(p$x0, p$fn, p$gr, method = "L-BFGS-B",
        control = list(maxit = 10000, factr = 10, pgtol = 0))$par
}

# A per-problem seed, so that a problem's box does not depend on which other
# problems are in the run.
name_seed <- function(name) bounded_seed + sum(utf8ToInt(name) * seq_along(utf8ToInt(name)))

mgh_cut <- function(p, xstar = mgh_minimizer(p)) {
  set.seed(name_seed(p$name))
  k <- max(1L, round(p$n / 3))
  cut <- sample.int(p$n, k)
  from_above <- cut[seq_len(ceiling(k / 2))]
  from_below <- setdiff(cut, from_above)
  lower <- rep(-Inf, p$n); upper <- rep(Inf, p$n)
  upper[from_above] <- xstar[from_above] - 0.5 * abs(xstar[from_above]) - 0.1
  lower[from_below] <- xstar[from_below] + 0.5 * abs(xstar[from_below]) + 0.1
  bounded_problem(p, paste0(p$name, "_cut"), lower, upper, "cut",
                  family = sub("_[0-9e+]+$", "", p$name), kind = "mgh",
                  note = sprintf("%d of %d variables cut off from x*", k, p$n))
}

mgh_hold <- function(p, xstar = mgh_minimizer(p)) {
  d <- 0.5 + 0.1 * abs(p$x0 - xstar)
  bounded_problem(p, paste0(p$name, "_box"), pmin(p$x0, xstar) - d,
                  pmax(p$x0, xstar) + d, "box",
                  family = sub("_[0-9e+]+$", "", p$name), kind = "mgh",
                  note = "box holds x0 and x*")
}

mgh_rosenbrock_half_bounded <- function(n) {
  p <- mgh_ext_rosenbrock(n)
  upper <- rep(Inf, n); upper[seq(2, n, by = 2)] <- 0.5
  bounded_problem(p, paste0("ext_rosenbrock_", format(n, scientific = n >= 1e5), "_even_le_half"),
                  -Inf, upper, "cut", family = "ext_rosenbrock_even_le_half", kind = "mgh",
                  note = "x[2i] <= 0.5: all of them active, f = n/8")
}

# The collection: cut and box variants of the fixed-size problems and of the
# scalable ones at n = 100; cut variants of all scalable ones and box
# variants of half of them at n = 1e4; `large` adds cut variants at 1e5-1e6
# whose x* is known (no run is needed to place the box) and the classic
# bounded Rosenbrock at 1e6. (Extended Powell cut at 1e5 was tried: no
# solver, velmo or peer, ended within the 10 s per run.)
bounded_mgh_collection <- function(large = TRUE) {
  small <- c(mgh_fixed_set(), mgh_scalable_set(100))
  mid <- mgh_scalable_set(10000)
  out <- c(lapply(small, mgh_cut), lapply(small, mgh_hold),
           list(mgh_rosenbrock_half_bounded(100)),
           lapply(mid, mgh_cut), lapply(mid[c(1, 3, 5, 7, 9)], mgh_hold),
           list(mgh_rosenbrock_half_bounded(10000)))
  if (large)
    out <- c(out, list(mgh_cut(mgh_ext_rosenbrock(1e5)),
                       mgh_cut(mgh_penalty1(1e5)), mgh_cut(mgh_linear_full_rank(1e6)),
                       mgh_rosenbrock_half_bounded(1e6)))
  out
}
