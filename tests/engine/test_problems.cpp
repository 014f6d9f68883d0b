// The plain conjugate gradient method (memory 0) on the classic problem
// collection, from the standard starting points, and whole solves in all
// three modes pinned bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <ios>
#include <limits>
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

// ---------------------------------------------------------------------------
// Whole solves pinned bit for bit. Every callback call feeds its kind, every
// entry of the point and what it returned into one 64-bit hash, followed by the
// returned point; so a change in any formula, comparison, summation order or
// evaluation order shows up here even when it moves a result by one unit in
// the last place, which the convergence tests above cannot see. The objectives
// use only additions, multiplications, floor and NaN, so the figures hold on
// any IEEE machine. The plain-mode rows were recorded from this engine and
// cross-checked against an independent implementation written for the
// purpose; the limited-memory rows were recorded from this engine.

// FNV-1a over the bytes of 64-bit words.
struct trace_hash {
    uint64_t h = 1469598103934665603ULL;
    void add(uint64_t v) {
        for (int k = 0; k < 8; ++k) {
            h ^= (v >> (8 * k)) & 0xff;
            h *= 1099511628211ULL;
        }
    }
    void add(double v) {
        uint64_t u;
        std::memcpy(&u, &v, sizeof u);
        add(u);
    }
};

// How the classic objective is bent to reach the guarded and awkward paths.
enum trace_twist {
    TWIST_NONE,
    TWIST_NAN_BEYOND,       // value NaN and gradient entry 0 NaN once max |x_i| > radius
    TWIST_REVERSED_BEYOND,  // gradient reversed once max |x_i| > radius
    TWIST_STAIRCASE,        // value + 10 floor(4 max |x_i|), gradient unchanged
    TWIST_HIDDEN_WALL,      // value + 100 (max |x_i| - radius) beyond radius, gradient unchanged
};

struct trace_case {
    const char* name;
    const char* problem;
    int n;
    trace_twist twist;
    double radius;
    std::function<void(cg_parameter_struct&)> tune;
    int status, iterations, value_evals, grad_evals;
    uint64_t hash;
    double final_value;
};
void PrintTo(const trace_case& c, std::ostream* os) { *os << c.name; }

double largest_entry(const double* x, long n) {
    double m = 0.0;
    for (long i = 0; i < n; ++i) m = std::fabs(x[i]) > m ? std::fabs(x[i]) : m;
    return m;
}

class PinnedSolve : public testing::TestWithParam<trace_case> {};

TEST_P(PinnedSolve, RepeatsTheRecordedEvaluationsBitForBit) {
    const trace_case& c = GetParam();
    const classic_problem* p = find_problem(c.problem);
    ASSERT_NE(p, nullptr);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    trace_hash h;
    auto value = [&](double* x, long n) {
        double f = p->value(x, n);
        double m = largest_entry(x, n);
        if (c.twist == TWIST_NAN_BEYOND && m > c.radius) f = nan;
        if (c.twist == TWIST_STAIRCASE) f += 10.0 * std::floor(4.0 * m);
        if (c.twist == TWIST_HIDDEN_WALL && m > c.radius) f += 100.0 * (m - c.radius);
        h.add(uint64_t{'f'});
        for (long i = 0; i < n; ++i) h.add(x[i]);
        h.add(f);
        return f;
    };
    auto grad = [&](double* g, double* x, long n) {
        p->grad(g, x, n);
        double m = largest_entry(x, n);
        if (c.twist == TWIST_NAN_BEYOND && m > c.radius) g[0] = nan;
        if (c.twist == TWIST_REVERSED_BEYOND && m > c.radius) {
            for (long i = 0; i < n; ++i) g[i] = -g[i];
        }
        h.add(uint64_t{'g'});
        for (long i = 0; i < n; ++i) h.add(x[i]);
        for (long i = 0; i < n; ++i) h.add(g[i]);
    };
    std::vector<double> x(c.n);
    p->start(x.data(), c.n);
    cg_parameter_struct parm;
    cg_default(&parm);
    parm.memory = 0;
    c.tune(parm);
    cg_stats_struct stats{};
    int status = cg_descent(x.data(), c.n, &stats, &parm, 1e-8, value, grad, nullptr, nullptr);
    for (double xi : x) h.add(xi);

    EXPECT_EQ(status, c.status);
    EXPECT_EQ(stats.iterations, c.iterations);
    EXPECT_EQ(stats.value_evals, c.value_evals);
    EXPECT_EQ(stats.grad_evals, c.grad_evals);
    EXPECT_EQ(stats.final_value, c.final_value) << "recorded " << std::hexfloat << stats.final_value;
    EXPECT_EQ(h.h, c.hash) << std::hex << "recorded 0x" << h.h;
}

