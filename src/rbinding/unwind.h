// Running R code from C++ without letting R's non-local exits skip C++
// frames. An R error, an interrupt or any other R jump inside a protected
// block becomes a VELMO::RUnwindException; the C++ frames between that block
// and the .Call entry then unwind normally (the engine frees its memory, the
// adapters release their protections), and the entry routine resumes R's
// jump with R_ContinueUnwind once every C++ scope is gone.
#ifndef RVELMO2_UNWIND_H
#define RVELMO2_UNWIND_H

#define R_NO_REMAP
#include <Rinternals.h>

#include <exception>
#include <type_traits>

namespace VELMO {

// Carries the continuation token of an interrupted R jump up to the entry
// routine. Deliberately not derived from std::exception, so that no handler
// of ordinary failures can take it for one.
struct RUnwindException {
    SEXP token;
};

// Makes `token` (a continuation made by R_MakeUnwindCont, kept protected by
// the owner) the one used by UnwindProtect while this object lives. The
// previous token is restored at destruction, so a minimization started from
// inside a user's R function (nested .Call) does not disturb the outer one.
class UnwindTokenScope {
public:
    explicit UnwindTokenScope(SEXP token);
    ~UnwindTokenScope();
    UnwindTokenScope(const UnwindTokenScope&) = delete;
    UnwindTokenScope& operator=(const UnwindTokenScope&) = delete;

private:
    SEXP previous_token;
};

// Calls body(data) under R_UnwindProtect with the current token; throws
// RUnwindException when R jumps out of it, and std::logic_error when no
// UnwindTokenScope is active.
void RunUnwindProtected(void (*body)(void*), void* data);

// Runs `code` (a callable taking no arguments) under R's unwind protection.
// While R code may jump, `code` must hold no C++ object that needs its
// destructor (a jump skips it); it keeps its R protections balanced itself.
// A C++ exception thrown by `code` is carried across R's C frames and
// rethrown here.
template <typename Code>
void UnwindProtect(Code&& code) {
    using CodeType = std::remove_reference_t<Code>;
    struct Frame {
        CodeType* code;
        std::exception_ptr failure;
    };
    Frame frame{&code, nullptr};
    RunUnwindProtected(
        [](void* data) {
            Frame* current = static_cast<Frame*>(data);
            try {
                (*current->code)();
            } catch (...) {
                current->failure = std::current_exception();
            }
        },
        &frame);
    if (frame.failure) std::rethrow_exception(frame.failure);
}

}  // namespace VELMO

#endif
