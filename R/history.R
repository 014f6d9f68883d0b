# The history data frame of a run, built from the raw vectors of the
# routine's record (see velmo()): the one place where it is made, for every
# way a run ends. Every column is a new vector, so each result owns its
# history (changing one in place cannot change another).

# Row kinds of the record, coded 1 to 3.
history_kinds <- c("f", "g", "fg")

history_frame <- function(record) {
    rows <- record$rows
    if (is.null(rows) || is.null(record$kind)) rows <- 0L
    r <- seq_len(rows)
    # Built directly: data.frame() costs more than a short run.
    h <- list(call = if (rows) record$call[r] else integer(),
              computed = history_kinds[if (rows) record$kind[r] else integer()],
              f = if (rows) record$f[r] else numeric(),
              grad_max = if (rows) record$grad_max[r] else numeric(),
              fn_count = if (rows) record$fn_count[r] else integer(),
              gr_count = if (rows) record$gr_count[r] else integer(),
              elapsed = if (rows) record$elapsed[r] else numeric())
    attr(h, "row.names") <- if (rows) c(NA_integer_, -rows) else integer()
    class(h) <- "data.frame"
    h
}
