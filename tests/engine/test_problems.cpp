// The plain conjugate gradient method (memory 0) on the classic problem
// collection, from the standard starting points.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>
#include "problems.h"
#include "solver.h"

namespace {

struct problem_case {
    const char* problem;
    int n;
};

void PrintTo(const problem_case& c, std::ostream* os) { *os << c.problem << " n=" << c.n; }

std::string case_name(const testing::TestParamInfo<problem_case>& info) {
    return std::string(info.param.problem) + "_n" + std::to_string(info.param.n);
}

class PlainModeProblems : public testing::TestWithParam<problem_case> {};

TEST_P(PlainModeProblems, ConvergesToTheKnownMinimum) {
    const classic_problem* p = find_problem(GetParam().problem);
    ASSERT_NE(p, nullptr);
    const int n = GetParam().n;
    ASSERT_EQ(n % p->n_multiple, 0);

    std::vector<double> x(n);
    p->start(x.data(), n);
    cg_parameter_struct parm;
    cg_default(&parm);
    parm.memory = 0;
    cg_stats_struct stats{};
    int value_calls = 0, grad_calls = 0;
    auto value = [&](double* v, long m) { ++value_calls; return p->value(v, m); };
    auto grad = [&](double* g, double* v, long m) { ++grad_calls; p->grad(g, v, m); };

    int status = cg_descent(x.data(), n, &stats, &parm, 1e-8, value, grad, nullptr, nullptr);

    ASSERT_EQ(status, CG_STATUS_CONVERGED) << p->name;
    double fstar = p->fstar(n);
    EXPECT_LE(std::fabs(stats.final_value - fstar), p->f_tol * (1.0 + std::fabs(fstar)));
    EXPECT_LE(stats.final_grad_norm, 1e-8);
    // The reported value and gradient norm belong to the returned point.
    EXPECT_EQ(stats.final_value, p->value(x.data(), n));
    std::vector<double> g(n);
    p->grad(g.data(), x.data(), n);
    double gmax = 0.0;
    for (double gi : g) gmax = std::fabs(gi) > gmax ? std::fabs(gi) : gmax;
    EXPECT_EQ(stats.final_grad_norm, gmax);
    std::vector<double> xstar(n);
    if (p->xstar(xstar.data(), n)) {
        double dist = 0.0;
        for (int i = 0; i < n; ++i) {
            double xi = p->xstar_up_to_signs ? std::fabs(x[i]) : x[i];
            dist = std::fmax(dist, std::fabs(xi - xstar[i]));
        }
        EXPECT_LE(dist, p->x_tol);
    }
    EXPECT_EQ(stats.value_evals, value_calls);
    EXPECT_EQ(stats.grad_evals, grad_calls);
    EXPECT_EQ(stats.subspace_iterations, 0);
    EXPECT_EQ(stats.subspace_entries, 0);
    EXPECT_GE(stats.iterations, 1);
    RecordProperty("iterations", stats.iterations);
    RecordProperty("grad_evals", stats.grad_evals);
}

std::vector<problem_case> all_cases() {
    std::vector<problem_case> cases;
    for (const classic_problem& p : classic_problems()) {
        for (int n : {4, 100, 1000}) cases.push_back({p.name, n});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Collection, PlainModeProblems, testing::ValuesIn(all_cases()), case_name);

TEST(PlainModeProblems, TrigonometricFromThePublishedStartReachesThePublishedLocalMinimum) {
    // n = 10 from x = 1/n: the local minimizer with f = 2.79506e-5 of the
    // published tables, not the global one.
    const int n = 10;
    std::vector<double> x(n);
    problem_detail::trig_published_start(x.data(), n);
    cg_parameter_struct parm;
    cg_default(&parm);
    parm.memory = 0;
    cg_stats_struct stats{};
    int status = cg_descent(x.data(), n, &stats, &parm, 1e-8, problem_detail::trig_value,
                            problem_detail::trig_grad, nullptr, nullptr);
    EXPECT_EQ(status, CG_STATUS_CONVERGED);
    EXPECT_NEAR(stats.final_value, 2.79506e-5, 5e-11);
}

}  // namespace
