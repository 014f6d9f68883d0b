# How velmo() reports the way a run ended: one row per code of the routine
# (the engine's statuses 0 to 12, 13 of the bounded solver, and 21 and 22 from the routine's own
# stops) and per code of velmo() (20). `stopped_by` names the test or the
# event that ended the run, `convergence` is the code velmo() returns and
# `message` its text. The engine's status 1 (the relative change of f was
# below reltol) is a convergence, reported as code 0 like the gradient test;
# `stopped_by` tells the two apart.

status_table <- local({
    rows <- list(
        c("0", "0", "grad_tol", "converged: max-abs gradient <= grad_tol"),
        c("1", "0", "reltol", "converged: relative change of f below reltol"),
        c("2", "2", "maxit", "iteration limit maxit reached"),
        c("3", "3", "ntries",
          "line search failed: the slope stayed negative through ntries expansion steps"),
        c("4", "4", "nline",
          "line search could not make progress in nline iterations: f may be at the precision it allows, or gr may not match fn"),
        c("5", "5", "descent",
          "the search direction is not a descent direction: gr may not match fn"),
        c("6", "6", "neps",
          "line search could not make progress: the tolerated rise of f was enlarged neps times; f may be at the precision it allows, or gr may not match fn"),
        c("7", "7", "bracket",
          "line search could not make progress: its bracket cannot be split further; f may be at the precision it allows, or gr may not match fn"),
        c("8", "8", "debug", "f rose in an iteration, with debug = TRUE"),
        c("9", "9", "nslow", "no progress in nslow + 2n iterations"),
        c("10", "10", "memory", "out of memory"),
        c("11", "11", "not_finite",
          "a value or slope that is not finite could not be avoided by shortening the step"),
        c("12", "12", "memory", "memory must be 0 or at least 3"),
        c("13", "13", "bounds",
          "the bounds admit no point: lower > upper, lower = Inf or upper = -Inf somewhere"),
        c("20", "20", "interrupt", "interrupted by the user"),
        c("21", "21", "monitor", "stopped by the monitor"),
        c("22", "22", "unbounded", "unbounded below: the objective returned -Inf"))
    # Indexed by code + 1 (codes 14 to 19 do not occur: NA rows).
    code <- as.integer(vapply(rows, `[`, "", 1L))
    at <- code + 1L
    table <- list(code = rep(NA_integer_, max(at)), convergence = NA_integer_,
                  stopped_by = NA_character_, message = NA_character_)
    table$code[at] <- code
    table$convergence[at] <- as.integer(vapply(rows, `[`, "", 2L))
    table$stopped_by[at] <- vapply(rows, `[`, "", 3L)
    table$message[at] <- vapply(rows, `[`, "", 4L)
    length(table$convergence) <- length(table$code)
    length(table$stopped_by) <- length(table$code)
    length(table$message) <- length(table$code)
    table
})

status_interrupted <- 20L

# Code 22 of a maximization (fnscale < 0): the routine stops on +Inf, the
# value that is -Inf for the minimized f / fnscale.
unbounded_above_text <- "unbounded above: the objective returned Inf while maximizing"

# Appended to the message when the routine returned the best point seen
# instead of the engine's last point.
best_substituted_text <- "; the best point seen was returned"

unknown_code <- function(code)
    stop(sprintf("the compiled routine returned the unknown code %s", format(code)),
         call. = FALSE)
