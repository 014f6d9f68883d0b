#!/usr/bin/env Rscript
# Peer benchmark: velmo's three methods against other R optimizers on the
# Moré–Garbow–Hillstrom problems of bench/problems/.
#
#   Rscript bench/peers.R            full run; writes bench/RESULTS.md and
#                                    bench/perf-profile.png
#   Rscript bench/peers.R --quick    fixed-size problems and n = 100 only,
#                                    one timing run each, 10 s cap per run;
#                                    writes to a temporary folder unless
#                                    --out is given
# Options:
#   --out=DIR         where RESULTS.md and perf-profile.png go
#   --only=REGEX      problems whose name matches
#   --solvers=a,b     solver keys (see `solvers` below)
#   --time-limit=S    wall-clock cap per run in seconds (default 60; quick 10)
#   --velmo-lib=DIR   library holding Rvelmo2 (default $RVELMO2_LIB, else
#                     /tmp/build-p/rlib, else the normal library path)
#   --peer-lib=DIR    private library holding the CRAN peers (default
#                     $RVELMO_PEERLIB, else /tmp/peerlib)
#
# The CRAN peers (ucminf, lbfgsb3c, nloptr) are benchmark-only: install them
# into a private library, e.g.
#   Rscript -e 'install.packages(c("ucminf","lbfgsb3c","nloptr"), lib = "/tmp/peerlib")'
# A solver whose package is missing is skipped and listed as such.
#
# Every solver gets the same counting wrappers around fn and gr, so the
# counts are the calls really made; "solved" is judged on f recomputed at the
# returned point.

args <- commandArgs(trailingOnly = TRUE)
opt <- function(name, default = NULL) {
  hit <- grep(paste0("^--", name, "="), args, value = TRUE)
  if (length(hit)) sub(paste0("^--", name, "="), "", hit[length(hit)]) else default
}
quick <- "--quick" %in% args

file_arg <- sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))
bench_dir <- if (length(file_arg)) dirname(normalizePath(file_arg)) else "bench"
Sys.setenv(RVELMO_PROBLEMS_DIR = file.path(bench_dir, "problems"))
source(file.path(bench_dir, "problems", "load.R"))
source(file.path(bench_dir, "peer_solvers.R"))

out_dir <- opt("out", if (quick) file.path(tempdir(), "peers-quick") else bench_dir)
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)
time_limit <- as.numeric(opt("time-limit", if (quick) 10 else 60))
# Runs shorter than this are repeated (counts come from the first run) so
# that the time column is not dominated by the clock's resolution.
min_timing <- if (quick) 0 else 0.2
max_reps <- 50L

# ---- solvers -------------------------------------------------------------

velmo_lib <- opt("velmo-lib", Sys.getenv("RVELMO2_LIB", "/tmp/build-p/rlib"))
peer_lib <- opt("peer-lib", Sys.getenv("RVELMO_PEERLIB", "/tmp/peerlib"))
lib_paths <- function(dir) if (dir.exists(dir)) c(dir, .libPaths()) else .libPaths()

have_pkg <- function(pkg, dir) {
  suppressWarnings(requireNamespace(pkg, lib.loc = lib_paths(dir), quietly = TRUE))
}
have_velmo <- have_pkg("Rvelmo2", velmo_lib)
pkg_version <- function(pkg) as.character(utils::packageVersion(pkg, lib.loc = lib_paths(
  if (pkg == "Rvelmo2") velmo_lib else peer_lib)))

maxit <- 10000L
max_evals <- 20000L

# Dense quasi-Newton codes keep an n x n matrix (800 MB at n = 10,000) and
# spend O(n^2) per iteration; they are not run above this size.
dense_limit <- 1000L

velmo_solver <- function(method) {
  list(label = sprintf("velmo %s", method), pkg = "Rvelmo2", velmo = TRUE,
       dense = FALSE,
       settings = sprintf('method = "%s", control = list(maxit = %d); grad_tol 1e-8 (max-abs gradient), other defaults', method, maxit),
       run = function(x0, fn, gr) {
         r <- Rvelmo2::velmo(x0, fn, gr, method = method,
                             control = list(maxit = maxit))
         list(par = r$par, code = r$convergence, message = r$message)
       })
}

