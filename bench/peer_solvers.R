# The peers of the benchmarks (bench/peers.R, bench/defaults.R): for each,
# its label, package, whether it keeps an n x n matrix (`dense`: not run
# above the benchmark's dense limit), an optional largest n (`max_n`), the
# settings as text, and run(x0, fn, gr) returning par, code and message.
# `maxit` and `max_evals` are the budgets every solver of a run gets.
peer_solver_table <- function(maxit, max_evals) {
    list(
      optim_cg = list(label = "optim CG", pkg = "stats", dense = FALSE,
        settings = sprintf("maxit = %d, reltol = 1e-12", maxit),
        run = function(x0, fn, gr) {
          r <- optim(x0, fn, gr, method = "CG", control = list(maxit = maxit, reltol = 1e-12))
          list(par = r$par, code = r$convergence, message = r$message)
        }),
      optim_bfgs = list(label = "optim BFGS", pkg = "stats", dense = TRUE,
        settings = sprintf("maxit = %d, reltol = 1e-12", maxit),
        run = function(x0, fn, gr) {
          r <- optim(x0, fn, gr, method = "BFGS", control = list(maxit = maxit, reltol = 1e-12))
          list(par = r$par, code = r$convergence, message = r$message)
        }),
      optim_lbfgsb = list(label = "optim L-BFGS-B", pkg = "stats", dense = FALSE,
        settings = sprintf("maxit = %d, pgtol = 1e-8, factr = 10", maxit),
        run = function(x0, fn, gr) {
          r <- optim(x0, fn, gr, method = "L-BFGS-B",
                     control = list(maxit = maxit, pgtol = 1e-8, factr = 10))
          list(par = r$par, code = r$convergence, message = r$message)
        }),
      nlminb = list(label = "nlminb", pkg = "stats", dense = TRUE,
        settings = sprintf("iter.max = %d, eval.max = %d, rel.tol = 1e-12", maxit, max_evals),
        run = function(x0, fn, gr) {
          r <- nlminb(x0, fn, gr, control = list(iter.max = maxit, eval.max = max_evals,
                                                 rel.tol = 1e-12))
          list(par = r$par, code = r$convergence, message = r$message)
        }),
      ucminf = list(label = "ucminf", pkg = "ucminf", dense = TRUE,
        settings = sprintf("grtol = 1e-8, xtol = 1e-12, maxeval = %d", max_evals),
        run = function(x0, fn, gr) {
          r <- ucminf::ucminf(x0, fn, gr, control = list(grtol = 1e-8, xtol = 1e-12,
                                                         maxeval = max_evals))
          list(par = r$par, code = r$convergence, message = r$message)
        }),
      lbfgsb3c = list(label = "lbfgsb3c", pkg = "lbfgsb3c", dense = FALSE,
        settings = sprintf("maxit = %d, pgtol = 1e-8, factr = 10", maxit),
        run = function(x0, fn, gr) {
          r <- lbfgsb3c::lbfgsb3c(x0, fn, gr, control = list(maxit = maxit, pgtol = 1e-8,
                                                             factr = 10))
          list(par = r$par, code = r$convergence, message = r$message)
        }),
      # nloptr overflows the C stack at n = 1e6 (a crash, not an error).
      nloptr_lbfgs = list(label = "nloptr LBFGS", pkg = "nloptr", dense = FALSE, max_n = 1e5,
        settings = sprintf('"NLOPT_LD_LBFGS", maxeval = %d, ftol_rel = 1e-12, xtol_rel = 1e-12', max_evals),
        run = function(x0, fn, gr) {
          r <- nloptr::nloptr(x0, fn, gr, opts = list(algorithm = "NLOPT_LD_LBFGS",
                                                      maxeval = max_evals, ftol_rel = 1e-12,
                                                      xtol_rel = 1e-12))
          list(par = r$solution, code = r$status, message = r$message)
        })
    )
}
