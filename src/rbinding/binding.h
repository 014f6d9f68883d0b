// Reading R lists and converting between R objects and engine data. Faults
// are thrown as std::runtime_error (the entry routine turns them into R
// errors); a missing required list element is only an R warning.
#ifndef RVELMO2_BINDING_H
#define RVELMO2_BINDING_H

#define R_NO_REMAP
#include <Rinternals.h>

#include <cstddef>
#include <string>

#include "solver.h"

namespace VELMO {

// The first element of `list` named exactly `name`, or R NULL. Throws when
// the list has no names; warns when `required` and the result is R NULL.
SEXP getListElement(SEXP list, const std::string& name, bool required);

// The elements of a fixed set of names in an R list, located in one pass
// over the list's names and then read one at a time, each as
// getListElement(list, name, required) would read it (the first element of
// a name, the same warning for a missing required one). A list that is not
// a VECSXP with names is read through getListElement itself, so its faults
// are reported exactly as there, at the first name read.
class ListIndex {
public:
    static constexpr int kCapacity = 64;
    // `names` (count of them, at most kCapacity) must outlive the index.
    ListIndex(SEXP list, const char* const* names, int count);
    ListIndex(const ListIndex&) = delete;
    ListIndex& operator=(const ListIndex&) = delete;
    // `name` must be one of the names given to the constructor.
    SEXP get(const char* name, bool required);

private:
    SEXP list;
    const char* const* names;
    int count;
    bool indexed;  // false: every get goes through getListElement
    int next;      // where the search for the next name starts
    R_xlen_t positions[kCapacity];  // first element of each name; -1 if none
    std::size_t lengths[kCapacity];
};

// How the binding converts the list element of a control key.
enum class Conversion { kInteger, kLogical, kReal };

// One control key: its name in the control list, its conversion and the
// field of the parameter record it sets. kInteger and kLogical keys set an
// int field, kReal keys a double field; the other member pointer is null.
struct ControlKey {
    const char* name;
    Conversion conversion;
    int cg_parameter_struct::*int_field;
    double cg_parameter_struct::*real_field;
};

constexpr ControlKey IntegerKey(const char* name, int cg_parameter_struct::*field) {
    return {name, Conversion::kInteger, field, nullptr};
}
constexpr ControlKey LogicalKey(const char* name, int cg_parameter_struct::*field) {
    return {name, Conversion::kLogical, field, nullptr};
}
constexpr ControlKey RealKey(const char* name, double cg_parameter_struct::*field) {
    return {name, Conversion::kReal, nullptr, field};
}

// The control keys in their reading order: the one list of the keys, their
// conversions and fields. FillControlParams reads them in this order (the
// warnings for missing keys follow it), velmo_engine_defaults reports them
// in it, and the entry routine indexes the control list by these names.
// Fields of the record without a key keep their cg_default values.
inline constexpr ControlKey kControlKeys[] = {
    IntegerKey("LBFGS", &cg_parameter_struct::LBFGS),
    IntegerKey("memory", &cg_parameter_struct::memory),
    IntegerKey("SubCheck", &cg_parameter_struct::SubCheck),
    IntegerKey("SubSkip", &cg_parameter_struct::SubSkip),
    RealKey("eta0", &cg_parameter_struct::eta0),
    RealKey("eta1", &cg_parameter_struct::eta1),
    RealKey("eta2", &cg_parameter_struct::eta2),
    IntegerKey("AWolfe", &cg_parameter_struct::AWolfe),
    RealKey("AWolfeFac", &cg_parameter_struct::AWolfeFac),
    RealKey("Qdecay", &cg_parameter_struct::Qdecay),
    IntegerKey("nslow", &cg_parameter_struct::nslow),
    LogicalKey("StopRule", &cg_parameter_struct::StopRule),
    RealKey("StopFac", &cg_parameter_struct::StopFac),
    LogicalKey("PertRule", &cg_parameter_struct::PertRule),
    RealKey("eps", &cg_parameter_struct::eps),
    RealKey("egrow", &cg_parameter_struct::egrow),
    LogicalKey("QuadStep", &cg_parameter_struct::QuadStep),
    RealKey("QuadCutOff", &cg_parameter_struct::QuadCutOff),
    RealKey("QuadSafe", &cg_parameter_struct::QuadSafe),
    LogicalKey("UseCubic", &cg_parameter_struct::UseCubic),
    RealKey("CubicCutOff", &cg_parameter_struct::CubicCutOff),
    RealKey("SmallCost", &cg_parameter_struct::SmallCost),
    LogicalKey("debug", &cg_parameter_struct::debug),
    RealKey("debugtol", &cg_parameter_struct::debugtol),
    RealKey("step", &cg_parameter_struct::step),
    IntegerKey("maxit", &cg_parameter_struct::maxit),
    IntegerKey("ntries", &cg_parameter_struct::ntries),
    RealKey("ExpandSafe", &cg_parameter_struct::ExpandSafe),
    RealKey("SecantAmp", &cg_parameter_struct::SecantAmp),
    RealKey("RhoGrow", &cg_parameter_struct::RhoGrow),
    IntegerKey("neps", &cg_parameter_struct::neps),
    IntegerKey("nshrink", &cg_parameter_struct::nshrink),
    IntegerKey("nline", &cg_parameter_struct::nline),
    RealKey("restart_fac", &cg_parameter_struct::restart_fac),
    RealKey("nan_rho", &cg_parameter_struct::nan_rho),
    RealKey("nan_decay", &cg_parameter_struct::nan_decay),
};

constexpr int kControlKeyCount = static_cast<int>(sizeof kControlKeys / sizeof kControlKeys[0]);

// Sets the three report fields to 0 and each keyed field of *parm from the
// element of `control` bearing its key's name (R's NA when absent), reading
// through an index of the control list that holds every key's name (and
// possibly further names).
void FillControlParams(ListIndex& control, cg_parameter_struct* parm);

// Text of a CHARSXP, or of the first string of a non-empty character vector.
std::string ToString(SEXP x);

// A new, unprotected character vector of length 1 holding `s`.
SEXP ToRString(const std::string& s);

// A new, unprotected double vector holding the n values.
SEXP ToRVector(const double* values, long n);

}  // namespace VELMO

// The .Call routine velmo_engine_defaults (no arguments): a named list of
// the control keys in their reading order, each holding its cg_default value
// as the R type of its conversion (logical, integer or double). R's
// velmo_control() takes the engine keys and their defaults from it.
extern "C" SEXP velmo_engine_defaults();

#endif