solvers <- list(
  velmo_auto = velmo_solver("auto"),
  velmo_cg = velmo_solver("cg"),
  velmo_lbfgs = velmo_solver("lbfgs")
)
solvers <- c(solvers, peer_solver_table(maxit, max_evals))

wanted <- opt("solvers")
if (!is.null(wanted)) {
  keys <- strsplit(wanted, ",", fixed = TRUE)[[1]]
  unknown <- setdiff(keys, names(solvers))
  if (length(unknown)) stop("unknown solver key(s): ", paste(unknown, collapse = ", "),
                            "; valid: ", paste(names(solvers), collapse = ", "))
  solvers <- solvers[keys]
}
available <- vapply(solvers, function(s) {
  if (s$pkg == "stats") TRUE
  else if (s$pkg == "Rvelmo2") have_velmo
  else have_pkg(s$pkg, peer_lib)
}, TRUE)
missing_solvers <- names(solvers)[!available]
solvers <- solvers[available]
if (length(missing_solvers))
  message("skipping (package not installed): ", paste(missing_solvers, collapse = ", "))
is_velmo <- vapply(solvers, function(s) isTRUE(s$velmo), TRUE)

# ---- problems ------------------------------------------------------------

probs <- mgh_collection(sizes = if (quick) 100 else c(100, 10000))
only <- opt("only")
if (!is.null(only)) probs <- probs[grepl(only, names(probs))]
if (!length(probs)) stop("no problem matches --only")

tol_for <- function(fstar) 1e-5 * (1 + abs(fstar))
meets <- function(f, fstar) is.finite(f) && any(f - fstar <= tol_for(fstar))
below <- function(f, fstar) is.finite(f) && f < fstar[1] - tol_for(fstar[1])

# ---- running -------------------------------------------------------------

run_once <- function(p, s) {
  counts <- c(f = 0, g = 0)
  fn <- function(x) { counts[["f"]] <<- counts[["f"]] + 1; p$fn(x) }
  gr <- function(x) { counts[["g"]] <<- counts[["g"]] + 1; p$gr(x) }
  t0 <- proc.time()[["elapsed"]]
  setTimeLimit(elapsed = time_limit, transient = TRUE)
  out <- tryCatch(withCallingHandlers(s$run(p$x0, fn, gr),
                                      warning = function(w) invokeRestart("muffleWarning")),
                  error = function(e) list(error = conditionMessage(e)))
  setTimeLimit()
  elapsed <- proc.time()[["elapsed"]] - t0
  list(out = out, counts = counts, elapsed = elapsed)
}

run_case <- function(p, key) {
  s <- solvers[[key]]
  base <- list(problem = p$name, n = p$n, solver = key, f = NA_real_,
               nf = NA_real_, ng = NA_real_, time = NA_real_, solved = FALSE,
               ginf = NA_real_, status = "", code = NA_real_, message = "")
  if (isTRUE(s$dense) && p$n > dense_limit) {
    base$status <- "skipped"
    base$message <- sprintf("dense method, n > %d", dense_limit)
    return(base)
  }
  invisible(gc(FALSE))
  first <- run_once(p, s)
  base$nf <- first$counts[["f"]]
  base$ng <- first$counts[["g"]]
  base$time <- first$elapsed
  if (!is.null(first$out$error)) {
    timeout <- grepl("time limit", first$out$error)
    base$status <- if (timeout) "timeout" else "error"
    base$message <- first$out$error
    return(base)
  }
  par <- first$out$par
  if (length(par) == p$n && all(is.finite(par))) {
    base$f <- p$fn(par)
    base$ginf <- max(abs(p$gr(par)))
  }
  base$code <- suppressWarnings(as.numeric(first$out$code))
  base$message <- paste(first$out$message, collapse = " ")
  base$solved <- meets(base$f, p$fstar)
  base$status <- if (base$solved) "solved" else "failed"
  if (first$elapsed < min_timing) {
    reps <- min(max_reps, ceiling(min_timing / max(first$elapsed, 1e-4)))
    total <- first$elapsed
    for (r in seq_len(reps - 1)) total <- total + run_once(p, s)$elapsed
    base$time <- total / reps
  }
  base
}

