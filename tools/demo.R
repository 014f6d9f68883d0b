# The built-in example of `make demo`: the extended Rosenbrock function with
# 1,000 variables, minimized by velmo() and, for comparison, by optim()'s
# L-BFGS-B and CG methods.
#
#   Rscript tools/demo.R [library]

args <- commandArgs(trailingOnly = TRUE)
if (length(args) >= 1L) .libPaths(c(args[1], .libPaths()))
suppressPackageStartupMessages(library(Rvelmo2))
options(width = 120)

n <- 1000L
odd <- seq.int(1L, n, by = 2L)
even <- odd + 1L
fn <- function(x) sum(100 * (x[even] - x[odd]^2)^2 + (1 - x[odd])^2)
gr <- function(x) {
    t <- x[even] - x[odd]^2
    g <- numeric(length(x))
    g[odd] <- -400 * x[odd] * t - 2 * (1 - x[odd])
    g[even] <- 200 * t
    g
}
start <- rep(c(-1.2, 1), n / 2)

cat(sprintf("Extended Rosenbrock function, n = %d, start (-1.2, 1, ...); minimum 0 at (1, ..., 1)\n\n", n))

# Runs `f` once for its result, then again until a quarter of a second has
# passed, and reports the mean time per run (single runs are too short for
# the clock).
timed <- function(f) {
    value <- f()
    runs <- 0L
    started <- proc.time()[["elapsed"]]
    repeat {
        f()
        runs <- runs + 1L
        elapsed <- proc.time()[["elapsed"]] - started
        if (elapsed >= 0.25) break
    }
    list(value = value, seconds = elapsed / runs)
}

run <- timed(function() velmo(start, fn, gr))
print(run$value)
cat("\n")

rows <- list()
add_row <- function(solver, f, nf, ng, seconds, code, max_dist) {
    rows[[length(rows) + 1L]] <<- data.frame(
        solver = solver, `final f` = signif(f, 4), `fn evals` = nf,
        `gr evals` = ng, `ms per run` = signif(1e3 * seconds, 3), code = code,
        `max |x - 1|` = signif(max_dist, 3), check.names = FALSE)
}
for (m in c("auto", "cg", "lbfgs", "subspace")) {
    r <- if (m == "auto") run else timed(function() velmo(start, fn, gr, method = m))
    v <- r$value
    add_row(sprintf("velmo %s (%s)", m, v$method), v$value, v$counts[["function"]],
            v$counts[["gradient"]], r$seconds, v$convergence, max(abs(v$par - 1)))
}
for (m in c("L-BFGS-B", "CG")) {
    # optim's iteration caps would stop CG long before convergence.
    r <- timed(function() optim(start, fn, gr, method = m,
                                control = list(maxit = 100000L)))
    v <- r$value
    add_row(sprintf("optim %s", m), v$value, v$counts[["function"]],
            v$counts[["gradient"]], r$seconds, v$convergence, max(abs(v$par - 1)))
}
table <- do.call(rbind, rows)
print(table, row.names = FALSE)
cat("\ncode: velmo's convergence code (0 = gradient tolerance 1e-8 met) or optim's (0 = converged, 1 = maxit reached)\n")
cat("stopped_by of velmo's runs:", paste(vapply(c("auto", "cg", "lbfgs", "subspace"), function(m)
    velmo(start, fn, gr, method = m)$stopped_by, ""), collapse = ", "), "\n")
lib <- if (length(args) >= 1L) normalizePath(args[1]) else "<the library it was installed in>"
cat(sprintf("\nThis build of the package is installed in %s; to use it from R:\n  library(Rvelmo2, lib.loc = \"%s\")\n",
            lib, lib))
