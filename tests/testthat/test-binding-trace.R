# The trace printed by the module (trace 1 and 2, REPORT): one line per
# REPORT-th function evaluation, with the largest gradient entry at that
# same point or "." when no gradient is known there.

traced_run <- function(fn, gr, start, ...) {
    values <- list()
    gradients <- list()
    logged_fn <- function(x) {
        values[[length(values) + 1L]] <<- x + 0
        fn(x)
    }
    logged_gr <- function(x) {
        gradients[[length(gradients) + 1L]] <<- x + 0
        gr(x)
    }
    lines <- capture.output(run <- checked_run(logged_fn, logged_gr, start, ...))
    list(run = run, lines = lines, values = values, gradients = gradients)
}

# What the line of the k-th value evaluation must say: the gradient shown
# is that of the same point, computed last before the value.
expected_line <- function(k, traced, fn, gr) {
    x <- traced$values[[k]]
    known <- FALSE
    # The gradient calls made before this value call, in order of calls.
    last_gradient <- NULL
    order <- traced$order
    before <- order[seq_len(which(order == paste0("f", k)) - 1L)]
    g_calls <- before[startsWith(before, "g")]
    if (length(g_calls)) last_gradient <- traced$gradients[[as.integer(substring(g_calls[length(g_calls)], 2))]]
    shown <- if (!is.null(last_gradient) && identical(last_gradient, x)) sprintf("%.4g", max(abs(gr(x)))) else "."
    sprintf("velmo %8d evaluation%s  f = %-17.10g max|g| = %s", k, if (k == 1L) "" else "s", fn(x), shown)
}

test_that("trace lines show the value and the gradient at the same point", {
    fn <- rosen_fn
    gr <- rosen_gr
    for (level in 1:2) {
        order <- character()
        logged_fn <- function(x) {
            order <<- c(order, paste0("f", sum(startsWith(order, "f")) + 1L))
            fn(x)
        }
        logged_gr <- function(x) {
            order <<- c(order, paste0("g", sum(startsWith(order, "g")) + 1L))
            gr(x)
        }
        traced <- traced_run(logged_fn, logged_gr, c(-1.2, 1), trace = level, REPORT = 5L)
        traced$order <- order
        info <- paste("trace", level)
        expect_identical(traced$run$res[[6]], 0L)
        evaluations <- length(traced$values)
        due <- if (level == 2L) seq_len(evaluations) else seq(1L, evaluations, by = 5L)
        expect_identical(traced$lines, vapply(due, expected_line, "", traced = traced, fn = fn, gr = gr),
                         info = info)
        # Value-only evaluations (no gradient at that point) exist and show ".".
        if (level == 2L) expect_true(any(endsWith(traced$lines, "max|g| = .")))
    }
    # trace 0 prints nothing; the run is the same.
    quiet <- traced_run(fn, gr, c(-1.2, 1), trace = 0L)
    expect_identical(quiet$lines, character())
    expect_identical(quiet$run$res, traced$run$res)
})

test_that("trace lines of fg and of numerical gradients", {
    lines <- capture.output(invisible(checked_run(rosen_fn, NULL, c(-1.2, 1), gradient = "numerical", trace = 2L)))
    expect_match(lines, "^velmo +[0-9]+ evaluations?  f = .* max\\|g\\| = ")
    # The probes are not evaluations of the trace: the first lines count 1, 2, ...
    expect_identical(as.integer(sub("^velmo +([0-9]+) .*", "\\1", lines[1:2])), c(1L, 2L + 2L * 2L))
    # The start's line waits for the gradient there.
    h <- .Machine$double.eps^(1 / 3) * pmax(abs(c(-1.2, 1)), 1)
    start_gradient <- vapply(1:2, function(j) {
        e <- replace(c(0, 0), j, h[j])
        (rosen_fn(c(-1.2, 1) + e) - rosen_fn(c(-1.2, 1) - e)) / ((c(-1.2, 1)[j] + h[j]) - (c(-1.2, 1)[j] - h[j]))
    }, 0)
    expect_identical(lines[1], sprintf("velmo %8d evaluation  f = %-17.10g max|g| = %.4g", 1L, rosen_fn(c(-1.2, 1)),
                                       max(abs(start_gradient))))
    env <- new.env()
    env$fg <- function(x) structure(rosen_fn(x), gradient = rosen_gr(x))
    lines <- capture.output(res <- velmou(list(function.name = "fg", env = env), list(function.name = "fg", env = env),
                                   c(-1.2, 1), c(binding_control(), list(gradient = "combined", objective_is_combined = TRUE,
                                                                         checks = TRUE, trace = 2L))))
    expect_identical(lines[1], sprintf("velmo %8d evaluation  f = %-17.10g max|g| = %.4g", 1L, rosen_fn(c(-1.2, 1)),
                                       max(abs(rosen_gr(c(-1.2, 1))))))
    expect_false(any(endsWith(lines, "max|g| = .")))
})
