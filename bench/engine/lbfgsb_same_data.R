# optim's L-BFGS-B on exactly the problems of bounded_bench (its --dump file:
# the same boxes, starts and least squares data), for the engine's bounded
# method side by side with it, problem by problem.
#
#   build/bench/bench/engine/bounded_bench --n 1e4 --dump /tmp/bounded.txt
#   Rscript bench/engine/lbfgsb_same_data.R /tmp/bounded.txt [factr] [BEFORE.csv]
#
# BEFORE.csv, when given, is the FILE.engine.csv of another build of the
# bench on the same problems (an earlier version of the method); its
# gradient counts then stand beside the current ones in the per-problem
# table FILE.compare.md.
#
# L-BFGS-B runs as the peer table of the R benchmarks sets it
# (bench/peer_solvers.R): pgtol 1e-8, the engine's gradient tolerance (its
# projected gradient is the same max-abs measure), factr 10 unless given
# (0 leaves pgtol as the only stop), maxit 100,000. A solver solves a
# problem when f at its returned point is within 1e-5 (1 + |f|) of the best
# f any of them reached there, as the R benchmarks score; the line "pg" also
# counts the solves whose projected gradient at the returned point is at
# most 1e-8. From the descent record of each engine solve it also takes the
# gradients the engine had used when its f first came to L-BFGS-B's final f
# or below ("to L-BFGS-B's f": the same accuracy as L-BFGS-B), and when it
# first came within the solved margin ("to solved": what a perfect stopping
# rule would have cost). Writes one line per problem (f, pg and gradient evaluations of
# L-BFGS-B and of each engine mode) to FILE.compare.csv, then prints the
# totals on the set both solved. Base R only.

args <- commandArgs(trailingOnly = TRUE)
if (length(args) < 1L) stop("usage: Rscript lbfgsb_same_data.R DUMPFILE [pgtol]", call. = FALSE)
dump_file <- args[[1L]]
factr <- if (length(args) >= 2L) as.numeric(args[[2L]]) else 10
before_file <- if (length(args) >= 3L) args[[3L]] else NULL
pgtol <- 1e-8

read_cases <- function(path) {
    lines <- readLines(path)
    cases <- list()
    current <- NULL
    numbers <- function(l) as.numeric(strsplit(l, " ", fixed = TRUE)[[1L]][-1L])
    for (l in lines) {
        word <- sub(" .*", "", l)
        if (word == "case") {
            if (!is.null(current)) cases[[length(cases) + 1L]] <- current
            parts <- strsplit(l, " ", fixed = TRUE)[[1L]]
            current <- list(name = parts[[2L]], kind = parts[[3L]], n = as.integer(parts[[4L]]))
        } else if (word == "rows") {
            current$rows <- as.integer(numbers(l))
        } else {
            current[[word]] <- numbers(l)
        }
    }
    if (!is.null(current)) cases[[length(cases) + 1L]] <- current
    cases
}

# Value and gradient of each kind, as tests/engine/problems.h and
# bounded_problems.h define them.
problem_functions <- function(k) {
    n <- k$n
    switch(k$kind,
        extended_rosenbrock = {
            odd <- seq(1L, n, by = 2L)
            list(f = function(x) {
                t <- x[odd + 1L] - x[odd]^2
                sum(100 * t^2 + (1 - x[odd])^2)
            }, g = function(x) {
                t <- x[odd + 1L] - x[odd]^2
                g <- numeric(n)
                g[odd] <- -400 * x[odd] * t - 2 * (1 - x[odd])
                g[odd + 1L] <- 200 * t
                g
            })
        },
        scaled_quadratic = {
            c <- if (n > 1L) 10^(4 * (0:(n - 1L)) / (n - 1L)) else 1
            list(f = function(x) sum(0.5 * c * (x - 1)^2), g = function(x) c * (x - 1))
        },
        separable_quadratic = {
            c <- 1 + (0:(n - 1L)) %% 100
            list(f = function(x) sum(0.5 * c * (x - 1)^2), g = function(x) c * (x - 1))
        },
        trigonometric = {
            i <- seq_len(n)
            r <- function(x) n - sum(cos(x)) + i * (1 - cos(x)) - sin(x)
            list(f = function(x) sum(r(x)^2), g = function(x) {
                rr <- r(x)
                s <- sin(x)
                2 * s * sum(rr) + 2 * rr * (i * s - cos(x))
            })
        },
        broyden_tridiagonal = {
            r <- function(x) (3 - 2 * x) * x - c(0, x[-n]) - 2 * c(x[-1L], 0) + 1
            list(f = function(x) sum(r(x)^2), g = function(x) {
                rr <- r(x)
                2 * (rr * (3 - 4 * x) - c(rr[-1L], 0) - 2 * c(0, rr[-n]))
            })
        },
        extended_powell = {
            a <- seq(1L, n, by = 4L)
            list(f = function(x) {
                p <- x[a] + 10 * x[a + 1L]; q <- x[a + 2L] - x[a + 3L]
                r <- x[a + 1L] - 2 * x[a + 2L]; s <- x[a] - x[a + 3L]
                sum(p^2 + 5 * q^2 + r^4 + 10 * s^4)
            }, g = function(x) {
                p <- x[a] + 10 * x[a + 1L]; q <- x[a + 2L] - x[a + 3L]
                r <- x[a + 1L] - 2 * x[a + 2L]; s <- x[a] - x[a + 3L]
                g <- numeric(n)
                g[a] <- 2 * p + 40 * s^3
                g[a + 1L] <- 20 * p + 4 * r^3
                g[a + 2L] <- 10 * q - 8 * r^3
                g[a + 3L] <- -10 * q - 40 * s^3
                g
            })
        },
        dixon_price = {
            list(f = function(x) {
                i <- 2:n
                (x[1L] - 1)^2 + sum(i * (2 * x[i]^2 - x[i - 1L])^2)
            }, g = function(x) {
                i <- 2:n
                w <- 2 * i * (2 * x[i]^2 - x[i - 1L])
                g <- numeric(n)
                g[1L] <- 2 * (x[1L] - 1)
                g[i] <- g[i] + w * 4 * x[i]
                g[i - 1L] <- g[i - 1L] - w
                g
            })
        },
        raydan1 = {
            c <- seq_len(n) / 10
            list(f = function(x) sum(c * (exp(x) - x)), g = function(x) c * (exp(x) - 1))
        },
        nnls = {
            A <- matrix(k$A, nrow = k$rows)
            b <- k$b
            list(f = function(x) 0.5 * sum((A %*% x - b)^2),
                 g = function(x) as.vector(crossprod(A, A %*% x - b)))
        },
        coupled_quadratic = {
            i <- 0:(n - 1L)
            w <- if (n > 1L) 10^(2 * i / (n - 1L)) else 1
            t <- 2 * sin(i + 1)
            list(f = function(x) sum(0.5 * w * (x - t)^2) + 0.5 * sum(diff(x)^2), g = function(x) {
                d <- diff(x)
                w * (x - t) - c(d, 0) + c(0, d)
            })
        },
        stop("unknown kind ", k$kind))
}

