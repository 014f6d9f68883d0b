// Filling the engine's parameter record from the R control list
// (FillControlParams) and reporting the keys' engine defaults to R
// (velmo_engine_defaults), both driven by the key table kControlKeys
// (binding.h). Every keyed field takes the conversion of its list element,
// R's NA when the key is absent; fields without a key keep what cg_default
// gave them.
#include "binding.h"
#include "unwind.h"

namespace VELMO {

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

void FillControlParams(ListIndex& control, cg_parameter_struct* parm) {
    parm->report_final = 0;
    parm->report_level = 0;
    parm->report_parms = 0;
    for (const ControlKey& key : kControlKeys) {
        switch (key.conversion) {
            case Conversion::kInteger:
                parm->*key.int_field = ReadInteger(control, key.name);
                break;
            case Conversion::kLogical:
                parm->*key.int_field = ReadLogical(control, key.name);
                break;
            case Conversion::kReal:
                parm->*key.real_field = ReadReal(control, key.name);
                break;
        }
    }
}

}  // namespace VELMO

// Each element is stored in the protected list as soon as it is made.
extern "C" SEXP velmo_engine_defaults() {
    using VELMO::Conversion;
    cg_parameter_struct parm;
    cg_default(&parm);
    int protect_count = 0;
    SEXP defaults = Rf_protect(Rf_allocVector(VECSXP, VELMO::kControlKeyCount));
    ++protect_count;
    SEXP names = Rf_protect(Rf_allocVector(STRSXP, VELMO::kControlKeyCount));
    ++protect_count;
    for (int k = 0; k < VELMO::kControlKeyCount; ++k) {
        const VELMO::ControlKey& key = VELMO::kControlKeys[k];
        SET_STRING_ELT(names, k, Rf_mkChar(key.name));
        switch (key.conversion) {
            case Conversion::kInteger:
                SET_VECTOR_ELT(defaults, k, Rf_ScalarInteger(parm.*key.int_field));
                break;
            case Conversion::kLogical:
                SET_VECTOR_ELT(defaults, k, Rf_ScalarLogical(parm.*key.int_field != 0));
                break;
            case Conversion::kReal:
                SET_VECTOR_ELT(defaults, k, Rf_ScalarReal(parm.*key.real_field));
                break;
        }
    }
    Rf_setAttrib(defaults, R_NamesSymbol, names);
    Rf_unprotect(protect_count);
    return defaults;
}
