# The velmo configurations that bench/defaults.R can score. Each is
# list(method =, control =) as a user would pass them to velmo(); a set is
# a named group of them that is run side by side with the peers.
# `label` is what the tables show.

velmo_config <- function(label, method = "auto", control = list())
  list(label = label, method = method, control = control)

velmo_configs <- list(
  # today's defaults and the three methods
  auto      = velmo_config("velmo auto (default)"),
  lbfgs     = velmo_config("velmo lbfgs", "lbfgs"),
  cg        = velmo_config("velmo cg", "cg"),
  subspace  = velmo_config("velmo subspace", "subspace"),
  # memory of the limited-memory methods
  lbfgs_m3  = velmo_config("velmo lbfgs m=3", "lbfgs", list(memory = 3)),
  lbfgs_m5  = velmo_config("velmo lbfgs m=5", "lbfgs", list(memory = 5)),
  lbfgs_m7  = velmo_config("velmo lbfgs m=7", "lbfgs", list(memory = 7)),
  lbfgs_m15 = velmo_config("velmo lbfgs m=15", "lbfgs", list(memory = 15)),
  lbfgs_m20 = velmo_config("velmo lbfgs m=20", "lbfgs", list(memory = 20)),
  auto_m5   = velmo_config("velmo auto m=5", "auto", list(memory = 5)),
  auto_m7   = velmo_config("velmo auto m=7", "auto", list(memory = 7)),
  auto_m15  = velmo_config("velmo auto m=15", "auto", list(memory = 15)),
  # the gradient test relative to 1 + |f| (StopRule = FALSE)
  lbfgs_rel8  = velmo_config("velmo lbfgs, g <= 1e-8 (1+|f|)", "lbfgs",
                             list(StopRule = FALSE, grad_tol = 1e-8)),
  lbfgs_rel7  = velmo_config("velmo lbfgs, g <= 1e-7 (1+|f|)", "lbfgs",
                             list(StopRule = FALSE, grad_tol = 1e-7)),
  lbfgs_rel6  = velmo_config("velmo lbfgs, g <= 1e-6 (1+|f|)", "lbfgs",
                             list(StopRule = FALSE, grad_tol = 1e-6)),
  lbfgs_rel10 = velmo_config("velmo lbfgs, g <= 1e-10 (1+|f|)", "lbfgs",
                             list(StopRule = FALSE, grad_tol = 1e-10)),
  auto_rel8   = velmo_config("velmo auto, g <= 1e-8 (1+|f|)", "auto",
                             list(StopRule = FALSE, grad_tol = 1e-8)),
  cg_rel8     = velmo_config("velmo cg, g <= 1e-8 (1+|f|)", "cg",
                             list(StopRule = FALSE, grad_tol = 1e-8)),
  # line-search and first-step switches
  lbfgs_noquad  = velmo_config("velmo lbfgs QuadStep off", "lbfgs",
                               list(QuadStep = FALSE)),
  lbfgs_awolfe  = velmo_config("velmo lbfgs AWolfe on", "lbfgs",
                               list(AWolfe = TRUE)),
  lbfgs_nocubic = velmo_config("velmo lbfgs UseCubic off", "lbfgs",
                               list(UseCubic = FALSE)),
  lbfgs_rel8_awolfe = velmo_config("velmo lbfgs rel 1e-8 AWolfe on", "lbfgs",
                                   list(StopRule = FALSE, grad_tol = 1e-8,
                                        AWolfe = TRUE)),
  lbfgs_rel8_noquad = velmo_config("velmo lbfgs rel 1e-8 QuadStep off", "lbfgs",
                                   list(StopRule = FALSE, grad_tol = 1e-8,
                                        QuadStep = FALSE)),
  # the phase-1 candidate: L-BFGS at every n and a finite budget
  cand_lbfgs_budget = velmo_config("velmo candidate: L-BFGS, maxit 50000", "auto",
                                   list(LBFGS = TRUE, maxit = 50000L)),
  # the test on the change of f (reltol, the engine's feps), with L-BFGS at
  # every n and the budget
  lbfgs_rt8  = velmo_config("velmo L-BFGS, reltol 1e-8", "auto",
                            list(LBFGS = TRUE, maxit = 50000L, reltol = 1e-8)),
  lbfgs_rt10 = velmo_config("velmo L-BFGS, reltol 1e-10", "auto",
                            list(LBFGS = TRUE, maxit = 50000L, reltol = 1e-10)),
  lbfgs_rt12 = velmo_config("velmo L-BFGS, reltol 1e-12", "auto",
                            list(LBFGS = TRUE, maxit = 50000L, reltol = 1e-12)),
  lbfgs_rt14 = velmo_config("velmo L-BFGS, reltol 1e-14", "auto",
                            list(LBFGS = TRUE, maxit = 50000L, reltol = 1e-14)),
  auto_rt10  = velmo_config("velmo auto (subspace), reltol 1e-10", "auto",
                            list(maxit = 50000L, reltol = 1e-10)),
  lbfgs_m15_rt10 = velmo_config("velmo L-BFGS m=15, reltol 1e-10", "auto",
                                list(LBFGS = TRUE, memory = 15L, maxit = 50000L,
                                     reltol = 1e-10)),
  lbfgs_rel8_rt10 = velmo_config("velmo L-BFGS, g <= 1e-8 (1+|f|), reltol 1e-10", "auto",
                                 list(LBFGS = TRUE, maxit = 50000L, reltol = 1e-10,
                                      StopRule = FALSE)),
  # the defaults of velmo() before this benchmark: "auto" = the subspace
  # scheme above 11 variables, no budget
  before    = velmo_config("velmo() before (subspace above n = 11, no budget)", "auto",
                           list(LBFGS = FALSE, maxit = .Machine$integer.max,
                                reltol = 0, precision_tol = 0)),
  # velmo()'s defaults before the precision stop (R/precision.R) and the
  # confirmed change test: reltol off, the engine's own code on every run
  precision_off = velmo_config("velmo() before the precision stop (reltol off)", "auto",
                               list(reltol = 0, precision_tol = 0)),
  # the change test confirmed by the precision stop's two tests (velmo's
  # precision_tol, on by default, makes the engine's feps stop stand only
  # where the gradient is small relative to f and x and has fallen 1e-3)
  rt0_precision  = velmo_config("velmo(), reltol off, precision stop", "auto", list(reltol = 0)),
  rt8_confirmed  = velmo_config("velmo(), reltol 1e-8 confirmed", "auto", list(reltol = 1e-8)),
  rt10_confirmed = velmo_config("velmo(), reltol 1e-10 confirmed", "auto", list(reltol = 1e-10)),
  rt12_confirmed = velmo_config("velmo(), reltol 1e-12 confirmed", "auto", list(reltol = 1e-12)),
  # reltol as before the confirmation: the precision stop off
  rt10_unconfirmed = velmo_config("velmo(), reltol 1e-10 unconfirmed", "auto",
                                  list(reltol = 1e-10, precision_tol = 0)),
  # velmo() with no method and no control: whatever its defaults are when
  # the benchmark runs
  default   = velmo_config("velmo()", NULL)
)

