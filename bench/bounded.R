#!/usr/bin/env Rscript
# Benchmark of velmo() with bounds against the R solvers that take bounds:
# the bounded variants of the MGH collection and the bounded statistical
# workloads of bench/bounded-problems/, every velmo method and the peers
# side by side, scored as bench/defaults.R scores (bench/scoring.R), plus
# the count of evaluations outside the box and the memory of velmo at
# n = 1e6 with and without bounds.
#
#   Rscript bench/bounded.R                   the full run (about 10 minutes)
#
# Options:
#   --out=DIR         where <name>.md, <name>.rds, <name>-profile.png and
#                     memory.md go (default bench/bounds-runs; there the run
#                     also writes bench/bounds-profile.png)
#   --name=NAME       file names of the run (default "bounded")
#   --only=REGEX      problems whose name matches
#   --no-velmo        the peers only (velmo's rows from --velmo-from, if any)
#   --no-peers        velmo's methods only
#   --peers-from=RDS  the peers' rows from an earlier run's .rds instead of
#                     running them again (the final table runs everything
#                     side by side)
#   --no-large        leave out the instances above 1e4 variables
#   --no-memory       leave out the memory runs
#   --time-limit=S    wall-clock cap per run in seconds (default 8)
#   --velmo-lib=DIR   library holding Rvelmo2 (default $RVELMO2_LIB, else
#                     build/rlib of this tree)
#
# Every solver gets the same wrappers around fn and gr, which count the
# calls and the calls at a point outside the box. Solved = f, recomputed at
# the returned point, within 1e-5 (1 + |f*|) of f*, the lowest f that any run
# reached at a point inside the box; a point returned outside the box never
# counts as solved. The reference table reports whether the point of f*
# passes the KKT check (max-abs projected gradient <= 1e-4 (1 + |f|)) and
# the lowest f of the runs that pass it. (f* was once that lowest KKT f; the
# check's tolerance grows with |f|, and on Meyer's problem in its box it
# passed a point at 8.3e6, 94,000 times the minimum three solvers reached,
# which made every run below 8.3e6 count as solved.)

args <- commandArgs(trailingOnly = TRUE)
opt <- function(name, default = NULL) {
  hit <- grep(paste0("^--", name, "="), args, value = TRUE)
  if (length(hit)) sub(paste0("^--", name, "="), "", hit[length(hit)]) else default
}
flag <- function(name) paste0("--", name) %in% args

file_arg <- sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))
bench_dir <- if (length(file_arg)) dirname(normalizePath(file_arg)) else "bench"
source(file.path(bench_dir, "bounded-setup.R"))
velmo_lib <- bounded_bench_setup(bench_dir, opt("velmo-lib"))
source(file.path(bench_dir, "defaults-configs.R"))
source(file.path(bench_dir, "scoring.R"))
have_pkg <- function(pkg) suppressWarnings(requireNamespace(pkg, quietly = TRUE))
clock <- function() as.numeric(Sys.time())

# The velmo methods of the run: the default and each method, as a user
# passes them (bench/defaults-configs.R).
velmo_keys_all <- c("auto", "cg", "lbfgs", "subspace")
# The budgets are those of bench/defaults.R. Short runs are repeated
# (counts from the first) and timed by the fastest repeat, as there, but
# to 0.03 s of repeats and at most 10 (bench/defaults.R: 0.1 s, 30), so
# that a full run keeps within 10 minutes.
maxit <- 10000L
max_evals <- 20000L
dense_limit <- 1000L
split_seed <- 20261222L
min_timing <- 0.03
max_reps <- 10L

# ---- memory of velmo at n = 1e6 (a child process per run) ----------------

