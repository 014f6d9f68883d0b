// cg_default and the exported numeric globals.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include "solver.h"

namespace {

// Fills a cg_parameter_struct with one repeated garbage byte, runs cg_default on it and compares
// the fields with their expected defaults, once per byte pattern. Only the fields listed here are
// compared, so a field added to the struct needs its own line. The expectations are non-fatal, so
// one run reports each default that differs.
TEST(CgDefault, SetsEveryFieldOverGarbage) {
    // Two different garbage patterns: a field that cg_default forgot would
    // keep one of them.
    const unsigned char patterns[] = {0xA5, 0xFF};
    for (unsigned char byte : patterns) {
        cg_parameter_struct p;
        // In an int, 0xFF repeated reads as -1, and in an IEEE double as NaN, which equals
        // nothing. No expected value below is either, so an unset field cannot pass by luck.
        std::memset(&p, byte, sizeof p);
        cg_default(&p);

        EXPECT_EQ(p.report_final, 0);
        EXPECT_EQ(p.report_level, 0);
        EXPECT_EQ(p.report_parms, 0);
        EXPECT_EQ(p.LBFGS, 0);
        EXPECT_EQ(p.memory, 11);
        EXPECT_EQ(p.SubCheck, 8);
        EXPECT_EQ(p.SubSkip, 4);
        // Exact equality works for fractions such as 0.001, which binary cannot hold, because the
        // same literal rounds to the same double on both sides. A default computed with different
        // rounding would fail.
        EXPECT_EQ(p.eta0, 0.001);
        EXPECT_EQ(p.eta1, 0.9);
        EXPECT_EQ(p.eta2, 1e-10);
        EXPECT_EQ(p.AWolfe, 0);
        EXPECT_EQ(p.AWolfeFac, 0.001);
        EXPECT_EQ(p.Qdecay, 0.7);
        EXPECT_EQ(p.nslow, 1000);
        EXPECT_EQ(p.StopRule, 1);
        EXPECT_EQ(p.StopFac, 0.0);
        EXPECT_EQ(p.PertRule, 1);
        EXPECT_EQ(p.eps, 1e-6);
        EXPECT_EQ(p.egrow, 10.0);
        EXPECT_EQ(p.QuadStep, 1);
        EXPECT_EQ(p.QuadCutOff, 1e-12);
        EXPECT_EQ(p.QuadSafe, 1e-10);
        EXPECT_EQ(p.UseCubic, 1);
        EXPECT_EQ(p.CubicCutOff, 1e-12);
        EXPECT_EQ(p.SmallCost, 1e-30);
        EXPECT_EQ(p.debug, 0);
        EXPECT_EQ(p.debugtol, 1e-10);
        EXPECT_EQ(p.step, 0.0);
        EXPECT_EQ(p.maxit, INT_MAX);
        EXPECT_EQ(p.ntries, 50);
        EXPECT_EQ(p.ExpandSafe, 200.0);
        EXPECT_EQ(p.SecantAmp, 1.05);
        EXPECT_EQ(p.RhoGrow, 2.0);
        EXPECT_EQ(p.neps, 5);
        EXPECT_EQ(p.nshrink, 10);
        EXPECT_EQ(p.nline, 50);
        EXPECT_EQ(p.restart_fac, 6.0);
        EXPECT_EQ(p.feps, 0.0);
        EXPECT_EQ(p.feps_grad, 0.0);
        EXPECT_EQ(p.feps_fall, 1e-3);
        EXPECT_EQ(p.nan_rho, 1.3);
        EXPECT_EQ(p.nan_decay, 0.1);
        EXPECT_EQ(p.decrease_fac, 0.1);
        EXPECT_EQ(p.curvature_fac, 0.9);
        EXPECT_EQ(p.shrink_fac, 0.66);
        EXPECT_EQ(p.expand_fac, 5.0);
        EXPECT_EQ(p.start_fac, 0.01);
        EXPECT_EQ(p.quad_fac_lo, 0.1);
        EXPECT_EQ(p.quad_fac_hi, 10.0);
        EXPECT_EQ(p.trial_fac, 1.0);
        EXPECT_EQ(p.grow_fac, 2.0);
        EXPECT_EQ(p.adaptive_beta, 0);
        EXPECT_EQ(p.beta_lower, 0.4);
        EXPECT_EQ(p.beta_theta, 1.0);
        EXPECT_EQ(p.quad_eps, 1e-12);
        EXPECT_EQ(p.quad_rule, 1e-8);
        EXPECT_EQ(p.quad_restart, 6);
    }
}

}  // namespace
