# Loads the bounded problems: the MGH collection and the statistical
# workloads (their own loaders), then the bounded variants of this folder.
# Source this file after setting RVELMO_BOUNDED_DIR (else
# bench/bounded-problems), RVELMO_PROBLEMS_DIR and RVELMO_WORKLOADS_DIR.

local({
  dir <- Sys.getenv("RVELMO_BOUNDED_DIR", file.path("bench", "bounded-problems"))
  bench <- dirname(dir)
  if (!nzchar(Sys.getenv("RVELMO_PROBLEMS_DIR")))
    Sys.setenv(RVELMO_PROBLEMS_DIR = file.path(bench, "problems"))
  if (!nzchar(Sys.getenv("RVELMO_WORKLOADS_DIR")))
    Sys.setenv(RVELMO_WORKLOADS_DIR = file.path(bench, "workloads"))
  sys.source(file.path(bench, "problems", "load.R"), envir = globalenv())
  sys.source(file.path(bench, "workloads", "load.R"), envir = globalenv())
  for (file in c("box.R", "mgh.R", "workloads.R"))
    sys.source(file.path(dir, file), envir = globalenv())
})

# Every bounded problem, named.
bounded_collection <- function(large = TRUE) {
  probs <- c(bounded_mgh_collection(large), bounded_workload_collection(large))
  names(probs) <- vapply(probs, `[[`, "", "name")
  stopifnot(!anyDuplicated(names(probs)))
  probs
}