# The classic bounded Rosenbrock of the benchmark (every second variable
# <= 0.5) at 1e5 and 1e6 and the same function without bounds from its
# standard start, in each method, each in a fresh R process: the rise of the
# peak resident set (VmHWM) over the run, and of R's own peak heap (gc's
# max used).
vm_hwm_mb <- function() {
  s <- readLines("/proc/self/status")
  as.numeric(sub("^VmHWM:\\s*([0-9]+) kB$", "\\1", grep("^VmHWM:", s, value = TRUE))) / 1024
}
child <- opt("memory-child")
if (!is.null(child)) {
  job <- strsplit(child, ",", fixed = TRUE)[[1]]
  method <- job[1]; bounded <- job[2] == "bounded"; n <- as.numeric(job[3])
  p <- if (bounded) mgh_rosenbrock_half_bounded(n) else mgh_ext_rosenbrock(n)
  x0 <- p$x0
  invisible(p$fn(x0)); invisible(p$gr(x0))
  invisible(gc(reset = TRUE))
  before_rss <- vm_hwm_mb()
  before_r <- sum(gc()[, 2])
  t0 <- clock()
  r <- if (bounded) velmo(x0, p$fn, p$gr, method = method, upper = p$upper,
                          control = list(maxit = maxit))
       else velmo(x0, p$fn, p$gr, method = method, control = list(maxit = maxit))
  elapsed <- clock() - t0
  r_peak <- sum(gc()[, 6])
  cat(sprintf("MEMORY %s %s %g %.1f %.1f %.1f %.1f %d %d %d %.3f %.10g\n", method,
              job[2], n, before_rss, vm_hwm_mb(), before_r, r_peak, r$counts[1],
              r$counts[2], r$convergence, elapsed, r$value))
  quit(status = 0)
}

# ---- solvers -------------------------------------------------------------

velmo_solver <- function(key) {
  cfg <- velmo_configs[[key]]
  ctrl <- cfg$control
  own_maxit <- if (!is.null(ctrl$maxit)) ctrl$maxit else velmo_control()$maxit
  if (own_maxit > maxit) ctrl$maxit <- maxit
  list(label = cfg$label, pkg = "Rvelmo2", dense = FALSE,
       settings = sprintf("%s%s, lower, upper",
                          if (is.null(cfg$method) || cfg$method == "auto") "no method"
                          else sprintf('method = "%s"', cfg$method),
                          if (!is.null(ctrl$maxit)) sprintf(", maxit = %d", ctrl$maxit) else ""),
       run = function(x0, fn, gr, lower, upper) {
         r <- if (is.null(cfg$method)) velmo(x0, fn, gr, control = ctrl, lower = lower, upper = upper)
         else velmo(x0, fn, gr, method = cfg$method, control = ctrl, lower = lower, upper = upper)
         list(par = r$par, code = r$convergence, message = r$message)
       })
}

velmo_keys <- if (flag("no-velmo")) character() else velmo_keys_all
solvers <- lapply(setNames(velmo_keys, velmo_keys), velmo_solver)
peer_solvers <- bounded_peer_solver_table(maxit, max_evals)
missing_peers <- names(peer_solvers)[!vapply(peer_solvers, function(s)
  s$pkg == "stats" || have_pkg(s$pkg), TRUE)]
peer_solvers <- peer_solvers[setdiff(names(peer_solvers), missing_peers)]
peer_keys <- names(peer_solvers)
solvers <- c(solvers, peer_solvers)
solver_keys <- names(solvers)
if (length(missing_peers))
  message("peers not installed (bash bench/install-peers.sh): ",
          paste(missing_peers, collapse = ", "))

# ---- problems ------------------------------------------------------------

large <- !flag("no-large")
probs <- bounded_collection(large)
halves <- split_halves(probs, split_seed)
for (i in seq_along(probs)) probs[[i]]$half <- halves[i]
only <- opt("only")
if (!is.null(only)) probs <- probs[grepl(only, names(probs))]
if (!length(probs)) stop("no problem matches --only")

# ---- running -------------------------------------------------------------

# 8 s per run (bench/defaults.R: 20 s): the first full run at 10 s took 12
# minutes, 290 s of it in 29 runs stopped by the clock.
time_limit <- as.numeric(opt("time-limit", 8))

run_once <- function(p, s) {
  counts <- c(f = 0, g = 0, f_out = 0, g_out = 0, violation = 0)
  violation <- box_violation(p$lower, p$upper)
  note_outside <- function(x, what) {
    v <- violation(x)
    if (v > 0) {
      counts[[what]] <<- counts[[what]] + 1
      counts[["violation"]] <<- max(counts[["violation"]], v)
    }
  }
  fn <- function(x) {
    counts[["f"]] <<- counts[["f"]] + 1
    note_outside(x, "f_out")
    p$fn(x)
  }
  gr <- function(x) {
    counts[["g"]] <<- counts[["g"]] + 1
    note_outside(x, "g_out")
    p$gr(x)
  }
  t0 <- clock()
  setTimeLimit(elapsed = time_limit, transient = TRUE)
  out <- tryCatch(withCallingHandlers(s$run(p$x0, fn, gr, p$lower, p$upper),
                                      warning = function(w) invokeRestart("muffleWarning")),
                  error = function(e) list(error = conditionMessage(e)))
  setTimeLimit()
  list(out = out, counts = counts, elapsed = clock() - t0)
}

