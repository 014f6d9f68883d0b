# The engine keys R knows against the binding's key table: the same names
# in the same order, and R's defaults equal to cg_default's, both taken from
# the compiled routine velmo_engine_defaults, which reports the table.

engine_table <- function() .Call(Rvelmo2:::velmo_engine_defaults)

test_that("R's engine keys are exactly the keys of the binding's table, in its order", {
    engine <- engine_table()
    r_engine_keys <- Rvelmo2:::engine_key_names
    expect_identical(setdiff(r_engine_keys, names(engine)), character(0))
    expect_identical(setdiff(names(engine), r_engine_keys), character(0))
    expect_identical(r_engine_keys, names(engine))
    # The table's order is the order of the missing-key warnings that the
    # binding tests pin (control_keys, helper-binding.R).
    expect_identical(names(engine), control_keys)
    # velmo_control() holds every engine key, before its own keys.
    expect_identical(names(velmo_control())[seq_along(engine)], names(engine))
})

test_that("the routine reports cg_default's values in the R type of each key's conversion", {
    engine <- engine_table()
    # Values written down by hand, so that a routine that reports the wrong
    # field or type cannot pass by agreeing with itself.
    expect_identical(engine[c("memory", "nslow", "maxit", "LBFGS", "StopRule", "eta1", "eps")],
                     list(memory = 11L, nslow = 1000L, maxit = .Machine$integer.max,
                          LBFGS = 0L, StopRule = TRUE, eta1 = 0.9, eps = 1e-6))
    # Every key: the binding tests' control list at the engine defaults.
    expect_identical(engine, binding_control())
})

test_that("R's engine defaults are cg_default's except where velmo sets its own", {
    engine <- engine_table()
    own <- Rvelmo2:::velmo_engine_key_defaults
    expect_length(setdiff(names(own), names(engine)), 0L)
    ctrl <- velmo_control()
    kept <- setdiff(names(engine), names(own))
    # The switches LBFGS and AWolfe are integers in the engine, TRUE or
    # FALSE in R.
    switches <- intersect(kept, Rvelmo2:::engine_switch_keys)
    expect_identical(ctrl[switches], lapply(engine[switches], function(v) v != 0L))
    others <- setdiff(kept, switches)
    expect_identical(ctrl[others], engine[others])
    # velmo's own defaults are what an empty control passes to the engine.
    for (key in names(own)) expect_identical(ctrl[[key]], own[[key]], label = key)
    expect_identical(Rvelmo2:::engine_defaults[names(engine)], ctrl[names(engine)])
})

test_that("a range or a default for a key the engine does not have stops the tables", {
    engine <- engine_table()
    # A key renamed or dropped in the engine's table would otherwise lose its
    # checks silently.
    for (key in c("memory", "LBFGS", "nan_decay")) {
        expect_error(Rvelmo2:::engine_key_rows(engine[names(engine) != key]),
                     sprintf("keys the engine does not have: %s$", key), label = key)
    }
    rows <- Rvelmo2:::engine_key_rows(engine)
    kinds <- setNames(vapply(rows, `[[`, "", "kind"), vapply(rows, `[[`, "", "name"))
    expect_identical(names(kinds), names(engine))
    expect_identical(kinds[c("LBFGS", "memory", "eta0", "StopRule")],
                     c(LBFGS = "lgl", memory = "int", eta0 = "dbl", StopRule = "lgl"))
})

test_that("velmo's own default of an engine key replaces the engine's and is checked", {
    engine <- engine_table()
    # engine_key_rows() as it runs with other own defaults.
    rows_with <- function(own) {
        f <- Rvelmo2:::engine_key_rows
        env <- new.env(parent = environment(f))
        env$velmo_engine_key_defaults <- own
        environment(f) <- env
        rows <- f(engine)
        setNames(lapply(rows, `[[`, "default"), vapply(rows, `[[`, "", "name"))
    }
    defaults <- rows_with(list(maxit = 100, LBFGS = 1))
    expect_identical(defaults$maxit, 100L)
    expect_identical(defaults$LBFGS, TRUE)
    expect_identical(defaults[setdiff(names(engine), c("maxit", "LBFGS"))],
                     rows_with(list())[setdiff(names(engine), c("maxit", "LBFGS"))])
    expect_error(rows_with(list(memory = 2L)), "control key 'memory' must be 0")
    expect_error(rows_with(list(maxit = 1, mxit = 5)), "keys the engine does not have: mxit$")
})
