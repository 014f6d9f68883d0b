# Loads the problem definitions and assembles the benchmark collection.
# Source this file; it finds its siblings through the path it was sourced
# from, or through the RVELMO_PROBLEMS_DIR environment variable.

local({
  dir <- Sys.getenv("RVELMO_PROBLEMS_DIR", "")
  if (!nzchar(dir)) {
    frames <- sys.frames()
    for (f in rev(frames)) {
      if (!is.null(f$ofile)) { dir <- dirname(f$ofile); break }
    }
  }
  if (!nzchar(dir)) dir <- file.path("bench", "problems")
  for (file in c("define.R", "mgh_fixed.R", "mgh_scalable.R")) {
    sys.source(file.path(dir, file), envir = globalenv())
  }
})

# The scalable problems at each size in `sizes`.
mgh_scalable_set <- function(sizes) {
  builders <- list(mgh_ext_rosenbrock, mgh_ext_powell, mgh_penalty1,
                   mgh_variably_dimensioned, mgh_trigonometric,
                   mgh_discrete_bv, mgh_discrete_ie,
                   mgh_broyden_tridiagonal, mgh_broyden_banded,
                   mgh_linear_full_rank)
  unlist(lapply(sizes, function(n) lapply(builders, function(b) b(n))),
         recursive = FALSE)
}

mgh_fixed_set <- function() {
  list(mgh_rosenbrock(), mgh_freudenstein_roth(), mgh_powell_badly_scaled(),
       mgh_brown_badly_scaled(), mgh_beale(), mgh_jennrich_sampson(),
       mgh_helical_valley(), mgh_bard(), mgh_gaussian(), mgh_meyer(),
       mgh_gulf(), mgh_box3d(), mgh_powell_singular(), mgh_wood(),
       mgh_kowalik_osborne(), mgh_brown_dennis(), mgh_osborne1(),
       mgh_biggs_exp6(), mgh_osborne2(), mgh_watson(6), mgh_watson(9),
       mgh_penalty2(4), mgh_penalty2(10), mgh_brown_almost_linear(10),
       mgh_brown_almost_linear(100), mgh_chebyquad(8), mgh_chebyquad(10))
}

# The full collection: fixed-size problems, then the scalable ones.
mgh_collection <- function(sizes = c(100, 10000)) {
  probs <- c(mgh_fixed_set(), mgh_scalable_set(sizes))
  names(probs) <- vapply(probs, `[[`, "", "name")
  probs
}