attempted <- function(key, q) {
  s <- solvers[[key]]
  n <- probs[[q]]$n
  !(isTRUE(s$dense) && n > dense_limit) && !(!is.null(s$max_n) && n > s$max_n)
}

run_case <- function(p, key) {
  s <- solvers[[key]]
  base <- list(problem = p$name, n = p$n, half = p$half, kind = p$kind,
               variant = p$variant, solver = key, f = NA_real_, nf = NA_real_,
               ng = NA_real_, nf_out = NA_real_, ng_out = NA_real_, violation = NA_real_,
               time = NA_real_,
               status = "", code = NA_real_, inside = NA, pg = NA_real_, kkt = NA,
               at_lower = NA_real_, at_upper = NA_real_, message = "")
  if (!attempted(key, p$name)) {
    base$status <- "skipped"
    return(base)
  }
  # A full collection before the runs whose time is not taken from repeats,
  # so that they do not pay for the garbage of the run before; a minor one
  # (cheap with the large problems' data held) before the others.
  invisible(gc(FALSE, full = p$n > dense_limit))
  first <- run_once(p, s)
  base[c("nf", "ng", "nf_out", "ng_out", "violation")] <- as.list(unname(first$counts))
  base$time <- first$elapsed
  if (!is.null(first$out$error)) {
    base$status <- if (grepl("time limit", first$out$error)) "timeout" else "error"
    base$message <- first$out$error
    return(base)
  }
  par <- as.numeric(first$out$par)
  code <- suppressWarnings(as.numeric(first$out$code))
  base$code <- if (length(code)) code[1] else NA_real_
  base$message <- paste(first$out$message, collapse = " ")
  base$status <- "done"
  if (length(par) == p$n && all(is.finite(par))) {
    base$inside <- all(par >= p$lower & par <= p$upper)
    if (base$inside) {
      k <- kkt_summary(p, par)
      base$f <- k$f; base$pg <- k$pg; base$kkt <- k$kkt
      base$at_lower <- k$at_lower; base$at_upper <- k$at_upper
    }
  }
  base$time <- fastest_of_repeats(first$elapsed, function() run_once(p, s)$elapsed,
                                  min_timing, max_reps)
  base
}

peers_from <- opt("peers-from")
reused <- NULL
if (!is.null(peers_from)) {
  earlier <- readRDS(peers_from)$res
  reused <- earlier[earlier$solver %in% peer_keys & earlier$problem %in% names(probs),
                    setdiff(names(earlier), c("solved", "evals", "size", "outside_evals"))]
}
run_keys <- if (flag("no-peers")) velmo_keys else if (is.null(reused)) solver_keys else velmo_keys
if (flag("no-peers")) {
  # velmo's methods only: recorded peer rows (--peers-from) are left out too.
  solver_keys <- velmo_keys; peer_keys <- character(); solvers <- solvers[velmo_keys]
  reused <- NULL
}
t_start <- clock()
rows <- if (is.null(reused)) list() else list(reused)
for (p in probs) {
  for (key in run_keys) {
    r <- run_case(p, key)
    rows[[length(rows) + 1]] <- as.data.frame(r, stringsAsFactors = FALSE)
    cat(sprintf("%-34s %-15s %-7s f=%-14.8g nf=%-6s ng=%-6s out=%s/%s code=%-3s pg=%-8.2g %8.1f ms\n",
                p$name, key, r$status, r$f, format(r$nf), format(r$ng), format(r$nf_out),
                format(r$ng_out), format(r$code), r$pg, 1000 * r$time))
  }
}
res <- do.call(rbind, rows)
total_time <- clock() - t_start

# ---- the reference f* and its KKT check ----------------------------------