pg_norm <- function(x, g, lower, upper) max(abs(x - pmin(upper, pmax(lower, x - g))))

cases <- read_cases(dump_file)
rows <- lapply(cases, function(k) {
    fun <- problem_functions(k)
    nf <- 0L
    ng <- 0L
    fn <- function(x) { nf <<- nf + 1L; fun$f(x) }
    gr <- function(x) { ng <<- ng + 1L; fun$g(x) }
    res <- optim(k$start, fn, gr, method = "L-BFGS-B", lower = k$lower, upper = k$upper,
                 control = list(pgtol = pgtol, factr = factr, maxit = 100000L))
    x <- res$par
    data.frame(name = k$name, kind = k$kind, n = k$n, lbfgsb_f = fun$f(x),
               lbfgsb_pg = pg_norm(x, fun$g(x), k$lower, k$upper), lbfgsb_g = ng,
               lbfgsb_conv = res$convergence, stringsAsFactors = FALSE)
})
lb <- do.call(rbind, rows)
engine <- read.csv(paste0(dump_file, ".engine.csv"), stringsAsFactors = FALSE)
out <- lb
# Gradients used when f first came to `target` or below (NA if never).
grads_to <- function(descent, target) {
    pairs <- strsplit(strsplit(descent, " ", fixed = TRUE)[[1L]], ":", fixed = TRUE)
    g <- as.numeric(vapply(pairs, `[`, "", 1L))
    f <- as.numeric(vapply(pairs, `[`, "", 2L))
    hit <- which(f <= target)
    if (length(hit)) g[hit[1L]] else NA_real_
}
for (mode in unique(engine$mode)) {
    e <- engine[engine$mode == mode, ]
    m <- match(lb$name, e$name)
    out[[paste0(mode, "_f")]] <- e$f[m]
    out[[paste0(mode, "_pg")]] <- e$pg[m]
    out[[paste0(mode, "_g")]] <- e$g_evals[m]
    out[[paste0(mode, "_g_match")]] <- mapply(grads_to, e$descent[m], lb$lbfgsb_f)
}
write.csv(out, paste0(dump_file, ".compare.csv"), row.names = FALSE)

modes <- unique(engine$mode)
best_f <- apply(out[, c("lbfgsb_f", paste0(modes, "_f"))], 1L, min, na.rm = TRUE)
solved <- function(f, pg) !is.na(f) & f <= best_f + 1e-5 * (1 + abs(best_f))
lb_ok <- solved(out$lbfgsb_f, out$lbfgsb_pg)
for (mode in modes) {
    e <- engine[engine$mode == mode, ]
    out[[paste0(mode, "_g_solved")]] <- mapply(grads_to, e$descent[match(out$name, e$name)],
                                               best_f + 1e-5 * (1 + abs(best_f)))
}
write.csv(out, paste0(dump_file, ".compare.csv"), row.names = FALSE)
collection <- grepl("/[0-9]+/[0-9]+$", out$name)
cat(sprintf("L-BFGS-B (pgtol %g, factr %g) solves %d of %d problems, %d with pg <= 1e-8\n", pgtol, factr,
            sum(lb_ok), nrow(out), sum(out$lbfgsb_pg <= 1e-8)))
