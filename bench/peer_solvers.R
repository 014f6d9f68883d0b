# The peers of the benchmarks (bench/peers.R, bench/defaults.R): for each,
# its label, package, whether it keeps an n x n matrix (`dense`: not run
# above the benchmark's dense limit), an optional largest n (`max_n`), the
# settings as text, and run(x0, fn, gr) returning par, code and message;
# those that take bounds also have bounded(x0, fn, gr, lower, upper), the
# same call with the box (bench/bounded.R).
# `maxit` and `max_evals` are the budgets every solver of a run gets.
peer_solver_table <- function(maxit, max_evals) {
    lbfgsb_control <- list(maxit = maxit, pgtol = 1e-8, factr = 10)
    nlminb_control <- list(iter.max = maxit, eval.max = max_evals, rel.tol = 1e-12)
    nloptr_lbfgs_opts <- list(algorithm = "NLOPT_LD_LBFGS", maxeval = max_evals,
                              ftol_rel = 1e-12, xtol_rel = 1e-12)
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
          r <- optim(x0, fn, gr, method = "L-BFGS-B", control = lbfgsb_control)
          list(par = r$par, code = r$convergence, message = r$message)
        },
        bounded = function(x0, fn, gr, lower, upper) {
          r <- optim(x0, fn, gr, method = "L-BFGS-B", lower = lower, upper = upper,
                     control = lbfgsb_control)
          list(par = r$par, code = r$convergence, message = r$message)
        }),
      nlminb = list(label = "nlminb", pkg = "stats", dense = TRUE,
        settings = sprintf("iter.max = %d, eval.max = %d, rel.tol = 1e-12", maxit, max_evals),
        run = function(x0, fn, gr) {
          r <- nlminb(x0, fn, gr, control = nlminb_control)
          list(par = r$par, code = r$convergence, message = r$message)
        },
        bounded = function(x0, fn, gr, lower, upper) {
          r <- nlminb(x0, fn, gr, lower = lower, upper = upper, control = nlminb_control)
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
          r <- lbfgsb3c::lbfgsb3c(x0, fn, gr, control = lbfgsb_control)
          list(par = r$par, code = r$convergence, message = r$message)
        },
        bounded = function(x0, fn, gr, lower, upper) {
          r <- lbfgsb3c::lbfgsb3c(x0, fn, gr, lower = lower, upper = upper,
                                  control = lbfgsb_control)
          list(par = r$par, code = r$convergence, message = r$message)
        }),
      # nloptr overflows the C stack at n = 1e6 (a crash, not an error).
      nloptr_lbfgs = list(label = "nloptr LBFGS", pkg = "nloptr", dense = FALSE, max_n = 1e5,
        settings = sprintf('"NLOPT_LD_LBFGS", maxeval = %d, ftol_rel = 1e-12, xtol_rel = 1e-12', max_evals),
        run = function(x0, fn, gr) {
          r <- nloptr::nloptr(x0, fn, gr, opts = nloptr_lbfgs_opts)
          list(par = r$solution, code = r$status, message = r$message)
        },
        bounded = function(x0, fn, gr, lower, upper) {
          r <- nloptr::nloptr(x0, fn, gr, lb = lower, ub = upper, opts = nloptr_lbfgs_opts)
          list(par = r$solution, code = r$status, message = r$message)
        })
    )
}

# The peers of the bounded benchmark: those of peer_solver_table() that take
# bounds, with bounded() as their run, and the bounded codes that only that
# benchmark runs. ucminf takes no bounds.
bounded_peer_solver_table <- function(maxit, max_evals) {
    shared <- Filter(function(s) !is.null(s$bounded), peer_solver_table(maxit, max_evals))
    shared <- lapply(shared, function(s) { s$run <- s$bounded; s$bounded <- NULL; s })
    c(shared, list(
      # nloptr overflows the C stack at n = 1e6, as its LBFGS does.
      nloptr_tnewton = list(label = "nloptr TNEWTON", pkg = "nloptr", dense = FALSE, max_n = 1e5,
        settings = sprintf('"NLOPT_LD_TNEWTON", maxeval = %d, ftol_rel = 1e-12, xtol_rel = 1e-12', max_evals),
        run = function(x0, fn, gr, lower, upper) {
          r <- nloptr::nloptr(x0, fn, gr, lb = lower, ub = upper,
                              opts = list(algorithm = "NLOPT_LD_TNEWTON", maxeval = max_evals,
                                          ftol_rel = 1e-12, xtol_rel = 1e-12))
          list(par = r$solution, code = r$status, message = r$message)
        }),
      # Rcgmin and Rvmmin keep their own stopping tests (no tolerance to set
      # to the others'); their evaluation caps are their defaults, which
      # grow with maxit. Rcgmin's bounds are handled in loops over the
      # variables in R: above 1e4 variables 6 of its 7 runs were stopped by
      # the benchmark's clock, so it is not run there.
      rcgmin = list(label = "optimx Rcgmin", pkg = "optimx", dense = FALSE, max_n = 1e4,
        settings = sprintf("maxit = %d, other settings at their defaults", maxit),
        run = function(x0, fn, gr, lower, upper) {
          r <- optimx::Rcgmin(x0, fn, gr, lower = lower, upper = upper,
                              control = list(maxit = maxit))
          list(par = r$par, code = r$convergence, message = r$message)
        }),
      rvmmin = list(label = "optimx Rvmmin", pkg = "optimx", dense = TRUE,
        settings = sprintf("maxit = %d, maxfeval = %d, other settings at their defaults",
                           maxit, max_evals),
        run = function(x0, fn, gr, lower, upper) {
          # Rvmmin prints a line of its own ("trace= 0") when given bounds.
          utils::capture.output(
            r <- optimx::Rvmmin(x0, fn, gr, lower = lower, upper = upper,
                                control = list(maxit = maxit, maxfeval = max_evals)))
          list(par = r$par, code = r$convergence, message = r$message)
        })))
}
