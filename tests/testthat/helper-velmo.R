# Small classic problems for the velmo() tests: value, gradient, standard
# start and known minimum.
rosenbrock <- list(
    fn = function(x) 100 * (x[2] - x[1]^2)^2 + (1 - x[1])^2,
    gr = function(x) c(-400 * x[1] * (x[2] - x[1]^2) - 2 * (1 - x[1]),
                       200 * (x[2] - x[1]^2)),
    start = c(-1.2, 1), xmin = c(1, 1), fmin = 0)

ext_rosenbrock <- function(n) list(
    fn = function(x) {
        i <- seq.int(1L, length(x), by = 2L)
        sum(100 * (x[i + 1L] - x[i]^2)^2 + (1 - x[i])^2)
    },
    gr = function(x) {
        i <- seq.int(1L, length(x), by = 2L)
        t <- x[i + 1L] - x[i]^2
        g <- numeric(length(x))
        g[i] <- -400 * x[i] * t - 2 * (1 - x[i])
        g[i + 1L] <- 200 * t
        g
    },
    start = rep(c(-1.2, 1), n / 2), xmin = rep(1, n), fmin = 0)

beale <- local({
    y <- c(1.5, 2.25, 2.625)
    list(fn = function(x) sum((y - x[1] * (1 - x[2]^(1:3)))^2),
         gr = function(x) {
             r <- y - x[1] * (1 - x[2]^(1:3))
             c(sum(-2 * r * (1 - x[2]^(1:3))),
               sum(2 * r * x[1] * (1:3) * x[2]^(0:2)))
         },
         start = c(1, 1), xmin = c(3, 0.5), fmin = 0)
})

powell_singular <- list(
    fn = function(x) (x[1] + 10 * x[2])^2 + 5 * (x[3] - x[4])^2 +
        (x[2] - 2 * x[3])^4 + 10 * (x[1] - x[4])^4,
    gr = function(x) c(
        2 * (x[1] + 10 * x[2]) + 40 * (x[1] - x[4])^3,
        20 * (x[1] + 10 * x[2]) + 4 * (x[2] - 2 * x[3])^3,
        10 * (x[3] - x[4]) - 8 * (x[2] - 2 * x[3])^3,
        -10 * (x[3] - x[4]) - 40 * (x[1] - x[4])^3),
    start = c(3, -1, 0, 1), xmin = c(0, 0, 0, 0), fmin = 0)

# A convex quadratic 0.5 x'Ax - b'x with a known solution.
quadratic <- function(n, seed = 1) {
    set.seed(seed)
    M <- matrix(rnorm(n * n), n)
    A <- crossprod(M) + diag(n)
    b <- rnorm(n)
    list(fn = function(x) 0.5 * sum(x * (A %*% x)) - sum(b * x),
         gr = function(x) drop(A %*% x) - b,
         start = rep(0, n), xmin = solve(A, b), A = A)
}

# The raw engine run, for comparison with velmo().
raw_run <- function(fn, gr, x0, ...) {
    e <- new.env()
    e$f <- fn
    e$g <- gr
    ctrl <- velmo_control(...)
    ctrl <- ctrl[c(Rvelmo2:::engine_key_names, "grad_tol")]
    .Call(Rvelmo2:::velmou_wrapper, list(function.name = "f", env = e),
          list(function.name = "g", env = e), as.double(x0), ctrl)
}

interrupt_condition <- function()
    structure(class = c("interrupt", "condition"),
              list(message = "", call = NULL))