prob_names <- names(probs)
reference <- do.call(rbind, lapply(prob_names, function(pn) {
  r <- res[res$problem == pn & res$status == "done" & res$inside %in% TRUE & is.finite(res$f), ]
  kkt <- r[r$kkt %in% TRUE, ]
  pick <- if (nrow(r)) r[which.min(r$f), ] else NULL
  if (is.null(pick))
    return(data.frame(problem = pn, fstar = NA_real_, by = "none", pg = NA_real_,
                      at_lower = NA_real_, at_upper = NA_real_, kkt = FALSE,
                      kkt_f = NA_real_, stringsAsFactors = FALSE))
  # The lowest f of the runs whose point passes the KKT check: when it is
  # above f* by more than the tolerance, the table says so.
  data.frame(problem = pn, fstar = pick$f, by = pick$solver, pg = pick$pg,
             at_lower = pick$at_lower, at_upper = pick$at_upper, kkt = isTRUE(pick$kkt),
             kkt_f = if (nrow(kkt)) min(kkt$f) else NA_real_, stringsAsFactors = FALSE)
}))
for (i in seq_along(prob_names)) probs[[prob_names[i]]]$fstar <- reference$fstar[i]

res$solved <- mapply(function(pn, f, inside) {
  fstar <- probs[[pn]]$fstar
  isTRUE(inside) && is.finite(f) && is.finite(fstar) && f - fstar <= solved_tolerance(fstar)
}, res$problem, res$f, res$inside)
res$evals <- res$nf + res$ng
res$outside_evals <- res$nf_out + res$ng_out
res$size <- ifelse(res$n <= dense_limit, "small", "large")

metric_matrix <- function(what) solved_matrix(res, what, prob_names, solver_keys)
time_m <- metric_matrix("time")
time_m[is.finite(time_m)] <- pmax(time_m[is.finite(time_m)], 1e-5)
grad_m <- metric_matrix("ng")
eval_m <- metric_matrix("evals")
p_half <- vapply(probs, `[[`, "", "half")
p_size <- ifelse(vapply(probs, `[[`, 0, "n") <= dense_limit, "small", "large")
labels <- lapply(solvers, `[[`, "label")
board <- list(prob_names = prob_names, res = res, grad_m = grad_m, eval_m = eval_m,
              time_m = time_m, attempted = attempted, labels = labels,
              own_keys = velmo_keys, peer_keys = peer_keys)

# The box columns: evaluations outside the box (and the runs that made
# any), points returned outside, and runs that ended in an error.
box_columns <- function(rows, keys) {
  pn <- prob_names[rows]
  do.call(rbind, lapply(keys, function(k) {
    r <- res[res$solver == k & res$problem %in% pn & res$status != "skipped", ]
    data.frame(`fn+gr outside` = sum(r$outside_evals, na.rm = TRUE),
               `runs outside` = sum(r$outside_evals > 0, na.rm = TRUE),
               `farthest outside` = if (any(r$outside_evals > 0, na.rm = TRUE))
                 max(r$violation, na.rm = TRUE) else 0,
               `par outside` = sum(r$inside %in% FALSE),
               `error/timeout` = sum(r$status %in% c("error", "timeout")),
               check.names = FALSE)
  }))
}
summary_for <- function(rows, keys) {
  tab <- score_summary(board, rows, keys)
  out <- cbind(tab, box_columns(rows, keys))
  attributes(out)[c("common", "common_names")] <- attributes(tab)[c("common", "common_names")]
  out
}

# ---- memory --------------------------------------------------------------

# The memory runs measure each process by itself (its own VmHWM and heap),
# so they run side by side, up to 8 at a time, after the timed runs.
memory <- NULL
if (!flag("no-memory") && length(velmo_keys)) {
  rscript <- file.path(R.home("bin"), "Rscript")
  script <- file.path(bench_dir, "bounded.R")
  jobs <- expand.grid(box = c("bounded", "unbounded"), method = velmo_keys, n = c(1e5, 1e6),
                       stringsAsFactors = FALSE)
  memory_run <- function(i) {
    sp <- jobs[i, ]
    out <- system2(rscript, c(script, sprintf("--memory-child=%s,%s,%g", sp$method, sp$box, sp$n),
                              sprintf("--velmo-lib=%s", velmo_lib)),
                   stdout = TRUE, stderr = FALSE)
    line <- grep("^MEMORY ", out, value = TRUE)
    if (!length(line))
      return(data.frame(method = sp$method, box = sp$box, n = sp$n, rss_rise_mb = NA_real_,
                        r_heap_rise_mb = NA_real_, nf = NA, ng = NA, code = NA, seconds = NA_real_))
    num <- as.numeric(strsplit(line, " ", fixed = TRUE)[[1]][4:13])
    data.frame(method = sp$method, box = sp$box, n = sp$n, rss_rise_mb = num[3] - num[2],
               r_heap_rise_mb = num[5] - num[4], nf = num[6], ng = num[7],
               code = num[8], seconds = num[9])
  }
  memory <- do.call(rbind, parallel::mclapply(seq_len(nrow(jobs)), memory_run,
                                              mc.cores = min(8L, parallel::detectCores())))
  print(memory)
}

