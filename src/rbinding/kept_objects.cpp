// KeptObjects: one preserved list of fixed length per run.
#include "kept_objects.h"

#include <stdexcept>

#include "unwind.h"

namespace VELMO {

KeptObjects::KeptObjects() : list(R_NilValue), used(0) {
    SEXP made = R_NilValue;
    UnwindProtect([&made] {
        made = Rf_protect(Rf_allocVector(VECSXP, kCapacity));
        // R_PreserveObject allocates too, so the new list stays protected until it is preserved.
        R_PreserveObject(made);
        Rf_unprotect(1);
    });
    list = made;
}

KeptObjects::~KeptObjects() {
    // Dropping the one list lets go of all its elements together.
    if (list != R_NilValue) R_ReleaseObject(list);
}

SEXP KeptObjects::Keep(SEXP x) {
    // Slots are not reused, even for a repeated x: the thirteenth call throws.
    if (used == kCapacity) throw std::logic_error("KeptObjects: capacity exceeded");
    SET_VECTOR_ELT(list, used++, x);
    return x;
}

}  // namespace VELMO
