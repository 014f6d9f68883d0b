#!/usr/bin/env Rscript
# Where the time of a bounded velmo() call goes at n <= 1000: for each
# problem of the bounded benchmark that velmo's default and the fastest peer
# of a recorded run both solved, the time of each solver split into the
# user's functions (the same calls at the same points, replayed in a plain
# loop) and the solver's own time (the rest), side by side in one run.
#
#   Rscript bench/bounded-split.R [--record=RDS] [--velmo-lib=DIR] [--only=REGEX]
#                                 [--top=K] [--out=FILE]
#
# --record: the run whose fastest peer per problem is taken (default
# bench/bounds-runs/bounded-merged.rds); --top: only the K problems where
# velmo's time ratio to that peer was largest in the record (default: all);
# --out: the markdown table (default: stdout only).
#
# Every solver gets the benchmark's counting wrappers around fn and gr
# (bench/bounded.R), and the replay calls the same wrappers, so that their
# cost is on the user's side for both. Times are the fastest of repeats to
# 0.1 s (at most 30), interleaved velmo / peer / replays within a problem.

args <- commandArgs(trailingOnly = TRUE)
opt <- function(name, default = NULL) {
  hit <- grep(paste0("^--", name, "="), args, value = TRUE)
  if (length(hit)) sub(paste0("^--", name, "="), "", hit[length(hit)]) else default
}
file_arg <- sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))
bench_dir <- if (length(file_arg)) dirname(normalizePath(file_arg)) else "bench"
source(file.path(bench_dir, "bounded-setup.R"))
velmo_lib <- bounded_bench_setup(bench_dir, opt("velmo-lib"))
record <- readRDS(opt("record", file.path(bench_dir, "bounds-runs", "bounded-merged.rds")))$res
peers <- bounded_peer_solver_table(10000L, 20000L)
clock <- function() as.numeric(Sys.time())

# The fastest peer of the record per problem (n <= 1000, solved by both).
small <- record[record$n <= 1000 & record$solved, ]
velmo_keys <- c("auto", "cg", "lbfgs", "subspace")
pairs <- do.call(rbind, lapply(unique(small$problem), function(q) {
  r <- small[small$problem == q, ]
  v <- r[r$solver == "auto", ]
  p <- r[!r$solver %in% velmo_keys, ]
  if (!nrow(v) || !nrow(p)) return(NULL)
  b <- p[which.min(p$time), ]
  data.frame(problem = q, peer = b$solver, record_ratio = v$time / b$time,
             stringsAsFactors = FALSE)
}))
pairs <- pairs[order(-pairs$record_ratio), ]
if (!is.null(opt("only"))) pairs <- pairs[grepl(opt("only"), pairs$problem), ]
if (!is.null(opt("top"))) pairs <- head(pairs, as.integer(opt("top")))
probs <- bounded_collection(large = FALSE)

# The benchmark's wrappers; with `keep`, the points of the calls too.
wrappers <- function(p, keep = FALSE) {
  counts <- c(f = 0, g = 0)
  calls <- if (keep) list() else NULL
  fn <- function(x) {
    counts[["f"]] <<- counts[["f"]] + 1
    if (keep) calls[[length(calls) + 1L]] <<- list(TRUE, x)
    p$fn(x)
  }
  gr <- function(x) {
    counts[["g"]] <<- counts[["g"]] + 1
    if (keep) calls[[length(calls) + 1L]] <<- list(FALSE, x)
    p$gr(x)
  }
  list(fn = fn, gr = gr, counts = function() counts, calls = function() calls)
}
run_velmo <- function(p, w)
  suppressWarnings(velmo(p$x0, w$fn, w$gr, control = list(maxit = 10000L),
                         lower = p$lower, upper = p$upper))
run_peer <- function(key, p, w) peers[[key]]$run(p$x0, w$fn, w$gr, p$lower, p$upper)

timed <- function(f) { t0 <- clock(); f(); clock() - t0 }
# Seconds of `f()`: fastest of repeats to `budget` seconds, at most 30.
fastest <- function(f, budget = 0.1) {
  best <- Inf
  spent <- 0
  reps <- 0L
  while (reps < 3L || (spent < budget && reps < 30L)) {
    t <- timed(f)
    best <- min(best, t)
    spent <- spent + t
    reps <- reps + 1L
  }
  best
}

# The replay: the recorded calls, through fresh wrappers, in a plain loop;
# `bare`: the same loop without the calls (its own cost, taken off).
replay <- function(p, calls) {
  w <- wrappers(p)
  function() for (k in calls) if (k[[1L]]) w$fn(k[[2L]]) else w$gr(k[[2L]])
}
bare <- function(calls) function() for (k in calls) if (k[[1L]]) k[[2L]] else k[[2L]]