using P = cg_parameter_struct;
const trace_case kPinnedSolves[] = {
    {"rosenbrock_defaults", "extended_rosenbrock", 10, TWIST_NONE, 0.0, [](P&) {},
     0, 36, 85, 51, 0x42d692728f931823ULL, 0x1.08c6b58f621p-60},
    {"rosenbrock_secant_steps_absolute_rise", "extended_rosenbrock", 10, TWIST_NONE, 0.0,
     [](P& p) { p.UseCubic = 0; p.PertRule = 0; },
     0, 34, 92, 64, 0xf7ba3c8b61459074ULL, 0x1.0c9fe335314p-60},
    {"rosenbrock_approximate_wolfe_without_probe", "extended_rosenbrock", 10, TWIST_NONE, 0.0,
     [](P& p) { p.AWolfe = 1; p.QuadStep = 0; },
     0, 29, 58, 87, 0xf878eaa6ab8a8ed3ULL, 0x1.c068c29p-76},
    {"powell_adaptive_beta_relative_stop", "extended_powell", 8, TWIST_NONE, 0.0,
     [](P& p) { p.adaptive_beta = 1; p.StopRule = 0; },
     0, 137, 275, 138, 0x495d93c19d92a301ULL, 0x1.0abea8c651c81p-44},
    {"dixon_price_secant_trial_steps", "dixon_price", 7, TWIST_NONE, 0.0,
     [](P& p) { p.quad_rule = 1e-2; p.quad_restart = 3; p.restart_fac = 0.5; },
     0, 158, 171, 305, 0xb4f94dff0afad186ULL, 0x1.2b64f11505b5ap-55},
    {"rosenbrock_nan_beyond_radius", "extended_rosenbrock", 6, TWIST_NAN_BEYOND, 1.5,
     [](P& p) { p.step = 1.0; },
     0, 32, 79, 56, 0x9e2c3cedb861c953ULL, 0x1.498bp-86},
    {"separable_hidden_wall", "separable_quadratic", 4, TWIST_HIDDEN_WALL, 1.0,
     [](P& p) { p.UseCubic = 0; p.PertRule = 0; p.nshrink = 3; p.neps = 1; p.step = 1.5; },
     0, 17, 95, 94, 0x26a429f0ea356ceeULL, 0x1.57605881e7da5p-25},
    {"rosenbrock_nan_far_approximate_wolfe", "extended_rosenbrock", 4, TWIST_NAN_BEYOND, 3.0,
     [](P& p) { p.PertRule = 0; p.AWolfe = 1; p.QuadStep = 0; p.nshrink = 1; p.neps = 3; },
     0, 36, 65, 103, 0xdf4ad9fa21a7f8e3ULL, 0x1.312c0b33a4p-65},
    {"rosenbrock_nan_far_secant_steps", "extended_rosenbrock", 4, TWIST_NAN_BEYOND, 3.0,
     [](P& p) { p.UseCubic = 0; p.QuadStep = 0; p.nshrink = 3; p.neps = 1; p.step = 1.5; },
     0, 44, 76, 129, 0x4dafdea5880f228eULL, 0x1.5c000dp-77},
    {"powell_reversed_gradient_far", "extended_powell", 12, TWIST_REVERSED_BEYOND, 3.0,
     [](P& p) { p.UseCubic = 0; p.QuadStep = 0; p.nshrink = 3; p.neps = 3; p.step = 1.5; },
     6, 1, 23, 23, 0x1c33da349b57d0f7ULL, 0x1.20e37bfd05184p+90},
    {"separable_staircase", "separable_quadratic", 12, TWIST_STAIRCASE, 0.0,
     [](P& p) { p.nline = 8; },
     0, 21, 54, 60, 0xb728e0ee2ea635d2ULL, 0x1.4p+5},
    // The limited-memory modes: L-BFGS with a ring of pairs and with mem = n;
    // the subspace mode with one long stay, with restarts inside the
    // subspace, with the smallest memory (replacements of the oldest step),
    // and with repeated entries and exits (post-subspace directions, pauses).
    {"rosenbrock_lbfgs_memory_5", "extended_rosenbrock", 20, TWIST_NONE, 0.0,
     [](P& p) { p.memory = 5; p.LBFGS = 1; },
     0, 33, 70, 38, 0xa6bf6018a9191eULL, 0x1.660a8ba8p-74},
    {"rosenbrock_lbfgs_memory_at_least_n", "extended_rosenbrock", 10, TWIST_NONE, 0.0,
     [](P& p) { p.memory = 11; },
     0, 33, 70, 38, 0x8b66d97c51aceb2cULL, 0x1.faef4c4p-76},
    {"rosenbrock_subspace_defaults", "extended_rosenbrock", 100, TWIST_NONE, 0.0,
     [](P& p) { p.memory = 11; },
     0, 35, 77, 42, 0xa7a3e12427fb73ddULL, 0x1.95898c1a2p-68},
    {"rosenbrock_subspace_restarts_inside", "extended_rosenbrock", 100, TWIST_NONE, 0.0,
     [](P& p) { p.memory = 11; p.restart_fac = 1.0; },
     0, 70, 171, 108, 0x85554168a8e5d2f3ULL, 0x1.93ceab262p-68},
    {"powell_subspace_memory_3", "extended_powell", 40, TWIST_NONE, 0.0,
     [](P& p) { p.memory = 3; },
     0, 211, 423, 212, 0x8f0695c19a18a198ULL, 0x1.4cfb70efe5524p-39},
    {"dixon_price_subspace_enters_and_leaves", "dixon_price", 30, TWIST_NONE, 0.0,
     [](P& p) { p.memory = 4; p.eta0 = 1.0; p.eta1 = 0.5; },
     0, 291, 631, 362, 0x658a030e54d35b45ULL, 0x1.0e4db676e5846p-55},
    {"dixon_price_subspace_short_windows", "dixon_price", 30, TWIST_NONE, 0.0,
     [](P& p) { p.memory = 4; p.SubCheck = 2; p.SubSkip = 1; p.eta0 = 1.0; p.eta1 = 0.99; },
     0, 423, 870, 456, 0x7e149395a6919220ULL, 0x1.44369c432cf54p-55},
    {"raydan_subspace_enters_and_leaves", "raydan1", 60, TWIST_NONE, 0.0,
     [](P& p) { p.memory = 5; p.eta0 = 1.0; p.eta1 = 0.5; },
     0, 85, 142, 121, 0x9da2065a8c07212cULL, 0x1.6ep+7},
};

INSTANTIATE_TEST_SUITE_P(Table, PinnedSolve, testing::ValuesIn(kPinnedSolves),
                         [](const testing::TestParamInfo<trace_case>& i) { return std::string(i.param.name); });

}  // namespace