# Sets run side by side with the peers; the first is the default.
candidate_sets <- list(
  methods  = c("default", "lbfgs", "cg", "subspace"),
  memory   = c("lbfgs", "lbfgs_m3", "lbfgs_m5", "lbfgs_m7", "lbfgs_m15",
               "lbfgs_m20", "auto_m5", "auto_m7", "auto_m15"),
  stoprule = c("lbfgs", "lbfgs_rel10", "lbfgs_rel8", "lbfgs_rel7",
               "lbfgs_rel6", "auto_rel8", "cg_rel8"),
  engine   = c("lbfgs", "lbfgs_rel8", "lbfgs_noquad", "lbfgs_awolfe",
               "lbfgs_nocubic", "lbfgs_rel8_awolfe", "lbfgs_rel8_noquad"),
  final    = c("default", "precision_off", "before", "cg", "rt10_unconfirmed"),
  reltol   = c("default", "cand_lbfgs_budget", "lbfgs_rt8", "lbfgs_rt10",
               "lbfgs_rt12", "lbfgs_rt14", "auto_rt10", "lbfgs_m15_rt10"),
  # (run when reltol's default was 0: "default" was then rt0_precision)
  confirmed = c("default", "precision_off", "rt8_confirmed", "rt10_confirmed",
                "rt12_confirmed", "rt10_unconfirmed"),
  # every candidate of today in one run, for scoring with --peers-from
  sweep    = c("lbfgs", "lbfgs_m5", "lbfgs_m7", "lbfgs_m15", "lbfgs_rel10",
               "lbfgs_rel8", "lbfgs_rel7", "lbfgs_rel6", "auto_rel8",
               "lbfgs_noquad", "lbfgs_awolfe", "lbfgs_rel8_awolfe",
               "lbfgs_rel8_noquad")
)
