// The setjmp/R_UnwindProtect bridge behind VELMO::UnwindProtect, and the
// token of the running .Call.
#include "unwind.h"

#include <csetjmp>
#include <stdexcept>

namespace VELMO {

namespace {

// Token of the innermost active .Call; null outside any.
SEXP current_token = nullptr;

struct ProtectedBody {
    void (*body)(void*);
    void* data;
};

SEXP CallBody(void* data) {
    ProtectedBody* call = static_cast<ProtectedBody*>(data);
    call->body(call->data);
    return R_NilValue;
}

// Runs after R_UnwindProtect has left its context. On a jump, return to the
// frame of RunUnwindProtected, which turns the jump into an exception; only
// R's own C frames lie in between.
void JumpBackOnUnwind(void* jump_buffer, Rboolean jump) {
    if (jump) std::longjmp(*static_cast<std::jmp_buf*>(jump_buffer), 1);
}

}  // namespace

UnwindTokenScope::UnwindTokenScope(SEXP token) : previous_token(current_token) {
    current_token = token;
}

UnwindTokenScope::~UnwindTokenScope() { current_token = previous_token; }

void RunUnwindProtected(void (*body)(void*), void* data) {
    SEXP token = current_token;
    if (token == nullptr) throw std::logic_error("R code evaluated outside the module's entry routine");
    ProtectedBody call{body, data};
    std::jmp_buf jump_buffer;
    if (setjmp(jump_buffer)) throw RUnwindException{token};
    R_UnwindProtect(CallBody, &call, JumpBackOnUnwind, &jump_buffer, token);
}

}  // namespace VELMO