t_start <- proc.time()[["elapsed"]]
rows <- list()
for (p in probs) {
  for (key in names(solvers)) {
    r <- run_case(p, key)
    rows[[length(rows) + 1]] <- as.data.frame(r, stringsAsFactors = FALSE)
    cat(sprintf("%-26s %-14s %-8s f=%-12.6g nf=%-6s ng=%-6s %8.1f ms\n",
                p$name, key, r$status, r$f, format(r$nf), format(r$ng),
                1000 * r$time))
  }
}
res <- do.call(rbind, rows)
total_time <- proc.time()[["elapsed"]] - t_start

# ---- analysis ------------------------------------------------------------

res$evals <- res$nf + res$ng
solver_keys <- names(solvers)
prob_names <- names(probs)
velmo_keys <- solver_keys[is_velmo]
peer_keys <- solver_keys[!is_velmo]

cell <- function(pname, key, what) {
  r <- res[res$problem == pname & res$solver == key, ]
  r[[what]]
}
metric_matrix <- function(what) {
  m <- matrix(Inf, length(prob_names), length(solver_keys),
              dimnames = list(prob_names, solver_keys))
  for (i in seq_len(nrow(res))) {
    if (res$solved[i]) m[res$problem[i], res$solver[i]] <- res[[what]][i]
  }
  m
}
evals_m <- metric_matrix("evals")
time_m <- metric_matrix("time")
# Floor times at the clock's resolution so that ratios stay finite.
time_m[is.finite(time_m)] <- pmax(time_m[is.finite(time_m)], 1e-4)

best_peer <- function(m, pname) {
  if (!length(peer_keys)) return(list(value = Inf, key = NA_character_))
  v <- m[pname, peer_keys]
  if (all(!is.finite(v))) return(list(value = Inf, key = NA_character_))
  list(value = min(v), key = peer_keys[which.min(v)])
}

# ---- performance profile -------------------------------------------------

profile_curves <- function(m) {
  best <- apply(m, 1, min)
  keep <- is.finite(best)
  ratios <- sweep(m[keep, , drop = FALSE], 1, best[keep], "/")
  list(ratios = ratios, nprob = nrow(m))
}

solver_colors <- c(velmo_auto = "#d62728", velmo_cg = "#ff7f0e",
                   velmo_lbfgs = "#8c564b", optim_cg = "#1f77b4",
                   optim_bfgs = "#17becf",
                   optim_lbfgsb = "#2ca02c", nlminb = "#9467bd",
                   ucminf = "#e377c2", lbfgsb3c = "#7f7f7f",
                   nloptr_lbfgs = "#bcbd22")
solver_lty <- ifelse(solver_keys %in% velmo_keys, 1, 2)

plot_profile <- function(m, main) {
  pc <- profile_curves(m)
  finite <- pc$ratios[is.finite(pc$ratios)]
  tau_max <- max(2, if (length(finite)) max(finite) else 2)
  taus <- 2^seq(0, log2(tau_max) * 1.05, length.out = 400)
  plot(NA, xlim = range(log2(taus)), ylim = c(0, 1), xaxt = "n",
       xlab = expression(tau ~ "(ratio to the best solver, log scale)"),
       ylab = "fraction of problems within ratio", main = main)
  ticks <- 0:ceiling(log2(tau_max) * 1.05)
  axis(1, at = ticks, labels = 2^ticks)
  abline(h = seq(0, 1, 0.2), col = "grey90")
  for (j in seq_along(solver_keys)) {
    r <- pc$ratios[, j]
    y <- vapply(taus, function(t) sum(r <= t) / pc$nprob, 0)
    lines(log2(taus), y, type = "s", col = solver_colors[solver_keys[j]],
          lty = solver_lty[j], lwd = if (solver_keys[j] %in% velmo_keys) 2.5 else 1.8)
  }
  legend("bottomright", legend = vapply(solvers, `[[`, "", "label"),
         col = solver_colors[solver_keys], lty = solver_lty, lwd = 2,
         bg = "white", cex = 0.8)
}

