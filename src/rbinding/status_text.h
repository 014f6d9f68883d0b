// Text shown to the R user for each status code of cg_descent. Plain C++:
// no R headers, so the table can be unit-tested beside the engine.
#ifndef RVELMO2_STATUS_TEXT_H
#define RVELMO2_STATUS_TEXT_H

#include <string>

namespace VELMO {

// Returns the message for a status code, or "unrecognized return status".
std::string TranslateReturnStatus(int status);

}  // namespace VELMO

#endif
