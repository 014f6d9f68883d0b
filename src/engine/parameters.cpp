// Defaults of the parameter record and the exported numeric globals.
// The meaning of every field is documented once, in solver.h; this file only
// assigns the values.
#include <climits>
#include "solver.h"

// Gives the exported globals their initial values and fills a caller's parameter record with a
// full set of defaults, which the caller may then change before a solve.
int blas_one = 1;
double one = 1.0;
double zero = 0.0;

// Overwrites every field and does not test parm for null, so overrides must be set after this
// call.
void cg_default(cg_parameter_struct* parm) {
    parm->report_final = 0;
    parm->report_level = 0;
    parm->report_parms = 0;
    parm->LBFGS = 0;
    parm->memory = 11;
    // With 11 stored pairs the test window spans 8 * 11 = 88 iterations; the first pause is 4 * 11
    // = 44, then 88, 176.
    parm->SubCheck = 8;
    parm->SubSkip = 4;
    parm->eta0 = 0.001;
    parm->eta1 = 0.9;
    parm->eta2 = 1e-10;
    parm->AWolfe = 0;
    parm->AWolfeFac = 0.001;
    parm->Qdecay = 0.7;
    parm->nslow = 1000;
    parm->StopRule = 1;
    parm->StopFac = 0.0;
    parm->PertRule = 1;
    parm->eps = 1e-6;
    parm->egrow = 10.0;
    parm->QuadStep = 1;
    parm->QuadCutOff = 1e-12;
    parm->QuadSafe = 1e-10;
    parm->UseCubic = 1;
    parm->CubicCutOff = 1e-12;
    parm->SmallCost = 1e-30;
    parm->debug = 0;
    parm->debugtol = 1e-10;
    parm->step = 0.0;
    parm->maxit = INT_MAX;
    // The bracketing stage counts from 1, so 50 allows at most 49 expansion steps.
    parm->ntries = 50;
    parm->ExpandSafe = 200.0;
    parm->SecantAmp = 1.05;
    parm->RhoGrow = 2.0;
    parm->neps = 5;
    parm->nshrink = 10;
    parm->nline = 50;
    parm->restart_fac = 6.0;
    parm->feps = 0.0;
    parm->feps_grad = 0.0;
    parm->feps_fall = 1e-3;
    parm->nan_rho = 1.3;
    parm->nan_decay = 0.1;
    parm->decrease_fac = 0.1;
    parm->curvature_fac = 0.9;
    // If two interpolation steps leave more than 0.66 of the bracket width, the next step bisects.
    parm->shrink_fac = 0.66;
    parm->expand_fac = 5.0;
    parm->start_fac = 0.01;
    parm->quad_fac_lo = 0.1;
    parm->quad_fac_hi = 10.0;
    parm->trial_fac = 1.0;
    parm->grow_fac = 2.0;
    parm->adaptive_beta = 0;
    parm->beta_lower = 0.4;
    parm->beta_theta = 1.0;
    parm->quad_eps = 1e-12;
    parm->quad_rule = 1e-8;
    parm->quad_restart = 6;
}
