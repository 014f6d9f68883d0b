// The caller's work memory: cg_work_doubles gives the size of each mode's
// table, and cg_descent touches no double past that many, in any mode, on
// problems that run through the subspace entries, restarts and pauses.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "problems.h"
#include "solver.h"

namespace {

TEST(WorkSize, TableOfTheModes) {
    struct size_case {
        const char* label;
        long n;
        int memory;
        int lbfgs;
        long long doubles;
    } cases[] = {
        {"plain", 10, 0, 0, 40},
        {"plain with LBFGS set", 10, 0, 1, 40},
        {"lbfgs, memory >= n", 5, 11, 0, 2 * 5 * 6 + 20},
        {"lbfgs, memory = n", 11, 11, 0, 2 * 11 * 12 + 44},
        {"lbfgs selected", 100, 11, 1, 2 * 11 * 101 + 400},
        {"subspace", 100, 11, 0, 17 * 100 + 42 * 11 + 5},
        {"subspace, memory 3", 4, 3, 0, 9 * 4 + 18 * 3 + 5},
        {"memory 1", 100, 1, 0, 0},
        {"memory 2", 100, 2, 0, 0},
        {"memory negative", 100, -4, 0, 0},
        {"n negative", -1, 11, 0, 0},
        {"n beyond int", 2147483648L, 0, 0, 0},
        {"n = 0", 0, 11, 0, 0},
        // Wide products: no overflow of int on the way.
        {"large subspace", INT_MAX, 1000, 0, 1006LL * INT_MAX + 3009LL * 1000 + 5},
    };
    for (const size_case& c : cases) {
        SCOPED_TRACE(c.label);
        cg_parameter_struct parm;
        cg_default(&parm);
        parm.memory = c.memory;
        parm.LBFGS = c.lbfgs;
        EXPECT_EQ(cg_work_doubles(c.n, &parm), c.doubles);
    }
    // A null record stands for the defaults (memory 11, subspace mode at n = 100).
    cg_parameter_struct defaults;
    cg_default(&defaults);
    EXPECT_EQ(cg_work_doubles(100, nullptr), cg_work_doubles(100, &defaults));
    EXPECT_EQ(cg_work_doubles(100, nullptr), 2167);
}

struct mode_case {
    const char* label;
    int memory;
    int lbfgs;
    int sub_check;   // 0: default
};

const mode_case kModes[] = {
    {"plain", 0, 0, 0},
    {"lbfgs", 11, 1, 0},
    {"lbfgs, memory 3", 3, 1, 0},
    {"subspace", 11, 0, 0},
    {"subspace, memory 3", 3, 0, 0},
    {"subspace, short windows", 4, 0, 1},
};

struct run_result {
    int status;
    cg_stats_struct stats;
};

run_result solve(const classic_problem& p, int n, const mode_case& m, double* work) {
    cg_parameter_struct parm;
    cg_default(&parm);
    parm.memory = m.memory;
    parm.LBFGS = m.lbfgs;
    if (m.sub_check != 0) parm.SubCheck = m.sub_check;
    parm.maxit = 400;
    std::vector<double> x(n);
    p.start(x.data(), n);
    run_result r{};
    r.status = cg_descent(x.data(), n, &r.stats, &parm, 1e-8, p.value, p.grad, nullptr, work);
    return r;
}

// Sizes from the function, and a guard region after the array filled with a
// NaN of a payload no arithmetic produces: after the solve every guard
// double still holds those bits. Every run also matches the solve with
// engine-allocated memory, so the guard did not change the path.
TEST(WorkSize, SolvesTouchNothingPastTheReportedSize) {
    const uint64_t kPattern = 0x7ff4dead5eedbeefULL;
    const int kGuard = 64;
    const char* problems[] = {"extended_rosenbrock", "extended_powell", "trigonometric", "raydan1",
                              "broyden_tridiagonal"};
    int entered = 0;
    for (const char* name : problems) {
        const classic_problem* p = find_problem(name);
        ASSERT_NE(p, nullptr);
        for (int n : {8, 100}) {
            if (n % p->n_multiple != 0) continue;
            for (const mode_case& m : kModes) {
                SCOPED_TRACE(std::string(name) + " n=" + std::to_string(n) + " " + m.label);
                cg_parameter_struct parm;
                cg_default(&parm);
                parm.memory = m.memory;
                parm.LBFGS = m.lbfgs;
                const long long size = cg_work_doubles(n, &parm);
                ASSERT_GT(size, 0);
                std::vector<double> block(static_cast<size_t>(size + kGuard));
                for (size_t i = static_cast<size_t>(size); i < block.size(); ++i) {
                    std::memcpy(&block[i], &kPattern, sizeof kPattern);
                }
                run_result in_caller = solve(*p, n, m, block.data());
                for (size_t i = static_cast<size_t>(size); i < block.size(); ++i) {
                    uint64_t bits;
                    std::memcpy(&bits, &block[i], sizeof bits);
                    ASSERT_EQ(bits, kPattern) << "guard double " << i - size << " was written";
                }
                run_result own = solve(*p, n, m, nullptr);
                EXPECT_EQ(in_caller.status, own.status);
                EXPECT_EQ(in_caller.stats.iterations, own.stats.iterations);
                EXPECT_EQ(in_caller.stats.value_evals, own.stats.value_evals);
                EXPECT_EQ(in_caller.stats.final_value, own.stats.final_value);
                entered += in_caller.stats.subspace_entries;
            }
        }
    }
    // The subspace code (entry, iterations inside, leaving) was exercised.
    EXPECT_GT(entered, 0);
}

// A heap array of exactly the reported size, so that the sanitizer build
// reports any read or write past it (the guard above sees only writes).
TEST(WorkSize, ExactlySizedHeapArrayInEveryMode) {
    const classic_problem* p = find_problem("extended_rosenbrock");
    ASSERT_NE(p, nullptr);
    const int n = 100;
    for (const mode_case& m : kModes) {
        SCOPED_TRACE(m.label);
        cg_parameter_struct parm;
        cg_default(&parm);
        parm.memory = m.memory;
        parm.LBFGS = m.lbfgs;
        const long long size = cg_work_doubles(n, &parm);
        std::unique_ptr<double[]> work(new double[static_cast<size_t>(size)]);
        run_result r = solve(*p, n, m, work.get());
        EXPECT_GE(r.status, 0);
        EXPECT_LE(r.status, 9);
    }
}

}  // namespace