small <- vapply(probs, function(p) p$n <= dense_limit, TRUE)
png(file.path(out_dir, "perf-profile.png"), width = 1400, height = 1100, res = 110)
par(mfrow = c(2, 2), mar = c(4.5, 4.5, 3, 1))
plot_profile(evals_m, sprintf("Evaluations (fn + gr), all %d problems", length(probs)))
plot_profile(time_m, sprintf("Time, all %d problems", length(probs)))
if (any(small)) {
  plot_profile(evals_m[small, , drop = FALSE],
               sprintf("Evaluations, the %d problems with n <= %d", sum(small), dense_limit))
  plot_profile(time_m[small, , drop = FALSE],
               sprintf("Time, the %d problems with n <= %d", sum(small), dense_limit))
}
invisible(dev.off())

# ---- report --------------------------------------------------------------

fmt_num <- function(x, digits = 4) {
  ifelse(is.na(x), "–", trimws(formatC(x, digits = digits, format = "g")))
}
# milliseconds to three significant digits
fmt_ms <- function(t) {
  ifelse(is.na(t), "–", trimws(formatC(1000 * t, digits = 3, format = "fg")))
}
md_table <- function(df) {
  header <- paste0("| ", paste(names(df), collapse = " | "), " |")
  sep <- paste0("|", paste(rep(" --- |", ncol(df)), collapse = ""))
  cells <- vapply(df, function(col) trimws(as.character(col)), character(nrow(df)))
  cells <- matrix(cells, nrow = nrow(df))
  body <- apply(cells, 1, function(r) paste0("| ", paste(r, collapse = " | "), " |"))
  c(header, sep, body)
}

lines_out <- character()
add <- function(...) lines_out <<- c(lines_out, ...)

git_rev <- tryCatch(system2("git", c("-C", bench_dir, "rev-parse", "--short", "HEAD"),
                            stdout = TRUE, stderr = FALSE), error = function(e) "?",
                    warning = function(w) "?")
cpu <- tryCatch({
  l <- grep("^model name", readLines("/proc/cpuinfo"), value = TRUE)[1]
  sub("^model name\\s*:\\s*", "", l)
}, error = function(e) "unknown", warning = function(w) "unknown")

add("# Peer benchmark: velmo against other R optimizers",
    "",
    sprintf("Generated by `Rscript bench/peers.R%s` on %s (commit %s).",
            if (quick) " --quick" else "", format(Sys.time(), "%Y-%m-%d %H:%M"),
            paste(git_rev, collapse = "")),
    sprintf("Machine: %s, %d cores; %s. Total run time %.0f s.",
            cpu, parallel::detectCores(), R.version.string, total_time),
    "")
add("## Problems",
    "",
    sprintf("%d instances of the Moré–Garbow–Hillstrom unconstrained set (bench/problems/), with analytic gradients",
            length(probs)),
    "checked against central differences by `Rscript bench/problems/check.R`. Scalable problems run at n = 100",
    if (!quick) "and n = 10,000." else "(the quick mode leaves out n = 10,000).",
    "A run counts as **solved** when f, recomputed at the returned point, is within 1e-5·(1 + |f*|) of one of",
    "the minima the collection publishes (some problems have more than one, listed under f*).",
    "Problems marked † already meet that test at the standard start.",
    "")
add("## Solvers and settings",
    "",
    "Each solver gets the same counting wrappers around fn and gr; the counts are calls actually made.",
    "Where a solver offers a gradient test it is set to max-abs gradient <= 1e-8, as velmo's default;",
    "where it offers only a test on the change of f, that is set to a relative 1e-12, so that no solver",
    sprintf("stops early by a loose default. Iterations are capped at %d and evaluations at %d; each run also",
            maxit, max_evals),
    sprintf("has a wall-clock cap of %g s. Dense quasi-Newton methods (optim BFGS, nlminb, ucminf) keep an n x n",
            time_limit),
    sprintf("matrix and are not run for n > %d. Times are wall-clock; runs shorter than %.1f s are repeated",
            dense_limit, min_timing),
    "and averaged (counts come from the first run).",
    "")
settings_df <- data.frame(
  solver = vapply(solvers, `[[`, "", "label"),
  package = vapply(names(solvers), function(k) {
    s <- solvers[[k]]
    sprintf("%s %s", s$pkg, if (s$pkg == "stats") as.character(getRversion()) else pkg_version(s$pkg))
  }, ""),
  settings = vapply(solvers, `[[`, "", "settings"),
  stringsAsFactors = FALSE)