# ---- report --------------------------------------------------------------

out_dir <- opt("out", file.path(bench_dir, "bounds-runs"))
run_name <- opt("name", "bounded")
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)
lines_out <- character()
add <- function(...) lines_out <<- c(lines_out, ...)
git_rev <- tryCatch(system2("git", c("-C", bench_dir, "rev-parse", "--short", "HEAD"),
                            stdout = TRUE, stderr = FALSE), error = function(e) "?")
add("# Bounded benchmark", "",
    sprintf("Generated by `Rscript bench/bounded.R%s` on %s (commit %s); %d problems, total run time %.0f s.",
            paste(c("", args[!grepl("^--(out|velmo-lib)=", args)]), collapse = " "),
            format(Sys.time(), "%Y-%m-%d %H:%M"), paste(git_rev, collapse = ""),
            length(probs), total_time),
    sprintf("Solved: f inside the box within 1e-5 (1 + |f*|) of f*, the lowest f any run reached inside the box. Iterations capped at %d, evaluations at %d where the solver has such a cap, %g s wall clock per run; nlminb and Rvmmin only up to n = %d, nloptr up to 1e5.",
            maxit, max_evals, time_limit, dense_limit), "")
settings <- data.frame(key = solver_keys, solver = unlist(labels[solver_keys]),
                       settings = vapply(solvers[solver_keys], `[[`, "", "settings"),
                       stringsAsFactors = FALSE)
add(md_table(settings), "")
if (!is.null(peers_from))
  add(sprintf("The peers' rows are those of the earlier run in `%s`; the velmo rows are from this run.",
              basename(peers_from)), "")
if (length(missing_peers))
  add(sprintf("Not run (package not installed): %s.", paste(missing_peers, collapse = ", ")), "")

add("## Summary", "",
    "*missed* = problems that some peer solved and this solver did not; *common* = the problems of the",
    "block solved by every solver that attempted them; time ratios per problem (unsolved = ∞) to the",
    "fastest solver and to the fastest peer; *fn+gr outside* = calls of fn or gr at a point outside the",
    "box, *runs outside* = runs that made any, *farthest outside* = the largest distance of such a point from the box",
    "(max over the variables of the amount by which a bound is broken); *par outside* = runs that returned a point outside the box.", "")
for (sz in c("small", "large")) {
  rows <- p_size == sz
  if (!any(rows)) next
  tab <- summary_for(rows, solver_keys)
  add(sprintf("### %s (%d problems; common set %d)",
              if (sz == "small") "n <= 1000" else "n > 1000", sum(rows), attr(tab, "common")), "",
      md_table(tab), "")
}

# Each velmo method against each peer on the problems both solved.
pairwise <- function(rows) {
  pn <- prob_names[rows]
  do.call(rbind, lapply(velmo_keys, function(v) do.call(rbind, lapply(peer_keys, function(k) {
    both <- pn[is.finite(grad_m[pn, v]) & is.finite(grad_m[pn, k])]
    data.frame(velmo = labels[[v]], peer = labels[[k]], `both solved` = length(both),
               `velmo gr` = sum(grad_m[both, v]), `peer gr` = sum(grad_m[both, k]),
               `velmo fn+gr` = sum(eval_m[both, v]), `peer fn+gr` = sum(eval_m[both, k]),
               `median t velmo/peer` = if (length(both)) median(time_m[both, v] / time_m[both, k]) else NA,
               check.names = FALSE, stringsAsFactors = FALSE)
  }))))
}
if (length(velmo_keys) && length(peer_keys)) {
  add("## Each velmo method against each peer", "",
      "On the problems that both solved (every size): gradients and evaluations in total, and the median",
      "of the per-problem time ratio velmo/peer.", "", md_table(pairwise(rep(TRUE, length(prob_names)))), "")
}

