# The set-up the bounded benchmark scripts share (bench/bounded.R,
# bench/bounded-spread.R, bench/bounded-split.R): the problem folders under
# `bench_dir` through the environment variables their loaders read, the
# bounded problems and the peer solvers into the global environment, and
# Rvelmo2 from `velmo_lib` (the script's --velmo-lib; else RVELMO2_LIB, else
# build/rlib beside bench/) when that folder exists, else the installed one.
bounded_bench_setup <- function(bench_dir, velmo_lib = NULL) {
  Sys.setenv(RVELMO_PROBLEMS_DIR = file.path(bench_dir, "problems"),
             RVELMO_WORKLOADS_DIR = file.path(bench_dir, "workloads"),
             RVELMO_BOUNDED_DIR = file.path(bench_dir, "bounded-problems"))
  source(file.path(bench_dir, "bounded-problems", "load.R"))
  source(file.path(bench_dir, "peer_solvers.R"))
  if (is.null(velmo_lib))
    velmo_lib <- Sys.getenv("RVELMO2_LIB", file.path(dirname(bench_dir), "build", "rlib"))
  if (dir.exists(velmo_lib)) .libPaths(c(velmo_lib, .libPaths()))
  suppressPackageStartupMessages(library(Rvelmo2))
  invisible(velmo_lib)
}
