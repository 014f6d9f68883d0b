# Constructors shared by the test-problem definitions in this folder.
# A problem instance is a plain list:
#   name    short label, e.g. "rosenbrock" or "ext_rosenbrock_100"
#   mgh     number in the Moré–Garbow–Hillstrom (1981) collection
#   n       number of variables
#   x0      standard starting point
#   fn, gr  objective and its analytic gradient
#   fstar   accepted minimum values: the first is the global (or best
#           published) one, later entries are other published local minima
#   xstar   a minimizer when it is known exactly (else NULL)
#   note    anything a reader of the results should know
# Least-squares problems are given by residuals r(x) and Jacobian J(x);
# f = sum(r^2) and g = 2 J'r.

mgh_problem <- function(name, mgh, x0, fn, gr, fstar, xstar = NULL,
                        note = "") {
  stopifnot(is.numeric(x0), is.function(fn), is.function(gr),
            is.numeric(fstar), length(fstar) >= 1)
  list(name = name, mgh = mgh, n = length(x0), x0 = as.numeric(x0),
       fn = fn, gr = gr, fstar = fstar, xstar = xstar, note = note)
}

# Build fn and gr from a residual function and its Jacobian (m x n matrix).
ls_problem <- function(name, mgh, x0, residual, jacobian, fstar,
                       xstar = NULL, note = "") {
  force(residual); force(jacobian)
  fn <- function(x) sum(residual(x)^2)
  gr <- function(x) 2 * drop(crossprod(jacobian(x), residual(x)))
  mgh_problem(name, mgh, x0, fn, gr, fstar, xstar, note)
}

# v[i + d] with zeros outside 1..length(v); used by the banded problems.
shift_vec <- function(v, d) {
  n <- length(v)
  if (abs(d) >= n) return(numeric(n))
  if (d > 0) c(v[(1 + d):n], numeric(d)) else c(numeric(-d), v[1:(n + d)])
}
