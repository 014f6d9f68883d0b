# Direct access to the module's .Call routine for the binding tests: the
# control keys at their engine defaults, and a runner that binds fn and
# gr in an environment and calls velmou_wrapper on them.
control_keys <- c(
    "LBFGS", "memory", "SubCheck", "SubSkip", "eta0", "eta1", "eta2",
    "AWolfe", "AWolfeFac", "Qdecay", "nslow", "StopRule", "StopFac",
    "PertRule", "eps", "egrow", "QuadStep", "QuadCutOff", "QuadSafe",
    "UseCubic", "CubicCutOff", "SmallCost", "debug", "debugtol", "step",
    "maxit", "ntries", "ExpandSafe", "SecantAmp", "RhoGrow", "neps",
    "nshrink", "nline", "restart_fac", "nan_rho", "nan_decay")

# The full control list with the defaults of the engine; `...` overrides.
binding_control <- function(...) {
    ctl <- list(
        LBFGS = 0L, memory = 11L, SubCheck = 8L, SubSkip = 4L, eta0 = 0.001,
        eta1 = 0.9, eta2 = 1e-10, AWolfe = 0L, AWolfeFac = 0.001, Qdecay = 0.7,
        nslow = 1000L, StopRule = TRUE, StopFac = 0, PertRule = TRUE,
        eps = 1e-6, egrow = 10, QuadStep = TRUE, QuadCutOff = 1e-12,
        QuadSafe = 1e-10, UseCubic = TRUE, CubicCutOff = 1e-12,
        SmallCost = 1e-30, debug = FALSE, debugtol = 1e-10, step = 0,
        maxit = .Machine$integer.max, ntries = 50L, ExpandSafe = 200,
        SecantAmp = 1.05, RhoGrow = 2, neps = 5L, nshrink = 10L, nline = 50L,
        restart_fac = 6, nan_rho = 1.3, nan_decay = 0.1)
    over <- list(...)
    ctl[names(over)] <- over
    ctl
}

velmou <- function(objective, gradient, start, control)
    .Call(Rvelmo2:::velmou_wrapper, objective, gradient, start, control)

# Binds fn and gr as "fn" and "gr" in env and minimizes from start.
minimize_in <- function(fn, gr, start, control = binding_control(),
                        env = new.env()) {
    env$fn <- fn
    env$gr <- gr
    velmou(list(function.name = "fn", env = env),
           list(function.name = "gr", env = env), start, control)
}

# Separable quadratic with minimum 0 at 1:n.
quad_fn <- function(x) sum((x - seq_along(x))^2)
quad_gr <- function(x) 2 * (x - seq_along(x))

# Extended Rosenbrock (n even), minimum 0 at rep(1, n).
rosen_fn <- function(x) {
    i <- seq.int(1L, length(x), by = 2L)
    sum(100 * (x[i + 1L] - x[i]^2)^2 + (1 - x[i])^2)
}
rosen_gr <- function(x) {
    i <- seq.int(1L, length(x), by = 2L)
    t <- x[i + 1L] - x[i]^2
    g <- numeric(length(x))
    g[i] <- -400 * x[i] * t - 2 * (1 - x[i])
    g[i + 1L] <- 200 * t
    g
}

# Names of the "x_<digits>" variables the adapters left in env.
point_variables <- function(env) grep("^x_", ls(env, all.names = TRUE), value = TRUE)

# Evaluates expr and fails if R reported an unbalanced protection stack.
expect_balanced <- function(expr) {
    messages <- capture.output(value <- expr, type = "message")
    expect_false(any(grepl("stack imbalance", messages)), info = paste(messages, collapse = "\n"))
    invisible(value)
}

# All warnings raised by expr, muffled, and expr's value.
collect_warnings <- function(expr) {
    texts <- character()
    value <- withCallingHandlers(expr, warning = function(w) {
        texts <<- c(texts, conditionMessage(w))
        invokeRestart("muffleWarning")
    })
    list(value = value, warnings = texts)
}

# Functions that record the name of the variable they were called with and
# the last point they saw.
recording_pair <- function() {
    seen <- new.env()
    list(fn = function(x) {
             seen$fn_var <- as.character(sys.call()[[2]])
             seen$fn_x <- x + 0
             quad_fn(x)
         },
         gr = function(x) {
             seen$gr_var <- as.character(sys.call()[[2]])
             seen$gr_x <- x + 0
             quad_gr(x)
         },
         seen = seen)
}

# Runs the module as velmo() does, with the result checks and a record:
# fn and gr bound in a fresh environment, the options in `...` added to the
# control list (before the checks and the record, so that they override
# them). Returns the result (or the condition that ended the call)
# and the record.
checked_run <- function(fn, gr, start, ..., control = binding_control()) {
    env <- new.env()
    env$fn <- fn
    env$gr <- gr
    rec <- new.env()
    res <- tryCatch(
        velmou(list(function.name = "fn", env = env), list(function.name = "gr", env = env), start,
               c(control, list(...), list(recorder = rec, checks = TRUE, numbered_names = TRUE))),
        error = identity)
    list(res = res, rec = rec)
}

# The rows of a record as a list of vectors.
record_rows <- function(rec) {
    r <- seq_len(rec$rows)
    list(call = rec$call[r], kind = rec$kind[r], f = rec$f[r], grad_max = rec$grad_max[r],
         fn_count = rec$fn_count[r], gr_count = rec$gr_count[r])
}

# Whether a test may send this R process a real SIGINT: on Unix, and not
# under R CMD check. `make test` runs these tests in R sessions of its own
# (normal, sanitizer and valgrind builds); under R CMD check an interrupt
# twice reached the top level of the test process in eleven runs and halted
# the whole check, a race not seen in any other kind of run.
real_interrupts_allowed <- function()
    .Platform$OS.type == "unix" && !nzchar(Sys.getenv("_R_CHECK_PACKAGE_NAME_"))