add(md_table(settings_df), "")
if (length(missing_solvers))
  add(sprintf("Not run (package not installed): %s.", paste(missing_solvers, collapse = ", ")), "")
if (!have_velmo)
  add("**velmo was not installed when this table was made; its columns are missing.**", "")

# Summary
add("## Summary", "")
common <- prob_names[apply(is.finite(evals_m), 1, all)]
summ <- do.call(rbind, lapply(solver_keys, function(k) {
  r <- res[res$solver == k, ]
  att <- r$status != "skipped"
  sol <- r$solved
  data.frame(
    solver = solvers[[k]]$label,
    attempted = sum(att),
    solved = sum(sol),
    `fn evals (solved)` = sum(r$nf[sol]),
    `gr evals (solved)` = sum(r$ng[sol]),
    `time s (solved)` = sprintf("%.2f", sum(r$time[sol])),
    `ends with max-abs g <= 1e-8` = sum(r$ginf <= 1e-8, na.rm = TRUE),
    `fewest evals` = sum(vapply(prob_names, function(pn) {
      v <- evals_m[pn, ]; is.finite(v[k]) && v[k] == min(v)
    }, TRUE)),
    `fastest` = sum(vapply(prob_names, function(pn) {
      v <- time_m[pn, ]; is.finite(v[k]) && v[k] == min(v)
    }, TRUE)),
    `evals on common set` = if (length(common)) sum(evals_m[common, k]) else NA,
    `time s on common set` = if (length(common)) sprintf("%.2f", sum(time_m[common, k])) else NA,
    check.names = FALSE, stringsAsFactors = FALSE)
}))
add(md_table(summ), "",
    sprintf("Counts and times in the fn/gr/time columns are summed over each solver's own solved problems, so they"),
    sprintf("are not comparable across rows; the *common set* is the %d problems that every solver listed solved.",
            length(common)),
    "\"Fewest evals\" and \"fastest\" count the problems on which the solver was best (ties count for each).",
    "\"Ends with max-abs g <= 1e-8\" counts the runs whose returned point passes the gradient test itself:",
    "the f criterion is looser, so a solver that stops on a small change of f or x can be \"solved\" with fewer",
    "evaluations than one that goes on to a small gradient (most visible on the † problems).",
    "")

# velmo against the best peer
if (length(velmo_keys) && length(peer_keys)) {
  add("## velmo against the best peer on each problem", "",
      "Best peer = the solver other than velmo that solved the problem with the fewest evaluations (fn + gr),",
      "and separately the fastest one. Each velmo cell gives its ratio to that best peer;",
      "**▲** marks a problem where velmo needed more evaluations (or more time) than the best peer,",
      "**✗** one that velmo did not solve though a peer did, *none* one that no peer solved.",
      "")
  vb <- do.call(rbind, lapply(prob_names, function(pn) {
    be <- best_peer(evals_m, pn)
    bt <- best_peer(time_m, pn)
    row <- data.frame(problem = pn, n = probs[[pn]]$n,
                      `best peer (evals)` = if (is.na(be$key)) "none" else
                        sprintf("%s %d", solvers[[be$key]]$label, as.integer(be$value)),
                      check.names = FALSE, stringsAsFactors = FALSE)
    for (k in velmo_keys) {
      v <- evals_m[pn, k]
      row[[sprintf("%s evals", solvers[[k]]$label)]] <-
        if (!is.finite(v)) { if (is.finite(be$value)) "✗" else "✗ (none)" }
        else if (!is.finite(be$value)) sprintf("%d (only velmo)", as.integer(v))
        else sprintf("%d (%.2f)%s", as.integer(v), v / be$value, if (v > be$value) " ▲" else "")
    }
    row[["best peer (time ms)"]] <- if (is.na(bt$key)) "none" else
      sprintf("%s %s", solvers[[bt$key]]$label, fmt_ms(bt$value))
    for (k in velmo_keys) {
      v <- time_m[pn, k]
      row[[sprintf("%s time", solvers[[k]]$label)]] <-
        if (!is.finite(v)) "✗"
        else if (!is.finite(bt$value)) sprintf("%s ms", fmt_ms(v))
        else sprintf("%s ms (%.2f)%s", fmt_ms(v), v / bt$value, if (v > bt$value) " ▲" else "")
    }
    row
  }))
  add(md_table(vb), "")
  more <- vapply(velmo_keys, function(k) sum(is.finite(evals_m[, k]) &
                   evals_m[, k] > apply(evals_m[, peer_keys, drop = FALSE], 1, min)), 0)
  slower <- vapply(velmo_keys, function(k) sum(is.finite(time_m[, k]) &
                     time_m[, k] > apply(time_m[, peer_keys, drop = FALSE], 1, min)), 0)
  add(sprintf("- %s: more evaluations than the best peer on %d problems, more time on %d.",
              vapply(solvers[velmo_keys], `[[`, "", "label"), more, slower), "")
}

