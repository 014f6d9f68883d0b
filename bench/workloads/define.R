# The shape of a workload: the same plain list as a problem of
# bench/problems/ (name, n, x0, fn, gr, fstar, note), with
#   family     name shared by the variants of one model (the benchmark keeps
#              a family in one half of its split)
#   reference  function() returning the best f known, computed at tight
#              settings by a method suited to the model (Newton's method for
#              the regressions, a direct solve for the quadratic, tight
#              quasi-Newton runs from the start and from the simulated truth
#              otherwise); the benchmark also takes any better f a solver
#              finds.
# Each workload simulates its data under set.seed() in its builder, so the
# instance is the same in every run. fn and gr keep the linear predictor of
# the last point: a solver that asks for the gradient at the point it just
# evaluated (most do) pays for one product with the design matrix, not two.

workload <- function(name, family, x0, fn, gr, reference, note = "") {
  stopifnot(is.numeric(x0), is.function(fn), is.function(gr),
            is.function(reference))
  list(name = name, family = family, n = length(x0), x0 = as.numeric(x0),
       fn = fn, gr = gr, reference = reference, fstar = NULL, note = note)
}

# A one-entry cache of f(x)'s intermediate result for the gradient.
last_point_cache <- function(compute) {
  force(compute)
  last_x <- NULL
  last <- NULL
  function(x) {
    if (is.null(last_x) || !identical(x, last_x)) {
      last <<- compute(x)
      # A copy: some solvers pass the same vector again, changed in place.
      last_x <<- x + 0
    }
    last
  }
}

# The best of tight runs of two quasi-Newton codes from each start.
tight_reference <- function(fn, gr, starts) {
  vals <- unlist(lapply(starts, function(x0) {
    a <- nlminb(x0, fn, gr, control = list(eval.max = 20000, iter.max = 10000,
                                           rel.tol = 1e-15, x.tol = 1e-15))
    b <- optim(x0, fn, gr, method = "BFGS",
               control = list(maxit = 20000, reltol = 1e-15))
    c(a$objective, fn(a$par), b$value)
  }))
  min(vals[is.finite(vals)])
}
