// Interpolation steps: exact values on hand-built cubics and quadratics, the
// "no step" results, and the branch rules that decide from which end a
// formula is evaluated (the two forms are equal in exact arithmetic but round
// differently, so the cases below pin the chosen form bit for bit).
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "interpolation.h"

namespace {

struct cubic_case {
    const char* name;
    double a, fa, da, b, fb, db;
    double expected;
};

TEST(CubicMinimizer, ExactCases) {
    const cubic_case cases[] = {
        // (t - 1)^2 on [0, 3]: p = 6, q = -6, the tie goes to the form based at a.
        {"quadratic", 0, 1, -2, 3, 4, 4, 1.0},
        // t^3 - 3t on [0, 2]: p = 18, q = -6, the form based at b.
        {"cubic", 0, 0, -3, 2, 2, 9, 1.0},
        // The same two functions with the ends swapped (b < a): the root is negated.
        {"quadratic swapped", 3, 4, 4, 0, 1, -2, 1.0},
        {"cubic swapped", 2, 2, 9, 0, 0, -3, 1.0},
        // a = b returns a without dividing.
        {"empty interval", 0.5, 1, -1, 0.5, 7, 3, 0.5},
        // p = q = 0.
        {"no denominator", 0, 1, 1, 1, 1, -1, -1.0},
        // w < 0 with equal slopes.
        {"no real minimizer, equal slopes", 0, 0, 2, 1, 1, 2, -1.0},
        // w < 0: secant of the slopes based at a when |db| > |da| ...
        {"no real minimizer, secant at a", 0, 0, 1, 1, 1, 3, -0.5},
        // ... and at b otherwise.
        {"no real minimizer, secant at b", 0, 0, 3, 1, 1, 1, 1.5},
        // Rounding differs between the two final forms and between the two
        // secant forms of the w < 0 branch; these pin which one is used.
        {"tie |p| = |q| goes to a", 0, 1, -1.5, 2, 4.5, 5, 0.46153846153846156},
        {"final form at a", 0.86, 0.81, -2.17, 2.79, 0.14, 0.71, 1.9342941940591563},
        {"final form at b", 0.83, -0.43, -2.58, 2.02, -0.87, 2.97, 1.5560174068139556},
        {"w < 0 secant at a", 0.26, -0.75, 0.97, 1.24, 0.63, 2.32, -0.4441481481481482},
        {"w < 0 secant at b", 0.81, 0.61, -2.22, 2.13, -0.31, -1.25, 3.8310309278350507},
        // a - ((a - b) da) / (da - db): grouping da / (da - db) first rounds otherwise.
        {"w < 0 secant at a, grouping", 0.04, 2.9, -0.64, 2.15, 0.56, -1.98, -0.967761194029851},
    };
    for (const cubic_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cubic_minimizer(c.a, c.fa, c.da, c.b, c.fb, c.db), c.expected);
    }
}

TEST(CubicMinimizer, RecoversLocalMinimumOfKnownCubics) {
    // c'(t) = 3k (t - m)(t - M) with k > 0 and m > M has its local minimum
    // at m; the interpolating cubic through any two points is c itself.
    std::mt19937 rng(20240611);
    std::uniform_real_distribution<double> u(-2.0, 2.0);
    for (int trial = 0; trial < 200; trial++) {
        double k = std::exp(u(rng));
        double M = u(rng);
        double m = M + 0.5 + std::fabs(u(rng));
        double c0 = u(rng);
        auto c = [&](double t) { return k * (t * t * t - 1.5 * (m + M) * t * t + 3 * m * M * t) + c0; };
        auto dc = [&](double t) { return 3 * k * (t - m) * (t - M); };
        // Ends around the minimum, one of them possibly beyond the maximum.
        double a = m - 0.1 - std::fabs(u(rng)) * (m - M) * 0.8;
        double b = m + 0.1 + std::fabs(u(rng));
        double scale = 1.0 + std::fabs(m);
        EXPECT_NEAR(cubic_minimizer(a, c(a), dc(a), b, c(b), dc(b)), m, 1e-9 * scale);
        EXPECT_NEAR(cubic_minimizer(b, c(b), dc(b), a, c(a), dc(a)), m, 1e-9 * scale);
    }
}

TEST(SecantStep, Cases) {
    struct secant_case {
        const char* name;
        double a, da, b, db;
        double expected;
    };
    const secant_case cases[] = {
        {"zero of the slope line", 0, -1, 2, 3, 0.5},
        {"equal negative slopes", 0, -1, 2, -1, -1.0},
        // Equal positive slopes: the form based at a would divide by zero.
        {"equal positive slopes", 0, 2, 2, 2, -1.0},
        {"equal zero slopes", 0, 0, 2, 0, -1.0},
        // db > -da uses the form based at a, otherwise the one based at b;
        // these inputs round differently under the two forms.
        {"form at a", 0.24, -1.17, 1.37, 1.85, 0.6777814569536424},
        {"form at b", 0.86, -2.05, 2.84, 0.57, 2.4092366412213737},
        // The rule compares db with -da, not the sizes of the slopes.
        {"form at a with |db| < |da|", 0.94, 2.41, 2.27, -2.32, 1.6176532769556025},
    };
    for (const secant_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(secant_step(c.a, c.da, c.b, c.db), c.expected);
    }
}

}  // namespace
