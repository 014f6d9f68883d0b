# The package's shared object exports only the two entry points R needs:
# the engine's public names (cg_descent, one, zero, blas_one, ...) and the
# binding's functions are hidden, so they cannot interpose with symbols of
# the same names in another library loaded into the same R process.

test_that("the shared object exports only the registration function and the .Call routine", {
    nm <- Sys.which("nm")
    skip_if(!nzchar(nm), "nm is not available")
    dll <- getLoadedDLLs()[["Rvelmo2"]]
    skip_if(is.null(dll), "the package library is not loaded")
    path <- dll[["path"]]
    out <- suppressWarnings(system2(nm, c("-D", "--defined-only", shQuote(path)),
                                    stdout = TRUE, stderr = FALSE))
    skip_if(!is.null(attr(out, "status")) && attr(out, "status") != 0L,
            "nm cannot read the dynamic symbol table")
    # Lines are "address type name"; keep the name.
    symbols <- sub("^.*[[:space:]]", "", trimws(out))
    expect_true("R_init_Rvelmo2" %in% symbols)
    expect_true("velmou_wrapper" %in% symbols)
    expect_false(any(c("one", "zero", "blas_one") %in% symbols))
    # No engine routine (cg_descent, cg_default, cg_work_doubles, the kernels
    # and the internal routines) and nothing of the binding's namespace.
    expect_identical(grep("^cg_|^vec_|^dense_|^upper_|evaluate_at_step|wolfe_line_search",
                          symbols, value = TRUE), character(0))
    expect_identical(grep("VELMO", symbols, value = TRUE), character(0))
    # Whatever else is there comes from the C++ standard library's templates.
    other <- setdiff(symbols, c("R_init_Rvelmo2", "velmou_wrapper"))
    expect_identical(grep("^_ZN?S|^_ZZN?S|^_ZZNKS|^_ZNK?S", other, value = TRUE, invert = TRUE),
                     character(0))
})
