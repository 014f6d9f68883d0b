# The history data frame of a run, built from the raw vectors of the
# routine's record (see velmo()): the one place where it is made, for every
# way a run ends. Each run has its own record, and a column is a record
# vector or a new subset of one, so each result owns its history (changing
# one in place cannot change another).

# Row kinds of the record, coded 1 to 3.
history_kinds <- c("f", "g", "fg")

history_frame <- function(record) {
    rows <- record$rows
    kind <- record$kind
    if (is.null(rows) || is.null(kind)) {
        rows <- 0L
        h <- list(call = integer(), computed = character(), f = numeric(),
                  grad_max = numeric(), fn_count = integer(), gr_count = integer(),
                  elapsed = numeric())
    } else if (length(kind) == rows) {
        h <- list(call = record$call, computed = history_kinds[kind], f = record$f,
                  grad_max = record$grad_max, fn_count = record$fn_count,
                  gr_count = record$gr_count, elapsed = record$elapsed)
    } else {
        # Vectors longer than the rows in use (a run that did not end
        # normally): the rows in use.
        r <- seq_len(rows)
        h <- list(call = record$call[r], computed = history_kinds[kind[r]],
                  f = record$f[r], grad_max = record$grad_max[r],
                  fn_count = record$fn_count[r], gr_count = record$gr_count[r],
                  elapsed = record$elapsed[r])
    }
    # Built directly: data.frame() costs more than a short run.
    attr(h, "row.names") <- if (rows) c(NA_integer_, -rows) else integer()
    oldClass(h) <- "data.frame"
    h
}
