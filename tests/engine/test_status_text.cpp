// The binding's status texts: every code the table knows, and the fallback
// for codes it does not.
#include <gtest/gtest.h>

#include <string>

#include "status_text.h"

namespace {

// Pairs a status code with its expected text. The first test walks a table of such pairs for codes
// -2 to 13, and the second feeds codes outside that range and expects one shared fallback text. A
// new status code therefore needs a row in the table, and code 14 would also have to leave the
// fallback list.
struct StatusTextCase {
    int status;
    const char* text;
};

TEST(TranslateReturnStatus, GivesTheTextOfEveryKnownCode) {
    const StatusTextCase cases[] = {
        {-2, " (function value became nan)"},
        {-1, "(starting function value is nan)"},
        {0, "(convergence tolerance satisfied)"},
        {1, "(change in func <= feps*|f|)"},
        {2, "(total iterations exceeded maxit)"},
        {3, "(slope always negative in line search)"},
        {4, "(number secant iterations exceed nsecant)"},
        {5, "(search direction not a descent direction)"},
        {6, "(line search fails in initial interval)"},
        {7, "(line search fails during bisection)"},
        {8, "(debugger is on and the function value increases)"},
        {9, "(no decrease in f or gradient norm in nslow + 2n iterations)"},
        {10, "(out of memory)"},
        {11, "(function value or slope is not finite and could not be repaired)"},
        {12, "(memory must be 0 or at least 3)"},
        {13, "(the bounds admit no point: lower > upper, lower = +inf, upper = -inf or NaN)"},
    };
    for (const StatusTextCase& c : cases) {
        EXPECT_EQ(VELMO::TranslateReturnStatus(c.status), c.text) << "status " << c.status;
    }
}

TEST(TranslateReturnStatus, FallsBackForUnknownCodes) {
    // -3 and 14 sit directly outside the known range, and the last two are the extremes of a
    // 32-bit int. The minimum is written as a subtraction because 2147483648 does not fit an int,
    // and the braced list needs elements of one type.
    for (int status : {-3, 14, 100, -2147483647 - 1, 2147483647}) {
        EXPECT_EQ(VELMO::TranslateReturnStatus(status), "unrecognized return status") << "status " << status;
    }
}

}  // namespace