# The issue's numbers, per velmo method.
if (length(velmo_keys) && "optim_lbfgsb" %in% peer_keys) {
  small_tab <- summary_for(p_size == "small", solver_keys)
  large_tab <- if (any(p_size == "large")) summary_for(p_size == "large", solver_keys) else NULL
  all_tab <- summary_for(rep(TRUE, length(prob_names)), solver_keys)
  rownames(small_tab) <- rownames(all_tab) <- solver_keys
  if (!is.null(large_tab)) rownames(large_tab) <- solver_keys
  targets <- do.call(rbind, lapply(velmo_keys, function(v) {
    lb_only <- prob_names[is.finite(grad_m[, "optim_lbfgsb"]) & !is.finite(grad_m[, v])]
    peers_gr <- all_tab[peer_keys, "gr on common"]
    data.frame(velmo = labels[[v]],
               `L-BFGS-B solved, velmo not` = if (length(lb_only)) paste(lb_only, collapse = ", ") else "none",
               `gr on common (all sizes)` = all_tab[v, "gr on common"],
               `fewest gr of a peer` = if (any(!is.na(peers_gr))) min(peers_gr, na.rm = TRUE) else NA,
               `median t/fastest n <= 1000` = small_tab[v, "median t/fastest"],
               `median t/fastest n > 1000` = if (is.null(large_tab)) NA else large_tab[v, "median t/fastest"],
               `fn+gr outside` = sum(res$outside_evals[res$solver == v], na.rm = TRUE),
               check.names = FALSE, stringsAsFactors = FALSE)
  }))
  add("## Against the issue's numbers", "",
      sprintf("Targets: solve every problem L-BFGS-B solves; fewer gradients on the common set (all sizes, %d problems) than every peer; median time ratio to the fastest <= 1.2 at n <= 1000 and <= 1.0 above; no evaluation outside the box.",
              attr(all_tab, "common")), "", md_table(targets), "")
}

add("## Per half", "",
    "The problems split into two fixed halves by family as in bench/defaults.R (nothing is tuned here; the",
    "halves show whether a figure holds on both).", "")
for (h in c("A", "B")) {
  tab <- summary_for(p_half == h, solver_keys)
  add(sprintf("### Half %s (%d problems; common set %d)", h, sum(p_half == h), attr(tab, "common")), "",
      md_table(tab[, c("solver", "attempted", "solved", "missed (a peer solved)", "gr on common",
                       "fn+gr on common", "median t/fastest", "fn+gr outside")]), "")
}

if (!is.null(memory)) {
  add("## Memory of velmo at n = 1e5 and 1e6", "",
      "The bounded Rosenbrock (x[2i] <= 0.5) and extended Rosenbrock without bounds, each run in a fresh",
      "R process (up to 8 side by side; *seconds* are therefore only indicative): the rise of the peak resident set size over the run (VmHWM after minus before; the engine's",
      "work vectors and R's temporaries of fn and gr) and the rise of R's peak heap (gc max used).", "")
  memory$`rss rise / 8n` <- memory$rss_rise_mb * 1024^2 / (8 * memory$n)
  add(md_table(memory), "")
  # The growth between the two sizes, in doubles per variable: the fixed
  # part (R's heap, the start of the process) drops out.
  sizes <- sort(unique(memory$n))
  if (length(sizes) == 2) {
    at <- function(m, b, n) memory$rss_rise_mb[memory$method == m & memory$box == b & memory$n == n]
    growth <- do.call(rbind, lapply(velmo_keys, function(m) data.frame(
      method = m,
      `bounded, doubles per variable` = (at(m, "bounded", sizes[2]) - at(m, "bounded", sizes[1])) *
        1024^2 / (8 * diff(sizes)),
      `unbounded, doubles per variable` = (at(m, "unbounded", sizes[2]) - at(m, "unbounded", sizes[1])) *
        1024^2 / (8 * diff(sizes)),
      check.names = FALSE)))
    add(sprintf("Growth of the rise from n = %g to %g:", sizes[1], sizes[2]), "", md_table(growth), "")
  }
}

add("## The reference f* and its KKT check", "",
    "f* = the lowest f reached inside the box, by the solver named; *pg* = the max-abs projected gradient",
    "|P(x - g) - x| there; *kkt* = whether it is at most 1e-4 (1 + |f|); *at lower/upper* = bounds active",
    "there; *lowest KKT f* = the lowest f of the runs whose point passes that check.", "")
