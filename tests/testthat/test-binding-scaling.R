# parscale and fnscale: the engine minimizes f(y * parscale) / fnscale over
# y = x / parscale, and everything the user sees is on the user's scale.

test_that("a scaled run is the plain run of the rescaled problem, seen on the user's scale", {
    n <- 4L
    fn <- function(x) rosen_fn(x) + sum(x^2) / 7
    gr <- function(x) rosen_gr(x) + 2 * x / 7
    x0 <- c(-1.2, 1, -1.2, 1)
    cases <- list(
        list(name = "parscale", parscale = c(2, 0.5, 3, 1e-3), fnscale = 1),
        list(name = "fnscale", parscale = rep(1, n), fnscale = 1e3),
        list(name = "both", parscale = c(10, 10, 0.1, 1), fnscale = 0.25),
        list(name = "maximizing", parscale = c(1, 2, 1, 2), fnscale = -3))
    for (case in cases) {
        p <- case$parscale
        s <- case$fnscale
        sign <- if (s < 0) -1 else 1
        user_fn <- function(x) sign * fn(x)
        user_gr <- function(x) sign * gr(x)
        seen <- list()
        seen_gr <- list()
        logged_fn <- function(x) {
            seen[[length(seen) + 1L]] <<- x + 0
            user_fn(x)
        }
        logged_gr <- function(x) {
            seen_gr[[length(seen_gr) + 1L]] <<- x + 0
            user_gr(x)
        }
        options <- list(fnscale = s, par_names = c("a", "b", "c", "d"))
        if (any(p != 1)) options$parscale <- p
        scaled <- do.call(checked_run, c(list(logged_fn, logged_gr, x0), options))
        # The same problem written out in R on the engine's scale.
        reference <- checked_run(function(y) user_fn(y * p) / s, function(y) user_gr(y * p) * p / s, x0 / p)
        info <- case$name
        expect_identical(scaled$res[[1]], reference$res[[1]] * p, info = info)
        expect_identical(scaled$res[[2]], reference$res[[2]] * s, info = info)
        expect_identical(scaled$res[3:6], reference$res[3:6], info = info)
        expect_identical(scaled$res[[6]], 0L, info = info)
        # fn saw the user's points, and the record holds the user's values.
        expect_identical(seen[[1]], setNames(x0, c("a", "b", "c", "d")), info = info)
        expect_named(scaled$rec$best_par, c("a", "b", "c", "d"))
        expect_identical(scaled$rec$best_value, scaled$res[[2]], info = info)
        expect_identical(user_fn(scaled$rec$best_par), scaled$rec$best_value, info = info)
        rows <- record_rows(scaled$rec)
        values <- rows$f[rows$kind == 1L]
        expect_identical(values, vapply(seen, user_fn, 0), info = info)
        expect_identical(rows$grad_max[rows$kind == 2L],
                         vapply(seen_gr, function(x) max(abs(user_gr(x))), 0), info = info)
    }
})

test_that("parscale of ones and fnscale 1 are the plain run", {
    plain <- checked_run(rosen_fn, rosen_gr, c(-1.2, 1))
    ones <- checked_run(rosen_fn, rosen_gr, c(-1.2, 1), parscale = c(1, 1), fnscale = 1)
    expect_identical(ones$res, plain$res)
    expect_identical(record_rows(ones$rec)[-4], record_rows(plain$rec)[-4])
})
