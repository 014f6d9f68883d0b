# Loads the workload definitions and assembles the collection of
# statistical workloads. Source this file; it finds its siblings through
# the RVELMO_WORKLOADS_DIR environment variable, else bench/workloads.

local({
  dir <- Sys.getenv("RVELMO_WORKLOADS_DIR", file.path("bench", "workloads"))
  for (file in c("define.R", "logistic.R", "poisson.R", "decay.R",
                 "random_effects.R", "mixture.R", "smoothing.R")) {
    sys.source(file.path(dir, file), envir = globalenv())
  }
})

# `large` adds the instances above 1e5 variables (the 1e6-point smoother).
workload_collection <- function(large = TRUE) {
  w <- list(workload_logistic(2e5, 20), workload_logistic(5e3, 200),
            workload_poisson(2e5, 20),
            workload_decay(), workload_michaelis(),
            workload_random_effects(), workload_mixture(),
            workload_smoothing(1e4, 1e3, "zero"))
  if (large) w <- c(w, list(workload_smoothing(1e6, 10, "data")))
  names(w) <- vapply(w, `[[`, "", "name")
  w
}