ref_tab <- reference
ref_tab$n <- vapply(probs, `[[`, 0, "n")
ref_tab$variant <- vapply(probs, `[[`, "", "variant")
ref_tab$fstar <- formatC(ref_tab$fstar, digits = 10, format = "g")
ref_tab$kkt_f <- formatC(ref_tab$kkt_f, digits = 10, format = "g")
ref_tab$by <- vapply(ref_tab$by, function(k) if (k %in% names(labels)) labels[[k]] else k, "")
ref_tab <- ref_tab[, c("problem", "n", "variant", "fstar", "by", "pg", "kkt", "at_lower", "at_upper", "kkt_f")]
names(ref_tab)[names(ref_tab) == "kkt_f"] <- "lowest KKT f"
add(md_table(ref_tab), "")

add("## Per-problem results", "",
    "Cell: ✓/✗ solved, fn/gr evaluations, code, time in ms, and `out k` when k calls were outside the box;",
    "*skip* = not attempted.", "")
per <- do.call(rbind, lapply(prob_names, function(pn) {
  row <- data.frame(problem = pn, n = probs[[pn]]$n, half = probs[[pn]]$half,
                    check.names = FALSE, stringsAsFactors = FALSE)
  for (k in solver_keys) {
    r <- res[res$problem == pn & res$solver == k, ]
    row[[k]] <- if (r$status == "skipped") "skip" else if (r$status != "done")
      sprintf("%s %s/%s", r$status, format(r$nf), format(r$ng))
    else sprintf("%s %d/%d c%s %s%s", if (r$solved) "✓" else "✗", as.integer(r$nf),
                 as.integer(r$ng), format(r$code), fmt(1000 * r$time),
                 if (r$outside_evals > 0) sprintf(" out %d", as.integer(r$outside_evals)) else "")
  }
  row
}))
add(md_table(per), "")

add("## The problems", "", md_table(data.frame(
  problem = prob_names, n = vapply(probs, `[[`, 0, "n"),
  variant = vapply(probs, `[[`, "", "variant"), half = p_half,
  `finite lower` = vapply(probs, function(p) sum(is.finite(p$lower)), 0),
  `finite upper` = vapply(probs, function(p) sum(is.finite(p$upper)), 0),
  note = vapply(probs, `[[`, "", "note"), check.names = FALSE, stringsAsFactors = FALSE)), "")

# ---- performance profiles ------------------------------------------------

png_path <- file.path(out_dir, sprintf("%s-profile.png", run_name))
png(png_path, width = 1600, height = 1200, res = 110)
par(mfrow = c(2, 2), mar = c(4.5, 4.5, 3, 1))
for (sz in c("small", "large")) {
  rows <- p_size == sz
  if (!any(rows)) { plot.new(); plot.new(); next }
  what <- if (sz == "small") "n <= 1000" else "n > 1000"
  # Only the solvers that attempted a problem of the block.
  cols <- solver_keys[vapply(solver_keys, function(k)
    any(vapply(prob_names[rows], function(q) attempted(k, q), TRUE)), TRUE)]
  plot_profile(grad_m[rows, cols, drop = FALSE], sprintf("Gradient evaluations, %s (%d problems)", what, sum(rows)),
               unlist(labels[cols]), sum(cols %in% velmo_keys))
  plot_profile(time_m[rows, cols, drop = FALSE], sprintf("Time, %s (%d problems)", what, sum(rows)),
               unlist(labels[cols]), sum(cols %in% velmo_keys))
}
invisible(dev.off())
if (is.null(opt("out")) && run_name == "bounded")
  invisible(file.copy(png_path, file.path(bench_dir, "bounds-profile.png"), overwrite = TRUE))
add("## Performance profiles", "", sprintf("![profiles](%s)", basename(png_path)), "",
    "For each problem a solver's ratio is its gradient count (or time) over the best of all solvers of the run;",
    "the curve is the fraction of the block's problems solved within ratio τ (unsolved never counts).", "")

writeLines(lines_out, file.path(out_dir, sprintf("%s.md", run_name)))
saveRDS(list(res = res, reference = reference, memory = memory,
             probs = lapply(probs, function(p) p[c("name", "n", "half", "kind", "family", "variant", "fstar")]),
             solvers = solver_keys, velmo_keys = velmo_keys, peer_keys = peer_keys,
             total_time = total_time),
        file.path(out_dir, sprintf("%s.rds", run_name)))
cat(sprintf("\nwrote %s (%.0f s)\n", file.path(out_dir, sprintf("%s.md", run_name)), total_time))
