# Extra arguments in `...` must reach fn, gr and fg under their own names on
# every setting, whatever they are called: no argument of velmo()'s own
# (after `...`) nor of any internal function may capture them.

# Every name that an extra argument could collide with: each prefix of each
# argument of velmo() and of the package's internal functions, and the
# short names users pass to optim-like functions. Names that R's argument
# matching gives to velmo() itself are left out: the exact names of its
# arguments after `...`, and prefixes of `par`, `fn` and `gr` (matched
# partially, as in optim; documented in ?velmo).
dots_names <- local({
    ns <- asNamespace("Rvelmo2")
    formal_names <- unlist(lapply(ls(ns, all.names = TRUE), function(name) {
        f <- get(name, envir = ns)
        if (is.function(f)) names(formals(f))
    }))
    base <- unique(c(formal_names, "h", "x", "n", "m", "c", "ctrl", "he", "mo",
                     "data", "env", "record", "run", "y", "p", "value"))
    base <- base[base != "..."]
    prefixes <- unique(unlist(lapply(base, function(s) substring(s, 1L, seq_len(nchar(s))))))
    own <- c("fg", "method", "control", "hessian", "lower", "upper")
    taken <- prefixes %in% own | startsWith("par", prefixes) |
        startsWith("fn", prefixes) | startsWith("gr", prefixes)
    sort(prefixes[!taken])
})

test_that("the table of names holds every prefix of velmo's own argument names", {
    expect_true(all(c("h", "he", "hessia", "m", "metho", "c", "contro", "x", "n",
                      "ctrl", "mo") %in% dots_names))
    expect_false(any(c("f", "fn", "g", "p", "pa", "par", "hessian", "lower", "upper") %in% dots_names))
})

test_that("every extra argument reaches fn, gr and fg on every setting", {
    target <- c(3, -2)
    # Functions that insist on receiving exactly the one extra argument.
    extra_of <- function(name, args) {
        if (!identical(names(args), name))
            stop(sprintf("expected only '%s' in ..., got: %s", name,
                         paste(names(args), collapse = ", ")))
        args[[1L]]
    }
    settings <- list(
        gr = list(use_gr = TRUE),
        numerical = list(use_gr = FALSE),
        fg = list(fg = TRUE),
        fg_and_fn = list(fg = TRUE, use_fn = TRUE),
        parscale = list(use_gr = TRUE, control = list(parscale = c(2, 0.5))),
        fnscale = list(use_gr = TRUE, control = list(fnscale = 3)),
        trace = list(use_gr = TRUE, control = list(trace = 1, REPORT = 1000)),
        monitor = list(use_gr = TRUE, control = list(monitor = function(par, value) FALSE)),
        hessian = list(use_gr = TRUE, hessian = TRUE),
        hessian_numerical = list(use_gr = FALSE, hessian = TRUE),
        hessian_fg = list(fg = TRUE, hessian = TRUE))
    # One expectation per setting, naming every name that went wrong (a few
    # thousand runs: expectations one by one would cost most of the time).
    for (setting in names(settings)) {
        s <- settings[[setting]]
        hessian <- isTRUE(s$hessian)
        wrong <- character()
        capture.output(for (name in dots_names) {
            fn <- function(b, ...) sum((b - extra_of(name, list(...)))^2)
            gr <- function(b, ...) 2 * (b - extra_of(name, list(...)))
            fg <- function(b, ...) list(value = fn(b, ...), gradient = gr(b, ...))
            args <- list(par = c(0, 0))
            if (isTRUE(s$fg)) {
                if (isTRUE(s$use_fn)) args$fn <- fn
                args$fg <- fg
            } else {
                args$fn <- fn
                if (s$use_gr) args$gr <- gr
            }
            if (!is.null(s$control)) args$control <- s$control
            if (hessian) args$hessian <- TRUE
            extra <- stats::setNames(list(target), name)
            r <- tryCatch(do.call(velmo, c(args, extra)),
                          error = function(e) conditionMessage(e))
            problem <- if (is.character(r)) r
                else if (!identical(r$convergence, 0L)) sprintf("code %d", r$convergence)
                else if (!isTRUE(all.equal(r$par, target, tolerance = 1e-6))) "wrong par"
                else if (hessian && !isTRUE(all.equal(r$hessian, diag(2, 2), tolerance = 1e-4)))
                    "wrong hessian"
                else if (!hessian && !is.null(r$hessian)) "a hessian nobody asked for"
            if (!is.null(problem)) wrong <- c(wrong, sprintf("%s: %s", name, problem))
        })
        expect_identical(wrong, character(), label = setting)
    }
})

test_that("the reported cases: h, x and n reach fn and gr", {
    fh <- function(b, h) sum((b - h)^2)
    gh <- function(b, h) 2 * (b - h)
    r <- velmo(c(0, 0), fh, gh, h = 3)
    expect_equal(r$par, c(3, 3), tolerance = 1e-8)
    expect_null(r$hessian)
    data <- c(1, 2)
    fx <- function(b, x) sum((b - x)^2)
    gx <- function(b, x) 2 * (b - x)
    expect_equal(velmo(c(0, 0), fx, gx, x = data)$par, data, tolerance = 1e-8)
    expect_equal(velmo(c(0, 0), fx, x = data)$par, data, tolerance = 1e-6)
    fn_n <- function(b, n) sum((b - n)^2)
    expect_equal(velmo(c(0, 0), fn_n, n = 5, hessian = TRUE)$hessian, diag(2, 2),
                 tolerance = 1e-4)
})