# Per-problem table
add("## Per-problem results", "",
    "Each cell: ✓ (solved) or ✗, then fn/gr evaluations and time in ms; *skip* = not run (dense method at",
    "large n), *time* = hit the wall-clock cap, *err* = the solver stopped with an error.",
    "")
pp <- do.call(rbind, lapply(prob_names, function(pn) {
  p <- probs[[pn]]
  trivial <- meets(p$fn(p$x0), p$fstar)
  row <- data.frame(problem = paste0(pn, if (trivial) " †" else ""), n = p$n,
                    `f*` = paste(fmt_num(p$fstar, 6), collapse = ", "),
                    check.names = FALSE, stringsAsFactors = FALSE)
  for (k in solver_keys) {
    r <- res[res$problem == pn & res$solver == k, ]
    row[[solvers[[k]]$label]] <- switch(r$status,
      skipped = "skip",
      timeout = sprintf("time %d/%d", as.integer(r$nf), as.integer(r$ng)),
      error = "err",
      sprintf("%s %d/%d %s", if (r$solved) "✓" else "✗", as.integer(r$nf),
              as.integer(r$ng), fmt_ms(r$time)))
  }
  row
}))
add(md_table(pp), "")

# Failures
fails <- res[res$status %in% c("failed", "timeout", "error"), ]
add("## Runs that did not solve the problem", "")
if (nrow(fails)) {
  fdf <- data.frame(problem = fails$problem, solver = vapply(fails$solver, function(k) solvers[[k]]$label, ""),
                    `f reached` = fmt_num(fails$f, 6),
                    `max-abs g` = fmt_num(fails$ginf, 3),
                    `f*` = vapply(fails$problem, function(pn) fmt_num(probs[[pn]]$fstar[1], 6), ""),
                    status = fails$status,
                    message = gsub("\\|", "/", substr(fails$message, 1, 70)),
                    check.names = FALSE, stringsAsFactors = FALSE)
  add(md_table(fdf), "")
  flat <- fails$status == "failed" & !is.na(fails$ginf) & fails$ginf <= 1e-6
  if (any(flat))
    add(sprintf(paste("%d of these runs stopped where max-abs g <= 1e-6: at a stationary point (or a flat",
                      "region) that is not one of the published minima, rather than short of one."),
                sum(flat)), "")
} else add("None.", "")
lows <- res[vapply(seq_len(nrow(res)), function(i) below(res$f[i], probs[[res$problem[i]]]$fstar), TRUE), ]
if (nrow(lows))
  add(sprintf("Note: %s reached f below the published minimum on %s.",
              lows$solver, lows$problem), "")

add("## Performance profile", "",
    "![performance profile](perf-profile.png)", "",
    "For each problem, a solver's ratio is its evaluations (or time) divided by the best over all solvers;",
    "the curve shows the fraction of problems solved within ratio τ. A run that did not solve, or was not run,",
    "never counts. The top row uses every problem (dense methods count as unsolved at n = 10,000); the bottom",
    sprintf("row only the problems with n <= %d, which every solver attempted.", dense_limit))

writeLines(lines_out, file.path(out_dir, "RESULTS.md"))
cat(sprintf("\nwrote %s and %s (%.0f s)\n", file.path(out_dir, "RESULTS.md"),
            file.path(out_dir, "perf-profile.png"), total_time))
print(summ, row.names = FALSE)