for (mode in modes) {
    ok <- solved(out[[paste0(mode, "_f")]], out[[paste0(mode, "_pg")]])
    both <- ok & lb_ok
    missed <- out$name[lb_ok & !ok]
    cat(sprintf("%-9s solves %3d (pg %3d); of those L-BFGS-B solves, misses %d%s\n", mode, sum(ok),
                sum(out[[paste0(mode, "_pg")]] <= 1e-8, na.rm = TRUE), length(missed),
                if (length(missed) && length(missed) <= 10L) paste0(" (", paste(missed, collapse = ", "), ")") else ""))
    for (part in c("named", "collection", "all")) {
        sel <- both & switch(part, named = !collection, collection = collection, all = TRUE)
        cat(sprintf("    %-10s commonly solved %3d: gradients engine %6d, L-BFGS-B %6d (ratio %.2f, geometric mean of the ratios %.2f); engine fewer on %d, more on %d\n",
                    part, sum(sel), sum(out[[paste0(mode, "_g")]][sel]), sum(out$lbfgsb_g[sel]),
                    sum(out[[paste0(mode, "_g")]][sel]) / sum(out$lbfgsb_g[sel]),
                    exp(mean(log(out[[paste0(mode, "_g")]][sel] / out$lbfgsb_g[sel]))),
                    sum(out[[paste0(mode, "_g")]][sel] < out$lbfgsb_g[sel]),
                    sum(out[[paste0(mode, "_g")]][sel] > out$lbfgsb_g[sel])))
    }
    sel <- both & !is.na(out[[paste0(mode, "_g_match")]])
    cat(sprintf("    gradients to L-BFGS-B's f (%d problems): engine %d, L-BFGS-B %d; to solved: engine %d\n",
                sum(sel), sum(out[[paste0(mode, "_g_match")]][sel]), sum(out$lbfgsb_g[sel]),
                sum(out[[paste0(mode, "_g_solved")]][both])))
}
by_kind <- aggregate(out[, c("lbfgsb_g", paste0(modes, "_g"))], by = list(kind = out$kind), FUN = sum)
print(by_kind, row.names = FALSE)

# Per-problem table: L-BFGS-B's f, pg and gradients, then for each mode the
# engine's gradients (before -> now when an earlier run is given; a cross
# marks a run that did not solve the problem) and its gradients to
# L-BFGS-B's f.
before <- if (!is.null(before_file)) read.csv(before_file, stringsAsFactors = FALSE) else NULL
if (!is.null(before)) {
    # Before against now on the problems that L-BFGS-B and both builds solve.
    cat("Before -> now, on the problems L-BFGS-B and both builds solve:\n")
    for (mode in modes) {
        b <- before[before$mode == mode, ]
        m <- match(out$name, b$name)
        both <- lb_ok & solved(out[[paste0(mode, "_f")]], out[[paste0(mode, "_pg")]]) & solved(b$f[m], b$pg[m])
        g_now <- out[[paste0(mode, "_g")]][both]
        g_was <- b$g_evals[m][both]
        cat(sprintf("%-9s %4d problems: gradients %d -> %d (%.3f), geometric mean of now / before %.3f; L-BFGS-B %d; solved %d -> %d\n",
                    mode, sum(both), sum(g_was), sum(g_now), sum(g_now) / sum(g_was), exp(mean(log(g_now / g_was))),
                    sum(out$lbfgsb_g[both]), sum(solved(b$f[m], b$pg[m])),
                    sum(solved(out[[paste0(mode, "_f")]], out[[paste0(mode, "_pg")]]))))
    }
}
mark <- function(g, ok) ifelse(ok, as.character(g), paste0(g, " ✗"))
cells <- lapply(modes, function(mode) {
    ok <- solved(out[[paste0(mode, "_f")]], out[[paste0(mode, "_pg")]])
    now <- mark(out[[paste0(mode, "_g")]], ok)
    if (!is.null(before)) {
        b <- before[before$mode == mode, ]
        m <- match(out$name, b$name)
        was <- mark(b$g_evals[m], solved(b$f[m], b$pg[m]))
        now <- paste(was, "→", now)
    }
    to_lb <- out[[paste0(mode, "_g_match")]]
    paste(now, "|", ifelse(is.na(to_lb), "–", to_lb))
})
head_modes <- paste(vapply(modes, function(m) paste0(m, if (!is.null(before)) " g before → now" else " g", " | ", m,
                                                     " g to L-BFGS-B's f"), ""), collapse = " | ")
md <- c(paste0("| problem | L-BFGS-B f | L-BFGS-B pg | L-BFGS-B g | ", head_modes, " |"),
        paste0("|", strrep("---|", 4L + 2L * length(modes))),
        sprintf("| %s | %.10g | %.1e | %s%s | %s |", out$name, out$lbfgsb_f, out$lbfgsb_pg,
                mark(out$lbfgsb_g, lb_ok), "", do.call(paste, c(cells, sep = " | "))))
writeLines(md, paste0(dump_file, ".compare.md"))
