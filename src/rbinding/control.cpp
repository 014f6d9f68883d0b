// Filling the engine's parameter record from the R control list
// (FillControlParams). Every keyed field takes the conversion of its list
// element, R's NA when the key is absent; fields without a key keep what
// cg_default gave them.
#include "binding.h"
#include "unwind.h"

namespace VELMO {

const char* const kControlKeys[36] = {
    "LBFGS",     "memory",     "SubCheck",  "SubSkip",    "eta0",        "eta1",
    "eta2",      "AWolfe",     "AWolfeFac", "Qdecay",     "nslow",       "StopRule",
    "StopFac",   "PertRule",   "eps",       "egrow",      "QuadStep",    "QuadCutOff",
    "QuadSafe",  "UseCubic",   "CubicCutOff", "SmallCost", "debug",      "debugtol",
    "step",      "maxit",      "ntries",    "ExpandSafe", "SecantAmp",   "RhoGrow",
    "neps",      "nshrink",    "nline",     "restart_fac", "nan_rho",    "nan_decay"};

namespace {

// R's coercions of other types may warn (e.g. "NAs introduced by
// coercion"), and a calling handler may turn that warning into a jump; the
// types tested first convert without any warning.
int ReadInteger(ListIndex& control, const char* key) {
    SEXP element = control.get(key, true);
    const int type = TYPEOF(element);
    if (type == INTSXP || type == LGLSXP || type == NILSXP) return Rf_asInteger(element);
    int value = 0;
    UnwindProtect([&] { value = Rf_asInteger(element); });
    return value;
}

int ReadLogical(ListIndex& control, const char* key) {
    SEXP element = control.get(key, true);
    const int type = TYPEOF(element);
    if (type == LGLSXP || type == INTSXP || type == REALSXP || type == NILSXP) return Rf_asLogical(element);
    int value = 0;
    UnwindProtect([&] { value = Rf_asLogical(element); });
    return value;
}

double ReadReal(ListIndex& control, const char* key) {
    SEXP element = control.get(key, true);
    const int type = TYPEOF(element);
    if (type == REALSXP || type == INTSXP || type == LGLSXP || type == NILSXP) return Rf_asReal(element);
    double value = 0.0;
    UnwindProtect([&] { value = Rf_asReal(element); });
    return value;
}

}  // namespace

void FillControlParams(SEXP control, cg_parameter_struct* parm) {
    ListIndex index(control, kControlKeys, 36);
    FillControlParams(index, parm);
}

void FillControlParams(ListIndex& control, cg_parameter_struct* parm) {
    parm->report_final = 0;
    parm->report_level = 0;
    parm->report_parms = 0;
    // The keys in their reading order; warnings for missing keys follow it.
    parm->LBFGS = ReadInteger(control, "LBFGS");
    parm->memory = ReadInteger(control, "memory");
    parm->SubCheck = ReadInteger(control, "SubCheck");
    parm->SubSkip = ReadInteger(control, "SubSkip");
    parm->eta0 = ReadReal(control, "eta0");
    parm->eta1 = ReadReal(control, "eta1");
    parm->eta2 = ReadReal(control, "eta2");
    parm->AWolfe = ReadInteger(control, "AWolfe");
    parm->AWolfeFac = ReadReal(control, "AWolfeFac");
    parm->Qdecay = ReadReal(control, "Qdecay");
    parm->nslow = ReadInteger(control, "nslow");
    parm->StopRule = ReadLogical(control, "StopRule");
    parm->StopFac = ReadReal(control, "StopFac");
    parm->PertRule = ReadLogical(control, "PertRule");
    parm->eps = ReadReal(control, "eps");
    parm->egrow = ReadReal(control, "egrow");
    parm->QuadStep = ReadLogical(control, "QuadStep");
    parm->QuadCutOff = ReadReal(control, "QuadCutOff");
    parm->QuadSafe = ReadReal(control, "QuadSafe");
    parm->UseCubic = ReadLogical(control, "UseCubic");
    parm->CubicCutOff = ReadReal(control, "CubicCutOff");
    parm->SmallCost = ReadReal(control, "SmallCost");
    parm->debug = ReadLogical(control, "debug");
    parm->debugtol = ReadReal(control, "debugtol");
    parm->step = ReadReal(control, "step");
    parm->maxit = ReadInteger(control, "maxit");
    parm->ntries = ReadInteger(control, "ntries");
    parm->ExpandSafe = ReadReal(control, "ExpandSafe");
    parm->SecantAmp = ReadReal(control, "SecantAmp");
    parm->RhoGrow = ReadReal(control, "RhoGrow");
    parm->neps = ReadInteger(control, "neps");
    parm->nshrink = ReadInteger(control, "nshrink");
    parm->nline = ReadInteger(control, "nline");
    parm->restart_fac = ReadReal(control, "restart_fac");
    parm->nan_rho = ReadReal(control, "nan_rho");
    parm->nan_decay = ReadReal(control, "nan_decay");
}

}  // namespace VELMO