rows <- list()
for (i in seq_len(nrow(pairs))) {
  q <- pairs$problem[i]
  key <- pairs$peer[i]
  p <- probs[[q]]
  wv <- wrappers(p, keep = TRUE)
  invisible(run_velmo(p, wv))
  wp <- wrappers(p, keep = TRUE)
  invisible(run_peer(key, p, wp))
  rv <- replay(p, wv$calls())
  rp <- replay(p, wp$calls())
  invisible(gc(FALSE))
  t_v <- fastest(function() run_velmo(p, wrappers(p)))
  t_p <- fastest(function() run_peer(key, p, wrappers(p)))
  u_v <- fastest(rv) - fastest(bare(wv$calls()))
  u_p <- fastest(rp) - fastest(bare(wp$calls()))
  cv <- wv$counts()
  cp <- wp$counts()
  rows[[i]] <- data.frame(problem = q, n = p$n, peer = key,
                          velmo_fn = cv[["f"]], velmo_gr = cv[["g"]],
                          peer_fn = cp[["f"]], peer_gr = cp[["g"]],
                          velmo_ms = 1e3 * t_v, velmo_user_ms = 1e3 * u_v,
                          peer_ms = 1e3 * t_p, peer_user_ms = 1e3 * u_p,
                          stringsAsFactors = FALSE)
  with(rows[[i]], cat(sprintf("%-32s %-15s velmo %8.3f ms (user %8.3f, %5d+%5d)  peer %8.3f ms (user %8.3f, %5d+%5d)  ratio %.2f\n",
                              q, key, velmo_ms, velmo_user_ms, velmo_fn, velmo_gr,
                              peer_ms, peer_user_ms, peer_fn, peer_gr, velmo_ms / peer_ms)))
}
tab <- do.call(rbind, rows)
tab$velmo_own_ms <- pmax(tab$velmo_ms - tab$velmo_user_ms, 0)
tab$peer_own_ms <- pmax(tab$peer_ms - tab$peer_user_ms, 0)
tab$velmo_calls <- tab$velmo_fn + tab$velmo_gr
tab$velmo_own_us_per_call <- 1e3 * tab$velmo_own_ms / tab$velmo_calls
tab$ratio <- tab$velmo_ms / tab$peer_ms
# The ratio velmo would have with the peer's own time (only its calls
# differ), and with the peer's calls (only its own time differs).
tab$ratio_calls_only <- (tab$velmo_user_ms + tab$peer_own_ms) / tab$peer_ms
tab$ratio_own_only <- (tab$peer_user_ms + tab$velmo_own_ms) / tab$peer_ms
excess <- tab$velmo_ms - tab$peer_ms
tab$share_calls <- ifelse(excess > 0, (tab$velmo_user_ms - tab$peer_user_ms) / excess, NA)

fmt <- function(x, d = 3) formatC(x, digits = d, format = "fg", flag = "#")
lines <- c(sprintf("velmo from %s; %d problems; load average %s", velmo_lib, nrow(tab),
                   paste(strsplit(readLines("/proc/loadavg", n = 1L), " ")[[1]][1:3], collapse = " ")),
           "",
           "| problem | n | peer | velmo fn+gr | peer fn+gr | velmo ms | of it user | peer ms | of it user | velmo own µs per call | ratio | with the peer's own time | with the peer's calls | share of the excess from calls |",
           "|---|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
for (i in seq_len(nrow(tab))) with(tab[i, ], {
  lines <<- c(lines, sprintf("| %s | %d | %s | %d+%d | %d+%d | %s | %s | %s | %s | %s | %.2f | %.2f | %.2f | %s |",
                             problem, n, peer, velmo_fn, velmo_gr, peer_fn, peer_gr,
                             fmt(velmo_ms), fmt(velmo_user_ms), fmt(peer_ms), fmt(peer_user_ms),
                             fmt(velmo_own_us_per_call), ratio, ratio_calls_only, ratio_own_only,
                             if (is.na(share_calls)) "–" else sprintf("%.0f %%", 100 * share_calls)))
})
med <- function(x) median(x, na.rm = TRUE)
lines <- c(lines, "",
           sprintf("Medians: ratio %.2f; with the peer's own time (velmo's calls) %.2f; with the peer's calls (velmo's own time) %.2f; velmo's own time %.0f %% of its total; the peer's %.0f %%; velmo's own µs per call of the user's functions %.1f.",
                   med(tab$ratio), med(tab$ratio_calls_only), med(tab$ratio_own_only),
                   100 * med(tab$velmo_own_ms / tab$velmo_ms), 100 * med(tab$peer_own_ms / tab$peer_ms),
                   med(tab$velmo_own_us_per_call)),
           sprintf("Totals: velmo %.1f ms (user %.1f, own %.1f); peers %.1f ms (user %.1f, own %.1f).",
                   sum(tab$velmo_ms), sum(tab$velmo_user_ms), sum(tab$velmo_own_ms),
                   sum(tab$peer_ms), sum(tab$peer_user_ms), sum(tab$peer_own_ms)))
cat("", lines, sep = "\n")
if (!is.null(opt("out"))) {
  writeLines(lines, opt("out"))
  saveRDS(tab, sub("\\.md$", ".rds", opt("out")))
}
