// R objects the routine keeps raw pointers to while it runs (the function
// lists and their environments, the recorder environment, the monitor, the
// point names): held in one preserved list, so that a callback that removes
// them from the caller's lists and collects garbage cannot free them.
// .Call arguments are not reference-counted, so they need this too.
#ifndef RVELMO2_KEPT_OBJECTS_H
#define RVELMO2_KEPT_OBJECTS_H

#define R_NO_REMAP
#include <Rinternals.h>

namespace VELMO {

class KeptObjects {
public:
    static constexpr int kCapacity = 12;
    // Makes the (preserved) list; runs R code under UnwindProtect.
    KeptObjects();
    ~KeptObjects();
    KeptObjects(const KeptObjects&) = delete;
    KeptObjects& operator=(const KeptObjects&) = delete;

    // Keeps x until destruction and returns it. Never calls R's allocator.
    SEXP Keep(SEXP x);

private:
    SEXP list;
    int used;
};

}  // namespace VELMO

#endif
