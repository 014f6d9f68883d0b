# Scoring shared by the side-by-side benchmarks (bench/defaults.R,
# bench/bounded.R): the solved criterion, the halves, the summary table per
# block of problems, the markdown tables and the performance profiles. The
# runners own the problems, the solvers and the runs; these functions see
# them only through their arguments.

# Solved = f within this distance of the best known f*.
solved_tolerance <- function(fstar) 1e-5 * (1 + abs(fstar))

# The split: families (a model at all its sizes) are shuffled with a fixed
# seed within each kind and dealt alternately to halves A and B.
split_halves <- function(probs, seed) {
  fam <- vapply(probs, `[[`, "", "family")
  kind <- vapply(probs, `[[`, "", "kind")
  half_of <- character()
  set.seed(seed)
  for (k in sort(unique(kind))) {
    f <- sort(unique(fam[kind == k]))
    f <- f[sample.int(length(f))]
    half_of[f] <- rep_len(c("A", "B"), length(f))
  }
  unname(half_of[fam])
}

# A problem x solver matrix of res[[what]] over the solved runs (Inf where
# a run did not solve the problem).
solved_matrix <- function(res, what, prob_names, solver_keys) {
  m <- matrix(Inf, length(prob_names), length(solver_keys),
              dimnames = list(prob_names, solver_keys))
  for (i in which(res$solved)) m[res$problem[i], res$solver[i]] <- res[[what]][i]
  m
}

# Figures for the problems `rows` (a logical over board$prob_names) and the
# solvers `keys`; `common` = solved by every one of them that attempted.
# `board` holds the run: prob_names, res (one row per run, with `solved`),
# the solved matrices grad_m, eval_m and time_m, attempted(key, problem),
# labels (by key), own_keys (velmo's, whose code 0 is counted) and
# peer_keys.
score_summary <- function(board, rows, keys) {
  pn <- board$prob_names[rows]
  grad_m <- board$grad_m; eval_m <- board$eval_m; time_m <- board$time_m
  res <- board$res
  common <- pn[vapply(pn, function(q) {
    a <- keys[vapply(keys, function(k) board$attempted(k, q), TRUE)]
    all(is.finite(grad_m[q, a]))
  }, TRUE)]
  fastest <- apply(time_m[pn, , drop = FALSE], 1, min)
  best_peer_t <- if (length(board$peer_keys))
    apply(time_m[pn, board$peer_keys, drop = FALSE], 1, min) else rep(Inf, length(pn))
  med <- function(x) if (length(x)) median(x) else NA_real_
  tab <- do.call(rbind, lapply(keys, function(k) {
    r <- res[res$solver == k & res$problem %in% pn, ]
    att <- vapply(pn, function(q) board$attempted(k, q), TRUE)
    sol <- r$solved
    in_common <- pn %in% common & att
    data.frame(
      solver = board$labels[[k]],
      attempted = sum(att), solved = sum(sol),
      `missed (a peer solved)` = sum(att & is.finite(best_peer_t) & !is.finite(time_m[pn, k])),
      `solved, code 0` = if (k %in% board$own_keys) sum(sol & r$code %in% 0) else NA_real_,
      `gr on common` = if (any(in_common)) sum(grad_m[pn[in_common], k]) else NA_real_,
      `fn+gr on common` = if (any(in_common)) sum(eval_m[pn[in_common], k]) else NA_real_,
      `median t/fastest` = med((time_m[pn, k] / fastest)[att & is.finite(fastest)]),
      `median t/best peer` = med((time_m[pn, k] / best_peer_t)[att & is.finite(best_peer_t)]),
      `time s (solved)` = sum(r$time[sol]),
      `max gr (solved)` = if (any(sol)) max(r$ng[sol]) else NA_real_,
      check.names = FALSE, stringsAsFactors = FALSE)
  }))
  attr(tab, "common") <- length(common)
  attr(tab, "common_names") <- common
  tab
}

# ---- markdown ------------------------------------------------------------

fmt <- function(x, digits = 3) ifelse(is.na(x), "–",
                                      ifelse(is.infinite(x), "∞",
                                             trimws(formatC(x, digits = digits, format = "fg"))))
md_table <- function(df) {
  header <- paste0("| ", paste(names(df), collapse = " | "), " |")
  sep <- paste0("|", paste(rep(" --- |", ncol(df)), collapse = ""))
  cells <- vapply(df, function(col) {
    if (is.numeric(col)) fmt(col) else trimws(as.character(col))
  }, character(nrow(df)))
  cells <- matrix(cells, nrow = nrow(df))
  c(header, sep, apply(cells, 1, function(r) paste0("| ", paste(r, collapse = " | "), " |")))
}

# ---- performance profile -------------------------------------------------

# One panel: for each problem a solver's ratio is its entry of `m` over the
# row's best; the curve is the fraction of rows within ratio tau. The first
# `n_own` columns (velmo's) are drawn in colour and thicker, the rest grey
# and dashed; `labels` name the columns in the legend.
plot_profile <- function(m, main, labels, n_own) {
  n_peer <- ncol(m) - n_own
  best <- apply(m, 1, min)
  keep <- is.finite(best)
  ratios <- sweep(m[keep, , drop = FALSE], 1, best[keep], "/")
  finite <- ratios[is.finite(ratios)]
  tau_max <- min(8192, max(2, if (length(finite)) max(finite) else 2))
  taus <- 2^seq(0, log2(tau_max) * 1.05, length.out = 400)
  plot(NA, xlim = range(log2(taus)), ylim = c(0, 1), xaxt = "n",
       xlab = expression(tau ~ "(ratio to the best solver, log scale)"),
       ylab = "fraction of problems within ratio", main = main)
  ticks <- 0:ceiling(log2(tau_max) * 1.05)
  axis(1, at = ticks, labels = 2^ticks)
  abline(h = seq(0, 1, 0.2), col = "grey90")
  cols <- c(grDevices::hcl.colors(max(3, n_own), "Dark 3")[seq_len(n_own)],
            grDevices::gray.colors(max(1, n_peer), 0.1, 0.7)[seq_len(n_peer)])
  lty <- c(rep(1, n_own), rep(2:6, length.out = n_peer))
  for (j in seq_len(ncol(m))) {
    y <- vapply(taus, function(t) sum(ratios[, j] <= t) / nrow(m), 0)
    lines(log2(taus), y, type = "s", col = cols[j], lty = lty[j],
          lwd = if (j <= n_own) 2.5 else 1.6)
  }
  legend("bottomright", legend = labels, col = cols,
         lty = lty, lwd = 2, bg = "white", cex = 0.7)
}

# The time of a run: its first elapsed time, or, when that is below
# `min_timing`, the fastest of up to `max_reps` runs (at least 3) made by
# calling `again()`: on a shared machine the slower repeats mostly measure
# the neighbours.
fastest_of_repeats <- function(first, again, min_timing, max_reps) {
  if (first >= min_timing) return(first)
  reps <- min(max_reps, max(3L, ceiling(min_timing / max(first, 1e-5))))
  times <- first
  for (r in seq_len(reps - 1)) times <- c(times, again())
  min(times)
}
