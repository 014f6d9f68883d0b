# The shape of a bounded problem and what the benchmark computes from a box:
# the projection, the projected gradient (the first-order optimality measure)
# and the KKT summary of a point. A bounded problem is the plain list of
# bench/problems/ (name, n, x0, fn, gr, note) with
#   lower, upper  the box (length n, -Inf/Inf where a side is free)
#   variant       "cut" (bounds that cut off the unconstrained minimizer),
#                 "box" (a box that holds it), or "model" (the bounds a
#                 statistical model has by its nature)
#   family, kind  as in bench/defaults.R (kind "mgh" or "workload")
#   fstar         NULL: the benchmark takes the best f that a run reaches
#                 at a point that passes the KKT check
# x0 is moved into the box, so that every solver starts from the same
# feasible point.

project_box <- function(x, lower, upper) pmin(pmax(x, lower), upper)

bounded_problem <- function(base, name, lower, upper, variant, family, kind,
                            x0 = base$x0, note = "") {
  n <- length(x0)
  lower <- rep_len(as.numeric(lower), n)
  upper <- rep_len(as.numeric(upper), n)
  stopifnot(all(lower <= upper))
  list(name = name, n = n, x0 = project_box(as.numeric(x0), lower, upper),
       fn = base$fn, gr = base$gr, lower = lower, upper = upper,
       variant = variant, family = family, kind = kind, fstar = NULL,
       note = note)
}

# P(x - g) - x: zero exactly at a first-order point of the box.
projected_gradient <- function(x, g, lower, upper)
  project_box(x - g, lower, upper) - x

# The point counts as a KKT point when its max-abs projected gradient is at
# most kkt_tolerance(f); gradients of the problems here scale with |f|
# (sums over observations), hence the relative form.
kkt_tolerance <- function(f) 1e-4 * (1 + abs(f))

kkt_summary <- function(p, x) {
  g <- p$gr(x)
  pg <- projected_gradient(x, g, p$lower, p$upper)
  f <- p$fn(x)
  at_lower <- x <= p$lower
  at_upper <- x >= p$upper
  free <- !at_lower & !at_upper
  list(f = f, pg = max(abs(pg)),
       free_grad = if (any(free)) max(abs(g[free])) else 0,
       at_lower = sum(at_lower), at_upper = sum(at_upper),
       # Multipliers of the wrong sign (g < 0 at a lower bound pushes into
       # the box): a point on a bound that should have left it.
       wrong_sign = sum(at_lower & !at_upper & g < 0) + sum(at_upper & !at_lower & g > 0),
       kkt = is.finite(f) && all(is.finite(g)) && max(abs(pg)) <= kkt_tolerance(f))
}

# How far a point is outside the box (0 inside), for the wrappers of fn and
# gr that count the calls outside: only the sides that are finite are
# compared.
box_violation <- function(lower, upper) {
  lo <- which(is.finite(lower)); up <- which(is.finite(upper))
  l <- lower[lo]; u <- upper[up]
  function(x) {
    below <- if (length(lo)) max(0, l - x[lo]) else 0
    above <- if (length(up)) max(0, x[up] - u) else 0
    max(below, above)
  }
}
